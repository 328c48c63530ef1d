// Reading of a connection (see Connection.h): one read of the transport and its framing into
// messages, each checked before the router sees it; the time a client has to complete a
// message; what the unfinished messages of clients not yet known hold, against the server's
// MemoryBudget; a known client's message given up after waiting for room too long; and the wait
// of a socket connection for its input, in which it also writes its queue (ConnectionWriting.h)
// and serves the messages that wait with it (ConnectionRoom.h).
#pragma once

#include "wirrow/Connection.h"

namespace talvo::wirrow {

// One read and its handling; true means stop.
template <class T>
inline bool Connection<T>::read(const Pointer& self) {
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
template <class T>
inline bool Connection<T>::handleRead(size_t count) {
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

// After a read (at readAt_): a completed message renews the deadline, or lifts it for a known
// connection with nothing pending; the first byte of a message sets one where there was none.
template <class T>
inline void Connection<T>::moveDeadline(bool completedOne) {
    const bool inProgress = reader.state != MessageParser::State::Start || skipping_;
    const auto renewed = readAt_ + messageTimeLimit;
    if (completedOne)
        deadline_ = inProgress || !known_ ? std::optional(renewed) : std::nullopt;
    else if (inProgress && !deadline_)
        deadline_ = renewed;
}

// The peer proved it holds the user's key: its unfinished messages are no longer charged.
// Its messages count against the QueuedMemory from now on, in an account of its own, the one
// just read among them: what it holds and the copy handing it on makes count there before the
// budget lets go of it, until it is handed on (releaseReservation). Uncounted, a handler slowed
// by a busy machine would hold any number of such messages while the count let more be read.
template <class T>
inline void Connection<T>::becomeKnown() {
    known_ = true;
    if (queuedMemory && !account_)
        account_ = queuedMemory->open([weak = boost::weak_ptr<Connection>(this->shared_from_this())] {
            if (auto c = weak.lock()) c->signal();
        });
    if (fitted_ && account_) {
        firstCounted_ = heldBytes(0) + message.contentLength;
        queuedMemory->add(firstCounted_, account_.get());
    }
    if (budget) budget->release(this);
}

// The memory the unfinished message holds once `more` bytes are added to it: its head kept
// for the check, the body or payload read so far (which grows with its bytes, up to the
// length its header gave), the parser's texts, the headers kept in the message (their texts
// once more, and about 128 bytes each besides). Bytes read go into the head and a header's
// copy, or into the body: at most twice their number. A text that must grow to take them
// is copied, and is held twice while that happens; the body grows as soon as it has no
// room left for its last byte besides them (see MessageParser).
template <class T>
inline size_t Connection<T>::heldBytes(size_t more) const {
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
template <class T>
inline bool Connection<T>::reserveMemory(size_t bytes) {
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
template <class T>
inline void Connection<T>::releaseBuffers(size_t keep) {
    for (std::string* s : {&raw_, &message.body, &reader.name, &reader.value, &reader.decrypted})
        if (s->capacity() > keep) std::string().swap(*s);
}

// A known client's message that waited for memory and was not read to its end within its time
// limit: its sender is answered (onTimedOut, on this connection), what it holds goes, and
// the rest of its body or payload is passed over as it comes, unread (skipInput); the client
// then has its time limit once more for that rest. False when the message cannot be given up
// so (its head is still being read, where its end is not known): the connection then closes.
template <class T>
inline bool Connection<T>::giveUpMessage(Clock::time_point now) {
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
        if (!answer.empty()) enqueue(answer, false, Clock::time_point(), true, nullptr);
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
template <class T>
inline size_t Connection<T>::skipInput(const char* data, size_t size) {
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
template <class T>
inline void Connection<T>::closeWithAnswer(const std::string& why) {
    logClosed(why);
    std::string answer;
    onOversize(message, answer);
    if constexpr (kQueuesOutput) {
        if (!answer.empty()) enqueue(answer, false, Clock::time_point(), true, nullptr);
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
template <class T>
inline bool Connection<T>::readSocket(size_t& count, boost::system::error_code& ec) {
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

// Waits for input on the socket while writing its queue as the socket takes it, and serves
// the messages waiting with this connection; answers Timeout when no message was completed
// in time and Stop when the connection must end (a stop, a peer that is gone, a queue that
// was not taken in time, a peer that left while the connection waited for memory). While it
// waits for memory its input is not looked at.
template <class T>
inline typename Connection<T>::Wait Connection<T>::awaitInput() {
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
                Clock::time_point drainBy, begunDue;
                {
                    std::lock_guard<std::mutex> guard(outLock_);
                    drainBy = lastProgress_ + messageTimeLimit;
                    begunDue = begunDueLocked();
                }
                if (now >= drainBy || now >= begunDue) {
                    queueEnd_->notTaken = true;
                    logClosed(now >= drainBy ? "messages to it not read for " +
                                                   std::to_string(messageTimeLimit.count()) + " seconds"
                                             : "a message to it was begun and not written whole within its time "
                                               "limit (nothing tells whether it reads)");
                    return Wait::Stop;
                }
                drainBy = std::min(drainBy, begunDue);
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

}  // namespace talvo::wirrow
