#include "reelgate/v3dsdk/io/WholeFile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>

namespace V3DSDK {

namespace {

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// The file a path names, a symbolic link followed (up to a depth), so that a link is kept and
// its file replaced.
std::string Followed(const std::string& path) {
    std::string at = path;
    for (int depth = 0; depth < 16; ++depth) {
        char target[PATH_MAX];
        const ssize_t n = readlink(at.c_str(), target, sizeof target - 1);
        if (n < 0) return at;
        target[n] = 0;
        const std::string link(target, size_t(n));
        const size_t slash = at.rfind('/');
        at = link[0] == '/' || slash == std::string::npos ? link : at.substr(0, slash + 1) + link;
    }
    return at;
}

}  // namespace

bool WriteFileWhole(const std::string& path, const void* bytes, size_t size) {
    if (path.empty() || path.back() == '/') return false;
    const std::string file = Followed(path);
    const size_t slash = file.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
    const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
    struct stat earlier{};
    const bool hadEarlier = lstat(file.c_str(), &earlier) == 0;
    if (hadEarlier && !S_ISREG(earlier.st_mode)) return false;
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        uint64_t token = 0;
        if (getrandom(&token, sizeof token, 0) != sizeof token) token = uint64_t(getpid()) * 1000003u + uint64_t(attempt);
        temporary = folder + "/." + name + ".saving-" + std::to_string(token);
        fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;
    if (hadEarlier) {
        // Where the owner cannot be given (not ours to give), the file is the writer's.
        if (fchown(fd, earlier.st_uid, earlier.st_gid) != 0) errno = 0;
        fchmod(fd, earlier.st_mode & 07777);
    }
    const bool whole = WriteAll(fd, static_cast<const char*>(bytes), size) && fsync(fd) == 0;
    const bool closed = close(fd) == 0;
    if (!whole || !closed || rename(temporary.c_str(), file.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

int OpenRegularFileForReading(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st{};
    const int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        errno = EINVAL;  // there is a file, but not one to read
        return -1;
    }
    return fd;
}

}  // namespace V3DSDK
