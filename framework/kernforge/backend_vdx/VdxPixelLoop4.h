// The four-lane per-pixel loop behind VdxRuntimeContext::executePerPixel at width 4.
#pragma once

#include <cstdint>

#include "framework/kernforge/jit/runtime/VdxImageBufferDesc.h"

namespace WGFShaderCompiler {
class ICodeContainer;
class IShaderContext;
}  // namespace WGFShaderCompiler

namespace Qor::Kernforge {

// `inputRegisters` and `outputRegisters` are 32-byte aligned register storage of 64 bytes per
// register, bound to `context`. Returns the exception flag the code left.
int32_t executePixels4(WGFShaderCompiler::IShaderContext* context, float* inputRegisters, float* outputRegisters,
                       const WGFShaderCompiler::VdxPixelRect& rect, const WGFShaderCompiler::VdxImageBufferDesc& output,
                       const WGFShaderCompiler::VdxImageBufferDesc& input, WGFShaderCompiler::ICodeContainer* code,
                       bool pointwise);

}  // namespace Qor::Kernforge
