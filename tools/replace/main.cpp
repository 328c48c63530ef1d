// replace target source: the two paths, each perhaps in double quotes. The arguments are
// joined with single blanks into the command line that the installer registered. The exit code
// is always 0; a run that leaves the target as it was says why on standard error, as it says
// what of the target the new copy could not keep and what it left alone beside it.
#include <cstdio>
#include <string>

#include "tools/common/StandardStreams.h"
#include "tools/replace/Replace.h"

int main(int argc, char** argv) {
    tools::OpenClosedStandardStreams();
    std::string commandLine;
    for (int i = 1; i < argc; ++i) commandLine += (i > 1 ? " " : "") + std::string(argv[i]);
    const auto paths = replace::ParseCommandLine(commandLine);
    if (!paths) {
        std::fprintf(stderr, "replace: nothing was replaced: the command line [%s] names no target and new copy\n",
                     commandLine.c_str());
        return 0;
    }
    for (const std::string& note : replace::ReplaceFile(*paths).notes) std::fprintf(stderr, "replace: %s\n", note.c_str());
    return 0;
}
