#include "tools/replace/Replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <random>
#include <vector>

namespace replace {
namespace {

// An open descriptor, closed when it goes (which also drops a lock taken on it).
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

// A name in a folder that is held open: every step works on the folder it opened, even when the
// folder is moved or another takes its path meanwhile.
struct Place {
    Descriptor folder;
    std::string name;
};

std::optional<Place> OpenPlace(const std::string& path) {
    const size_t slash = path.rfind('/');
    Place place;
    place.name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (place.name.empty() || place.name == "." || place.name == "..") return std::nullopt;
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    place.folder = Descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A folder this user may work in but not list is held all the same (it is then neither
    // synced nor searched for leftovers).
    if (!place.folder && errno == EACCES) place.folder = Descriptor(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!place.folder) return std::nullopt;
    return place;
}

std::optional<struct stat> Look(const Place& place) {
    struct stat info;
    if (::fstatat(place.folder.get(), place.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return info;
}
std::optional<struct stat> Look(int folder, const std::string& name) {
    struct stat info;
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return info;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }
bool SameFile(const std::optional<struct stat>& a, const struct stat& b) { return a && SameFile(*a, b); }

void Remove(int folder, const std::string& name) { ::unlinkat(folder, name.c_str(), 0); }

// A rename that never replaces anything at the new name.
bool MoveWithoutReplacing(int fromFolder, const std::string& from, int toFolder, const std::string& to) {
    return ::renameat2(fromFolder, from.c_str(), toFolder, to.c_str(), RENAME_NOREPLACE) == 0;
}

// The names beside the target that belong to replace. While a run works on the target:
// - the new copy is written into a file made afresh with no name (O_TMPFILE) or, where the file
//   system cannot make one, under a name of its own, "<base>-XXXXXX";
// - "<base>-new" is the new copy once it is whole;
// - "<base>-old", a record this user made, names the old target's file (device and inode)
//   from before the target is moved aside until the old target is gone.
// A run holds a lock on its new copy from the moment the file is made, and the record lives only
// while "<base>-new" does. What a run that was cut off left behind tells the next run what to
// finish or undo, so a leftover never blocks it.
struct OwnNames {
    std::string fresh, whole, record;
};

OwnNames OwnNamesOf(const std::string& target) {
    std::string base = "." + target + ".replace";
    if (base.size() + 7 > NAME_MAX) {
        // A target's name too long for the suffixes: a digest of it (FNV-1a) stands in.
        uint64_t digest = 0xcbf29ce484222325ull;
        for (unsigned char c : target) digest = (digest ^ c) * 0x100000001b3ull;
        char text[17];
        std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(digest));
        base = ".replace-" + std::string(text);
    }
    return {base + "-", base + "-new", base + "-old"};
}

enum class Lock { Taken, Busy, Absent, Foreign };

// Opens a leftover of replace's own names and locks it; Busy while a live run holds it, Foreign
// when the name holds anything but a regular file.
Lock LockLeftover(int folder, const std::string& name, Descriptor& held) {
    const auto info = Look(folder, name);
    if (!info) return Lock::Absent;
    if (!S_ISREG(info->st_mode)) return Lock::Foreign;
    held = Descriptor(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // A copy whose mode lets not even its owner read it cannot be locked; it is taken as left.
    if (!held) return errno == EACCES ? Lock::Taken : Lock::Absent;
    if (::flock(held.get(), LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK ? Lock::Busy : Lock::Foreign;
    struct stat locked;
    if (::fstat(held.get(), &locked) != 0 || !SameFile(Look(folder, name), locked)) return Lock::Busy;
    return Lock::Taken;
}

// Removes the new copies that runs cut off while copying left under names of their own.
void RemoveFreshLeftovers(const Place& target, const OwnNames& names) {
    const int copy = ::openat(target.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0) return;
    DIR* dir = ::fdopendir(copy);
    if (dir == nullptr) {
        ::close(copy);
        return;
    }
    std::vector<std::string> found;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() == names.fresh.size() + 6 && name.compare(0, names.fresh.size(), names.fresh) == 0)
            found.push_back(name);
    }
    ::closedir(dir);
    for (const std::string& name : found) {
        Descriptor held;
        if (LockLeftover(target.folder.get(), name, held) == Lock::Taken) Remove(target.folder.get(), name);
    }
}

struct FileId {
    unsigned long long device = 0, inode = 0;
    bool of(const std::optional<struct stat>& info) const {
        return info && info->st_dev == device && info->st_ino == inode;
    }
};

// Writes the record of the old target, exclusively and to the disk.
bool WriteRecord(int folder, const std::string& name, const struct stat& old) {
    Descriptor fd(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return false;
    char text[64];
    const int length = std::snprintf(text, sizeof text, "%llu %llu\n", static_cast<unsigned long long>(old.st_dev),
                                     static_cast<unsigned long long>(old.st_ino));
    if (::write(fd.get(), text, size_t(length)) != length || ::fsync(fd.get()) != 0) {
        Remove(folder, name);
        return false;
    }
    return true;
}

// The old target a record names. Nothing when the record is cut short (the target was not yet
// moved then); Foreign when the name holds anything but a record of this user's.
enum class Record { None, Read, Foreign };
Record ReadRecord(int folder, const std::string& name, FileId& id) {
    const auto info = Look(folder, name);
    if (!info) return Record::None;
    if (!S_ISREG(info->st_mode) || info->st_uid != ::geteuid() || info->st_nlink != 1) return Record::Foreign;
    Descriptor fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    char text[64] = {};
    const ssize_t n = fd ? ::read(fd.get(), text, sizeof text - 1) : -1;
    if (n <= 0 || text[n - 1] != '\n' || std::sscanf(text, "%llu %llu", &id.device, &id.inode) != 2)
        return Record::None;
    return Record::Read;
}

// Finishes or undoes what a run cut off left, so that the target's name holds the old file or
// the new copy whole. False when a live run is at work on the target, or when the names hold
// what no run of replace made: then nothing is changed.
bool Recover(const Place& target, const Place& temporary, const OwnNames& names) {
    const int folder = target.folder.get();
    Descriptor held;
    Lock whole = LockLeftover(folder, names.whole, held);
    if (whole == Lock::Busy || whole == Lock::Foreign) return false;
    if (Look(folder, names.record)) {
        // The record lives only while the whole new copy does; seen without it, a run may just
        // have made both.
        if (whole == Lock::Absent) {
            whole = LockLeftover(folder, names.whole, held);
            if (whole == Lock::Busy || whole == Lock::Foreign) return false;
        }
        FileId old;
        const Record record = ReadRecord(folder, names.record, old);
        if (record == Record::Foreign) return false;
        if (record == Record::Read) {
            const auto now = Look(target);
            const auto copy = whole == Lock::Taken ? Look(folder, names.whole) : std::nullopt;
            if (!now) {
                // Cut off after the old target was moved aside: it goes back.
                if (old.of(Look(temporary)) &&
                    !MoveWithoutReplacing(temporary.folder.get(), temporary.name, folder, target.name))
                    return false;
            } else if (!old.of(now) && !(copy && SameFile(*now, *copy))) {
                return false;  // neither the old target nor the new copy: another's
            } else if (old.of(Look(temporary))) {
                Remove(temporary.folder.get(), temporary.name);  // the new copy was in place
            }
        }
        Remove(folder, names.record);
    }
    if (whole == Lock::Taken) Remove(folder, names.whole);
    RemoveFreshLeftovers(target, names);
    return true;
}

// A new file beside the target, locked from the moment it is made: without a name where the file
// system can make one, else under a name of its own.
struct Fresh {
    Descriptor fd;
    std::string name;  // empty for a file without a name
};

// Makes a new file beside the target (never through a link, never a file that was there).
std::optional<Fresh> MakeFresh(const Place& target, const OwnNames& names, bool unnamed) {
    Fresh fresh;
    if (unnamed) {
        fresh.fd = Descriptor(::openat(target.folder.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
        if (fresh.fd) return ::flock(fresh.fd.get(), LOCK_EX | LOCK_NB) == 0 ? std::optional(std::move(fresh)) : std::nullopt;
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return std::nullopt;
    }
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    uint64_t seed = 0;
    if (::getrandom(&seed, sizeof seed, GRND_NONBLOCK) != ssize_t(sizeof seed)) {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        seed = uint64_t(now.tv_nsec) ^ (uint64_t(now.tv_sec) << 32) ^ uint64_t(::getpid());
    }
    std::mt19937_64 random(seed);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = names.fresh;
        for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
        fresh.fd = Descriptor(::openat(target.folder.get(), name.c_str(),
                                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fresh.fd) {
            if (errno == EEXIST) continue;
            return std::nullopt;
        }
        if (::flock(fresh.fd.get(), LOCK_EX | LOCK_NB) != 0) {
            Remove(target.folder.get(), name);
            return std::nullopt;
        }
        fresh.name = name;
        return fresh;
    }
    return std::nullopt;
}

// Gives the new file the name `to` in the target's folder; replaces nothing (false, errno
// EEXIST, when anything has that name).
bool NameFresh(const Fresh& fresh, int folder, const std::string& to) {
    if (!fresh.name.empty()) return MoveWithoutReplacing(folder, fresh.name, folder, to);
    if (::linkat(fresh.fd.get(), "", folder, to.c_str(), AT_EMPTY_PATH) == 0) return true;
    if (errno == EEXIST) return false;
    // Without the right to link a descriptor itself: through its name in /proc.
    const std::string self = "/proc/self/fd/" + std::to_string(fresh.fd.get());
    return ::linkat(AT_FDCWD, self.c_str(), folder, to.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

void DropFresh(const Fresh& fresh, int folder) {
    if (!fresh.name.empty()) Remove(folder, fresh.name);
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Copies the whole of `from` into `to`, in the kernel where the file systems allow it.
bool CopyContent(int from, int to) {
    bool inKernel = true;
    for (;;) {
        if (inKernel) {
            const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, size_t(1) << 30, 0);
            if (n > 0) continue;
            if (n == 0) return true;
            if (errno == EINTR) continue;
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EPERM)
                return false;
            inKernel = false;  // from where the kernel stopped, through a buffer
        }
        static thread_local std::vector<char> buffer(size_t(1) << 20);
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (!WriteAll(to, buffer.data(), size_t(n))) return false;
    }
}

}  // namespace

std::optional<Paths> ParseCommandLine(const std::string& text) {
    const size_t space = text.find(' ');
    const size_t quote = text.find('"');
    if (text.empty() || space == std::string::npos || quote == std::string::npos) return std::nullopt;
    Paths paths;
    if (quote < space) {
        const size_t close = text.find('"', quote + 1);
        if (close == std::string::npos) return std::nullopt;
        paths.target = text.substr(quote + 1, close - quote - 1);
        const size_t space2 = text.find(' ', close + 1);
        if (space2 == std::string::npos) return std::nullopt;
        const size_t quote2 = text.find('"', space2 + 1);
        if (quote2 != std::string::npos) {
            const size_t close2 = text.find('"', quote2 + 1);
            if (close2 == std::string::npos) return std::nullopt;
            paths.source = text.substr(quote2 + 1, close2 - quote2 - 1);
        } else {
            paths.source = text.substr(space2 + 1);
        }
    } else {
        paths.target = text.substr(0, space);
        const size_t close = text.find('"', quote + 1);
        if (close == std::string::npos) return std::nullopt;
        paths.source = text.substr(quote + 1, close - quote - 1);
    }
    if (paths.target.empty() || paths.source.empty()) return std::nullopt;
    return paths;
}

std::string TemporaryName(const std::string& target) {
    const size_t point = target.rfind('.');
    return (point == std::string::npos ? target : target.substr(0, point)) + ".tmp";
}

bool ReplaceFile(const Paths& paths) {
    // A target whose temporary name is its own name cannot be moved aside.
    if (TemporaryName(paths.target) == paths.target) return false;
    auto target = OpenPlace(paths.target);
    auto temporary = OpenPlace(TemporaryName(paths.target));
    if (!target || !temporary) return false;
    const int folder = target->folder.get();
    const OwnNames names = OwnNamesOf(target->name);
    if (!Recover(*target, *temporary, names)) return false;

    // The new copy is read through what was opened, never through a link at its name.
    auto sourcePlace = OpenPlace(paths.source);
    if (!sourcePlace) return false;
    Descriptor source(::openat(sourcePlace->folder.get(), sourcePlace->name.c_str(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat sourceInfo;
    if (!source || ::fstat(source.get(), &sourceInfo) != 0 || !S_ISREG(sourceInfo.st_mode)) return false;
    const auto old = Look(*target);
    if (old && (!S_ISREG(old->st_mode) || SameFile(*old, sourceInfo))) return false;

    // The new copy is written into a new file beside the target, which takes the owner (where
    // the rights allow) and mode of the old target, or the source's mode for a new target, and
    // reaches the disk; then it takes the target's name, or, with an old target still there,
    // the name of the whole copy. A new file without a name that cannot be given one is made
    // again under a name of its own.
    const mode_t mode = old ? old->st_mode & 07777 : sourceInfo.st_mode & 0777;
    const std::string& named = old ? names.whole : target->name;
    std::optional<Fresh> fresh;
    for (const bool unnamed : {true, false}) {
        fresh = MakeFresh(*target, names, unnamed);
        if (!fresh || ::lseek(source.get(), 0, SEEK_SET) != 0) return false;
        const int copy = fresh->fd.get();
        bool ready = CopyContent(source.get(), copy);
        if (ready && old) [[maybe_unused]] const int owned = ::fchown(copy, old->st_uid, old->st_gid);
        ready = ready && ::fchmod(copy, mode) == 0 && ::fsync(copy) == 0;
        if (ready && NameFresh(*fresh, folder, named)) break;
        const int error = errno;
        DropFresh(*fresh, folder);
        // Something has taken the name meanwhile, or the copy failed: nothing changes.
        if (!ready || error == EEXIST || !fresh->name.empty()) return false;
    }

    if (old) {
        auto abandon = [&] {
            Remove(folder, names.record);
            Remove(folder, names.whole);
            return false;
        };
        if (!WriteRecord(folder, names.record, *old)) return abandon();
        if (!MoveWithoutReplacing(folder, target->name, temporary->folder.get(), temporary->name)) return abandon();
        if (!SameFile(Look(*temporary), *old)) {
            // The target changed since it was looked at: what was moved goes back.
            MoveWithoutReplacing(temporary->folder.get(), temporary->name, folder, target->name);
            return abandon();
        }
        // The new copy takes the free name by a link, which replaces nothing: a link another
        // user planted there meanwhile is neither followed nor replaced.
        if (::linkat(folder, names.whole.c_str(), folder, target->name.c_str(), 0) != 0) {
            if (MoveWithoutReplacing(temporary->folder.get(), temporary->name, folder, target->name)) return abandon();
            // The name holds what another put there; the old target stays whole beside it.
            return false;
        }
        ::fsync(folder);
        Remove(temporary->folder.get(), temporary->name);
        Remove(folder, names.record);
        Remove(folder, names.whole);
    }
    // The new copy goes once it is in place, if its name still holds what was copied.
    if (SameFile(Look(*sourcePlace), sourceInfo)) Remove(sourcePlace->folder.get(), sourcePlace->name);
    return true;
}

}  // namespace replace
