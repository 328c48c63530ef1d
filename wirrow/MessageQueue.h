// The launch queue transport: messages held in memory for an application that is being
// started. A queued connection reads from it like from a socket; while "keep-front" is set,
// every read delivers the front entry again without removing it, so the first message is offered
// to its target until the target can take it.
//
// What the queue holds is counted against the server's QueuedMemory while it is held: its
// entries, and for the one at the front what reading it again for each offer holds besides
// (kOfferCopies times its size: its body, or its payload and the decryption). The front entry
// is offered from where it lies, not copied. What all launch queues count together is counted
// a second time on its own, against a share of the bound: a launch queue may hold its messages
// for minutes, and the rest of the bound stays for the clients that are running. A queue that
// holds more than kMaxQueuedBytes, or finds more than the bound or the launch queues' share
// counted, has no room for more (the router then keeps a further message with its sender until
// it has). A message whose sender leaves is taken beyond the queue's own kMaxQueuedBytes, but
// not beyond the bound or the launch queues' share.
#pragma once

#include <atomic>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "wirrow/MemoryBudget.h"
#include "wirrow/SettingsFile.h"

namespace talvo::wirrow {

// While more than this waits in a queue of messages for one receiver (a client's outgoing queue
// or a launch queue), a further client's message for it waits with its sender. A message that
// finds the queue at or below it is taken, so a queue holds at most this and one message.
constexpr size_t kMaxQueuedBytes = 8u << 20;
// What keeping one client's message in a queue costs besides its text, as counted against the
// QueuedMemory (the entry, the text's allocation, the notes kept with it).
constexpr size_t kQueuedEntryBytes = 256;

struct MessageQueue {};
template <class Kind>
class Transport;

template <>
class Transport<MessageQueue> {
public:
    Transport() = default;
    ~Transport();
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // Opens the transport for a target; the log function is kept but not used.
    void open(const std::string& specifier, const std::string& userId, LogFunction log);

    template <class MutableBuffers>
    size_t read_some(const MutableBuffers& buffers, boost::system::error_code& ec) {
        if (closed_) {
            ec = boost::asio::error::bad_descriptor;
            return 0;
        }
        if (boost::asio::buffer_size(buffers) == 0) {
            ec = {};
            return 0;
        }
        size_t total = 0;
        for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
             ++it) {
            boost::asio::mutable_buffer buffer(*it);
            if (!take(buffer)) break;
            total += buffer.size();
        }
        if (total > 0 && !eof_) {
            ec = {};
            return total;
        }
        ec = boost::asio::error::eof;
        return 0;
    }

    template <class ConstBuffers>
    size_t write_some(const ConstBuffers& buffers, boost::system::error_code& ec) {
        ec = {};
        size_t total = 0;
        for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
             ++it) {
            boost::asio::const_buffer buffer(*it);
            total += push(static_cast<const char*>(buffer.data()), buffer.size());
        }
        return total;
    }

    static constexpr size_t kOfferCopies = 2;

    // Appends the text as one entry, taking it (as a write of it would append a copy).
    void append(std::string&& text);
    // Counts what the queue holds against `memory`, and against `launchQueues` (the launch
    // queues' share), from now on (set before the first write).
    void chargeTo(std::shared_ptr<QueuedMemory> memory, std::shared_ptr<QueuedMemory> launchQueues) {
        memory_ = std::move(memory);
        launchQueues_ = std::move(launchQueues);
    }
    // False while the queue holds more than kMaxQueuedBytes (but for a message whose sender
    // leaves), or more than the bound or the launch queues' share is counted.
    bool hasRoom(bool senderLeaves = false);

    // What the entries hold together.
    size_t bytes();
    bool isKeepingFront();
    void stopKeepingFront();
    void popFront();
    bool isEmpty();
    void clear();
    // Removes every entry and answers them, oldest first.
    std::deque<std::string> takeAll();
    // Ends the input: later reads answer end of file and the held entries are dropped.
    void endInput();
    bool isOpen() const { return !closed_; }

private:
    // Appends one entry holding exactly these bytes (none for an empty buffer).
    size_t push(const char* data, size_t size);
    // The entry at the front leaves the queue and is answered; called with the lock held.
    std::string takeFrontLocked();
    // Brings what the queue counts against the QueuedMemory up to date; called with the lock held.
    void recountLocked();
    // Every entry leaves the queue into `all`; called with the lock held.
    void takeAllLocked(std::deque<std::string>& all);
    // Fills `buffer` from pending (refilled from the queue); shrinks it to what was moved.
    // False when nothing is left to deliver.
    bool take(boost::asio::mutable_buffer& buffer);

    std::deque<std::string> queue_;
    size_t bytes_ = 0;  // what the entries hold together
    size_t counted_ = 0;  // what the queue counts against memory_
    std::shared_ptr<QueuedMemory> memory_, launchQueues_;
    std::mutex lock_;
    std::string pending_;  // the rest of an entry taken from the queue, from pendingOffset_ on
    size_t pendingOffset_ = 0;
    size_t frontOffset_ = 0;  // while keep-front is set: how much of the front entry was delivered
    bool keepFront_ = true;
    std::atomic<bool> eof_{false};
    std::atomic<bool> closed_{true};
    LogFunction log_;
};

}  // namespace talvo::wirrow
