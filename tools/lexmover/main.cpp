#include <iostream>

#include "tools/lexmover/LexMover.h"

int main(int argc, char** argv) {
    std::vector<std::u16string> arguments;
    for (int i = 1; i < argc; ++i) arguments.push_back(lexmover::WidenArgument(argv[i]));
    return lexmover::Main(arguments, std::cout, std::cin);
}
