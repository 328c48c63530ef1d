// The launch queue transport: messages held in memory for an application that is being
// started. A queued connection reads from it like from a socket; while "keep-front" is set,
// every read delivers the front entry again without removing it, so the first message is offered
// to its target until the target can take it.
#pragma once

#include <atomic>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>
#include <deque>
#include <mutex>
#include <string>

#include "wirrow/SettingsFile.h"

namespace talvo::wirrow {

struct MessageQueue {};
template <class Kind>
class Transport;

template <>
class Transport<MessageQueue> {
public:
    Transport() = default;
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
    // Fills `buffer` from pending (refilled from the queue); shrinks it to what was moved.
    // False when nothing is left to deliver.
    bool take(boost::asio::mutable_buffer& buffer);

    std::deque<std::string> queue_;
    std::mutex lock_;
    std::string pending_;
    bool keepFront_ = true;
    std::atomic<bool> eof_{false};
    std::atomic<bool> closed_{true};
    LogFunction log_;
};

}  // namespace talvo::wirrow
