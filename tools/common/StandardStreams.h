// The standard streams of a companion program, which may be started with some of them closed.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tools {

// Opens each of the descriptors 0, 1 and 2 that is closed on /dev/null (standard input for
// reading, the others for writing), before the program opens anything of its own: else the
// next descriptor it opens (a socket, a file it writes) would take that number, and reading
// its standard input or writing its output would read or write that instead.
inline void OpenClosedStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

}  // namespace tools
