#include "platform/mailslot/Mailslot.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <openssl/sha.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace platform::mailslot {
namespace {

std::mutex g_folderMutex;
std::optional<std::filesystem::path> g_folder;

// How long a writer waits for room in a full reader queue before the write counts as failed.
constexpr int kSendTimeoutSeconds = 5;
// Room for large messages; the kernel caps it at its own maximum.
constexpr int kBufferBytes = 1 << 20;

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& p, int err) {
    throw std::runtime_error(what + " " + p.string() + ": " + std::strerror(err));
}

std::string quoted(const std::filesystem::path& p) { return "\"" + p.string() + "\""; }

bool rootOrUs(uid_t owner) { return owner == 0 || owner == ::getuid(); }

// Whether `group` is the owner's own: the owner's primary group, of which no other user is a
// member (none names it as theirs, none is listed in it). A folder that only such a group may
// write to is as much the owner's as one that only the owner may write to (as a umask of 002
// makes with a private group per user).
bool ownersOwnGroup(uid_t owner, gid_t group) {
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

// Why another user could change what the way to `path` leads to (empty when no one can): a
// folder on the way that another user owns, or that others may write to without the sticky
// bit (a folder that only its owner's own group may write to is its owner's). A link on the way
// is followed and the way to its target is looked at too.
std::string wayProblemFrom(const std::filesystem::path& path, int depth = 0) {
    namespace fs = std::filesystem;
    if (depth > 8) return "the way to " + quoted(path) + " holds too many links";
    std::error_code ec;
    const fs::path whole = (path.is_absolute() ? path : fs::absolute(path, ec)).lexically_normal();
    fs::path at = whole.root_path();
    struct stat parent {};
    if (::lstat(at.c_str(), &parent) != 0) return quoted(at) + " cannot be read";
    auto part = whole.begin();
    if (part != whole.end()) ++part;  // the root
    for (; part != whole.end(); ++part) {
        if (part->empty()) continue;
        const fs::path next = at / *part;
        struct stat st {};
        if (::lstat(next.c_str(), &st) != 0) return {};  // what is missing is made below a safe way
        if (othersMayWrite(parent) && (parent.st_mode & S_ISVTX) == 0)
            return quoted(at) + " on the way may be changed by other users";
        if (!rootOrUs(st.st_uid))
            return quoted(next) + " on the way belongs to user " + std::to_string(st.st_uid);
        if (S_ISLNK(st.st_mode)) {
            const fs::path target = fs::canonical(next, ec);
            if (ec) return quoted(next) + " on the way is a link that leads nowhere";
            if (std::string problem = wayProblemFrom(target, depth + 1); !problem.empty()) return problem;
            at = target;
            if (::lstat(at.c_str(), &parent) != 0) return quoted(at) + " cannot be read";
            continue;
        }
        at = next;
        parent = st;
    }
    return {};
}

std::string folderProblem(const std::filesystem::path& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return quoted(folder) + " cannot be read: " + std::strerror(errno);
    if (S_ISLNK(st.st_mode)) return quoted(folder) + " is a link";
    if (!S_ISDIR(st.st_mode)) return quoted(folder) + " is not a folder";
    if (st.st_uid != ::getuid()) return quoted(folder) + " belongs to user " + std::to_string(st.st_uid);
    if ((st.st_mode & 077) != 0) return quoted(folder) + " is open to other users";
    return wayProblemFrom(folder);
}

// Makes the folder when it is missing (mode 0700; its parents as the umask allows) and answers
// why it is not private to this user (empty when it is). A folder of the user's own that is
// merely open to others is closed first. A folder that cannot be made at all throws.
std::string makePrivate(const std::filesystem::path& folder) {
    std::error_code ec;
    if (std::string problem = wayProblemFrom(folder.parent_path()); !problem.empty()) return problem;
    std::filesystem::create_directories(folder.parent_path(), ec);
    if (ec) fail("cannot create the folder", folder.parent_path(), ec.value());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) fail("mkdir", folder, errno);
    struct stat st {};
    if (::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) != 0)
        ::chmod(folder.c_str(), 0700);
    return folderProblem(folder);
}

// The private folders of this user's own in /tmp: "talvo-mailslots-<uid>-" and any suffix,
// the user's own, 0700, on a safe way (privateFolderProblem), in the order of their names.
std::vector<std::filesystem::path> privateFoldersInTmp(const std::string& prefix) {
    std::vector<std::filesystem::path> found;
    DIR* tmp = ::opendir("/tmp");
    if (tmp == nullptr) return found;
    while (const dirent* entry = ::readdir(tmp)) {
        const std::string name = entry->d_name;
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::filesystem::path folder = std::filesystem::path("/tmp") / name;
        if (folderProblem(folder).empty()) found.push_back(folder);
    }
    ::closedir(tmp);
    std::sort(found.begin(), found.end());
    return found;
}

// An exclusive lock of /tmp itself (flock on the folder), so that the processes of a user that
// find no private folder of theirs make one between them, not one each. Another user can hold
// it too: after a few seconds it is done without.
class TmpLock {
public:
    TmpLock() {
        fd_ = ::open("/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int attempt = 0; fd_ >= 0 && attempt < 200; ++attempt) {
            if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
            if (errno != EWOULDBLOCK && errno != EINTR) break;
            ::usleep(10000);
        }
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    ~TmpLock() {
        if (fd_ >= 0) ::close(fd_);  // releases the lock
    }
    TmpLock(const TmpLock&) = delete;
    TmpLock& operator=(const TmpLock&) = delete;

private:
    int fd_ = -1;
};

// The folder the mailslots of this user live in: $XDG_RUNTIME_DIR/talvo-mailslots when that
// variable is set, else /tmp/talvo-mailslots-<uid>. When that folder is not private to the user
// (another user made it first, or could move it), a private one of the user's in /tmp is used
// instead: "talvo-mailslots-<uid>-" and a suffix that cannot be foreseen (mkdtemp), the first by
// name of those that exist, else one made now; the same one for every process of the user, and
// the process says so once on its standard error. Other users can make folders of such names
// but none of the user's own, so they cannot take the user's place.
std::filesystem::path chooseFolder() {
    const std::string prefix = "talvo-mailslots-" + std::to_string(::getuid());
    std::filesystem::path wanted = std::filesystem::path("/tmp") / prefix;
    if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && *r) wanted = std::filesystem::path(r) / "talvo-mailslots";
    const std::string problem = makePrivate(wanted);
    if (problem.empty()) return wanted;
    std::vector<std::filesystem::path> mine = privateFoldersInTmp(prefix + "-");
    if (mine.empty()) {
        const TmpLock oneAtATime;
        mine = privateFoldersInTmp(prefix + "-");
        if (mine.empty()) {
            std::string pattern = "/tmp/" + prefix + "-XXXXXX";
            if (::mkdtemp(pattern.data()) == nullptr) fail("no private mailslot folder (" + problem + "): mkdtemp", pattern, errno);
            const std::string made = folderProblem(pattern);
            if (!made.empty()) throw std::runtime_error("no private mailslot folder: " + made);
            mine.push_back(pattern);
        }
    }
    std::fprintf(stderr, "The mailslot folder %s is not private to this user (%s); %s is used instead.\n",
                 quoted(wanted).c_str(), problem.c_str(), quoted(mine.front()).c_str());
    return mine.front();
}

// A folder that setRuntimeFolder named is used only when it is the user's own and closed to
// everyone else, so no other user can plant or read our sockets.
void secureFolder(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder.parent_path(), ec);
    if (ec) fail("cannot create the folder", folder.parent_path(), ec.value());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) fail("mkdir", folder, errno);
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) fail("lstat", folder, errno);
    if (!S_ISDIR(st.st_mode)) fail("not a folder:", folder, ENOTDIR);
    if (st.st_uid != ::getuid()) fail("folder owned by another user:", folder, EPERM);
    if ((st.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) fail("chmod", folder, errno);
}

int newSocket() { return ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0); }

// The socket file of a mailslot name; false when the name has no usable path.
bool socketFileOf(std::string_view name, std::filesystem::path& p) {
    try {
        p = socketPath(name);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

void setRuntimeFolder(const std::filesystem::path& folder) {
    std::lock_guard<std::mutex> lock(g_folderMutex);
    g_folder = folder;
}

std::filesystem::path runtimeFolder() {
    std::lock_guard<std::mutex> lock(g_folderMutex);
    if (!g_folder) {
        g_folder = chooseFolder();
        return *g_folder;
    }
    secureFolder(*g_folder);
    return *g_folder;
}

std::string privateFolderProblem(const std::filesystem::path& folder) { return folderProblem(folder); }

std::string wayProblem(const std::filesystem::path& path) { return wayProblemFrom(path); }

std::filesystem::path socketPath(std::string_view name) {
    // Mailslot names ignore ASCII letter case: "App" and "app" are one mailslot.
    std::string folded(name);
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(folded.data()), folded.size(), digest);
    static const char hex[] = "0123456789abcdef";
    std::string file = "ms-";
    for (int i = 0; i < 16; ++i) {
        file.push_back(hex[digest[i] >> 4]);
        file.push_back(hex[digest[i] & 15]);
    }
    return runtimeFolder() / file;
}

// ---- socket addresses ----

SocketAddress::SocketAddress(const std::filesystem::path& file) {
    address_.sun_family = AF_UNIX;
    const std::string whole = file.string();
    if (whole.size() < sizeof address_.sun_path) {
        std::memcpy(address_.sun_path, whole.c_str(), whole.size() + 1);
        length_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + whole.size() + 1);
        return;
    }
    // The folder is opened (not followed through a symbolic link at its end) and the file named
    // through the descriptor: bind and connect resolve that name to the folder itself.
    folder_ = ::open(file.parent_path().c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder_ < 0) return;
    const std::string shortName = "/proc/self/fd/" + std::to_string(folder_) + "/" + file.filename().string();
    if (shortName.size() >= sizeof address_.sun_path) return;
    std::memcpy(address_.sun_path, shortName.c_str(), shortName.size() + 1);
    length_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + shortName.size() + 1);
}

SocketAddress::~SocketAddress() {
    if (folder_ >= 0) ::close(folder_);
}

// ---- reading end ----

Mailslot::~Mailslot() { close(); }

Mailslot::Mailslot(Mailslot&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

Mailslot& Mailslot::operator=(Mailslot&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

bool Mailslot::create(std::string_view name) {
    close();
    std::filesystem::path p;
    if (!socketFileOf(name, p)) return false;
    const SocketAddress addr(p);
    if (!addr.valid()) return false;
    int fd = newSocket();
    if (fd < 0) return false;
    int size = kBufferBytes;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    if (::bind(fd, addr.get(), addr.length()) != 0) {
        if (errno != EADDRINUSE) {
            ::close(fd);
            return false;
        }
        // The name is taken: by a live owner (refuse) or by the file of one that died
        // (nobody receives on it: take it over).
        int probe = newSocket();
        bool alive = probe >= 0 && ::connect(probe, addr.get(), addr.length()) == 0;
        if (probe >= 0) ::close(probe);
        if (alive || ::unlink(p.c_str()) != 0 || ::bind(fd, addr.get(), addr.length()) != 0) {
            ::close(fd);
            return false;
        }
    }
    ::chmod(p.c_str(), 0600);
    fd_ = fd;
    path_ = p;
    return true;
}

ssize_t Mailslot::read(void* buffer, size_t size) {
    if (fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    for (;;) {
        ssize_t n = ::recv(fd_, buffer, size, MSG_TRUNC);
        if (n < 0 && errno == EINTR) continue;
        if (n > static_cast<ssize_t>(size)) {
            errno = EMSGSIZE;
            return -1;
        }
        return n;
    }
}

ssize_t Mailslot::nextSize() const {
    if (fd_ < 0) return -1;
    char byte;
    for (;;) {
        const ssize_t n = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

void Mailslot::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
        ::unlink(path_.c_str());
        path_.clear();
    }
}

// ---- writing end ----

MailslotWriter::~MailslotWriter() { close(); }

MailslotWriter::MailslotWriter(MailslotWriter&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

MailslotWriter& MailslotWriter::operator=(MailslotWriter&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

bool MailslotWriter::open(std::string_view name) {
    close();
    std::filesystem::path p;
    if (!socketFileOf(name, p)) return false;
    const SocketAddress addr(p);
    if (!addr.valid()) return false;
    int fd = newSocket();
    if (fd < 0) return false;
    if (::connect(fd, addr.get(), addr.length()) != 0) {
        ::close(fd);
        return false;
    }
    int size = kBufferBytes;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    timeval tv{kSendTimeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    fd_ = fd;
    return true;
}

bool MailslotWriter::write(const void* data, size_t size) {
    if (fd_ < 0) return false;
    for (;;) {
        ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        return n == static_cast<ssize_t>(size);
    }
}

void MailslotWriter::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool sendAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool receiveAll(int fd, void* data, size_t size) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::recv(fd, p, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace platform::mailslot
