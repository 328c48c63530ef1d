// Loaded into the installer with LD_PRELOAD by the program tests, it stands in for a disk whose
// write-back fails: the sync calls of the process (fsync, fdatasync and syncfs) are counted from
// 1, and with KITHARBOR_TEST_SYNC_EIO=N the N-th of them fails with EIO once, as the kernel tells
// a write-back error once to each open file description; with "all", every one does.
// KITHARBOR_TEST_SYNC_CALLS (a comma-separated list of "fsync", "fdatasync", "syncfs") counts
// only those calls, KITHARBOR_TEST_SYNC_OF=<path> only the calls on a descriptor of that path
// (<path>* of any path that begins so; the others pass untouched). With KITHARBOR_TEST_SYNC_LOG=<file> each counted call adds a line
// to that file: its number, its kind, the id of the thread that made it, "folder" or "file", and
// the path of its descriptor, separated by tabs; so a test can tell which call it made fail (a
// sync of the background thread from the one before the commit, SQLite's sync of a folder from
// the journal's of its file).
// KITHARBOR_TEST_OPEN_EIO_IN=<folder> stands in for a disk that has begun to fail: once a sync
// failed (from the start when KITHARBOR_TEST_SYNC_EIO fails none), every open (open, open64) of a
// file "*.db" in that folder by its path fails with EIO, so that the database of a journal's
// marker cannot be read after its commit failed.
#include <errno.h>
#include <stdarg.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <string>

namespace {

std::atomic<long> g_calls{0};
std::atomic<bool> g_failed{false};  // a sync failed: the opens of KITHARBOR_TEST_OPEN_EIO_IN fail

std::string pathOf(int fd) {
    char link[64];
    char path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t size = readlink(link, path, sizeof path);
    return size > 0 ? std::string(path, static_cast<size_t>(size)) : std::string();
}

bool counted(const char* kind, const std::string& path) {
    if (const char* calls = getenv("KITHARBOR_TEST_SYNC_CALLS"); calls != nullptr) {
        const std::string list = "," + std::string(calls) + ",";
        if (list.find("," + std::string(kind) + ",") == std::string::npos)
            return false;
    }
    const char* of = getenv("KITHARBOR_TEST_SYNC_OF");
    if (of == nullptr)
        return true;
    const size_t length = strlen(of);
    return length > 0 && of[length - 1] == '*' ? path.compare(0, length - 1, of, length - 1) == 0 : path == of;
}

void logCall(long call, const char* kind, int fd, const std::string& path) {
    const char* log = getenv("KITHARBOR_TEST_SYNC_LOG");
    if (log == nullptr)
        return;
    const int out =
        static_cast<int>(syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (out < 0)
        return;
    struct stat st {};
    const bool folder = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    const std::string line = std::to_string(call) + "\t" + kind + "\t" + std::to_string(syscall(SYS_gettid)) + "\t" +
                             (folder ? "folder" : "file") + "\t" + path + "\n";
    (void)!write(out, line.data(), line.size());
    close(out);
}

// Whether this call of `kind` on `fd` is the one to fail (counting and logging it).
bool fails(const char* kind, int fd) {
    const int saved = errno;
    const std::string path = pathOf(fd);
    bool fail = false;
    if (counted(kind, path)) {
        const long call = ++g_calls;
        logCall(call, kind, fd, path);
        const char* failing = getenv("KITHARBOR_TEST_SYNC_EIO");
        fail = failing != nullptr && (strcmp(failing, "all") == 0 || strtol(failing, nullptr, 10) == call);
    }
    if (fail)
        g_failed = true;
    errno = saved;
    return fail;
}

// Whether an open of `path` is to fail: a "*.db" file right in KITHARBOR_TEST_OPEN_EIO_IN, once a
// sync failed.
bool openFails(const char* path) {
    const char* folder = getenv("KITHARBOR_TEST_OPEN_EIO_IN");
    if (folder == nullptr || path == nullptr || (!g_failed.load() && getenv("KITHARBOR_TEST_SYNC_EIO") != nullptr))
        return false;
    const size_t length = strlen(folder), size = strlen(path);
    return size > length + 4 && strncmp(path, folder, length) == 0 && path[length] == '/' &&
           strchr(path + length + 1, '/') == nullptr && strcmp(path + size - 3, ".db") == 0;
}

int openFile(const char* path, int flags, va_list arguments) {
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
    if (openFails(path)) {
        errno = EIO;
        return -1;
    }
    return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

}  // namespace

extern "C" int syncfs(int fd) {
    if (fails("syncfs", fd)) {
        errno = EIO;
        return -1;
    }
    return static_cast<int>(syscall(SYS_syncfs, fd));
}

extern "C" int fsync(int fd) {
    if (fails("fsync", fd)) {
        errno = EIO;
        return -1;
    }
    return static_cast<int>(syscall(SYS_fsync, fd));
}

extern "C" int fdatasync(int fd) {
    if (fails("fdatasync", fd)) {
        errno = EIO;
        return -1;
    }
    return static_cast<int>(syscall(SYS_fdatasync, fd));
}

extern "C" int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const int fd = openFile(path, flags, arguments);
    va_end(arguments);
    return fd;
}

// The same call under its large-file name.
extern "C" int open64(const char* path, int flags, ...) __attribute__((alias("open")));
