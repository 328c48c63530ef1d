#include "wirrow/StandAlone.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/mailslot/Mailslot.h"

namespace talvo::wirrow {

StandAlone::~StandAlone() {
    // Shut-down threads use this object; they finish before it goes.
    std::vector<std::thread> pending;
    {
        std::lock_guard<std::mutex> guard(shutdownThreadsLock_);
        pending.swap(shutdownThreads_);
    }
    for (auto& t : pending)
        if (t.joinable()) t.join();
    std::unique_ptr<Server> server;
    {
        std::lock_guard<std::mutex> guard(lock_);
        server.swap(server_);
        if (server) server->stop();
    }
    if (serverThread_.joinable()) serverThread_.join();
    // The handlers point into the acceptor, which is going away with this object.
    settings_.setStopHandler(nullptr);
    settings_.setRestartHandler(nullptr);
    server.reset();
    if (instanceLock_ >= 0) ::close(instanceLock_);
}

void StandAlone::configure(Handler stopHandler, Handler restartHandler, LogFunction info, LogFunction error,
                           const std::string& commandLine) {
    commandLine_ = commandLine;
    appInfoLog_ = std::move(info);
    appErrorLog_ = std::move(error);
    settings_.setStopHandler(std::move(stopHandler));
    settings_.setRestartHandler(std::move(restartHandler));
    settings_.setInfoLog([this](const std::string& s, const std::string& t) { this->info(s, t); });
    settings_.setErrorLog([this](const std::string& s, const std::string& t) { this->error(s, t); });
    settings_.setShutdownHandler([this] { shutdownServerLater(); });
    settings_.setCommandLine(commandLine);
}

bool StandAlone::takeInstanceLock(std::string& problem) {
    // One server per user: an exclusive lock on a file of the user's private runtime folder,
    // held for the life of the process and released by the system when it ends.
    if (instanceLock_ >= 0) return true;
    std::filesystem::path path;
    try {
        path = platform::mailslot::runtimeFolder() / "wirrow.lock";
    } catch (const std::exception& e) {
        problem = std::string("cannot use the runtime folder: ") + e.what();
        return false;
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        problem = "cannot open " + path.string() + ": " + std::strerror(errno);
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        problem = error == EWOULDBLOCK ? std::string("Wirrow is already running")
                                       : "cannot lock " + path.string() + ": " + std::strerror(error);
        return false;
    }
    instanceLock_ = fd;
    return true;
}

void StandAlone::startServer() {
    if (serverThread_.joinable()) serverThread_.join();
    server_ = std::make_unique<Server>(settings_);
    serverThread_ = std::thread([server = server_.get()] { server->run(); });
}

bool StandAlone::init(const std::string& portText) {
    std::lock_guard<std::mutex> guard(lock_);
    std::string problem;
    if (takeInstanceLock(problem)) {
        settings_.refresh();
        bool changed;
        {
            std::lock_guard<std::mutex> settingsGuard(settings_.lock);
            changed = settings_.port != portText;
            if (changed) settings_.port = portText;
        }
        // The file is where clients find the port: a start that cannot write it ends.
        if (changed) {
            settings_.save();
            problem = settings_.saveProblem();
        }
        if (problem.empty()) {
            if (!server_) startServer();
            return true;
        }
    }
    error("Wirrow::init", problem);
    std::lock_guard<std::mutex> failureGuard(failureLock_);
    failure_ = problem;
    return false;
}

void StandAlone::addConnection(Socket socket) {
    if (!socket.is_open()) return;
    try {
        std::lock_guard<std::mutex> guard(lock_);
        if (!server_) startServer();
        server_->addConnection(std::move(socket));
    } catch (const std::exception& e) {
        error("Wirrow::addConnection", e.what());
    } catch (...) {
        error("Wirrow::addConnection", "Uncaught exception");
    }
}

bool StandAlone::shedConnection() {
    std::lock_guard<std::mutex> guard(lock_);
    return server_ && server_->handler().shedConnection();
}

void StandAlone::info(const std::string& subject, const std::string& text) {
    if (appInfoLog_) appInfoLog_(subject, text);
}

void StandAlone::error(const std::string& subject, const std::string& text) {
    if (appErrorLog_) appErrorLog_(subject, text);
}

void StandAlone::reportError(const std::string& subject, const std::string& text) {
    if (settings_.errorLog) settings_.errorLog(subject, text);
}

void StandAlone::shutdownServerLater() {
    std::lock_guard<std::mutex> guard(shutdownThreadsLock_);
    shutdownThreads_.emplace_back([this] { shutdownServer(); });
}

void StandAlone::shutdownServer() {
    std::lock_guard<std::mutex> guard(lock_);
    if (!server_) return;
    // The pause lets the reply to the STOP or RESTART command reach its sender.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    server_->stop();
    if (serverThread_.joinable()) serverThread_.join();
    server_.reset();
}

void StandAlone::waitUnlocked() { std::lock_guard<std::mutex> guard(lock_); }

bool StandAlone::hasServer() {
    std::lock_guard<std::mutex> guard(lock_);
    return server_ != nullptr;
}

std::string StandAlone::initFailure() {
    std::lock_guard<std::mutex> guard(failureLock_);
    return failure_;
}

}  // namespace talvo::wirrow
