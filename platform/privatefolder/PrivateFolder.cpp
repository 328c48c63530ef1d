#include "platform/privatefolder/PrivateFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

namespace platform::privatefolder {
namespace {

namespace fs = std::filesystem;

// Links the walk reads on one way before it gives up, as the system's own limit.
constexpr int kMaxLinks = 40;

std::string quoted(const fs::path& p) { return "\"" + p.string() + "\""; }
std::string cause() { return std::strerror(errno); }

// A look that could not be made for such a want: `what` names it, `error` the cause. Never a
// refusal of the folder; the public calls say it as their problem, choosePrivate throws it.
struct Lack {
    int error;
    std::string what;
};

// The problem `text` + the cause in errno; a want of the process's own is thrown as a Lack.
std::string failed(const std::string& text) {
    if (ownLack(errno)) throw Lack{errno, text};
    return text + ": " + cause();
}

uid_t us() { return ::geteuid(); }

// The ids this process's user namespace maps ("/proc/self/<map>": "inside outside count" lines),
// read when it matters (a process may enter another namespace): an id outside them shows as the
// overflow id, whoever owns the file outside the namespace. Where the map cannot be read, every id
// counts as mapped.
class IdMap {
public:
    explicit IdMap(const char* file) {
        std::FILE* f = std::fopen(file, "re");
        if (f == nullptr) {
            if (ownLack(errno)) throw Lack{errno, std::string(file) + " cannot be read"};
            return;
        }
        unsigned long inside = 0, outside = 0, count = 0;
        while (std::fscanf(f, "%lu %lu %lu", &inside, &outside, &count) == 3) ranges_.emplace_back(inside, count);
        std::fclose(f);
        known_ = true;
    }
    // Whether a file that shows `id` as its owner (or group) is that id's: one the map holds, and
    // not the overflow id while the map leaves ids out (it then stands for them all).
    bool tells(unsigned long id, unsigned long overflow) const {
        if (!known_) return true;
        if (id == overflow && !mapsAll()) return false;
        for (const auto& [first, count] : ranges_)
            if (id >= first && id - first < count) return true;
        return false;
    }

private:
    bool mapsAll() const {
        for (const auto& [first, count] : ranges_)
            if (first == 0 && count >= 0xffffffffUL) return true;
        return false;
    }

    bool known_ = false;
    std::vector<std::pair<unsigned long, unsigned long>> ranges_;
};

// The id that files of the ids a namespace does not map show (the system's setting, read once).
unsigned long overflowId(const char* setting) {
    unsigned long id = 65534;  // the system's default
    if (std::FILE* f = std::fopen(setting, "re")) {
        if (std::fscanf(f, "%lu", &id) != 1) id = 65534;
        std::fclose(f);
    }
    return id;
}
unsigned long overflowUser() {
    static const unsigned long id = overflowId("/proc/sys/kernel/overflowuid");
    return id;
}
unsigned long overflowGroup() {
    static const unsigned long id = overflowId("/proc/sys/kernel/overflowgid");
    return id;
}

bool unmappedUser(uid_t id) { return !IdMap("/proc/self/uid_map").tells(id, overflowUser()); }
bool unmappedGroup(gid_t id) { return !IdMap("/proc/self/gid_map").tells(id, overflowGroup()); }

// Whether a file that shows `owner` is this user's: not when the user's own id is the overflow id
// in a namespace that leaves ids out, where whose a file is cannot be told.
bool isUs(uid_t owner) { return owner == us() && (owner != overflowUser() || !unmappedUser(owner)); }

// Whether `group` is the owner's own: the owner's primary group, of which no other user is a
// member (none names it as theirs, none is listed in it). A folder that only such a group may
// write to is as much the owner's as one that only the owner may write to (as a umask of 002
// makes with a private group per user).
bool ownersOwnGroup(uid_t owner, gid_t group) {
    if (!isUs(owner) && unmappedUser(owner)) return false;  // who it is cannot be told
    if (unmappedGroup(group)) return false;
    // An account or group that cannot be read for want of descriptors or memory is a Lack, not a
    // group that others share.
    auto lookedUp = [](int error, const char* what) {
        if (ownLack(error)) throw Lack{error, std::string("the ") + what + " cannot be read"};
        return error == 0;
    };
    std::vector<char> buffer(16384);
    struct passwd account {};
    struct passwd* found = nullptr;
    int error;
    while ((error = ::getpwuid_r(owner, &account, buffer.data(), buffer.size(), &found)) == ERANGE) buffer.resize(buffer.size() * 2);
    if (!lookedUp(error, "account of a folder's owner") || found == nullptr || account.pw_gid != group) return false;
    const std::string ownerName = account.pw_name;
    struct group entry {};
    struct group* known = nullptr;
    while ((error = ::getgrgid_r(group, &entry, buffer.data(), buffer.size(), &known)) == ERANGE) buffer.resize(buffer.size() * 2);
    if (!lookedUp(error, "group of a folder") || known == nullptr) return false;
    for (char** member = entry.gr_mem; member != nullptr && *member != nullptr; ++member)
        if (ownerName != *member) return false;
    // The account list is walked with the process-wide cursor, one walk at a time.
    static std::mutex walk;
    const std::lock_guard<std::mutex> hold(walk);
    bool alone = true;
    ::setpwent();
    errno = 0;
    while (const struct passwd* other = ::getpwent()) {
        if (other->pw_gid == group && other->pw_uid != owner) alone = false;
        errno = 0;
    }
    error = errno;
    ::endpwent();
    lookedUp(ownLack(error) ? error : 0, "account list");
    return alone;
}

// Whether users other than the folder's owner may write to it.
bool othersMayWrite(const struct stat& folder) {
    return (folder.st_mode & S_IWOTH) != 0 ||
           ((folder.st_mode & S_IWGRP) != 0 && !ownersOwnGroup(folder.st_uid, folder.st_gid));
}

// The folders that the system itself keeps for all users to write to: root's on every system.
bool systemShared(const fs::path& folder) { return folder == "/tmp" || folder == "/var/tmp" || folder == "/dev/shm"; }

// Whether the owner of `st` (reached as `path`) may be trusted with it on the way: root, the user,
// or, above every folder that other users may write to, an id that this user namespace does not
// map (the system's own folders, such as "/", "/dev" and "/tmp", are such when only the user is
// mapped: who owns them cannot be told from inside, and no user inside can act as their owner).
// Below a shared folder such as /tmp, an unmapped owner may as well be another real user of the
// machine, so what is met there must be root's or the user's, in a namespace or not; and so may
// the unmapped owner of a folder that others may write to, who as its owner may move and remove
// what others keep in it, sticky or not: such a folder is taken as root's only when it is one of
// the system's own shared folders.
bool trustedOwner(const struct stat& st, const fs::path& path, bool belowShared) {
    if (st.st_uid == 0 || isUs(st.st_uid)) return true;
    if (belowShared || !unmappedUser(st.st_uid)) return false;
    return !S_ISDIR(st.st_mode) || !othersMayWrite(st) || systemShared(path);
}

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// One folder of the way: what fstat said of it when it was opened, the path it was reached by,
// and whether users other than its owner may write to it (a shared folder such as /tmp).
struct Step {
    struct stat st {};
    fs::path path;
    bool shared = false;
};

Step stepOf(const struct stat& st, const fs::path& path) { return Step{st, path, othersMayWrite(st)}; }

// Whether another user may rename or remove what the folder holds: one that others may write to
// without the sticky bit.
bool othersMayChange(const Step& folder) { return folder.shared && (folder.st.st_mode & S_ISVTX) == 0; }

// What a walk is for: the way alone (what does not exist ends it without a problem), the
// private folder at its end, a folder at its end that no other user may change (Guarded), or a
// folder at its end on a way no other user can change, whoever may write to it (Base: a shared
// folder such as /tmp, opened to look and make folders in).
enum class Goal { Way, Folder, Guarded, Base };

std::string readLink(int link, bool& ok) {
    std::string target(256, '\0');
    for (;;) {
        const ssize_t n = ::readlinkat(link, "", target.data(), target.size());
        if (n < 0) {
            ok = false;
            return {};
        }
        if (static_cast<size_t>(n) < target.size()) {
            target.resize(static_cast<size_t>(n));
            ok = true;
            return target;
        }
        target.resize(target.size() * 2);
    }
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Walks to `path` from the root, each step opened in the folder before it (O_PATH: no right to
// read a folder is needed to pass it), and answers the first problem met ("" when there is none).
// For Goal::Folder, the last part must be a folder private to this user; for Goal::Guarded, a
// folder of root's or the user's that no other user may write to. Either (and Goal::Base's
// folder) is given opened for reading in `out`. Folders made on the way get `wayMode`, the last
// one `lastMode` (as the umask allows; a folder of the user's that is open to others is given it
// with `make`); the last one this walk made is named in `made`. At most
// two descriptors are open at once. A folder that was missing and could not be made is also
// named in `unmade` (its path and the system's cause). A want of the process's own is thrown (Lack).
std::string walkSteps(const fs::path& path, Goal goal, bool make, Folder* out, std::string* unmade, mode_t wayMode,
                      mode_t lastMode, fs::path& made) {
    std::error_code ec;
    const fs::path whole = (path.is_absolute() ? path : fs::absolute(path, ec)).lexically_normal();
    if (ec) return quoted(path) + " cannot be found: " + ec.message();
    std::deque<std::string> parts;
    for (const fs::path& part : whole.relative_path())
        if (!part.empty()) parts.push_back(part.string());

    std::vector<Step> way;  // the folders from the root down to the current one
    Fd current;             // the last of them, open
    auto startAtRoot = [&] {
        current = Fd();
        current = Fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat st {};
        if (!current || ::fstat(current.get(), &st) != 0) return failed("\"/\" cannot be read");
        way.assign(1, stepOf(st, "/"));
        return std::string();
    };
    if (std::string problem = startAtRoot(); !problem.empty()) return problem;
    // Below a folder that others may write to, only root and the user are trusted as owners.
    auto belowShared = [&] { return std::any_of(way.begin(), way.end(), [](const Step& s) { return s.shared; }); };

    int links = 0;
    while (!parts.empty()) {
        const std::string part = std::move(parts.front());
        parts.pop_front();
        if (part.empty() || part == ".") continue;
        if (part == "..") {  // in a link's target: back to the folder that was passed
            if (way.size() == 1) continue;
            Fd up(::openat(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (!up && ownLack(errno)) return failed(quoted(way.back().path) + " cannot be left");
            struct stat st {};
            way.pop_back();
            if (!up || ::fstat(up.get(), &st) != 0 || !sameFile(st, way.back().st))
                return quoted(way.back().path) + " changed while it was looked at";
            current = std::move(up);
            continue;
        }
        const bool last = parts.empty();
        const Step& parent = way.back();
        const fs::path next = parent.path / part;
        Fd fd(::openat(current.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!fd && errno == ENOENT && make) {
            // Made only where no other user may move it away.
            if (othersMayChange(parent)) return quoted(parent.path) + " on the way may be changed by other users";
            // The descriptor that opens the folder once it is made is had first, so that a folder
            // is never made and then left for want of one.
            Fd spare(::fcntl(current.get(), F_DUPFD_CLOEXEC, 0));
            if (!spare) return failed(quoted(next) + " cannot be made");
            if (::mkdirat(current.get(), part.c_str(), last ? lastMode : wayMode) == 0) {
                made = next;
            } else if (errno != EEXIST) {
                if (unmade != nullptr && !ownLack(errno)) *unmade = next.string() + ": " + cause();
                return failed(quoted(next) + " cannot be made");
            }
            spare = Fd();
            fd = Fd(::openat(current.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        }
        if (!fd) {
            if (ownLack(errno)) return failed(quoted(next) + " cannot be read");
            if (goal == Goal::Way) return {};  // what does not exist is made below a way looked at
            if (errno == ENOENT) return quoted(next) + " is missing";
            return failed(quoted(next) + " cannot be read");
        }
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) return failed(quoted(next) + " cannot be read");
        if (last && goal == Goal::Folder) {
            if (S_ISLNK(st.st_mode)) return quoted(next) + " is a link";
            if (!S_ISDIR(st.st_mode)) return quoted(next) + " is not a folder";
            if (!isUs(st.st_uid)) return quoted(next) + " belongs to user " + std::to_string(st.st_uid);
        }
        if (othersMayChange(parent)) return quoted(parent.path) + " on the way may be changed by other users";
        if (!trustedOwner(st, next, belowShared()))
            return quoted(next) + " on the way belongs to user " + std::to_string(st.st_uid);
        if (S_ISLNK(st.st_mode)) {
            // Root's or ours, in a folder no one else may change: its target is walked in its place.
            if (++links > kMaxLinks) return "the way to " + quoted(path) + " holds too many links";
            bool ok = false;
            const fs::path target = readLink(fd.get(), ok);
            fd = Fd();
            if (!ok) return failed(quoted(next) + " on the way is a link that cannot be read");
            if (target.empty()) return quoted(next) + " on the way is a link to nothing";
            std::vector<std::string> ahead;
            for (const fs::path& p : target.relative_path())
                if (!p.empty()) ahead.push_back(p.string());
            parts.insert(parts.begin(), ahead.begin(), ahead.end());
            if (target.is_absolute())
                if (std::string problem = startAtRoot(); !problem.empty()) return problem;
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            if (goal == Goal::Way) return {};  // nothing lies below a file
            return quoted(next) + (last ? " is not a folder" : " on the way is not a folder");
        }
        way.push_back(stepOf(st, next));
        current = std::move(fd);
    }
    if (goal == Goal::Way) return {};

    // The folder itself: the user's, closed to everyone else (Guarded: root's or the user's, and no
    // one else may write to it), used through what was checked.
    const Step& folder = way.back();
    if (goal == Goal::Folder && !isUs(folder.st.st_uid))
        return quoted(folder.path) + " belongs to user " + std::to_string(folder.st.st_uid);
    if (goal == Goal::Guarded && folder.st.st_uid != 0 && !isUs(folder.st.st_uid))
        return quoted(folder.path) + " belongs to user " + std::to_string(folder.st.st_uid);
    if (goal == Goal::Guarded && folder.shared) return quoted(folder.path) + " may be changed by other users";
    if (goal == Goal::Base && othersMayChange(folder)) return quoted(folder.path) + " may be changed by other users";
    Fd opened(::openat(current.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    current = Fd();
    struct stat st {};
    if (!opened || ::fstat(opened.get(), &st) != 0) return failed(quoted(folder.path) + " cannot be opened");
    if (!sameFile(st, folder.st)) return quoted(folder.path) + " changed while it was looked at";
    if (goal == Goal::Folder && (st.st_mode & 077) != 0) {
        if (!make || ::fchmod(opened.get(), lastMode) != 0) return quoted(folder.path) + " is open to other users";
    }
    if (out != nullptr) *out = Folder(opened.release());
    return {};
}

// The walk (walkSteps), with a want of the process's own (descriptors, memory) said as its
// problem, and its errno in `lack` when that is given; the folder the walk made then goes again
// (else it is named in `madeOut`, when that is given). Folders it makes on the way are open to no
// one's writes but the user's, whatever the umask: a group-writable one would be refused as
// changeable by others, where the group is not the user's alone.
std::string walk(const fs::path& path, Goal goal, bool make, Folder* out, int* lack = nullptr,
                 std::string* unmade = nullptr, mode_t wayMode = 0755, mode_t lastMode = 0700,
                 fs::path* madeOut = nullptr) {
    fs::path made;
    try {
        std::string problem = walkSteps(path, goal, make, out, unmade, wayMode, lastMode, made);
        if (madeOut != nullptr) *madeOut = made;
        return problem;
    } catch (const Lack& l) {
        if (!made.empty()) ::rmdir(made.c_str());
        if (lack != nullptr) *lack = l.error;
        return l.what + ": " + std::strerror(l.error);
    }
}

// The failure of a look that could not be made for a want of the process's own.
[[noreturn]] void lacking(int error, const fs::path& what) {
    throw std::system_error(error, std::generic_category(), quoted(what) + " cannot be looked at");
}

// The number of a fallback's name (`prefix`, "-" and a number from 1 up, without leading zeros,
// so that each number has one name); 0 when `name` is none.
unsigned long fallbackNumber(const std::string& name, const std::string& prefix) {
    const size_t digits = prefix.size() + 1;
    if (name.size() <= digits || name.size() > digits + 9 || name.compare(0, prefix.size(), prefix) != 0 ||
        name[prefix.size()] != '-' || name[digits] == '0')
        return 0;
    unsigned long n = 0;
    for (size_t i = digits; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return 0;
        n = n * 10 + static_cast<unsigned long>(name[i] - '0');
    }
    return n;
}

bool ownPrivateFolder(const struct stat& st) {
    return S_ISDIR(st.st_mode) && isUs(st.st_uid) && (st.st_mode & 077) == 0;
}

// The folders of the user's that processes choose among are made without their owner's right to
// write (kChoosing), and the one the processes settle on gets it (kInUse): so a folder in use is
// told by its mode alone from one that processes are still choosing among, whatever its name.
constexpr mode_t kChoosing = 0500, kInUse = 0700;
bool inUse(const struct stat& st) { return (st.st_mode & 0700) == 0700; }

// Waits for an exclusive lock of an open folder (flock): only processes that may open the folder
// can hold one, so of a folder private to the user, only the user's.
void lockFolder(int fd) {
    while (::flock(fd, LOCK_EX) != 0)
        if (errno != EINTR) throw Lack{errno, "a lock"};
}

// A folder of the user's among which the choice is made: the wanted folder (number 0) or a
// fallback in the shared folder, as it was found.
struct Candidate {
    unsigned long number = 0;
    std::string name;  // in the shared folder; empty for the wanted folder
    struct stat st {};
};

// What one listing of the shared folder found: the first by number of the user's own fallbacks
// in use (none when `name` is empty), the user's own that processes are choosing among, by
// number (all of them when none is in use), and the numbers of the fallbacks' names there,
// whoever's.
struct Listing {
    Candidate inUse;
    std::vector<Candidate> choosing;
    std::vector<unsigned long> numbers;
};

Listing listFallbacks(const Folder& shared, const fs::path& base, const std::string& prefix) {
    const int listed = ::fcntl(shared.fd(), F_DUPFD_CLOEXEC, 0);
    const std::unique_ptr<DIR, int (*)(DIR*)> folder(listed >= 0 ? ::fdopendir(listed) : nullptr, ::closedir);
    if (!folder) {
        const int error = errno;
        if (listed >= 0) ::close(listed);
        if (ownLack(error)) throw Lack{error, "the shared folder"};
        throw std::runtime_error(quoted(base) + " cannot be listed: " + std::strerror(error));
    }
    ::rewinddir(folder.get());
    Listing found;
    errno = 0;
    while (const dirent* entry = ::readdir(folder.get())) {
        const unsigned long n = fallbackNumber(entry->d_name, prefix);
        if (n != 0) found.numbers.push_back(n);
        // Names after the first in use need no look (all of them do while none is).
        if (n != 0 && (found.inUse.name.empty() || n < found.inUse.number)) {
            Candidate c{n, entry->d_name, {}};
            const bool looked = ::fstatat(shared.fd(), entry->d_name, &c.st, AT_SYMLINK_NOFOLLOW) == 0;
            if (const int error = errno; !looked && ownLack(error)) throw Lack{error, "a fallback"};
            const bool own = looked && ownPrivateFolder(c.st);  // (one gone meanwhile is none)
            if (own && inUse(c.st))
                found.inUse = std::move(c);
            else if (own)
                found.choosing.push_back(std::move(c));
        }
        errno = 0;
    }
    if (ownLack(errno)) throw Lack{errno, "the shared folder"};
    std::sort(found.choosing.begin(), found.choosing.end(),
              [](const Candidate& a, const Candidate& b) { return a.number < b.number; });
    return found;
}

// A folder that this call made to choose among, removed again when the call ends without it: under
// its lock, while it is still not in use and still under its name (so never one that another
// process put in use meanwhile, nor one that another made later under the same name).
class Made {
public:
    Made() = default;
    ~Made() { drop(); }
    Made(const Made&) = delete;
    Made& operator=(const Made&) = delete;

    void set(Fd fd, int shared, std::string name, fs::path path) {
        drop();
        fd_ = std::move(fd);
        shared_ = shared;
        name_ = std::move(name);
        path_ = std::move(path);
    }
    explicit operator bool() const { return static_cast<bool>(fd_); }
    int fd() const { return fd_.get(); }
    bool isWanted() const { return fd_ && shared_ < 0; }
    // Whether the fallback `c` is this folder.
    bool is(const Candidate& c) const {
        struct stat st {};
        return fd_ && shared_ >= 0 && name_ == c.name && ::fstat(fd_.get(), &st) == 0 && sameFile(st, c.st);
    }
    // The folder stays: it is the one chosen.
    int keep() { return fd_.release(); }

private:
    void drop() {
        if (!fd_) return;
        int locked;
        while ((locked = ::flock(fd_.get(), LOCK_EX)) != 0 && errno == EINTR) {}
        struct stat st {}, named {};
        const bool isNamed = shared_ >= 0 ? ::fstatat(shared_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0
                                          : ::lstat(path_.c_str(), &named) == 0;
        if (locked == 0 && ::fstat(fd_.get(), &st) == 0 && st.st_nlink > 0 && !inUse(st) && isNamed && sameFile(st, named)) {
            if (shared_ >= 0)
                ::unlinkat(shared_, name_.c_str(), AT_REMOVEDIR);
            else
                ::rmdir(path_.c_str());
        }
        fd_ = Fd();  // closing it gives the lock up
    }

    Fd fd_;
    int shared_ = -1;  // the shared folder a fallback lies in (-1: the wanted folder, at `path_`)
    std::string name_;
    fs::path path_;
};

// Exclusive locks held on open folders, given up when it goes.
class Locks {
public:
    Locks() = default;
    ~Locks() {
        for (const int fd : held_) ::flock(fd, LOCK_UN);
    }
    Locks(const Locks&) = delete;
    Locks& operator=(const Locks&) = delete;
    void take(int fd) {
        lockFolder(fd);
        held_.push_back(fd);
    }

private:
    std::vector<int> held_;
};

// See choosePrivate. Why no two folders are ever put in use: a process puts one in use only while
// it holds the locks of all the folders being chosen among that it listed after its own folder was
// there, none of them gone or in use. Two processes that did so at once held no folder in common
// (the later to lock it would have found it in use or gone), so each listed before the other's
// folder was there, and after its own was: which cannot be. A folder put in use is never taken out
// of use, so every listing after it finds it.
Chosen choose(const fs::path& wanted, const fs::path& base, const std::string& prefix) {
    Chosen chosen;
    Folder own;  // the wanted folder, when it is the user's own
    struct stat ownSt {};
    // Whether the wanted folder (as it is, or made when `make`) is private; `chosen.refused` says
    // why not, or that it is being chosen among.
    auto lookAtWanted = [&](bool make, fs::path* made = nullptr) {
        int lack = 0;
        std::string unmade;
        own = Folder();
        chosen.refused = walk(wanted, Goal::Folder, make, &own, &lack, &unmade, 0755, kChoosing, made);
        if (lack != 0) throw Lack{lack, "the wanted folder"};
        if (!unmade.empty()) throw std::runtime_error("cannot make the folder " + unmade);
        if (chosen.refused.empty() && ::fstat(own.fd(), &ownSt) != 0) throw Lack{errno, "the wanted folder"};
        if (chosen.refused.empty() && !inUse(ownSt)) chosen.refused = quoted(wanted) + " is still being chosen among";
        return static_cast<bool>(own);
    };
    auto useWanted = [&] {
        chosen.path = wanted;
        chosen.folder = std::move(own);
        chosen.refused.clear();
        return std::move(chosen);
    };
    // The wanted folder as it is, first: nothing else is looked at while it is in use.
    if (lookAtWanted(false) && inUse(ownSt)) return useWanted();
    Folder shared;
    int lack = 0;
    const std::string unusable = walk(base, Goal::Base, false, &shared, &lack);
    if (lack != 0) throw Lack{lack, "the shared folder"};
    if (!unusable.empty()) throw std::runtime_error("no private folder (" + chosen.refused + "): " + unusable);

    Made made;
    for (bool again = false;; again = true) {
        if (again && lookAtWanted(false) && inUse(ownSt)) return useWanted();
        Listing listing = listFallbacks(shared, base, prefix);
        if (!listing.inUse.name.empty()) {
            // In use: never taken out of use, so every process of the user comes to it.
            Fd fd(::openat(shared.fd(), listing.inUse.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            struct stat st {};
            if (!fd || ::fstat(fd.get(), &st) != 0) {
                const int error = errno;
                if (ownLack(error)) throw Lack{error, "a fallback"};
                if (error == ENOENT) continue;  // removed by the user meanwhile
                throw std::runtime_error("no private folder (" + chosen.refused + "): " +
                                         quoted(base / listing.inUse.name) + " cannot be opened: " + std::strerror(error));
            }
            if (!sameFile(st, listing.inUse.st)) continue;
            chosen.path = base / listing.inUse.name;
            chosen.folder = Folder(fd.release());
            return chosen;
        }
        // The folders being chosen among, opened (one that this user cannot open is none).
        std::vector<Candidate> candidates;
        std::vector<Fd> opened;  // where this call opened a candidate (not the wanted folder, nor its own)
        std::vector<int> fds;
        auto consider = [&](Candidate c, int fd, Fd opener) {
            candidates.push_back(std::move(c));
            fds.push_back(fd);
            opened.push_back(std::move(opener));
        };
        if (own) consider(Candidate{0, "", ownSt}, own.fd(), Fd());
        for (Candidate& c : listing.choosing) {
            if (made.is(c)) {
                consider(std::move(c), made.fd(), Fd());
                continue;
            }
            Fd fd(::openat(shared.fd(), c.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!fd && ownLack(errno)) throw Lack{errno, "a fallback"};
            const int held = fd.get();
            if (fd) consider(std::move(c), held, std::move(fd));
        }
        if (candidates.empty()) {
            // None: one is made, and looked at with the others.
            fs::path madeWanted;
            if (lookAtWanted(true, &madeWanted)) {
                if (madeWanted == wanted) made.set(Fd(own.release()), -1, "", wanted);
                continue;
            }
            std::vector<bool> taken(listing.numbers.size() + 2);
            for (const unsigned long n : listing.numbers)
                if (n < taken.size()) taken[n] = true;
            for (unsigned long n = 1;; ++n) {
                if (n < taken.size() && taken[n]) continue;  // another user's, or no folder of the user's
                const std::string name = prefix + "-" + std::to_string(n);
                // The descriptor that opens the folder once it is made is had first, so that a
                // folder is never made and then left for want of one.
                Fd spare(::fcntl(shared.fd(), F_DUPFD_CLOEXEC, 0));
                if (!spare) throw Lack{errno, "a descriptor"};
                if (::mkdirat(shared.fd(), name.c_str(), kChoosing) == 0) {
                    spare = Fd();
                    Fd fd(::openat(shared.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                    const int error = errno;
                    if (fd) {
                        made.set(std::move(fd), shared.fd(), name, base / name);
                    } else if (error != ENOENT) {  // (gone: another process of the user's chose, and removed it)
                        // One this user cannot open, no process of the user's can: it goes again.
                        ::unlinkat(shared.fd(), name.c_str(), AT_REMOVEDIR);
                        if (ownLack(error)) throw Lack{error, "a fallback"};
                        throw std::runtime_error("no private folder (" + chosen.refused + "): " + quoted(base / name) +
                                                 " cannot be opened: " + std::strerror(error));
                    }
                    break;
                }
                const int error = errno;
                if (ownLack(error)) throw Lack{error, "a fallback"};
                if (error != EEXIST)
                    throw std::runtime_error("no private folder (" + chosen.refused + "): " + quoted(base / name) +
                                             " cannot be made: " + std::strerror(error));
                struct stat st {};
                if (::fstatat(shared.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && ownPrivateFolder(st)) break;
            }
            continue;
        }
        // All of them held, in one order; then none may have gone or been put in use meanwhile.
        Locks locks;
        for (const int fd : fds) locks.take(fd);
        bool changed = false;
        for (size_t i = 0; i < fds.size(); ++i) {
            struct stat st {};
            if (::fstat(fds[i], &st) != 0) throw Lack{errno, "a fallback"};
            changed = changed || st.st_nlink == 0 || !sameFile(st, candidates[i].st) || inUse(st);
        }
        if (changed) continue;
        const Candidate& first = candidates.front();
        const fs::path firstPath = first.number == 0 ? wanted : base / first.name;
        if (::fchmod(fds.front(), kInUse) != 0) {
            if (ownLack(errno)) throw Lack{errno, "a folder"};
            throw std::runtime_error("no private folder (" + chosen.refused + "): " + quoted(firstPath) +
                                     " cannot be put in use: " + cause());
        }
        // The others are no one's choice now (the wanted folder, when among them, is the first).
        for (size_t i = 1; i < candidates.size(); ++i) {
            struct stat named {};
            if (::fstatat(shared.fd(), candidates[i].name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                sameFile(named, candidates[i].st))
                ::unlinkat(shared.fd(), candidates[i].name.c_str(), AT_REMOVEDIR);
        }
        if (first.number == 0) {
            if (made.isWanted()) ::close(made.keep());
            return useWanted();
        }
        chosen.path = firstPath;
        chosen.folder = Folder(opened.front() ? opened.front().release() : made.keep());
        chosen.made = true;
        return chosen;
    }
}

}  // namespace

Folder::~Folder() {
    if (fd_ >= 0) ::close(fd_);
}

Folder::Folder(Folder&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
}

int Folder::release() { return std::exchange(fd_, -1); }

Folder Folder::reopen() const {
    if (fd_ < 0) return Folder();
    return Folder(::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

Folder openPrivate(const fs::path& path, bool make, std::string& problem, int* lack) {
    Folder folder;
    problem = walk(path, Goal::Folder, make, &folder, lack);
    if (!problem.empty()) return Folder();
    return folder;
}

std::string privateProblem(const fs::path& path) { return walk(path, Goal::Folder, false, nullptr); }

std::string wayProblem(const fs::path& path) { return walk(path, Goal::Way, false, nullptr); }

Chosen choosePrivate(const fs::path& wanted, const fs::path& base, const std::string& prefix) {
    try {
        return choose(wanted, base, prefix);
    } catch (const Lack& l) {
        lacking(l.error, wanted);
    }
}

Folder openGuarded(const fs::path& path, bool make, mode_t mode, std::string& problem) {
    Folder folder;
    problem = walk(path, Goal::Guarded, make, &folder, nullptr, nullptr, mode, mode);
    if (!problem.empty()) return Folder();
    return folder;
}

bool socketAddressIn(int folder, const std::string& name, sockaddr_un& address, socklen_t& length) {
    const std::string path = "/proc/self/fd/" + std::to_string(folder) + "/" + name;
    if (folder < 0 || name.empty() || path.size() >= sizeof address.sun_path) return false;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return true;
}

}  // namespace platform::privatefolder
