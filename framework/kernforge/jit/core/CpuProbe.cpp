#include "framework/kernforge/jit/core/CpuProbe.h"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace WGFShaderCompiler {
namespace {

class HostProbe final : public ICpuProbe {
public:
    CpuidResult Cpuid(uint32_t leaf) const override {
        CpuidResult r;
#if defined(__x86_64__) || defined(__i386__)
        // __get_cpuid checks the leaf against the highest one reported and fails above it.
        if (__get_cpuid(leaf, &r.eax, &r.ebx, &r.ecx, &r.edx) == 0) r = CpuidResult{};
#else
        (void)leaf;
#endif
        return r;
    }

    uint64_t Xgetbv(uint32_t index) const override {
#if defined(__x86_64__) || defined(__i386__)
        uint32_t eax = 0, edx = 0;
        __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(index));
        return (static_cast<uint64_t>(edx) << 32) | eax;
#else
        (void)index;
        return 0;
#endif
    }
};

const HostProbe hostProbe;
std::atomic<const ICpuProbe*> activeProbe{nullptr};

}  // namespace

const ICpuProbe& HostCpuProbe() { return hostProbe; }

const ICpuProbe& ActiveCpuProbe() {
    const ICpuProbe* p = activeProbe.load(std::memory_order_acquire);
    return p != nullptr ? *p : hostProbe;
}

ScopedCpuProbe::ScopedCpuProbe(const ICpuProbe& probe)
    : previous_(activeProbe.exchange(&probe, std::memory_order_acq_rel)) {}

ScopedCpuProbe::~ScopedCpuProbe() { activeProbe.store(previous_, std::memory_order_release); }

bool ProbeHasSse41(const ICpuProbe& probe) {
    return (probe.Cpuid(1).ecx & kCpuidEcxSse41) != 0;
}

bool ProbeHasUsableAvx(const ICpuProbe& probe) {
    const uint32_t ecx = probe.Cpuid(1).ecx;
    if ((ecx & kCpuidEcxOsxsave) == 0 || (ecx & kCpuidEcxAvx) == 0) return false;
    // XGETBV raises an invalid-opcode fault unless the OS has enabled XSAVE, so it is only
    // reached once OSXSAVE is known to be set.
    return (probe.Xgetbv(0) & kXcr0SseAndAvxState) == kXcr0SseAndAvxState;
}

}  // namespace WGFShaderCompiler
