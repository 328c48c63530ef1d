#include "wirrow/MessageQueue.h"

#include <cstring>

namespace talvo::wirrow {

void Transport<MessageQueue>::open(const std::string& /*specifier*/, const std::string& /*userId*/, LogFunction log) {
    log_ = std::move(log);
    closed_ = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        keepFront_ = true;
    }
    clear();
}

bool Transport<MessageQueue>::isKeepingFront() {
    std::lock_guard<std::mutex> guard(lock_);
    return keepFront_;
}

void Transport<MessageQueue>::stopKeepingFront() {
    std::lock_guard<std::mutex> guard(lock_);
    keepFront_ = false;
}

void Transport<MessageQueue>::popFront() {
    std::lock_guard<std::mutex> guard(lock_);
    if (!queue_.empty()) queue_.pop_front();
}

bool Transport<MessageQueue>::isEmpty() {
    std::lock_guard<std::mutex> guard(lock_);
    return queue_.empty();
}

void Transport<MessageQueue>::clear() {
    std::lock_guard<std::mutex> guard(lock_);
    queue_.clear();
}

std::deque<std::string> Transport<MessageQueue>::takeAll() {
    std::deque<std::string> all;
    std::lock_guard<std::mutex> guard(lock_);
    all.swap(queue_);
    return all;
}

void Transport<MessageQueue>::endInput() {
    if (eof_.exchange(true)) return;
    if (!closed_) clear();
}

size_t Transport<MessageQueue>::push(const char* data, size_t size) {
    if (size == 0) return 0;
    std::lock_guard<std::mutex> guard(lock_);
    queue_.emplace_back(data, size);
    return size;
}

bool Transport<MessageQueue>::take(boost::asio::mutable_buffer& buffer) {
    if (pending_.empty()) {
        // The emptiness test holds the lock too: router threads append while the worker reads.
        std::lock_guard<std::mutex> guard(lock_);
        if (queue_.empty()) return false;
        pending_ = queue_.front();
        if (!keepFront_) queue_.pop_front();
    }
    const size_t n = std::min(buffer.size(), pending_.size());
    if (n > 0) std::memcpy(buffer.data(), pending_.data(), n);
    pending_.erase(0, n);
    buffer = boost::asio::mutable_buffer(buffer.data(), n);
    return n > 0;
}

}  // namespace talvo::wirrow
