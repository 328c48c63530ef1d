#include "kitharbor/dom/KovWindowClass.h"

#include "kitharbor/Control/MurmelMgr.h"
#include "kitharbor/Control/PymFrontController.h"
#include "kitharbor/WindowMgr.h"
#include "kitharbor/zrfc/DorvLog.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

using MiniDOM::Atom;

KovWindowClass* asWindow(MiniDOM::ObjectClass* self) { return static_cast<KovWindowClass*>(self); }

// Argument i (from 1), which the call must have.
Atom argument(int32_t argc, const Atom* argv, int32_t i) {
    if (i > argc)
        throw static_cast<int>(kKovErrBadArgument);
    return argv[i];
}

int32_t number(MiniDOM::ObjectClass* self, int32_t argc, const Atom* argv, int32_t i) {
    return self->GetContext()->ToInt32(argument(argc, argv, i));
}

std::string text(MiniDOM::ObjectClass* self, int32_t argc, const Atom* argv, int32_t i) {
    return self->GetContext()->ToText(argument(argc, argv, i));
}

void reply(const talvo::ValueArray& values) { PymFrontController::GetInstance()->CallContent("fyrCallBack", values); }

Atom appWindowOperate(MiniDOM::ObjectClass* self, int32_t argc, const Atom* argv) {
    IWindowMgr* windows = asWindow(self)->WindowManager();
    switch (number(self, argc, argv, 2)) {
    case 0:
        windows->Minimize();
        break;
    case 1:
        windows->Maximize();
        break;
    case 2:
        windows->Restore();
        break;
    case 3:
        windows->StartMove();
        break;
    case 10:
        windows->DisableResize();
        break;
    case 11:
        windows->EnableResize();
        break;
    default:
        break;
    }
    return self->GetContext()->Canonical();
}

Atom setWindowPreferences(MiniDOM::ObjectClass* self, int32_t argc, const Atom* argv) {
    // Every value is read before the window changes.
    const std::string id = text(self, argc, argv, 1);
    const int32_t x = number(self, argc, argv, 2), y = number(self, argc, argv, 3);
    const int32_t width = number(self, argc, argv, 4), height = number(self, argc, argv, 5);
    const int32_t show = number(self, argc, argv, 6);
    asWindow(self)->WindowManager()->ShowAt(show, x, y, width, height);
    talvo::ValueArray values;
    values.AppendText(id);
    values.AppendText("0");
    reply(values);
    return self->GetContext()->Canonical();
}

Atom sendDraggableArea(MiniDOM::ObjectClass* self, int32_t argc, const Atom* argv) {
    number(self, argc, argv, 2);  // the kind: a window manager that kept the areas would need it
    std::vector<DraggableRect> areas;
    for (int32_t i = 3; i + 3 <= argc; i += 4)
        areas.push_back({number(self, argc, argv, i), number(self, argc, argv, i + 1), number(self, argc, argv, i + 2),
                         number(self, argc, argv, i + 3)});
    asWindow(self)->WindowManager()->SetDraggableAreas(static_cast<int32_t>(areas.size()), areas.data());
    return self->GetContext()->Canonical();
}

Atom getWindowPreferences(MiniDOM::ObjectClass* self, int32_t argc, const Atom* argv) {
    const std::string id = text(self, argc, argv, 1);
    int32_t bounds[4] = {0, 0, 0, 0};
    talvo::ValueArray values;
    values.AppendText(id);
    if (asWindow(self)->WindowManager()->GetBounds(bounds[0], bounds[1], bounds[2], bounds[3])) {
        values.AppendText("0");
        for (const int32_t value : bounds) {
            char buffer[12];  // "%d" of any 32-bit value with its sign and zero
            std::snprintf(buffer, sizeof buffer, "%d", value);
            values.AppendText(buffer);
        }
    } else {
        values.AppendText("1");
    }
    reply(values);
    return self->GetContext()->Canonical();
}

Atom murmelOperate(MiniDOM::ObjectClass* self, int32_t argc, const Atom* argv) {
    if (argc < 2) {
        DORV_LOG_ERROR("externalMurmelOperate: the arguments count is not correct!");
        return self->GetContext()->Canonical();
    }
    std::vector<std::string> arguments;
    for (int32_t i = 1; i <= argc; ++i)
        arguments.push_back(text(self, argc, argv, i));
    MurmelMgr::GetInstance().HandleFyrMsg(arguments);
    return self->GetContext()->Canonical();
}

const MiniDOM::Member kKovWindowMembers[] = {
    {"externalAppWindowOperate", appWindowOperate},
    {"externalSetWindowPreferences", setWindowPreferences},
    {"externalSendDraggableArea", sendDraggableArea},
    {"externalGetWindowPreferences", getWindowPreferences},
    {"externalMurmelOperate", murmelOperate},
    {nullptr, nullptr}};

}  // namespace

KovWindowClass::KovWindowClass(MiniDOM::Context* context, IWindowMgr* windowManager)
    : ObjectClass(context, &KovWindowDescriptor()), m_windowMgr(windowManager) {}

const MiniDOM::ClassDescriptor& KovWindowDescriptor() {
    static const MiniDOM::ClassDescriptor descriptor{"KovWindowClass", &KhbObjectDescriptor(), kKovWindowMembers};
    return descriptor;
}
