// Connections: one per conversation partner of the server, over a TCP socket, a mailslot
// (Transport<Mailslot>) or the launch queue (Transport<MessageQueue>). A started connection has
// a worker thread that reads its transport, frames the bytes into messages with a
// MessageParser and hands each to the message handler chosen by the router; replies go back
// the same way. Connection managers keep the registered connections of one kind, found by name.
//
// A socket connection never makes its writer wait: what is written to it goes into its own
// queue of outgoing messages; a writer on another thread writes to the socket what it takes at
// once, and the connection's worker the rest, whenever the socket takes more (both under the
// queue's lock, one at a time). While that queue holds more than kMaxQueuedBytes, the
// clients whose messages filled it are held back: their connections read nothing more from
// them (and go on writing to them) until it has room again. A client that takes nothing of
// what waits for it for its time limit is closed; each client's message that was still waiting
// for it is then handed to the undelivered handler, so its sender can be told.
#pragma once

#include <malloc.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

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
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "wirrow/MailslotTransport.h"
#include "wirrow/MemoryBudget.h"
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

template <class C>
class ConnectionManager;

// Milliseconds from now until `when` for poll: at least 0, at most a minute (the caller looks
// again then).
inline int pollMilliseconds(std::chrono::steady_clock::time_point when) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<int64_t>(left.count(), 0, 60000));
}

template <class T>
class Connection : public boost::enable_shared_from_this<Connection<T>> {
public:
    using Pointer = boost::shared_ptr<Connection>;
    using MessageHandler = boost::function<bool(Message&, std::string& reply)>;
    using ClosedHandler = boost::function<void(Pointer)>;
    using ErrorHandler = boost::function<bool(Pointer, const boost::system::error_code&, const std::string*)>;
    // Fills the answer to a message over the per-message limit (kMaxMessageBytes); the
    // connection writes it and closes.
    using OversizeHandler = boost::function<void(const Message&, std::string& answer)>;
    // Called, on the worker as it ends, with each text passed on with pass that did not reach
    // the peer whole, and the connection it came in on (null when that is gone or it came
    // another way).
    using UndeliveredHandler = boost::function<void(const std::string& text, const Pointer& origin)>;

    static constexpr size_t kBufferSize = 4096;
    // Socket connections queue what is written to them; the other transports are written at once.
    static constexpr bool kQueuesOutput = std::is_same_v<T, Socket>;
    // While more bytes than this wait in a socket connection's queue, the clients whose
    // messages went into it are held back.
    static constexpr size_t kMaxQueuedBytes = 8u << 20;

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
        if (const int fd = wakeFd_.load(); fd >= 0) ::close(fd);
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
            const bool heldMuch = self->largestHeld_ >= kTrimAfter;
            self.reset();
            // A large message leaves many small blocks (its headers) in the heap; once the
            // connection is gone they go back to the system instead of staying with the process.
            if (heldMuch) malloc_trim(0);
        });
        if (thread.joinable()) thread.detach();
        thread = std::move(worker);
    }

    void run() {
        if (stopped) return;
        Pointer self = this->shared_from_this();
        currentWorker() = this;
        if (messageTimeLimit.count() > 0) deadline_ = std::chrono::steady_clock::now() + messageTimeLimit;
        if constexpr (kQueuesOutput) {
            const timeval wait{0, kQuickReadMicroseconds};
            quickReads_ = ::setsockopt(transport.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) == 0;
        }
        try {
            nameThread();
            while (!stopped)
                if (read(self)) stopped = true;
        } catch (const std::exception& e) {
            if (!stopped.exchange(true)) logError(nameText(), e.what());
        }
        if constexpr (kQueuesOutput) {
            // Replies of the last messages read, when the connection ended on its own.
            if (!stopping) flushOutput();
            closeOutput();
        }
        if (budget) {
            // What the unfinished message holds goes back before its share of the budget, so a
            // client that waits for that share finds the memory free.
            releaseBuffers(0);
            message.customHeaders.clear();
            budget->release(this);
        }
        currentWorker() = nullptr;
        if (closedHandler) closedHandler(self);
    }

    void nameThread() {
        const std::string n = nameText();
        if (n.empty()) return;
        setThreadName(detail.empty() ? n : n + " (" + detail + ")");
    }

    // One read and its handling; true means stop.
    bool read(const Pointer& self) {
        boost::system::error_code ec;
        size_t count = 0;
        if constexpr (kQueuesOutput) {
            if (!readSocket(count, ec)) return true;
        } else {
            count = transport.read_some(boost::asio::buffer(buffer, kBufferSize), ec);
        }
        if (stopped) return true;
        if (!ec) {
            if (!reserveMemory(heldBytes(count))) return true;
            const uint64_t completedBefore = completed_;
            bool stop;
            try {
                stop = handleRead(count);
            } catch (const MessageTooLarge& e) {
                if (!onOversize) throw;
                closeWithAnswer(e.what());
                return true;
            }
            const size_t held = heldBytes(0);
            largestHeld_ = std::max(largestHeld_, held);
            if (!reserveMemory(held)) return true;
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

    // Frames the bytes just read into messages; true means stop. Throws MessageTooLarge for a
    // message over the per-message limit.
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
            // The message's head is kept for its check; its body or payload the message and the
            // reader keep.
            if (verify) raw_.append(data + pos, reader.headConsumed);
            // A peer that never finishes its message would otherwise grow it without end. (The
            // launch queue holds only what the server wrote itself.)
            messageBytes_ += reader.consumed;
            if (verify && messageBytes_ > kMaxMessageBytes) throw MessageTooLarge();
            if (result == MessageParser::Result::Complete) {
                ++completed_;
                messageBytes_ = 0;
                bool verified = false;
                if (verify && !message.rejected) {
                    if (!verifyMessageHead(raw_, message, reader))
                        message.rejected = true;
                    else
                        verified = !isPolicyRequest(raw_);
                }
                raw_.clear();
                if (verified && !known_) becomeKnown();
                if (!message.rejected && !message.sender.empty() && hasName("")) {
                    if constexpr (kQueuesOutput) makeWakeable();
                    setName("open:" + message.sender);
                    nameThread();
                }
                reply.clear();
                const bool handled = messageHandler(message, reply);
                releaseBuffers(kKeptBuffer);
                if (!reply.empty()) {
                    if (write(reply)) return true;
                    if (stopped) return true;
                } else if (handled) {
                    return true;
                }
            }
            pos += reader.consumed;
        }
    }

    // Writes the whole text (a socket connection: queues it for its worker); false means go on,
    // true means stop (for a socket connection: the text was not taken).
    bool write(const std::string& text) {
        if (stopped) return true;
        if constexpr (kQueuesOutput) {
            std::string copy = text;
            return !enqueue(copy, false);
        } else {
            boost::system::error_code ec;
            {
                // One whole text at a time: router threads and the worker write to the same peer.
                std::lock_guard<std::mutex> guard(writeLock_);
                // Whole texts in as few calls as the transport takes: the queue keeps each call as
                // one entry, so the text is not cut into pieces of a fixed size on the way.
                size_t done = 0;
                while (done < text.size() && !ec) {
                    const size_t n =
                        transport.write_some(boost::asio::buffer(text.data() + done, text.size() - done), ec);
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
    }

    // Queues a client's message for the peer of a socket connection, taking the text (left as
    // it was when refused); false when the connection has ended. Should the text not reach the
    // peer, it goes to onUndelivered with the connection whose worker passed it on. That
    // connection is held back while this queue holds more than kMaxQueuedBytes.
    bool pass(std::string& text) {
        static_assert(kQueuesOutput, "only socket connections queue what they are given");
        if (stopped) return false;
        return enqueue(text, true);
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
    // Renames the connection; a registered one is found under its new name from then on.
    void setName(const std::string& n) {
        if (auto* manager = registry_.load())
            manager->rename(*this, n);
        else
            assignName(n);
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

    // True once the peer has sent a message verified with the user's key (the policy request,
    // which needs no key, does not count).
    bool isKnown() const { return known_; }
    // Bytes waiting in the outgoing queue.
    size_t queuedBytes() {
        std::lock_guard<std::mutex> guard(outLock_);
        return outBytes_;
    }

    // Upper bound on one message assembled across reads.
    static constexpr size_t kMaxMessageBytes = wirrow::kMaxMessageBytes;

    // When above zero, the time the peer has to complete a message, counted from the start, from
    // its last complete message, or, once it is known (it sent a verified message), from the
    // first byte of a message; a known peer may wait between messages as long as it likes,
    // since its connection is where the messages for its application arrive. A peer that runs
    // out of time is closed. For a socket connection it also bounds how long queued messages
    // may wait while the peer takes none of them. Set before start.
    std::chrono::seconds messageTimeLimit{0};
    // When set, what the unfinished message of a peer that is not yet known holds in memory is
    // charged to it (see heldBytes); a peer that cannot be charged is closed, and one for which
    // others make way waits until they have let go of their memory. Set before start.
    std::shared_ptr<MemoryBudget> budget;
    OversizeHandler onOversize;
    UndeliveredHandler onUndelivered;
    // When the connection was made; the oldest unknown connections make way first when the
    // server runs out of descriptors.
    const std::chrono::steady_clock::time_point createdAt = std::chrono::steady_clock::now();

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
    friend class ConnectionManager<Connection>;
    enum class Wait { Input, Timeout, Stop };
    enum class Flush { Drained, Pending, Failed };

    // The connection whose worker runs on this thread, if any: it needs no wake for what it
    // queues itself.
    static Connection*& currentWorker() {
        static thread_local Connection* worker = nullptr;
        return worker;
    }

    void assignName(const std::string& n) {
        std::lock_guard<std::mutex> guard(nameLock_);
        name = n;
    }

    void logClosed(const std::string& why) const {
        const std::string n = nameText();
        logInfo(n.empty() ? "CONNECTION" : n, "closed: " + why);
    }

    // After a read: a completed message renews the deadline, or lifts it for a known connection
    // with nothing pending; the first byte of a message sets one where there was none.
    void moveDeadline(bool completedOne) {
        const bool inProgress = reader.state != MessageParser::State::Start;
        const auto renewed = std::chrono::steady_clock::now() + messageTimeLimit;
        if (completedOne)
            deadline_ = inProgress || !known_ ? std::optional(renewed) : std::nullopt;
        else if (inProgress && !deadline_)
            deadline_ = renewed;
    }

    // The peer proved it holds the user's key: its unfinished messages are no longer charged.
    void becomeKnown() {
        known_ = true;
        if (budget) budget->release(this);
    }

    // The memory the unfinished message holds once `more` bytes are added to it: its head kept
    // for the check, the body or payload read so far (which grows with its bytes, up to the
    // length its header gave), the parser's texts, the headers kept in the message (their texts
    // once more, and about 128 bytes each besides). Bytes read go into the head and a header's
    // copy, or into the body: at most twice their number. A text that must grow to take them
    // is copied, and is held twice while that happens; the body grows as soon as it has no
    // room left for its last byte besides them (see MessageParser).
    size_t heldBytes(size_t more) const {
        // A text that has room for the whole it can grow to is not copied again.
        const auto copied = [more](const std::string& s, size_t whole, size_t room) {
            return s.size() + more + room > s.capacity() && s.capacity() < whole ? s.size() : 0;
        };
        const std::string* growing = &reader.name;
        size_t whole = SIZE_MAX;
        size_t room = 0;
        if (reader.state == MessageParser::State::Body) {
            growing = &message.body;
            whole = message.contentLength;
            room = 1;
        } else if (reader.state == MessageParser::State::Value) {
            growing = &reader.value;
        } else if (reader.state == MessageParser::State::EncryptedValue) {
            growing = &reader.value;
            whole = message.contentLength;
        }
        return 2 * raw_.size() + message.body.size() + reader.name.size() + reader.value.size() +
               reader.decrypted.size() + (message.customHeaders.size() + 1) * 128 + 2 * more +
               copied(raw_, SIZE_MAX, 0) + copied(*growing, whole, room);
    }

    // Charges what the unfinished message holds to the budget while the peer is not known;
    // false, logged, when the budget refuses (the connection then closes).
    bool reserveMemory(size_t bytes) {
        if (!budget || known_) return true;
        // A connection that was stopped, as one shed to make room is, takes nothing more: the
        // room it holds is promised to another.
        if (stopped) return false;
        if (!shed_) {
            shed_ = [weak = boost::weak_ptr<Connection>(this->shared_from_this())] {
                if (auto c = weak.lock()) {
                    c->logClosed("unfinished messages of clients not yet known reached the memory bound; the largest "
                                 "makes way");
                    c->stop();
                }
            };
        }
        if (budget->hold(this, bytes, shed_)) return true;
        if (!stopped)
            logClosed("unfinished messages of clients not yet known would pass the memory bound of " +
                      std::to_string(budget->limit() >> 20) + " MiB");
        return false;
    }

    // The buffers of the message over `keep` bytes go back to the system: after a message was
    // handled the large ones (instead of staying with a connection that may idle for hours), and
    // all of them as the connection ends.
    static constexpr size_t kKeptBuffer = 64u << 10;
    void releaseBuffers(size_t keep) {
        for (std::string* s : {&raw_, &message.body, &reader.name, &reader.value, &reader.decrypted})
            if (s->capacity() > keep) std::string().swap(*s);
    }

    // Answers a message over the limit and closes: the answer is written, the sending side shut,
    // and what the peer still sends is read and dropped for a moment, since closing with unread
    // input would reset the connection and could take the answer with it.
    void closeWithAnswer(const std::string& why) {
        logClosed(why);
        std::string answer;
        onOversize(message, answer);
        if constexpr (kQueuesOutput) {
            if (!answer.empty()) enqueue(answer, false);
            const int fd = transport.native_handle();
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            while (!stopped && flushOutput() == Flush::Pending && std::chrono::steady_clock::now() < end) {
                pollfd p{fd, POLLOUT, 0};
                ::poll(&p, 1, pollMilliseconds(end));
            }
            ::shutdown(fd, SHUT_WR);
            size_t dropped = 0;
            while (!stopped && dropped < kMaxMessageBytes && std::chrono::steady_clock::now() < end) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, pollMilliseconds(end)) <= 0) break;
                const ssize_t n = ::recv(fd, buffer, kBufferSize, MSG_DONTWAIT);
                if (n <= 0 && !(n < 0 && (errno == EAGAIN || errno == EINTR))) break;
                if (n > 0) dropped += static_cast<size_t>(n);
            }
        } else if (!answer.empty()) {
            write(answer);
        }
    }

    // Reads from the socket; false when the connection must end. A busy client sends its next
    // message within moments, so while nothing waits to be written, the connection is not held
    // back and its time limit has not passed, a read that waits up to kQuickReadMicroseconds
    // takes it in one call. When none came, the connection waits for input, for its queue and
    // for its wake-up together (awaitInput); what others queue meanwhile they write themselves
    // as far as the socket takes it (see enqueue).
    bool readSocket(size_t& count, boost::system::error_code& ec) {
        const int socket = transport.native_handle();
        for (bool first = true;; first = false) {
            bool quick = false;
            if (first && quickReads_) {
                if (stopped) return false;
                const Flush flush = flushOutput();
                if (flush == Flush::Failed) return false;
                quick = flush == Flush::Drained && !heldBack() &&
                        !(deadline_ && std::chrono::steady_clock::now() >= *deadline_);
            }
            if (!quick) {
                switch (awaitInput()) {
                    case Wait::Input:
                        break;
                    case Wait::Stop:
                        return false;
                    case Wait::Timeout:
                        logClosed("no message completed within " + std::to_string(messageTimeLimit.count()) +
                                  " seconds");
                        return false;
                }
            }
            const ssize_t n = ::recv(socket, buffer, kBufferSize, quick ? 0 : MSG_DONTWAIT);
            if (n > 0) {
                count = static_cast<size_t>(n);
                ec = {};
                return true;
            }
            if (n == 0) {
                ec = boost::asio::error::eof;
                return true;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                ec = boost::system::error_code(errno, boost::system::system_category());
                return true;
            }
        }
    }

    // A named socket connection is where other clients' messages arrive; an event descriptor
    // wakes its worker when one is queued. Without one (out of descriptors) the worker looks
    // at its queue every few milliseconds instead.
    void makeWakeable() {
        if (wakeFd_.load() < 0) wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }

    // Queues a text, taking it; false, with the text left as it was, once the worker has ended.
    // A client's message (`fromClient`) is remembered with the connection that passed it on,
    // which is held back when the queue is then over its bound.
    bool enqueue(std::string& text, bool fromClient) {
        Connection* const sender = fromClient ? currentWorker() : nullptr;
        Pointer origin = sender ? sender->shared_from_this() : Pointer();
        bool wake = false, full = false;
        {
            std::lock_guard<std::mutex> guard(outLock_);
            if (outClosed_) return false;
            if (out_.empty()) {
                lastProgress_ = std::chrono::steady_clock::now();
                wake = true;
            }
            outBytes_ += text.size();
            out_.push_back({std::move(text), fromClient, origin});
            if (sender && outBytes_ > kMaxQueuedBytes) {
                full = true;
                if (waiters_.empty() || waiters_.back().lock() != origin) waiters_.push_back(origin);
            }
        }
        if (full) {
            sender->heldBy_ = this->shared_from_this();
            sender->holding_ = true;
        }
        // Into an empty queue another thread writes what the socket takes at once itself; the
        // worker is woken only for what is left.
        if (wake && currentWorker() != this && flushOutput() != Flush::Drained) signal();
        return true;
    }

    // Wakes the worker from its wait.
    void signal() {
        if (const int fd = wakeFd_.load(); fd >= 0) {
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
        }
    }
    static void signalAll(const std::vector<boost::weak_ptr<Connection>>& connections) {
        for (const auto& w : connections)
            if (auto c = w.lock()) c->signal();
    }

    // Writes as much of the queue as the socket takes now, without waiting; the senders held
    // back by it go on once it has room.
    Flush flushOutput() {
        std::vector<boost::weak_ptr<Connection>> released;
        const Flush flush = flushLocked(released);
        signalAll(released);
        return flush;
    }
    Flush flushLocked(std::vector<boost::weak_ptr<Connection>>& released) {
        std::lock_guard<std::mutex> guard(outLock_);
        while (!out_.empty()) {
            iovec pieces[16];
            size_t count = 0;
            for (auto it = out_.begin(); it != out_.end() && count < std::size(pieces); ++it, ++count) {
                const size_t skip = count == 0 ? outOffset_ : 0;
                pieces[count] = {const_cast<char*>(it->text.data()) + skip, it->text.size() - skip};
            }
            msghdr header{};
            header.msg_iov = pieces;
            header.msg_iovlen = count;
            const ssize_t n = ::sendmsg(transport.native_handle(), &header, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) continue;
                return errno == EAGAIN || errno == EWOULDBLOCK ? Flush::Pending : Flush::Failed;
            }
            lastProgress_ = std::chrono::steady_clock::now();
            size_t sent = static_cast<size_t>(n);
            outBytes_ -= sent;
            while (sent > 0) {
                const size_t left = out_.front().text.size() - outOffset_;
                if (sent < left) {
                    outOffset_ += sent;
                    break;
                }
                sent -= left;
                out_.pop_front();
                outOffset_ = 0;
            }
            if (outBytes_ <= kMaxQueuedBytes && !waiters_.empty()) released.swap(waiters_);
        }
        return Flush::Drained;
    }

    // The worker ends: the queue takes nothing more, the senders it held go on, and each
    // client's message that did not reach the peer whole goes to the undelivered handler.
    void closeOutput() {
        std::deque<Outgoing> left;
        std::vector<boost::weak_ptr<Connection>> released;
        {
            std::lock_guard<std::mutex> guard(outLock_);
            outClosed_ = true;
            left.swap(out_);
            released.swap(waiters_);
            outBytes_ = 0;
            outOffset_ = 0;
        }
        signalAll(released);
        if (!onUndelivered) return;
        for (const Outgoing& entry : left)
            if (entry.fromClient) onUndelivered(entry.text, entry.origin.lock());
    }

    // True while the receiver this connection's last message went to has no room for more:
    // the peer's input then waits. Once it has room, a message the peer had begun gets its
    // full time limit again.
    bool heldBack() {
        if (!holding_) return false;
        if (auto receiver = heldBy_.lock()) {
            std::lock_guard<std::mutex> guard(receiver->outLock_);
            if (!receiver->outClosed_ && !receiver->stopped && receiver->outBytes_ > kMaxQueuedBytes) {
                // Filled again by others after it let this one go: waits for its next release.
                auto& waiters = receiver->waiters_;
                const auto isThis = [this](const boost::weak_ptr<Connection>& w) { return w.lock().get() == this; };
                if (std::none_of(waiters.begin(), waiters.end(), isThis)) waiters.push_back(this->shared_from_this());
                return true;
            }
        }
        holding_ = false;
        heldBy_.reset();
        if (deadline_) deadline_ = std::chrono::steady_clock::now() + messageTimeLimit;
        return false;
    }

    // Waits for input on the socket while writing its queue as the socket takes it; answers
    // Timeout when no message was completed in time and Stop when the connection must end (a
    // stop, a peer that is gone, a queue that was not taken in time). While the connection is
    // held back, its input is not looked at.
    Wait awaitInput() {
        using Clock = std::chrono::steady_clock;
        const int socket = transport.native_handle();
        for (;;) {
            if (stopped) return Wait::Stop;
            const Flush flush = flushOutput();
            if (flush == Flush::Failed) return Wait::Stop;
            const bool held = heldBack();
            constexpr Clock::time_point never = Clock::time_point::max();
            Clock::time_point until = !held && deadline_ ? *deadline_ : never;
            if (flush == Flush::Pending && messageTimeLimit.count() > 0) {
                Clock::time_point drainBy;
                {
                    std::lock_guard<std::mutex> guard(outLock_);
                    drainBy = lastProgress_ + messageTimeLimit;
                }
                if (Clock::now() >= drainBy) {
                    logClosed("messages to it not read for " + std::to_string(messageTimeLimit.count()) + " seconds");
                    return Wait::Stop;
                }
                until = std::min(until, drainBy);
            }
            if (!held && deadline_ && Clock::now() >= *deadline_) return Wait::Timeout;
            int timeout = until == never ? -1 : pollMilliseconds(until);
            const int wakeFd = wakeFd_.load();
            if (wakeFd < 0 && (held || !hasName(""))) timeout = timeout < 0 ? 20 : std::min(timeout, 20);
            const short events = static_cast<short>((held ? 0 : POLLIN) | (flush == Flush::Pending ? POLLOUT : 0));
            pollfd p[2] = {{socket, events, 0}, {wakeFd, POLLIN, 0}};
            const int n = ::poll(p, wakeFd >= 0 ? 2 : 1, timeout);
            if (n < 0 && errno != EINTR) return Wait::Input;  // the read reports the error
            if (n > 0 && (p[1].revents & POLLIN)) {
                uint64_t count;
                [[maybe_unused]] const ssize_t r = ::read(wakeFd, &count, sizeof count);
            }
            // A peer that is gone is seen by the read, held back or not.
            if (n > 0 && (p[0].revents & (POLLHUP | POLLERR))) return Wait::Input;
            if (n > 0 && !held && (p[0].revents & POLLIN)) return Wait::Input;
        }
    }

    static constexpr size_t kTrimAfter = 1u << 20;
    // How long a read waits for a busy client's next message before the connection waits for
    // everything else too.
    static constexpr suseconds_t kQuickReadMicroseconds = 5000;
    bool quickReads_ = false;  // the socket's reads time out after kQuickReadMicroseconds

    std::string raw_;  // the head of the message being read, for its check
    size_t messageBytes_ = 0;  // the bytes of the message being read so far
    uint64_t completed_ = 0;  // messages completed so far
    size_t largestHeld_ = 0;  // the most an unfinished message held (heldBytes)
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    std::atomic<bool> known_{false};
    MemoryBudget::Shed shed_;
    mutable std::mutex nameLock_;
    std::mutex writeLock_;
    std::mutex handlerLock_;
    std::atomic<ConnectionManager<Connection>*> registry_{nullptr};
    // The outgoing queue of a socket connection: whole texts, the first of them written up to
    // outOffset_; outBytes_ counts what is still to go. A client's message keeps the
    // connection that passed it on, whose peer is told should it not be delivered.
    struct Outgoing {
        std::string text;
        bool fromClient = false;
        boost::weak_ptr<Connection> origin;
    };
    std::mutex outLock_;
    std::deque<Outgoing> out_;
    size_t outOffset_ = 0;
    size_t outBytes_ = 0;
    bool outClosed_ = false;  // the worker has ended: nothing more is taken
    // The connections held back until this queue has room again.
    std::vector<boost::weak_ptr<Connection>> waiters_;
    // The receiver whose full queue holds this connection back; used by its worker alone.
    boost::weak_ptr<Connection> heldBy_;
    bool holding_ = false;
    std::chrono::steady_clock::time_point lastProgress_;
    std::atomic<int> wakeFd_{-1};
};

// The registered connections of one kind, with an index by name beside them: a connection is
// found in constant time, whatever the number of connections, under a lock held that briefly.
// Names are those of connections registered under a non-empty name; where several share one,
// the first so named is found. A registered connection renamed with setName moves in the index.
template <class C>
class ConnectionManager {
public:
    using Pointer = boost::shared_ptr<C>;

    ConnectionManager() = default;
    ConnectionManager(const ConnectionManager&) = delete;
    ConnectionManager& operator=(const ConnectionManager&) = delete;

    void add(const Pointer& c) {
        boost::mutex::scoped_lock guard(lock_);
        insertLocked(c);
    }
    // Registers and starts `c`, unless the manager was closed. A connection whose thread cannot
    // be started is not kept.
    void start(const Pointer& c) {
        {
            boost::mutex::scoped_lock guard(lock_);
            if (closed) return;
            insertLocked(c);
        }
        try {
            c->start();
        } catch (...) {
            boost::mutex::scoped_lock guard(lock_);
            eraseLocked(c);
            throw;
        }
    }
    Pointer find(const std::string& text) {
        boost::mutex::scoped_lock guard(lock_);
        auto it = byName_.find(text);
        return it == byName_.end() ? Pointer() : it->second.front();
    }
    void stop(const Pointer& c) {
        boost::mutex::scoped_lock guard(lock_);
        eraseLocked(c);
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
            byName_.clear();
        }
        for (const auto& c : former) c->stopAndJoin();
    }
    // Stops, as stop does, the member for which `key` gives the least value, among those it
    // gives one for (an std::optional); answers it, or null when there is none.
    template <class Key>
    Pointer stopLeast(Key key) {
        boost::mutex::scoped_lock guard(lock_);
        Pointer least;
        decltype(key(std::declval<const C&>())) leastKey;
        for (const auto& c : set_) {
            auto k = key(static_cast<const C&>(*c));
            if (k && (!leastKey || *k < *leastKey)) {
                least = c;
                leastKey = k;
            }
        }
        if (least) {
            eraseLocked(least);
            least->stop();
        }
        return least;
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
    friend C;

    // Called by C::setName for a connection registered here.
    void rename(C& c, const std::string& newName) {
        boost::mutex::scoped_lock guard(lock_);
        const Pointer p = c.shared_from_this();
        const bool registered = set_.count(p) != 0;
        if (registered) unindexLocked(p);
        c.assignName(newName);
        if (registered) indexLocked(p);
    }
    void insertLocked(const Pointer& c) {
        if (!c || !set_.insert(c).second) return;
        c->registry_ = this;
        indexLocked(c);
    }
    void eraseLocked(const Pointer& c) {
        if (c && set_.erase(c) != 0) unindexLocked(c);
    }
    void indexLocked(const Pointer& c) {
        const std::string n = c->nameText();
        if (!n.empty()) byName_[n].push_back(c);
    }
    void unindexLocked(const Pointer& c) {
        auto it = byName_.find(c->nameText());
        if (it == byName_.end()) return;
        auto& holders = it->second;
        holders.erase(std::remove(holders.begin(), holders.end(), c), holders.end());
        if (holders.empty()) byName_.erase(it);
    }

    std::set<Pointer> set_;
    std::unordered_map<std::string, std::vector<Pointer>> byName_;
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
    // Out of descriptors: stops the oldest socket connection whose peer is not known yet, so a
    // new client can take its place; false when there is none.
    bool shedOldestUnknownSocket() {
        auto c = sockets.stopLeast([](const SocketConnection& s) {
            return s.isKnown() || s.stopped ? std::nullopt : std::optional(s.createdAt);
        });
        if (!c) return false;
        const std::string n = c->nameText();
        c->logInfo(n.empty() ? "CONNECTION" : n,
                   "closed: out of descriptors; the oldest connection not yet known makes way for a new one");
        return true;
    }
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
