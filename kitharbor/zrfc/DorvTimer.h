// An interval timer on the system tick count (milliseconds, 32-bit, wrapping).
#pragma once

#include <cstdint>

class CDorvTimer {
public:
    explicit CDorvTimer(uint32_t intervalMs) : m_interval(intervalMs) {}
    virtual ~CDorvTimer() = default;

    uint32_t Start();
    // (now - start) in wrapping 32-bit arithmetic is at least the interval.
    bool IsElapsed() const { return IsElapsedAt(Now()); }
    bool IsElapsedAt(uint32_t tickCount) const {
        return static_cast<uint32_t>(tickCount - m_start) >= m_interval;
    }
    // Restarts from a given tick count (tests stand for a counter near its wrap).
    void StartAt(uint32_t tickCount) { m_start = tickCount; }

private:
    static uint32_t Now();
    uint32_t m_start = 0;
    uint32_t m_interval;
};
