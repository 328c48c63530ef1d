/*
 * Turns binding calls into writes to the entries of a single-instance context, where generated
 * code finds them. The constructor initialises the layout first and then binds defaults through
 * the same setters. The indexed methods check an index before adding it to the first entry of its
 * region, because one too large would name an entry of another region. Bound memory is referenced
 * by address and never freed here.
 */
#include "framework/kernforge/jit/runtime/SLXContextWrapper.h"

#include "framework/kernforge/jit/runtime/StaticContextLayouts.h"
#include "framework/kernforge/jit/runtime/VdxResourceDesc.h"

namespace WGFShaderCompiler {

using namespace CustomEntry;

template <uint32_t W>
const UnifiedShaderContextLayout& SLXContextWrapper<W>::GetStaticLayout() {
    // The namespace qualifier is required: the bare name would find this class's own member, which
    // takes no arguments.
    return WGFShaderCompiler::GetStaticLayout(ContextKind::Custom, W);
}

template <uint32_t W>
uint32_t SLXContextWrapper<W>::GetRegionOffset(uint32_t region) {
    return WGFShaderCompiler::GetRegionOffset(ContextKind::Custom, W, region);
}

template <uint32_t W>
SLXContextWrapper<W>::SLXContextWrapper()
    : Base(GetStaticLayout().GetLayoutTableValue(InstanceRegion), 1) {
    this->GetContext().Initialize(GetStaticLayout(), true);
    this->FillLaneBuffers();
    for (uint32_t l = 0; l < W; ++l) this->Set(kZeroBuffer + l, this->zeroBuffer_);
    for (uint32_t i = 0; i < 32; ++i) this->Set(kInput + i, this->markerBuffer_);
    for (uint32_t j = 0; j < 128; ++j) {
        this->Set(kConstantBuffer + j, nullptr);
        this->SetReplicated(kConstantBufferSize + j, 0);
    }
    // A null record makes BindUAV fill all four entries of a UAV, limits included. Although
    // virtual, the call runs this class's version even during construction.
    for (uint32_t k = 0; k < 8; ++k) BindUAV(k, nullptr);
    this->Set(kOutput, this->markerBuffer_);
    this->Set(kImmediateConstantBuffer, this->markerBuffer_);
}

template <uint32_t W>
int32_t SLXContextWrapper<W>::BindInput(uint32_t index, void* address) {
    this->CheckIndex(index, 32, "input");
    return this->Set(kInput + index, address);
}

template <uint32_t W>
void SLXContextWrapper<W>::SetExceptionFlagAddress(uint32_t* flag) {
    this->Set(kExceptionFlag, flag);
}

template <uint32_t W>
int32_t SLXContextWrapper<W>::BindOutputBuffer(void* address) {
    return this->Set(kOutput, address);
}

template <uint32_t W>
int32_t SLXContextWrapper<W>::BindConstantBuffer(uint32_t index, const void* data, uint32_t size) {
    this->CheckIndex(index, 128, "constant buffer");
    this->Set(kConstantBuffer + index, data);
    // Address and size live in separate entries and have to change together, or code would pair a
    // new buffer with an old size. The result returned is that of the size entry.
    return this->SetReplicated(kConstantBufferSize + index, size);
}

template <uint32_t W>
int32_t SLXContextWrapper<W>::BindImmediateConstantBuffer(const void* data) {
    return this->GetContext().SetPointerEntry(kImmediateConstantBuffer, const_cast<void*>(data));
}

template <uint32_t W>
int32_t SLXContextWrapper<W>::BindResource(uint32_t index, const VdxResourceDesc* record, void* const*) {
    this->CheckIndex(index, 128, "resource");
    return this->Set(kResource + index, record);
}

template <uint32_t W>
int32_t SLXContextWrapper<W>::BindUAV(uint32_t index, const VdxResourceDesc* record) {
    this->CheckIndex(index, 8, "UAV");
    this->Set(kUav + index, record);
    this->SetBufferLimits(kUavSize + index, record);
    this->SetBufferData(kUavMemory + index, record);
    // The data address is taken from the record at bind time, so a record whose View.Data changes
    // later has to be bound again.
    return this->Set(kUavTransposed + index, record ? record->View.Data : nullptr);
}

template <uint32_t W>
const void* SLXContextWrapper<W>::GetConstantBuffer(uint32_t index) {
    this->CheckIndex(index, 128, "constant buffer");
    return this->ReadAddress(kConstantBuffer + index);
}

template <uint32_t W>
void* SLXContextWrapper<W>::GetInputTable() {
    // Returns the address of the slot itself, whereas GetConstantBuffer returns the address stored
    // in its slot.
    return this->GetContext().GetEntryAddress(kInput);
}

// The member bodies are visible only in this file, so a further width needs a line here and an
// extern one in the header.
template class SLXContextWrapper<1>;
template class SLXContextWrapper<4>;
template class SLXContextWrapper<8>;

}  // namespace WGFShaderCompiler
