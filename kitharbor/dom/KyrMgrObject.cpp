#include "kitharbor/dom/KyrMgrObject.h"

#include "kitharbor/Control/KyrConnectCommand.h"
#include "kitharbor/zrfc/DorvLog.h"

#include <memory>
#include <string>

namespace {

using MiniDOM::Atom;

// Script arguments 1 to 8 as texts; one the call does not have is empty.
struct Arguments {
    std::string text[9];
    Arguments(MiniDOM::ObjectClass* self, int32_t argc, const Atom* argv) {
        for (int32_t i = 1; i <= 8 && i <= argc; ++i)
            text[i] = self->GetContext()->ToText(argv[i]);
    }
};

std::unique_ptr<KyrConnectCommand> makeCommand(const Arguments& a) {
    auto* record = new KyrRequestRecord{a.text[1], a.text[6]};
    return std::make_unique<KyrConnectCommand>(record, a.text[2], a.text[3], a.text[4], a.text[5], a.text[7],
                                               a.text[8]);
}

Atom kyrConnect(MiniDOM::ObjectClass* self, int32_t argc, const Atom* argv) {
    DORV_LOG_DEBUG("Executing externalKyrConnect command");
    const Arguments arguments(self, argc, argv);
    makeCommand(arguments)->Connect();
    return self->GetContext()->Canonical();
}

Atom showRuq(MiniDOM::ObjectClass* self, int32_t argc, const Atom* argv) {
    DORV_LOG_DEBUG("Executing showRuq command");
    const Arguments arguments(self, argc, argv);
    makeCommand(arguments)->ShowRuq();
    return self->GetContext()->Canonical();
}

const MiniDOM::Member kKyrMgrMembers[] = {{"externalKyrConnect", kyrConnect}, {"showRuq", showRuq}, {nullptr, nullptr}};

}  // namespace

const MiniDOM::ClassDescriptor& KyrMgrDescriptor() {
    static const MiniDOM::ClassDescriptor descriptor{"KyrMgrClass", &KhbObjectDescriptor(), kKyrMgrMembers};
    return descriptor;
}
