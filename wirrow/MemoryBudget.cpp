#include "wirrow/MemoryBudget.h"

namespace talvo::wirrow {

bool MemoryBudget::hold(const void* holder, size_t bytes, const Shed& shed) {
    std::vector<Shed> victims;
    std::unique_lock<std::mutex> guard(lock_);
    // The holders shed are told without the lock (and woken, should they wait for room).
    const auto tellVictims = [&victims, &guard, this](bool wake) {
        std::vector<Shed> told;
        told.swap(victims);
        guard.unlock();
        if (wake || !told.empty()) released_.notify_all();
        for (const auto& v : told)
            if (v) v();
    };
    // References to an unordered_map's entries stay valid while others come and go; this one
    // is erased only by the holder's own release.
    Entry& entry = holders_[holder];
    if (!entry.onShed) entry.onShed = shed;
    for (;;) {
        if (entry.shed) {
            tellVictims(false);
            return false;
        }
        const size_t others = total_ - entry.bytes;  // the holders being shed among them
        if (bytes > entry.bytes && others - shedding_ + bytes > limit_) {
            // The largest other holder that is not being shed, when it holds more than this
            // one asks for; when there is none, this one is refused.
            Entry* largest = nullptr;
            for (auto& [key, other] : holders_)
                if (key != holder && !other.shed && other.bytes > bytes && (!largest || other.bytes > largest->bytes))
                    largest = &other;
            Entry& giving = largest ? *largest : entry;
            giving.shed = true;
            shedding_ += giving.bytes;
            if (largest) victims.push_back(largest->onShed);
            continue;
        }
        if (bytes <= entry.bytes || others + bytes <= limit_) {
            const bool less = bytes < entry.bytes;
            total_ = others + bytes;
            entry.bytes = bytes;
            tellVictims(less);
            return true;
        }
        // It fits once the holders being shed have let go.
        if (!victims.empty()) {
            tellVictims(false);
            guard.lock();
        } else {
            released_.wait(guard);
        }
    }
}

void MemoryBudget::release(const void* holder) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = holders_.find(holder);
        if (it == holders_.end()) return;
        total_ -= it->second.bytes;
        if (it->second.shed) shedding_ -= it->second.bytes;
        holders_.erase(it);
    }
    released_.notify_all();
}

void MemoryBudget::setLimit(size_t limit) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        limit_ = limit;
    }
    released_.notify_all();
}

size_t MemoryBudget::limit() {
    std::lock_guard<std::mutex> guard(lock_);
    return limit_;
}

size_t MemoryBudget::total() {
    std::lock_guard<std::mutex> guard(lock_);
    return total_;
}

bool QueuedMemory::reserve(size_t bytes) {
    size_t held = total_.load(std::memory_order_relaxed);
    const size_t most = limit();
    do {
        if (held != 0 && (bytes > most || held > most - bytes)) return false;
    } while (!total_.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
    return true;
}

}  // namespace talvo::wirrow
