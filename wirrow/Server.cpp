#include "wirrow/Server.h"

namespace talvo::wirrow {

Server::Server(Settings& settings) : settings_(settings), handler_(std::make_shared<ServerHandler>(settings)) {
    handler_->onShutdownRequest = [this](bool restart) { requestShutdown(restart); };
}

Server::~Server() {
    stop();
    if (stopThread_.joinable()) stopThread_.join();
    handler_->onShutdownRequest = nullptr;
    bool restart, shutdown;
    {
        std::lock_guard<std::mutex> guard(lock_);
        restart = restartRequested_;
        shutdown = shutdownRequested_;
    }
    if (restart) {
        if (settings_.restartHandler) settings_.restartHandler();
    } else if (shutdown) {
        if (settings_.stopHandler) settings_.stopHandler();
    }
}

void Server::run() {
    std::unique_lock<std::mutex> guard(lock_);
    stoppedSignal_.wait(guard, [this] { return stopped_; });
}

void Server::addConnection(Socket socket) { handler_->addSocket(std::move(socket)); }

void Server::stop() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (stopping_) return;
        stopping_ = true;
    }
    if (settings_.infoLog) settings_.infoLog("SERVER", "spawning off stop thread");
    handler_->shutdown();
    stopThread_ = std::thread([this] {
        handler_->connections.stopAll();
        {
            std::lock_guard<std::mutex> guard(lock_);
            stopped_ = true;
        }
        stoppedSignal_.notify_all();
    });
}

void Server::requestShutdown(bool restart) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (shutdownRequested_ || restartRequested_) return;
        (restart ? restartRequested_ : shutdownRequested_) = true;
    }
    if (settings_.shutdownHandler) settings_.shutdownHandler();
}

}  // namespace talvo::wirrow
