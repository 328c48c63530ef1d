// The execution context of compute shaders (shader type 5): `count` instances with separate
// instance blocks and thread data over one shared block, each instance with a nested
// pixel-family context. A compiled kernel's thread-group size and record size are taken from
// its code container with BindCodeLayout.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "framework/kernforge/jit/runtime/CloakingContextWrapper.h"
#include "framework/kernforge/jit/runtime/USCDXWrapper.h"

namespace WGFShaderCompiler {

template <uint32_t W>
class ComputeContextWrapper final : public USCDXWrapper<W> {
public:
    explicit ComputeContextWrapper(uint32_t instanceCount);
    ~ComputeContextWrapper() override;

    static const UnifiedShaderContextLayout& GetStaticLayout();

    uint32_t SetThreadGroupId(const uint32_t groupId[3], uint32_t instance) override;
    // 0, the code of a VordaException, -2 for an allocation failure, -1 for anything else
    // (a null container included).
    int32_t BindCodeLayout(ICodeContainer* container) override;
    int32_t SetInputRegister(uint32_t, void*) override { return 0; }
    int32_t BindInput(uint32_t, void*) override { return 0; }
    // Binds the exception-flag entry; null binds the process-wide sink word again.
    void SetExceptionFlagAddress(uint32_t* flag) override;
    int32_t SetAuxiliaryInput(void*) override { return 0; }
    int32_t BindAuxiliaryBuffer(void*) override { return 0; }
    int32_t SetOutputRegister(uint32_t, void*) override { return 0; }
    int32_t BindOutput(uint32_t, void*) override { return 0; }
    int32_t SetOutputBuffer(void*) override { return 0; }
    int32_t BindOutputBuffer(void*) override { return 0; }
    int32_t SetAuxiliaryOutput(void*) override { return 0; }
    int32_t BindAuxiliaryOutput(void*) override { return 0; }
    int32_t BindConstantBuffer(uint32_t index, const void* data, uint32_t size) override;
    int32_t SetImmediateConstantBuffer(const void* data) override { return BindImmediateConstantBuffer(data); }
    int32_t BindImmediateConstantBuffer(const void* data) override;
    // Resource 0 is bound in every nested context first.
    int32_t BindResource(uint32_t index, const VdxResourceDesc* record, void* const* extra) override;
    int32_t BindUAV(uint32_t index, const VdxResourceDesc* record) override;
    int32_t BindPointerSlot(uint32_t index, void* address) override;
    void* GetStateRecords() override { return stateRecords_; }
    int32_t BindPointerGroup(void* const[10]) override { return 0; }
    int32_t SetReplicatedValues(uint32_t ignored, const uint32_t* values, uint32_t count) override;
    void* GetEntryAddressA() override { return nullptr; }
    void* GetEntryAddressB() override { return nullptr; }
    const void* GetConstantBuffer(uint32_t index) override;
    void* GetInputTable() override { return nullptr; }
    void* GetReplicatedArray() override;
    void* GetEntryAddressC() override { return nullptr; }

    CloakingContextWrapper<W>* GetInner(uint32_t instance) const {
        return instance < inner_.size() ? inner_[instance].get() : nullptr;
    }

private:
    using Base = USCDXWrapper<W>;

    StateRecord stateRecords_[32];
    std::vector<std::unique_ptr<CloakingContextWrapper<W>>> inner_;
};

extern template class ComputeContextWrapper<1>;
extern template class ComputeContextWrapper<4>;
extern template class ComputeContextWrapper<8>;

}  // namespace WGFShaderCompiler
