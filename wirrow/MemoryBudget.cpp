#include "wirrow/MemoryBudget.h"

namespace talvo::wirrow {

bool MemoryBudget::hold(const void* holder, size_t bytes, const Shed& shed) {
    std::vector<Shed> victims;
    bool fits = true;
    {
        std::lock_guard<std::mutex> guard(lock_);
        Entry& entry = holders_[holder];
        if (!entry.onShed) entry.onShed = shed;
        total_ -= entry.bytes;
        entry.bytes = 0;
        if (entry.shed) return false;
        while (total_ + bytes > limit_) {
            // The largest other holder, when it holds more than this one asks for.
            Entry* largest = nullptr;
            for (auto& [key, other] : holders_)
                if (key != holder && !other.shed && other.bytes > bytes && (!largest || other.bytes > largest->bytes))
                    largest = &other;
            if (!largest) {
                fits = false;
                break;
            }
            total_ -= largest->bytes;
            largest->bytes = 0;
            largest->shed = true;
            victims.push_back(largest->onShed);
        }
        if (fits) {
            entry.bytes = bytes;
            total_ += bytes;
        } else {
            entry.shed = true;
        }
    }
    for (const auto& v : victims)
        if (v) v();
    return fits;
}

void MemoryBudget::release(const void* holder) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = holders_.find(holder);
    if (it == holders_.end()) return;
    total_ -= it->second.bytes;
    holders_.erase(it);
}

void MemoryBudget::setLimit(size_t limit) {
    std::lock_guard<std::mutex> guard(lock_);
    limit_ = limit;
}

size_t MemoryBudget::limit() {
    std::lock_guard<std::mutex> guard(lock_);
    return limit_;
}

size_t MemoryBudget::total() {
    std::lock_guard<std::mutex> guard(lock_);
    return total_;
}

}  // namespace talvo::wirrow
