#include "kitharbor/zrfc/SafeFolders.h"

#include "platform/shell/ShellFolders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <utility>
#include <unordered_map>
#include <vector>

namespace fs = std::filesystem;

namespace kitharbor::safe {

void Fd::reset(int fd) {
    if (fd_ >= 0 && !holder_)
        ::close(fd_);
    fd_ = fd;
    holder_.reset();
}

int Fd::release() {
    int fd = fd_;
    if (fd >= 0 && holder_)
        fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    fd_ = -1;
    holder_.reset();
    return fd;
}

namespace {

constexpr int kWalk = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The folders a scope keeps open at most: the ones used last. A command works in a few folders
// at a time (a folder's files are installed or removed together), so these few serve almost
// every call, and a package of any shape leaves the process its ordinary descriptors: 64, or an
// eighth of the descriptors the process may have open when that is fewer (at least 8).
size_t keptFoldersAtMost() {
    static const size_t most = [] {
        rlimit limit {};
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
            return size_t{64};
        return std::clamp<size_t>(static_cast<size_t>(limit.rlim_cur / 8), 8, 64);
    }();
    return most;
}
// An open folder, closed when its last sharer (the scope, an Fd) lets go.
struct OpenFolder {
    int fd;
    explicit OpenFolder(int descriptor) : fd(descriptor) {}
    ~OpenFolder() { ::close(fd); }
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
};

struct KeptFolder {
    std::shared_ptr<const OpenFolder> folder;
    uint64_t used = 0;  // when it was used last (the scope's count of uses)
    dev_t device = 0;   // which folder it is
    ino_t inode = 0;
    // No other user can move it: it and every folder on its way are held by this user or root,
    // and no other user may rename entries of the folders on its way (checked: false).
    bool settled = false;
    uid_t owner = 0;
    mode_t mode = 0;
};

struct Kept {
    int depth = 0;
    std::vector<fs::path> roots;
    std::map<std::string, KeptFolder, std::less<>> folders;  // native path -> its folder
    std::map<std::string, std::shared_ptr<const OpenFolder>, std::less<>> rootFolders;  // for the checks
    std::vector<std::string> moved;  // kept folders found moved: every path through them is refused
    uint64_t uses = 0;
    // Windows path text -> its translation, as text (a std::filesystem::path keeps a list of its
    // parts beside, which for the folders of a deep tree would cost the square of its depth), and
    // the bytes they take.
    std::unordered_map<std::u16string, std::string> natives;
    size_t nativeBytes = 0;
};

thread_local Kept t_kept;
thread_local std::string t_refusal;
thread_local std::string t_resourceFailure;
thread_local std::string t_resourcePath;  // the path t_resourceFailure names
thread_local int t_resourceError = 0;
thread_local bool t_allocationFailed = false;  // since ClearResourceFailure
// Whether the system opens a path without following any link in one call (openat2): where it
// does not (an older kernel, a filter that refuses the call), a kept folder is checked by a walk.
thread_local bool t_openat2 = true;

std::string rootOf(std::string_view path);
Fd walkFolder(std::string_view path, bool keeping);
void refuse(const fs::path& part, const char* what, int error);

// Forgets the kept folders at or below `path` (absolute, normal).
void forgetKept(std::string_view path);

// Where the path of a kept folder leads now: to it still; to another folder or nowhere while it
// stands elsewhere (it was moved, or a link or another folder put in its place); or to another
// folder or nowhere, the kept one being removed.
enum class Still { there, moved, gone };

Still stillThere(std::string_view path, const KeptFolder& kept) {
    const std::string root = rootOf(path);
    struct stat st {};
    bool reached = false;
    if (root.size() >= path.size()) {
        // A root, taken as the environment names it.
        reached = ::stat(std::string(path).c_str(), &st) == 0;
    } else {
        const std::string rest(path.substr(root == "/" ? 1 : root.size() + 1));
        int fd = -1;
        if (t_openat2) {
            auto& at = t_kept.rootFolders[root];
            if (!at) {
                const int opened = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
                if (opened >= 0)
                    at = std::make_shared<const OpenFolder>(opened);
            }
            open_how how {};
            how.flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
            how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
            fd = at ? static_cast<int>(::syscall(SYS_openat2, at->fd, rest.c_str(), &how, sizeof how)) : -1;
            if (fd < 0 && (errno == ENOSYS || errno == EPERM || errno == E2BIG))
                t_openat2 = false;
        }
        if (!t_openat2) {
            const std::string refusal = t_refusal;
            fd = walkFolder(path, false).release();
            t_refusal = refusal;
        }
        reached = fd >= 0 && ::fstat(fd, &st) == 0;
        if (fd >= 0)
            ::close(fd);
    }
    if (reached && st.st_dev == kept.device && st.st_ino == kept.inode)
        return Still::there;
    struct stat own {};
    return ::fstat(kept.folder->fd, &own) == 0 && own.st_nlink > 0 ? Still::moved : Still::gone;
}

// The kept folder `path`, as an Fd sharing it, while its path still leads to it (checked now,
// at its use); invalid when it is not kept. One that is gone (removed) is forgotten and walked
// to again; one that was moved is forgotten and refused (`moved`): what the command did in it
// is no longer where its path says.
bool within(std::string_view path, std::string_view root);

// Refuses `path` when it leads through a kept folder found moved before (`moved` true).
bool throughMoved(std::string_view path, bool& moved) {
    for (const std::string& folder : t_kept.moved)
        if (within(path, folder)) {
            refuse(fs::path(folder), "was moved or replaced while the change was using it", ESTALE);
            return moved = true;
        }
    return false;
}

Fd keptFolder(std::string_view path, bool& moved) {
    moved = false;
    if (!t_kept.moved.empty() && throughMoved(path, moved))
        return Fd();
    const auto kept = t_kept.folders.find(path);
    if (kept == t_kept.folders.end())
        return Fd();
    const Still still = kept->second.settled ? Still::there : stillThere(path, kept->second);
    if (still != Still::there) {
        forgetKept(path);
        if (still == Still::moved) {
            t_kept.moved.emplace_back(path);
            throughMoved(path, moved);
        }
        return Fd();
    }
    kept->second.used = ++t_kept.uses;
    return Fd::Shared(kept->second.folder, kept->second.folder->fd);
}

// A folder of unknown standing: what is reached from it is checked at each use.
const KeptFolder kUnsettled{};

// Whether a folder owned by `owner`, in a folder `parent` (kept), can be moved by no other user:
// `parent` cannot, is this user's or root's, and only they may rename its entries (no group or
// other write, or the sticky bit and the folder this user's or root's). A root has no parent
// (null): it is taken as the environment names it.
bool settledIn(const KeptFolder* parent, uid_t owner) {
    if (parent == nullptr)
        return true;
    const uid_t me = ::geteuid();
    const auto trusted = [&](uid_t uid) { return uid == me || uid == 0; };
    return parent->settled && trusted(parent->owner) &&
           ((parent->mode & 022) == 0 || ((parent->mode & S_ISVTX) != 0 && trusted(owner)));
}

// Keeps `fd` (now the scope's) as the folder `path`, reached from the kept folder `parent` (null
// for a root), in place of the one used longest ago when the scope keeps as many as it may;
// answers it as an Fd sharing it.
Fd keepFolder(std::string_view path, int fd, const KeptFolder* parent = nullptr) {
    auto folder = std::make_shared<const OpenFolder>(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return Fd::Shared(std::move(folder), fd);  // not kept: it could not be checked later
    if (t_kept.folders.size() >= keptFoldersAtMost()) {
        auto oldest = t_kept.folders.begin();
        for (auto it = t_kept.folders.begin(); it != t_kept.folders.end(); ++it)
            if (it->second.used < oldest->second.used)
                oldest = it;
        t_kept.folders.erase(oldest);  // closed once no Fd shares it any more
    }
    const bool settled = settledIn(parent, st.st_uid);
    KeptFolder& kept = t_kept.folders[std::string(path)];
    kept.folder = folder;
    kept.used = ++t_kept.uses;
    kept.device = st.st_dev;
    kept.inode = st.st_ino;
    kept.settled = settled;
    kept.owner = st.st_uid;
    kept.mode = st.st_mode;
    return Fd::Shared(std::move(folder), fd);
}

// A folder or a file opened without following a link (a file also without waiting on a pipe
// planted in its place).
constexpr int kOpenListing = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int kOpenReading = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

std::string readLinkAt(int folder, const char* name, size_t size) {
    std::string target(size + 1, '\0');
    const ssize_t n = ::readlinkat(folder, name, target.data(), target.size());
    if (n < 0 || static_cast<size_t>(n) >= target.size())
        return {};
    target.resize(static_cast<size_t>(n));
    return target;
}

// Whether `error` is the want of what a command cannot get more of while it runs: room on a
// disk, descriptors, memory.
bool isLack(int error) {
    return error == ENOSPC || error == EDQUOT || error == EMFILE || error == ENFILE || error == ENOMEM;
}

// Notes that a write or an open at the path `at()` gives failed with `error`, when that was for
// want of room, descriptors or memory (NoteResourceFailure); errno is `error` afterwards.
template <typename Path>
void noteLack(const Path& at, int error) {
    if (isLack(error))
        NoteResourceFailure(at(), error);
    errno = error;
}

// Notes a failed write in `folder` when it was for want of room (or descriptors, or memory);
// errno stays as it was.
void noteRoom(int folder) {
    noteLack([&] { return PathOf(folder); }, errno);
}

std::vector<fs::path> currentRoots() {
    std::vector<fs::path> roots;
    const auto add = [&](const fs::path& p) {
        if (!p.empty() && p.is_absolute())
            roots.push_back(p.lexically_normal());
    };
    try {
        add(platform::shell::root());
        using platform::shell::KnownFolder;
        for (KnownFolder k : {KnownFolder::Profile, KnownFolder::RoamingAppData, KnownFolder::LocalAppData,
                              KnownFolder::Temp})
            add(platform::shell::knownFolder(k));
    } catch (const std::exception&) {
    }
    for (fs::path& p : roots)
        if (!p.has_filename() && p != p.root_path())
            p = p.parent_path();
    return roots;
}

// Whether `path` is `root` or lies below it, comparing whole parts (both absolute and normal).
bool within(std::string_view path, std::string_view root) {
    if (root == "/")
        return !path.empty() && path.front() == '/';
    return path.substr(0, root.size()) == root && (path.size() == root.size() || path[root.size()] == '/');
}

// The root a path (absolute, normal) is walked from: the longest of the roots it lies in, else
// the file system's.
std::string rootOf(std::string_view path) {
    std::vector<fs::path> current;
    const std::vector<fs::path>& roots = t_kept.depth > 0 ? t_kept.roots : (current = currentRoots());
    std::string_view best = "/";
    for (const fs::path& r : roots)
        if (r.native().size() > best.size() && within(path, r.native()))
            best = r.native();
    return std::string(best);
}

void refuse(const fs::path& part, const char* what, int error) {
    t_refusal = "\"" + part.string() + "\" " + what;
    errno = error;
}

// Why `name` in `folder` could not be walked into: a link or not a folder is a refusal.
void classify(int folder, const std::string& name, const fs::path& part, int error) {
    struct stat st {};
    if (error == ENOTDIR || error == ELOOP) {
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            refuse(part, "is a link", ELOOP);
        else
            errno = ENOTDIR;  // a file where a folder belongs: the operation fails as it would anyway
        return;
    }
    errno = error;
}

// Refuses a path longer than a path can be (ENAMETOOLONG), naming its start.
void refuseLong(std::string_view path) {
    t_refusal = "a path of " + std::to_string(path.size()) + " bytes (\"" + std::string(path.substr(0, 64)) +
                "...\") is longer than a path can be";
    errno = ENAMETOOLONG;
}

// An O_PATH descriptor of the folder `path` (absolute, normal): walked from its root, one part
// at a time, or within a FolderScope from the deepest folder on the way that it keeps (each
// folder reached kept in turn); invalid on failure. The walk holds two descriptors at a time.
Fd openFolderFd(std::string_view path) {
    if (path.size() > kLongestPath) {
        refuseLong(path);
        return Fd();
    }
    return walkFolder(path, t_kept.depth > 0);
}

// The walk of openFolderFd; `keeping`: within a FolderScope, from the deepest folder on the way
// that it keeps (still where its path leads), each folder reached kept in turn.
Fd walkFolder(std::string_view path, bool keeping) {
    bool moved = false;
    if (keeping) {
        if (Fd kept = keptFolder(path, moved))
            return kept;  // the most calls: a folder reached before
        if (moved)
            return Fd();
    }
    const std::string root = rootOf(path);
    Fd at;
    // Where the walk stands: `at` is the folder path[0, reached), or the file system's root when
    // `reached` is 0; the next part starts after the slash at `reached`.
    size_t reached = 0;
    if (keeping) {
        for (size_t end = path.size(); end >= root.size() && end > 0; end = path.rfind('/', end - 1)) {
            if ((at = keptFolder(path.substr(0, end), moved))) {
                reached = end;
                break;
            }
            if (moved)
                return Fd();
        }
    }
    if (!at) {
        // The root itself is taken as the environment names it.
        const int fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return Fd();
        at = keeping ? keepFolder(root, fd) : Fd(fd);
        reached = root == "/" ? 0 : root.size();
    }
    while (reached + 1 < path.size()) {
        const size_t start = reached + 1;
        const size_t end = std::min(path.find('/', start), path.size());
        const std::string name(path.substr(start, end - start));
        if (!IsPlainName(name)) {
            errno = EINVAL;
            return Fd();
        }
        const int fd = ::openat(at.get(), name.c_str(), kWalk);
        if (fd < 0) {
            classify(at.get(), name, fs::path(path.substr(0, end)), errno);
            return Fd();
        }
        if (keeping) {
            // The folder it was reached from, when the scope still keeps it (its parent's rules).
            const auto parent = t_kept.folders.find(path.substr(0, reached == 0 ? 1 : reached));
            at = keepFolder(path.substr(0, end), fd, parent == t_kept.folders.end() ? &kUnsettled : &parent->second);
        } else {
            at = Fd(fd);
        }
        reached = end;
    }
    return at;
}

void forgetKept(std::string_view path) {
    for (auto it = t_kept.folders.lower_bound(path); it != t_kept.folders.end() && it->first.compare(0, path.size(), path) == 0;) {
        if (within(it->first, path))
            it = t_kept.folders.erase(it);
        else
            ++it;
    }
}

// The names in `folder` without "." and ".." into `names`; false (errno set) when it cannot be
// listed whole (the folder is not known to be empty then).
bool listNames(int folder, std::vector<std::string>& names) {
    const int fd = ::openat(folder, ".", kOpenListing);  // its own position in the listing
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (dir == nullptr) {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        errno = error;
        return false;
    }
    // errno is read only where readdir ends: an allocation that succeeds may still set it (an
    // allocator arena that could not be made when the address space is limited).
    int error = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            error = errno;
            break;
        }
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
            names.emplace_back(name);
    }
    ::closedir(dir);
    errno = error;
    return error == 0;
}

// The folders of a tree walk (RemoveAt, CopyAt) open at once: the deepest ones entered. A folder
// above them is opened again when the walk comes back up to it, from the folder below it, so a
// walk holds this many descriptors whatever the depth of its tree. Two: a copy (two walks) and
// what it writes then take seven at most, which a command at the installer's floor of 40
// descriptors has to spare beside its databases, journal and kept folders (about 34).
constexpr size_t kTreeWalkOpen = 2;

// A walk down a tree from a folder `top` (the caller's, never closed here), one folder at a time,
// never following a link. A folder opened again on the way back up ("..") is used only while it
// is the very folder the walk entered (the same device and inode): otherwise the tree was moved
// under the walk (by another user), which stops, refusing the folder by its path (LastRefusal).
class TreeWalk {
public:
    explicit TreeWalk(int top) : top_(top) {}
    // The folder the walk stands in: the one entered last, or the top.
    int at() const { return levels_.empty() ? top_ : levels_.back().fd.get(); }
    // Whether the walk stopped for a folder moved under it (refused).
    bool lost() const { return lost_; }
    // The name of the folder it stands in, in the folder above it.
    const std::string& name() const { return levels_.back().name; }
    // Enters the folder `name` of the one it stands in (opened for listing); `st` is what it is.
    bool down(const std::string& name, struct stat& st) {
        Fd fd(::openat(at(), name.c_str(), kOpenListing));
        if (!fd || ::fstat(fd.get(), &st) != 0) {
            const int error = errno;
            if (error == ENOTDIR || error == ELOOP)
                errno = ENOTDIR;  // not a folder (a link is not followed)
            else
                noteLack([&] { return path(name); }, error);
            return false;
        }
        levels_.push_back({name, st.st_dev, st.st_ino, std::move(fd)});
        if (levels_.size() > kTreeWalkOpen)
            levels_[levels_.size() - kTreeWalkOpen - 1].fd.reset();
        return true;
    }
    // Back up to the folder above; `left` gets the descriptor of the folder it leaves. False when
    // the folder above cannot be opened again, or is no longer the one entered (a refusal).
    bool up(Fd& left) {
        left = std::move(levels_.back().fd);
        levels_.pop_back();
        if (levels_.empty() || levels_.back().fd)
            return true;
        Level& above = levels_.back();
        Fd fd(::openat(left.get(), "..", kOpenListing));
        struct stat st {};
        if (!fd || ::fstat(fd.get(), &st) != 0) {
            noteLack([&] { return path(); }, errno);
            return false;
        }
        if (st.st_dev != above.device || st.st_ino != above.inode)
            return moved(path());
        above.fd = std::move(fd);
        return true;
    }
    // Whether `name` in the folder it stands in is still the folder `st` that was entered.
    bool same(const std::string& name, const struct stat& st) {
        struct stat now {};
        if (::fstatat(at(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT;
        return (now.st_dev == st.st_dev && now.st_ino == st.st_ino) || moved(path(name));
    }
    // The path of the folder it stands in, or of `below` in it (for the messages).
    std::string path(const std::string& below = std::string()) const {
        std::string text = PathOf(top_);
        for (const Level& level : levels_)
            text += "/" + level.name;
        return below.empty() ? text : text + "/" + below;
    }

private:
    bool moved(const std::string& folder) {
        lost_ = true;
        refuse(fs::path(folder), "was moved or replaced while the change was using it", ESTALE);
        return false;
    }
    struct Level {
        std::string name;
        dev_t device;
        ino_t inode;
        Fd fd;  // closed while it is not one of the deepest
    };
    int top_;
    std::vector<Level> levels_;
    bool lost_ = false;
};

fs::path normal(const fs::path& native) {
    if (IsNormalAbsolute(native.native()))
        return native;
    fs::path p = native.lexically_normal();
    if (!p.has_filename() && p != p.root_path())
        p = p.parent_path();
    return p;
}

}  // namespace

bool IsPlainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

std::string RandomName() {
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        uint64_t mix = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                       (static_cast<uint64_t>(::getpid()) << 32);
        for (unsigned char& b : bytes) {
            b = static_cast<unsigned char>(mix >> 33);
            mix = mix * 6364136223846793005ull + 1442695040888963407ull;
        }
    }
    std::string out;
    for (const unsigned char b : bytes)
        out += letters[b % (sizeof letters - 1)];
    return out;
}

std::vector<std::string> NamesIn(int folder) {
    std::vector<std::string> names;
    if (!listNames(folder, names))
        names.clear();
    return names;
}

bool RemoveAt(int folder, const std::string& name) {
    if (!IsPlainName(name)) {
        errno = EINVAL;
        return false;
    }
    if (::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT)
        return true;
    if (errno != EISDIR && errno != EPERM)
        return false;
    // A folder: emptied entry by entry, depth first, then removed. What kept an entry from going
    // (too many open files, a listing that could not be read, a denied access) is the removal's
    // cause, not the "not empty" of the folders above it; the other entries still go.
    struct Pending {
        std::vector<std::string> names;  // its entries, listed when it was entered
        size_t next = 0;
        bool failed = false;  // an entry of it stays
        struct stat st {};
    };
    TreeWalk walk(folder);
    std::vector<Pending> pending;
    int failure = 0;
    const auto fail = [&](int error) {
        if (failure == 0)
            failure = error;
        if (!pending.empty())
            pending.back().failed = true;
    };
    // Enters the folder `entry` (whose removal as a file failed with `unlinkError`).
    const auto enter = [&](const std::string& entry, int unlinkError) {
        Pending level;
        if (!walk.down(entry, level.st)) {
            if (errno != ENOENT)
                fail(errno == ENOTDIR ? unlinkError : errno);
            return;
        }
        if (!listNames(walk.at(), level.names)) {
            noteLack([&] { return walk.path(); }, errno);
            fail(errno);
            level.failed = true;
        }
        pending.push_back(std::move(level));
    };
    enter(name, errno);
    while (!pending.empty()) {
        Pending& level = pending.back();
        if (level.next < level.names.size()) {
            const std::string& entry = level.names[level.next++];
            if (::unlinkat(walk.at(), entry.c_str(), 0) == 0 || errno == ENOENT)
                continue;
            if (errno == EISDIR || errno == EPERM)
                enter(entry, errno);
            else
                fail(errno);
            continue;
        }
        const bool failed = level.failed;
        const struct stat st = level.st;
        const std::string left = walk.name();
        pending.pop_back();
        Fd leftFd;
        if (!walk.up(leftFd))
            return false;
        leftFd.reset();
        if (failed) {
            fail(failure);
            continue;
        }
        // The emptied folder goes while it is the one emptied.
        if (!walk.same(left, st)) {
            if (walk.lost())
                return false;
            fail(errno);
            continue;
        }
        if (::unlinkat(walk.at(), left.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            fail(errno);
    }
    errno = failure;
    return failure == 0;
}

namespace {
NamingObserver g_namingObserver = nullptr;
// Set while CopyFileWhole writes the copy of a move across file systems.
thread_local bool g_unsyncedCopy = false;
}  // namespace

void SetNamingObserver(NamingObserver observer) { g_namingObserver = observer; }
bool HasNamingObserver() { return g_namingObserver != nullptr; }
bool TellNaming(int folder, const std::string& name, const struct stat& file, bool unsynced) {
    errno = 0;
    return g_namingObserver == nullptr || g_namingObserver(folder, name, file, unsynced);
}

bool CopyFileWhole(int source, const struct stat& st, int into, const std::string& to, bool replace, bool durable) {
    const auto fill = [&](int out) {
        if (::lseek(source, 0, SEEK_SET) != 0)
            return false;
        bool ok = CopyData(source, out);
        ok = ::fchmod(out, st.st_mode & 07777) == 0 && ok;
        const timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
        return ::futimens(out, times) == 0 && ok;
    };
    return WriteFileAt(into, to, fill, replace, durable);
}

bool MoveFileAt(int from, const std::string& name, int into, const std::string& to, bool replace, bool durable) {
    if (!IsPlainName(name) || !IsPlainName(to)) {
        errno = EINVAL;
        return false;
    }
    struct stat st {}, target {};
    if (::fstatat(from, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || ::fstat(into, &target) != 0)
        return false;
    if (st.st_dev == target.st_dev || !S_ISREG(st.st_mode)) {
        // A rename keeps the file: what will stand there is the file as it is.
        if (!S_ISDIR(st.st_mode) && !TellNaming(into, to, st, false)) {
            if (errno == 0)
                errno = EIO;
            return false;
        }
        if (::renameat2(from, name.c_str(), into, to.c_str(), replace ? 0 : RENAME_NOREPLACE) == 0)
            return true;
        if (errno != EXDEV || !S_ISREG(st.st_mode))
            return false;  // (one file system seen through two mounts: copied as below)
    }
    // Another file system: copied whole, then removed here.
    const Fd source(::openat(from, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!source || ::fstat(source.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        errno = EXDEV;
        return false;
    }
    g_unsyncedCopy = true;
    const bool copied = CopyFileWhole(source.get(), st, into, to, replace, durable);
    g_unsyncedCopy = false;
    if (!copied)
        return false;
    if (::unlinkat(from, name.c_str(), 0) != 0) {
        const int error = errno;
        ::unlinkat(into, to.c_str(), 0);
        errno = error;
        return false;
    }
    return true;
}

bool WriteFileAt(int folder, const std::string& name, const std::function<bool(int out)>& fill, bool replace,
                 bool durable) {
    if (!IsPlainName(name)) {
        errno = EINVAL;
        return false;
    }
    // The content and its durability; 0 or why not.
    const auto write = [&](int out) {
        errno = 0;
        if (!fill(out))
            return errno != 0 ? errno : EIO;
        return durable && ::fsync(out) != 0 ? errno : 0;
    };
    const auto fail = [&](int error) {
        errno = error;
        noteRoom(folder);
        return false;
    };
    // A name of its own beside `name`, for a file `link` puts there (EEXIST: taken, another).
    const auto freeName = [&](const std::function<bool(const std::string&)>& link) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string temp = name + "." + RandomName();
            if (link(temp))
                return temp;
            if (errno != EEXIST)
                break;
        }
        return std::string();
    };
    // What will take the name is told first (an observer records it before it stands there).
    const auto tell = [&](int out) {
        struct stat st {};
        if (!HasNamingObserver())
            return 0;
        if (::fstat(out, &st) != 0)
            return errno;
        return TellNaming(folder, name, st, !durable && g_unsyncedCopy) ? 0 : (errno != 0 ? errno : EIO);
    };
    const int unnamed = ::openat(folder, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0600);
    if (unnamed >= 0) {
        int error = write(unnamed);
        if (error == 0)
            error = tell(unnamed);
        // Named through /proc (no privilege needed), else by the descriptor itself (root's way).
        const std::string proc = "/proc/self/fd/" + std::to_string(unnamed);
        const auto linkAs = [&](const std::string& as) {
            if (::linkat(AT_FDCWD, proc.c_str(), folder, as.c_str(), AT_SYMLINK_FOLLOW) == 0)
                return true;
            return errno != EEXIST && ::linkat(unnamed, "", folder, as.c_str(), AT_EMPTY_PATH) == 0;
        };
        bool named = false;
        if (error == 0) {
            named = linkAs(name);
            if (!named && errno == EEXIST) {
                if (!replace) {
                    error = EEXIST;
                } else {
                    // A file stands there: named beside it, then renamed over it in one step.
                    const std::string temp = freeName(linkAs);
                    named = !temp.empty();
                    if (!named) {
                        error = errno;
                    } else if (::renameat(folder, temp.c_str(), folder, name.c_str()) != 0) {
                        error = errno;
                        ::unlinkat(folder, temp.c_str(), 0);
                        named = false;
                    }
                }
            } else if (!named && errno != EPERM && errno != ENOENT && errno != EOPNOTSUPP) {
                error = errno;
            }
        }
        if (::close(unnamed) != 0 && error == 0)
            error = errno;
        if (error != 0) {
            if (named)
                ::unlinkat(folder, name.c_str(), 0);
            return fail(error);
        }
        if (named)
            return true;
        // The file could not be named (no /proc, no privilege): the named way below.
    } else if (errno == ENOSPC || errno == EDQUOT) {
        return fail(errno);
    }
    int out = -1;
    const std::string temp = freeName([&](const std::string& as) {
        out = ::openat(folder, as.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        return out >= 0;
    });
    if (out < 0)
        return fail(errno);
    int error = write(out);
    if (error == 0)
        error = tell(out);
    if (::close(out) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::renameat2(folder, temp.c_str(), folder, name.c_str(), replace ? 0 : RENAME_NOREPLACE) != 0)
        error = errno;
    if (error != 0) {
        ::unlinkat(folder, temp.c_str(), 0);
        return fail(error);
    }
    return true;
}

namespace {

// What copyEntry did with an entry: copied it (a file or a link), failed, or found a folder.
enum class Copied { done, failed, folder };

// Copies `name` of `from` as `to` in `into` when it is a file or a link; `st` is what it is.
Copied copyEntry(int from, const std::string& name, int into, const std::string& to, CopyKind kind,
                 struct stat& st) {
    const bool keep = kind != CopyKind::restore;
    const bool durable = kind == CopyKind::keep;
    const uid_t me = ::geteuid();
    if (::fstatat(from, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return Copied::failed;
    if (!keep && st.st_uid != me) {
        errno = EPERM;
        return Copied::failed;
    }
    if (S_ISDIR(st.st_mode))
        return Copied::folder;
    if (S_ISLNK(st.st_mode)) {
        const std::string target = readLinkAt(from, name.c_str(), static_cast<size_t>(st.st_size) + 256);
        if (target.empty())
            return Copied::failed;
        if (::symlinkat(target.c_str(), into, to.c_str()) == 0)
            return Copied::done;
        noteRoom(into);
        return Copied::failed;
    }
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return Copied::failed;
    }
    Fd in(::openat(from, name.c_str(), kOpenReading));
    struct stat opened {};
    if (!in || ::fstat(in.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || (!keep && opened.st_uid != me)) {
        if (!in)
            noteLack([&] { return PathOf(from) + "/" + name; }, errno);
        errno = in ? EPERM : errno;
        return Copied::failed;
    }
    // A kept copy stays readable for its owner, who puts it back.
    const mode_t mode = (opened.st_mode & 07777) | (keep ? S_IRUSR : 0);
    const timespec times[2] = {opened.st_atim, opened.st_mtim};
    return WriteFileAt(
               into, to,
               [&](int out) {
                   return ::lseek(in.get(), 0, SEEK_SET) == 0 && CopyData(in.get(), out) &&
                          ::fchmod(out, mode) == 0 && ::futimens(out, times) == 0;
               },
               false, durable)
               ? Copied::done
               : Copied::failed;
}

// Whether the entry `name` of `at` (status `st`) is what the entry `keptName` of `kept` (status
// `keptSt`) is: a file of the same content, or a link to the same place.
bool sameEntry(int kept, const std::string& keptName, const struct stat& keptSt, int at, const std::string& name,
               const struct stat& st) {
    if (S_ISLNK(keptSt.st_mode) && S_ISLNK(st.st_mode)) {
        const std::string target = readLinkAt(kept, keptName.c_str(), static_cast<size_t>(keptSt.st_size) + 256);
        return !target.empty() && readLinkAt(at, name.c_str(), target.size() + 1) == target;
    }
    if (!S_ISREG(keptSt.st_mode) || !S_ISREG(st.st_mode) || keptSt.st_size != st.st_size)
        return false;
    const Fd a(::openat(kept, keptName.c_str(), kOpenReading)), b(::openat(at, name.c_str(), kOpenReading));
    return a && b && SameContent(a.get(), b.get());
}

// Copies the folder tree `name` of `from` as `to` in `into`: one folder at a time, depth first,
// each folder made under a name of its own when the copy is kept and named once it is complete.
// A tree copied into a folder within itself never copies what it made (it would grow without
// end). The two walks (of the source and of the copy) hold a bounded number of descriptors
// whatever the depth. What a failed copy made stays (copyTree takes it away). With `stays` (a
// copy back out), the copy goes around what stands at `to`: a folder of this user's there is
// entered rather than made, an entry there that the source holds alike stays as it is, and any
// other entry there stays too, its path below `to` added to `stays`.
bool copyTreeWalk(int from, const std::string& name, int into, const std::string& to, CopyKind kind,
                  std::vector<std::string>* stays = nullptr) {
    const bool keep = kind != CopyKind::restore;
    const bool durable = kind == CopyKind::keep;
    const uid_t me = ::geteuid();
    std::set<std::pair<dev_t, ino_t>> made;
    struct Pending {
        std::vector<std::string> names;  // the source folder's entries, listed when it was entered
        size_t next = 0;
        struct stat source {};
        struct stat made {};
        std::string made_as, named;  // the copy's name while it is made, and once it is complete
        std::string below;           // its path below `to`
    };
    TreeWalk source(from), copy(into);
    std::vector<Pending> pending;
    // Enters the source folder `entry` and makes its copy `as` (or enters the folder `as` that
    // stands there, when `standing`): false on failure; true with nothing entered for a folder of
    // this very copy.
    const auto enter = [&](const std::string& entry, const std::string& as, const std::string& below, bool standing) {
        Pending level;
        if (!source.down(entry, level.source))
            return false;
        const bool foreign = !keep && level.source.st_uid != me;
        if (foreign || made.count({level.source.st_dev, level.source.st_ino})) {
            // Another user's folder is not copied back; a folder of this very copy not again.
            Fd left;
            if (!source.up(left))
                return false;
            errno = EPERM;
            return !foreign;
        }
        if (!listNames(source.at(), level.names)) {
            noteLack([&] { return source.path(); }, errno);
            return false;
        }
        level.named = as;
        level.made_as = keep ? as + ".part" : as;
        level.below = below;
        if (!standing && ::mkdirat(copy.at(), level.made_as.c_str(), 0700) != 0) {
            noteRoom(copy.at());
            return false;
        }
        if (!copy.down(level.made_as, level.made))
            return false;
        std::vector<std::string> there;
        if (standing && !listNames(copy.at(), there)) {
            noteLack([&] { return copy.path(); }, errno);
            return false;
        }
        const std::set<std::string> held(level.names.begin(), level.names.end());
        for (const std::string& other : there)
            if (!held.count(other))
                stays->push_back(below.empty() ? other : below + "/" + other);
        made.insert({level.made.st_dev, level.made.st_ino});
        pending.push_back(std::move(level));
        return true;
    };
    // Finishes the folder the walks stand in (its copy complete): back up, its copy given the
    // source's mode and times (made durable when kept), and named.
    const auto finish = [&]() {
        const Pending level = std::move(pending.back());
        pending.pop_back();
        Fd leftSource, leftCopy;
        if (!source.up(leftSource) || !copy.up(leftCopy))
            return false;
        const timespec times[2] = {level.source.st_atim, level.source.st_mtim};
        if (::fchmod(leftCopy.get(), (level.source.st_mode & 07777) | (keep ? S_IRWXU : 0)) != 0 ||
            ::futimens(leftCopy.get(), times) != 0 || (durable && ::fsync(leftCopy.get()) != 0))
            return false;
        if (keep && (!copy.same(level.made_as, level.made) ||
                     ::renameat2(copy.at(), level.made_as.c_str(), copy.at(), level.named.c_str(), RENAME_NOREPLACE) != 0))
            return false;
        return true;
    };
    bool ok = enter(name, to, std::string(), stays != nullptr);
    while (ok && !pending.empty()) {
        Pending& level = pending.back();
        if (level.next == level.names.size()) {
            ok = finish();
            continue;
        }
        const std::string entry = level.names[level.next++];
        const std::string below = level.below.empty() ? entry : level.below + "/" + entry;
        struct stat st {}, there {};
        if (stays != nullptr && ::fstatat(copy.at(), entry.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
            // Something stands there: a folder of this user's is gone into, what is alike stays.
            if (::fstatat(source.at(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                return false;
            if (S_ISDIR(st.st_mode) && S_ISDIR(there.st_mode) && there.st_uid == me)
                ok = enter(entry, entry, below, true);
            else if (S_ISDIR(st.st_mode) || !sameEntry(source.at(), entry, st, copy.at(), entry, there))
                stays->push_back(below);
            continue;
        }
        if (stays != nullptr && errno != ENOENT)
            return false;
        const Copied copied = copyEntry(source.at(), entry, copy.at(), entry, kind, st);
        ok = copied == Copied::done || (copied == Copied::folder && enter(entry, entry, below, false));
    }
    return ok;
}

// copyTreeWalk, and on failure nothing left under the copy's name (taken away once the walks
// let go of their descriptors).
bool copyTree(int from, const std::string& name, int into, const std::string& to, CopyKind kind) {
    if (copyTreeWalk(from, name, into, to, kind))
        return true;
    const int error = errno;
    RemoveAt(into, kind != CopyKind::restore ? to + ".part" : to);
    errno = error;
    return false;
}

}  // namespace

bool SameContent(int a, int b) {
    std::vector<char> x(1 << 16), y(1 << 16);
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(a, x.data(), x.size(), at);
        if (got < 0)
            return false;
        ssize_t other = 0;
        while (other < got) {
            const ssize_t n = ::pread(b, y.data() + other, static_cast<size_t>(got - other), at + other);
            if (n <= 0)
                return false;
            other += n;
        }
        if (got == 0)
            return ::pread(b, y.data(), 1, at) == 0;
        if (std::memcmp(x.data(), y.data(), static_cast<size_t>(got)) != 0)
            return false;
        at += got;
    }
}

bool RestoreAround(int from, const std::string& name, int into, const std::string& to, std::vector<std::string>& stays) {
    if (!IsPlainName(name) || !IsPlainName(to)) {
        errno = EINVAL;
        return false;
    }
    struct stat there {};
    if (::fstatat(into, to.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT && CopyAt(from, name, into, to, CopyKind::restore);
    if (!S_ISDIR(there.st_mode) || there.st_uid != ::geteuid()) {
        stays.emplace_back();  // not a folder of this user's: it stays whole
        return true;
    }
    return copyTreeWalk(from, name, into, to, CopyKind::restore, &stays);
}

bool CopyAt(int from, const std::string& name, int into, const std::string& to, CopyKind kind) {
    if (!IsPlainName(name) || !IsPlainName(to)) {
        errno = EINVAL;
        return false;
    }
    struct stat st {};
    const Copied copied = copyEntry(from, name, into, to, kind, st);
    return copied == Copied::done || (copied == Copied::folder && copyTree(from, name, into, to, kind));
}

void NoteResourceFailure(const std::string& path, int error) {
    if (!isLack(error))
        return;
    const std::string named = "\"" + (path.empty() ? std::string("?") : path) + "\" ";
    t_resourcePath = path;
    t_resourceFailure = named + (error == ENOSPC || error == EDQUOT ? "has no room left (" : "cannot be opened (") +
                        std::strerror(error) + ")";
    t_resourceError = error;
}

void NoteAllocationFailure() noexcept { t_allocationFailed = true; }

bool AllocationFailed() noexcept { return t_allocationFailed; }

const std::string& ResourceFailure() {
    if (t_allocationFailed && t_resourceFailure.empty()) {
        // Said once the failed step let go of what it held.
        try {
            t_resourceFailure = "the installer has run out of memory";
            t_resourceError = ENOMEM;
        } catch (const std::bad_alloc&) {
        }
    }
    return t_resourceFailure;
}

int ResourceError() { return ResourceFailure().empty() ? 0 : t_resourceError; }

const std::string& ResourcePath() { return t_resourcePath; }

void ClearResourceFailure() {
    t_resourceFailure.clear();
    t_resourcePath.clear();
    t_allocationFailed = false;
}

std::string PathOf(int folder) {
    const std::string proc = "/proc/self/fd/" + std::to_string(folder);
    return readLinkAt(AT_FDCWD, proc.c_str(), 4096);
}

bool WriteAll(int fd, const void* data, size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t put = ::write(fd, bytes, size);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        bytes += put;
        size -= static_cast<size_t>(put);
    }
    return true;
}

bool CopyData(int in, int out) {
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got == 0;
        if (!WriteAll(out, buffer, static_cast<size_t>(got)))
            return false;
    }
}

bool IsNormalAbsolute(std::string_view native) {
    if (native.size() < 2 || native.front() != '/' || native.back() == '/' ||
        native.find('\0') != std::string_view::npos)
        return false;
    for (size_t start = 1; start <= native.size();) {
        const size_t end = std::min(native.find('/', start), native.size());
        const std::string_view part = native.substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        start = end + 1;
    }
    return true;
}

Fd OpenParent(const std::string& native, std::string& name) {
    // A file in a folder reached before (most calls of a command): no walk, no normalising.
    if (t_kept.depth > 0 && IsNormalAbsolute(native)) {
        const size_t slash = native.rfind('/');
        if (slash > 0) {
            t_refusal.clear();
            bool moved = false;
            if (Fd kept = keptFolder(std::string_view(native).substr(0, slash), moved)) {
                name.assign(native, slash + 1);
                return kept;
            }
            if (moved)
                return Fd();
        }
    }
    return OpenParent(fs::path(native), name);
}

Fd OpenParent(const fs::path& native, std::string& name) {
    t_refusal.clear();
    if (native.native().find('\0') != std::string::npos) {
        errno = EINVAL;  // the system would take the text before the NUL for another path
        return Fd();
    }
    if (native.native().size() > kLongestPath) {
        refuseLong(native.native());
        return Fd();
    }
    const fs::path p = normal(native);
    name = p.filename().string();
    if (!p.is_absolute() || name.empty() || name == "." || name == "..") {
        errno = EINVAL;
        return Fd();
    }
    return openFolderFd(p.parent_path().native());
}

Fd OpenFolder(const fs::path& native) {
    t_refusal.clear();
    if (native.native().size() > kLongestPath) {
        refuseLong(native.native());
        return Fd();
    }
    const fs::path p = normal(native);
    if (!p.is_absolute() || p.native().find('\0') != std::string::npos) {
        errno = EINVAL;
        return Fd();
    }
    return openFolderFd(p.native());
}

bool ListNames(const fs::path& native, std::vector<std::string>& names) {
    const Fd folder(::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return folder && listNames(folder.get(), names);
}

Fd OpenFolderForListing(const fs::path& native) {
    const fs::path p = normal(native);
    if (p == p.root_path())
        return Fd(::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::string name;
    const Fd parent = OpenParent(p, name);
    if (!parent)
        return Fd();
    if (rootOf(p.native()) == p.native())
        return Fd(::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    Fd fd(::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        classify(parent.get(), name, p, errno);
    return fd;
}

Fd OpenFile(const fs::path& native, int flags, mode_t mode, bool folderToo) {
    std::string name;
    const fs::path p = normal(native);
    const Fd parent = OpenParent(p, name);
    if (!parent)
        return Fd();
    Fd fd(::openat(parent.get(), name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
    if (!fd) {
        const int error = errno;
        if (error == ELOOP)
            refuse(p, "is a link", ELOOP);
        else if (error == ENXIO)
            refuse(p, "is not a regular file or folder", ENXIO);
        else
            errno = error;
        return Fd();
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return Fd();
    if (S_ISDIR(st.st_mode) && !folderToo) {
        errno = EISDIR;
        return Fd();
    }
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        refuse(p, "is not a regular file or folder", EINVAL);
        return Fd();
    }
    if (!(flags & O_NONBLOCK)) {
        const int status = ::fcntl(fd.get(), F_GETFL);
        if (status >= 0)
            ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK);
    }
    return fd;
}

const std::string& LastRefusal() { return t_refusal; }

void ClearRefusal() { t_refusal.clear(); }

FolderScope::FolderScope() {
    if (t_kept.depth++ == 0)
        t_kept.roots = currentRoots();
}

FolderScope::~FolderScope() {
    if (--t_kept.depth > 0)
        return;
    t_kept.folders.clear();  // each closed once no Fd shares it any more
    t_kept.rootFolders.clear();
    t_kept.moved.clear();
    t_kept.roots.clear();
    ForgetNatives();
}

const std::string* RememberedNative(const std::u16string& text) {
    if (t_kept.depth == 0)
        return nullptr;
    const auto known = t_kept.natives.find(text);
    return known == t_kept.natives.end() ? nullptr : &known->second;
}

void RememberNative(const std::u16string& text, const fs::path& native) {
    // Bounded in number and in bytes: the texts of a tree's folders grow with their depth.
    constexpr size_t kEntriesAtMost = 200000, kBytesAtMost = size_t(64) << 20, kEntryBytes = 96;
    const size_t bytes = text.size() * sizeof(char16_t) + native.native().size() + kEntryBytes;
    if (t_kept.depth > 0 && t_kept.natives.size() < kEntriesAtMost && t_kept.nativeBytes + bytes <= kBytesAtMost &&
        t_kept.natives.emplace(text, native.native()).second)
        t_kept.nativeBytes += bytes;
}

void ForgetNatives() {
    t_kept.natives.clear();
    t_kept.nativeBytes = 0;
}

void ForgetMoved() { t_kept.moved.clear(); }

bool RemembersNatives() { return t_kept.depth > 0; }

void ForgetFolder(const fs::path& native) {
    ForgetNatives();
    if (t_kept.folders.empty())
        return;
    forgetKept(normal(native).native());
}

}  // namespace kitharbor::safe
