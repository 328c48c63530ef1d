/*
 * Answers whether SSE4.1 and AVX code may run by asking a CPU probe and caching both results.
 * Queries take the lock only until detection has succeeded. The switches detect under the same
 * lock and then force their answer to false. The free functions forward to one object shared by
 * the process.
 */
#include "framework/kernforge/jit/core/CpuFeatures.h"

namespace WGFShaderCompiler {

void CpuFeatureFlags::DetectLocked() {
    // Another thread may have finished detection while this one waited for the lock.
    if (detected_.load(std::memory_order_relaxed)) return;
    const ICpuProbe& probe = probe_ != nullptr ? *probe_ : ActiveCpuProbe();
    // A processor without leaf 1 supports neither feature; detection is tried again next time.
    if (probe.Cpuid(0).eax == 0) return;
    // A switch may have run while detection was still failing, so its flag overrides the probe
    // here.
    sse4_.store(!sse4Off_ && ProbeHasSse41(probe), std::memory_order_relaxed);
    avx_.store(!avxOff_ && ProbeHasUsableAvx(probe), std::memory_order_relaxed);
    // Stored last with release order, so a reader that sees true also sees both answers.
    detected_.store(true, std::memory_order_release);
}

void CpuFeatureFlags::EnsureDetected() {
    if (detected_.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> guard(lock_);
    DetectLocked();
}

bool CpuFeatureFlags::SupportsSSE4() {
    EnsureDetected();
    return sse4_.load(std::memory_order_acquire);
}

bool CpuFeatureFlags::SupportsAVX() {
    EnsureDetected();
    return avx_.load(std::memory_order_acquire);
}

void CpuFeatureFlags::DisableSSE4() {
    std::lock_guard<std::mutex> guard(lock_);
    DetectLocked();
    sse4Off_ = true;
    sse4_.store(false, std::memory_order_release);
}

void CpuFeatureFlags::DisableAVX() {
    std::lock_guard<std::mutex> guard(lock_);
    DetectLocked();
    avxOff_ = true;
    avx_.store(false, std::memory_order_release);
}

CpuFeatureFlags& ProcessCpuFeatureFlags() {
    static CpuFeatureFlags flags;
    return flags;
}

bool CpuSupportsSSE4() { return ProcessCpuFeatureFlags().SupportsSSE4(); }
bool CpuSupportsAVX() { return ProcessCpuFeatureFlags().SupportsAVX(); }
void DisableSSE4() { ProcessCpuFeatureFlags().DisableSSE4(); }
void DisableAVX() { ProcessCpuFeatureFlags().DisableAVX(); }

}  // namespace WGFShaderCompiler
