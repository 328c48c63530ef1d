// Loaded into the installer with LD_PRELOAD by the program tests, it stands in for a disk whose
// write-back fails: with KITHARBOR_TEST_SYNCFS_EIO=N the N-th call of syncfs in the process
// (from 1) fails with EIO once, as the kernel tells a write-back error once to each open file
// description; with "all", every call does. With KITHARBOR_TEST_SYNCFS_LOG=<file> each call
// adds the id of the thread that made it, a line each, to that file, so that a test can tell
// a sync of the background thread from the one before the commit.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <string>

namespace {

std::atomic<long> g_calls{0};

void logCall() {
    const char* log = getenv("KITHARBOR_TEST_SYNCFS_LOG");
    if (log == nullptr)
        return;
    const int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (fd < 0)
        return;
    const std::string line = std::to_string(syscall(SYS_gettid)) + "\n";
    (void)!write(fd, line.data(), line.size());
    close(fd);
}

}  // namespace

extern "C" int syncfs(int fd) {
    const long call = ++g_calls;
    logCall();
    const char* failing = getenv("KITHARBOR_TEST_SYNCFS_EIO");
    if (failing != nullptr && (strcmp(failing, "all") == 0 || strtol(failing, nullptr, 10) == call)) {
        errno = EIO;
        return -1;
    }
    return static_cast<int>(syscall(SYS_syncfs, fd));
}
