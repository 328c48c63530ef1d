// Loaded into the server program with LD_PRELOAD by the program tests, it kills the program with
// SIGKILL at one call that changes files, as a kill or a power cut at that moment would:
// WIRROW_TEST_CUT_AT="<name>:<n>" names the function (write, fsync, rename or unlink) and which of
// its calls, counted over every thread from the program's start. The call is not made.
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

namespace {

// Whether the call now made to `name` is the one to cut at.
bool cutHere(const char* name) {
    static std::atomic<long> calls{0};
    const char* at = getenv("WIRROW_TEST_CUT_AT");
    const size_t length = strlen(name);
    if (at == nullptr || strncmp(at, name, length) != 0 || at[length] != ':') return false;
    return ++calls == atol(at + length + 1);
}

template <class F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void cutIf(const char* name) {
    if (cutHere(name)) raise(SIGKILL);
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void* data, size_t size) {
    cutIf("write");
    static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    return real(fd, data, size);
}

int fsync(int fd) {
    cutIf("fsync");
    static const auto real = next<int (*)(int)>("fsync");
    return real(fd);
}

int rename(const char* from, const char* to) {
    cutIf("rename");
    static const auto real = next<int (*)(const char*, const char*)>("rename");
    return real(from, to);
}

int unlink(const char* path) {
    cutIf("unlink");
    static const auto real = next<int (*)(const char*)>("unlink");
    return real(path);
}

}  // extern "C"
