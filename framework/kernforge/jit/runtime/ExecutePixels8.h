// The eight-lane per-pixel loop: runs a kernel compiled for eight lanes (SOA, AVX) over a
// rectangle of an output image, eight horizontally adjacent pixels per call, feeding each call
// the pixels' world positions (input register 0) and, for a pointwise kernel, the input pixels
// under them (input register 1), and storing output register 0 into the output pixels.
#pragma once

#include <cstdint>

#include "framework/kernforge/jit/runtime/VdxImageBufferDesc.h"

namespace WGFShaderCompiler {

class ICodeContainer;
class IShaderContext;

// What the loop uses of a runtime context of width 8.
struct PixelLoopRegisters {
    IShaderContext* context;  // the execution context the storage is bound to
    void* inputStorage;       // input register i at its first 32-byte boundary + 128 i
    void* outputStorage;      // output register i likewise
};

// Returns the status word the kernel left (0 when it reported nothing). Only the rectangle's
// output pixels are written and only the rectangle's input pixels read; rows whose channel
// counts the loop has no path for are skipped. MXCSR runs as VdxFloatStateGuard sets it and is
// restored, also when an exception passes. Throws VordaException -6 on a processor without AVX.
int32_t ExecutePixels8(const PixelLoopRegisters& registers, const VdxPixelRect& rect,
                       const VdxImageBufferDesc& output, const VdxImageBufferDesc& input,
                       ICodeContainer* code, bool hasInput);

}  // namespace WGFShaderCompiler
