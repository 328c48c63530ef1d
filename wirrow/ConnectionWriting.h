// Writing of a connection (see Connection.h). A socket connection never makes its writer wait:
// what is written to it goes into its own queue of outgoing messages; a writer on another
// thread writes to the socket what it takes at once, and the connection's worker the rest,
// whenever the socket takes more (both under the queue's lock, one at a time). While that queue
// holds more than kMaxQueuedBytes, a further client's message for it waits with its sender
// (ConnectionRoom.h). Each client's message has the sender's time limit, counted from when it
// was read, to be taken: one that is still waiting then (in the queue with none of it written
// yet) is handed to the undelivered handler, so its sender is told. A client that takes nothing
// of what waits for it for its time limit is closed; each client's message still waiting for it
// is then handed to the undelivered handler too. A client is judged to take what is written to
// it by what its program reads.
#pragma once

#include "wirrow/Connection.h"

namespace talvo::wirrow {

// Writes the whole text (a socket connection: queues it for its worker); false means go on,
// true means stop (for a socket connection: the text was not taken).
template <class T>
inline bool Connection<T>::write(const std::string& text) {
    if (stopped) return true;
    if constexpr (kQueuesOutput) {
        std::string copy = text;
        return enqueue(copy, false, Clock::time_point(), true, nullptr) != Pass::Taken;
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
// kMaxQueuedBytes, or other connections wait in line for its room before the one whose worker
// passes the text; that one then takes its place at the end of the line, or keeps it, under
// `place` (made when empty; its messages that wait for this queue share it), and is woken when
// its turn comes and there is room. The line goes in turns: the first takes one message and
// goes to its end should it have more, so a sender's large message is not passed for ever by
// another's small ones, which find room as often. A connection leaves the line once none of
// its messages that share its place is kept. With `force`, or passed on no socket
// connection's worker, the text is taken whatever the room. Ended: the connection has ended.
// Should the text not reach the peer, it goes to onUndelivered with the connection whose
// worker passed it on; it must be taken by `expiresAt` (a default time point: this
// connection's time limit from now).
template <class T>
inline typename Connection<T>::Pass Connection<T>::pass(std::string& text, Clock::time_point expiresAt, bool force,
                                                        std::shared_ptr<void>* place) {
    static_assert(kQueuesOutput, "only socket connections queue what they are given");
    if (stopped) return Pass::Ended;
    return enqueue(text, true, expiresAt, force, place);
}

template <class T>
inline void Connection<T>::releaseWaiters() {
    std::vector<boost::weak_ptr<Connection>> released;
    {
        std::lock_guard<std::mutex> guard(outLock_);
        releaseWaitersLocked(released);
    }
    signalAll(released);
}

// A named socket connection is where other clients' messages arrive; an event descriptor
// wakes its worker when one is queued. Without one (out of descriptors) the worker looks
// at its queue every few milliseconds instead.
template <class T>
inline void Connection<T>::makeWakeable() {
    if (wakeFd_.load() < 0) wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

// Queues a text, taking it when the answer is Taken (see pass). A client's message
// (`fromClient`) is remembered with the connection that passed it on and the time it must be
// taken by, and counted against the QueuedMemory, to its sender's account until it is written
// whole or dropped (also when the sender has left meanwhile).
template <class T>
inline typename Connection<T>::Pass Connection<T>::enqueue(std::string& text, bool fromClient,
                                                           Clock::time_point expiresAt, bool force,
                                                           std::shared_ptr<void>* place) {
    Connection* const sender = fromClient ? currentWorker() : nullptr;
    Pointer origin = sender ? sender->shared_from_this() : Pointer();
    // The sender's time limit, read on its own worker; without one, this connection's.
    if (fromClient && expiresAt == Clock::time_point())
        expiresAt = sender ? sender->messageExpiry()
                           : messageTimeLimit.count() > 0 ? Clock::now() + messageTimeLimit
                                                          : Clock::time_point::max();
    const size_t charge = fromClient && queuedMemory ? text.size() + kQueuedEntryBytes : 0;
    std::shared_ptr<QueuedMemory::Account> account = charge > 0 && sender ? sender->account_ : nullptr;
    bool wake = false;
    std::vector<boost::weak_ptr<Connection>> released;
    {
        std::lock_guard<std::mutex> guard(outLock_);
        if (outClosed_) return Pass::Ended;
        if (sender && !force) {
            dropLeftWaitersLocked();
            const bool first = !waiters_.empty() && sameConnection(waiters_.front().connection, origin);
            if (outBytes_ > kMaxQueuedBytes || (!waiters_.empty() && !first)) {
                if (first) {
                    waiters_.front().woken = false;  // woken again when there is room
                } else if (place && !inLineLocked(origin)) {
                    if (!*place) *place = std::make_shared<char>();
                    waiters_.push_back({origin, *place});
                }
                return Pass::Full;
            }
            if (first) waiters_.pop_front();
        }
        if (out_.empty()) {
            lastProgress_ = Clock::now();
            wake = true;
        }
        outBytes_ += text.size();
        if (charge > 0) queuedMemory->add(charge, account.get());
        if (fromClient) nextExpiry_ = std::min(nextExpiry_, expiresAt);
        out_.push_back({std::move(text), fromClient, origin, expiresAt, charge, std::move(account)});
        releaseWaitersLocked(released);  // the next in line, when room is left
    }
    signalAll(released);
    // Into an empty queue another thread writes what the socket takes at once itself; the
    // worker is woken only for what is left.
    if (wake && currentWorker() != this && flushOutput() != Flush::Drained) signal();
    return Pass::Taken;
}

// Wakes the worker from its wait.
template <class T>
inline void Connection<T>::signal() {
    if (const int fd = wakeFd_.load(); fd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
    }
}

template <class T>
inline void Connection<T>::signalAll(const std::vector<boost::weak_ptr<Connection>>& connections) {
    for (const auto& w : connections)
        if (auto c = w.lock()) c->signal();
}

// An entry leaves the queue (under outLock_): what it counted against the QueuedMemory goes.
template <class T>
inline void Connection<T>::dropChargeLocked(const Outgoing& entry) {
    if (entry.charged > 0) queuedMemory->release(entry.charged, entry.chargedTo.get());
}

// Under outLock_: whether `origin` has a place in the line for room.
template <class T>
inline bool Connection<T>::inLineLocked(const Pointer& origin) const {
    return std::any_of(waiters_.begin(), waiters_.end(), [&origin](const Waiter& w) {
        return !w.place.expired() && sameConnection(w.connection, origin);
    });
}

// Under outLock_: those at the front of the line that left it (their messages are no longer
// kept, or their connection is gone) go.
template <class T>
inline void Connection<T>::dropLeftWaitersLocked() {
    while (!waiters_.empty() && (waiters_.front().place.expired() || waiters_.front().connection.expired()))
        waiters_.pop_front();
}

// Under outLock_: the first in the line for room is woken, once, when there is room.
template <class T>
inline void Connection<T>::releaseWaitersLocked(std::vector<boost::weak_ptr<Connection>>& released) {
    dropLeftWaitersLocked();
    if (outBytes_ > kMaxQueuedBytes || waiters_.empty() || waiters_.front().woken) return;
    waiters_.front().woken = true;
    released.push_back(waiters_.front().connection);
}

// Writes as much of the queue as the socket takes now, without waiting; the connections
// whose messages wait for room in it go on once it has room.
template <class T>
inline typename Connection<T>::Flush Connection<T>::flushOutput() {
    std::vector<boost::weak_ptr<Connection>> released;
    const Flush flush = flushLocked(released);
    signalAll(released);
    return flush;
}

template <class T>
inline typename Connection<T>::Flush Connection<T>::flushLocked(std::vector<boost::weak_ptr<Connection>>& released) {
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
// count of bytes not yet acknowledged tells) less what waits unread in the peer's socket (asked
// of `peers`); elsewhere, or without `peers`, what the system acknowledged. What only went into
// the sockets' buffers is no sign of a peer that reads. Without either count, what the socket
// took counts. Where the system cannot be asked what the peer holds unread, a peer that reads
// cannot be told from one that does not: it is taken to read, and is not closed for taking
// nothing; but a message to it that was begun and is not written whole by its time limit ends
// it then (see awaitInput), as a message not begun is dropped then.
// Each look's count is at most what the peer had read, never more: the most of them is what it
// is known to have read, and a single count too large would hide what the peer reads after it
// until it had read that much. So what the peer holds unread is asked only of what the system
// knew after the acknowledgements were counted (bytes that come meanwhile make the count
// smaller, not larger), and a peer counted before that is missing from the socket table at one
// look (the table changes while it is read; or the peer is gone, which the socket soon tells)
// is not judged by its acknowledgements alone at that look, as they include what it has not read.
// The answer need not be newer than this look's count, only than the one before: each look
// keeps its count, and the answer is set against the newest count it is not older than. A socket
// table read since the last look then serves the looks of every connection. A table is read only
// for a look that must judge the peer now (its time limit falls before the next look): the
// other looks count and use a reading when one was made since their last, and learn nothing
// otherwise. So a table is read about once a time limit while the peers take something, however
// many look, and a peer that took something is seen to at the latest by that reading (it may be
// closed up to about twice its time limit after it last took some, never before).
template <class T>
inline void Connection<T>::lookForProgress(Clock::time_point now) {
    uint64_t acknowledged;
    bool due;
    {
        // Under the queue's lock, as the sends that count into written_ are.
        std::lock_guard<std::mutex> guard(outLock_);
        int unacknowledged = 0;
        const bool counted =
            ::ioctl(transport.native_handle(), SIOCOUTQ, &unacknowledged) == 0 && unacknowledged >= 0;
        acknowledged = counted ? written_ - static_cast<uint64_t>(unacknowledged) : written_;
        due = now + lookInterval() >= lastProgress_ + messageTimeLimit;
    }
    const Clock::time_point countedAt = Clock::now();
    using State = LoopbackPeers::Peer::State;
    const bool earlier = countedAt_ != Clock::time_point();
    const LoopbackPeers::Peer peer =
        peers ? peers->peer(transport.native_handle(), earlier ? countedAt_ : countedAt, due)
              : LoopbackPeers::Peer{State::Elsewhere};
    if (peer.state == State::Later) {
        acknowledgedBefore_ = acknowledged;
        countedAt_ = countedAt;
        return;
    }
    uint64_t taken = acknowledged;
    if (peer.state == State::Counted && peer.askedAt < countedAt && earlier) taken = acknowledgedBefore_;
    acknowledgedBefore_ = acknowledged;
    countedAt_ = countedAt;
    peerUnknown_ = peer.state == State::Unknown;
    if (peer.state == State::Counted) {
        taken -= std::min<uint64_t>(taken, peer.unread);
        peerCounted_ = true;
    } else if (peer.state == State::Elsewhere && peerCounted_) {
        return;
    }
    std::lock_guard<std::mutex> guard(outLock_);
    if (peer.state == State::Unknown) {
        lastProgress_ = now;
    } else if (taken > takenAtLastLook_) {
        lastProgress_ = now;
        takenAtLastLook_ = taken;
    }
}

// Under outLock_: when the message begun to the peer must be written whole where nothing tells
// whether the peer reads (its time limit); never when none is begun.
template <class T>
inline typename Connection<T>::Clock::time_point Connection<T>::begunDueLocked() const {
    if (!peerUnknown_ || out_.empty() || outOffset_ == 0 || !out_.front().fromClient) return Clock::time_point::max();
    return out_.front().expiresAt;
}

// How often a connection whose queue waits for its peer looks whether the peer takes it.
template <class T>
inline typename Connection<T>::Clock::duration Connection<T>::lookInterval() const {
    const Clock::duration twentieth = std::chrono::duration_cast<Clock::duration>(messageTimeLimit) / 20;
    return std::clamp<Clock::duration>(twentieth, std::chrono::milliseconds(50), std::chrono::seconds(1));
}

// Hands each client's message in the queue that was due by now and of which nothing was
// written yet to the undelivered handler (not taken in time). Looks at most once a
// lookInterval, as the next entry falls due. Answers when the next one falls due.
template <class T>
inline typename Connection<T>::Clock::time_point Connection<T>::expireQueued(Clock::time_point now) {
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
template <class T>
inline void Connection<T>::closeOutput() {
    std::deque<Outgoing> left;
    std::vector<boost::weak_ptr<Connection>> released;
    {
        std::lock_guard<std::mutex> guard(outLock_);
        outClosed_ = true;
        queueEnd_->ended = true;
        left.swap(out_);
        for (const Outgoing& entry : left) dropChargeLocked(entry);
        for (const Waiter& w : waiters_) released.push_back(w.connection);
        waiters_.clear();
        outBytes_ = 0;
        outOffset_ = 0;
    }
    signalAll(released);
    if (!onUndelivered) return;
    const Undelivered why = queueEnd_->notTaken ? Undelivered::NotTaken : Undelivered::ReceiverEnded;
    for (const Outgoing& entry : left)
        if (entry.fromClient) onUndelivered(entry.text, entry.origin.lock(), why);
}

}  // namespace talvo::wirrow
