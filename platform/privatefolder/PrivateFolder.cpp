#include "platform/privatefolder/PrivateFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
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

// The folders of the user's that processes choose among carry the sticky bit (kChoosing), which
// means nothing on a folder that only its owner may enter, and the one chosen is put in use
// without it (kInUse): so a folder in use is told by its mode alone from one still being chosen
// among, whatever its name. A folder that an earlier build's processes were choosing among (0500,
// without its owner's right to write) counts as being chosen among too.
constexpr mode_t kChoosing = 01700, kInUse = 0700;
bool inUse(const struct stat& st) { return (st.st_mode & (S_ISVTX | 0700)) == 0700; }

// The mark of the folder chosen: a folder made in it by the process that chose it, which stays
// there. Making it and removing the folder it lies in exclude each other (a folder that holds
// anything cannot be removed, and nothing can be made in one that was), so of a process that puts
// a folder in use and one that removes it as not chosen, exactly one does what it set out to.
constexpr const char* kMark = ".talvo-chosen";

bool marked(int folder) {
    struct stat st {};
    return ::fstatat(folder, kMark, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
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

// The folders of the user's that this call holds open, each from the moment it was first found
// or made. A folder held open keeps its inode, so a folder that a later look finds with the same
// device and inode is the very one held, which was there before that look began.
class Known {
public:
    int find(const struct stat& st) const {
        for (const auto& [id, fd] : held_)
            if (sameFile(id, st)) return fd.get();
        return -1;
    }
    void add(Fd fd) {
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) throw Lack{errno, "a folder"};
        held_.emplace_back(st, std::move(fd));
    }
    // The descriptor of the held folder `st`, given up to the caller (it is the folder chosen).
    int release(const struct stat& st) {
        for (auto& [id, fd] : held_)
            if (sameFile(id, st)) return fd.release();
        return -1;
    }

private:
    std::vector<std::pair<struct stat, Fd>> held_;
};

// The folders this call made to choose among, removed again when the call ends without them: each
// while it is still the folder under its name, and only when it holds no mark (a folder that holds
// anything cannot be removed), so never one that a process put in use meanwhile, nor another made
// later under the same name.
class Made {
public:
    Made(int shared, fs::path wanted) : shared_(shared), wanted_(std::move(wanted)) {}
    ~Made() {
        for (const One& one : made_) {
            struct stat named {};
            const bool wanted = one.name.empty();
            if ((wanted ? ::lstat(wanted_.c_str(), &named) : ::fstatat(shared_, one.name.c_str(), &named, AT_SYMLINK_NOFOLLOW)) != 0 ||
                !sameFile(named, one.st))
                continue;
            if (wanted)
                ::rmdir(wanted_.c_str());
            else
                ::unlinkat(shared_, one.name.c_str(), AT_REMOVEDIR);
        }
    }
    Made(const Made&) = delete;
    Made& operator=(const Made&) = delete;

    // The folder `name` in the shared folder (empty: the wanted folder) was made by this call.
    void add(std::string name, int fd) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) throw Lack{errno, "a folder"};
        made_.push_back(One{std::move(name), st});
    }
    // The folder `st` stays: it is the one chosen.
    void keep(const struct stat& st) {
        made_.erase(std::remove_if(made_.begin(), made_.end(), [&](const One& one) { return sameFile(one.st, st); }), made_.end());
    }

private:
    struct One {
        std::string name;
        struct stat st;
    };
    int shared_;
    fs::path wanted_;
    std::vector<One> made_;
};

// See choosePrivate. Why no two folders are ever put in use: a folder is put in use only after a
// process marked it (kMark), and a process marks only the first of the folders being chosen among
// that one listing found, none in use there, when it held each of them open from before that
// listing began and has itself removed all the others. Say P marked F, and Q marked G, another
// folder. G was not among P's folders: P would have removed it before Q marked it, or failed to
// remove it after. A marked folder is never removed, and a listing finds every folder that is
// there all the while it lasts, whatever comes and goes meanwhile; so G was made after P's listing
// began, and since Q held it open before Q's listing began, Q's listing began after P's. The same
// way round, P's began after Q's: which cannot be. No process waits for another: what one that
// stopped midway left is removed by the others, or put in use by them when it holds the mark.
Chosen choose(const fs::path& wanted, const fs::path& base, const std::string& prefix) {
    Chosen chosen;
    Folder own;  // the wanted folder as the last look found it, when it is the user's own
    struct stat ownSt {};
    // Whether the wanted folder (as it is, or made when `make`) is the user's own and private;
    // `chosen.refused` says why not, or that it is being chosen among.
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
    auto refusal = [&](const fs::path& folder, const std::string& what, int error) {
        if (ownLack(error)) throw Lack{error, "a folder"};
        return std::runtime_error("no private folder (" + chosen.refused + "): " + quoted(folder) + " " + what + ": " +
                                  std::strerror(error));
    };

    Known known;
    Made made(shared.fd(), wanted);
    // The folder `c`, held as `fd` and marked: put in use (perhaps again, after a process that
    // marked it stopped before it did) and chosen.
    auto putInUse = [&](const Candidate& c, int fd, bool markedHere) {
        const fs::path path = c.number == 0 ? wanted : base / c.name;
        if (::fchmod(fd, kInUse) != 0) throw refusal(path, "cannot be put in use", errno);
        made.keep(c.st);
        chosen.folder = Folder(known.release(c.st));
        chosen.path = path;
        chosen.made = markedHere && c.number != 0;
        if (c.number == 0) chosen.refused.clear();
        return std::move(chosen);
    };
    for (bool again = false;; again = true) {
        // One listing: the wanted folder looked at, then the shared folder listed.
        if (again && lookAtWanted(false) && inUse(ownSt)) return useWanted();
        Listing listing = listFallbacks(shared, base, prefix);
        if (!listing.inUse.name.empty()) {
            // In use: never taken out of use, so every process of the user comes to it.
            Fd fd(::openat(shared.fd(), listing.inUse.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            struct stat st {};
            if (!fd || ::fstat(fd.get(), &st) != 0) {
                const int error = errno;
                if (error == ENOENT) continue;  // removed by the user meanwhile
                throw refusal(base / listing.inUse.name, "cannot be opened", error);
            }
            if (!sameFile(st, listing.inUse.st)) continue;
            chosen.path = base / listing.inUse.name;
            chosen.folder = Folder(fd.release());
            return chosen;
        }
        // The folders being chosen among that this listing found, the wanted folder first; those
        // not held from before it began are opened now and looked for by the next (one that this
        // user cannot open, no process of the user's can choose: it is none).
        std::vector<std::pair<Candidate, int>> held;
        bool fresh = false;
        std::vector<Candidate> found;
        if (own) found.push_back(Candidate{0, "", ownSt});
        for (Candidate& c : listing.choosing) found.push_back(std::move(c));
        for (Candidate& c : found) {
            if (const int fd = known.find(c.st); fd >= 0) {
                held.emplace_back(std::move(c), fd);
                continue;
            }
            Fd fd(c.number == 0 ? own.release()
                                : ::openat(shared.fd(), c.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!fd && ownLack(errno)) throw Lack{errno, "a fallback"};
            if (fd) {
                known.add(std::move(fd));
                fresh = true;
            }
        }
        if (fresh) continue;
        if (held.empty()) {
            // None: one is made, to be looked at with the others.
            fs::path madeWanted;
            if (lookAtWanted(true, &madeWanted)) {
                if (inUse(ownSt)) return useWanted();
                if (madeWanted == wanted) {
                    if (::fchmod(own.fd(), kChoosing) != 0 && ownLack(errno)) throw Lack{errno, "the wanted folder"};
                    made.add("", own.fd());
                }
                known.add(Fd(own.release()));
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
                        // Exactly so, whatever the umask left of it.
                        if (::fchmod(fd.get(), kChoosing) != 0 && ownLack(errno)) throw Lack{errno, "a fallback"};
                        made.add(name, fd.get());
                        known.add(std::move(fd));
                    } else if (error != ENOENT) {  // (gone: removed by a process of the user's as not chosen)
                        // One this user cannot open, no process of the user's can: it goes again.
                        ::unlinkat(shared.fd(), name.c_str(), AT_REMOVEDIR);
                        throw refusal(base / name, "cannot be opened", error);
                    }
                    break;
                }
                const int error = errno;
                if (error != EEXIST) throw refusal(base / name, "cannot be made", error);
                struct stat st {};
                if (::fstatat(shared.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && ownPrivateFolder(st)) break;
            }
            continue;
        }
        // Each held from before this listing began: the others are removed by this process, or
        // the choice is looked at again; one that holds the mark was chosen by another process.
        bool changed = false;
        for (size_t i = 1; i < held.size() && !changed; ++i) {
            const auto& [c, fd] = held[i];  // (a fallback: the wanted folder is first whenever it is among them)
            struct stat named {};
            if (::fstatat(shared.fd(), c.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(named, c.st)) {
                if (ownLack(errno)) throw Lack{errno, "a fallback"};
                changed = true;  // removed meanwhile
            } else if (::unlinkat(shared.fd(), c.name.c_str(), AT_REMOVEDIR) != 0) {
                const int error = errno;
                if (error == ENOENT) {
                    changed = true;
                } else if ((error == ENOTEMPTY || error == EEXIST) && marked(fd)) {
                    return putInUse(c, fd, false);
                } else {
                    throw refusal(base / c.name, "cannot be removed", error);
                }
            }
        }
        if (changed) continue;
        // Then the first is marked, unless another process marked it first.
        const auto& [first, fd] = held.front();
        const fs::path firstPath = first.number == 0 ? wanted : base / first.name;
        if ((first.st.st_mode & S_IWUSR) == 0 && ::fchmod(fd, kChoosing) != 0)  // an earlier build's
            throw refusal(firstPath, "cannot be put in use", errno);
        if (::mkdirat(fd, kMark, 0700) == 0) return putInUse(first, fd, true);
        if (errno == EEXIST) return putInUse(first, fd, false);
        if (errno == ENOENT) continue;  // removed meanwhile, as not chosen
        throw refusal(firstPath, "cannot be put in use", errno);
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

fs::path sessionRuntimeFolder() {
    const char* named = std::getenv("XDG_RUNTIME_DIR");
    if (named == nullptr || named[0] != '/') return {};
    const fs::path folder = named;
    int lack = 0;
    const std::string problem = walk(folder, Goal::Folder, false, nullptr, &lack);
    if (lack != 0) lacking(lack, folder);
    return problem.empty() ? folder : fs::path();
}

Chosen userFolder(const std::string& name, const fs::path& wanted, const fs::path& base, const std::string& prefix) {
    const fs::path runtime = sessionRuntimeFolder();
    if (runtime.empty()) return choosePrivate(wanted, base, prefix);
    Chosen chosen;
    chosen.path = runtime / name;
    int lack = 0;
    std::string problem;
    chosen.folder = openPrivate(chosen.path, true, problem, &lack);
    if (lack != 0) lacking(lack, chosen.path);
    if (!chosen.folder) throw std::runtime_error("no private folder: " + problem);
    return chosen;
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
