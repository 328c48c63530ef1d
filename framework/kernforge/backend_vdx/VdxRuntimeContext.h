// Runtime contexts: the execution state compiled kernels run on. A context owns the input and
// output register storage of its width, binds it to a JIT execution context, binds constant
// buffers and UAVs, and runs the per-pixel loop over a rectangle of an image.
#pragma once

#include <cstdint>

#include "framework/kernforge/backend_vdx/VdxContextInfo.h"
#include "framework/kernforge/jit/runtime/VdxImageBufferDesc.h"

namespace WGFShaderCompiler {
class ICodeContainer;
class IShaderContext;
class VdxSharedConstantData;
struct VdxResourceDesc;
}  // namespace WGFShaderCompiler

namespace Qor::Kernforge {

using WGFShaderCompiler::VdxImageBufferDesc;
using WGFShaderCompiler::VdxPixelRect;

// The operand-type code of output registers.
inline constexpr int32_t OPERAND_TYPE_OUTPUT = 2;

class VdxRuntimeContextBase {
public:
    explicit VdxRuntimeContextBase(int32_t width) : width_(width) {}
    virtual ~VdxRuntimeContextBase() = default;
    VdxRuntimeContextBase(const VdxRuntimeContextBase&) = delete;
    VdxRuntimeContextBase& operator=(const VdxRuntimeContextBase&) = delete;

    virtual void bindConstantBuffers(const WGFShaderCompiler::VdxSharedConstantData* store) = 0;
    virtual void bindUAV(uint32_t index, const WGFShaderCompiler::VdxResourceDesc* record, void* argument) = 0;
    // The address of register `first` of the type; `token` is set while it is mapped. The count
    // and flags of the JIT's register query are accepted and not used.
    virtual void* mapRegisters(int32_t& token, int32_t registerType, uint32_t first, uint32_t count = 0,
                               uint32_t flags = 0) = 0;
    virtual void unmapRegisters(int32_t& token) = 0;

    // Lanes: 1, 4 or 8.
    int32_t width() const { return width_; }

protected:
    int32_t width_;
};

class VdxRuntimeBaseData {
public:
    virtual ~VdxRuntimeBaseData() = default;
};

class VdxRuntimeContext final : public VdxRuntimeContextBase, public VdxRuntimeBaseData {
public:
    // Registers of 16 bytes at width 1, 64 at width 4 and 128 at width 8, as structures of
    // arrays (component x of every lane, then y, z, w). At least 2 inputs and 1 output. Throws
    // std::bad_alloc when the JIT gives no execution context or memory runs out.
    VdxRuntimeContext(int32_t width, const VdxContextInfo& info);
    ~VdxRuntimeContext() override;

    // Binds buffer i of the store (a VdxConstantContext) with its register count, in order.
    void bindConstantBuffers(const WGFShaderCompiler::VdxSharedConstantData* store) override;
    void bindUAV(uint32_t index, const WGFShaderCompiler::VdxResourceDesc* record, void* argument) override;
    // Output registers of a width-1 context; null for anything else.
    void* mapRegisters(int32_t& token, int32_t registerType, uint32_t first, uint32_t count = 0,
                       uint32_t flags = 0) override;
    void unmapRegisters(int32_t& token) override;

    // Where generated code stores its exception flag.
    void setExceptionFlag(int32_t* flag);
    // Register i of the wide storage at 128 bytes per register (the eight-lane layout).
    float* inputRegister8(int32_t i) const;
    float* outputRegister8(int32_t i) const;
    // Register i of the wide storage at this context's register size.
    float* inputRegister(int32_t i) const;
    float* outputRegister(int32_t i) const;

    // Runs the compiled per-pixel function over the rectangle: width 8 through the JIT's
    // eight-lane loop, width 4 four horizontally adjacent pixels per call. Input register 0
    // holds the lanes' world positions, input register 1 (pointwise) the input pixels; output
    // register 0 is stored into the output pixels. Only the rectangle's pixels are written
    // and no byte past a row's last pixel is read. Returns the exception flag (0: nothing
    // reported). The SSE control register runs with flush-to-zero, denormals-are-zero and the
    // divide-by-zero mask and is restored, also when an exception passes.
    int32_t executePerPixel(const VdxPixelRect& rect, const VdxImageBufferDesc& output, const VdxImageBufferDesc& input,
                            WGFShaderCompiler::ICodeContainer* code, bool pointwise, bool simdSafe);

    const VdxContextInfo& info() const { return info_; }
    WGFShaderCompiler::IShaderContext* shaderContext() const { return context_; }

private:
    void release() noexcept;

    void* input1_ = nullptr;
    void* output1_ = nullptr;
    void* wideInput_ = nullptr;
    void* wideOutput_ = nullptr;
    WGFShaderCompiler::IShaderContext* context_ = nullptr;
    VdxContextInfo info_;
};

}  // namespace Qor::Kernforge
