// A program that has a plug-in loaded while replace runs: loads the plug-in given (dlopen) and
// calls its pluginVersion() over and over, about every millisecond, until its standard input
// ends; then calls it once more. Writes "loaded" on standard output once the plug-in is loaded.
// Ends 0 when every call answered the version given, 1 when one did not, 2 when the plug-in
// cannot be loaded.
//   replace_test_plugin_loader <plug-in> <version>
#include <dlfcn.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    void* plugin = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    const auto version = plugin ? reinterpret_cast<int (*)()>(::dlsym(plugin, "pluginVersion")) : nullptr;
    if (version == nullptr) return 2;
    const int expected = std::atoi(argv[2]);
    if (::write(STDOUT_FILENO, "loaded\n", 7) != 7) return 2;
    bool same = true;
    for (pollfd input{STDIN_FILENO, POLLIN, 0}; ::poll(&input, 1, 1) == 0;) same = version() == expected && same;
    same = version() == expected && same;
    return same ? 0 : 1;
}
