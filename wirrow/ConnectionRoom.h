// Room for a known client's messages (see Connection.h), counted against the server's
// QueuedMemory: the room the message being read asks for once its length is known, the pacing
// of a client that placed messages while more than the bound was counted, and the messages that
// wait with their sender, in its connection, until their receiver's queue has room or they are
// due. A known client whose next message finds no room waits in its line before its connection
// reads more of it, and is answered, should its turn not come within its time limit.
#pragma once

#include "wirrow/Connection.h"

namespace talvo::wirrow {

// The time by which a message this connection's peer sent now must have been taken: its
// time limit from now, or, for one that waited for memory while it was read, from when its
// reading began (the wait counts).
template <class T>
inline typename Connection<T>::Clock::time_point Connection<T>::messageExpiry() const {
    if (messageTimeLimit.count() <= 0) return Clock::time_point::max();
    return waitedForMemory_ && deadline_ ? *deadline_ : Clock::now() + messageTimeLimit;
}

// Keeps a client's message that found its receiver's queue full (on the worker that read it).
template <class T>
inline void Connection<T>::wait(Waiting&& m) {
    if (m.expiresAt == Clock::time_point()) m.expiresAt = messageExpiry();
    m.charged = queuedMemory ? m.wire.size() + kQueuedEntryBytes : 0;
    m.chargedTo = account_.get();
    if (m.charged > 0) queuedMemory->add(m.charged, m.chargedTo);
    if (m.launchQueue.lock()) nextRetry_ = std::min(nextRetry_, Clock::now() + kLaunchQueueRetry);
    waiting_.push_back(std::move(m));
}

// Keeps a client's message to `target` behind the waiting ones of the same target, so it
// does not pass them; false, keeping nothing, when none waits for that target.
template <class T>
inline bool Connection<T>::waitBehind(const std::string& target, Waiting& m) {
    for (auto it = waiting_.rbegin(); it != waiting_.rend(); ++it) {
        if (it->target != target) continue;
        m.target = target;
        m.expiresAt = messageExpiry();
        m.receiver = it->receiver;
        m.receiverEnd = it->receiverEnd;
        m.place = it->place;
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
template <class T>
inline void Connection<T>::notePlaced() {
    if (queuedMemory && account_ && queuedMemory->over()) placedOver_ = true;
}

// The messages waiting with this connection: those due by now are answered as not taken in
// time, the others placed again, in their order, when their receiver may have room (after a
// wake-up, and every kLaunchQueueRetry for those waiting for a launch queue). Once one of a
// target does not fit, the later ones of that target stay behind it. Answers when to look
// again at the latest.
template <class T>
inline typename Connection<T>::Clock::time_point Connection<T>::serveWaiting(Clock::time_point now) {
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

// The connection ends: its waiting messages go to their receivers' queues whatever their room
// (they were taken from the client, which may be gone already and could not hear an answer,
// and counted against the bound while they waited: in a queue they keep within it as they did
// with their sender), and to their launch queues whatever the queue's own room, but only within
// the bound and the launch queues' share, as a launch queue may keep them for minutes. The
// others go to the undelivered handler (a connection that has stopped takes no answer), and so
// does every later one for the same target, which must not pass them; once the server stops
// they are dropped.
template <class T>
inline void Connection<T>::handOverWaiting() {
    std::vector<std::string> refused;
    while (!waiting_.empty()) {
        Waiting& m = waiting_.front();
        if (!stopping && onRetry) {
            if (m.expiresAt <= Clock::now()) {
                if (onUndelivered) onUndelivered(m.wire, Pointer(), Undelivered::NotTaken);
            } else if (std::find(refused.begin(), refused.end(), m.target) != refused.end() ||
                       onRetry(m, true) == Placement::Full) {
                refused.push_back(m.target);
                if (onUndelivered) onUndelivered(m.wire, Pointer(), Undelivered::ReceiverEnded);
            }
        }
        forget(waiting_.begin());
    }
}

// A waiting message goes. With the last of those that share a place in a receiver's line, this
// connection leaves that line, and the next in it is woken should there be room.
template <class T>
inline typename std::deque<typename Connection<T>::Waiting>::iterator Connection<T>::forget(
    typename std::deque<Waiting>::iterator it) {
    if (it->charged > 0) queuedMemory->release(it->charged, it->chargedTo);
    const bool leavesLine = it->place && it->place.use_count() == 1;
    const Pointer receiver = leavesLine ? it->receiver.lock() : Pointer();
    it = waiting_.erase(it);
    if (receiver) receiver->releaseWaiters();
    return it;
}

// What the message being read will hold at most until it is handed on: for a body or a
// "3.0" payload being read, all of it as its length announced it and the copies forwarding
// makes (the wire text, and for a payload its decryption and the message read from it).
template <class T>
inline size_t Connection<T>::inProgressBytes() const {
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
// each read (see QueuedMemory). A client not yet known asks for nothing, but its message
// counts there once read (see becomeKnown): one that needs more than kKeptBuffer is read on
// only while the count has room for it (QueuedMemory::fits), looked at after each read and,
// while it waits, every stall's length. False while it waits for that room, and while the
// connection is paced after placing a message (notePlaced): the connection then reads no more,
// and what its client sends waits in its socket. The message's time limit runs on while it
// waits (see giveUpMessage).
template <class T>
inline bool Connection<T>::reserveQueued(Clock::time_point now) {
    if (skipping_) return true;
    if (!account_) {
        if (!queuedMemory || known_) return true;
        const size_t need = inProgressBytes();
        if (need <= kKeptBuffer) return true;
        const bool behind = fitted_ ? fittedBehind_ : receiverBehind && receiverBehind(message.target);
        if (queuedMemory->fits(need, behind)) {
            fitted_ = true;
            fittedBehind_ = behind;
            return true;
        }
        waitedForMemory_ = true;
        return false;
    }
    const size_t granted = account_->granted();
    // Between messages (the common case for a busy client's read).
    if (reader.state == MessageParser::State::Start && granted == 0) return !paced();
    const size_t need = inProgressBytes();
    if (need <= kKeptBuffer && granted == 0) return !paced();
    queuedMemory->note(*account_, heldBytes(0), now);
    if (need <= granted) return true;
    turnAsked_ = true;
    if (queuedMemory->ask(*account_, need, receiverBehind && receiverBehind(message.target))) return true;
    waitedForMemory_ = true;
    return false;
}

// True while the connection waits, after it placed a message, for the count to come within
// the bound (in the line, in turn with those that wait for room).
template <class T>
inline bool Connection<T>::paced() {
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
template <class T>
inline void Connection<T>::releaseReservation() {
    fitted_ = false;
    if (firstCounted_ > 0) {
        queuedMemory->release(firstCounted_, account_.get());
        firstCounted_ = 0;
    }
    if (!account_ || (!turnAsked_ && account_->granted() == 0)) return;
    queuedMemory->settle(*account_);
    turnAsked_ = false;
}

}  // namespace talvo::wirrow
