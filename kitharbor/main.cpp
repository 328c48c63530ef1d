// The program kitharbor: its arguments become one command line (JoinArguments), and WinMain
// runs with it.
#include "kitharbor/CommandExecutor.h"
#include "kitharbor/Control/TextConversions.h"
#include "kitharbor/DorvKitharbor.h"
#include "kitharbor/PymMain.h"
#include "kitharbor/zrfc/CodePage.h"
#include "kitharbor/zrfc/SafeFolders.h"

#include <malloc.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    // Under a limit of the address space (ulimit -v), every allocator arena a thread of the
    // installer makes reserves 64 MiB of it, and a process of five threads then runs out of
    // address space with little memory in use: its threads share the one arena instead.
    rlimit space {};
    if (::getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY)
        ::mallopt(M_ARENA_MAX, 1);
    // An allocation that fails is noted before it throws: a step that catches every exception
    // still lets the command say that memory ran out.
    std::set_new_handler([] {
        kitharbor::safe::NoteAllocationFailure();
        throw std::bad_alloc();
    });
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
    const int32_t code = WinMain(wide);
    // A run that ends under a command still being carried out (its main loop failed, for want of
    // memory say) ends as one cut off: the exit handlers would destroy what the command uses
    // while it runs. The command's journal lets the next run undo what it did.
    if (CCommandExec_Impl::CommandUnderWay()) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}
