#include "platform/mailslot/Mailslot.h"

#include <fcntl.h>
#include <openssl/sha.h>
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
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

#include "platform/privatefolder/PrivateFolder.h"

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

// The folder the mailslots of this user live in: $XDG_RUNTIME_DIR/talvo-mailslots when that
// variable is set, else /tmp/talvo-mailslots-<uid>. When that folder is not private to the user
// (another user made it first, or could move it), a private one of the user's in /tmp is used
// instead (platform::privatefolder::choosePrivate): "talvo-mailslots-<uid>-" and a suffix that
// cannot be foreseen, the same one for every process of the user, and the process says so once
// on its standard error.
std::filesystem::path chooseFolder() {
    const std::string prefix = "talvo-mailslots-" + std::to_string(::getuid());
    std::filesystem::path wanted = std::filesystem::path("/tmp") / prefix;
    if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && *r) wanted = std::filesystem::path(r) / "talvo-mailslots";
    const privatefolder::Chosen chosen = privatefolder::choosePrivate(wanted, "/tmp", prefix);
    if (!chosen.refused.empty())
        std::fprintf(stderr, "The mailslot folder \"%s\" is not private to this user (%s); \"%s\" is used instead.\n",
                     wanted.c_str(), chosen.refused.c_str(), chosen.path.c_str());
    return chosen.path;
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

std::string privateFolderProblem(const std::filesystem::path& folder) { return privatefolder::privateProblem(folder); }

std::string wayProblem(const std::filesystem::path& path) { return privatefolder::wayProblem(path); }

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
    if (!privatefolder::socketAddressIn(folder_, file.filename().string(), address_, length_)) length_ = 0;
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
