// Preloaded (LD_PRELOAD) into a program under test. It counts the program's changes of the file
// system, each a call of one of the C library functions below (an open that may create or write,
// a write to a regular file, a truncation, an fsync, a rename, a link, an unlink, a change of
// mode, owner or extended attribute, a folder made or removed, an in-kernel copy), and acts just
// before the one numbered FILE_STEP_AT (from 1):
// - FILE_STEP_ACTION=kill (the default): the process kills itself with SIGKILL there, as a
//   program cut off at that moment by a crash, a power cut or a logout would be;
// - FILE_STEP_ACTION=link:<path>=<target>: a symbolic link <path> -> <target> appears there, as
//   another user who may write the folder would plant it, and the call goes on;
// - FILE_STEP_ACTION=move:<folder>=<elsewhere>: the folder is moved away there and an empty
//   folder takes its path, and the call goes on;
// - FILE_STEP_ACTION=create:<path>=<uid>: a child process with the user and group id <uid>
//   creates the file <path> there (exclusively, mode 0755, "<uid>'s file"), as another user
//   who may write the folder would the moment the name is free, and the call goes on once the
//   child has ended. The program must run as root for that. Where <path>'s folder does not
//   stand yet, the child does so just before the first change after it at which the folder
//   stands: how many changes come before a folder the program makes depends on how its threads
//   interleave, so a file put into that folder the moment it stands is asked for with a step
//   before it is made (FILE_STEP_AT=1).
// A program that makes fewer changes ends normally, so a test steps FILE_STEP_AT from 1 until
// the program is no longer killed. Without FILE_STEP_AT nothing is counted.
// With FILE_STEP_NO_TMPFILE set, an open of a file without a name (O_TMPFILE) fails with
// EOPNOTSUPP, as on a file system that cannot make one; with FILE_STEP_NO_EXCHANGE set, a rename
// that exchanges two names fails with EINVAL, as on a file system that cannot exchange them;
// with FILE_STEP_NO_XATTR set, setting an extended attribute fails with EOPNOTSUPP, as where an
// attribute cannot be copied; with FILE_STEP_NO_XATTR_LIST set, listing a file's extended
// attributes fails with EIO, as where they cannot be read.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::atomic<long> g_count{0};

template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

long wantedStep() {
    static const long wanted = [] {
        const char* text = std::getenv("FILE_STEP_AT");
        return text ? std::strtol(text, nullptr, 10) : 0L;
    }();
    return wanted;
}

// Whether the folder of `path` stands.
bool folderStands(const std::string& path) {
    const size_t slash = path.rfind('/');
    struct stat info;
    return ::stat(slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash).c_str(), &info) == 0 &&
           S_ISDIR(info.st_mode);
}

// Whether the file of a create action is still to be made (it is made once).
std::atomic<bool> g_createPending{true};

void step() {
    const long wanted = wantedStep();
    if (wanted <= 0) return;
    const long count = ++g_count;
    if (count < wanted) return;
    // Past the step asked for, only a create that waits for its folder acts.
    static const bool creates = [] {
        const char* const named = std::getenv("FILE_STEP_ACTION");
        return named && std::strncmp(named, "create:", 7) == 0;
    }();
    if (count > wanted && (!creates || !g_createPending.load())) return;
    const char* const named = std::getenv("FILE_STEP_ACTION");
    const std::string action = named ? named : "kill";
    const size_t colon = action.find(':'), equals = action.find('=');
    if (colon == std::string::npos || equals == std::string::npos) {
        ::kill(::getpid(), SIGKILL);
        return;
    }
    const std::string kind = action.substr(0, colon);
    const std::string first = action.substr(colon + 1, equals - colon - 1), second = action.substr(equals + 1);
    // The real calls, past this shim's own.
    static const auto realRename = next<int (*)(const char*, const char*)>("rename");
    static const auto realMkdir = next<int (*)(const char*, mode_t)>("mkdir");
    int done = 0;
    if (kind == "link") done = ::symlinkat(second.c_str(), AT_FDCWD, first.c_str());
    if (kind == "move" && realRename(first.c_str(), second.c_str()) == 0) done = realMkdir(first.c_str(), 0755);
    if (kind == "create") {
        if (!folderStands(first) || !g_createPending.exchange(false)) return;
        const auto id = static_cast<uid_t>(std::strtoul(second.c_str(), nullptr, 10));
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgid(id) != 0 || ::setuid(id) != 0) ::_exit(1);
            const int fd = ::syscall(SYS_openat, AT_FDCWD, first.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0755);
            const std::string text = second + "'s file";
            ::_exit(fd >= 0 && ::syscall(SYS_write, fd, text.data(), text.size()) == long(text.size()) ? 0 : 1);
        }
        int status = 0;
        if (child > 0) ::waitpid(child, &status, 0);
    }
    (void)done;  // an action that cannot be done leaves the run as it is
}

bool changesFiles(int flags) { return (flags & (O_CREAT | O_TRUNC | O_WRONLY | O_RDWR)) != 0; }

bool refusedUnnamed(int flags) {
    static const bool refused = std::getenv("FILE_STEP_NO_TMPFILE") != nullptr;
    if (!refused || (flags & O_TMPFILE) != O_TMPFILE) return false;
    errno = EOPNOTSUPP;
    return true;
}

bool regularFile(int fd) {
    struct stat info;
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

#define FORWARD(ret, name, params, args)                                    \
    extern "C" ret name params {                                            \
        static const auto real = next<ret(*) params>(#name);                \
        step();                                                             \
        return real args;                                                   \
    }

FORWARD(int, rename, (const char* a, const char* b), (a, b))
FORWARD(int, renameat, (int d1, const char* a, int d2, const char* b), (d1, a, d2, b))
extern "C" int renameat2(int d1, const char* a, int d2, const char* b, unsigned flags) {
    static const auto real = next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    static const bool refused = std::getenv("FILE_STEP_NO_EXCHANGE") != nullptr;
    if (refused && (flags & RENAME_EXCHANGE) != 0) {
        errno = EINVAL;
        return -1;
    }
    step();
    return real(d1, a, d2, b, flags);
}
FORWARD(int, link, (const char* a, const char* b), (a, b))
FORWARD(int, linkat, (int d1, const char* a, int d2, const char* b, int flags), (d1, a, d2, b, flags))
FORWARD(int, unlink, (const char* a), (a))
FORWARD(int, unlinkat, (int d, const char* a, int flags), (d, a, flags))
FORWARD(int, mkdir, (const char* a, mode_t m), (a, m))
FORWARD(int, mkdirat, (int d, const char* a, mode_t m), (d, a, m))
FORWARD(int, rmdir, (const char* a), (a))
FORWARD(int, chmod, (const char* a, mode_t m), (a, m))
FORWARD(int, fchmod, (int fd, mode_t m), (fd, m))
FORWARD(int, fchmodat, (int d, const char* a, mode_t m, int flags), (d, a, m, flags))
FORWARD(int, chown, (const char* a, uid_t u, gid_t g), (a, u, g))
FORWARD(int, lchown, (const char* a, uid_t u, gid_t g), (a, u, g))
FORWARD(int, fchown, (int fd, uid_t u, gid_t g), (fd, u, g))
FORWARD(int, fchownat, (int d, const char* a, uid_t u, gid_t g, int flags), (d, a, u, g, flags))
FORWARD(int, ftruncate, (int fd, off_t n), (fd, n))
FORWARD(int, fsync, (int fd), (fd))
FORWARD(int, fdatasync, (int fd), (fd))
FORWARD(ssize_t, copy_file_range, (int a, off_t* oa, int b, off_t* ob, size_t n, unsigned flags),
        (a, oa, b, ob, n, flags))
FORWARD(ssize_t, sendfile, (int a, int b, off_t* o, size_t n), (a, b, o, n))

extern "C" int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
    static const auto real = next<int (*)(int, const char*, const void*, size_t, int)>("fsetxattr");
    static const bool refused = std::getenv("FILE_STEP_NO_XATTR") != nullptr;
    if (refused) {
        errno = EOPNOTSUPP;
        return -1;
    }
    step();
    return real(fd, name, value, size, flags);
}

// Listing a file's extended attributes, refused with FILE_STEP_NO_XATTR_LIST.
static bool refusedList() {
    static const bool refused = std::getenv("FILE_STEP_NO_XATTR_LIST") != nullptr;
    if (refused) errno = EIO;
    return refused;
}

extern "C" ssize_t flistxattr(int fd, char* list, size_t size) {
    static const auto real = next<ssize_t (*)(int, char*, size_t)>("flistxattr");
    return refusedList() ? -1 : real(fd, list, size);
}

extern "C" ssize_t listxattr(const char* path, char* list, size_t size) {
    static const auto real = next<ssize_t (*)(const char*, char*, size_t)>("listxattr");
    return refusedList() ? -1 : real(path, list, size);
}

extern "C" ssize_t write(int fd, const void* data, size_t size) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    if (regularFile(fd)) step();
    return real(fd, data, size);
}

extern "C" ssize_t pwrite(int fd, const void* data, size_t size, off_t at) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    if (regularFile(fd)) step();
    return real(fd, data, size, at);
}

// The mode argument of an open that may create a file.
#define MODE_ARGUMENT(flags, mode)                \
    mode_t mode = 0;                              \
    if ((flags) & (O_CREAT | O_TMPFILE)) {        \
        va_list list;                             \
        va_start(list, flags);                    \
        mode = mode_t(va_arg(list, int));         \
        va_end(list);                             \
    }

extern "C" int open(const char* path, int flags, ...) {
    static const auto real = next<int (*)(const char*, int, ...)>("open");
    MODE_ARGUMENT(flags, mode)
    if (refusedUnnamed(flags)) return -1;
    if (changesFiles(flags)) step();
    return real(path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) {
    static const auto real = next<int (*)(const char*, int, ...)>("open64");
    MODE_ARGUMENT(flags, mode)
    if (refusedUnnamed(flags)) return -1;
    if (changesFiles(flags)) step();
    return real(path, flags, mode);
}

extern "C" int openat(int dir, const char* path, int flags, ...) {
    static const auto real = next<int (*)(int, const char*, int, ...)>("openat");
    MODE_ARGUMENT(flags, mode)
    if (refusedUnnamed(flags)) return -1;
    if (changesFiles(flags)) step();
    return real(dir, path, flags, mode);
}

extern "C" int openat64(int dir, const char* path, int flags, ...) {
    static const auto real = next<int (*)(int, const char*, int, ...)>("openat64");
    MODE_ARGUMENT(flags, mode)
    if (refusedUnnamed(flags)) return -1;
    if (changesFiles(flags)) step();
    return real(dir, path, flags, mode);
}
