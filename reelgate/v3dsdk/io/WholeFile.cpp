#include "reelgate/v3dsdk/io/WholeFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>

namespace V3DSDK {

namespace {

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

// Whether `entry` is a name a save of `name` gives its new file (".NAME.saving-" and digits).
bool IsSavingName(const std::string& entry, const std::string& name) {
    const std::string prefix = "." + name + ".saving-";
    if (entry.size() <= prefix.size() || entry.compare(0, prefix.size(), prefix) != 0) return false;
    for (size_t i = prefix.size(); i < entry.size(); ++i)
        if (entry[i] < '0' || entry[i] > '9') return false;
    return true;
}

// Removes the new files that saves of `name` in the folder left when they were cut off: a save
// holds its new file locked from the moment it has the name until it was renamed into place, so a
// file of this user's under such a name that no one holds locked belongs to no save that lives.
// A live save's file, another user's, and anything that is no regular file stay.
void RemoveCutOffSaves(const std::string& folder, const std::string& name) {
    DIR* listing = opendir(folder.c_str());
    if (!listing) return;
    const int dir = dirfd(listing);
    while (const dirent* entry = readdir(listing)) {
        const std::string found = entry->d_name;
        if (!IsSavingName(found, name)) continue;
        int fd = openat(dir, found.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && errno == EACCES) fd = openat(dir, found.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st{}, named{};
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            fstatat(dir, found.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == st.st_dev &&
            named.st_ino == st.st_ino)
            unlinkat(dir, found.c_str(), 0);
        close(fd);
    }
    closedir(listing);
}

// Makes the new hidden file beside `name` in `folder`, opened for writing and locked; -1 when
// none can be made. A remover that opened the file before the lock was taken, and took it away,
// leaves a name that is no longer this file: another is made then.
int CreateSaving(const std::string& folder, const std::string& name, std::string& temporary) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        uint64_t token = 0;
        if (getrandom(&token, sizeof token, 0) != sizeof token) token = uint64_t(getpid()) * 1000003u + uint64_t(attempt);
        temporary = folder + "/." + name + ".saving-" + std::to_string(token);
        const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return -1;
        // A remover holds the lock only for a moment. Without locks on this file system no
        // remover takes the file either.
        bool heldElsewhere = false;
        for (int wait = 0;; ++wait) {
            if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
                heldElsewhere = false;
                break;
            }
            heldElsewhere = errno == EWOULDBLOCK || errno == EINTR;
            if (!heldElsewhere || wait == 2000) break;
            usleep(1000);
        }
        struct stat mine{}, named{};
        const bool same = fstat(fd, &mine) == 0 && lstat(temporary.c_str(), &named) == 0 && mine.st_dev == named.st_dev &&
                          mine.st_ino == named.st_ino;
        if (same && !heldElsewhere) return fd;
        if (same) unlink(temporary.c_str());
        close(fd);
    }
    errno = EEXIST;
    return -1;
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
    RemoveCutOffSaves(folder, name);
    std::string temporary;
    const int fd = CreateSaving(folder, name, temporary);
    if (fd < 0) return false;
    if (hadEarlier) {
        // Where the owner cannot be given (not ours to give), the file is the writer's.
        if (fchown(fd, earlier.st_uid, earlier.st_gid) != 0) errno = 0;
        fchmod(fd, earlier.st_mode & 07777);
    }
    // Locked until it has its name: a later save takes it for a cut-off one's only then.
    const bool whole = WriteAll(fd, static_cast<const char*>(bytes), size) && fsync(fd) == 0;
    if (!whole || rename(temporary.c_str(), file.c_str()) != 0) {
        unlink(temporary.c_str());
        close(fd);
        return false;
    }
    close(fd);
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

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

size_t ReadUpTo(int fd, void* data, size_t size) {
    auto* out = static_cast<char*>(data);
    size_t got = 0;
    while (got < size) {
        const ssize_t n = read(fd, out + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    return got;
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
