#include "wirrow/ServerHandler.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/make_shared.hpp>
#include <ctime>

#include "wirrow/Launch.h"

namespace talvo::wirrow {
namespace {

std::string firstWord(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return {};
    const size_t end = text.find_first_of(" \t\r\n", begin);
    std::string word = text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return word;
}

bool isServerTarget(const std::string& target) {
    return target == ServerHandler::kServerSpecifier || target == "wirrow";
}

// The head of a message's wire text as the server wrote it, made a whole message without its
// body or payload: what an answer to its sender needs (version, target, sender), without a
// copy of a message of many megabytes for each answer.
std::string headOf(const std::string& wire) {
    const size_t end = std::min(wire.find("\n\n"), wire.find("\n@CT>AES"));
    if (end == std::string::npos) return wire;
    std::string head = wire.substr(0, end + 1);
    head += '\n';
    head += '\0';
    return head;
}

}  // namespace

ServerHandler::ServerHandler(Settings& s)
    : settings(s),
      archive(s),
      unverifiedMemory(std::make_shared<MemoryBudget>(s.unverifiedMemoryBytes())),
      queuedMemory(std::make_shared<QueuedMemory>(0)),
      launchQueueMemory(std::make_shared<QueuedMemory>(0)),
      peers(std::make_shared<LoopbackPeers>()) {
    boundQueuedMemory();
    switch (peers->means()) {
        case LoopbackPeers::Means::SocketDiag:
            break;
        case LoopbackPeers::Means::ProcTable:
            info("SERVER", "the socket table cannot be asked over netlink; what clients read is read from it instead");
            break;
        case LoopbackPeers::Means::None:
            if (settings.errorLog)
                settings.errorLog("SERVER", "the system cannot be asked what clients read; a client that takes nothing "
                                            "is not closed for it, but each message to it still has its time limit "
                                            "(one begun and not written whole by then closes it)");
            break;
    }
}

void ServerHandler::boundQueuedMemory() {
    const size_t bound = settings.queuedMemoryBytes();
    queuedMemory->setLimit(bound);
    launchQueueMemory->setLimit(bound / 2);
}

void ServerHandler::info(const std::string& subject, const std::string& text) {
    if (settings.infoLog) settings.infoLog(subject, text);
}

bool ServerHandler::replyTo(const Message& message, const std::string& text, std::string& reply, bool naming) {
    reply.clear();
    if (message.sender.empty()) return false;
    Message answer;
    answer.version = message.version == "3.0" ? "3.0" : "2.05";
    answer.target = message.sender;
    answer.sender = kServerSpecifier;
    answer.type = "Result";
    if (naming) answer.serialNumber = message.serialNumber;
    answer.body = text;
    return answer.write(settings, reply);
}

bool ServerHandler::errorAnswer(const Message& message, const std::string& text, std::string& reply) {
    // The answer goes back on the connection the message came in on, so it needs no name to
    // find its way; it is always the "2.05" form, which a peer that does not hold the user's
    // key (the likely cause of a rejection) can still read.
    Message answer;
    answer.version = "2.05";
    answer.target = message.sender.empty() ? kUnnamedPeer : message.sender;
    answer.sender = kServerSpecifier;
    answer.type = "Result";
    answer.serialNumber = message.serialNumber;
    answer.body = text;
    return answer.write(settings, reply);
}

bool ServerHandler::rejectionReply(const Message& message, std::string& reply) {
    return errorAnswer(message, "ERROR: MESSAGE REJECTED", reply);
}

void ServerHandler::addSocket(Socket socket) {
    info("SERVER", "accepted new socket listener");
    auto self = shared_from_this();
    auto c = boost::make_shared<SocketConnection>(
        settings, true, [self](Message& m, std::string& r) { return self->receive(m, r); },
        [self](SocketConnection::Pointer p) { self->connections.closeSocketConnection(p); },
        SocketConnection::ErrorHandler(), std::move(socket));
    c->verify = true;
    c->detail = "socket";
    c->messageTimeLimit = std::chrono::seconds(settings.messageTimeoutSeconds());
    unverifiedMemory->setLimit(settings.unverifiedMemoryBytes());
    c->budget = unverifiedMemory;
    c->onOversize = [self](const Message& m, std::string& answer) {
        self->errorAnswer(m, "ERROR: MESSAGE TOO LARGE", answer);
    };
    c->onTimedOut = [self](const Message& m, std::string& answer) { self->replyTo(m, kTimedOut, answer, true); };
    boundQueuedMemory();
    c->queuedMemory = queuedMemory;
    c->peers = peers;
    c->onUndelivered = [self](const std::string& wire, const SocketConnection::Pointer& origin, Undelivered why) {
        self->tellUndelivered(wire, origin, why == Undelivered::NotTaken ? kTimedOut : kNotLaunched);
    };
    c->onRetry = [self](Waiting& m, bool force) { return self->retry(m, force); };
    c->receiverBehind = [self](const std::string& target) { return self->behind(target); };
    connections.sockets.start(c);
}

bool ServerHandler::receive(Message& message, std::string& reply) {
    reply.clear();
    if (message.rejected) {
        info(message.sender.empty() ? "SERVER" : message.sender, "message rejected");
        rejectionReply(message, reply);
        return false;
    }
    if (isServerTarget(message.target)) return command(message, reply);

    Waiting m;
    if (!message.write(settings, m.wire)) {
        replyTo(message, kNotLaunched, reply, true);
        return false;
    }
    // From here on the message's wire text stands for its body: the rest of the way (a launch
    // and its queue, an answer) needs only its headers, and a large body is not held twice.
    if (message.body.size() > kKeptBodyBytes) std::string().swap(message.body);
    // Read by a client's connection: a message that finds no room waits there, behind any of
    // the same sender for the same target, and is due its time limit from now (from when its
    // reading began, when it waited for memory meanwhile).
    SocketConnection* const sender = SocketConnection::worker();
    if (sender) m.startedAt = sender->messageStartedAt();
    if (sender && sender->waitBehind(message.target, m)) {
        sender->notePlaced();
        return false;
    }
    const Placement placed = place(&message, m, sender == nullptr, &reply, nullptr);
    if (placed == Placement::Full && !sender) {
        replyTo(message, kNotLaunched, reply, true);
        return false;
    }
    if (placed == Placement::Full) {
        info(message.target, "has no room for the message from " + message.sender + ", which waits");
        m.target = message.target;
        sender->wait(std::move(m));
    }
    if (sender && placed != Placement::Answered) sender->notePlaced();
    return false;
}

Placement ServerHandler::place(Message* message, Waiting& m, bool force, std::string* reply,
                               const SocketConnection::Pointer& origin) {
    const std::string& target = message ? message->target : m.target;
    {
        std::lock_guard<std::mutex> guard(queueLock_);
        if (const Route r = joinQueueLocked(target, m, force); r != Route::Missing)
            return r == Route::Full ? Placement::Full : Placement::Taken;
    }
    const Route route = deliver(target, m.wire, true, &m, force);
    if (route == Route::Taken) return Placement::Taken;
    if (route == Route::Full) return Placement::Full;
    Message read;
    if (!message) {
        // A text the server wrote itself reads back.
        if (!read.read(settings, m.wire)) return Placement::Answered;
        message = &read;
    }
    const auto answer = [&](const char* text) {
        if (reply)
            replyTo(*message, text, *reply, true);
        else
            tellUndelivered(*message, origin, text);
        return Placement::Answered;
    };
    // A message sent to a client before it was closed for taking nothing in time belongs to that
    // close, and is answered as the messages that waited for it were.
    if (route == Route::NotTaken ||
        (m.startedAt != SocketConnection::Clock::time_point() && connections.closedNotTaking(target, m.startedAt)))
        return answer(kTimedOut);
    info(target, "cannot be forwarded");
    // The launch queue is opened before the launch, so the messages that come for the target
    // while it starts join this launch instead of starting it again.
    QueuedConnection::Pointer queue;
    {
        std::lock_guard<std::mutex> guard(queueLock_);
        if (const Route r = joinQueueLocked(target, m, force); r != Route::Missing)
            return r == Route::Full ? Placement::Full : Placement::Taken;
        queue = openQueue(*message, m.wire);
    }
    if (!queue) return answer(kNotLaunched);
    info(target, "is being launched");
    if (!launch(*message)) {
        std::deque<std::string> held;
        {
            std::lock_guard<std::mutex> guard(queueLock_);
            held = queue->transport.takeAll();
            connections.queued.stop(queue);
        }
        // The first held is this message, answered here; the others joined meanwhile.
        for (size_t i = 1; i < held.size(); ++i) tellUndelivered(held[i], nullptr);
        return answer(kNotLaunched);
    }
    connections.queued.start(queue);
    info(target, "queued connection started");
    return Placement::Taken;
}

Placement ServerHandler::retry(Waiting& m, bool force) {
    SocketConnection* const worker = SocketConnection::worker();
    const SocketConnection::Pointer origin = worker ? worker->shared_from_this() : SocketConnection::Pointer();
    if (m.receiverEnd) {
        if (auto receiver = m.receiver.lock()) {
            const auto result = receiver->pass(m.wire, m.expiresAt, force, &m.place);
            if (result == SocketConnection::Pass::Taken) return Placement::Taken;
            if (result == SocketConnection::Pass::Full) return Placement::Full;
        }
        // The queue it waited for has ended: it is answered as the messages in that queue were.
        tellUndelivered(m.wire, origin, m.receiverEnd->notTaken ? kTimedOut : kNotLaunched);
        return Placement::Answered;
    }
    if (auto waitedFor = m.launchQueue.lock()) {
        std::lock_guard<std::mutex> guard(queueLock_);
        auto queue = connections.queued.find(m.target);
        if (queue && queue.get() == waitedFor.get()) {
            if (!queue->transport.hasRoom(force)) return Placement::Full;
            if (!queue->stopped) {
                queue->transport.append(std::move(m.wire));
                return Placement::Taken;
            }
        }
    }
    // The launch queue it waited for has ended: the message is routed anew.
    return place(nullptr, m, force, nullptr, origin);
}

ServerHandler::Route ServerHandler::joinQueueLocked(const std::string& target, Waiting& m, bool force) {
    auto queue = connections.queued.find(target);
    if (!queue) return Route::Missing;
    if (!queue->transport.hasRoom(force)) {
        m.launchQueue = queue;
        m.receiver.reset();
        m.receiverEnd.reset();
        m.place.reset();
        return Route::Full;
    }
    // A queue that has ended meanwhile refuses; the message is then routed anew.
    if (queue->stopped) return Route::Missing;
    queue->transport.append(std::move(m.wire));
    info(target, "added to queue");
    return Route::Taken;
}

QueuedConnection::Pointer ServerHandler::openQueue(const Message& message, std::string& wire) {
    auto self = shared_from_this();
    // The queue's reader decrypts with the user's key: a "3.0" message keeps its time stamp
    // inside the payload, and the launch time limit is measured from it.
    auto queue = boost::make_shared<QueuedConnection>(
        settings, true, [self](Message& m, std::string& r) { return self->queuedLaunch(m, r); },
        [self](QueuedConnection::Pointer p) { self->queueEnded(p); },
        QueuedConnection::ErrorHandler());
    std::string userId;
    {
        std::lock_guard<std::mutex> guard(settings.lock);
        userId = settings.userId;
    }
    queue->transport.open(message.target, userId, settings.infoLog);
    queue->transport.chargeTo(queuedMemory, launchQueueMemory);
    queue->setName(message.target);
    queue->detail = "queue";
    queue->transport.append(std::move(wire));
    connections.queued.add(queue);
    return queue;
}

bool ServerHandler::behind(const std::string& target) {
    {
        std::lock_guard<std::mutex> guard(queueLock_);
        if (connections.queued.find(target)) return true;
    }
    const auto socket = connections.findSocketConnection("open:" + target);
    return socket && socket->queuedBytes() > 0;
}

void ServerHandler::queueEnded(const QueuedConnection::Pointer& queue) {
    std::deque<std::string> left;
    {
        std::lock_guard<std::mutex> guard(queueLock_);
        left = queue->transport.takeAll();
        connections.queued.remove(queue);
    }
    // Messages that joined the queue as its worker found it empty and ended: routed to the
    // target, which has taken the queue's messages, or answered.
    for (const std::string& wire : left) {
        Message message;
        if (stopping_ || !message.read(settings, wire)) continue;
        std::string ignored;
        if (!forward(message, ignored)) tellUndelivered(message, nullptr);
    }
}

void ServerHandler::tellUndelivered(const Message& message, const SocketConnection::Pointer& origin,
                                    const char* text) {
    if (stopping_) return;
    std::string answer;
    if (!replyTo(message, text, answer, true)) return;
    // A sender that has left (its connection ended, and it has no other) is not answered, and
    // the log says so.
    const bool answered =
        (origin && !origin->write(answer)) || deliver(message.sender, answer, false) == Route::Taken;
    info(message.target, "message from " + message.sender + " not delivered; " +
                             (answered ? "its sender is answered" : "its sender has left"));
}

void ServerHandler::tellUndelivered(const std::string& wire, const SocketConnection::Pointer& origin,
                                    const char* text) {
    if (stopping_) return;
    Message message;
    if (message.read(settings, headOf(wire))) tellUndelivered(message, origin, text);
}

bool ServerHandler::forward(Message& message, std::string& /*reply*/) {
    std::string wire;
    return deliver(message.target, wire, true, nullptr, true, &message) == Route::Taken;
}

ServerHandler::Route ServerHandler::deliver(const std::string& target, std::string& wire, bool fromClient,
                                            Waiting* waiting, bool force, Message* unwritten) {
    // A message still to be written is written once it has somewhere to go: the launch queue
    // offers its first message every second, and a large one is not copied for nothing.
    const auto written = [&] { return !wire.empty() || (unwritten && unwritten->write(settings, wire)); };
    if (auto socket = connections.findSocketConnection("open:" + target)) {
        if (!written()) return Route::Missing;
        if (!fromClient) {
            if (!socket->write(wire)) return Route::Taken;
        } else {
            const auto expiresAt = waiting ? waiting->expiresAt : SocketConnection::Clock::time_point();
            switch (socket->pass(wire, expiresAt, force, waiting ? &waiting->place : nullptr)) {
                case SocketConnection::Pass::Taken:
                    return Route::Taken;
                case SocketConnection::Pass::Full:
                    if (waiting) {
                        waiting->receiver = socket;
                        waiting->receiverEnd = socket->queueEnd();
                        waiting->launchQueue.reset();
                    }
                    return Route::Full;
                case SocketConnection::Pass::Ended:
                    if (waiting && socket->queueEnd()->notTaken) return Route::NotTaken;
                    break;
            }
        }
    }
    if (auto platform = connections.findPlatformConnection(target)) {
        if (!written()) return Route::Missing;
        if (!platform->write(wire)) return Route::Taken;
        // The application's mailslot went away; it may have been started again since.
        connections.platforms.stop(platform);
    }
    auto platform = boost::make_shared<PlatformConnection>(settings, false, PlatformConnection::MessageHandler(),
                                                           PlatformConnection::ClosedHandler(),
                                                           PlatformConnection::ErrorHandler());
    std::string userId;
    {
        std::lock_guard<std::mutex> guard(settings.lock);
        userId = settings.userId;
    }
    platform->transport.open(userId, true, settings.infoLog, target);
    if (!platform->transport.isOpen()) {
        info(target, "not running (forward to platform)");
        return Route::Missing;
    }
    if (!written()) return Route::Missing;
    platform->setName(target);
    platform->detail = "mailslot";
    connections.addPlatformConnection(platform);
    return platform->write(wire) ? Route::Missing : Route::Taken;
}

bool ServerHandler::launch(Message& message) {
    std::optional<XMLArchive::ValueMap> values;
    try {
        archive.refresh();
        values = archive.find(message.target);
    } catch (const std::exception& e) {
        if (settings.errorLog) settings.errorLog("ARCHIVE", e.what());
        return false;
    }
    // Only programs the directory names are started; a message never names a program itself.
    if (!values) return false;
    auto path = values->find("Path");
    if (path == values->end() || path->second.empty()) return false;

    std::string parameters = "-specifier " + message.target + " -nostartupscreen -sender " + message.sender;
    auto extra = message.customHeaders.find("@CT>LaunchParams");
    if (extra != message.customHeaders.end()) parameters += " " + extra->second;
    const bool noParameters = extra != message.customHeaders.end() && extra->second.find("-noparam") != std::string::npos;
    auto focus = message.customHeaders.find("@CT>FocusForeground");
    const bool foreground = focus == message.customHeaders.end() || focus->second != "FALSE";
    return launchTarget(message.sender, path->second, noParameters ? nullptr : &parameters, foreground);
}

bool ServerHandler::queuedLaunch(Message& message, std::string& reply) {
    std::string ignored;
    const bool delivered = forward(message, ignored);
    reply.clear();
    if (delivered) {
        info(message.target, "launch completed, queued message forwarded.");
        std::lock_guard<std::mutex> guard(queueLock_);
        auto queue = connections.queued.find(message.target);
        if (!queue) return false;
        if (queue->transport.isKeepingFront()) {
            queue->transport.popFront();
            queue->transport.stopKeepingFront();
        }
        if (queue->transport.isEmpty()) {
            info(message.target, "all queued messages have been forwarded (terminating queued connection)");
            connections.queued.stop(queue);
            return true;
        }
        return false;
    }
    const auto now = boost::posix_time::second_clock::universal_time();
    const auto stamp = boost::posix_time::from_time_t(static_cast<std::time_t>(message.timestamp));
    bool keepingFront = true;
    std::deque<std::string> held;
    const bool timedOut = now - stamp >= launchTimeLimit;
    {
        std::lock_guard<std::mutex> guard(queueLock_);
        if (auto queue = connections.queued.find(message.target)) {
            keepingFront = queue->transport.isKeepingFront();
            if (timedOut) {
                held = queue->transport.takeAll();
                connections.queued.stop(queue);
            }
        }
    }
    // Every message that will not be offered again is answered: on a time-out all that are
    // held (this one among them while it is kept at the front), and once the first message was
    // delivered, each other one the target does not take.
    if (!keepingFront) tellUndelivered(message, nullptr);
    if (timedOut) {
        info(message.target, "launch timed out (terminating queued connection)");
        info("LAUNCHED", boost::posix_time::to_simple_string(stamp));
        for (const std::string& wire : held) tellUndelivered(wire, nullptr);
        return true;
    }
    return pause();
}

bool ServerHandler::pause() {
    std::unique_lock<std::mutex> guard(pauseLock_);
    pauseWake_.wait_for(guard, std::chrono::microseconds(retryPause.total_microseconds()),
                        [this] { return stopping_.load(); });
    return stopping_.load();
}

void ServerHandler::shutdown() {
    {
        std::lock_guard<std::mutex> guard(pauseLock_);
        stopping_ = true;
    }
    pauseWake_.notify_all();
}

bool ServerHandler::command(Message& message, std::string& reply) {
    const std::string word = firstWord(message.body);
    if (word == "POLICYFILEREQUEST") {
        // The bare policy text, as a browser plug-in expects it: access from this machine's
        // pages to the server's own port only.
        std::string port;
        {
            std::lock_guard<std::mutex> guard(settings.lock);
            port = settings.port;
        }
        reply = "<?xml version=\"1.0\"?><cross-domain-policy><allow-access-from domain=\"localhost\" to-ports=\"" +
                port + "\"/></cross-domain-policy>";
        reply.push_back('\0');
        return false;
    }
    if (word == "PING") {
        replyTo(message, "PONG", reply);
        return false;
    }
    if (word == "STOP" || word == "RESTART") {
        info("SERVER", word + " requested by " + message.sender);
        replyTo(message, "OK", reply);
        if (onShutdownRequest) onShutdownRequest(word == "RESTART");
        return false;
    }
    replyTo(message, "ERROR: UNKNOWN COMMAND", reply, true);
    return false;
}

}  // namespace talvo::wirrow
