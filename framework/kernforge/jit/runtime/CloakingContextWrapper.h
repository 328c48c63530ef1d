// The execution context of pixel, vertex, geometry, hull and domain shaders (shader types 0-4):
// one instance in one block laid out by the pixel-family layout of width W, optionally with a
// nested context of the same kind whose pointer, output and first input live in this one's
// instance block.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/kernforge/jit/runtime/USCDXWrapper.h"

namespace WGFShaderCompiler {

struct StaticLayoutAreas;

template <uint32_t W>
class CloakingContextWrapper final : public USCDXWrapper<W> {
public:
    explicit CloakingContextWrapper(bool withoutInner);

    static const UnifiedShaderContextLayout& GetStaticLayout();
    static uint32_t GetRegionOffset(uint32_t region);

    uint32_t SetThreadGroupId(const uint32_t groupId[3], uint32_t instance) override;
    int32_t BindCodeLayout(ICodeContainer*) override { return 0; }
    int32_t SetInputRegister(uint32_t index, void* address) override { return BindInput(index, address); }
    int32_t BindInput(uint32_t index, void* address) override;
    // Binds the exception-flag entry; null binds the process-wide sink word again.
    void SetExceptionFlagAddress(uint32_t* flag) override;
    int32_t SetAuxiliaryInput(void* address) override { return BindAuxiliaryBuffer(address); }
    int32_t BindAuxiliaryBuffer(void* address) override;
    int32_t SetOutputRegister(uint32_t index, void* address) override { return BindOutput(index, address); }
    int32_t BindOutput(uint32_t index, void* address) override;
    int32_t SetOutputBuffer(void* address) override { return BindOutputBuffer(address); }
    int32_t BindOutputBuffer(void* address) override { return BindOutput(0, address); }
    int32_t SetAuxiliaryOutput(void* address) override { return BindAuxiliaryOutput(address); }
    int32_t BindAuxiliaryOutput(void* address) override { return BindAuxiliaryBuffer(address); }
    int32_t BindConstantBuffer(uint32_t index, const void* data, uint32_t size) override;
    int32_t SetImmediateConstantBuffer(const void* data) override { return BindImmediateConstantBuffer(data); }
    int32_t BindImmediateConstantBuffer(const void* data) override;
    // Resource 0 is bound in the nested context first.
    int32_t BindResource(uint32_t index, const VdxResourceDesc* record, void* const* extra) override;
    int32_t BindUAV(uint32_t, const VdxResourceDesc*) override { return 0; }
    int32_t BindPointerSlot(uint32_t index, void* address) override;
    void* GetStateRecords() override { return stateRecords_; }
    int32_t BindPointerGroup(void* const pointers[10]) override;
    int32_t SetReplicatedValues(uint32_t ignored, const uint32_t* values, uint32_t count) override;
    void* GetEntryAddressA() override;
    void* GetEntryAddressB() override;
    const void* GetConstantBuffer(uint32_t index) override;
    void* GetInputTable() override;
    void* GetReplicatedArray() override;
    void* GetEntryAddressC() override;

    CloakingContextWrapper* GetInner() const { return inner_.get(); }

private:
    using Base = USCDXWrapper<W>;

    StateRecord stateRecords_[32];
    std::unique_ptr<CloakingContextWrapper> inner_;
};

extern template class CloakingContextWrapper<1>;
extern template class CloakingContextWrapper<4>;
extern template class CloakingContextWrapper<8>;

// Stores a nested context into instance block `block` at the kind's two offsets: its pointer,
// its output buffer and its input 0 one register after the output.
template <uint32_t W>
void AttachInnerContext(uint8_t* block, const StaticLayoutAreas& areas, IShaderContext& inner);

}  // namespace WGFShaderCompiler
