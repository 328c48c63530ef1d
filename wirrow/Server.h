// The message server proper: the router with its connections and application directory. It
// lives from its start by the stand-alone server until it is stopped; its main function runs
// on a thread of its own and returns once the server has stopped.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "wirrow/ServerHandler.h"

namespace talvo::wirrow {

class Server {
public:
    explicit Server(Settings& settings);
    // Stops the server when that has not happened, waits for the stop, then calls the
    // settings' restart handler after a RESTART request or its stop handler after a STOP.
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // The main function: waits until the server has stopped.
    void run();
    // Starts a socket connection for an accepted client.
    void addConnection(Socket socket);
    // The first call stops every connection from a separate thread; later calls do nothing.
    void stop();

    ServerHandler& handler() { return *handler_; }

private:
    void requestShutdown(bool restart);

    Settings& settings_;
    std::shared_ptr<ServerHandler> handler_;
    std::mutex lock_;
    std::condition_variable stoppedSignal_;
    bool stopping_ = false;
    bool stopped_ = false;
    bool shutdownRequested_ = false;
    bool restartRequested_ = false;
    std::thread stopThread_;
};

}  // namespace talvo::wirrow
