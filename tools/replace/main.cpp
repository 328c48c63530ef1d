// replace target source: the two paths, each perhaps in double quotes. The arguments are
// joined with single blanks into the command line that the installer registered. No output;
// the exit code is always 0.
#include <string>

#include "tools/replace/Replace.h"

int main(int argc, char** argv) {
    std::string commandLine;
    for (int i = 1; i < argc; ++i) commandLine += (i > 1 ? " " : "") + std::string(argv[i]);
    if (const auto paths = replace::ParseCommandLine(commandLine)) replace::ReplaceFile(*paths);
    return 0;
}
