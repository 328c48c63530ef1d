// The seam between the JIT and the processor-identification instructions. Everything that asks
// the processor what it supports (the layout choice and the CPU feature flags) goes through an
// ICpuProbe, so tests can present a processor without SSE4.1 or AVX.
#pragma once

#include <cstdint>

namespace WGFShaderCompiler {

struct CpuidResult {
    uint32_t eax = 0;
    uint32_t ebx = 0;
    uint32_t ecx = 0;
    uint32_t edx = 0;
};

class ICpuProbe {
public:
    // CPUID with the given leaf (sub-leaf 0). A leaf above the highest one the processor
    // reports yields all zeros.
    virtual CpuidResult Cpuid(uint32_t leaf) const = 0;
    // XGETBV of an extended control register. Only valid when CPUID leaf 1 reports OSXSAVE;
    // callers test that first.
    virtual uint64_t Xgetbv(uint32_t index) const = 0;

protected:
    ~ICpuProbe() = default;
};

// The processor this code runs on.
const ICpuProbe& HostCpuProbe();

// The probe in force: the host's, unless a ScopedCpuProbe has installed another.
const ICpuProbe& ActiveCpuProbe();

// Installs a probe for its lifetime and restores the previous one afterwards. For tests.
class ScopedCpuProbe {
public:
    explicit ScopedCpuProbe(const ICpuProbe& probe);
    ~ScopedCpuProbe();
    ScopedCpuProbe(const ScopedCpuProbe&) = delete;
    ScopedCpuProbe& operator=(const ScopedCpuProbe&) = delete;

private:
    const ICpuProbe* previous_;
};

// The processor tests the JIT makes.
inline constexpr uint32_t kCpuidEcxSse41 = 1u << 19;
inline constexpr uint32_t kCpuidEcxOsxsave = 1u << 27;
inline constexpr uint32_t kCpuidEcxAvx = 1u << 28;
inline constexpr uint64_t kXcr0SseAndAvxState = 0x6;

// SSE4.1 present: CPUID leaf 1 ECX bit 19.
bool ProbeHasSse41(const ICpuProbe& probe);
// AVX usable: OSXSAVE and AVX in CPUID leaf 1 ECX, and the SSE and AVX state enabled in XCR0.
bool ProbeHasUsableAvx(const ICpuProbe& probe);

}  // namespace WGFShaderCompiler
