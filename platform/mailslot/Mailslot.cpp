#include "platform/mailslot/Mailslot.h"

#include <fcntl.h>
#include <openssl/sha.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "platform/privatefolder/PrivateFolder.h"

namespace platform::mailslot {
namespace {

using privatefolder::Folder;

// How long a writer waits for room in a full reader queue before the write counts as failed.
constexpr int kSendTimeoutSeconds = 5;
// Room for large messages; the kernel caps it at its own maximum.
constexpr int kBufferBytes = 1 << 20;

std::string quoted(const std::filesystem::path& p) { return "\"" + p.string() + "\""; }

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The first `bytes` bytes of the SHA-256 of a text, as hexadecimal digits.
std::string hexDigest(const std::string& text, int bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < bytes; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 15]);
    }
    return out;
}

// The folder the mailslots of this user live in: $XDG_RUNTIME_DIR/talvo-mailslots when that
// variable holds an absolute path (a relative one is ignored, as for the shell folders), else
// /tmp/talvo-mailslots-<uid>. In a runtime folder private to the user it is made when missing and
// used, with nothing to choose. Elsewhere it is used when it is private to the user, and when it
// is not (another user made it first, or could move it), a private one of the user's in /tmp is
// used instead (platform::privatefolder::userFolder, choosePrivate): "talvo-mailslots-<uid>-"
// (and, for a folder in a runtime folder, a digest of its path and "-", so that each such folder
// has fallbacks of its own) and a number, the same one for every process of the user; the process
// that chooses it first (marks it) says so on its standard error.
privatefolder::Chosen chooseFolder() {
    const std::string tmpName = "talvo-mailslots-" + std::to_string(::getuid());
    std::filesystem::path wanted = std::filesystem::path("/tmp") / tmpName;
    std::string prefix = tmpName;
    if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && *r == '/') {
        wanted = std::filesystem::path(r) / "talvo-mailslots";
        prefix += "-" + hexDigest(wanted.string(), 4);
    }
    privatefolder::Chosen chosen = privatefolder::userFolder("talvo-mailslots", wanted, "/tmp", prefix);
    // Said by the process that marked the fallback as chosen; the others use it as their folder.
    if (chosen.made)
        std::fprintf(stderr, "The mailslot folder \"%s\" is not private to this user (%s); \"%s\" is used instead.\n",
                     wanted.c_str(), chosen.refused.c_str(), chosen.path.c_str());
    return chosen;
}

// The folder in use: the one setRuntimeFolder named (used only when it is private to the user:
// made when missing, closed to others when it is the user's) or the one chosen, held open as it
// was checked, and looked for again when it is no longer at its place or (the default) when
// XDG_RUNTIME_DIR names another folder.
struct Runtime {
    std::mutex lock;
    std::optional<std::filesystem::path> named;
    std::string setting;  // XDG_RUNTIME_DIR when the folder was chosen
    std::filesystem::path path;
    struct stat identity {};
    std::shared_ptr<const Folder> folder;
};

Runtime& runtime() {
    static Runtime* const r = new Runtime;  // used until the very end of the process
    return *r;
}

std::shared_ptr<const Folder> heldFolder(std::filesystem::path& path) {
    Runtime& r = runtime();
    const std::lock_guard<std::mutex> hold(r.lock);
    struct stat named {};
    const char* setting = std::getenv("XDG_RUNTIME_DIR");
    const std::string runtimeSetting = setting == nullptr ? std::string() : std::string(setting);
    if (!r.folder || (!r.named && runtimeSetting != r.setting) || ::lstat(r.path.c_str(), &named) != 0 ||
        !sameFile(r.identity, named)) {
        r.folder.reset();
        privatefolder::Chosen chosen;
        if (r.named) {
            std::string problem;
            int lack = 0;
            chosen.folder = privatefolder::openPrivate(*r.named, true, problem, &lack);
            if (lack != 0)
                throw std::system_error(lack, std::generic_category(),
                                        "the mailslot folder " + quoted(*r.named) + " cannot be looked at");
            if (!chosen.folder) throw std::runtime_error("the mailslot folder " + quoted(*r.named) + " cannot be used: " + problem);
            chosen.path = *r.named;
        } else {
            chosen = chooseFolder();
        }
        if (::fstat(chosen.folder.fd(), &r.identity) != 0)
            throw std::runtime_error("the mailslot folder " + quoted(chosen.path) + ": " + std::strerror(errno));
        r.path = chosen.path;
        r.setting = runtimeSetting;
        r.folder = std::make_shared<const Folder>(std::move(chosen.folder));
    }
    path = r.path;
    return r.folder;
}

int newSocket() { return ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0); }

// Whether a mailslot may have the name: its last part (after the last backslash or "/") names
// one, as in "\\.\mailslot\talvo\<user>\<application>"; no part holds a zero byte.
bool validName(std::string_view name) {
    const size_t separator = name.find_last_of("\\/");
    const std::string_view last = separator == std::string_view::npos ? name : name.substr(separator + 1);
    return !last.empty() && last != "." && last != ".." && name.find('\0') == std::string_view::npos;
}

// The socket file name that stands for a mailslot name.
std::string socketFileName(std::string_view name) {
    // Mailslot names ignore ASCII letter case: "App" and "app" are one mailslot.
    std::string folded(name);
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return "ms-" + hexDigest(folded, 16);
}

// The socket of a mailslot name: its folder as it was checked, and its address through it.
struct SlotAddress {
    std::shared_ptr<const Folder> folder;
    std::string file;
    sockaddr_un address{};
    socklen_t length = 0;
};

bool addressOf(std::string_view name, SlotAddress& slot) {
    if (!validName(name)) {
        errno = EINVAL;
        return false;
    }
    try {
        std::filesystem::path path;
        slot.folder = heldFolder(path);
    } catch (const std::system_error& e) {
        errno = e.code().value();  // a want of this process's own (descriptors, memory)
        return false;
    } catch (const std::exception&) {
        errno = EACCES;
        return false;
    }
    slot.file = socketFileName(name);
    return privatefolder::socketAddressIn(slot.folder->fd(), slot.file, slot.address, slot.length);
}

const sockaddr* asAddress(const SlotAddress& slot) { return reinterpret_cast<const sockaddr*>(&slot.address); }

}  // namespace

void setRuntimeFolder(const std::filesystem::path& folder) {
    Runtime& r = runtime();
    const std::lock_guard<std::mutex> hold(r.lock);
    r.named = folder.empty() ? std::nullopt : std::optional<std::filesystem::path>(folder);
    r.folder.reset();
}

std::filesystem::path runtimeFolder() {
    std::filesystem::path path;
    heldFolder(path);
    return path;
}

std::string privateFolderProblem(const std::filesystem::path& folder) { return privatefolder::privateProblem(folder); }

std::string wayProblem(const std::filesystem::path& path) { return privatefolder::wayProblem(path); }

std::filesystem::path socketPath(std::string_view name) {
    if (!validName(name)) return {};
    return runtimeFolder() / socketFileName(name);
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
    if (!privatefolder::socketAddressIn(folder_, file.filename().string(), address_, length_)) length_ = 0;
}

SocketAddress::~SocketAddress() {
    if (folder_ >= 0) ::close(folder_);
}

// ---- reading end ----

Mailslot::~Mailslot() { close(); }

Mailslot::Mailslot(Mailslot&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), folder_(std::move(other.folder_)), file_(std::move(other.file_)) {}

Mailslot& Mailslot::operator=(Mailslot&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        folder_ = std::move(other.folder_);
        file_ = std::move(other.file_);
    }
    return *this;
}

bool Mailslot::create(std::string_view name) {
    close();
    SlotAddress slot;
    if (!addressOf(name, slot)) return false;
    int fd = newSocket();
    if (fd < 0) return false;
    int size = kBufferBytes;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    if (::bind(fd, asAddress(slot), slot.length) != 0) {
        // The name is taken: by a live owner (refuse) or by the file of one that died (nobody
        // receives on it: take it over). A take-over is made under the lock of the folder (as
        // windows are published), so that of readers taking one name over at once one wins:
        // the others find its socket alive.
        const bool inUse = errno == EADDRINUSE;
        const Folder lock = inUse ? slot.folder->reopen() : Folder();
        bool taken = static_cast<bool>(lock);
        if (taken) {
            while (::flock(lock.fd(), LOCK_EX) != 0 && errno == EINTR) {}
            taken = ::bind(fd, asAddress(slot), slot.length) == 0;
            if (!taken && errno == EADDRINUSE) {
                const int probe = newSocket();
                const bool alive = probe >= 0 && ::connect(probe, asAddress(slot), slot.length) == 0;
                if (probe >= 0) ::close(probe);
                taken = !alive && (::unlinkat(slot.folder->fd(), slot.file.c_str(), 0) == 0 || errno == ENOENT) &&
                        ::bind(fd, asAddress(slot), slot.length) == 0;
            }
        }
        if (!taken) {
            const int failed = errno;
            ::close(fd);
            errno = failed;
            return false;
        }
    }
    ::fchmodat(slot.folder->fd(), slot.file.c_str(), 0600, 0);
    fd_ = fd;
    folder_ = std::move(slot.folder);
    file_ = std::move(slot.file);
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
        // The name goes while this socket still holds it (no one takes a live socket's name over),
        // then the socket: a reader that takes the name over afterwards keeps it.
        if (folder_) ::unlinkat(folder_->fd(), file_.c_str(), 0);
        ::close(fd_);
        fd_ = -1;
        folder_.reset();
        file_.clear();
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
    SlotAddress slot;
    if (!addressOf(name, slot)) return false;
    int fd = newSocket();
    if (fd < 0) return false;
    if (::connect(fd, asAddress(slot), slot.length) != 0) {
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
