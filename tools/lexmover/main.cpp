#include <iostream>

#include "tools/common/StandardStreams.h"
#include "tools/lexmover/LexMover.h"

int main(int argc, char** argv) {
    // A closed standard output would be taken by the first dictionary file opened, and the
    // messages would be written into it.
    tools::OpenClosedStandardStreams();
    std::vector<std::u16string> arguments;
    for (int i = 1; i < argc; ++i) arguments.push_back(lexmover::WidenArgument(argv[i]));
    return lexmover::Main(arguments, std::cout, std::cin);
}
