// Loaded into the server program with LD_PRELOAD by the program tests, it stands in for a
// sandbox that refuses netlink sockets (socket(AF_NETLINK, ...) fails with EACCES) and, with
// WIRROW_TEST_REFUSE_SOCKET_TABLE set, the socket tables under /proc/net as well.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/types.h>

namespace {

bool refused(const char* path) {
    return path != nullptr && strncmp(path, "/proc/net/", 10) == 0 &&
           getenv("WIRROW_TEST_REFUSE_SOCKET_TABLE") != nullptr;
}

mode_t modeOf(int flags, va_list& rest) { return (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(rest, mode_t) : 0; }

// Opens through the next definition of `name` (open or open64), unless the path is refused.
int openThrough(const char* name, const char* path, int flags, mode_t mode) {
    if (refused(path)) {
        errno = EACCES;
        return -1;
    }
    const auto real = reinterpret_cast<int (*)(const char*, int, ...)>(dlsym(RTLD_NEXT, name));
    return real(path, flags, mode);
}

}  // namespace

extern "C" {

int socket(int domain, int type, int protocol) {
    if (domain == AF_NETLINK) {
        errno = EACCES;
        return -1;
    }
    static const auto real = reinterpret_cast<int (*)(int, int, int)>(dlsym(RTLD_NEXT, "socket"));
    return real(domain, type, protocol);
}

// The two names a program's open may take.
#define REFUSING_OPEN(name)                                  \
    int name(const char* path, int flags, ...) {             \
        va_list rest;                                        \
        va_start(rest, flags);                               \
        const mode_t mode = modeOf(flags, rest);             \
        va_end(rest);                                        \
        return openThrough(#name, path, flags, mode);        \
    }
REFUSING_OPEN(open)
REFUSING_OPEN(open64)

}  // extern "C"
