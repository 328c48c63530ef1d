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
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "outside/kerrel_message/IKerrelMessageDispatcher.h"
#include "outside/kerrel_message/MessageUtil.h"
#include "platform/shell/ShellFolders.h"

namespace talvo::kerrel::api {
namespace fs = std::filesystem;
namespace {

std::atomic<uint32_t> g_nextInstance{0};

std::string Stem(const EndPoint& endPoint) {
    return std::to_string(endPoint.GetProcessId()) + "-" + std::to_string(endPoint.GetInstance());
}

bool SocketAddress(const fs::path& file, sockaddr_un& address) {
    const std::string path = file.string();
    if (path.size() >= sizeof address.sun_path) return false;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

bool ProcessAlive(int32_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

class Dispatcher final : public IKerrelMessageDispatcher {
public:
    Dispatcher(std::string appId, IKerrelMessageListener* listener, IKerrelMessageListener* broadcastListener,
               fs::path folder)
        : listener_(listener),
          broadcastListener_(broadcastListener),
          folder_(std::move(folder)),
          own_(std::move(appId), int32_t(::getpid()), g_nextInstance++) {}

    bool Open() {
        sockaddr_un address;
        if (!SocketAddress(SocketFile(own_), address)) return false;
        socket_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        wake_ = ::eventfd(0, EFD_CLOEXEC);
        if (socket_ < 0 || wake_ < 0) return false;
        // A socket of this name belongs to a process with our id that has ended.
        ::unlink(address.sun_path);
        if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
        ::chmod(address.sun_path, 0600);
        bound_ = true;
        // The end point becomes visible only once its socket takes messages.
        const fs::path file = EndPointFile(own_);
        const fs::path part = file.string() + ".part";
        {
            std::ofstream out(part, std::ios::binary | std::ios::trunc);
            std::vector<char> xml(own_.GetXmlSize());
            own_.ToXml(xml.data());
            out.write(xml.data(), std::streamsize(xml.size() - 1));
            if (!out.flush()) return false;
        }
        std::error_code error;
        fs::rename(part, file, error);
        if (error) return false;
        thread_ = std::thread([this] { Loop(); });
        return true;
    }

    ~Dispatcher() override {
        if (thread_.joinable()) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                stopping_ = true;
            }
            Wake();
            thread_.join();
        }
        std::error_code error;
        fs::remove(EndPointFile(own_), error);
        if (bound_) fs::remove(SocketFile(own_), error);
        if (socket_ >= 0) ::close(socket_);
        if (wake_ >= 0) ::close(wake_);
    }

    bool Send(const KerrelMessage* message) override {
        if (message == nullptr) return false;
        std::vector<char> xml(message->GetXmlSize());
        message->ToXml(xml.data());
        const std::string target = message->GetAppId();
        int delivered = 0;
        for (const EndPoint& endPoint : Others()) {
            if (!target.empty() && endPoint.GetAppId() != target) continue;
            sockaddr_un address;
            if (!SocketAddress(SocketFile(endPoint), address)) continue;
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
            if (stopping_) return false;
            callbacks_.emplace_back(callback, context);
        }
        Wake();
        return true;
    }

    int32_t GetEndPointCount() override { return int32_t(Others().size()); }

    int32_t GetEndPoints(EndPoint* endPoints, int32_t count) override {
        if (endPoints == nullptr || count <= 0) return 0;
        const auto others = Others();
        const int32_t filled = std::min<int32_t>(count, int32_t(others.size()));
        std::copy_n(others.begin(), filled, endPoints);
        return filled;
    }

    EndPoint GetOwnEndPoint() override { return own_; }

private:
    fs::path SocketFile(const EndPoint& endPoint) const { return folder_ / (Stem(endPoint) + ".sock"); }
    fs::path EndPointFile(const EndPoint& endPoint) const { return folder_ / (Stem(endPoint) + ".endpoint"); }

    // The registered end points of live processes but this one, ordered by process and instance.
    std::vector<EndPoint> Others() const {
        std::vector<EndPoint> out;
        std::error_code error;
        for (fs::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
            if (it->path().extension() != ".endpoint") continue;
            std::ifstream in(it->path(), std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            const EndPoint endPoint = EndPoint::Create(text.str().c_str());
            if (endPoint.IsEmpty() || endPoint == own_ || it->path().stem() != Stem(endPoint)) continue;
            if (!ProcessAlive(endPoint.GetProcessId())) continue;
            out.push_back(endPoint);
        }
        std::sort(out.begin(), out.end(), [](const EndPoint& a, const EndPoint& b) {
            return std::pair(a.GetProcessId(), a.GetInstance()) < std::pair(b.GetProcessId(), b.GetInstance());
        });
        return out;
    }

    void Wake() {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
    }

    void Deliver() {
        const ssize_t size = ::recv(socket_, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
        if (size < 0) return;
        std::vector<char> buffer(size_t(size) + 1, '\0');
        if (::recv(socket_, buffer.data(), size_t(size), MSG_DONTWAIT) < 0) return;
        std::unique_ptr<KerrelMessage> message(MessageUtil::CreateMessage(buffer.data()));
        if (!message) return;
        const std::string target = message->GetAppId();
        IKerrelMessageListener* to = target.empty() ? broadcastListener_
                                     : target == own_.GetAppId() ? listener_
                                                                 : nullptr;
        if (to != nullptr) to->OnMessage(message.get());
    }

    void Loop() {
        pollfd fds[2] = {{socket_, POLLIN, 0}, {wake_, POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[0].revents & POLLIN) Deliver();
            if (fds[1].revents & POLLIN) {
                uint64_t count;
                [[maybe_unused]] ssize_t n = ::read(wake_, &count, sizeof count);
                std::deque<std::pair<Callback, void*>> due;
                bool stopping;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    due.swap(callbacks_);
                    stopping = stopping_;
                }
                for (const auto& [callback, context] : due) callback(context);
                if (stopping) return;
            }
        }
    }

    IKerrelMessageListener* listener_;
    IKerrelMessageListener* broadcastListener_;
    fs::path folder_;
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

IKerrelMessageDispatcher* IKerrelMessageDispatcher::Create(const char* appId, IKerrelMessageListener* listener,
                                                           IKerrelMessageListener* broadcastListener) {
    if (appId == nullptr || *appId == '\0') return nullptr;
    fs::path folder;
    try {
        folder = ServiceFolder();
    } catch (const std::exception&) {
        return nullptr;
    }
    struct stat info;
    // Only this user may reach the end points in the folder.
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & 077) != 0)
        return nullptr;
    auto dispatcher = std::make_unique<Dispatcher>(appId, listener, broadcastListener, folder);
    if (!dispatcher->Open()) return nullptr;
    return dispatcher.release();
}

}  // namespace talvo::kerrel::api
