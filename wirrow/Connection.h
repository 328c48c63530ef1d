// Connections: one per conversation partner of the server, over a TCP socket, a mailslot
// (Transport<Mailslot>) or the launch queue (Transport<MessageQueue>). A started connection has
// a worker thread that reads its transport, frames the bytes into messages with a
// MessageParser and hands each to the message handler chosen by the router; replies go back
// the same way. Connection managers keep the registered connections of one kind, found by name.
//
// A socket connection never makes its writer wait: what is written to it goes into its own
// queue of outgoing messages; a writer on another thread writes to the socket what it takes at
// once, and the connection's worker the rest, whenever the socket takes more (both under the
// queue's lock, one at a time). While that queue holds more than kMaxQueuedBytes, a further
// client's message for it waits with its sender, in the sender connection's list of waiting
// messages, until the queue has room; the sender's connection goes on reading and answering
// its client meanwhile, so nothing else it sends waits for that receiver. Each client's message
// has the sender's time limit, counted from when it was read, to be taken: one that is still
// waiting then (with its sender, or in the receiver's queue with none of it written yet) is
// handed to the undelivered handler, so its sender is told. A client that takes nothing of what
// waits for it for its time limit is closed; each client's message that was still waiting for
// it is then handed to the undelivered handler too.
//
// The messages of known clients are counted against the server's QueuedMemory while they are
// read, queued or waiting; a known client whose next message finds no room there waits in its
// line before its connection reads more of it, and is answered, should its turn not come within
// its time limit. A client is judged to take what is written to it by what its program reads.
#pragma once

#include <malloc.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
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

#include "wirrow/LoopbackPeer.h"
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

// Why a client's message did not reach its receiver: it was not taken within its time limit
// (also when the receiver was closed for taking nothing that long), or the receiver's
// connection ended before it took the message.
enum class Undelivered { NotTaken, ReceiverEnded };

// Where a client's message went: into a receiver's queue, a launch queue or a mailslot; kept
// waiting, as the queue it is for has no room; or nowhere, its sender answered.
enum class Placement { Taken, Full, Answered };

// How a socket connection's outgoing queue ended, shared with the messages that wait for room in
// it: they learn it even after the connection itself is gone.
struct QueueEnd {
    std::atomic<bool> ended{false};
    std::atomic<bool> notTaken{false};  // closed for taking nothing within its time limit
};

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
    using UndeliveredHandler = boost::function<void(const std::string& text, const Pointer& origin, Undelivered why)>;
    using Clock = std::chrono::steady_clock;

    // A client's message that waits, with the connection it came in on, for room in the queue of
    // its receiver (a socket connection's, or a launch queue) and the router's notes on where it
    // waits: by when it must be taken (a default time point: the receiver's time limit from
    // when it is queued), and what it counts against the QueuedMemory while it waits; when its
    // first bytes were read (a default time point: not a client's message).
    struct Waiting {
        std::string target;
        std::string wire;
        Clock::time_point expiresAt;
        Clock::time_point startedAt;
        boost::weak_ptr<Connection> receiver;
        std::shared_ptr<const QueueEnd> receiverEnd;
        boost::weak_ptr<void> launchQueue;
        size_t charged = 0;
        QueuedMemory::Account* chargedTo = nullptr;  // the waiting connection's own
    };
    // Places a waiting message again (`force`: whatever the room, as its sender leaves); Full
    // leaves it waiting. Called on the worker of the connection it waits with.
    using RetryHandler = boost::function<Placement(Waiting& message, bool force)>;
    // The answers of pass.
    enum class Pass { Taken, Full, Ended };

    static constexpr size_t kBufferSize = 4096;
    // Socket connections queue what is written to them; the other transports are written at once.
    static constexpr bool kQueuesOutput = std::is_same_v<T, Socket>;
    // While more bytes than this wait in a socket connection's queue, a further client's message
    // for it waits with its sender.
    static constexpr size_t kMaxQueuedBytes = wirrow::kMaxQueuedBytes;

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
            handOverWaiting();
            closeOutput();
        }
        if (budget || account_) {
            // What the unfinished message holds goes back before its share of the budget, so a
            // client that waits for that share finds the memory free.
            releaseBuffers(0);
            message.customHeaders.clear();
            if (budget) budget->release(this);
            releaseReservation();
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
            readAt_ = Clock::now();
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
            if constexpr (kQueuesOutput) {
                if (!reserveQueued(readAt_)) memoryWait_ = true;
            }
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
            // What is left of a message given up (see giveUpMessage) is passed over unread.
            if (skipping_) {
                pos += skipInput(data + pos, count - pos);
                if (pos >= count) return false;
            }
            // The NUL after a message is no part of the next one: skipped here, where it may
            // start a read, so the next message's bytes kept for verification begin with it.
            if (reader.state == MessageParser::State::Start) {
                while (pos < count && data[pos] == 0) ++pos;
                messageStart_ = readAt_;
            }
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
                releaseReservation();
                waitedForMemory_ = false;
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
            return enqueue(copy, false, Clock::time_point(), true, false) != Pass::Taken;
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

    // Queues a client's message for the peer of a socket connection, taking the text when it
    // answers Taken (otherwise it is left as it was). Full: the queue holds more than
    // kMaxQueuedBytes, or others wait for its room and this is not one of them coming back
    // (`retry`); the connection whose worker passes the text is then woken once there is room.
    // With `force`, or passed on no socket connection's worker, the text is taken whatever the
    // room. Ended: the connection has ended. Should the text not reach the peer, it goes to
    // onUndelivered with the connection whose worker passed it on; it must be taken by
    // `expiresAt` (a default time point: this connection's time limit from now).
    Pass pass(std::string& text, Clock::time_point expiresAt, bool force, bool retry) {
        static_assert(kQueuesOutput, "only socket connections queue what they are given");
        if (stopped) return Pass::Ended;
        return enqueue(text, true, expiresAt, force, retry);
    }
    // The connection whose worker runs on this thread, when a socket connection's does.
    static Connection* worker() { return currentWorker(); }
    // How this connection's queue ended, for the messages that wait for room in it.
    std::shared_ptr<const QueueEnd> queueEnd() const { return queueEnd_; }
    // The time by which a message this connection's peer sent now must have been taken: its
    // time limit from now, or, for one that waited for memory while it was read, from when its
    // reading began (the wait counts).
    Clock::time_point messageExpiry() const {
        if (messageTimeLimit.count() <= 0) return Clock::time_point::max();
        return waitedForMemory_ && deadline_ ? *deadline_ : Clock::now() + messageTimeLimit;
    }
    // When the first bytes of the message read last came.
    Clock::time_point messageStartedAt() const { return messageStart_; }
    // Keeps a client's message that found its receiver's queue full (on the worker that read it).
    void wait(Waiting&& m) {
        if (m.expiresAt == Clock::time_point()) m.expiresAt = messageExpiry();
        m.charged = queuedMemory ? m.wire.size() + kQueuedEntryBytes : 0;
        m.chargedTo = account_.get();
        if (m.charged > 0) queuedMemory->add(m.charged, m.chargedTo);
        if (m.launchQueue.lock()) nextRetry_ = std::min(nextRetry_, Clock::now() + kLaunchQueueRetry);
        waiting_.push_back(std::move(m));
    }
    // Keeps a client's message to `target` behind the waiting ones of the same target, so it
    // does not pass them; false, keeping nothing, when none waits for that target.
    bool waitBehind(const std::string& target, Waiting& m) {
        for (auto it = waiting_.rbegin(); it != waiting_.rend(); ++it) {
            if (it->target != target) continue;
            m.target = target;
            m.expiresAt = messageExpiry();
            m.receiver = it->receiver;
            m.receiverEnd = it->receiverEnd;
            m.launchQueue = it->launchQueue;
            wait(std::move(m));
            return true;
        }
        return false;
    }
    // The router placed a message this connection read into a queue or its waiting list: when
    // more than the bound is counted then, the connection waits before it reads on, so a client
    // that sends many small messages into queues cannot pass the bound (one that only asks the
    // server, as with PING, places nothing and never waits).
    void notePlaced() {
        if (queuedMemory && account_ && queuedMemory->over()) placedOver_ = true;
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
    // When set (socket connections), what the messages of a known peer hold while they are read,
    // queued or waiting is counted here; a peer whose message does not fit waits. Set before start.
    std::shared_ptr<QueuedMemory> queuedMemory;
    // Places the messages waiting with this connection again; without it they wait until due.
    RetryHandler onRetry;
    OversizeHandler onOversize;
    // Fills the answer to a message that waited for memory and was not read within its time
    // limit (see giveUpMessage).
    OversizeHandler onTimedOut;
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
    // The outgoing queue of a socket connection: whole texts, the first of them written up to
    // outOffset_; outBytes_ counts what is still to go. A client's message keeps the
    // connection that passed it on, whose peer is told should it not be delivered, the time it
    // must be taken by, and what it counts against the QueuedMemory.
    struct Outgoing {
        std::string text;
        bool fromClient = false;
        boost::weak_ptr<Connection> origin;
        Clock::time_point expiresAt = Clock::time_point::max();
        size_t charged = 0;
    };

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

    // After a read (at readAt_): a completed message renews the deadline, or lifts it for a known
    // connection with nothing pending; the first byte of a message sets one where there was none.
    void moveDeadline(bool completedOne) {
        const bool inProgress = reader.state != MessageParser::State::Start || skipping_;
        const auto renewed = readAt_ + messageTimeLimit;
        if (completedOne)
            deadline_ = inProgress || !known_ ? std::optional(renewed) : std::nullopt;
        else if (inProgress && !deadline_)
            deadline_ = renewed;
    }

    // The peer proved it holds the user's key: its unfinished messages are no longer charged.
    // Its messages count against the QueuedMemory from now on, in an account of its own.
    void becomeKnown() {
        known_ = true;
        if (budget) budget->release(this);
        if (queuedMemory && !account_)
            account_ = queuedMemory->open([weak = boost::weak_ptr<Connection>(this->shared_from_this())] {
                if (auto c = weak.lock()) c->signal();
            });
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

    // A known client's message that waited for memory and was not read to its end within its time
    // limit: its sender is answered (onTimedOut, on this connection), what it holds goes, and
    // the rest of its body or payload is passed over as it comes, unread (skipInput); the client
    // then has its time limit once more for that rest. False when the message cannot be given up
    // so (its head is still being read, where its end is not known): the connection then closes.
    bool giveUpMessage(Clock::time_point now) {
        if constexpr (!kQueuesOutput) {
            return false;
        } else {
            const bool body = reader.state == MessageParser::State::Body;
            if (!onTimedOut || !(body || reader.state == MessageParser::State::EncryptedValue)) return false;
            const size_t read = body ? message.body.size() : reader.value.size();
            skip_ = message.contentLength > read ? message.contentLength - read : 0;
            skipLineFeed_ = !body;  // the payload's line ends before its NUL
            skipping_ = true;
            logInfo(nameText(), "its message to " + message.target + " waited for memory and was not read within " +
                                    std::to_string(messageTimeLimit.count()) + " seconds; it is answered");
            std::string answer;
            onTimedOut(message, answer);
            if (!answer.empty()) enqueue(answer, false, Clock::time_point(), true, false);
            const char* const none = reinterpret_cast<const char*>(buffer);
            reader.parse(message, none, none);  // an empty range resets the reader
            raw_.clear();
            message.customHeaders.clear();
            releaseBuffers(0);
            releaseReservation();
            memoryWait_ = false;
            waitedForMemory_ = false;
            messageBytes_ = 0;
            deadline_ = now + messageTimeLimit;
            return true;
        }
    }
    // Passes over what is left of a message given up, from the `size` bytes at `data`; answers
    // how many of them it took.
    size_t skipInput(const char* data, size_t size) {
        size_t used = std::min(skip_, size);
        skip_ -= used;
        if (skip_ == 0 && skipLineFeed_ && used < size) {
            if (data[used] == '\n') ++used;
            skipLineFeed_ = false;
        }
        if (skip_ == 0 && !skipLineFeed_) {
            skipping_ = false;
            ++completed_;  // as a message completed: a known client may wait again as it likes
        }
        return used;
    }

    // Answers a message over the limit and closes: the answer is written, the sending side shut,
    // and what the peer still sends is read and dropped for a moment, since closing with unread
    // input would reset the connection and could take the answer with it.
    void closeWithAnswer(const std::string& why) {
        logClosed(why);
        std::string answer;
        onOversize(message, answer);
        if constexpr (kQueuesOutput) {
            if (!answer.empty()) enqueue(answer, false, Clock::time_point(), true, false);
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
    // message within moments, so while nothing waits to be written, nothing waits with this
    // connection for room, it does not wait for memory and its time limit has not passed, a read
    // that waits up to kQuickReadMicroseconds takes it in one call. When none came, the
    // connection waits for input, for its queue, for its waiting messages and for its wake-up
    // together (awaitInput); what others queue meanwhile they write themselves as far as the
    // socket takes it (see enqueue).
    bool readSocket(size_t& count, boost::system::error_code& ec) {
        const int socket = transport.native_handle();
        for (bool first = true;; first = false) {
            bool quick = false;
            if (first && quickReads_) {
                if (stopped) return false;
                const Flush flush = flushOutput();
                if (flush == Flush::Failed) return false;
                quick = flush == Flush::Drained && !memoryWait_ && waiting_.empty() &&
                        !(deadline_ && Clock::now() >= *deadline_);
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

    // Queues a text, taking it when the answer is Taken (see pass). A client's message
    // (`fromClient`) is remembered with the connection that passed it on and the time it must be
    // taken by, and counted against the QueuedMemory.
    Pass enqueue(std::string& text, bool fromClient, Clock::time_point expiresAt, bool force, bool retry) {
        Connection* const sender = fromClient ? currentWorker() : nullptr;
        Pointer origin = sender ? sender->shared_from_this() : Pointer();
        // The sender's time limit, read on its own worker; without one, this connection's.
        if (fromClient && expiresAt == Clock::time_point())
            expiresAt = sender ? sender->messageExpiry()
                               : messageTimeLimit.count() > 0 ? Clock::now() + messageTimeLimit
                                                              : Clock::time_point::max();
        const size_t charge = fromClient && queuedMemory ? text.size() + kQueuedEntryBytes : 0;
        bool wake = false;
        {
            std::lock_guard<std::mutex> guard(outLock_);
            if (outClosed_) return Pass::Ended;
            if (sender && !force && (outBytes_ > kMaxQueuedBytes || (!retry && !waiters_.empty()))) {
                const auto isOrigin = [&origin](const boost::weak_ptr<Connection>& w) {
                    return !w.owner_before(origin) && !origin.owner_before(w);
                };
                if (std::none_of(waiters_.begin(), waiters_.end(), isOrigin)) waiters_.push_back(origin);
                return Pass::Full;
            }
            if (out_.empty()) {
                lastProgress_ = Clock::now();
                wake = true;
            }
            outBytes_ += text.size();
            if (charge > 0) queuedMemory->add(charge);
            if (fromClient) nextExpiry_ = std::min(nextExpiry_, expiresAt);
            out_.push_back({std::move(text), fromClient, origin, expiresAt, charge});
        }
        // Into an empty queue another thread writes what the socket takes at once itself; the
        // worker is woken only for what is left.
        if (wake && currentWorker() != this && flushOutput() != Flush::Drained) signal();
        return Pass::Taken;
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

    // An entry leaves the queue (under outLock_): what it counted against the QueuedMemory goes.
    void dropChargeLocked(const Outgoing& entry) {
        if (entry.charged > 0) queuedMemory->release(entry.charged);
    }
    // Under outLock_: the connections whose messages wait for room go on once there is room.
    void releaseWaitersLocked(std::vector<boost::weak_ptr<Connection>>& released) {
        if (outBytes_ <= kMaxQueuedBytes && !waiters_.empty()) released.swap(waiters_);
    }

    // Writes as much of the queue as the socket takes now, without waiting; the connections
    // whose messages wait for room in it go on once it has room.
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
            size_t sent = static_cast<size_t>(n);
            written_ += sent;
            outBytes_ -= sent;
            while (sent > 0) {
                const size_t left = out_.front().text.size() - outOffset_;
                if (sent < left) {
                    outOffset_ += sent;
                    break;
                }
                sent -= left;
                dropChargeLocked(out_.front());
                out_.pop_front();
                outOffset_ = 0;
            }
            releaseWaitersLocked(released);
        }
        return Flush::Drained;
    }

    // The peer took something when its program has read more of what was written to it than at
    // any look before: on this machine's loopback, what the system acknowledged (the socket's
    // count of bytes not yet acknowledged tells) less what waits unread in the peer's socket;
    // elsewhere what the system acknowledged. What only went into the sockets' buffers is no sign
    // of a peer that reads. Without either count, what the socket took counts.
    void lookForProgress(Clock::time_point now) {
        uint64_t taken;
        {
            // Under the queue's lock, as the sends that count into written_ are.
            std::lock_guard<std::mutex> guard(outLock_);
            int unacknowledged = 0;
            const bool counted =
                ::ioctl(transport.native_handle(), SIOCOUTQ, &unacknowledged) == 0 && unacknowledged >= 0;
            taken = counted ? written_ - static_cast<uint64_t>(unacknowledged) : written_;
        }
        // Asked after the acknowledgements, so more that arrives meanwhile makes `taken` smaller,
        // never larger, than what the peer read.
        if (const auto unread = loopbackPeerUnread(transport.native_handle()))
            taken -= std::min<uint64_t>(taken, *unread);
        std::lock_guard<std::mutex> guard(outLock_);
        if (taken > takenAtLastLook_) {
            lastProgress_ = now;
            takenAtLastLook_ = taken;
        }
    }
    // How often a connection whose queue waits for its peer looks whether the peer takes it.
    Clock::duration lookInterval() const {
        const Clock::duration twentieth = std::chrono::duration_cast<Clock::duration>(messageTimeLimit) / 20;
        return std::clamp<Clock::duration>(twentieth, std::chrono::milliseconds(50), std::chrono::seconds(1));
    }

    // Hands each client's message in the queue that was due by now and of which nothing was
    // written yet to the undelivered handler (not taken in time). Looks at most once a
    // lookInterval, as the next entry falls due. Answers when the next one falls due.
    Clock::time_point expireQueued(Clock::time_point now) {
        std::vector<Outgoing> expired;
        std::vector<boost::weak_ptr<Connection>> released;
        Clock::time_point next;
        {
            std::lock_guard<std::mutex> guard(outLock_);
            if (now < nextExpiry_) return nextExpiry_;
            nextExpiry_ = Clock::time_point::max();
            std::deque<Outgoing> kept;
            bool first = true;
            for (Outgoing& entry : out_) {
                const bool begun = first && outOffset_ > 0;
                first = false;
                if (entry.fromClient && !begun && entry.expiresAt <= now) {
                    outBytes_ -= entry.text.size();
                    dropChargeLocked(entry);
                    expired.push_back(std::move(entry));
                    continue;
                }
                if (entry.fromClient && !begun) nextExpiry_ = std::min(nextExpiry_, entry.expiresAt);
                kept.push_back(std::move(entry));
            }
            out_.swap(kept);
            if (nextExpiry_ != Clock::time_point::max()) nextExpiry_ = std::max(nextExpiry_, now + lookInterval());
            next = nextExpiry_;
            releaseWaitersLocked(released);
        }
        signalAll(released);
        if (!expired.empty())
            logInfo(nameText(), std::to_string(expired.size()) + " message(s) to it not taken in time");
        if (onUndelivered)
            for (const Outgoing& entry : expired) onUndelivered(entry.text, entry.origin.lock(), Undelivered::NotTaken);
        return next;
    }

    // The worker ends: the queue takes nothing more, the connections whose messages wait for
    // room in it go on (and learn how it ended), and each client's message that did not reach
    // the peer whole goes to the undelivered handler.
    void closeOutput() {
        std::deque<Outgoing> left;
        std::vector<boost::weak_ptr<Connection>> released;
        {
            std::lock_guard<std::mutex> guard(outLock_);
            outClosed_ = true;
            queueEnd_->ended = true;
            left.swap(out_);
            for (const Outgoing& entry : left) dropChargeLocked(entry);
            released.swap(waiters_);
            outBytes_ = 0;
            outOffset_ = 0;
        }
        signalAll(released);
        if (!onUndelivered) return;
        const Undelivered why = queueEnd_->notTaken ? Undelivered::NotTaken : Undelivered::ReceiverEnded;
        for (const Outgoing& entry : left)
            if (entry.fromClient) onUndelivered(entry.text, entry.origin.lock(), why);
    }

    // The messages waiting with this connection: those due by now are answered as not taken in
    // time, the others placed again, in their order, when their receiver may have room (after a
    // wake-up, and every kLaunchQueueRetry for those waiting for a launch queue). Once one of a
    // target does not fit, the later ones of that target stay behind it. Answers when to look
    // again at the latest.
    Clock::time_point serveWaiting(Clock::time_point now) {
        constexpr Clock::time_point never = Clock::time_point::max();
        if (waiting_.empty()) return never;
        const bool retry = (woken_ || now >= nextRetry_) && onRetry;
        if (retry) {
            nextRetry_ = never;
            woken_ = false;
        }
        std::vector<std::string> full;
        Clock::time_point next = never;
        for (auto it = waiting_.begin(); it != waiting_.end();) {
            if (it->expiresAt <= now) {
                if (onUndelivered) onUndelivered(it->wire, this->shared_from_this(), Undelivered::NotTaken);
                it = forget(it);
                continue;
            }
            if (retry && std::find(full.begin(), full.end(), it->target) == full.end()) {
                if (onRetry(*it, false) != Placement::Full) {
                    it = forget(it);
                    continue;
                }
                full.push_back(it->target);
            }
            if (it->launchQueue.lock()) nextRetry_ = std::min(nextRetry_, now + kLaunchQueueRetry);
            next = std::min(next, it->expiresAt);
            ++it;
        }
        return std::min(next, nextRetry_);
    }
    // The connection ends: its waiting messages go to their receivers whatever their room (they
    // were taken from the client, and wait there as any other), or are answered; once the
    // server stops they are dropped.
    void handOverWaiting() {
        while (!waiting_.empty()) {
            if (!stopping && onRetry) {
                if (waiting_.front().expiresAt <= Clock::now()) {
                    if (onUndelivered) onUndelivered(waiting_.front().wire, Pointer(), Undelivered::NotTaken);
                } else {
                    onRetry(waiting_.front(), true);
                }
            }
            forget(waiting_.begin());
        }
    }
    typename std::deque<Waiting>::iterator forget(typename std::deque<Waiting>::iterator it) {
        if (it->charged > 0) queuedMemory->release(it->charged, it->chargedTo);
        return waiting_.erase(it);
    }

    // What the message being read will hold at most until it is handed on: for a body or a
    // "3.0" payload being read, all of it as its length announced it and the copies forwarding
    // makes (the wire text, and for a payload its decryption and the message read from it).
    size_t inProgressBytes() const {
        const size_t whole = message.contentLength;
        const auto rest = [whole](const std::string& read) { return whole > read.size() ? whole - read.size() : 0; };
        size_t bytes = heldBytes(0);
        if (reader.state == MessageParser::State::Body)
            bytes += rest(message.body) + whole;
        else if (reader.state == MessageParser::State::EncryptedValue && message.version == "3.0")
            bytes += rest(reader.value) + 4 * whole;
        return bytes;
    }
    // The message being read is counted against the QueuedMemory while it holds more than a
    // connection keeps anyway (kKeptBuffer), once its client is known: the room to read it to its
    // end and hand it on, asked for as soon as its length is known, and what it holds noted after
    // each read (see QueuedMemory). False while it waits in line for that room, and while the
    // connection is paced after placing a message (notePlaced): the connection then reads no more.
    // The message's time limit runs on while it waits (see giveUpMessage).
    bool reserveQueued(Clock::time_point now) {
        if (!account_ || skipping_) return true;
        const size_t granted = account_->granted();
        // Between messages (the common case for a busy client's read).
        if (reader.state == MessageParser::State::Start && granted == 0) return !paced();
        const size_t need = inProgressBytes();
        if (need <= kKeptBuffer && granted == 0) return !paced();
        queuedMemory->note(*account_, heldBytes(0), now);
        if (need <= granted) return true;
        turnAsked_ = true;
        if (queuedMemory->ask(*account_, need)) return true;
        waitedForMemory_ = true;
        return false;
    }
    // True while the connection waits, after it placed a message, for the count to come within
    // the bound (in the line, in turn with those that wait for room).
    bool paced() {
        if (!placedOver_) return false;
        turnAsked_ = true;
        if (queuedMemory->pace(*account_)) {
            placedOver_ = false;
            return false;
        }
        if (reader.state != MessageParser::State::Start) waitedForMemory_ = true;
        return true;
    }
    // The message was handed on or given up: its room goes back.
    void releaseReservation() {
        if (!account_ || (!turnAsked_ && account_->granted() == 0)) return;
        queuedMemory->settle(*account_);
        turnAsked_ = false;
    }

    // Waits for input on the socket while writing its queue as the socket takes it, and serves
    // the messages waiting with this connection; answers Timeout when no message was completed
    // in time and Stop when the connection must end (a stop, a peer that is gone, a queue that
    // was not taken in time, a peer that left while the connection waited for memory). While it
    // waits for memory its input is not looked at.
    Wait awaitInput() {
        const int socket = transport.native_handle();
        constexpr Clock::time_point never = Clock::time_point::max();
        for (;;) {
            if (stopped) return Wait::Stop;
            const Clock::time_point now = Clock::now();
            // First what falls due, as the answers it makes go into this queue too.
            Clock::time_point until = serveWaiting(now);
            if (messageTimeLimit.count() > 0) until = std::min(until, expireQueued(now));
            const Flush flush = flushOutput();
            if (flush == Flush::Failed) return Wait::Stop;
            if (messageTimeLimit.count() > 0) {
                if (flush == Flush::Pending) {
                    if (now >= nextLook_) {
                        lookForProgress(now);
                        nextLook_ = now + lookInterval();
                    }
                    Clock::time_point drainBy;
                    {
                        std::lock_guard<std::mutex> guard(outLock_);
                        drainBy = lastProgress_ + messageTimeLimit;
                    }
                    if (now >= drainBy) {
                        queueEnd_->notTaken = true;
                        logClosed("messages to it not read for " + std::to_string(messageTimeLimit.count()) +
                                  " seconds");
                        return Wait::Stop;
                    }
                    until = std::min({until, drainBy, nextLook_});
                } else {
                    nextLook_ = now;  // the next time it waits, it looks at once
                }
            }
            if (memoryWait_) {
                // Asked again when woken, and every stall's length, which keeps its place in
                // line and lets the line take back room that others do not use.
                if (reserveQueued(now))
                    memoryWait_ = false;
                else
                    until = std::min(until, now + QueuedMemory::kStall);
            }
            if (deadline_ && now >= *deadline_) {
                if (!waitedForMemory_ || !giveUpMessage(now)) return Wait::Timeout;
                continue;
            }
            if (deadline_) until = std::min(until, *deadline_);
            const bool held = memoryWait_;
            int timeout = until == never ? -1 : pollMilliseconds(until);
            const int wakeFd = wakeFd_.load();
            if (wakeFd < 0 && (held || !waiting_.empty() || !hasName("")))
                timeout = timeout < 0 ? 20 : std::min(timeout, 20);
            const short events =
                static_cast<short>((held ? POLLRDHUP : POLLIN) | (flush == Flush::Pending ? POLLOUT : 0));
            pollfd p[2] = {{socket, events, 0}, {wakeFd, POLLIN, 0}};
            const int n = ::poll(p, wakeFd >= 0 ? 2 : 1, timeout);
            if (n < 0 && errno != EINTR) return Wait::Input;  // the read reports the error
            if (n > 0 && (p[1].revents & POLLIN)) {
                uint64_t count;
                [[maybe_unused]] const ssize_t r = ::read(wakeFd, &count, sizeof count);
                woken_ = true;
            }
            if (wakeFd < 0) woken_ = true;
            // A peer that is gone is seen by the read.
            if (n > 0 && (p[0].revents & (POLLHUP | POLLERR))) return Wait::Input;
            if (n > 0 && held && (p[0].revents & POLLRDHUP)) {
                logClosed("it left while its message waited for memory");
                return Wait::Stop;
            }
            if (n > 0 && !held && (p[0].revents & POLLIN)) return Wait::Input;
        }
    }

    static constexpr size_t kTrimAfter = 1u << 20;
    // How long a read waits for a busy client's next message before the connection waits for
    // everything else too.
    static constexpr suseconds_t kQuickReadMicroseconds = 5000;
    // How often a connection whose messages wait for a launch queue tries them again.
    static constexpr auto kLaunchQueueRetry = std::chrono::milliseconds(100);
    bool quickReads_ = false;  // the socket's reads time out after kQuickReadMicroseconds

    std::string raw_;  // the head of the message being read, for its check
    size_t messageBytes_ = 0;  // the bytes of the message being read so far
    uint64_t completed_ = 0;  // messages completed so far
    size_t largestHeld_ = 0;  // the most an unfinished message held (heldBytes)
    std::optional<Clock::time_point> deadline_;
    std::atomic<bool> known_{false};
    MemoryBudget::Shed shed_;
    mutable std::mutex nameLock_;
    std::mutex writeLock_;
    std::mutex handlerLock_;
    std::atomic<ConnectionManager<Connection>*> registry_{nullptr};
    std::mutex outLock_;
    std::deque<Outgoing> out_;
    size_t outOffset_ = 0;
    size_t outBytes_ = 0;
    bool outClosed_ = false;  // the worker has ended: nothing more is taken
    Clock::time_point nextExpiry_ = Clock::time_point::max();  // when a client's message falls due
    uint64_t written_ = 0;  // all the socket has taken from the queue
    uint64_t takenAtLastLook_ = 0;  // of that, the most the peer had read at a look
    Clock::time_point lastProgress_;  // when the queue started waiting, or the peer last took some
    // The connections whose messages wait for room in this queue.
    std::vector<boost::weak_ptr<Connection>> waiters_;
    const std::shared_ptr<QueueEnd> queueEnd_ = std::make_shared<QueueEnd>();
    // Used by the worker alone: the messages waiting with this connection for room at their
    // receivers, in the order they were read; when to try those for a launch queue again; when
    // to look again whether the peer takes what waits for it; the client's account of the
    // QueuedMemory and whether it may hold room or a place in line; whether the connection waits
    // for memory to read on, and whether the message being read has waited; what is left to pass
    // over of a message given up; when the last read came, and the first bytes of the message.
    std::deque<Waiting> waiting_;
    Clock::time_point nextRetry_ = Clock::time_point::max();
    bool woken_ = false;  // woken since the waiting messages were last tried
    Clock::time_point nextLook_;
    std::shared_ptr<QueuedMemory::Account> account_;
    bool turnAsked_ = false;
    bool memoryWait_ = false;
    bool waitedForMemory_ = false;
    bool placedOver_ = false;
    bool skipping_ = false;
    size_t skip_ = 0;
    bool skipLineFeed_ = false;
    Clock::time_point readAt_;
    Clock::time_point messageStart_;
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
        if (c && c->queueEnd()->notTaken) noteClosedNotTaking(*c);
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
    // True when the client `target` had a connection that was closed for taking nothing in time
    // at `startedAt` or later (remembered for twice its time limit, longer than a message read
    // before the close can take to be routed).
    bool closedNotTaking(const std::string& target, SocketConnection::Clock::time_point startedAt) {
        std::lock_guard<std::mutex> guard(closedLock_);
        pruneClosedLocked(SocketConnection::Clock::now());
        return std::any_of(closedNotTaking_.begin(), closedNotTaking_.end(),
                           [&](const ClosedNotTaking& c) { return c.target == target && c.at >= startedAt; });
    }

private:
    struct ClosedNotTaking {
        std::string target;
        SocketConnection::Clock::time_point at, forgetAt;
    };
    void noteClosedNotTaking(const SocketConnection& c) {
        std::string target = c.nameText();
        if (target.rfind("open:", 0) != 0) return;
        target.erase(0, 5);
        const auto now = SocketConnection::Clock::now();
        std::lock_guard<std::mutex> guard(closedLock_);
        pruneClosedLocked(now);
        closedNotTaking_.push_back({std::move(target), now, now + 2 * c.messageTimeLimit});
    }
    void pruneClosedLocked(SocketConnection::Clock::time_point now) {
        while (!closedNotTaking_.empty() && closedNotTaking_.front().forgetAt <= now) closedNotTaking_.pop_front();
    }
    std::mutex closedLock_;
    std::deque<ClosedNotTaking> closedNotTaking_;
};

}  // namespace talvo::wirrow
