/*
 * Owns the shader context and the register storage that compiled code runs on, for widths of 1, 4
 * or 8 lanes. The constructor allocates input and output blocks and binds their aligned addresses
 * to the context. Callers then bind constant buffers and UAVs, fill the input registers, and run
 * the pixel loop or read the output registers. Width 1 uses its own pair of blocks, which is the
 * only one mapRegisters reads; widths 4 and 8 share the wide pair.
 */
#include "framework/kernforge/backend_vdx/VdxRuntimeContext.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "framework/kernforge/backend_vdx/VdxPixelLoop4.h"
#include "framework/kernforge/jit/core/JitMemory.h"
#include "framework/kernforge/jit/core/VdxConstantContext.h"
#include "framework/kernforge/jit/runtime/ExecutePixels8.h"
#include "framework/kernforge/jit/runtime/IShaderContext.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {

namespace {

constexpr uint32_t kCustomShaderType = 7;

// Rounds up to a multiple of 32: 0x1005 becomes 0x1020, and 0x1020 stays as it is.
uint8_t* aligned32(void* p) {
    return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + 31) & ~uintptr_t{31});
}

void* allocateStorage(int32_t registers, int32_t registerBytes) {
    // The 31 extra bytes leave room for rounding the start up. The unrounded pointer is the one to
    // keep, as JitFree needs it.
    void* p = WGFShaderCompiler::JitAllocate(static_cast<size_t>(registers) * static_cast<size_t>(registerBytes) + 31);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

// A register holds four 32-bit words per lane, so 4 lanes take 4 * 4 * 4 = 64 bytes. Other widths
// give 0, which makes the constructor skip the storage.
int32_t registerBytesOf(int32_t width) { return width == 1 ? 16 : width == 4 ? 64 : width == 8 ? 128 : 0; }

}  // namespace

VdxRuntimeContext::VdxRuntimeContext(int32_t width, const VdxContextInfo& info) : VdxRuntimeContextBase(width), info_(info) {
    info_.numInputs = std::max(info_.numInputs, 2);
    info_.numOutputs = std::max(info_.numOutputs, 1);
    const uint32_t lanes = width == 1 || width == 4 || width == 8 ? static_cast<uint32_t>(width) : 1;
    context_ = WGFShaderCompiler::CreateShaderContext(kCustomShaderType, lanes, 1);
    if (context_ == nullptr) throw std::bad_alloc();
    // Recorded whatever the caller asked for, so info_ can differ from the info passed in.
    info_.numTemps = 4096;

    const int32_t registerBytes = registerBytesOf(width);
    if (registerBytes == 0) return;
    try {
        // References to the members let each block be stored as soon as it is allocated, so
        // release() finds it if a later step throws.
        void*& input = width == 1 ? input1_ : wideInput_;
        void*& output = width == 1 ? output1_ : wideOutput_;
        input = allocateStorage(info_.numInputs, registerBytes);
        // Inputs are bound one register at a time, while the outputs below are bound once as a
        // contiguous block.
        for (int32_t i = 0; i < info_.numInputs; ++i)
            context_->BindInput(static_cast<uint32_t>(i), aligned32(input) + int64_t{i} * registerBytes);
        output = allocateStorage(info_.numOutputs, registerBytes);
        context_->BindOutputBuffer(aligned32(output));
        // Only the outputs start at zero; input registers hold arbitrary data until the caller
        // writes them.
        std::memset(aligned32(output), 0, static_cast<size_t>(info_.numOutputs) * static_cast<size_t>(registerBytes));
    } catch (...) {
        // A constructor that throws does not run its own destructor, so the blocks and the context
        // are freed here.
        release();
        throw;
    }
}

VdxRuntimeContext::~VdxRuntimeContext() { release(); }

// Works on a partly built object and may run twice, because null pointers are skipped and each one
// is cleared after use.
void VdxRuntimeContext::release() noexcept {
    for (void** block : {&input1_, &output1_, &wideInput_, &wideOutput_}) {
        if (*block != nullptr) WGFShaderCompiler::JitFree(*block);
        *block = nullptr;
    }
    if (context_ != nullptr) context_->Release();
    context_ = nullptr;
}

void VdxRuntimeContext::bindConstantBuffers(const WGFShaderCompiler::VdxSharedConstantData* store) {
    const auto* constants = dynamic_cast<const WGFShaderCompiler::VdxConstantContext*>(store);
    // A store of another class binds nothing and reports no error.
    if (constants == nullptr) return;
    // Address and capacity are taken as they are now, so bind again after a buffer has been
    // reserved at a larger size.
    for (int32_t i = 0; i < constants->SlotCount(); ++i)
        context_->BindConstantBuffer(static_cast<uint32_t>(i), reinterpret_cast<const void*>(constants->AlignedBuffer(i)),
                                     static_cast<uint32_t>(constants->Capacity(i)));
}

void VdxRuntimeContext::bindUAV(uint32_t index, const WGFShaderCompiler::VdxResourceDesc* record, void*) {
    context_->BindUAV(index, record);
}

void* VdxRuntimeContext::mapRegisters(int32_t& token, int32_t registerType, uint32_t first, uint32_t, uint32_t) {
    token = 1;
    if (registerType != OPERAND_TYPE_OUTPUT || output1_ == nullptr) return nullptr;
    // Width-1 registers are 16 bytes apart, so first = 3 maps to byte 48. The caller must keep
    // first below the number of outputs.
    return aligned32(output1_) + uint64_t{first} * 16;
}

// Nothing is copied back, since the mapped pointer is the register storage itself.
void VdxRuntimeContext::unmapRegisters(int32_t& token) { token = 0; }

void VdxRuntimeContext::setExceptionFlag(int32_t* flag) {
    // The context receives the address, not the value, so the flag must stay alive while code runs
    // on this context.
    context_->SetExceptionFlagAddress(reinterpret_cast<uint32_t*>(flag));
}

float* VdxRuntimeContext::inputRegister8(int32_t i) const {
    // The 128-byte step fits width 8 only; for width 4, inputRegister applies the right step.
    return wideInput_ != nullptr ? reinterpret_cast<float*>(aligned32(wideInput_) + int64_t{i} * 128) : nullptr;
}

float* VdxRuntimeContext::outputRegister8(int32_t i) const {
    return wideOutput_ != nullptr ? reinterpret_cast<float*>(aligned32(wideOutput_) + int64_t{i} * 128) : nullptr;
}

float* VdxRuntimeContext::inputRegister(int32_t i) const {
    void* block = width_ == 1 ? input1_ : wideInput_;
    // Register 3 starts at byte 48 for width 1, 192 for width 4 and 384 for width 8.
    return block != nullptr ? reinterpret_cast<float*>(aligned32(block) + int64_t{i} * registerBytesOf(width_)) : nullptr;
}

float* VdxRuntimeContext::outputRegister(int32_t i) const {
    void* block = width_ == 1 ? output1_ : wideOutput_;
    return block != nullptr ? reinterpret_cast<float*>(aligned32(block) + int64_t{i} * registerBytesOf(width_)) : nullptr;
}

int32_t VdxRuntimeContext::executePerPixel(const VdxPixelRect& rect, const VdxImageBufferDesc& output,
                                           const VdxImageBufferDesc& input, WGFShaderCompiler::ICodeContainer* code,
                                           bool pointwise, bool) {
    if (width_ == 8) {
        const WGFShaderCompiler::PixelLoopRegisters registers = {context_, wideInput_, wideOutput_};
        return WGFShaderCompiler::ExecutePixels8(registers, rect, output, input, code, pointwise);
    }
    // The loop needs wide registers; a width-1 context has none.
    QOR_ASSERT(width_ == 4);
    // executePixels4 expects 32-byte aligned registers, so it gets the same rounded addresses that
    // the constructor bound to the context.
    return executePixels4(context_, reinterpret_cast<float*>(aligned32(wideInput_)),
                          reinterpret_cast<float*>(aligned32(wideOutput_)), rect, output, input, code, pointwise);
}

}  // namespace Qor::Kernforge
