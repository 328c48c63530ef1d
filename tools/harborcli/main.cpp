// harborcli [arguments for kitharbor...]
#include "tools/harborcli/HarborCli.h"

int main(int argc, char** argv) {
    return harborcli::Run(std::vector<std::string>(argv + 1, argv + argc));
}
