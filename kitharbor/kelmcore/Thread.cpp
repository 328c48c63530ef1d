#include "kitharbor/kelmcore/Thread.h"

#include "kitharbor/kelmcore/SystemError.h"

#include <chrono>
#include <cstdlib>
#include <new>
#include <pthread.h>
#include <sched.h>

namespace kelmcore::thread {

// ---- the per-thread record ----

namespace {

// The record of the thread that runs the static initialisation; it is never torn down, since
// that thread's objects may be used until the process exits.
constinit base::ThreadRecord gStaticRecord;

void ThreadDetach(void* value);

pthread_key_t CreateSlot() {
    pthread_key_t key;
    int error = ::pthread_key_create(&key, ThreadDetach);
    if (error != 0)
        system::ThrowWin32Error("TlsAlloc", system::Win32CodeOfErrno(error));
    error = ::pthread_setspecific(key, &gStaticRecord);
    if (error != 0)
        system::ThrowWin32Error("TlsSetValue", system::Win32CodeOfErrno(error));
    return key;
}

// The one slot of the process. The first use makes it and gives the using thread the static
// record; the initialiser below makes sure that is the thread of the static initialisation.
pthread_key_t Slot() {
    static const pthread_key_t key = CreateSlot();
    return key;
}
[[maybe_unused]] const pthread_key_t gSlotAtStart = Slot();

// Runs for every thread that ends while its slot holds a record. The slot is set again while
// the pools drain, so that objects auto-released by destructors in the drain still find their
// (draining) pool instead of leaking into a new record. Every pool of the thread is destroyed,
// the current one first, so that nothing the thread left in an outer pool leaks.
void ThreadDetach(void* value) {
    auto* record = static_cast<base::ThreadRecord*>(value);
    if (record == nullptr || record == &gStaticRecord)
        return;
    pthread_key_t key = Slot();
    try {
        if (::pthread_setspecific(key, record) == 0) {
            while (base::AutoReleasePool* pool = record->pool) {
                static_cast<TLS::Base*>(pool)->ThreadExit();  // makes the previous pool current
                if (record->pool == pool)
                    record->pool = nullptr;
            }
        }
    } catch (...) {
        // Nothing may escape the end of a thread.
    }
    delete record;
    ::pthread_setspecific(key, nullptr);
}

}  // namespace

base::ThreadRecord* ThreadRecordOf() {
    pthread_key_t key = Slot();
    auto* record = static_cast<base::ThreadRecord*>(::pthread_getspecific(key));
    if (record != nullptr)
        return record;
    record = new (std::nothrow) base::ThreadRecord;
    if (record == nullptr)
        base::ThrowOutOfMemory();
    int error = ::pthread_setspecific(key, record);
    if (error != 0) {
        delete record;
        system::ThrowWin32Error("TlsSetValue", system::Win32CodeOfErrno(error));
    }
    return record;
}

// ---- spin lock ----

namespace {
inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield");
#endif
}
}  // namespace

void SpinLock::Lock() {
    int turn = 0;
    while (word_.exchange(1, std::memory_order_acquire) != 0) {
        while (word_.load(std::memory_order_relaxed) != 0) {
            if (turn <= kPauseTurns)
                ++turn;
            Pause();
            if (YieldsOnTurn(turn))
                ::sched_yield();
        }
    }
}

// ---- times ----

uint32_t SecondsToMilliseconds(double seconds) {
    if (!(seconds > 0))  // negative, zero or not a number
        return 0;
    double milliseconds = seconds * 1000.0;
    if (milliseconds > 2147483647.0)
        return kInfiniteWait;
    return uint32_t(milliseconds);
}

void SleepSeconds(double seconds) {
    uint32_t milliseconds = SecondsToMilliseconds(seconds);
    if (milliseconds == kInfiniteWait) {
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(24));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// ---- monitors ----

// The process-wide list of monitor records, guarded by one spin lock. It is made on first use
// with five records; at process exit the free records are destroyed.
struct MonitorTable {
    static constexpr int kFirstRecords = 5;

    SpinLock lock;
    IKCMonitor* head = nullptr;
    bool started = false;

    // The object's record (assigning a free or new one), its holders count incremented.
    IKCMonitor* Find(const void* object) {
        std::lock_guard<SpinLock> guard(lock);
        if (!started) {
            started = true;
            for (int i = 0; i < kFirstRecords; ++i)
                Push(new IKCMonitor);
            std::atexit(CleanUpAtExit);
        }
        IKCMonitor* firstFree = nullptr;
        IKCMonitor* record = head;
        for (; record != nullptr && record->owner_ != object; record = record->next_) {
            if (firstFree == nullptr && record->owner_ == nullptr)
                firstFree = record;
        }
        if (record == nullptr) {
            record = firstFree;
            if (record == nullptr) {
                record = new IKCMonitor;
                Push(record);
            }
            record->owner_ = object;
        }
        ++record->holders_;
        return record;
    }

    void Drop(IKCMonitor* record) {
        std::lock_guard<SpinLock> guard(lock);
        if (--record->holders_ <= 0) {
            record->holders_ = 0;
            record->owner_ = nullptr;
        }
    }

    int32_t Count() {
        std::lock_guard<SpinLock> guard(lock);
        int32_t count = 0;
        for (IKCMonitor* record = head; record != nullptr; record = record->next_)
            ++count;
        return count;
    }

    void Push(IKCMonitor* record) {
        record->next_ = head;
        head = record;
    }

    // Records still owned are left alone: a thread that outlives the exit may still hold them.
    static void CleanUpAtExit();
};

namespace {
constinit MonitorTable gTable;
}  // namespace

void MonitorTable::CleanUpAtExit() {
    std::lock_guard<SpinLock> guard(gTable.lock);
    IKCMonitor* record = gTable.head;
    gTable.head = nullptr;
    while (record != nullptr) {
        IKCMonitor* next = record->next_;
        record->next_ = nullptr;
        if (record->owner_ == nullptr)
            delete record;
        record = next;
    }
}

void IKCMonitor::Lock(std::unique_lock<std::mutex>& guard) {
    std::thread::id self = std::this_thread::get_id();
    free_.wait(guard, [&] { return entered_ == 0 || holder_ == self; });
    holder_ = self;
    ++entered_;
}

IKCMonitor* IKCMonitor::Enter(const void* object) {
    if (object == nullptr)
        return nullptr;
    try {
        IKCMonitor* record = gTable.Find(object);
        std::unique_lock<std::mutex> guard(record->guard_);
        record->Lock(guard);
        return record;
    } catch (...) {
        base::FatalErrorOfCaught("kelmcore::thread::IKCMonitor::Enter");
    }
}

// The lock is left before the record is given back, so that once the record is free (and may
// serve another object, or be destroyed at exit) this thread no longer touches it.
void IKCMonitor::Exit() noexcept {
    {
        std::lock_guard<std::mutex> guard(guard_);
        if (entered_ > 0 && holder_ == std::this_thread::get_id() && --entered_ == 0) {
            holder_ = std::thread::id();
            free_.notify_one();
        }
    }
    gTable.Drop(this);
}

const void* IKCMonitor::Owner() const {
    std::lock_guard<SpinLock> guard(gTable.lock);
    return owner_;
}

int32_t IKCMonitor::Entered() const {
    std::lock_guard<std::mutex> guard(guard_);
    return entered_;
}

int32_t IKCMonitor::Waiting() const {
    std::lock_guard<std::mutex> guard(guard_);
    int32_t count = 0;
    for (Waiter* w = firstWaiter_; w != nullptr; w = w->next)
        ++count;
    return count;
}

int32_t IKCMonitor::RecordCount() { return gTable.Count(); }

// Waiters queue in the order they came; a notice goes to the longest-waiting one and takes it
// off the queue, so it can neither be lost to a waiter that is already leaving nor stay behind
// for a later waiter.
bool KCSynchronized::WaitFor(double seconds) {
    IKCMonitor* m = monitor_;
    if (m == nullptr)
        return false;
    try {
        uint32_t milliseconds = SecondsToMilliseconds(seconds);
        std::unique_lock<std::mutex> guard(m->guard_);
        std::thread::id self = std::this_thread::get_id();
        if (m->entered_ == 0 || m->holder_ != self)
            base::ThrowIllegalState("WaitFor() without holding the monitor");

        IKCMonitor::Waiter waiter;
        if (m->lastWaiter_ != nullptr)
            m->lastWaiter_->next = &waiter;
        else
            m->firstWaiter_ = &waiter;
        m->lastWaiter_ = &waiter;
        ++m->waiters_;

        int32_t depth = m->entered_;
        m->entered_ = 0;
        m->holder_ = std::thread::id();
        m->free_.notify_one();

        auto notified = [&] { return waiter.notified; };
        if (milliseconds == kInfiniteWait)
            waiter.wake.wait(guard, notified);
        else
            waiter.wake.wait_for(guard, std::chrono::milliseconds(milliseconds), notified);

        if (!waiter.notified) {  // timed out: leave the queue
            IKCMonitor::Waiter* previous = nullptr;
            for (IKCMonitor::Waiter* w = m->firstWaiter_; w != nullptr; previous = w, w = w->next) {
                if (w != &waiter)
                    continue;
                (previous != nullptr ? previous->next : m->firstWaiter_) = w->next;
                if (m->lastWaiter_ == w)
                    m->lastWaiter_ = previous;
                break;
            }
        }
        --m->waiters_;

        m->free_.wait(guard, [&] { return m->entered_ == 0; });
        m->holder_ = self;
        m->entered_ = depth;
        return waiter.notified;
    } catch (...) {
        base::FatalErrorOfCaught("kelmcore::thread::KCSynchronized::WaitFor");
    }
}

void KCSynchronized::Notify() {
    IKCMonitor* m = monitor_;
    if (m == nullptr)
        return;
    try {
        std::lock_guard<std::mutex> guard(m->guard_);
        IKCMonitor::Waiter* waiter = m->firstWaiter_;
        if (waiter == nullptr)
            return;
        m->firstWaiter_ = waiter->next;
        if (m->firstWaiter_ == nullptr)
            m->lastWaiter_ = nullptr;
        waiter->notified = true;
        waiter->wake.notify_one();
    } catch (...) {
        base::FatalErrorOfCaught("kelmcore::thread::KCSynchronized::Notify");
    }
}

void KCSynchronized::NotifyAll() {
    IKCMonitor* m = monitor_;
    if (m == nullptr)
        return;
    try {
        std::lock_guard<std::mutex> guard(m->guard_);
        IKCMonitor::Waiter* waiter = m->firstWaiter_;
        m->firstWaiter_ = m->lastWaiter_ = nullptr;
        while (waiter != nullptr) {
            IKCMonitor::Waiter* next = waiter->next;
            waiter->notified = true;
            waiter->wake.notify_one();
            waiter = next;
        }
    } catch (...) {
        base::FatalErrorOfCaught("kelmcore::thread::KCSynchronized::NotifyAll");
    }
}

}  // namespace kelmcore::thread
