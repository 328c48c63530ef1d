// The program kitharbor: its arguments become one command line (JoinArguments), and WinMain
// runs with it.
#include "kitharbor/Control/TextConversions.h"
#include "kitharbor/DorvKitharbor.h"
#include "kitharbor/PymMain.h"
#include "kitharbor/zrfc/CodePage.h"

#include <exception>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    // The code-page conversions by name: without them every installation file would be read in
    // the default code page, whatever encoding its declaration names.
    InitMultiLanguage();
    std::vector<std::string> args(argv + 1, argv + argc);
    std::u16string wide;
    try {
        ConvertToWideString(JoinArguments(args), wide);
    } catch (const std::exception&) {
        return ReportStartupFailure("its command line is not valid UTF-8 text");
    }
    static CDorvKitharbor manager;
    SetProcessManager(&manager);
    return WinMain(wide);
}
