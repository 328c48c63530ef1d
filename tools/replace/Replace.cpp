#include "tools/replace/Replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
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
    // A folder this user may work in but not list is held all the same (it is then not synced,
    // and only the numbered names of runs are looked for in it).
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

std::string Cause() { return std::strerror(errno); }

// A rename that never replaces anything at the new name.
bool MoveWithoutReplacing(int fromFolder, const std::string& from, int toFolder, const std::string& to) {
    return ::renameat2(fromFolder, from.c_str(), toFolder, to.c_str(), RENAME_NOREPLACE) == 0;
}

// The names beside the target that belong to replace. Each run takes an id of its own (a number
// below kNumberedRuns where one is free, else a random one) and uses two names:
// - "<base>-<id>-run", the run's record: made first, exclusively, readable by its owner only,
//   locked by the run until it ends, and holding the old target's device and inode; a record
//   that nobody holds locked is a run cut off, whose names the next run removes;
// - "<base>-<id>-new", the new copy once it is whole, and once it has taken the target's name
//   by an exchange, the old target (until it is moved to its temporary name, or deleted).
// Runs of one target never share a name, so neither a live run nor a leftover of one, nor a
// name another user made first, stops another run. The numbered ids are found again without
// listing the folder (which a user may be allowed to work in but not to list); random ones are
// found by the listing. Names of an earlier form ("<base>-old", the record; "<base>-new" and
// "<base>-XXXXXX", new copies) are removed likewise.
constexpr int kNumberedRuns = 8;

struct OwnNames {
    std::string base;
    std::string record(const std::string& id) const { return base + "-" + id + "-run"; }
    std::string copy(const std::string& id) const { return base + "-" + id + "-new"; }
};

OwnNames OwnNamesOf(const std::string& target) {
    std::string base = "." + target + ".replace";
    if (base.size() + 14 > NAME_MAX) {
        // A target's name too long for the suffixes: a digest of it (FNV-1a) stands in.
        uint64_t digest = 0xcbf29ce484222325ull;
        for (unsigned char c : target) digest = (digest ^ c) * 0x100000001b3ull;
        char text[17];
        std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(digest));
        base = ".replace-" + std::string(text);
    }
    return {base};
}

struct FileId {
    unsigned long long device = 0, inode = 0;
    bool of(const std::optional<struct stat>& info) const {
        return info && info->st_dev == device && info->st_ino == inode;
    }
};

// What a run found under one of replace's names.
enum class Lock { Taken, Busy, Absent, Foreign, Failed };

// Opens a record and locks it: Busy while a live run holds it; Foreign (and why) when the name
// holds anything but a file of this user's with one name; Failed (errno) when it cannot be
// opened.
Lock LockRecord(int folder, const std::string& name, Descriptor& held, std::string& why) {
    const auto info = Look(folder, name);
    if (!info) return Lock::Absent;
    if (!S_ISREG(info->st_mode) || info->st_uid != ::geteuid() || info->st_nlink != 1) {
        why = info->st_uid != ::geteuid() ? "it is another user's" : "it is no record of replace's";
        return Lock::Foreign;
    }
    held = Descriptor(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!held) return errno == ENOENT ? Lock::Absent : Lock::Failed;
    if (::flock(held.get(), LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK ? Lock::Busy : Lock::Failed;
    struct stat locked;
    if (::fstat(held.get(), &locked) != 0 || !SameFile(Look(folder, name), locked)) return Lock::Busy;
    return Lock::Taken;
}

// The old target a record names; nothing when the record was cut short.
std::optional<FileId> ReadRecord(int fd) {
    char text[64] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    FileId id;
    if (n <= 0 || text[n - 1] != '\n' || std::sscanf(text, "%llu %llu", &id.device, &id.inode) != 2)
        return std::nullopt;
    return id;
}

// What a run has to say, each note a sentence (Outcome::notes).
using Notes = std::vector<std::string>;

// The ids of the runs whose names are beside the target: the numbered ones, and those the
// listing shows (where this user may list the folder). Names of the earlier form come as the
// ids "=old" (its record), "=new" and "=XXXXXX" (its new copies), each with nothing else.
std::vector<std::string> IdsBeside(const Place& target, const OwnNames& names) {
    std::vector<std::string> ids;
    for (int n = 0; n < kNumberedRuns; ++n) ids.push_back(std::to_string(n));
    const int copy = ::openat(target.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = copy < 0 ? nullptr : ::fdopendir(copy);
    if (dir == nullptr) {
        if (copy >= 0) ::close(copy);
        return ids;
    }
    const std::string prefix = names.base + "-";
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        std::string id = name.substr(prefix.size());
        if (id.size() > 4 && (id.ends_with("-run") || id.ends_with("-new"))) id.resize(id.size() - 4);
        else if (id == "old" || id == "new" || id.size() == 6) id = "=" + id;
        else continue;
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    }
    ::closedir(dir);
    return ids;
}

// Finishes what runs cut off left beside the target: a record nobody holds is a run that ended
// without removing its names. The target's name holds the old file or the new copy whole at
// every moment of a run, so what such a run left is removed, and its old target too, where the
// record shows it under the temporary name (a run of the earlier form, cut off while the target
// was moved aside, had left the name free: the old target goes back). A live run's names are
// left alone, and so are names that are not this user's (said): none of them stops this run.
void Recover(const Place& target, const Place& temporary, const OwnNames& names, Notes& notes) {
    const int folder = target.folder.get();
    for (const std::string& id : IdsBeside(target, names)) {
        const bool earlier = id[0] == '=';
        const std::string record = earlier ? (id == "=old" ? names.base + "-old" : "") : names.record(id);
        const std::string copy = earlier ? (id == "=old" ? "" : names.base + "-" + id.substr(1)) : names.copy(id);
        Descriptor held;
        std::string why;
        const Lock lock = record.empty() ? Lock::Absent : LockRecord(folder, record, held, why);
        if (lock == Lock::Busy) continue;  // a live run's
        if (lock == Lock::Foreign || lock == Lock::Failed) {
            notes.push_back("left " + record + " beside " + target.name + " alone: " + (lock == Lock::Foreign ? why : Cause()));
            continue;
        }
        if (lock == Lock::Taken) {
            if (const auto old = ReadRecord(held.get())) {
                if (!Look(target) && old->of(Look(temporary)))
                    MoveWithoutReplacing(temporary.folder.get(), temporary.name, folder, target.name);
                else if (old->of(Look(temporary)))
                    Remove(temporary.folder.get(), temporary.name);
            }
        }
        // The new copy (or, after the exchange, the old target) of a run that is over; without
        // a record, only a file of this user's.
        const auto left = copy.empty() ? std::nullopt : Look(folder, copy);
        if (left && (lock == Lock::Taken || (S_ISREG(left->st_mode) && left->st_uid == ::geteuid())))
            Remove(folder, copy);
        else if (left)
            notes.push_back("left " + copy + " beside " + target.name + " alone: " +
                      (left->st_uid != ::geteuid() ? "it is another user's" : "it is no file of replace's"));
        if (lock == Lock::Taken) Remove(folder, record);
    }
}

// This run's record, made exclusively under a free id and locked; it names the old target.
struct Record {
    Descriptor fd;
    std::string id;
};

std::optional<Record> MakeRecord(const Place& target, const OwnNames& names, const std::optional<struct stat>& old) {
    const int folder = target.folder.get();
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    uint64_t seed = 0;
    if (::getrandom(&seed, sizeof seed, GRND_NONBLOCK) != ssize_t(sizeof seed)) {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        seed = uint64_t(now.tv_nsec) ^ (uint64_t(now.tv_sec) << 32) ^ uint64_t(::getpid());
    }
    std::mt19937_64 random(seed);
    for (int attempt = 0; attempt < kNumberedRuns + 100; ++attempt) {
        Record made;
        if (attempt < kNumberedRuns) {
            made.id = std::to_string(attempt);
        } else {
            for (int i = 0; i < 8; ++i) made.id += kLetters[random() % (sizeof kLetters - 1)];
        }
        const std::string name = names.record(made.id);
        if (Look(folder, names.copy(made.id))) continue;
        made.fd = Descriptor(::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!made.fd) {
            if (errno == EEXIST) continue;
            return std::nullopt;
        }
        // Another run that took the new record for a leftover holds it, or removed it: that run
        // removes it, and this one takes another id.
        struct stat locked;
        if (::flock(made.fd.get(), LOCK_EX | LOCK_NB) != 0 || ::fstat(made.fd.get(), &locked) != 0 ||
            !SameFile(Look(folder, name), locked))
            continue;
        if (old) {
            char text[64];
            const int length = std::snprintf(text, sizeof text, "%llu %llu\n", static_cast<unsigned long long>(old->st_dev),
                                             static_cast<unsigned long long>(old->st_ino));
            if (::write(made.fd.get(), text, size_t(length)) != length || ::fsync(made.fd.get()) != 0) {
                const int error = errno;
                Remove(folder, name);
                errno = error;
                return std::nullopt;
            }
        }
        return made;
    }
    errno = EEXIST;
    return std::nullopt;
}

// The new copy: a file made afresh beside the target, without a name where the file system can
// make one (O_TMPFILE), else exclusively under the run's copy name; never through a link, never
// a file that was there.
struct Copy {
    Descriptor fd;
    bool named = false;
};

std::optional<Copy> MakeCopy(const Place& target, const std::string& name, bool unnamed) {
    Copy copy;
    if (unnamed) {
        copy.fd = Descriptor(::openat(target.folder.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
        if (copy.fd) return copy;
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return std::nullopt;
    }
    copy.fd = Descriptor(::openat(target.folder.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!copy.fd) return std::nullopt;
    copy.named = true;
    return copy;
}

// Gives the copy, made under the name `from` or without a name, the name `to` in the target's
// folder; replaces nothing (false, errno EEXIST, when anything has that name).
bool NameCopy(const Copy& copy, int folder, const std::string& from, const std::string& to) {
    if (copy.named) return from == to || MoveWithoutReplacing(folder, from, folder, to);
    if (::linkat(copy.fd.get(), "", folder, to.c_str(), AT_EMPTY_PATH) == 0) return true;
    if (errno == EEXIST) return false;
    // Without the right to link a descriptor itself: through its name in /proc.
    const std::string self = "/proc/self/fd/" + std::to_string(copy.fd.get());
    return ::linkat(AT_FDCWD, self.c_str(), folder, to.c_str(), AT_SYMLINK_FOLLOW) == 0;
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

// The extended attributes of the old target, each with its value; where it cannot be opened to
// read, through its name in /proc. False (errno) when they cannot be listed.
struct Attribute {
    std::string name, value;
    int error = 0;  // why it could not be read
};

bool ReadAttributes(const Place& target, const struct stat& old, std::vector<Attribute>& out) {
    Descriptor fd(::openat(target.folder.get(), target.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    const bool byPath = !fd;
    if (byPath) fd = Descriptor(::openat(target.folder.get(), target.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat opened;
    if (!fd || ::fstat(fd.get(), &opened) != 0) return false;
    if (!SameFile(opened, old)) {
        errno = ESTALE;
        return false;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd.get());
    auto list = [&](char* buffer, size_t size) {
        return byPath ? ::listxattr(path.c_str(), buffer, size) : ::flistxattr(fd.get(), buffer, size);
    };
    auto get = [&](const char* name, void* buffer, size_t size) {
        return byPath ? ::getxattr(path.c_str(), name, buffer, size) : ::fgetxattr(fd.get(), name, buffer, size);
    };
    std::string names;
    for (;;) {
        const ssize_t size = list(nullptr, 0);
        if (size < 0) return errno == ENOTSUP;  // a file system without attributes: none
        names.resize(size_t(size));
        const ssize_t got = list(names.data(), names.size());
        if (got >= 0) {
            names.resize(size_t(got));
            break;
        }
        if (errno != ERANGE) return false;
    }
    for (size_t at = 0; at < names.size();) {
        const std::string name = names.c_str() + at;
        at += name.size() + 1;
        std::string value;
        ssize_t got = -1;
        for (int attempt = 0; attempt < 8 && got < 0; ++attempt) {
            const ssize_t size = get(name.c_str(), nullptr, 0);
            if (size < 0) break;
            value.resize(size_t(size));
            got = get(name.c_str(), value.data(), value.size());
            if (got < 0 && errno != ERANGE) break;
        }
        if (got < 0 && errno == ENODATA) continue;  // removed meanwhile
        if (got >= 0) value.resize(size_t(got));
        out.push_back({name, got < 0 ? std::string() : value, got < 0 ? errno : 0});
    }
    return true;
}

// The permissions an ACL (in the form its extended attribute holds, version 2: entries of a
// 16-bit tag, 16-bit permissions and 32-bit id) gives the owning group, limited by its mask:
// what st_mode's group bits stand for without the ACL. Nothing when it holds no such entry.
std::optional<mode_t> OwningGroupOf(const std::string& acl) {
    constexpr uint16_t kGroupObject = 0x04, kMask = 0x10;
    auto le16 = [&](size_t at) { return uint16_t(uint8_t(acl[at]) | uint8_t(acl[at + 1]) << 8); };
    std::optional<mode_t> group;
    mode_t mask = 07;
    for (size_t at = 4; at + 8 <= acl.size(); at += 8) {
        if (le16(at) == kGroupObject) group = le16(at + 2) & 07;
        if (le16(at) == kMask) mask = le16(at + 2) & 07;
    }
    if (group) *group &= mask;
    return group;
}

// Gives the new copy what the old target had: its owner and group (where the rights allow), its
// extended attributes (its ACL among them) and its mode. What is not kept is said, and the copy
// then grants no more than the target did: without the target's owner, no set-user-id; without
// its group, nothing for the group; without its ACL, the group bits of the owning group's entry.
bool TakeAttributes(int copy, const Place& target, const struct stat& old, Notes& notes) {
    mode_t mode = old.st_mode & 07777;
    [[maybe_unused]] const int owned = ::fchown(copy, old.st_uid, old.st_gid);
    struct stat now;
    if (::fstat(copy, &now) != 0) return false;
    if (now.st_uid != old.st_uid) {
        mode &= ~mode_t(S_ISUID);
        notes.push_back("the new copy of " + target.name + " is owned by the user who runs replace, not by the target's owner (" +
                  std::to_string(old.st_uid) + "), and is not set-user-id");
    }
    if (now.st_gid != old.st_gid) {
        mode &= ~mode_t(S_ISGID | S_IRWXG);
        notes.push_back("the new copy of " + target.name + " is not in the target's group (" + std::to_string(old.st_gid) +
                  "), and that group has no rights on it");
    }
    constexpr const char* kAcl = "system.posix_acl_access";
    std::vector<Attribute> attributes;
    if (!ReadAttributes(target, old, attributes))
        notes.push_back("the extended attributes of " + target.name + " could not be read and are not kept: " + Cause());
    // The new file took the ACL the folder gives new files: without an ACL of its own, the target
    // grants what its mode says, and so does the new copy.
    if (std::none_of(attributes.begin(), attributes.end(), [&](const Attribute& a) { return a.name == kAcl; }) &&
        ::fremovexattr(copy, kAcl) != 0 && errno != ENODATA && errno != ENOTSUP) {
        notes.push_back(std::string("the new copy of ") + target.name +
                        " keeps the ACL its folder gives new files: " + Cause());
    }
    for (const Attribute& attribute : attributes) {
        if (attribute.error == 0 &&
            ::fsetxattr(copy, attribute.name.c_str(), attribute.value.data(), attribute.value.size(), 0) == 0)
            continue;
        notes.push_back("the extended attribute " + attribute.name + " of " + target.name + " is not kept: " +
                        std::strerror(attribute.error != 0 ? attribute.error : errno));
        if (attribute.name == kAcl) {
            const auto group = OwningGroupOf(attribute.value);
            // An ACL that could not be read: the group keeps nothing of what it may have limited.
            mode = (mode & ~mode_t(S_IRWXG)) | (group ? mode_t(*group << 3) : 0);
        }
    }
    return ::fchmod(copy, mode) == 0;
}

// Puts the new copy, named `from`, in the place of the old target without a moment when the
// target's name is free: by an exchange of the two names where the file system can (the old
// target then has the name `from`), else by a rename over the target after the old target got
// the temporary name as a second link. False (errno) when nothing changed.
enum class Put { Exchanged, Renamed, Failed };
Put PutInPlace(int folder, const std::string& from, const Place& target, const Place& temporary) {
    if (::renameat2(folder, from.c_str(), folder, target.name.c_str(), RENAME_EXCHANGE) == 0) return Put::Exchanged;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return Put::Failed;
    [[maybe_unused]] const int linked =
        ::linkat(folder, target.name.c_str(), temporary.folder.get(), temporary.name.c_str(), 0);
    return ::renameat(folder, from.c_str(), folder, target.name.c_str()) == 0 ? Put::Renamed : Put::Failed;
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

Outcome ReplaceFile(const Paths& paths) {
    Outcome outcome;
    Notes& notes = outcome.notes;
    auto fail = [&](const std::string& cause) {
        notes.push_back(paths.target + " was not replaced: " + cause);
        return outcome;
    };
    // A target whose temporary name is its own name cannot be moved aside.
    if (TemporaryName(paths.target) == paths.target) return fail("its temporary name is its own name");
    auto target = OpenPlace(paths.target);
    if (!target) return fail("its folder cannot be opened: " + Cause());
    auto temporary = OpenPlace(TemporaryName(paths.target));
    if (!temporary) return fail("the folder of its temporary name cannot be opened: " + Cause());
    const int folder = target->folder.get();
    const OwnNames names = OwnNamesOf(target->name);
    Recover(*target, *temporary, names, notes);

    // The new copy is read through what was opened, never through a link at its name.
    auto sourcePlace = OpenPlace(paths.source);
    if (!sourcePlace) return fail("the folder of the new copy " + paths.source + " cannot be opened: " + Cause());
    Descriptor source(::openat(sourcePlace->folder.get(), sourcePlace->name.c_str(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat sourceInfo;
    if (!source || ::fstat(source.get(), &sourceInfo) != 0)
        return fail("the new copy " + paths.source + " cannot be opened: " + Cause());
    if (!S_ISREG(sourceInfo.st_mode)) return fail("the new copy " + paths.source + " is no file");
    const auto old = Look(*target);
    if (old && !S_ISREG(old->st_mode))
        return fail(S_ISDIR(old->st_mode) ? "it is a folder" : S_ISLNK(old->st_mode) ? "it is a link" : "it is no file");
    if (old && SameFile(*old, sourceInfo)) return fail("the new copy is the target itself");

    // The run's record first, then the new copy, written into a new file beside the target that
    // takes the old target's owner (where the rights allow), attributes and mode, or the
    // source's mode for a new target, and reaches the disk; it then takes the target's name, or,
    // with an old target there, the run's copy name. A new file without a name that cannot be
    // given one is made again under a name.
    auto record = MakeRecord(*target, names, old);
    if (!record) return fail("no record of the run can be made beside it: " + Cause());
    const std::string recordName = names.record(record->id), copyName = names.copy(record->id);
    auto end = [&] {
        Remove(folder, recordName);
        return outcome;
    };
    auto abandon = [&](const std::string& cause) {
        fail(cause);
        return end();
    };
    const std::string& named = old ? copyName : target->name;
    std::optional<Copy> copy;
    for (const bool unnamed : {true, false}) {
        copy = MakeCopy(*target, copyName, unnamed);
        if (!copy) return abandon("the new copy cannot be made beside it: " + Cause());
        bool ready = ::lseek(source.get(), 0, SEEK_SET) == 0 && CopyContent(source.get(), copy->fd.get());
        std::string cause = ready ? "" : "the new copy cannot be written beside it: " + Cause();
        if (ready) {
            if (old) {
                ready = TakeAttributes(copy->fd.get(), *target, *old, notes);
            } else {
                ready = ::fchmod(copy->fd.get(), sourceInfo.st_mode & 0777) == 0;
            }
            if (!ready) cause = "the new copy cannot take the target's mode: " + Cause();
        }
        if (ready && ::fsync(copy->fd.get()) != 0) {
            ready = false;
            cause = "the new copy cannot be written to the disk: " + Cause();
        }
        if (ready && NameCopy(*copy, folder, copyName, named)) break;
        const int error = errno;
        if (copy->named) Remove(folder, copyName);
        if (!ready) return abandon(cause);
        // Something has taken the name meanwhile: nothing changes.
        if (error == EEXIST || copy->named)
            return abandon(std::string(old ? "the name " + copyName + " was taken meanwhile"
                                           : "something took its name meanwhile") +
                           (error == EEXIST ? "" : ": " + std::string(std::strerror(error))));
    }

    if (old) {
        const Put put = PutInPlace(folder, copyName, *target, *temporary);
        if (put == Put::Failed) {
            const std::string cause = Cause();
            Remove(folder, copyName);
            return abandon("the new copy cannot take its name: " + cause);
        }
        if (put == Put::Exchanged && !SameFile(Look(folder, copyName), *old)) {
            // The target changed since it was looked at: what was there goes back.
            if (::renameat2(folder, copyName.c_str(), folder, target->name.c_str(), RENAME_EXCHANGE) != 0) {
                notes.push_back("what took the name " + target->name + " meanwhile is left as " + copyName);
                outcome.replaced = true;
                return end();
            }
            struct stat mine;
            if (::fstat(copy->fd.get(), &mine) == 0 && SameFile(Look(folder, copyName), mine)) Remove(folder, copyName);
            return abandon("it changed while the new copy was made");
        }
        // The old target takes its temporary name (where that is free and on the same file
        // system), and is deleted once the new copy's name is on the disk.
        if (put == Put::Exchanged)
            MoveWithoutReplacing(folder, copyName, temporary->folder.get(), temporary->name);
        ::fsync(folder);
        if (SameFile(Look(*temporary), *old)) Remove(temporary->folder.get(), temporary->name);
        if (SameFile(Look(folder, copyName), *old)) Remove(folder, copyName);
    } else {
        ::fsync(folder);
    }
    outcome.replaced = true;
    end();
    // The new copy goes once it is in place, if its name still holds what was copied.
    if (SameFile(Look(*sourcePlace), sourceInfo) &&
        ::unlinkat(sourcePlace->folder.get(), sourcePlace->name.c_str(), 0) != 0)
        notes.push_back("the new copy " + paths.source + " is in place but could not be deleted: " + Cause());
    return outcome;
}

}  // namespace replace
