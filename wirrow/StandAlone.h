// The stand-alone server: the process-wide owner of the settings and of the running message
// server, through which the server's log lines pass. The acceptor (Acceptor.h) hands it every
// accepted socket; it starts a message server whenever none runs.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "wirrow/Server.h"
#include "wirrow/Settings.h"

namespace talvo::wirrow {

class StandAlone {
public:
    using Handler = Settings::Handler;

    StandAlone() = default;
    // Stops and deletes a running server and waits for pending shut-down threads.
    ~StandAlone();
    StandAlone(const StandAlone&) = delete;
    StandAlone& operator=(const StandAlone&) = delete;

    void configure(Handler stopHandler, Handler restartHandler, LogFunction info, LogFunction error,
                   const std::string& commandLine);
    // Starts the message server for the port in use; false when another server runs, the
    // instance lock cannot be taken or the settings file cannot be written with a new port
    // (initFailure() then says why).
    bool init(const std::string& portText);
    // Why the last init failed, as one line; empty when none failed.
    std::string initFailure();
    // Hands an accepted socket to the message server, starting one when none runs.
    void addConnection(Socket socket);
    // Out of descriptors: the running server closes its oldest client connection that is not
    // known yet; false when there is none, or no server.
    bool shedConnection();

    void info(const std::string& subject, const std::string& text);
    void error(const std::string& subject, const std::string& text);
    void reportError(const std::string& subject, const std::string& text);

    // Runs shutdownServer on a thread of its own.
    void shutdownServerLater();
    // After a pause of one second, stops and deletes the message server.
    void shutdownServer();
    // Waits until a shut-down in progress has finished.
    void waitUnlocked();

    Settings& settings() { return settings_; }
    // True while a message server exists.
    bool hasServer();
    // Runs `f` on the running server under the lock (tests and tools); false when none runs.
    template <class F>
    bool withServer(F&& f) {
        std::lock_guard<std::mutex> guard(lock_);
        if (!server_) return false;
        f(*server_);
        return true;
    }

private:
    void startServer();
    // Takes the per-user instance lock; false, with the cause in `problem`, when another
    // server holds it or the lock file cannot be opened.
    bool takeInstanceLock(std::string& problem);

    std::mutex lock_;
    std::string commandLine_;
    Settings settings_;
    std::unique_ptr<Server> server_;
    std::thread serverThread_;
    LogFunction appInfoLog_, appErrorLog_;
    int instanceLock_ = -1;
    std::mutex failureLock_;
    std::string failure_;
    std::mutex shutdownThreadsLock_;
    std::vector<std::thread> shutdownThreads_;
};

}  // namespace talvo::wirrow
