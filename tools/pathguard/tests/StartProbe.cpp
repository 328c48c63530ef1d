// Preloaded by the tests into a program they start (LD_PRELOAD). A preloaded library is
// initialised after the program's own libraries, just before the program's code runs; there
// this one looks at the process as any later use of the loader would find it: whether
// libpathguard.so is among the process's mappings, and whether a library planted in the current
// folder loads by its bare name. It writes both to the file PATHGUARD_PROBE_OUTPUT names and ends
// the process; without that variable it does nothing.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/loader/Library.h"

namespace {

std::string ownMappings() {
    std::string text;
    const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
    ::close(fd);
    return text;
}

__attribute__((constructor)) void probeTheStart() {
    const char* output = std::getenv("PATHGUARD_PROBE_OUTPUT");
    if (output == nullptr) return;
    const bool mapped = ownMappings().find("/libpathguard.so\n") != std::string::npos;
    const bool planted = platform::loader::loadLibrary("libplanted.so") != nullptr;
    const std::string report = std::string("pathguard ") + (mapped ? "mapped" : "absent") + ", planted library " +
                               (planted ? "loaded" : "refused");
    const int fd = ::open(output, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        [[maybe_unused]] const ssize_t n = ::write(fd, report.data(), report.size());
        ::close(fd);
    }
    ::_exit(0);
}

}  // namespace
