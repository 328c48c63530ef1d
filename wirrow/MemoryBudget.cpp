#include "wirrow/MemoryBudget.h"

#include <algorithm>
#include <cstdint>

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

std::shared_ptr<QueuedMemory::Account> QueuedMemory::open(std::function<void()> wake) {
    std::shared_ptr<Account> account(new Account(shared_from_this(), std::move(wake)));
    std::lock_guard<std::mutex> guard(lock_);
    account->index_ = accounts_.size();
    accounts_.push_back(account.get());
    return account;
}

QueuedMemory::Account::~Account() { memory_->forget(*this); }

void QueuedMemory::forget(Account& account) {
    Wakes woken;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (account.inLine_) leaveLineLocked(account);
        // Its client's connection settles before it goes and its messages release what they
        // count; whatever is left is let go with it.
        total_.fetch_sub(account.granted() + account.queued_.load(std::memory_order_relaxed),
                         std::memory_order_relaxed);
        Account* last = accounts_.back();
        last->index_ = account.index_;
        accounts_[account.index_] = last;
        accounts_.pop_back();
        admitLocked(Clock::now(), woken);
    }
    wakeAll(woken);
}

void QueuedMemory::wakeAll(const Wakes& woken, const Account* asker) {
    for (const auto& [account, wake] : woken)
        if (account != asker && wake) wake();
}

void QueuedMemory::leaveLineLocked(Account& account) {
    line_.erase(std::find(line_.begin(), line_.end(), &account));
    account.inLine_ = false;
    lineLength_.store(line_.size(), std::memory_order_relaxed);
}

bool QueuedMemory::ask(Account& account, size_t bytes, bool behind) {
    Wakes woken;
    bool granted;
    {
        std::lock_guard<std::mutex> guard(lock_);
        account.behind_ = behind;
        if (!account.inLine_) {
            if (bytes <= account.granted()) return true;
            line_.push_back(&account);
            account.inLine_ = true;
            lineLength_.store(line_.size(), std::memory_order_relaxed);
        }
        account.asked_ = std::max(bytes, account.granted());
        admitLocked(Clock::now(), woken);
        granted = !account.inLine_;
        if (granted) account.passed_ = false;
    }
    wakeAll(woken, &account);
    return granted;
}

bool QueuedMemory::pace(Account& account) {
    Wakes woken;
    bool passed;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!account.inLine_ && !account.passed_) {
            if (line_.empty() && total() <= limit()) return true;
            line_.push_back(&account);
            account.inLine_ = true;
            lineLength_.store(line_.size(), std::memory_order_relaxed);
        }
        if (account.inLine_) {
            account.asked_ = account.granted();
            admitLocked(Clock::now(), woken);
        }
        passed = !account.inLine_;
        if (passed) account.passed_ = false;
    }
    wakeAll(woken, &account);
    return passed;
}

void QueuedMemory::note(Account& account, size_t held, Clock::time_point now) {
    account.held_.store(held, std::memory_order_relaxed);
    account.lastRead_.store(now.time_since_epoch().count(), std::memory_order_relaxed);
}

void QueuedMemory::settle(Account& account) {
    Wakes woken;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (account.inLine_) leaveLineLocked(account);
        total_.fetch_sub(account.granted_.exchange(0), std::memory_order_relaxed);
        account.held_.store(0, std::memory_order_relaxed);
        account.passed_ = false;
        if (!line_.empty()) admitLocked(Clock::now(), woken);
    }
    wakeAll(woken);
}

void QueuedMemory::admitWaiting() {
    Wakes woken;
    {
        std::lock_guard<std::mutex> guard(lock_);
        admitLocked(Clock::now(), woken);
    }
    wakeAll(woken);
}

void QueuedMemory::setLimit(size_t limit) {
    if (limit_.exchange(limit, std::memory_order_relaxed) == limit || waiting() == 0) return;
    Wakes woken;
    {
        std::lock_guard<std::mutex> guard(lock_);
        admitLocked(Clock::now(), woken);
    }
    wakeAll(woken);
}

bool QueuedMemory::fits(size_t bytes, bool behind) const {
    if (waiting() != 0 &&
        (lineBlocked_.load(std::memory_order_relaxed) || (behind && slowHeld_.load(std::memory_order_relaxed))))
        return false;
    const size_t counted = total();
    return counted == 0 || counted + bytes <= (behind ? slowLimit() : limit());
}

bool QueuedMemory::beyondSlowLimit(const Account& waiter, bool& heldBefore) const {
    if (!waiter.behind_ && waiter.held() == 0) return false;
    const size_t granted = waiter.granted();
    const size_t extra = waiter.asked_ > granted ? waiter.asked_ - granted : 0;
    if (extra == 0) return false;
    // What frees within that part goes to the first held back there: a later, smaller message
    // would take it first each time, and a large one would wait for as long as others send.
    if (heldBefore) return true;
    const size_t counted = total();
    // A message larger than the bound gets its room when nothing else is counted.
    heldBefore = counted != granted && counted + extra > slowLimit();
    return heldBefore;
}

bool QueuedMemory::beyondBound(const Account& waiter, size_t bound) {
    const size_t held = waiter.held();
    return held > 0 && waiter.asked_ > waiter.granted() && held + waiter.asked_ > bound;
}

void QueuedMemory::admitLocked(Clock::time_point now, Wakes& woken) {
    if (line_.empty()) return;
    // Alone in line, nobody is over its share. What one client may hold: half of the limit, and
    // its share while others wait.
    const size_t share = line_.size() > 1 ? shareLocked() : SIZE_MAX;
    const size_t bound = std::min(share, limit() / 2);
    // Gives the waiter its room when it fits: when what is counted and the room it still needs
    // stay within the limit (room that others do not use may be taken back for that), or when
    // nothing but its own room is counted.
    const auto admitted = [&](Account& waiter) {
        const size_t granted = waiter.granted();
        const size_t extra = waiter.asked_ > granted ? waiter.asked_ - granted : 0;
        const size_t counted = total();
        if (counted + extra > limit() && counted != granted &&
            !takeBackUnusedLocked(now, counted + extra - limit()))
            return false;
        total_.fetch_add(extra, std::memory_order_relaxed);
        waiter.granted_.store(granted + extra, std::memory_order_release);
        waiter.grantedAt_ = now;
        waiter.lastRead_.store(now.time_since_epoch().count(), std::memory_order_relaxed);
        waiter.inLine_ = false;
        waiter.passed_ = true;
        woken.emplace_back(&waiter, waiter.wake_);
        return true;
    };
    // First those within their share, in order, until one does not fit; then, when none of those
    // waits, the others in order. One that would hold more than it may waits without keeping
    // those behind it waiting.
    bool blocked = false, slowHeld = false;
    for (auto it = line_.begin(); it != line_.end();) {
        if ((*it)->counted() > share || beyondBound(**it, bound) || beyondSlowLimit(**it, slowHeld)) {
            ++it;
        } else if (admitted(**it)) {
            it = line_.erase(it);
        } else {
            blocked = true;
            break;
        }
    }
    for (auto it = line_.begin(); !blocked && it != line_.end();) {
        if (beyondBound(**it, bound) || beyondSlowLimit(**it, slowHeld)) {
            ++it;
            continue;
        }
        if (!admitted(**it)) break;
        it = line_.erase(it);
    }
    lineBlocked_.store(blocked, std::memory_order_relaxed);
    slowHeld_.store(slowHeld, std::memory_order_relaxed);
    lineLength_.store(line_.size(), std::memory_order_relaxed);
}

bool QueuedMemory::takeBackUnusedLocked(Clock::time_point now, size_t needed) {
    // After a look that could not make the room, the next waits a while: the waiters ask again
    // every stall's length.
    if (now < nextTakeBack_) return false;
    std::vector<std::pair<size_t, Account*>> unused;
    size_t available = 0;
    for (Account* account : accounts_) {
        if (account->inLine_) continue;
        const size_t granted = account->granted();
        const size_t held = account->held_.load(std::memory_order_relaxed);
        if (granted <= held) continue;
        const Clock::time_point lastRead(Clock::duration(account->lastRead_.load(std::memory_order_relaxed)));
        if (now - lastRead < kStall && now - account->grantedAt_ < kTurn) continue;
        unused.emplace_back(granted - held, account);
        available += granted - held;
    }
    if (available < needed) {
        nextTakeBack_ = now + kStall / 2;
        return false;
    }
    // The most unused first, until the room is made.
    std::sort(unused.begin(), unused.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    size_t made = 0;
    for (const auto& [bytes, account] : unused) {
        if (made >= needed) break;
        account->granted_.store(account->granted() - bytes, std::memory_order_release);
        total_.fetch_sub(bytes, std::memory_order_relaxed);
        made += bytes;
    }
    return true;
}

size_t QueuedMemory::shareLocked() const {
    size_t clients = 0;
    for (const Account* a : accounts_)
        if (a->inLine_ || a->counted() > 0) ++clients;
    return std::max<size_t>(limit() / std::max<size_t>(clients, 1), 1);
}

}  // namespace talvo::wirrow
