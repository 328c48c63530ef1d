/*
 * Fills the entry table that compute kernels run against. The constructor creates a nested
 * pixel-family context for each instance, initializes the layout, links the nested contexts into
 * the instance blocks and sets starting values. The Bind methods later overwrite single entries,
 * whose number is a region's base plus the caller's index. Resource 0 is also passed on to the
 * nested contexts, while thread group ids are set for one instance at a time.
 */
#include "framework/kernforge/jit/runtime/ComputeContextWrapper.h"

#include <new>

#include "framework/kernforge/jit/core/VordaException.h"
#include "framework/kernforge/jit/runtime/CCodeContainer.h"
#include "framework/kernforge/jit/runtime/StaticContextLayouts.h"
#include "framework/kernforge/jit/runtime/VdxResourceDesc.h"

namespace WGFShaderCompiler {

using namespace ComputeEntry;

template <uint32_t W>
const UnifiedShaderContextLayout& ComputeContextWrapper<W>::GetStaticLayout() {
    return WGFShaderCompiler::GetStaticLayout(ContextKind::Compute, W);
}

template <uint32_t W>
ComputeContextWrapper<W>::ComputeContextWrapper(uint32_t instanceCount)
    : Base(GetStaticLayout().GetLayoutTableValue(InstanceRegion), instanceCount) {
    InitializeStateRecords(stateRecords_);
    inner_.reserve(instanceCount);
    // The argument is withoutInner, so nesting stops at one level.
    for (uint32_t i = 0; i < instanceCount; ++i)
        inner_.push_back(std::make_unique<CloakingContextWrapper<W>>(true));
    this->GetContext().Initialize(GetStaticLayout(), false);
    const StaticLayoutAreas& areas = GetStaticLayoutAreas(ContextKind::Compute, W);
    // Instance block i refers to inner_[i], while inner_ keeps ownership; the nested contexts
    // therefore have to live as long as the blocks are in use.
    for (uint32_t i = 0; i < instanceCount; ++i)
        AttachInnerContext<W>(static_cast<uint8_t*>(this->GetContextPointer(i)), areas, *inner_[i]);
    for (uint32_t i = 0; i < 128; ++i) this->SetReplicated(kConstantBufferSize + i, 0);
    for (auto& inner : inner_) inner->BindResource(0, nullptr, nullptr);
    for (uint32_t j = 0; j < 128; ++j) {
        this->SetBufferLimits(kResourceSize + j, nullptr);
        this->SetBufferData(kResourceMemory + j, nullptr);
    }
    // A null record also sets the extension entry to null, so the four entries of each UAV slot
    // start out defined.
    for (uint32_t l = 0; l < 8; ++l) BindUAV(l, nullptr);
    this->FillLaneBuffers();
    for (uint32_t m = 0; m < W; ++m) this->Set(kZeroBuffer + m, this->zeroBuffer_);
    // Holds the place until BindImmediateConstantBuffer writes this same entry.
    this->Set(kImmediateConstantBuffer, this->markerBuffer_);
    // The table points into this object, which works because contexts cannot be copied and so keep
    // their address.
    this->Set(kStateRecords, stateRecords_);
    // Constant-buffer addresses, replicated values, resource pairs and pointer slots start as
    // the zero-filled table holds them: null and 0.
}

template <uint32_t W>
ComputeContextWrapper<W>::~ComputeContextWrapper() = default;

template <uint32_t W>
uint32_t ComputeContextWrapper<W>::SetThreadGroupId(const uint32_t groupId[3], uint32_t instance) {
    return this->GetContext().SetThreadGroupId(groupId, instance);
}

template <uint32_t W>
int32_t ComputeContextWrapper<W>::BindCodeLayout(ICodeContainer* container) {
    // Failures come back as return codes here, whereas a refused index in the Bind methods leaves
    // as an exception.
    try {
        if (container == nullptr) return -1;
        this->GetContext().SetThreadGroupLayout(container->GetContextLayout());
        return 0;
    } catch (const VordaException& e) {
        return e.code();
    } catch (const std::bad_alloc&) {
        return -2;
    } catch (...) {
        return -1;
    }
}

template <uint32_t W>
void ComputeContextWrapper<W>::SetExceptionFlagAddress(uint32_t* flag) {
    this->Set(kExceptionFlag, flag ? flag : GetExceptionFlagSink());
}

template <uint32_t W>
int32_t ComputeContextWrapper<W>::BindConstantBuffer(uint32_t index, const void* data, uint32_t size) {
    // Checking before both writes means a refused index changes neither address nor size. Index 3
    // writes entries kConstantBuffer + 3 and kConstantBufferSize + 3.
    this->CheckIndex(index, 128, "constant buffer");
    this->Set(kConstantBuffer + index, data);
    return this->SetReplicated(kConstantBufferSize + index, size);
}

template <uint32_t W>
int32_t ComputeContextWrapper<W>::BindImmediateConstantBuffer(const void* data) {
    return this->GetContext().SetPointerEntry(kImmediateConstantBuffer, const_cast<void*>(data));
}

template <uint32_t W>
int32_t ComputeContextWrapper<W>::BindResource(uint32_t index, const VdxResourceDesc* record,
                                               void* const* extra) {
    this->CheckIndex(index, 128, "resource");
    if (index == 0)
        for (auto& inner : inner_) inner->BindResource(0, record, extra);
    // The second address is read through extra at bind time, so changing the caller's pointer
    // later has no effect until the resource is bound again. A null extra gives a null second
    // address.
    const void* pair[2] = {record, extra ? *extra : nullptr};
    this->Set(kResource + index, pair);
    // The size and memory entries are derived from the same record as the pair, so the three have
    // to be updated together.
    this->SetBufferLimits(kResourceSize + index, record);
    return this->SetBufferData(kResourceMemory + index, record);
}

template <uint32_t W>
int32_t ComputeContextWrapper<W>::BindUAV(uint32_t index, const VdxResourceDesc* record) {
    this->CheckIndex(index, 8, "UAV");
    this->Set(kUav + index, record);
    this->SetBufferLimits(kUavSize + index, record);
    this->SetBufferData(kUavMemory + index, record);
    // The record's extension area; no record has none.
    return this->Set(kUavExtension + index, record ? record->Extension : nullptr);
}

template <uint32_t W>
int32_t ComputeContextWrapper<W>::BindPointerSlot(uint32_t index, void* address) {
    this->CheckIndex(index, 16, "pointer slot");
    return this->Set(kPointerSlot + index, address);
}

template <uint32_t W>
int32_t ComputeContextWrapper<W>::SetReplicatedValues(uint32_t, const uint32_t* values, uint32_t count) {
    // Testing the highest index covers the whole run before anything is written: 256 values pass
    // as index 255, 257 are refused. A count of 0 skips the test because count - 1 would wrap
    // around to 4294967295.
    if (count > 0) this->CheckIndex(count - 1, 256, "replicated value");
    for (uint32_t i = 0; i < count; ++i) this->SetReplicated(kReplicatedValue + i, values[i]);
    return 0;
}

template <uint32_t W>
const void* ComputeContextWrapper<W>::GetConstantBuffer(uint32_t index) {
    this->CheckIndex(index, 128, "constant buffer");
    return this->ReadAddress(kConstantBuffer + index);
}

template <uint32_t W>
void* ComputeContextWrapper<W>::GetReplicatedArray() {
    return this->GetContext().GetEntryAddress(kReplicatedArray);
}

// The template bodies live in this source file, so a further width needs an instantiation here and
// a matching extern declaration in the header.
template class ComputeContextWrapper<1>;
template class ComputeContextWrapper<4>;
template class ComputeContextWrapper<8>;

}  // namespace WGFShaderCompiler
