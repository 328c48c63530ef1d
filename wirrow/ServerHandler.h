// The message router. Every message a socket connection reads comes here: messages addressed
// to the server itself are its commands; every other message is forwarded to its target's
// connection (the target's socket, or its mailslot); a target that is not running is started
// from the application directory and its messages wait in a launch queue until its mailslot
// exists or the launch times out. A message whose target's queue (socket or launch queue) has
// no room waits with its sender's connection until it has. A client's message that the server
// took is delivered, or its sender is answered: "ERROR: TARGET COULD NOT BE LAUNCHED" when the
// target cannot be started, when its launch times out, and when the target's connection ends
// before the message reached it; "ERROR: MESSAGE TIMED OUT" when the target was connected but
// did not take it within the sender's time limit.
#pragma once

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "wirrow/Archive.h"
#include "wirrow/Connection.h"

namespace talvo::wirrow {

class ServerHandler : public std::enable_shared_from_this<ServerHandler> {
public:
    // The specifier the server answers to; the policy request is addressed to it.
    static constexpr const char* kServerSpecifier = "wirrow-2.0";
    // The target of a rejection answer to a message that named no sender.
    static constexpr const char* kUnnamedPeer = "unknown";
    // The answers to a message that did not reach its target: it could not be reached or
    // launched; it was connected but did not take the message in time.
    static constexpr const char* kNotLaunched = "ERROR: TARGET COULD NOT BE LAUNCHED";
    static constexpr const char* kTimedOut = "ERROR: MESSAGE TIMED OUT";

    explicit ServerHandler(Settings& settings);

    // Message handler of socket connections; false keeps the connection reading.
    bool receive(Message& message, std::string& reply);
    // Writes the message to a connection of its target; false when it could not.
    bool forward(Message& message, std::string& reply);
    // Starts the target named by the message from the application directory.
    bool launch(Message& message);
    // Message handler of queued connections; true ends the queue.
    bool queuedLaunch(Message& message, std::string& reply);

    // Starts a socket connection for an accepted client.
    void addSocket(Socket socket);
    // Wakes queued connections that pause between attempts, so they notice the stop.
    void shutdown();
    // Out of descriptors: closes the oldest client connection that is not known yet; false when
    // there is none.
    bool shedConnection() { return connections.shedOldestUnknownSocket(); }

    // Called with true for RESTART and false for STOP.
    std::function<void(bool restart)> onShutdownRequest;

    Settings& settings;
    ServerConnections connections;
    Archive archive;
    // What the unfinished messages of clients not yet known hold in all (UNVERIFIEDMEMORY).
    std::shared_ptr<MemoryBudget> unverifiedMemory;
    // What the messages of known clients hold while they are read and wait (QUEUEDMEMORY), and
    // of that what launch queues hold, against half of it.
    std::shared_ptr<QueuedMemory> queuedMemory;
    std::shared_ptr<QueuedMemory> launchQueueMemory;
    // What clients' ends of their connections hold unread: asked through means opened as the
    // server starts, so judging a client never needs a new descriptor.
    std::shared_ptr<LoopbackPeers> peers;
    boost::posix_time::time_duration launchTimeLimit = boost::posix_time::seconds(300);
    boost::posix_time::time_duration retryPause = boost::posix_time::seconds(1);

private:
    // Sets the bounds of queuedMemory and launchQueueMemory from QUEUEDMEMORY as the settings
    // say now: all of it, and half of it for the launch queues.
    void boundQueuedMemory();
    // A message body up to this size is left with the message once its wire text is written.
    static constexpr size_t kKeptBodyBytes = 64u << 10;
    bool command(Message& message, std::string& reply);
    // An answer from the server to the sender of `message`, in its form; with `naming` (error
    // answers) it carries the message's serial number, so a sender with several messages out
    // can tell which one it answers.
    bool replyTo(const Message& message, const std::string& text, std::string& reply, bool naming = false);
    // An error answer on the connection the message came in on (see rejectionReply).
    bool errorAnswer(const Message& message, const std::string& text, std::string& reply);
    // "ERROR: MESSAGE REJECTED" for a message that failed its check.
    bool rejectionReply(const Message& message, std::string& reply);
    using Waiting = SocketConnection::Waiting;
    // NotTaken: the target's connection was closed, as the message came, for taking nothing in time.
    enum class Route { Taken, Full, Missing, NotTaken };
    // Puts a client's message (`m.wire`, read as `message` when given, else to `m.target`)
    // where its target takes it: the target's launch queue, the queue of its socket
    // connection, its mailslot; failing these, launches the target and opens its launch queue
    // with it. Full when the queue it is for has no room (`m` then notes which). With `force`
    // (its sender leaves, or it has none to wait with) it is taken whatever the room, but a
    // launch queue takes it only within the bound and the launch queues' share, as it may keep
    // it for minutes. Answered when it went nowhere and its sender was answered: into `reply`
    // when given, else on `origin`.
    Placement place(Message* message, Waiting& m, bool force, std::string* reply,
                    const SocketConnection::Pointer& origin);
    // True when messages wait for the target already: in its launch queue, or in the queue of
    // its socket connection (the receiverBehind of socket connections).
    bool behind(const std::string& target);
    // The retry handler of socket connections: places a message that waited with its sender
    // again, where it waited when that is still there (with `force`, as place does).
    Placement retry(Waiting& m, bool force);
    // Writes `wire` to a connection of `target`: its socket connection, its open mailslot
    // connection, or its mailslot opened anew; Missing when none took it. A client's message
    // (`fromClient`) goes to a socket connection with pass, so its sender is told should it
    // not arrive, by `waiting`'s time when given; Full, noted in `waiting`, when that queue has
    // no room; NotTaken when, for `waiting`, that connection has just been closed for taking
    // nothing in time. With `unwritten`, an empty `wire` is that message written once a
    // connection is found.
    Route deliver(const std::string& target, std::string& wire, bool fromClient, Waiting* waiting = nullptr,
                  bool force = true, Message* unwritten = nullptr);
    // Adds the message to the target's launch queue when there is one; Missing when there is
    // none (or it has just ended), Full (noted in `m`) when it has no room (with `force`, when
    // the bound or the launch queues' share has none). Called with queueLock_ held.
    Route joinQueueLocked(const std::string& target, Waiting& m, bool force);
    // The launch queue of a target, holding the message (its wire text, which is taken),
    // registered but not started.
    QueuedConnection::Pointer openQueue(const Message& message, std::string& wire);
    // The closed handler of a launch queue: removes it, and passes on what it still holds.
    void queueEnded(const QueuedConnection::Pointer& queue);
    // Answers the sender of a message that did not reach its target with `text`, on the
    // connection it came in on when that is still there, else as a message to the sender; the
    // log says whether it was answered or had left.
    void tellUndelivered(const Message& message, const SocketConnection::Pointer& origin,
                         const char* text = kNotLaunched);
    // The same for a message in its wire form (as a queue holds it).
    void tellUndelivered(const std::string& wire, const SocketConnection::Pointer& origin,
                         const char* text = kNotLaunched);
    void info(const std::string& subject, const std::string& text);
    bool pause();

    // Serialises adding to a queue against a queue starting or ending, so every message for a
    // target that is being launched joins that one launch's queue, and none is appended to a
    // queue that has already decided to end.
    std::mutex queueLock_;
    std::mutex pauseLock_;
    std::condition_variable pauseWake_;
    // Set (under pauseLock_, for the pause's wake) once the server stops: no more pauses, and
    // nobody is told about messages that the stop itself leaves undelivered.
    std::atomic<bool> stopping_{false};
};

}  // namespace talvo::wirrow
