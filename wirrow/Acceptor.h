// The acceptor: listens on the loopback TCP port of the message server and hands each accepted
// client to the stand-alone server. A RESTART closes the listener and runs a new accept cycle
// (which binds again and starts a new message server); a STOP ends it for good.
//
// The port is "3705"; when it is taken, the first free port from 58700 to 65534. The port in
// use is written to the settings file, where the suite's applications look it up.
//
// The listener stays whatever accept answers. Out of descriptors, the oldest client connection
// that is not known yet makes way for the waiting one, and the acceptor pauses before it tries
// again (the waiting client stays queued, so trying at once would only spin).
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>

#include "wirrow/SettingsFile.h"
#include "wirrow/UserIdentity.h"

namespace talvo::wirrow {

template <class S>
class Acceptor {
public:
    enum State { Running = 0, Failed = 1, Restart = 2, Stop = 3 };

    // `port` is the port tried first: "3705" for the program; tests choose another.
    Acceptor(const std::string& commandLine, LogFunction info, LogFunction error, const std::string& port = "3705")
        : port_(port) {
        standAlone_.configure([this] { stop(); }, [this] { restart(); }, std::move(info), std::move(error),
                              commandLine);
    }
    Acceptor(const Acceptor&) = delete;
    Acceptor& operator=(const Acceptor&) = delete;

    // The server thread's body: accept cycles until one ends other than by RESTART.
    void main() {
        standAlone_.info("ACCEPTOR", "thread is starting");
        int r = Restart;
        while (r == Restart) {
            try {
                r = run();
                standAlone_.waitUnlocked();
            } catch (const std::exception& e) {
                standAlone_.error("ACCEPTOR", e.what());
                setFailure(e.what());
                break;
            }
        }
        standAlone_.info("ACCEPTOR", "thread is terminating");
    }

    // One accept cycle; answers how it ended.
    int run() {
        using boost::asio::ip::tcp;
        tcp::resolver resolver(io_);
        const tcp::endpoint endpoint = *resolver.resolve(address_, port_).begin();
        tcp::acceptor listener(io_);
        boost::system::error_code firstError;
        bool bound = tryBind(listener, endpoint, &firstError);
        for (unsigned port = 58700; !bound && port <= 65534; ++port)
            bound = tryBind(listener, tcp::endpoint(endpoint.address(), static_cast<unsigned short>(port)));
        if (!bound) {
            standAlone_.error("ACCCEPTOR", "Cannot open port");
            setFailure("cannot listen on " + address_ + " port " + port_ + " (" + firstError.message() +
                       ") nor on any port from 58700 to 65534");
            return Failed;
        }
        const std::string portText = std::to_string(listener.local_endpoint().port());
        if (!standAlone_.init(portText)) {
            standAlone_.error("ACCCEPTOR", "terminating (init returned false).");
            setFailure(standAlone_.initFailure());
            return Failed;
        }
        standAlone_.info("ACCEPTOR started, port", portText);
        {
            std::lock_guard<std::mutex> guard(lock_);
            // A STOP that came before the listener existed ends the cycle at once.
            if (state_ == Stop) return Stop;
            listener_ = &listener;
            state_ = Running;
        }
        int c = Running;
        while ((c = acceptOne(listener)) == Running) {
        }
        std::lock_guard<std::mutex> guard(lock_);
        listener_ = nullptr;
        return state_ != Running ? state_ : c;
    }

    // Accepts one client; answers the state (Running goes on). A failed accept while running
    // never ends the cycle: the listener and its port stay.
    int acceptOne(boost::asio::ip::tcp::acceptor& listener) {
        boost::system::error_code ec;
        boost::asio::ip::tcp::socket socket(io_);
        listener.accept(socket, ec);
        if (ec) {
            if (const int state = currentState(); state != Running) return state;  // closed by STOP or RESTART
            const int code = ec.value();
            if (code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM) {
                if (!exhausted_) standAlone_.error("ACCEPTOR", ec.message() + " (making way for waiting clients)");
                exhausted_ = true;
                // Accept fails so before it looks for a client: a connection makes way only when
                // a client is waiting, and a slot did not free meanwhile (the accept that
                // follows tells). One that makes way frees its descriptor within moments; with
                // none to close, a slot frees only when a client leaves.
                if (!clientWaiting(listener, std::chrono::milliseconds(100))) return currentState();
                triedWithClientWaiting_ = !triedWithClientWaiting_;
                if (triedWithClientWaiting_) return currentState();
                pause(standAlone_.shedConnection() ? std::chrono::milliseconds(10) : std::chrono::milliseconds(100));
            } else if (code != ECONNABORTED && code != EPROTO && code != EPERM && code != EINTR && code != EAGAIN) {
                // Errors of one client (above) leave the next accept to the next client; any other
                // is logged, and a pause keeps an error that repeats from spinning.
                standAlone_.error("ACCEPTOR", ec.message());
                pause(std::chrono::milliseconds(100));
            }
            return currentState();
        }
        if (exhausted_) standAlone_.info("ACCEPTOR", "accepting again");
        exhausted_ = triedWithClientWaiting_ = false;
        standAlone_.addConnection(std::move(socket));
        return currentState();
    }

    void stop() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (state_ == Stop) return;
            standAlone_.info("ACCEPTOR", "received STOP");
            state_ = Stop;
            closeListener();
        }
        stateChanged_.notify_all();
    }

    void restart() {
        standAlone_.info("ACCEPTOR", "received RESTART");
        {
            std::lock_guard<std::mutex> guard(lock_);
            state_ = Restart;
            closeListener();
        }
        stateChanged_.notify_all();
    }

    // The file observer's handler: the program file is gone, so the server stops and, when the
    // file is still gone, removes the user's settings, directory and launch files.
    void uninstalled(const std::filesystem::path& programPath) {
        stop();
        std::error_code ec;
        if (std::filesystem::exists(programPath, ec)) return;
        std::filesystem::path ini, xml, launch;
        iniFilePath(ini, standAlone_.settings().baseName);
        xmlFilePath(xml, standAlone_.settings().baseName);
        launchFilePath(launch);
        for (const auto& p : {ini, xml, launch})
            if (std::filesystem::exists(p)) std::filesystem::remove(p);  // throws filesystem_error
    }

    // Makes the listener own the port: a fresh socket bound to it and listening. Rebinding after
    // a restart must not wait for old connections' TIME_WAIT, so the address is reusable; with
    // that option two sockets that are not yet listening may both bind one port, and only the
    // first to listen gets it. Listening here makes a port count as taken exactly when another
    // listener holds it, also when two servers start at the same moment.
    // `error`, when given, receives the reason a failed attempt gives.
    static bool tryBind(boost::asio::ip::tcp::acceptor& listener, const boost::asio::ip::tcp::endpoint& endpoint,
                        boost::system::error_code* error = nullptr) {
        boost::system::error_code ec;
        if (listener.is_open()) listener.close(ec);
        listener.open(endpoint.protocol(), ec);
        if (!ec) listener.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true), ec);
        if (!ec) listener.bind(endpoint, ec);
        if (!ec) listener.listen(boost::asio::socket_base::max_listen_connections, ec);
        if (!ec) return true;
        if (error) *error = ec;
        boost::system::error_code ignored;
        listener.close(ignored);
        return false;
    }

    S& standAlone() { return standAlone_; }

    // Why the last accept cycle failed (no port, another server, no instance lock, an error
    // thrown), as one line; empty when none failed.
    std::string failure() {
        std::lock_guard<std::mutex> guard(lock_);
        return failure_;
    }

private:
    // True when a client waits to be accepted; waits for one at most `time`.
    static bool clientWaiting(boost::asio::ip::tcp::acceptor& listener, std::chrono::milliseconds time) {
        pollfd p{listener.native_handle(), POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(time.count())) == 1 && (p.revents & POLLIN);
    }

    int currentState() {
        std::lock_guard<std::mutex> guard(lock_);
        return state_;
    }
    // Waits for the given time, or less when STOP or RESTART comes.
    void pause(std::chrono::milliseconds time) {
        std::unique_lock<std::mutex> guard(lock_);
        stateChanged_.wait_for(guard, time, [this] { return state_ != Running; });
    }

    void setFailure(const std::string& text) {
        std::lock_guard<std::mutex> guard(lock_);
        failure_ = text.empty() ? std::string("the server could not start") : text;
    }

    // Wakes the blocked accept; the cycle closes the listener when it ends.
    void closeListener() {
        if (listener_) ::shutdown(listener_->native_handle(), SHUT_RDWR);
    }

    // Accepted sockets can outlive the acceptor: a closed connection is freed on its own worker
    // thread, whenever that ends. Their I/O context is therefore the process's one, which is
    // never destroyed (it only serves blocking calls and is never run).
    static boost::asio::io_context& processContext() {
        static auto* context = new boost::asio::io_context;
        return *context;
    }

    boost::asio::io_context& io_ = processContext();
    std::mutex lock_;
    std::condition_variable stateChanged_;
    int state_ = Running;
    // The last accept found no descriptor; and found none again with a client waiting (both used
    // by the accepting thread only).
    bool exhausted_ = false;
    bool triedWithClientWaiting_ = false;
    std::string failure_;
    boost::asio::ip::tcp::acceptor* listener_ = nullptr;
    S standAlone_;
    const std::string address_ = "127.0.0.1";
    const std::string port_;
};

}  // namespace talvo::wirrow
