// The process-wide CPU feature flags: whether this processor runs SSE4.1 code and AVX code,
// detected once, and the switches that turn either answer off for the rest of the process.
#pragma once

#include <atomic>
#include <mutex>

#include "framework/kernforge/jit/core/CpuProbe.h"

namespace WGFShaderCompiler {

// One set of flags. The process keeps one (the free functions below); tests build their own
// over a feigned processor.
class CpuFeatureFlags {
public:
    // probe null: the probe in force when detection runs (ActiveCpuProbe).
    explicit CpuFeatureFlags(const ICpuProbe* probe = nullptr) : probe_(probe) {}

    bool SupportsSSE4();
    bool SupportsAVX();
    void DisableSSE4();
    void DisableAVX();
    bool Detected() const { return detected_.load(std::memory_order_acquire); }

private:
    // Examines the processor unless already done; call with lock_ held.
    void DetectLocked();
    void EnsureDetected();

    const ICpuProbe* probe_;
    std::mutex lock_;  // serialises detection and the switches; queries after detection read bytes
    std::atomic<bool> detected_{false};
    std::atomic<bool> sse4_{false};
    std::atomic<bool> avx_{false};
    // A switch holds even when it ran before detection succeeded.
    bool sse4Off_ = false;
    bool avxOff_ = false;
};

CpuFeatureFlags& ProcessCpuFeatureFlags();

bool CpuSupportsSSE4();
bool CpuSupportsAVX();
// Turn the answer false for the life of the process; nothing turns it back.
void DisableSSE4();
void DisableAVX();

}  // namespace WGFShaderCompiler
