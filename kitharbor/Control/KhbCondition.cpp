#include "kitharbor/Control/KhbCondition.h"

#include <chrono>

int KhbSemaphoreObject::Wait(int32_t timeoutMs) {
    std::unique_lock<std::mutex> guard(m_lock);
    if (timeoutMs < 0) {
        m_changed.wait(guard, [this] { return m_count > 0; });
    } else if (!m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [this] { return m_count > 0; })) {
        return 1;
    }
    --m_count;
    return 0;
}

int KhbSemaphoreObject::Release() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_count >= m_maximum)
            return -1;
        ++m_count;
    }
    m_changed.notify_one();
    return 0;
}

int32_t KhbSemaphoreObject::Count() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_count;
}

int KhbSemaphore::Create() {
    m_object = std::make_unique<KhbSemaphoreObject>(1, 1);
    return 0;
}

int KhbSemaphore::Wait() {
    if (!m_object)
        return -1;
    return m_object->Wait(-1) == 0 ? 0 : -1;
}

int KhbSemaphore::Release() {
    if (!m_object)
        return -1;
    return m_object->Release();
}

int KhbCondition::Init() {
    m_waiters = 0;
    if (m_guard.Create() != 0)
        return -1;
    m_wait = std::make_unique<KhbSemaphoreObject>(0, 10000);
    return 0;
}

int KhbCondition::Wait(KhbSemaphore& callerLock, int32_t timeoutMs) {
    if (!m_wait || m_guard.Wait() != 0)
        return -1;
    ++m_waiters;
    m_guard.Release();
    if (callerLock.Release() != 0)
        return -1;
    const int result = m_wait->Wait(timeoutMs);
    m_guard.Wait();
    if (result == 1)
        m_wait->Wait(0);  // a signal that came after the time-out must not wake a later wait
    --m_waiters;
    m_guard.Release();
    callerLock.Wait();
    return result;
}

int KhbCondition::Signal() {
    if (!m_wait || m_guard.Wait() != 0)
        return -1;
    const bool waiting = m_waiters > 0;
    m_guard.Release();
    if (!waiting)
        return -1;
    return m_wait->Release();
}

int32_t KhbCondition::WaiterCount() {
    if (m_guard.Wait() != 0)
        return 0;
    const int32_t count = m_waiters;
    m_guard.Release();
    return count;
}
