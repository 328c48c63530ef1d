// The execution context of custom shaders (shader type 7), the kind the framework's CPU runtime
// runs its kernels on: one instance in one 64-byte aligned block laid out by the custom-shader
// layout of width W, so generated code reaches every binding at a fixed offset from its one
// pointer argument.
#pragma once

#include <cstdint>

#include "framework/kernforge/jit/runtime/USCDXWrapper.h"

namespace WGFShaderCompiler {

template <uint32_t W>
class SLXContextWrapper final : public USCDXWrapper<W> {
public:
    // Initialised and bound to defaults: inputs, the output and the immediate constant buffer
    // read the marker words, constant buffers are null with size 0, UAVs are null records with
    // limits -1 to -4, the zero buffer is bound once per lane.
    SLXContextWrapper();

    static const UnifiedShaderContextLayout& GetStaticLayout();
    static uint32_t GetRegionOffset(uint32_t region);

    uint32_t SetThreadGroupId(const uint32_t[3], uint32_t) override { return 0; }
    int32_t BindCodeLayout(ICodeContainer*) override { return 0; }
    int32_t SetInputRegister(uint32_t index, void* address) override { return BindInput(index, address); }
    int32_t BindInput(uint32_t index, void* address) override;
    void SetExceptionFlagAddress(uint32_t* flag) override;
    int32_t SetAuxiliaryInput(void*) override { return 0; }
    int32_t BindAuxiliaryBuffer(void*) override { return 0; }
    int32_t SetOutputRegister(uint32_t, void*) override { return 0; }
    int32_t BindOutput(uint32_t, void*) override { return 0; }
    int32_t SetOutputBuffer(void* address) override { return BindOutputBuffer(address); }
    int32_t BindOutputBuffer(void* address) override;
    int32_t SetAuxiliaryOutput(void*) override { return 0; }
    int32_t BindAuxiliaryOutput(void*) override { return 0; }
    int32_t BindConstantBuffer(uint32_t index, const void* data, uint32_t size) override;
    int32_t SetImmediateConstantBuffer(const void* data) override { return BindImmediateConstantBuffer(data); }
    int32_t BindImmediateConstantBuffer(const void* data) override;
    int32_t BindResource(uint32_t index, const VdxResourceDesc* record, void* const* extra) override;
    int32_t BindUAV(uint32_t index, const VdxResourceDesc* record) override;
    int32_t BindPointerSlot(uint32_t, void*) override { return 0; }
    void* GetStateRecords() override { return nullptr; }
    int32_t BindPointerGroup(void* const[10]) override { return 0; }
    int32_t SetReplicatedValues(uint32_t, const uint32_t*, uint32_t) override { return 0; }
    void* GetEntryAddressA() override { return nullptr; }
    void* GetEntryAddressB() override { return nullptr; }
    const void* GetConstantBuffer(uint32_t index) override;
    // The slot of input 0; the 31 other input slots follow at 8-byte steps.
    void* GetInputTable() override;
    void* GetReplicatedArray() override { return nullptr; }
    void* GetEntryAddressC() override { return nullptr; }

private:
    using Base = USCDXWrapper<W>;
};

extern template class SLXContextWrapper<1>;
extern template class SLXContextWrapper<4>;
extern template class SLXContextWrapper<8>;

}  // namespace WGFShaderCompiler
