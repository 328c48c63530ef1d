// Connections: one per conversation partner of the server, over a TCP socket, a mailslot
// (Transport<Mailslot>) or the launch queue (Transport<MessageQueue>). A started connection has
// a worker thread that reads its transport, frames the bytes into messages with a
// MessageParser and hands each to the message handler chosen by the router; replies go back
// the same way. Connection managers keep the registered connections of one kind.
#pragma once

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/chrono.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/system_error.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "wirrow/MailslotTransport.h"
#include "wirrow/Message.h"
#include "wirrow/MessageQueue.h"
#include "wirrow/Settings.h"
#include "wirrow/ThreadName.h"
#include "wirrow/Verify.h"

namespace talvo::wirrow {

using Socket = boost::asio::ip::tcp::socket;

// Ending a transport's input so that a blocked read returns.
inline void endTransportInput(Transport<Mailslot>& t) { t.endInput(); }
inline void endTransportInput(Transport<MessageQueue>& t) { t.endInput(); }
inline void endTransportInput(Socket& s) {
    boost::system::error_code ignored;
    s.shutdown(Socket::shutdown_both, ignored);
}

// Waiting for input until a deadline: false when the deadline passed with nothing to read. Only
// a client's socket has a deadline; the other transports are read without one.
inline bool waitForInput(Socket& s, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{s.native_handle(), POLLIN, 0};
        const int n = ::poll(&p, 1, static_cast<int>(std::clamp<int64_t>(left.count(), 0, 60000)));
        if (n > 0 || (n < 0 && errno != EINTR)) return true;  // input, an end, or an error the read reports
        if (n == 0 && left.count() <= 0) return false;
    }
}
template <class T>
bool waitForInput(T&, std::chrono::steady_clock::time_point) {
    return true;
}

template <class T>
class Connection : public boost::enable_shared_from_this<Connection<T>> {
public:
    using Pointer = boost::shared_ptr<Connection>;
    using MessageHandler = boost::function<bool(Message&, std::string& reply)>;
    using ClosedHandler = boost::function<void(Pointer)>;
    using ErrorHandler = boost::function<bool(Pointer, const boost::system::error_code&, const std::string*)>;

    static constexpr size_t kBufferSize = 4096;

    // With `perUserTexts` the parser reads with the settings' key and vector (refreshed from
    // the settings file first); without, both of its texts are the settings' serverKey.
    template <class... TransportArgs>
    Connection(Settings& settings, bool perUserTexts, MessageHandler onMessage, ClosedHandler onClosed,
               ErrorHandler onError, TransportArgs&&... transportArgs)
        : transport(std::forward<TransportArgs>(transportArgs)...),
          server(&settings),
          messageHandler(std::move(onMessage)),
          closedHandler(std::move(onClosed)),
          errorHandler(std::move(onError)),
          key_(perUserTexts ? (settings.refresh(), settings.keyText()) : settings.serverKey),
          vector_(perUserTexts ? settings.vectorText() : settings.serverKey),
          reader(key_, vector_) {}

    ~Connection() {
        stopped = true;
        if (thread.joinable()) thread.detach();
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Starts the worker thread. Throws boost::bad_weak_ptr when no shared pointer owns this.
    void start() {
        Pointer self = this->shared_from_this();
        stopped = false;
        // The worker keeps the connection alive while it runs and lets go when it ends: its
        // thread object lives in the connection, so a reference kept to the end would make a
        // cycle that never frees a closed connection.
        boost::thread worker([self]() mutable {
            self->run();
            self.reset();
        });
        if (thread.joinable()) thread.detach();
        thread = std::move(worker);
    }

    void run() {
        if (stopped) return;
        Pointer self = this->shared_from_this();
        if (messageTimeLimit.count() > 0) deadline_ = std::chrono::steady_clock::now() + messageTimeLimit;
        try {
            nameThread();
            while (!stopped)
                if (read(self)) stopped = true;
        } catch (const std::exception& e) {
            if (!stopped.exchange(true)) logError(nameText(), e.what());
        }
        if (closedHandler) closedHandler(self);
    }

    void nameThread() {
        const std::string n = nameText();
        if (n.empty()) return;
        setThreadName(detail.empty() ? n : n + " (" + detail + ")");
    }

    // One read and its handling; true means stop.
    bool read(const Pointer& self) {
        if (deadline_ && !waitForInput(transport, *deadline_)) {
            const std::string n = nameText();
            logInfo(n.empty() ? "CONNECTION" : n, "closed: no message completed within " +
                                                      std::to_string(messageTimeLimit.count()) + " seconds");
            return true;
        }
        boost::system::error_code ec;
        const size_t count = transport.read_some(boost::asio::buffer(buffer, kBufferSize), ec);
        if (stopped) return true;
        if (!ec) {
            const uint64_t completedBefore = completed_;
            const bool stop = handleRead(count);
            if (messageTimeLimit.count() > 0) moveDeadline(completed_ != completedBefore);
            return stop;
        }
        if (stopping) return false;
        ErrorHandler handler;
        {
            std::lock_guard<std::mutex> guard(handlerLock_);
            handler = errorHandler;
        }
        if (handler) return handler(self, ec, nullptr);
        if (ec == boost::asio::error::eof) return true;
        throw boost::system::system_error(ec);
    }

    // Frames the bytes just read into messages; true means stop.
    bool handleRead(size_t count) {
        if (count == 0) return false;
        if (!messageHandler) return true;
        const char* const data = reinterpret_cast<const char*>(buffer);
        size_t pos = 0;
        for (;;) {
            // The NUL after a message is no part of the next one: skipped here, where it may
            // start a read, so the next message's bytes kept for verification begin with it.
            if (reader.state == MessageParser::State::Start)
                while (pos < count && data[pos] == 0) ++pos;
            if (pos >= count) return false;
            const auto [result, end] = reader.parse(message, data + pos, data + count);
            raw_.append(data + pos, end);
            if (result == MessageParser::Result::Complete) {
                ++completed_;
                if (verify && !message.rejected && !verifyMessage(raw_, message, reader)) message.rejected = true;
                raw_.clear();
                if (!message.rejected && !message.sender.empty() && hasName("")) {
                    setName("open:" + message.sender);
                    nameThread();
                }
                reply.clear();
                const bool handled = messageHandler(message, reply);
                if (!reply.empty()) {
                    if (write(reply)) return true;
                    if (stopped) return true;
                } else if (handled) {
                    return true;
                }
            } else if (raw_.size() > kMaxMessageBytes) {
                // A peer that never finishes its message would otherwise grow this copy
                // without end.
                throw std::runtime_error("message exceeds " + std::to_string(kMaxMessageBytes) + " bytes");
            }
            pos += reader.consumed;
        }
    }

    // Writes the whole text; false means go on, true means stop.
    bool write(const std::string& text) {
        if (stopped) return true;
        boost::system::error_code ec;
        {
            // One whole text at a time: router threads and the worker write to the same peer.
            std::lock_guard<std::mutex> guard(writeLock_);
            // Whole texts in as few calls as the transport takes: the queue keeps each call as
            // one entry, so the text is not cut into pieces of a fixed size on the way.
            size_t done = 0;
            while (done < text.size() && !ec) {
                const size_t n = transport.write_some(boost::asio::buffer(text.data() + done, text.size() - done), ec);
                if (n == 0 && !ec) ec = boost::asio::error::eof;
                done += n;
            }
        }
        if (!ec) return false;
        ErrorHandler handler;
        {
            std::lock_guard<std::mutex> guard(handlerLock_);
            handler = errorHandler;
        }
        if (handler) return handler(this->shared_from_this(), ec, &text);
        return true;
    }

    void stop() {
        stopped = true;
        if (stopping.exchange(true)) return;
        {
            std::lock_guard<std::mutex> guard(handlerLock_);
            errorHandler = &Connection::stopOnError;
        }
        endTransportInput(transport);
    }

    static bool stopOnError(Pointer, const boost::system::error_code&, const std::string*) { return true; }

    void stopAndJoin() {
        Pointer self = this->shared_from_this();
        stop();
        if (thread.joinable() && thread.get_id() != boost::this_thread::get_id()) {
            if (!thread.try_join_for(boost::chrono::seconds(1))) logInfo("CONNECTION", "joining the thread timed out");
        }
    }

    std::string nameText() const {
        std::lock_guard<std::mutex> guard(nameLock_);
        return name;
    }
    void setName(const std::string& n) {
        std::lock_guard<std::mutex> guard(nameLock_);
        name = n;
    }
    bool hasName(const std::string& text) const {
        std::lock_guard<std::mutex> guard(nameLock_);
        return name == text;
    }

    void logInfo(const std::string& subject, const std::string& text) const {
        if (server->infoLog) server->infoLog(subject, text);
    }
    void logError(const std::string& subject, const std::string& text) const {
        if (server->errorLog) server->errorLog(subject, text);
    }

    // Upper bound on one message assembled across reads.
    static constexpr size_t kMaxMessageBytes = 16u << 20;

    // When above zero, the time the peer has to complete a message, counted from the start, from
    // its last complete message, or, once the connection is named (the peer sent a verified
    // message), from the first byte of a message; a named connection may wait between messages
    // as long as it likes, since it is where the messages for its application arrive. A peer
    // that runs out of time is closed. Set before start.
    std::chrono::seconds messageTimeLimit{0};

    T transport;
    Settings* server;
    MessageHandler messageHandler;
    ClosedHandler closedHandler;
    ErrorHandler errorHandler;

private:
    std::string key_, vector_;  // the parser's texts; it keeps references to these

public:
    MessageParser reader;
    unsigned char buffer[kBufferSize] = {};
    Message message;
    std::string reply;
    std::string name;
    std::string detail;
    std::atomic<bool> stopped{false};
    std::atomic<bool> stopping{false};
    boost::thread thread;
    // Messages read are checked (digest, payload) before the handler sees them; off for the
    // launch queue, which only holds messages the server checked and wrote itself.
    bool verify = false;

private:
    // After a read: a completed message renews the deadline, or lifts it for a named connection
    // with nothing pending; the first byte of a message sets one where there was none.
    void moveDeadline(bool completedOne) {
        const bool inProgress = reader.state != MessageParser::State::Start;
        const auto renewed = std::chrono::steady_clock::now() + messageTimeLimit;
        if (completedOne)
            deadline_ = inProgress || hasName("") ? std::optional(renewed) : std::nullopt;
        else if (inProgress && !deadline_)
            deadline_ = renewed;
    }

    std::string raw_;  // the bytes of the message being read, for verification
    uint64_t completed_ = 0;  // messages completed so far
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    mutable std::mutex nameLock_;
    std::mutex writeLock_;
    std::mutex handlerLock_;
};

// The registered connections of one kind.
template <class C>
class ConnectionManager {
public:
    using Pointer = boost::shared_ptr<C>;

    void add(const Pointer& c) {
        boost::mutex::scoped_lock guard(lock_);
        set_.insert(c);
    }
    void start(const Pointer& c) {
        {
            boost::mutex::scoped_lock guard(lock_);
            if (closed) return;
            set_.insert(c);
        }
        c->start();
    }
    Pointer find(const std::string& text) {
        boost::mutex::scoped_lock guard(lock_);
        for (const auto& c : set_)
            if (c->hasName(text)) return c;
        return {};
    }
    void stop(const Pointer& c) {
        boost::mutex::scoped_lock guard(lock_);
        set_.erase(c);
        if (c) c->stop();
    }
    void remove(const Pointer& c) {
        if (!c) return;
        bool present;
        {
            boost::mutex::scoped_lock guard(lock_);
            present = set_.count(c) != 0;
        }
        if (present) stop(c);
    }
    void stopAll() {
        std::set<Pointer> former;
        {
            boost::mutex::scoped_lock guard(lock_);
            if (closed) return;
            closed = true;
            former.swap(set_);
        }
        for (const auto& c : former) c->stopAndJoin();
    }
    bool empty() {
        boost::mutex::scoped_lock guard(lock_);
        return set_.empty();
    }
    size_t size() {
        boost::mutex::scoped_lock guard(lock_);
        return set_.size();
    }

    bool closed = false;

private:
    std::set<Pointer> set_;
    boost::mutex lock_;
};

using SocketConnection = Connection<Socket>;
using PlatformConnection = Connection<Transport<Mailslot>>;
using QueuedConnection = Connection<Transport<MessageQueue>>;

// The server's registry of connections, one manager per kind.
class ServerConnections {
public:
    ConnectionManager<SocketConnection> sockets;
    ConnectionManager<PlatformConnection> platforms;
    ConnectionManager<QueuedConnection> queued;
    std::atomic<int64_t> idleSinceMicros{0};  // UTC, microseconds since 1970; 0 before any close

    SocketConnection::Pointer findSocketConnection(const std::string& name) { return sockets.find(name); }
    PlatformConnection::Pointer findPlatformConnection(const std::string& name) { return platforms.find(name); }
    void addPlatformConnection(const PlatformConnection::Pointer& c) { platforms.add(c); }
    void startPlatformConnection(const PlatformConnection::Pointer& c) { platforms.start(c); }
    void closeSocketConnection(const SocketConnection::Pointer& c) {
        sockets.stop(c);
        if (!c) return;
        if (auto p = platforms.find(c->nameText())) platforms.stop(p);
        if (sockets.empty()) {
            const auto now = boost::posix_time::microsec_clock::universal_time();
            idleSinceMicros = (now - boost::posix_time::ptime(boost::gregorian::date(1970, 1, 1))).total_microseconds();
        }
    }
    void stopAll() {
        sockets.stopAll();
        platforms.stopAll();
        queued.stopAll();
    }
};

}  // namespace talvo::wirrow
