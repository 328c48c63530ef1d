// Saves the SSE control register (MXCSR) for the time a per-pixel loop runs kernels and sets
// flush-to-zero, denormals-are-zero and the divide-by-zero mask when the caller's state lacks
// all three or has the divide-by-zero flag raised.
#pragma once

#include <cstdint>

namespace WGFShaderCompiler {

class VdxFloatStateGuard {
public:
    static constexpr uint32_t kFlushBits = 0x8240;       // FZ (15), ZM (9), DAZ (6)
    static constexpr uint32_t kDivideByZeroFlag = 0x4;   // ZE (2)

    VdxFloatStateGuard();
    // Writes the saved value back when the constructor changed the register.
    ~VdxFloatStateGuard();
    VdxFloatStateGuard(const VdxFloatStateGuard&) = delete;
    VdxFloatStateGuard& operator=(const VdxFloatStateGuard&) = delete;

    uint32_t GetSaved() const { return saved_; }
    bool Changed() const { return changed_; }

private:
    uint32_t saved_;
    bool changed_ = false;
};

}  // namespace WGFShaderCompiler
