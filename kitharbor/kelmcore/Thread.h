// Thread support of kelmcore: the per-thread record and its clean-up when a thread ends, the
// spin lock, the monitors that any object can be locked and waited on, and sleeping.
#pragma once

#include "kitharbor/kelmcore/Base.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace kelmcore::thread {

// The record of the calling thread (its current auto-release pool). The thread that ran the
// static initialisation has a static record for the life of the process; any other thread gets
// one on first use, and when it ends its pools are destroyed (drained) and the record deleted.
// A failure of the thread-local slot throws the system error of "TlsGetValue"/"TlsSetValue".
base::ThreadRecord* ThreadRecordOf();

// A lock of one 32-bit word (0 free, 1 held) for sections of a few instructions. Not recursive.
// A taker that finds it held spins with a pause instruction and, from the 33rd turn on, also
// yields the processor on each turn.
class SpinLock {
public:
    static constexpr int kPauseTurns = 32;

    constexpr SpinLock() = default;
    SpinLock(const SpinLock&) = delete;
    SpinLock& operator=(const SpinLock&) = delete;

    void Lock();
    void Unlock() { word_.exchange(0, std::memory_order_release); }
    // For std::lock_guard.
    void lock() { Lock(); }
    void unlock() { Unlock(); }

    // Whether the taker yields the processor on the given spinning turn (counted from 1).
    static constexpr bool YieldsOnTurn(int turn) { return turn > kPauseTurns; }

private:
    std::atomic<uint32_t> word_{0};
};

// The value of an infinite wait in milliseconds.
constexpr uint32_t kInfiniteWait = 0xFFFFFFFFu;

// Seconds as whole milliseconds (truncated); more than 2,147,483,647 milliseconds is an
// infinite wait. A negative or not-a-number time is no wait at all.
uint32_t SecondsToMilliseconds(double seconds);
// Sleeps for SecondsToMilliseconds(seconds); an infinite time never returns.
void SleepSeconds(double seconds);

// A monitor record of the process-wide table. A record belongs to an object only while some
// KCSynchronized on that object exists; afterwards it is free for the next object. Records are
// never given back before process exit, when the free ones are destroyed.
//
// The lock is recursive: the thread that holds it may enter again.
class IKCMonitor {
public:
    // Null object: null. Else finds or assigns the object's record and takes its lock. Any
    // failure ends the process (place "kelmcore::thread::IKCMonitor::Enter").
    static IKCMonitor* Enter(const void* object);
    // Leaves the lock once; when the last user of the record is gone it becomes free.
    void Exit() noexcept;

    // The object the record belongs to (null when free).
    const void* Owner() const;
    // How often the holding thread currently holds the lock (0 when nobody holds it).
    int32_t Entered() const;
    // The number of threads waiting in WaitFor that no notice has reached yet.
    int32_t Waiting() const;
    // The number of records in the table.
    static int32_t RecordCount();

private:
    friend class KCSynchronized;
    friend struct MonitorTable;
    IKCMonitor() = default;
    ~IKCMonitor() = default;

    // One thread inside WaitFor; woken ones are taken off the list by the notifier.
    struct Waiter {
        Waiter* next = nullptr;
        bool notified = false;
        std::condition_variable wake;
    };

    void Lock(std::unique_lock<std::mutex>& guard);

    // The table's fields, under the table's spin lock.
    IKCMonitor* next_ = nullptr;
    const void* owner_ = nullptr;
    int32_t holders_ = 0;

    // The lock and its waiters, under guard_.
    mutable std::mutex guard_;
    std::condition_variable free_;  // entered_ dropped to 0
    std::thread::id holder_;
    int32_t entered_ = 0;
    int32_t waiters_ = 0;
    Waiter* firstWaiter_ = nullptr;
    Waiter* lastWaiter_ = nullptr;
};

// Holds an object's monitor for its scope: creating it enters the monitor, destroying it leaves.
// Made on a null object it holds nothing.
class KCSynchronized {
public:
    explicit KCSynchronized(const void* object) : monitor_(IKCMonitor::Enter(object)) {}
    ~KCSynchronized() {
        if (monitor_ != nullptr)
            monitor_->Exit();
    }
    KCSynchronized(const KCSynchronized&) = delete;
    KCSynchronized& operator=(const KCSynchronized&) = delete;

    // Leaves every level of the monitor, waits until Notify or NotifyAll wakes this thread
    // (true) or the time runs out (false), then holds the monitor at the same depth again.
    // Without a record: false at once. Must be called by the thread that made this object.
    bool WaitFor(double seconds);
    // Wakes the longest-waiting thread; nothing when no thread waits (the notice is lost).
    void Notify();
    // Wakes every thread waiting now; nothing when no thread waits.
    void NotifyAll();

    IKCMonitor* Monitor() const { return monitor_; }

private:
    IKCMonitor* monitor_;
};

}  // namespace kelmcore::thread
