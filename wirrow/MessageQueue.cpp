#include "wirrow/MessageQueue.h"

#include <cstring>

namespace talvo::wirrow {

Transport<MessageQueue>::~Transport() { clear(); }

void Transport<MessageQueue>::open(const std::string& /*specifier*/, const std::string& /*userId*/, LogFunction log) {
    log_ = std::move(log);
    closed_ = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        keepFront_ = true;
    }
    clear();
}

bool Transport<MessageQueue>::hasRoom(bool senderLeaves) {
    std::lock_guard<std::mutex> guard(lock_);
    return (senderLeaves || bytes_ <= kMaxQueuedBytes) && !(memory_ && memory_->over()) &&
           !(launchQueues_ && launchQueues_->over());
}

void Transport<MessageQueue>::recountLocked() {
    const size_t count =
        queue_.empty() ? 0 : bytes_ + queue_.size() * kQueuedEntryBytes + kOfferCopies * queue_.front().size();
    for (QueuedMemory* m : {memory_.get(), launchQueues_.get()}) {
        if (!m) continue;
        if (count > counted_)
            m->add(count - counted_);
        else
            m->release(counted_ - count);
    }
    counted_ = count;
}

std::string Transport<MessageQueue>::takeFrontLocked() {
    std::string front = std::move(queue_.front());
    queue_.pop_front();
    bytes_ -= front.size();
    frontOffset_ = 0;
    recountLocked();
    return front;
}

void Transport<MessageQueue>::takeAllLocked(std::deque<std::string>& all) {
    all.swap(queue_);
    queue_.clear();
    bytes_ = 0;
    frontOffset_ = 0;
    recountLocked();
}

size_t Transport<MessageQueue>::bytes() {
    std::lock_guard<std::mutex> guard(lock_);
    return bytes_;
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
    if (!queue_.empty()) takeFrontLocked();
}

bool Transport<MessageQueue>::isEmpty() {
    std::lock_guard<std::mutex> guard(lock_);
    return queue_.empty();
}

void Transport<MessageQueue>::clear() {
    std::deque<std::string> dropped;  // freed without the lock
    std::lock_guard<std::mutex> guard(lock_);
    takeAllLocked(dropped);
}

std::deque<std::string> Transport<MessageQueue>::takeAll() {
    std::deque<std::string> all;
    std::lock_guard<std::mutex> guard(lock_);
    takeAllLocked(all);
    return all;
}

void Transport<MessageQueue>::endInput() {
    if (eof_.exchange(true)) return;
    if (!closed_) clear();
}

size_t Transport<MessageQueue>::push(const char* data, size_t size) {
    if (size == 0) return 0;
    append(std::string(data, size));
    return size;
}

void Transport<MessageQueue>::append(std::string&& text) {
    if (text.empty()) return;
    const size_t size = text.size();
    std::lock_guard<std::mutex> guard(lock_);
    queue_.push_back(std::move(text));
    bytes_ += size;
    recountLocked();
}

bool Transport<MessageQueue>::take(boost::asio::mutable_buffer& buffer) {
    size_t n = 0;
    if (pending_.empty()) {
        // The emptiness test holds the lock too: router threads append while the worker reads.
        std::lock_guard<std::mutex> guard(lock_);
        if (queue_.empty()) return false;
        if (keepFront_) {
            // Delivered from the entry itself, again from its start once it was delivered whole.
            const std::string& front = queue_.front();
            n = std::min(buffer.size(), front.size() - frontOffset_);
            if (n > 0) std::memcpy(buffer.data(), front.data() + frontOffset_, n);
            frontOffset_ += n;
            if (frontOffset_ == front.size()) frontOffset_ = 0;
            buffer = boost::asio::mutable_buffer(buffer.data(), n);
            return n > 0;
        }
        pending_ = takeFrontLocked();
        pendingOffset_ = 0;
    }
    // Moved on by an offset: erasing each piece from the front would move the rest every time.
    n = std::min(buffer.size(), pending_.size() - pendingOffset_);
    if (n > 0) std::memcpy(buffer.data(), pending_.data() + pendingOffset_, n);
    pendingOffset_ += n;
    if (pendingOffset_ == pending_.size()) {
        std::string().swap(pending_);
        pendingOffset_ = 0;
    }
    buffer = boost::asio::mutable_buffer(buffer.data(), n);
    return n > 0;
}

}  // namespace talvo::wirrow
