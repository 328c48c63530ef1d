#include "framework/kernforge/jit/runtime/CloakingContextWrapper.h"

#include <cstring>

#include "framework/kernforge/jit/runtime/StaticContextLayouts.h"
#include "framework/kernforge/jit/runtime/VdxResourceDesc.h"

namespace WGFShaderCompiler {

using namespace PixelEntry;

template <uint32_t W>
void AttachInnerContext(uint8_t* block, const StaticLayoutAreas& areas, IShaderContext& inner) {
    const uint64_t pointer = reinterpret_cast<uintptr_t>(inner.GetContextPointer(0));
    std::memcpy(block + areas.innerContext, &pointer, 8);
    inner.BindOutputBuffer(block + areas.innerOutput);
    inner.BindInput(0, block + areas.innerOutput + 16 * W);
}

template <uint32_t W>
const UnifiedShaderContextLayout& CloakingContextWrapper<W>::GetStaticLayout() {
    return WGFShaderCompiler::GetStaticLayout(ContextKind::PixelFamily, W);
}

template <uint32_t W>
uint32_t CloakingContextWrapper<W>::GetRegionOffset(uint32_t region) {
    return WGFShaderCompiler::GetRegionOffset(ContextKind::PixelFamily, W, region);
}

template <uint32_t W>
CloakingContextWrapper<W>::CloakingContextWrapper(bool withoutInner)
    : Base(GetStaticLayout().GetLayoutTableValue(InstanceRegion), 1) {
    InitializeStateRecords(stateRecords_);
    this->GetContext().Initialize(GetStaticLayout(), true);
    if (!withoutInner) {
        inner_ = std::make_unique<CloakingContextWrapper>(true);
        AttachInnerContext<W>(static_cast<uint8_t*>(this->GetContextPointer(0)),
                              GetStaticLayoutAreas(ContextKind::PixelFamily, W), *inner_);
    }
    if (inner_) inner_->BindResource(0, nullptr, nullptr);
    for (uint32_t i = 0; i < 128; ++i) {
        // With no record the resource pair is null, null, as the zero bytes the table holds.
        this->SetBufferLimits(kResourceSize + i, nullptr);
        this->SetBufferData(kResourceMemory + i, nullptr);
    }
    this->FillLaneBuffers();
    for (uint32_t m = 0; m < W; ++m) this->Set(kZeroBuffer + m, this->zeroBuffer_);
    for (uint32_t i = 0; i < 32; ++i) this->Set(kInput + i, this->markerBuffer_);
    for (uint32_t k = 0; k < 128; ++k) this->SetReplicated(kConstantBufferSize + k, 0);
    this->Set(kOutput, this->markerBuffer_);
    this->Set(kImmediateConstantBuffer, this->markerBuffer_);
    this->Set(kStateRecords, stateRecords_);
    // Resource pairs, pointer slots, constant-buffer addresses, replicated values and the
    // pointer group start as the zero-filled table holds them: null and 0.
}

template <uint32_t W>
uint32_t CloakingContextWrapper<W>::SetThreadGroupId(const uint32_t groupId[3], uint32_t instance) {
    return this->GetContext().SetThreadGroupId(groupId, instance);
}

template <uint32_t W>
int32_t CloakingContextWrapper<W>::BindInput(uint32_t index, void* address) {
    this->CheckIndex(index, 32, "input");
    return this->Set(kInput + index, address);
}

template <uint32_t W>
void CloakingContextWrapper<W>::SetExceptionFlagAddress(uint32_t* flag) {
    this->Set(kExceptionFlag, flag ? flag : GetExceptionFlagSink());
}

template <uint32_t W>
int32_t CloakingContextWrapper<W>::BindAuxiliaryBuffer(void* address) {
    return this->Set(kAuxiliary, address);
}

template <uint32_t W>
int32_t CloakingContextWrapper<W>::BindOutput(uint32_t index, void* address) {
    this->CheckIndex(index, 32, "output");
    return this->Set(kOutput + index, address);
}

template <uint32_t W>
int32_t CloakingContextWrapper<W>::BindConstantBuffer(uint32_t index, const void* data, uint32_t size) {
    this->CheckIndex(index, 128, "constant buffer");
    this->Set(kConstantBuffer + index, data);
    return this->SetReplicated(kConstantBufferSize + index, size);
}

template <uint32_t W>
int32_t CloakingContextWrapper<W>::BindImmediateConstantBuffer(const void* data) {
    return this->GetContext().SetPointerEntry(kImmediateConstantBuffer, const_cast<void*>(data));
}

template <uint32_t W>
int32_t CloakingContextWrapper<W>::BindResource(uint32_t index, const VdxResourceDesc* record,
                                                void* const* extra) {
    this->CheckIndex(index, 128, "resource");
    if (index == 0 && inner_) inner_->BindResource(0, record, extra);
    const void* pair[2] = {record, extra ? *extra : nullptr};
    this->Set(kResource + index, pair);
    this->SetBufferLimits(kResourceSize + index, record);
    return this->SetBufferData(kResourceMemory + index, record);
}

template <uint32_t W>
int32_t CloakingContextWrapper<W>::BindPointerSlot(uint32_t index, void* address) {
    this->CheckIndex(index, 16, "pointer slot");
    return this->Set(kPointerSlot + index, address);
}

template <uint32_t W>
int32_t CloakingContextWrapper<W>::BindPointerGroup(void* const pointers[10]) {
    for (uint32_t k = 0; k < 10; ++k) this->Set(kPointerGroup + k, pointers[k]);
    return 0;
}

template <uint32_t W>
int32_t CloakingContextWrapper<W>::SetReplicatedValues(uint32_t, const uint32_t* values, uint32_t count) {
    if (count > 0) this->CheckIndex(count - 1, 256, "replicated value");
    for (uint32_t i = 0; i < count; ++i) this->SetReplicated(kReplicatedValue + i, values[i]);
    return 0;
}

template <uint32_t W>
void* CloakingContextWrapper<W>::GetEntryAddressA() {
    return this->GetContext().GetEntryAddress(kEntryA);
}

template <uint32_t W>
void* CloakingContextWrapper<W>::GetEntryAddressB() {
    return this->GetContext().GetEntryAddress(kEntryB);
}

template <uint32_t W>
void* CloakingContextWrapper<W>::GetEntryAddressC() {
    return this->GetContext().GetEntryAddress(kEntryC);
}

template <uint32_t W>
const void* CloakingContextWrapper<W>::GetConstantBuffer(uint32_t index) {
    this->CheckIndex(index, 128, "constant buffer");
    return this->ReadAddress(kConstantBuffer + index);
}

template <uint32_t W>
void* CloakingContextWrapper<W>::GetInputTable() {
    return this->GetContext().GetEntryAddress(kInput);
}

template <uint32_t W>
void* CloakingContextWrapper<W>::GetReplicatedArray() {
    return this->GetContext().GetEntryAddress(kReplicatedArray);
}

template class CloakingContextWrapper<1>;
template class CloakingContextWrapper<4>;
template class CloakingContextWrapper<8>;
template void AttachInnerContext<1>(uint8_t*, const StaticLayoutAreas&, IShaderContext&);
template void AttachInnerContext<4>(uint8_t*, const StaticLayoutAreas&, IShaderContext&);
template void AttachInnerContext<8>(uint8_t*, const StaticLayoutAreas&, IShaderContext&);

}  // namespace WGFShaderCompiler
