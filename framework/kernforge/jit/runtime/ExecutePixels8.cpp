/*
 * Prepares one run of the eight-lane loop: it checks the processor, sets the floating-point state,
 * binds a status word and passes aligned register storage to RunPixelRows8. The kernel reports
 * through the status word, which is returned after the last row.
 */
#include "framework/kernforge/jit/runtime/ExecutePixels8.h"

#include "framework/kernforge/jit/core/VordaException.h"
#include "framework/kernforge/jit/runtime/IShaderContext.h"
#include "framework/kernforge/jit/runtime/VdxFloatStateGuard.h"

namespace WGFShaderCompiler {

// The row loop, compiled for AVX (ExecutePixels8Avx.cpp).
void RunPixelRows8(uint8_t* inputRegisters, uint8_t* outputRegisters, void* contextPointer,
                   const VdxPixelRect& rect, const VdxImageBufferDesc& output,
                   const VdxImageBufferDesc& input, ICodeContainer* code, bool hasInput);

namespace {

// Rounds up to a multiple of 32: address 100 becomes 128, while 96 stays 96.
uint8_t* Align32(void* p) {
    return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + 31) & ~uintptr_t{31});
}

}  // namespace

int32_t ExecutePixels8(const PixelLoopRegisters& registers, const VdxPixelRect& rect,
                       const VdxImageBufferDesc& output, const VdxImageBufferDesc& input,
                       ICodeContainer* code, bool hasInput) {
    // Tested before the AVX-compiled loop is entered, since its instructions would fault on other
    // processors.
    if (!__builtin_cpu_supports("avx"))
        throw VordaException(-6, "the eight-lane loop needs a processor with AVX");
    VdxFloatStateGuard guard;
    // Starts at 0 so that a kernel that stores nothing yields 0.
    int32_t status = 0;
    registers.context->SetExceptionFlagAddress(reinterpret_cast<uint32_t*>(&status));
    void* contextPointer = registers.context->GetContextPointer(0);
    RunPixelRows8(Align32(registers.inputStorage), Align32(registers.outputStorage), contextPointer, rect,
                  output, input, code, hasInput);
    return status;
}

}  // namespace WGFShaderCompiler
