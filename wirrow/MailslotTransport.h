// The server's end of a mailslot: either a mailslot the server creates and reads (its own, or
// one per application connection), or an application's mailslot it opens to write into.
// Mailslot names are "\\.\mailslot\talvo\" + user identifier + "\" + application specifier;
// the platform layer maps each name to a socket of the user's runtime folder.
#pragma once

#include <atomic>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>
#include <string>

#include "platform/mailslot/Mailslot.h"
#include "wirrow/SettingsFile.h"

namespace talvo::wirrow {

// The transport kinds connections are built over.
struct Mailslot {};
template <class Kind>
class Transport;

template <>
class Transport<Mailslot> {
public:
    Transport() = default;
    ~Transport() { close(); }
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // The mailslot name for a user identifier and an application specifier.
    static std::string mailslotName(const std::string& userId, const std::string& specifier) {
        return "\\\\.\\mailslot\\talvo\\" + userId + "\\" + specifier;
    }

    // Keeps the log function; with a specifier, builds the name, closes what is open, and
    // creates the mailslot (reading) or opens it for writing. Failure leaves no handle.
    void open(const std::string& userId, bool writeOnly, LogFunction log, const std::string& specifier);

    // Reads mailslot messages into the buffers: one message per buffer, stopping after a
    // buffer that was not filled. Answers the bytes read; 0 after wake() or when the read
    // fails (a message longer than the buffer fails the read).
    template <class MutableBuffers>
    size_t readMessages(const MutableBuffers& buffers) {
        size_t total = 0;
        for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
             ++it) {
            boost::asio::mutable_buffer buffer(*it);
            const ssize_t n = reader_.read(buffer.data(), buffer.size());
            if (n < 0) break;
            if (stopRequested) return 0;
            total += static_cast<size_t>(n);
            if (static_cast<size_t>(n) < buffer.size()) break;
        }
        return total;
    }

    // Writes each non-empty buffer as one mailslot message; answers the bytes written (a
    // failed message adds nothing; the next one is still written).
    template <class ConstBuffers>
    size_t writeBuffers(const ConstBuffers& buffers) {
        size_t sum = 0;
        for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
             ++it) {
            boost::asio::const_buffer buffer(*it);
            if (buffer.size() == 0) continue;
            if (writer_.write(buffer.data(), buffer.size())) sum += buffer.size();
        }
        return sum;
    }

    // The stream operations a connection reads and writes through. A transport opened for
    // writing only, or not opened, cannot be read (bad descriptor); reads after endInput()
    // answer end of file.
    template <class MutableBuffers>
    size_t read_some(const MutableBuffers& buffers, boost::system::error_code& ec) {
        if (writeOnly_ || !reader_.isOpen()) {
            ec = boost::asio::error::bad_descriptor;
            return 0;
        }
        if (boost::asio::buffer_size(buffers) == 0) {
            ec = {};
            return 0;
        }
        const size_t n = readMessages(buffers);
        if (n > 0 && !endOfData) {
            ec = {};
            return n;
        }
        ec = boost::asio::error::eof;
        return 0;
    }

    template <class ConstBuffers>
    size_t write_some(const ConstBuffers& buffers, boost::system::error_code& ec) {
        if (!isOpen()) {
            ec = boost::asio::error::bad_descriptor;
            return 0;
        }
        if (boost::asio::buffer_size(buffers) == 0) {
            ec = {};
            return 0;
        }
        const size_t n = writeBuffers(buffers);
        if (n == 0) {
            ec = boost::asio::error::eof;
            return 0;
        }
        ec = {};
        return n;
    }

    // Ends the input once: sets endOfData and wakes a blocked read of a readable mailslot.
    void endInput() {
        if (endOfData.exchange(true)) return;
        if (!writeOnly_ && reader_.isOpen()) wake();
    }

    // Ends a blocked read: sets stopRequested and, when a handle is open, sends the one byte
    // 0xFF through a separate writer.
    void wake();
    // Closes the handle and drops the log function.
    void close();

    bool isOpen() const { return reader_.isOpen() || writer_.isOpen(); }
    const std::string& path() const { return path_; }
    const std::string& specifier() const { return specifier_; }
    const std::string& userId() const { return userId_; }
    bool writeOnly() const { return writeOnly_; }

    std::atomic<bool> stopRequested{false};
    std::atomic<bool> endOfData{false};

private:
    platform::mailslot::Mailslot reader_;
    platform::mailslot::MailslotWriter writer_;
    std::string path_;
    LogFunction logFunction_;
    std::string specifier_;
    std::string userId_;
    bool writeOnly_ = true;
};

}  // namespace talvo::wirrow
