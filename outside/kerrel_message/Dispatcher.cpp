/*
 * Exchanges XML messages between processes through one folder: each dispatcher binds a datagram
 * socket there and publishes a small file by which others find it. Senders keep no list of peers;
 * each send reads the folder afresh and writes to the matching sockets. On the receiving side one
 * thread waits on the socket and on an event counter, parses what arrives and picks a listener by
 * the message's application identifier. Callback requests and the stop flag reach that thread
 * through mutex-guarded members followed by a wake.
 */
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "outside/kerrel_message/IKerrelMessageDispatcher.h"
#include "outside/kerrel_message/MessageUtil.h"
#include "platform/privatefolder/PrivateFolder.h"
#include "platform/shell/ShellFolders.h"

namespace talvo::kerrel::api {
namespace fs = std::filesystem;
namespace {

// Gives two dispatchers of one process different file names, such as 4711-0 and 4711-1; atomic, so
// that they may be created on different threads.
std::atomic<uint32_t> g_nextInstance{0};

std::string Stem(const EndPoint& endPoint) {
    return std::to_string(endPoint.GetProcessId()) + "-" + std::to_string(endPoint.GetInstance());
}

using platform::privatefolder::Folder;

// The address of a socket file of the service folder, named through the folder's descriptor.
bool SocketAddress(const Folder& folder, const std::string& file, sockaddr_un& address) {
    socklen_t length = 0;
    return platform::privatefolder::socketAddressIn(folder.fd(), file, address, length);
}

// The whole of a regular file of the folder; nothing for anything else (no link followed, no
// pipe waited on).
std::optional<std::string> ReadFile(const Folder& folder, const std::string& name) {
    const int fd = ::openat(folder.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat info;
    std::optional<std::string> text;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        text.emplace();
        char buffer[4096];
        // A read error ends the loop and keeps the text gathered so far. An empty file gives an
        // empty string, not nullopt.
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            text->append(buffer, size_t(n));
        }
    }
    ::close(fd);
    return text;
}

// Signal 0 delivers nothing and only tests that the process exists; EPERM means it exists but may
// not be signalled. The pid must be positive, since kill reads 0 and negative values as groups;
// EndPoint::Create rejects those.
bool ProcessAlive(int32_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// The listeners are not owned and must outlive the dispatcher. The mutex guards only callbacks_
// and stopping_; the other members keep their values once Open has started the thread.
class Dispatcher final : public IKerrelMessageDispatcher {
public:
    Dispatcher(std::string appId, IKerrelMessageListener* listener, IKerrelMessageListener* broadcastListener,
               Folder folder)
        : listener_(listener),
          broadcastListener_(broadcastListener),
          folder_(std::move(folder)),
          own_(std::move(appId), int32_t(::getpid()), g_nextInstance++) {}

    // Runs once, before any other use. On failure it returns at once and leaves whatever was
    // already opened or bound to the destructor.
    bool Open() {
        sockaddr_un address;
        const std::string socketFile = SocketFile(own_);
        if (!SocketAddress(folder_, socketFile, address)) return false;
        socket_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        wake_ = ::eventfd(0, EFD_CLOEXEC);
        if (socket_ < 0 || wake_ < 0) return false;
        // A socket of this name belongs to a process with our id that has ended.
        ::unlinkat(folder_.fd(), socketFile.c_str(), 0);
        if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
        ::fchmodat(folder_.fd(), socketFile.c_str(), 0600, 0);
        bound_ = true;
        // The end point becomes visible only once its socket takes messages.
        const std::string file = EndPointFile(own_);
        // Others looks for the extension .endpoint, so a half-written 4711-0.endpoint.part is
        // passed over until the rename puts the whole file in place in one step.
        const std::string part = file + ".part";
        const int out = ::openat(folder_.fd(), part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (out < 0) return false;
        std::vector<char> xml(own_.GetXmlSize());
        own_.ToXml(xml.data());
        bool written = true;
        // The last byte of xml is the terminating zero and stays out of the file: a 60-byte buffer
        // writes 59. Short writes continue from done.
        for (size_t done = 0; written && done + 1 < xml.size();) {
            const ssize_t n = ::write(out, xml.data() + done, xml.size() - 1 - done);
            if (n < 0 && errno == EINTR) continue;
            written = n > 0;
            if (written) done += size_t(n);
        }
        if (::close(out) != 0 || !written || ::renameat(folder_.fd(), part.c_str(), folder_.fd(), file.c_str()) != 0) {
            ::unlinkat(folder_.fd(), part.c_str(), 0);
            return false;
        }
        // Started last, so a failed Open has no thread and the destructor skips the join.
        thread_ = std::thread([this] { Loop(); });
        return true;
    }

    // Must run on a thread other than the dispatcher's own, because it waits for Loop to return.
    // The descriptors are closed only after the join, while nothing polls them any more.
    ~Dispatcher() override {
        if (thread_.joinable()) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                stopping_ = true;
            }
            Wake();
            thread_.join();
        }
        ::unlinkat(folder_.fd(), EndPointFile(own_).c_str(), 0);
        if (bound_) ::unlinkat(folder_.fd(), SocketFile(own_).c_str(), 0);
        if (socket_ >= 0) ::close(socket_);
        if (wake_ >= 0) ::close(wake_);
    }

    // Other dispatchers of this same process are targets too; only the own end point is left out.
    // True means that a socket queued the message, not that a listener has seen it.
    bool Send(const KerrelMessage* message) override {
        if (message == nullptr) return false;
        std::vector<char> xml(message->GetXmlSize());
        message->ToXml(xml.data());
        const std::string target = message->GetAppId();
        int delivered = 0;
        for (const EndPoint& endPoint : Others()) {
            if (!target.empty() && endPoint.GetAppId() != target) continue;
            sockaddr_un address;
            if (!SocketAddress(folder_, SocketFile(endPoint), address)) continue;
            // The terminating zero is not sent; Deliver adds one again. With MSG_DONTWAIT a
            // receiver whose queue is full is skipped instead of blocking the sender.
            if (::sendto(socket_, xml.data(), xml.size() - 1, MSG_DONTWAIT | MSG_NOSIGNAL,
                         reinterpret_cast<sockaddr*>(&address), sizeof address) >= 0)
                ++delivered;
        }
        return delivered > 0;
    }

    bool RequestCallback(Callback callback, void* context) override {
        if (callback == nullptr) return false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Loop takes the queue and reads stopping_ under the same lock, so a callback accepted
            // here is still run, and one that comes after the stop is refused.
            if (stopping_) return false;
            callbacks_.emplace_back(callback, context);
        }
        Wake();
        return true;
    }

    int32_t GetEndPointCount() override { return int32_t(Others().size()); }

    // Lists the folder anew, so the number may differ from an earlier GetEndPointCount; the
    // returned count is the one to use.
    int32_t GetEndPoints(EndPoint* endPoints, int32_t count) override {
        if (endPoints == nullptr || count <= 0) return 0;
        const auto others = Others();
        const int32_t filled = std::min<int32_t>(count, int32_t(others.size()));
        std::copy_n(others.begin(), filled, endPoints);
        return filled;
    }

    EndPoint GetOwnEndPoint() override { return own_; }

private:
    static std::string SocketFile(const EndPoint& endPoint) { return Stem(endPoint) + ".sock"; }
    static std::string EndPointFile(const EndPoint& endPoint) { return Stem(endPoint) + ".endpoint"; }

    // The registered end points of live processes but this one, ordered by process and instance.
    std::vector<EndPoint> Others() const {
        std::vector<EndPoint> out;
        // closedir closes the descriptor it works on, so the listing gets one of its own and
        // folder_ stays usable.
        Folder listing = folder_.reopen();
        DIR* folder = listing ? ::fdopendir(listing.fd()) : nullptr;
        if (folder == nullptr) return out;
        listing.release();  // the listing owns the descriptor now
        while (const dirent* entry = ::readdir(folder)) {
            const fs::path name = entry->d_name;
            if (name.extension() != ".endpoint") continue;
            const std::optional<std::string> text = ReadFile(folder_, name.string());
            if (!text) continue;
            const EndPoint endPoint = EndPoint::Create(text->c_str());
            // The file name must agree with the content: a file 4711-0.endpoint that names process
            // 4712 is ignored.
            if (endPoint.IsEmpty() || endPoint == own_ || name.stem() != Stem(endPoint)) continue;
            // Files left behind by a process that ended without its destructor are filtered out
            // here, not deleted.
            if (!ProcessAlive(endPoint.GetProcessId())) continue;
            out.push_back(endPoint);
        }
        ::closedir(folder);
        std::sort(out.begin(), out.end(), [](const EndPoint& a, const EndPoint& b) {
            return std::pair(a.GetProcessId(), a.GetInstance()) < std::pair(b.GetProcessId(), b.GetInstance());
        });
        return out;
    }

    // The eventfd adds up writes, so several wakes before the thread reads it become one round of
    // Loop.
    void Wake() {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
    }

    void Deliver() {
        // Peeking with MSG_TRUNC gives the full length of the next datagram and leaves it queued,
        // so the buffer can be made to fit before the real read.
        const ssize_t size = ::recv(socket_, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
        if (size < 0) return;
        std::vector<char> buffer(size_t(size) + 1, '\0');
        if (::recv(socket_, buffer.data(), size_t(size), MSG_DONTWAIT) < 0) return;
        std::unique_ptr<KerrelMessage> message(MessageUtil::CreateMessage(buffer.data()));
        // Text that does not parse is dropped; the datagram has already been taken from the queue.
        if (!message) return;
        const std::string target = message->GetAppId();
        IKerrelMessageListener* to = target.empty() ? broadcastListener_
                                     : target == own_.GetAppId() ? listener_
                                                                 : nullptr;
        // The message is destroyed when Deliver returns, so a listener must not keep the pointer.
        if (to != nullptr) to->OnMessage(message.get());
    }

    void Loop() {
        pollfd fds[2] = {{socket_, POLLIN, 0}, {wake_, POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // Takes one datagram per round; poll reports the socket again while more are waiting.
            if (fds[0].revents & POLLIN) Deliver();
            if (fds[1].revents & POLLIN) {
                uint64_t count;
                // Resets the counter before the queue is taken. The other way round, a callback
                // queued in between would lose its wake and wait for the next one.
                [[maybe_unused]] ssize_t n = ::read(wake_, &count, sizeof count);
                std::deque<std::pair<Callback, void*>> due;
                bool stopping;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    due.swap(callbacks_);
                    stopping = stopping_;
                }
                // Runs without the lock, so a callback may itself call RequestCallback; the new
                // one waits for the next round.
                for (const auto& [callback, context] : due) callback(context);
                if (stopping) return;
            }
        }
    }

    IKerrelMessageListener* listener_;
    IKerrelMessageListener* broadcastListener_;
    Folder folder_;  // the service folder as it was checked, used through its descriptor
    EndPoint own_;
    int socket_ = -1;
    int wake_ = -1;
    bool bound_ = false;
    std::thread thread_;
    std::mutex mutex_;
    std::deque<std::pair<Callback, void*>> callbacks_;
    bool stopping_ = false;
};

}  // namespace

fs::path ServiceFolder() { return platform::shell::knownFolder(platform::shell::KnownFolder::Runtime) / "kerrel"; }

IKerrelMessageDispatcher::~IKerrelMessageDispatcher() = default;

// The caller owns the result and ends it with delete.
IKerrelMessageDispatcher* IKerrelMessageDispatcher::Create(const char* appId, IKerrelMessageListener* listener,
                                                           IKerrelMessageListener* broadcastListener) {
    if (appId == nullptr || *appId == '\0') return nullptr;
    fs::path path;
    try {
        path = ServiceFolder();
    } catch (const std::exception&) {
        return nullptr;
    }
    // Only this user may reach the end points in the folder, and no other user may change the
    // way to it (without XDG_RUNTIME_DIR it lies in $TMPDIR/talvo-<uid>, which another user may
    // have made first); it is used through what was checked.
    std::string problem;
    Folder folder = platform::privatefolder::openPrivate(path, false, problem);
    if (!folder) return nullptr;
    // Held by unique_ptr until Open succeeds, so a failure runs the destructor, which removes and
    // closes what was set up.
    auto dispatcher = std::make_unique<Dispatcher>(appId, listener, broadcastListener, std::move(folder));
    if (!dispatcher->Open()) return nullptr;
    return dispatcher.release();
}

}  // namespace talvo::kerrel::api
