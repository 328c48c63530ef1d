#include "platform/window/PublishedWindow.h"

#include "platform/mailslot/Mailslot.h"
#include "platform/privatefolder/PrivateFolder.h"

#include <openssl/sha.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <linux/sockios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <chrono>
#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

namespace platform::window::detail {
namespace {

constexpr uint32_t kSend = 1, kForeground = 2, kActivate = 3, kThreadWindows = 4;
constexpr uint32_t kMaxName = 255;
// At most this many windows are reported for one thread.
constexpr uint64_t kMaxThreadWindows = 4096;
constexpr size_t kWindowInfoSize = 8 + 8 + 4 + 1;

// An exclusive lock of the runtime folder (flock on the folder itself), held while a socket is
// claimed or given up.
class FolderLock {
public:
    explicit FolderLock(const std::string& socketPath) {
        const std::string folder = socketPath.substr(0, socketPath.rfind('/'));
        fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ < 0) return;
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_);  // releases the lock
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_ = -1;
};

std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// "wnd-" and 32 hexadecimal digits of the SHA-256 of the lower-cased class name.
bool socketPathOf(const std::string& className, std::string& path) {
    try {
        unsigned char digest[SHA256_DIGEST_LENGTH];
        const std::string key = lower(className);
        SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest);
        static const char* hex = "0123456789abcdef";
        std::string name = "wnd-";
        for (int i = 0; i < 16; ++i) {
            name += hex[digest[i] >> 4];
            name += hex[digest[i] & 15];
        }
        path = (platform::mailslot::runtimeFolder() / name).string();
        return true;
    } catch (const std::system_error& e) {
        errno = e.code().value();  // a want of this process's own (descriptors, memory)
        return false;
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;  // not a folder this process may not use
        return false;
    } catch (const std::exception&) {
        // No private folder to publish in (whatever the failed call left in errno, the class
        // is not taken by another process).
        errno = EACCES;
        return false;
    }
}

using platform::mailslot::receiveAll;
using platform::mailslot::sendAll;

void putU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void putU64(std::vector<uint8_t>& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
uint32_t getU32(const uint8_t* p) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
    return v;
}
uint64_t getU64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return v;
}

bool peerIsUs(int fd, uint32_t wantedUid, int32_t* process = nullptr) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    if (process) *process = static_cast<int32_t>(cred.pid);
    return cred.uid == wantedUid;
}

// The latest moment calls to another process's window made on this thread wait for (set by a
// RemoteWait), none when they are not bounded.
thread_local std::optional<std::chrono::steady_clock::time_point> t_deadline;

// How long a call that set no deadline waits for the publisher to take its request: a publisher
// that takes none (its process stopped, its one listener held by another call) is not waited
// for longer.
constexpr auto kTakeWait = std::chrono::seconds(5);

using Clock = std::chrono::steady_clock;

// A time-out for a socket: what is left until `until` (at least a millisecond); false when that
// moment has passed.
bool waitLeft(timeval& limit, Clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - Clock::now());
    if (left.count() <= 0) return false;
    const int64_t us = std::max<int64_t>(left.count(), 1000);
    limit = timeval{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
    return true;
}

using platform::privatefolder::ownLack;

// What a connection to the socket at `path` tells of its publisher without waiting: it takes
// connections (Answers), it is alive but does not take them now (Busy: its queue of connections
// is full, as when its process is stopped), no one listens there any more (Gone), or the look
// could not be made for a want of this process's own (Unknown, errno says which): that never
// counts as a publisher that is gone.
enum class Listener { Answers, Busy, Gone, Unknown };
Listener look(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return ownLack(errno) ? Listener::Unknown : Listener::Gone;
    const platform::mailslot::SocketAddress addr(path);
    if (!addr.valid()) return ownLack(errno) ? Listener::Unknown : Listener::Gone;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return Listener::Unknown;
    Listener found = Listener::Gone;
    if (::connect(fd, addr.get(), addr.length()) == 0)
        found = peerIsUs(fd, ::getuid()) ? Listener::Answers : Listener::Gone;
    else if (errno == EAGAIN)
        found = Listener::Busy;
    else if (ownLack(errno))
        found = Listener::Unknown;
    const int error = errno;
    ::close(fd);
    errno = error;
    return found;
}

// A connection to the window at `path`, made by `takeBy` at the latest: a listener whose queue
// is full (its window's thread stuck, its process stopped) makes it fail then (ETIMEDOUT).
int connectTo(const std::string& path, Clock::time_point takeBy, int32_t* process = nullptr) {
    const platform::mailslot::SocketAddress addr(path);
    if (!addr.valid()) return -1;
    timeval limit{};
    if (!waitLeft(limit, takeBy)) {
        errno = ETIMEDOUT;
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (::connect(fd, addr.get(), addr.length()) != 0 || !peerIsUs(fd, ::getuid(), process)) {
        const int error = errno == EAGAIN ? ETIMEDOUT : errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Waits for the beginning of the answer to the request just sent on `fd`. The request is taken
// once the publisher's listener has read it (nothing of it is left in this socket's send queue):
// one not taken by `takeBy` fails with ETIMEDOUT; one taken is answered as late as the answer
// comes, or fails with ETIMEDOUT at the caller's deadline.
bool awaitAnswer(int fd, Clock::time_point takeBy) {
    bool taken = false;
    for (;;) {
        const std::optional<Clock::time_point> until = taken ? t_deadline : takeBy;
        int wait = -1;
        if (until) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now()).count();
            if (left <= 0) {
                errno = ETIMEDOUT;
                return false;
            }
            wait = static_cast<int>(std::min<int64_t>(left, 1000000));
        }
        if (!taken && (wait < 0 || wait > 50)) wait = 50;  // looks now and then whether it was taken
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, wait);
        if (ready > 0) return true;  // the answer, or the end of the connection, is there
        if (ready < 0 && errno != EINTR) return false;
        int unread = 0;
        if (!taken) taken = ::ioctl(fd, SIOCOUTQ, &unread) == 0 && unread == 0;
    }
}

// Sends one request; `windows` (kind 4) receives the windows listed after the reply. Without a
// deadline the request must be taken within kTakeWait; with one, taken and answered by then.
bool request(const std::string& path, uint32_t kind, const std::string& name, WPARAM wParam,
             LPARAM lParam, LRESULT& result, std::vector<PublishedWindow::WindowInfo>* windows = nullptr,
             int32_t* receiver = nullptr) {
    if (name.size() > kMaxName) return false;
    const Clock::time_point takeBy = t_deadline ? *t_deadline : Clock::now() + kTakeWait;
    const int fd = connectTo(path, takeBy, receiver);
    if (fd < 0) return false;
    std::vector<uint8_t> out;
    putU32(out, kind);
    putU32(out, static_cast<uint32_t>(name.size()));
    out.insert(out.end(), name.begin(), name.end());
    putU64(out, static_cast<uint64_t>(wParam));
    putU64(out, static_cast<uint64_t>(lParam));
    uint8_t reply[9];
    bool ok = sendAll(fd, out.data(), out.size()) && awaitAnswer(fd, takeBy);
    if (ok) {
        // The answer has begun: the rest follows at once (or by the deadline).
        timeval limit{5, 0};
        if (t_deadline && !waitLeft(limit, *t_deadline)) limit = timeval{0, 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ok = receiveAll(fd, reply, sizeof reply) && reply[0] == 1;
    }
    // An answer that did not come in time: the request may still be carried out later.
    const int error = !ok && (errno == EAGAIN || errno == EWOULDBLOCK) ? ETIMEDOUT : errno;
    if (ok && windows) {
        const uint64_t count = getU64(reply + 1);
        std::vector<uint8_t> list;
        ok = count <= kMaxThreadWindows;
        if (ok) list.resize(count * kWindowInfoSize);
        ok = ok && receiveAll(fd, list.data(), list.size());
        for (uint64_t i = 0; ok && i < count; ++i) {
            const uint8_t* p = list.data() + i * kWindowInfoSize;
            windows->push_back(PublishedWindow::WindowInfo{getU64(p), getU64(p + 8), getU32(p + 16), p[20] != 0});
        }
    }
    ::close(fd);
    if (!ok) {
        errno = error;
        return false;
    }
    result = static_cast<LRESULT>(getU64(reply + 1));
    return true;
}

// The device and inode of a file, zero when it cannot be read.
void identity(const std::string& path, uint64_t& device, uint64_t& inode) {
    struct stat st {};
    device = inode = 0;
    if (::lstat(path.c_str(), &st) == 0) {
        device = st.st_dev;
        inode = st.st_ino;
    }
}

}  // namespace

std::unique_ptr<PublishedWindow> PublishedWindow::listen(const std::string& className, HWND hwnd) {
    std::string path;
    if (!socketPathOf(className, path)) return nullptr;
    const platform::mailslot::SocketAddress addr(path);
    if (!addr.valid()) return nullptr;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    auto fail = [fd](int error) {
        ::close(fd);
        errno = error;
        return nullptr;
    };
    uint64_t device = 0, inode = 0;
    {
        const FolderLock lock(path);
        if (::bind(fd, addr.get(), addr.length()) != 0) {
            // A live publisher keeps the name, also while it takes no connections (its process
            // stopped or busy); only a socket left by one that died is taken over.
            if (errno != EADDRINUSE) return fail(errno);
            const Listener found = look(path);
            if (found == Listener::Unknown) return fail(errno);
            if (found != Listener::Gone) return fail(EEXIST);
            ::unlink(path.c_str());
            if (::bind(fd, addr.get(), addr.length()) != 0) return fail(errno);
        }
        if (::listen(fd, 8) != 0) {
            const int error = errno;
            ::unlink(path.c_str());
            return fail(error);
        }
        identity(path, device, inode);
    }
    // Made once the folder's lock is let go: a window that cannot be served (its thread not
    // made, for want of memory) gives its socket up again under that lock, in its destructor.
    std::unique_ptr<PublishedWindow> w(new PublishedWindow);
    w->fd_ = fd;
    w->path_ = path;
    w->device_ = device;
    w->inode_ = inode;
    w->hwnd_ = hwnd;
    w->thread_ = std::thread([p = w.get()] { p->serve(); });
    return w;
}

PublishedWindow::~PublishedWindow() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
    // The file is removed only while it is still the one this window made.
    const FolderLock lock(path_);
    uint64_t device = 0, inode = 0;
    identity(path_, device, inode);
    if (inode != 0 && device == device_ && inode == inode_) ::unlink(path_.c_str());
}

void PublishedWindow::serve() {
    while (!stopping_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;  // wakes now and then to see `stopping_`
        if (stopping_) break;
        const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        if (!peerIsUs(client, acceptedPeerUid())) {
            ::close(client);
            continue;
        }
        // A request that does not arrive whole within a few seconds is dropped.
        timeval tv{5, 0};
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        uint8_t head[8];
        if (!receiveAll(client, head, sizeof head)) { ::close(client); continue; }
        const uint32_t kind = getU32(head), length = getU32(head + 4);
        if (kind < kSend || kind > kThreadWindows || length > kMaxName) { ::close(client); continue; }
        std::vector<uint8_t> rest(length + 16);
        if (!receiveAll(client, rest.data(), rest.size())) { ::close(client); continue; }
        const std::string name(rest.begin(), rest.begin() + length);
        const WPARAM wParam = static_cast<WPARAM>(getU64(rest.data() + length));
        const LPARAM lParam = static_cast<LPARAM>(getU64(rest.data() + length + 8));
        LRESULT result = 0;
        bool delivered = false;
        std::vector<WindowInfo> windows;
        if (kind == kSend) {
            delivered = deliverRemote(hwnd_, name, wParam, lParam, result);
        } else if (kind == kThreadWindows) {
            windows = threadWindowsRemote(hwnd_);
            if (windows.size() > kMaxThreadWindows) windows.resize(kMaxThreadWindows);
            result = static_cast<LRESULT>(windows.size());
            delivered = true;
        } else if (HWND target = windowBySerial(hwnd_, wParam)) {
            delivered = kind == kForeground ? foregroundRemote(target) : activateRemote(target);
        }
        std::vector<uint8_t> reply;
        reply.push_back(delivered ? 1 : 0);
        putU64(reply, static_cast<uint64_t>(result));
        for (const WindowInfo& w : windows) {
            putU64(reply, w.serial);
            putU64(reply, w.ownerSerial);
            putU32(reply, w.style);
            reply.push_back(w.hasChild ? 1 : 0);
        }
        sendAll(client, reply.data(), reply.size());
        ::close(client);
    }
}

bool PublishedWindow::probe(const std::string& className, std::string& path) {
    if (!socketPathOf(className, path)) return false;
    return look(path) != Listener::Gone;
}

void PublishedWindow::setDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) {
    t_deadline = deadline;
}

std::optional<std::chrono::steady_clock::time_point> PublishedWindow::deadline() { return t_deadline; }

bool PublishedWindow::send(const std::string& path, const std::string& messageName, WPARAM wParam,
                           LPARAM lParam, LRESULT& result, int32_t* receiver) {
    return request(path, kSend, messageName, wParam, lParam, result, nullptr, receiver);
}

bool PublishedWindow::foreground(const std::string& path, uint64_t serial) {
    LRESULT ignored = 0;
    return request(path, kForeground, std::string(), static_cast<WPARAM>(serial), 0, ignored);
}

bool PublishedWindow::activate(const std::string& path, uint64_t serial) {
    LRESULT ignored = 0;
    return request(path, kActivate, std::string(), static_cast<WPARAM>(serial), 0, ignored);
}

bool PublishedWindow::threadWindows(const std::string& path, std::vector<WindowInfo>& windows) {
    LRESULT count = 0;
    windows.clear();
    return request(path, kThreadWindows, std::string(), 0, 0, count, &windows);
}

}  // namespace platform::window::detail
