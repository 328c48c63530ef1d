// Connections: one per conversation partner of the server, over a TCP socket, a mailslot
// (Transport<Mailslot>) or the launch queue (Transport<MessageQueue>). A started connection has
// a worker thread that reads its transport, frames the bytes into messages with a
// MessageParser and hands each to the message handler chosen by the router; replies go back
// the same way. Connection managers keep the registered connections of one kind, found by name
// (ConnectionManager.h).
//
// This header declares the connection and holds its life: construction, the worker, stop, its
// name and log. The rest lives by concern:
// - ConnectionReading.h: reading the transport, framing and checking messages, the time a
//   client has to complete one, the bound on what clients not yet known hold, and the wait of
//   a socket connection for its input.
// - ConnectionRoom.h: room for a known client's messages (QueuedMemory): the room a message
//   being read asks for, the pacing after placing, and the messages that wait with their sender
//   for room at their receivers.
// - ConnectionWriting.h: writing to the peer: a socket connection's queue of outgoing messages,
//   each client's message's time limit there, and whether the peer takes what waits for it.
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
    // first bytes were read (a default time point: not a client's message). `place` is shared by
    // the sender's messages that wait for one receiver's queue: while one of them is kept, the
    // sender keeps its place in that queue's line (see enqueue).
    struct Waiting {
        std::string target;
        std::string wire;
        Clock::time_point expiresAt;
        Clock::time_point startedAt;
        boost::weak_ptr<Connection> receiver;
        std::shared_ptr<const QueueEnd> receiverEnd;
        std::shared_ptr<void> place;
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
    // Upper bound on one message assembled across reads.
    static constexpr size_t kMaxMessageBytes = wirrow::kMaxMessageBytes;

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

    // Reading (ConnectionReading.h).
    bool read(const Pointer& self);
    bool handleRead(size_t count);

    // Room and waiters (ConnectionRoom.h).
    Clock::time_point messageExpiry() const;
    // When the first bytes of the message read last came.
    Clock::time_point messageStartedAt() const { return messageStart_; }
    void wait(Waiting&& m);
    bool waitBehind(const std::string& target, Waiting& m);
    void notePlaced();

    // Writing (ConnectionWriting.h).
    bool write(const std::string& text);
    Pass pass(std::string& text, Clock::time_point expiresAt, bool force, std::shared_ptr<void>* place);
    // Wakes the first connection in the line for room in the queue when there is room (after one
    // left the line).
    void releaseWaiters();
    // The connection whose worker runs on this thread, when a socket connection's does.
    static Connection* worker() { return currentWorker(); }
    // How this connection's queue ended, for the messages that wait for room in it.
    std::shared_ptr<const QueueEnd> queueEnd() const { return queueEnd_; }
    // Bytes waiting in the outgoing queue.
    size_t queuedBytes() {
        std::lock_guard<std::mutex> guard(outLock_);
        return outBytes_;
    }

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
    // When set (socket connections), what the client's end of the connection holds unread is
    // asked of it, to judge whether the client reads what waits for it. Set before start.
    std::shared_ptr<LoopbackPeers> peers;
    // Places the messages waiting with this connection again; without it they wait until due.
    RetryHandler onRetry;
    // True when the receiver a message is for does not keep up (messages wait for it already):
    // the room to read that message is held back while receivers that do not keep up hold much
    // (QueuedMemory::slowLimit). Without it, no receiver is taken to be behind.
    boost::function<bool(const std::string& target)> receiverBehind;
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
    // must be taken by, and what it counts against the QueuedMemory, and to whose account.
    struct Outgoing {
        std::string text;
        bool fromClient = false;
        boost::weak_ptr<Connection> origin;
        Clock::time_point expiresAt = Clock::time_point::max();
        size_t charged = 0;
        std::shared_ptr<QueuedMemory::Account> chargedTo;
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

    // Reading (ConnectionReading.h).
    void moveDeadline(bool completedOne);
    void becomeKnown();
    size_t heldBytes(size_t more) const;
    bool reserveMemory(size_t bytes);
    void releaseBuffers(size_t keep);
    bool giveUpMessage(Clock::time_point now);
    size_t skipInput(const char* data, size_t size);
    void closeWithAnswer(const std::string& why);
    bool readSocket(size_t& count, boost::system::error_code& ec);
    Wait awaitInput();

    // Room and waiters (ConnectionRoom.h).
    Clock::time_point serveWaiting(Clock::time_point now);
    void handOverWaiting();
    typename std::deque<Waiting>::iterator forget(typename std::deque<Waiting>::iterator it);
    size_t inProgressBytes() const;
    bool reserveQueued(Clock::time_point now);
    bool paced();
    void releaseReservation();

    // Writing (ConnectionWriting.h).
    void makeWakeable();
    Pass enqueue(std::string& text, bool fromClient, Clock::time_point expiresAt, bool force,
                 std::shared_ptr<void>* place);
    void signal();
    static void signalAll(const std::vector<boost::weak_ptr<Connection>>& connections);
    void dropChargeLocked(const Outgoing& entry);
    static bool sameConnection(const boost::weak_ptr<Connection>& w, const Pointer& p) {
        return !w.owner_before(p) && !p.owner_before(w);
    }
    bool inLineLocked(const Pointer& origin) const;
    void dropLeftWaitersLocked();
    void releaseWaitersLocked(std::vector<boost::weak_ptr<Connection>>& released);
    Flush flushOutput();
    Flush flushLocked(std::vector<boost::weak_ptr<Connection>>& released);
    void lookForProgress(Clock::time_point now);
    Clock::time_point begunDueLocked() const;
    Clock::duration lookInterval() const;
    Clock::time_point expireQueued(Clock::time_point now);
    void closeOutput();

    // The buffers a connection keeps of a message once it was handled (see releaseBuffers); a
    // message being read that holds no more is not counted against the QueuedMemory.
    static constexpr size_t kKeptBuffer = 64u << 10;
    static constexpr size_t kTrimAfter = 1u << 20;
    // How long a read waits for a busy client's next message before the connection waits for
    // everything else too.
    static constexpr suseconds_t kQuickReadMicroseconds = 5000;
    // How often a connection whose messages wait for a launch queue tries them again.
    static constexpr auto kLaunchQueueRetry = std::chrono::milliseconds(100);

    // The connection itself: its name and handlers under their locks, its manager.
    mutable std::mutex nameLock_;
    std::mutex handlerLock_;
    std::atomic<ConnectionManager<Connection>*> registry_{nullptr};

    // Reading, used by the worker alone: whether the socket's reads time out after
    // kQuickReadMicroseconds; the head of the message being read, for its check; the bytes of the
    // message so far; the messages completed so far; the most an unfinished message held
    // (heldBytes); by when the message must be completed; whether the peer is known, and how it
    // makes way for others' unfinished messages; what is left to pass over of a message given up;
    // when the last read came, and the first bytes of the message.
    bool quickReads_ = false;
    std::string raw_;
    size_t messageBytes_ = 0;
    uint64_t completed_ = 0;
    size_t largestHeld_ = 0;
    std::optional<Clock::time_point> deadline_;
    std::atomic<bool> known_{false};
    MemoryBudget::Shed shed_;
    bool skipping_ = false;
    size_t skip_ = 0;
    bool skipLineFeed_ = false;
    Clock::time_point readAt_;
    Clock::time_point messageStart_;

    // Room and waiters, used by the worker alone: the messages waiting with this connection for
    // room at their receivers, in the order they were read; when to try those for a launch queue
    // again, and whether the worker was woken since they were last tried; the client's account
    // of the QueuedMemory and whether it may hold room or a place in line; whether the
    // connection waits for memory to read on, whether the message being read has waited, and
    // whether it is paced after placing a message; whether the message of a client not yet
    // known began to be read with room for it in the count, and whether its receiver did not
    // keep up then (reserveQueued); what that message counts once its client is known, until it
    // is handed on (becomeKnown).
    std::deque<Waiting> waiting_;
    Clock::time_point nextRetry_ = Clock::time_point::max();
    bool woken_ = false;
    std::shared_ptr<QueuedMemory::Account> account_;
    bool turnAsked_ = false;
    bool memoryWait_ = false;
    bool waitedForMemory_ = false;
    bool placedOver_ = false;
    bool fitted_ = false;
    bool fittedBehind_ = false;
    size_t firstCounted_ = 0;

    // Writing. The writer of the other transports holds writeLock_. A socket connection's queue,
    // under outLock_: its entries, how much of the first was written, what is still to go,
    // whether the worker has ended (nothing more is taken), when a client's message falls due,
    // all the socket has taken from the queue, of that the most the peer had read at a look,
    // when the queue started waiting or the peer last took some, and the line of connections
    // whose messages wait for room in it (each with the place its messages share, and whether
    // it was woken since it came first). When the worker looks again whether the peer takes what
    // waits, and whether a look has counted what the peer holds unread (the worker alone); the
    // event descriptor that wakes it.
    std::mutex writeLock_;
    std::mutex outLock_;
    std::deque<Outgoing> out_;
    size_t outOffset_ = 0;
    size_t outBytes_ = 0;
    bool outClosed_ = false;
    Clock::time_point nextExpiry_ = Clock::time_point::max();
    uint64_t written_ = 0;
    uint64_t takenAtLastLook_ = 0;
    Clock::time_point lastProgress_;
    struct Waiter {
        boost::weak_ptr<Connection> connection;
        std::weak_ptr<void> place;
        bool woken = false;
    };
    std::deque<Waiter> waiters_;
    const std::shared_ptr<QueueEnd> queueEnd_ = std::make_shared<QueueEnd>();
    Clock::time_point nextLook_;
    bool peerCounted_ = false;
    // The last look's count of what the peer's system acknowledged, and when it was taken;
    // whether nothing could tell at that look what the peer holds unread (worker alone; read
    // under outLock_ by begunDueLocked on the worker).
    uint64_t acknowledgedBefore_ = 0;
    Clock::time_point countedAt_;
    bool peerUnknown_ = false;
    std::atomic<int> wakeFd_{-1};
};

}  // namespace talvo::wirrow

#include "wirrow/ConnectionManager.h"
#include "wirrow/ConnectionReading.h"
#include "wirrow/ConnectionRoom.h"
#include "wirrow/ConnectionWriting.h"
