/*
 * Creates the context class that matches a shader type and vector width, and supplies the
 * interface's default behaviour. The caller owns the result and ends its life with Release, after
 * which the pointer is invalid.
 */
#include "framework/kernforge/jit/runtime/IShaderContext.h"

#include "framework/kernforge/jit/runtime/CloakingContextWrapper.h"
#include "framework/kernforge/jit/runtime/ComputeContextWrapper.h"
#include "framework/kernforge/jit/runtime/SLXContextWrapper.h"

namespace WGFShaderCompiler {

void IShaderContext::Release() { delete this; }

void IShaderContext::SetExceptionFlagAddress(uint32_t*) {}

namespace {

// Only compute contexts use count; type 6 and those above 7 give null.
template <uint32_t W>
IShaderContext* Create(uint32_t shaderType, uint32_t count) {
    if (shaderType <= 4) return new CloakingContextWrapper<W>(false);
    if (shaderType == 5) return new ComputeContextWrapper<W>(count);
    if (shaderType == 7) return new SLXContextWrapper<W>();
    return nullptr;
}

}  // namespace

IShaderContext* CreateShaderContext(uint32_t shaderType, uint32_t width, uint32_t count) {
    try {
        switch (width) {
        case 1: return Create<1>(shaderType, count);
        case 4: return Create<4>(shaderType, count);
        case 8: return Create<8>(shaderType, count);
        default: return nullptr;
        }
    } catch (...) {
        // Turns a constructor's exception into null, so callers have a single failure result to
        // test.
        return nullptr;
    }
}

}  // namespace WGFShaderCompiler
