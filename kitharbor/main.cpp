// The program kitharbor: its arguments become one command line (JoinArguments), and WinMain
// runs with it.
#include "kitharbor/CommandExecutor.h"
#include "kitharbor/Control/TextConversions.h"
#include "kitharbor/DorvKitharbor.h"
#include "kitharbor/ExitCodes.h"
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

namespace {

// A start that ran out of memory before anything was done: its line on standard error (a fixed
// text when even that line cannot be made) and the start's failure code.
int outOfMemoryAtStart() {
    try {
        return ReportStartupFailure("it has run out of memory");
    } catch (const std::bad_alloc&) {
        std::fputs("Kitharbor could not start: it has run out of memory\n", stderr);
        return kStartupFailureCode;
    }
}

}  // namespace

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
    std::u16string wide;
    try {
        const std::vector<std::string> args(argv + 1, argv + argc);
        ConvertToWideString(JoinArguments(args), wide);
    } catch (const std::bad_alloc&) {
        return outOfMemoryAtStart();
    } catch (const std::exception&) {
        return ReportStartupFailure("its command line is not valid UTF-8 text");
    }
    int32_t code = 0;
    try {
        static CDorvKitharbor manager;
        SetProcessManager(&manager);
        code = WinMain(wide);
    } catch (const std::bad_alloc&) {
        // The start's steps before the program's own guarded block (the manager, its folders,
        // its temporary folder, the command line kept for the content) have nothing to undo:
        // the run ends saying why, instead of in std::terminate.
        code = outOfMemoryAtStart();
    }
    // A run that ends under a command still being carried out (its main loop failed, for want of
    // memory say) ends as one cut off: the exit handlers would destroy what the command uses
    // while it runs. The command's journal lets the next run undo what it did.
    if (CCommandExec_Impl::CommandUnderWay()) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}
