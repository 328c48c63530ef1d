// Feeds arbitrary sources, destinations and token maps to the manager's destination
// resolution. The input is lines: the source, the destination, the folder attribute, the file
// entry's locale and WinExt, then "name=value" tokens ("\t" inside a value stays a tab). The
// resolution always ends with 0, -1 or -6, and a resolved destination stays within the longest
// length.
#include "kitharbor/DorvKitharbor.h"
#include "kitharbor/extension/DorvExtensionRecords.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

class Manager : public CDorvKitharbor {
public:
    int32_t UninstallExtension(CDorvProduct*, CDorvExtension*, bool, bool, bool, bool, bool, int32_t*, bool, int32_t,
                               bool, bool, int32_t, bool, bool*) override {
        return -1;
    }
    int32_t DisableExtension(CDorvProduct*, CDorvExtension*, bool, int32_t, bool, bool, bool, int32_t,
                             bool*) override {
        return -1;
    }
    int32_t EnableExtension(CDorvProduct*, CDorvExtension*, int32_t, bool, bool, int32_t, bool*) override {
        return -1;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::u16string> lines(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n')
            lines.emplace_back();
        else
            lines.back() += static_cast<char16_t>(data[i]);
    }
    lines.resize(std::max<size_t>(lines.size(), 5));
    static Manager* manager = new Manager;  // its destructor would end the process's services
    manager->Tokens().clear();
    for (size_t i = 5; i < lines.size(); ++i) {
        const size_t equals = lines[i].find(u'=');
        if (equals != std::u16string::npos)
            manager->Tokens()[lines[i].substr(0, equals)] = lines[i].substr(equals + 1);
    }
    CDorvExtensionFile file;
    file.SetLocale(lines[3]);
    file.SetWinExt(lines[4]);
    CDorvPath destination(lines[1]);
    const int32_t result = manager->ExpandDestination(destination, nullptr, lines[0], u"", nullptr, &file, lines[2]);
    if (result != 0 && result != -1 && result != -6)
        std::abort();
    if (result == 0 && destination.size() > CDorvProduct::kMaxResolvedLength + lines[0].size() + 16)
        std::abort();
    return 0;
}
