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
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace platform::privatefolder {
namespace {

namespace fs = std::filesystem;

// Links the walk reads on one way before it gives up, as the system's own limit.
constexpr int kMaxLinks = 40;

std::string quoted(const fs::path& p) { return "\"" + p.string() + "\""; }
std::string cause() { return std::strerror(errno); }

uid_t us() { return ::geteuid(); }

// The ids this process's user namespace maps ("/proc/self/<map>": "inside outside count" lines),
// read when an owner other than root or the user is met (a process may enter another namespace):
// an id outside them shows as the overflow id, whoever owns the file outside the namespace. Where
// the map cannot be read, every id counts as mapped.
class IdMap {
public:
    explicit IdMap(const char* file) {
        std::FILE* f = std::fopen(file, "re");
        if (f == nullptr) return;
        unsigned long inside = 0, outside = 0, count = 0;
        while (std::fscanf(f, "%lu %lu %lu", &inside, &outside, &count) == 3) ranges_.emplace_back(inside, count);
        std::fclose(f);
        known_ = true;
    }
    bool maps(unsigned long id) const {
        if (!known_) return true;
        for (const auto& [first, count] : ranges_)
            if (id >= first && id - first < count) return true;
        return false;
    }

private:
    bool known_ = false;
    std::vector<std::pair<unsigned long, unsigned long>> ranges_;
};

bool unmappedUser(uid_t id) { return !IdMap("/proc/self/uid_map").maps(id); }
bool unmappedGroup(gid_t id) { return !IdMap("/proc/self/gid_map").maps(id); }

// Whether the owner of a folder on the way may be trusted with it: root, the user, or an id that
// this user namespace does not map (outside it, the folders of the system, such as "/", "/dev"
// and "/tmp", are such: who owns them cannot be told from inside, and no user inside can act as
// their owner).
bool trustedOwner(uid_t owner) { return owner == 0 || owner == us() || unmappedUser(owner); }

// Whether `group` is the owner's own: the owner's primary group, of which no other user is a
// member (none names it as theirs, none is listed in it). A folder that only such a group may
// write to is as much the owner's as one that only the owner may write to (as a umask of 002
// makes with a private group per user).
bool ownersOwnGroup(uid_t owner, gid_t group) {
    if (owner != us() && unmappedUser(owner)) return false;  // who it is cannot be told
    if (unmappedGroup(group)) return false;
    std::vector<char> buffer(16384);
    struct passwd account {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(owner, &account, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        account.pw_gid != group)
        return false;
    const std::string ownerName = account.pw_name;
    struct group entry {};
    struct group* known = nullptr;
    if (::getgrgid_r(group, &entry, buffer.data(), buffer.size(), &known) != 0 || known == nullptr) return false;
    for (char** member = entry.gr_mem; member != nullptr && *member != nullptr; ++member)
        if (ownerName != *member) return false;
    // The account list is walked with the process-wide cursor, one walk at a time.
    static std::mutex walk;
    const std::lock_guard<std::mutex> hold(walk);
    bool alone = true;
    ::setpwent();
    while (const struct passwd* other = ::getpwent())
        if (other->pw_gid == group && other->pw_uid != owner) alone = false;
    ::endpwent();
    return alone;
}

// Whether users other than the folder's owner may write to it.
bool othersMayWrite(const struct stat& folder) {
    return (folder.st_mode & S_IWOTH) != 0 ||
           ((folder.st_mode & S_IWGRP) != 0 && !ownersOwnGroup(folder.st_uid, folder.st_gid));
}

// Whether another user may rename or remove what the folder holds: one that others may write to
// without the sticky bit.
bool othersMayChange(const struct stat& folder) { return (folder.st_mode & S_ISVTX) == 0 && othersMayWrite(folder); }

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

// One folder of the way: what fstat said of it when it was opened, and the path it was reached by.
struct Step {
    struct stat st {};
    fs::path path;
};

// What a walk is for: the way alone (what does not exist ends it without a problem), the
// private folder at its end, or a folder at its end that no other user may change (Guarded).
enum class Goal { Way, Folder, Guarded };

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
// folder of root's or the user's that no other user may write to. Either is given opened for
// reading in `out`. Folders made on the way get `wayMode`, the last one `lastMode` (as the umask
// allows). At most two descriptors are open at once. A folder that was missing and could not be
// made is also named in `unmade` (its path and the system's cause).
std::string walk(const fs::path& path, Goal goal, bool make, Folder* out, std::string* unmade = nullptr,
                 mode_t wayMode = 0777, mode_t lastMode = 0700) {
    std::error_code ec;
    const fs::path whole = (path.is_absolute() ? path : fs::absolute(path, ec)).lexically_normal();
    if (ec) return quoted(path) + " cannot be found: " + ec.message();
    std::deque<std::string> parts;
    for (const fs::path& part : whole.relative_path())
        if (!part.empty()) parts.push_back(part.string());

    std::vector<Step> way;  // the folders from the root down to the current one
    Fd current;             // the last of them, open
    auto startAtRoot = [&]() -> std::string {
        way.assign(1, Step{{}, "/"});
        current = Fd();
        current = Fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!current || ::fstat(current.get(), &way.back().st) != 0) return "\"/\" cannot be read: " + cause();
        return {};
    };
    if (std::string problem = startAtRoot(); !problem.empty()) return problem;

    int links = 0;
    while (!parts.empty()) {
        const std::string part = std::move(parts.front());
        parts.pop_front();
        if (part.empty() || part == ".") continue;
        if (part == "..") {  // in a link's target: back to the folder that was passed
            if (way.size() == 1) continue;
            Fd up(::openat(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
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
            if (othersMayChange(parent.st)) return quoted(parent.path) + " on the way may be changed by other users";
            if (::mkdirat(current.get(), part.c_str(), last ? lastMode : wayMode) != 0 && errno != EEXIST) {
                if (unmade != nullptr) *unmade = next.string() + ": " + cause();
                return quoted(next) + " cannot be made: " + cause();
            }
            fd = Fd(::openat(current.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        }
        if (!fd) {
            if (goal == Goal::Way) return {};  // what does not exist is made below a way looked at
            return quoted(next) + " cannot be read: " + cause();
        }
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) return quoted(next) + " cannot be read: " + cause();
        if (last && goal == Goal::Folder) {
            if (S_ISLNK(st.st_mode)) return quoted(next) + " is a link";
            if (!S_ISDIR(st.st_mode)) return quoted(next) + " is not a folder";
            if (st.st_uid != us()) return quoted(next) + " belongs to user " + std::to_string(st.st_uid);
        }
        if (othersMayChange(parent.st)) return quoted(parent.path) + " on the way may be changed by other users";
        if (!trustedOwner(st.st_uid)) return quoted(next) + " on the way belongs to user " + std::to_string(st.st_uid);
        if (S_ISLNK(st.st_mode)) {
            // Root's or ours, in a folder no one else may change: its target is walked in its place.
            if (++links > kMaxLinks) return "the way to " + quoted(path) + " holds too many links";
            bool ok = false;
            const fs::path target = readLink(fd.get(), ok);
            fd = Fd();
            if (!ok || target.empty()) return quoted(next) + " on the way is a link that cannot be read";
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
        way.push_back(Step{st, next});
        current = std::move(fd);
    }
    if (goal == Goal::Way) return {};

    // The folder itself: the user's, closed to everyone else (Guarded: root's or the user's, and no
    // one else may write to it), used through what was checked.
    const Step& folder = way.back();
    if (goal == Goal::Guarded ? folder.st.st_uid != 0 && folder.st.st_uid != us() : folder.st.st_uid != us())
        return quoted(folder.path) + " belongs to user " + std::to_string(folder.st.st_uid);
    if (goal == Goal::Guarded && othersMayWrite(folder.st)) return quoted(folder.path) + " may be changed by other users";
    Fd opened(::openat(current.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    current = Fd();
    struct stat st {};
    if (!opened || ::fstat(opened.get(), &st) != 0) return quoted(folder.path) + " cannot be opened: " + cause();
    if (!sameFile(st, folder.st)) return quoted(folder.path) + " changed while it was looked at";
    if (goal == Goal::Folder && (st.st_mode & 077) != 0) {
        if (!make || ::fchmod(opened.get(), 0700) != 0) return quoted(folder.path) + " is open to other users";
    }
    if (out != nullptr) *out = Folder(opened.release());
    return {};
}

// The names in `base` that mkdtemp makes from `prefix` (`prefix` and six more characters), in
// their order.
std::vector<std::string> namesIn(const fs::path& base, const std::string& prefix) {
    std::vector<std::string> names;
    DIR* folder = ::opendir(base.c_str());
    if (folder == nullptr) return names;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0) names.push_back(name);
    }
    ::closedir(folder);
    std::sort(names.begin(), names.end());
    return names;
}

// The first by name of the user's private folders in `base` that mkdtemp made from `prefix`.
bool firstPrivateIn(const fs::path& base, const std::string& prefix, Chosen& chosen) {
    for (const std::string& name : namesIn(base, prefix)) {
        std::string problem;
        Folder folder = openPrivate(base / name, false, problem);
        if (folder) {
            chosen.path = base / name;
            chosen.folder = std::move(folder);
            return true;
        }
    }
    return false;
}

// An exclusive lock of a shared folder itself (flock on the folder), so that the processes of a
// user that find no private folder of theirs there make one between them, not one each. Another
// user can hold it too: after a few seconds it is done without.
class BaseLock {
public:
    explicit BaseLock(const fs::path& base) : fd_(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        for (int attempt = 0; fd_ && attempt < 200; ++attempt) {
            if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) return;
            if (errno != EWOULDBLOCK && errno != EINTR) break;
            ::usleep(10000);
        }
        fd_ = Fd();
    }

private:
    Fd fd_;  // closing it releases the lock
};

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

Folder openPrivate(const fs::path& path, bool make, std::string& problem) {
    Folder folder;
    problem = walk(path, Goal::Folder, make, &folder);
    if (!problem.empty()) return Folder();
    return folder;
}

std::string privateProblem(const fs::path& path) { return walk(path, Goal::Folder, false, nullptr); }

std::string wayProblem(const fs::path& path) { return walk(path, Goal::Way, false, nullptr); }

Chosen choosePrivate(const fs::path& wanted, const fs::path& base, const std::string& prefix) {
    const std::string mine = prefix + "-";
    Chosen chosen;
    // A fallback, once one is there, is the folder of every process of the user from then on.
    auto fallback = [&] {
        if (!firstPrivateIn(base, mine, chosen)) return false;
        chosen.refused = walk(wanted, Goal::Folder, false, nullptr);
        chosen.keptFallback = chosen.refused.empty();
        if (chosen.keptFallback)
            chosen.refused = "the processes of this user use " + quoted(chosen.path) + ", made while " + quoted(wanted) +
                             " was refused";
        return true;
    };
    if (fallback()) return chosen;
    // The wanted folder as it is; made or closed to others only under the lock below.
    chosen.refused = walk(wanted, Goal::Folder, false, &chosen.folder);
    if (chosen.refused.empty()) {
        chosen.path = wanted;
        return chosen;
    }
    // The wanted folder is made, and a fallback is made, only under one lock after a last look for
    // a fallback: so no process takes the wanted folder once a fallback is there (another user
    // who made the wanted folder first and removes it later splits no one).
    const BaseLock oneAtATime(base);
    if (fallback()) return chosen;
    std::string unmade;
    chosen.refused = walk(wanted, Goal::Folder, true, &chosen.folder, &unmade);
    if (!unmade.empty()) throw std::runtime_error("cannot make the folder " + unmade);
    if (chosen.refused.empty()) {
        chosen.path = wanted;
        return chosen;
    }
    std::string pattern = (base / (mine + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("no private folder (" + chosen.refused + "): mkdtemp " + pattern + ": " + cause());
    std::string problem;
    chosen.folder = openPrivate(pattern, false, problem);
    if (!chosen.folder) throw std::runtime_error("no private folder: " + problem);
    chosen.path = pattern;
    return chosen;
}

Folder openGuarded(const fs::path& path, bool make, mode_t mode, std::string& problem) {
    Folder folder;
    problem = walk(path, Goal::Guarded, make, &folder, nullptr, mode, mode);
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
