#include "reelgate/v3dsdk/io/WholeFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace V3DSDK {

namespace {

thread_local std::string t_failure;

// Records why a save of `path` did not write; false.
bool Fail(const std::string& path, const std::string& why) {
    t_failure = path + ": " + why;
    return false;
}

std::string Cause() { return std::strerror(errno); }

std::string Octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", unsigned(mode & 07777));
    return text;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The file a path names, its symbolic links followed (up to a depth) as the system follows a
// link in a shared folder (fs.protected_symlinks): a link in a folder that all users may write
// and that has the sticky bit is followed only when it is this user's or the folder owner's, so
// that another user's link there never makes a save write a file of this user's. False, with
// the failure said, for a link that is not followed.
bool Follow(const std::string& path, std::string& file) {
    std::string at = path;
    for (int depth = 0; depth < 16; ++depth) {
        struct stat link{}, folder{};
        if (lstat(at.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
            file = at;
            return true;
        }
        const std::string in = FolderOf(at);
        if (stat(in.c_str(), &folder) != 0) return Fail(at, "the folder of the link cannot be looked at: " + Cause());
        const bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
        if (shared && link.st_uid != geteuid() && link.st_uid != folder.st_uid)
            return Fail(at, "a link of user " + std::to_string(link.st_uid) + " in " + in +
                                ", a folder all users may write (sticky, of user " + std::to_string(folder.st_uid) +
                                "), is not followed; nothing was written");
        char target[PATH_MAX];
        const ssize_t n = readlink(at.c_str(), target, sizeof target - 1);
        if (n <= 0) return Fail(at, "the link cannot be read: " + Cause());
        const std::string to(target, size_t(n));
        at = to[0] == '/' || at.find('/') == std::string::npos ? to : in + "/" + to;
    }
    return Fail(path, "more links than are followed");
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
void RemoveCutOffSaves(int dir, const std::string& name) {
    const int listed = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = listed >= 0 ? fdopendir(listed) : nullptr;
    if (!listing) {
        if (listed >= 0) close(listed);
        return;
    }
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

bool PWriteAll(int fd, const char* data, size_t size) {
    for (off_t at = 0; size > 0;) {
        const ssize_t n = pwrite(fd, data, size, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        at += n;
        size -= size_t(n);
    }
    return true;
}

// Writes the file `name` of the folder in place, for a file that a new one cannot stand in for
// (another user's, or linked elsewhere too): it keeps its owner, group, mode and links. The change
// is one write at the start of the file, so that a kill at any moment leaves the earlier content
// or the new one whole: a new content shorter than the file is followed by `padding` up to the
// file's length (no truncation after it), and room for a longer one is taken first without the
// file's length changing. Where the new bytes cannot all be written the earlier ones are put back,
// so a full disk leaves the file as it was.
bool WriteInPlace(int dir, const std::string& name, const std::string& file, const struct stat& earlier,
                  const char* bytes, size_t size, int padding) {
    const Descriptor fd(openat(dir, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat now{};
    if (fd.fd < 0) return Fail(file, "cannot be opened to be written in place: " + Cause());
    if (fstat(fd.fd, &now) != 0 || !S_ISREG(now.st_mode) || now.st_dev != earlier.st_dev || now.st_ino != earlier.st_ino)
        return Fail(file, "was replaced while it was being saved; left as it is");
    std::string before(size_t(now.st_size), '\0');
    if (ReadUpTo(fd.fd, before.data(), before.size()) != before.size())
        return Fail(file, "cannot be read before it is written in place: " + Cause());
    if (size < before.size() && padding < 0)
        return Fail(file, "is written in place (it is another user's, or has other links), and the new content is "
                          "shorter than the earlier, which would be left at its end; left as it is");
    std::string text(bytes, size);
    if (text.size() < before.size()) text.resize(before.size(), char(padding));
    // A process that may not write so far would be stopped half-way through the write.
    struct rlimit most{};
    if (text.size() > before.size() && getrlimit(RLIMIT_FSIZE, &most) == 0 && most.rlim_cur != RLIM_INFINITY &&
        text.size() > most.rlim_cur)
        return Fail(file, "its " + std::to_string(text.size()) + " bytes are more than this process may write to a "
                          "file; left as it is");
    if (text.size() > before.size() && fallocate(fd.fd, FALLOC_FL_KEEP_SIZE, 0, off_t(text.size())) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS)
        return Fail(file, "no room for the " + std::to_string(text.size()) + " bytes of the save: " + Cause());
    if (PWriteAll(fd.fd, text.data(), text.size()) && fsync(fd.fd) == 0) return true;
    const std::string cause = Cause();
    PWriteAll(fd.fd, before.data(), before.size());
    if (text.size() == before.size() || ftruncate(fd.fd, off_t(before.size())) == 0) fsync(fd.fd);
    return Fail(file, "could not be written in place (" + cause + "); the earlier content was put back");
}

}  // namespace

const std::string& WholeFileFailure() { return t_failure; }

Descriptor::~Descriptor() {
    if (fd >= 0) close(fd);
}

int CreateLockedAt(int dir, const std::string& name, mode_t mode) {
    const int fd = openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return -1;
    // A remover holds the lock only for a moment. Without locks on this file system no remover
    // takes the file either.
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
    // A remover that opened the file before the lock was taken, and took it away, leaves a name
    // that is no longer this file.
    struct stat mine{}, named{};
    const bool same = fstat(fd, &mine) == 0 && fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                      mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
    if (same && !heldElsewhere) return fd;
    if (same) unlinkat(dir, name.c_str(), 0);
    close(fd);
    errno = EEXIST;
    return -1;
}

int CreateHiddenBeside(int dir, const std::string& name, const std::string& kind, std::string& made, mode_t mode) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        uint64_t token = 0;
        if (getrandom(&token, sizeof token, 0) != sizeof token) token = uint64_t(getpid()) * 1000003u + uint64_t(attempt);
        made = "." + name + "." + kind + "-" + std::to_string(token);
        const int fd = CreateLockedAt(dir, made, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

bool WriteFileWhole(const std::string& path, const void* bytes, size_t size, int padding) {
    if (path.empty() || path.back() == '/') return Fail(path, "names no file");
    std::string file;
    if (!Follow(path, file)) return false;
    const std::string folder = FolderOf(file);
    const size_t slash = file.rfind('/');
    const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
    const Descriptor dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0) return Fail(file, "its folder cannot be opened: " + Cause());
    struct stat earlier{};
    const bool hadEarlier = fstatat(dir.fd, name.c_str(), &earlier, AT_SYMLINK_NOFOLLOW) == 0;
    if (hadEarlier && !S_ISREG(earlier.st_mode)) return Fail(file, "is not a regular file; left as it is");
    if (hadEarlier && (earlier.st_mode & 0222) == 0)
        return Fail(file, "its owner made it read-only (mode " + Octal(earlier.st_mode) + "); left as it is");
    if (hadEarlier && faccessat(dir.fd, name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0)
        return Fail(file, "this user may not write it (user " + std::to_string(earlier.st_uid) + ", group " +
                              std::to_string(earlier.st_gid) + ", mode " + Octal(earlier.st_mode) + "): " + Cause() +
                              "; left as it is");
    const char* data = static_cast<const char*>(bytes);
    // Another user's file cannot be given to its owner by a user who is not root, and a file
    // with other links would be split from them: those are written in place.
    if (hadEarlier && (earlier.st_nlink > 1 || (earlier.st_uid != geteuid() && geteuid() != 0)))
        return WriteInPlace(dir.fd, name, file, earlier, data, size, padding);
    RemoveCutOffSaves(dir.fd, name);
    std::string temporary;
    const Descriptor fd(CreateHiddenBeside(dir.fd, name, "saving", temporary));
    if (fd.fd < 0) return Fail(file, "no new file can be made beside it: " + Cause());
    if (hadEarlier) {
        // The group too must be one the new file can be given, and the mode one it keeps.
        struct stat made{};
        const uid_t owner = earlier.st_uid == geteuid() ? uid_t(-1) : earlier.st_uid;
        if (fchown(fd.fd, owner, earlier.st_gid) != 0 || fchmod(fd.fd, earlier.st_mode & 07777) != 0 ||
            fstat(fd.fd, &made) != 0 || made.st_uid != earlier.st_uid || made.st_gid != earlier.st_gid ||
            (made.st_mode & 07777) != (earlier.st_mode & 07777)) {
            unlinkat(dir.fd, temporary.c_str(), 0);
            return WriteInPlace(dir.fd, name, file, earlier, data, size, padding);
        }
    }
    // Locked until it has its name: a later save takes it for a cut-off one's only then.
    const bool whole = WriteAll(fd.fd, data, size) && fsync(fd.fd) == 0;
    if (!whole || renameat(dir.fd, temporary.c_str(), dir.fd, name.c_str()) != 0) {
        const std::string cause = Cause();
        unlinkat(dir.fd, temporary.c_str(), 0);
        return Fail(file, "could not be written (" + cause + "); it is as it was");
    }
    fsync(dir.fd);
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
