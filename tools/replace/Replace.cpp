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

#include "platform/fileidentity/FileIdentity.h"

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
// folder is moved or another takes its path meanwhile. Places in one folder share its descriptor
// (a process short of descriptors then still has one for each file it needs).
struct Place {
    Descriptor held;  // the folder, where this place opened it
    int folder = -1;
    std::string folderPath, name;
};

// Opens the folder of `path`, or takes that of a place `beside` in the same folder. Nothing when
// the path names a folder (`why` says so) or its folder cannot be opened (`why` empty; errno).
std::optional<Place> OpenPlace(const std::string& path, std::string& why, std::initializer_list<const Place*> beside = {}) {
    const size_t slash = path.rfind('/');
    Place place;
    place.name = slash == std::string::npos ? path : path.substr(slash + 1);
    why.clear();
    if (place.name.empty()) why = "its path ends with \"/\", so it names a folder";
    if (place.name == "." || place.name == "..") why = "it names a folder";
    if (!why.empty()) return std::nullopt;
    place.folderPath = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    for (const Place* other : beside) {
        if (other->folderPath != place.folderPath) continue;
        place.folder = other->folder;
        return place;
    }
    place.held = Descriptor(::open(place.folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A folder this user may work in but not list is held all the same (it is then not synced,
    // and only the numbered names of runs are looked for in it).
    if (!place.held && errno == EACCES)
        place.held = Descriptor(::open(place.folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!place.held) return std::nullopt;
    place.folder = place.held.get();
    return place;
}

std::optional<struct stat> Look(const Place& place) {
    struct stat info;
    if (::fstatat(place.folder, place.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return info;
}
std::optional<struct stat> Look(int folder, const std::string& name) {
    struct stat info;
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return info;
}

// Within a run: the files it compares are held open (the old target, the new copy), so no other
// file can have their device and inode meanwhile. Across runs, records name files by their
// whole identity (platform/fileidentity).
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
//   and locked by the run until it ends; a record that nobody holds locked is a run cut off,
//   whose names the next run removes. It names the old target (its identity, see
//   platform/fileidentity) only while that file may stand under the temporary name: just before
//   it is moved or linked there, without the change time that the move changes, and after the
//   move, whole. A file there that does not match is not the old target (a file system gives a
//   freed inode to the next file made, also to a user's file under that name): it is left alone;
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

// What a record says of the file under the temporary name: nothing while it names none (or
// was cut short), else the text of an identity (or of an earlier form, which names no file).
std::optional<std::string> ReadRecord(int fd) {
    char text[256];
    const ssize_t n = ::pread(fd, text, sizeof text, 0);
    const char* end = n > 0 ? static_cast<const char*>(std::memchr(text, '\n', size_t(n))) : nullptr;
    if (end == nullptr || end == text) return std::nullopt;
    return std::string(text, size_t(end - text));
}

// Has the record name the old target as it stands now, before it is moved (`whole` false: its
// change time, which the move changes, is left out) or after (whole). The record of a move
// about to be made reaches the disk first, so that no old target stands under the temporary
// name that a record does not name; false when it cannot be written.
bool NoteOldTarget(int record, int old, bool whole) {
    struct stat now;
    if (::fstat(old, &now) != 0) return false;
    const std::string text = platform::fileidentity::identityText(now, whole) + "\n";
    return ::pwrite(record, text.data(), text.size(), 0) == ssize_t(text.size()) && (whole || ::fsync(record) == 0);
}

// What a run has to say, each note a sentence (Outcome::notes).
using Notes = std::vector<std::string>;

// The ids of the runs whose names are beside the target: the numbered ones, and those the
// listing shows (where this user may list the folder). Names of the earlier form come as the
// ids "=old" (its record), "=new" and "=XXXXXX" (its new copies), each with nothing else.
std::vector<std::string> IdsBeside(const Place& target, const OwnNames& names) {
    std::vector<std::string> ids;
    for (int n = 0; n < kNumberedRuns; ++n) ids.push_back(std::to_string(n));
    const int copy = ::openat(target.folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
// record names the file under the temporary name (that goes back to the target's name where
// that is free). A file there that the record does not name is left alone (said), and so are a
// live run's names and names that are not this user's: none of them stops this run. A run that
// was dying while this one ran still holds its record: the next run removes what it left.
void Recover(const Place& target, const Place& temporary, const OwnNames& names, Notes& notes) {
    namespace fid = platform::fileidentity;
    const int folder = target.folder;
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
        const auto named = lock == Lock::Taken ? ReadRecord(held.get()) : std::nullopt;
        if (const auto there = named ? Look(temporary) : std::nullopt) {
            // Moved there with its change time unknown, the old target is named without it.
            const fid::Identity old = fid::identityFromText(*named);
            if (!fid::same(old, *there, old.hasChanged ? fid::kWhole : fid::kSize | fid::kModified | fid::kOwner))
                notes.push_back("left " + temporary.name + " beside " + target.name + " alone: it is not the old " +
                                target.name + " that the record of a run cut off names");
            else if (!Look(target))
                MoveWithoutReplacing(temporary.folder, temporary.name, folder, target.name);
            else
                Remove(temporary.folder, temporary.name);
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

// This run's record, made exclusively under a free id and locked; it names no file yet.
struct Record {
    Descriptor fd;
    std::string id;
};

std::optional<Record> MakeRecord(const Place& target, const OwnNames& names) {
    const int folder = target.folder;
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
        copy.fd = Descriptor(::openat(target.folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
        if (copy.fd) return copy;
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return std::nullopt;
    }
    copy.fd = Descriptor(::openat(target.folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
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

// The old target, held open from the moment it is looked at until the run ends: while it is
// open no other file can get its inode, so within the run its device and inode name it. Open to
// read where this user may, else as a path only (its attributes are then read through its name
// in /proc). Its attributes are read through it, so that it costs no descriptor of its own.
struct Old {
    Descriptor fd;
    bool byPath = false;
    struct stat info {};
};

std::optional<Old> OpenOld(const Place& target) {
    Old old;
    old.fd = Descriptor(::openat(target.folder, target.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    old.byPath = !old.fd && errno == EACCES;
    if (old.byPath) old.fd = Descriptor(::openat(target.folder, target.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!old.fd || ::fstat(old.fd.get(), &old.info) != 0) return std::nullopt;
    return old;
}

// What a file that is not a regular one is, as a reason to leave it alone.
std::string KindOf(const struct stat& info) {
    return S_ISDIR(info.st_mode) ? "it is a folder" : S_ISLNK(info.st_mode) ? "it is a link" : "it is no file";
}

// The extended attributes of the old target, each with its value. False (errno) when they
// cannot be listed.
struct Attribute {
    std::string name, value;
    int error = 0;  // why it could not be read
};

bool ReadAttributes(const Old& old, std::vector<Attribute>& out) {
    const int fd = old.fd.get();
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    auto list = [&](char* buffer, size_t size) {
        return old.byPath ? ::listxattr(path.c_str(), buffer, size) : ::flistxattr(fd, buffer, size);
    };
    auto get = [&](const char* name, void* buffer, size_t size) {
        return old.byPath ? ::getxattr(path.c_str(), name, buffer, size) : ::fgetxattr(fd, name, buffer, size);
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

constexpr const char* kAcl = "system.posix_acl_access";
constexpr const char* kCapability = "security.capability";

const Attribute* Find(const std::vector<Attribute>& attributes, const char* name) {
    const auto found = std::find_if(attributes.begin(), attributes.end(), [&](const Attribute& a) { return a.name == name; });
    return found == attributes.end() ? nullptr : &*found;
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

// Set-user-id and set-group-id bits and file capabilities give whoever runs the file rights of
// the target's owner or group, or rights of their own: new content keeps them only where it is
// that owner's (the new copy is that user's file), as the kernel drops them when another user
// writes such a file. Says what the target loses; true when they may stay.
bool PrivilegesStay(const std::string& name, const struct stat& old, const struct stat& source, bool capability,
                    Notes& notes) {
    if (source.st_uid == old.st_uid) return true;
    std::string lost;
    for (const auto& [had, what] : {std::pair{(old.st_mode & S_ISUID) != 0, "set-user-id bit"},
                                    std::pair{(old.st_mode & S_ISGID) != 0, "set-group-id bit"},
                                    std::pair{capability, "file capabilities"}})
        if (had) lost += (lost.empty() ? "" : " and ") + std::string(what);
    if (!lost.empty())
        notes.push_back("the new copy of " + name + " does not keep the target's " + lost + ": it is user " +
                        std::to_string(source.st_uid) + "'s, not the target's owner's (" + std::to_string(old.st_uid) + ")");
    return false;
}

// Gives the new copy what the old target had: its owner and group (where the rights allow), its
// extended attributes (its ACL among them) and its mode. What is not kept is said, and the copy
// then grants no more than the target did: without the target's owner, no set-user-id; without
// its group, nothing for the group; without its ACL, the group bits of the owning group's entry,
// and nothing for the group where the ACL could not even be read (the mode's group bits are
// then perhaps an ACL's mask, more than it gave the group); for content that is not the target's
// owner's, no set-id bits and no capabilities.
bool TakeAttributes(int copy, const std::string& name, const Old& old, const struct stat& source, Notes& notes) {
    const struct stat& was = old.info;
    mode_t mode = was.st_mode & 07777;
    [[maybe_unused]] const int owned = ::fchown(copy, was.st_uid, was.st_gid);
    struct stat now;
    if (::fstat(copy, &now) != 0) return false;
    std::vector<Attribute> attributes;
    if (!ReadAttributes(old, attributes)) {
        notes.push_back("the extended attributes of " + name + " could not be read and are not kept: " + Cause() +
                        "; the group has no rights on the new copy");
        mode &= ~mode_t(S_IRWXG);
    }
    if (!PrivilegesStay(name, was, source, Find(attributes, kCapability) != nullptr, notes)) {
        mode &= ~mode_t(S_ISUID | S_ISGID);
        std::erase_if(attributes, [](const Attribute& a) { return a.name == kCapability; });
    }
    if (now.st_uid != was.st_uid) {
        mode &= ~mode_t(S_ISUID);
        notes.push_back("the new copy of " + name + " is owned by the user who runs replace, not by the target's owner (" +
                        std::to_string(was.st_uid) + "), and is not set-user-id");
    }
    if (now.st_gid != was.st_gid) {
        mode &= ~mode_t(S_ISGID | S_IRWXG);
        notes.push_back("the new copy of " + name + " is not in the target's group (" + std::to_string(was.st_gid) +
                        "), and that group has no rights on it");
    }
    // The new file took the ACL the folder gives new files: without an ACL of its own, the target
    // grants what its mode says, and so does the new copy.
    if (Find(attributes, kAcl) == nullptr && ::fremovexattr(copy, kAcl) != 0 && errno != ENODATA && errno != ENOTSUP)
        notes.push_back("the new copy of " + name + " keeps the ACL its folder gives new files: " + Cause());
    for (const Attribute& attribute : attributes) {
        if (attribute.error == 0 &&
            ::fsetxattr(copy, attribute.name.c_str(), attribute.value.data(), attribute.value.size(), 0) == 0)
            continue;
        notes.push_back("the extended attribute " + attribute.name + " of " + name + " is not kept: " +
                        std::strerror(attribute.error != 0 ? attribute.error : errno));
        if (attribute.name == kAcl) {
            const auto group = OwningGroupOf(attribute.value);
            // An ACL that could not be read: the group keeps nothing of what it may have limited.
            mode = (mode & ~mode_t(S_IRWXG)) | (group ? mode_t(*group << 3) : 0);
        }
    }
    return ::fchmod(copy, mode) == 0;
}

// A sticky folder lets only the owner of a file, or of the folder, rename or remove it (and root).
bool MayTakeName(int folder, const struct stat& old) {
    struct stat info;
    const uid_t me = ::geteuid();
    return me == 0 || ::fstat(folder, &info) != 0 || (info.st_mode & S_ISVTX) == 0 || old.st_uid == me || info.st_uid == me;
}

// A folder in which no file can be made: one this user may not write, an immutable one, one on a
// file system mounted read-only.
bool CannotWrite(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// Puts the new copy, named `from`, in the place of the old target without a moment when the
// target's name is free: by an exchange of the two names where the file system can (the old
// target then has the name `from`), else by a rename over the target after the old target got
// the temporary name as a second link (named by the record first). False (errno) when nothing
// changed.
enum class Put { Exchanged, Renamed, Failed };
Put PutInPlace(int folder, const std::string& from, const Place& target, const Place& temporary, int record, const Old& old) {
    if (::renameat2(folder, from.c_str(), folder, target.name.c_str(), RENAME_EXCHANGE) == 0) return Put::Exchanged;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return Put::Failed;
    const bool linked = NoteOldTarget(record, old.fd.get(), false) &&
                        ::linkat(folder, target.name.c_str(), temporary.folder, temporary.name.c_str(), 0) == 0;
    if (::renameat(folder, from.c_str(), folder, target.name.c_str()) == 0) return Put::Renamed;
    const int error = errno;
    if (linked && SameFile(Look(temporary), old.info)) Remove(temporary.folder, temporary.name);
    errno = error;
    return Put::Failed;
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
    std::string why;
    auto target = OpenPlace(paths.target, why);
    if (!target) return fail(why.empty() ? "its folder cannot be opened: " + Cause() : why);
    auto temporary = OpenPlace(TemporaryName(paths.target), why, {&*target});
    if (!temporary) return fail("the folder of its temporary name cannot be opened: " + Cause());
    const int folder = target->folder;
    const OwnNames names = OwnNamesOf(target->name);
    Recover(*target, *temporary, names, notes);

    // The new copy is read through what was opened, never through a link at its name.
    auto sourcePlace = OpenPlace(paths.source, why, {&*target, &*temporary});
    if (!sourcePlace)
        return fail(why.empty() ? "the folder of the new copy " + paths.source + " cannot be opened: " + Cause()
                                : "the new copy " + paths.source + " is no file: " + why);
    Descriptor source(::openat(sourcePlace->folder, sourcePlace->name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat sourceInfo;
    if (!source || ::fstat(source.get(), &sourceInfo) != 0)
        return fail("the new copy " + paths.source + " cannot be opened: " + Cause());
    if (!S_ISREG(sourceInfo.st_mode)) return fail("the new copy " + paths.source + " is no file");
    std::optional<Old> old;
    if (const auto seen = Look(*target)) {
        if (!S_ISREG(seen->st_mode)) return fail(KindOf(*seen));
        old = OpenOld(*target);
        if (!old) return fail("it cannot be opened: " + Cause());
        if (!S_ISREG(old->info.st_mode)) return fail(KindOf(old->info));
        if (SameFile(old->info, sourceInfo)) return fail("the new copy is the target itself");
    }
    // The given new copy goes once it is in place, if its name still holds what was copied.
    auto done = [&] {
        outcome.replaced = true;
        if (SameFile(Look(*sourcePlace), sourceInfo) && ::unlinkat(sourcePlace->folder, sourcePlace->name.c_str(), 0) != 0)
            notes.push_back("the new copy " + paths.source + " is in place but could not be deleted: " + Cause());
        return outcome;
    };
    // A target whose name cannot be replaced (a folder in which this user can make no record
    // and no new copy; another user's file in a sticky folder) is left as it is, with the new
    // copy: the file under its name is never written in place, as a program may have it loaded,
    // and a write cut off or joined by another run's would leave it torn.
    if (old && !MayTakeName(folder, old->info))
        return fail("its name cannot be replaced: it is user " + std::to_string(old->info.st_uid) +
                    "'s file in a sticky folder that is not this user's");
    // The run's record first, then the new copy, written into a new file beside the target that
    // takes the old target's owner (where the rights allow), attributes and mode, or the
    // source's mode for a new target, and reaches the disk; it then takes the target's name, or,
    // with an old target there, the run's copy name. A new file without a name that cannot be
    // given one is made again under a name. What the copy could not keep is said once it is in
    // place.
    auto record = MakeRecord(*target, names);
    if (!record)
        return fail((CannotWrite(errno) ? "its folder cannot be written: " : "no record of the run can be made beside it: ") +
                    Cause());
    const std::string recordName = names.record(record->id), copyName = names.copy(record->id);
    auto end = [&] { Remove(folder, recordName); };
    auto abandon = [&](const std::string& cause) {
        end();
        return fail(cause);
    };
    const std::string& named = old ? copyName : target->name;
    std::optional<Copy> copy;
    Notes kept;
    for (const bool unnamed : {true, false}) {
        kept.clear();
        copy = MakeCopy(*target, copyName, unnamed);
        if (!copy) return abandon("the new copy cannot be made beside it: " + Cause());
        bool ready = ::lseek(source.get(), 0, SEEK_SET) == 0 && CopyContent(source.get(), copy->fd.get());
        std::string cause = ready ? "" : "the new copy cannot be written beside it: " + Cause();
        if (ready) {
            if (old) {
                ready = TakeAttributes(copy->fd.get(), target->name, *old, sourceInfo, kept);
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
        const Put put = PutInPlace(folder, copyName, *target, *temporary, record->fd.get(), *old);
        if (put == Put::Failed) {
            const std::string cause = Cause();
            Remove(folder, copyName);
            return abandon("the new copy cannot take its name: " + cause);
        }
        if (put == Put::Exchanged && !SameFile(Look(folder, copyName), old->info)) {
            // The target changed since it was looked at: what was there goes back.
            if (::renameat2(folder, copyName.c_str(), folder, target->name.c_str(), RENAME_EXCHANGE) != 0) {
                notes.insert(notes.end(), kept.begin(), kept.end());
                notes.push_back("what took the name " + target->name + " meanwhile is left as " + copyName);
                end();
                return done();
            }
            struct stat mine;
            if (::fstat(copy->fd.get(), &mine) == 0 && SameFile(Look(folder, copyName), mine)) Remove(folder, copyName);
            return abandon("it changed while the new copy was made");
        }
        // The old target takes its temporary name (where that is free and on the same file
        // system; named by the record before and after), and is deleted once the new copy's name
        // is on the disk.
        if (put == Put::Exchanged && NoteOldTarget(record->fd.get(), old->fd.get(), false))
            MoveWithoutReplacing(folder, copyName, temporary->folder, temporary->name);
        const bool aside = SameFile(Look(*temporary), old->info);
        if (aside) NoteOldTarget(record->fd.get(), old->fd.get(), true);
        ::fsync(folder);
        if (aside) Remove(temporary->folder, temporary->name);
        if (SameFile(Look(folder, copyName), old->info)) Remove(folder, copyName);
    } else {
        ::fsync(folder);
    }
    notes.insert(notes.end(), kept.begin(), kept.end());
    end();
    return done();
}

}  // namespace replace
