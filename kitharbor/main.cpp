// The program kitharbor: its arguments become one command line (each quoted by the Windows
// rules when it needs it), and WinMain runs with it.
#include "kitharbor/Control/TextConversions.h"
#include "kitharbor/DorvKitharbor.h"
#include "kitharbor/PymMain.h"

#include <string>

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

std::string quote(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
        } else if (c == '"') {
            out.append(backslashes * 2 + 1, '\\');
            backslashes = 0;
        } else {
            backslashes = 0;
        }
        if (c != '\\' || true) out += c;
    }
    out.append(backslashes, '\\');
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) line += (i > 1 ? " " : "") + quote(argv[i]);
    std::u16string wide;
    ConvertToWideString(line, wide);
    static ProgramManager manager;
    SetProcessManager(&manager);
    return WinMain(wide);
}
