// The wait primitives of the front end: KhbSemaphore, a binary semaphore used as a mutex, and
// KhbCondition, a condition object built from two semaphores and a waiter count. The request-id
// manager uses them to let the command executor thread wait for an answer of the interface
// content, which the main thread delivers.
//
// Unlike a mutex, a semaphore may be released by a thread other than the one that took it; the
// condition's wait relies on that (it releases the caller's semaphore and takes it back).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

// A counting semaphore with a maximum, as the platform's semaphore objects are: a release that
// would raise the count above the maximum fails and changes nothing.
class KhbSemaphoreObject {
public:
    KhbSemaphoreObject(int32_t initial, int32_t maximum) : m_count(initial), m_maximum(maximum) {}
    // 0 signalled, 1 timed out. `timeoutMs` -1 waits without limit; 0 only polls.
    int Wait(int32_t timeoutMs);
    // 0, or -1 when the count is at its maximum already.
    int Release();
    int32_t Count() const;

private:
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    int32_t m_count;
    const int32_t m_maximum;
};

class KhbSemaphore {
public:
    // Makes the semaphore (count 1, maximum 1). 0, or -1 when it cannot be made.
    int Create();
    // Waits without time-out; 0, or -1 when the semaphore was never created.
    int Wait();
    // Releases once; 0, or -1 when it was not taken or never created.
    int Release();
    bool IsCreated() const { return m_object != nullptr; }

private:
    std::unique_ptr<KhbSemaphoreObject> m_object;
};

class KhbCondition {
public:
    // Count 0, guard semaphore (1/1) and wait semaphore (0/10000). 0, or -1 on failure.
    int Init();
    // The caller holds `callerLock` and holds it again on return (except after an error).
    // `timeoutMs` -1 waits without limit. 0 signalled, 1 timed out, -1 error.
    int Wait(KhbSemaphore& callerLock, int32_t timeoutMs);
    // Wakes one waiter: 0, or -1 when no thread waits (nothing is left behind then).
    int Signal();
    // The number of threads in Wait (tests).
    int32_t WaiterCount();

private:
    int32_t m_waiters = 0;
    KhbSemaphore m_guard;
    std::unique_ptr<KhbSemaphoreObject> m_wait;
};
