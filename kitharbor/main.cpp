// The program kitharbor: its arguments become one command line (JoinArguments), and WinMain
// runs with it.
#include "kitharbor/Control/TextConversions.h"
#include "kitharbor/DorvKitharbor.h"
#include "kitharbor/PymMain.h"

#include <string>
#include <vector>

namespace {

// The manager of the program: the operations whose commands are not built yet answer failure.
class ProgramManager : public CDorvKitharbor {
public:
    int32_t UninstallExtension(CDorvProduct*, CDorvExtension*, bool, bool, bool, bool, bool, int32_t*, bool, int32_t,
                               bool, bool, int32_t, bool, bool*) override {
        return -1;
    }
    int32_t DisableExtension(CDorvProduct*, CDorvExtension*, bool, int32_t, bool, bool, bool, int32_t, bool*) override {
        return -1;
    }
    int32_t EnableExtension(CDorvProduct*, CDorvExtension*, int32_t, bool, bool, int32_t, bool*) override { return -1; }
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::u16string wide;
    ConvertToWideString(JoinArguments(args), wide);
    static ProgramManager manager;
    SetProcessManager(&manager);
    return WinMain(wide);
}
