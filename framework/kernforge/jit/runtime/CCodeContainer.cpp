#include "framework/kernforge/jit/runtime/CCodeContainer.h"

#include <new>
#include <string>

#include "framework/kernforge/jit/core/VordaException.h"
#include "framework/kernforge/jit/encoder/CodeListing.h"
#include "framework/kernforge/jit/runtime/IShaderContext.h"
#include "framework/kernforge/jit/runtime/ProxyShaderContext.h"

namespace WGFShaderCompiler {

void ICodeContainer::Release() { delete this; }

CCodeContainer::CCodeContainer() {
    codeBlock_.Initialize();
    for (int32_t& use : constantBufferUse_) use = -1;
    codeBlock_.Clear();
    SetNamePrefix(nullptr);
}

CCodeContainer::~CCodeContainer() { codeBlock_.Destroy(); }

void CCodeContainer::Reset() {
    for (int32_t& use : constantBufferUse_) use = -1;
    samplerRecordCount_ = 0;
    codeBlock_.Clear();
    entryPoint_ = nullptr;
}

uint64_t CCodeContainer::Execute(void* contextPointer) {
    if (entryPoint_ == nullptr) throw VordaException(-1, "the code container holds no compiled code");
    return entryPoint_(contextPointer);
}

uint64_t CCodeContainer::ExecuteAndTrace(IShaderContext* context) {
    const uint64_t result = Execute(context->GetContextPointer(0));
    if (auto* proxy = dynamic_cast<ProxyShaderContext*>(context))
        proxy->WriteTrace(dumpFileName_.empty() ? std::string("noname.txt") : dumpFileName_);
    return result;
}

int32_t CCodeContainer::GetConstantBufferUse(uint32_t slot) const {
    return slot < kConstantBufferSlots ? constantBufferUse_[slot] : -1;
}

void CCodeContainer::NoteConstantBufferUse(uint32_t slot, int32_t element) {
    if (slot >= kConstantBufferSlots)
        throw VordaException(-1, "constant buffer " + std::to_string(slot) + " is outside 0-127");
    if (element > constantBufferUse_[slot]) constantBufferUse_[slot] = element;
}

const SamplerParameterRecord* CCodeContainer::GetSamplerRecords(uint32_t* count) const {
    if (count) *count = samplerRecordCount_;
    return samplerRecords_;
}

SamplerParameterRecord* CCodeContainer::GetSamplerRecord(uint32_t index) {
    return index < kSamplerRecordCapacity ? &samplerRecords_[index] : nullptr;
}

void CCodeContainer::SetSamplerRecordCount(uint32_t count) {
    samplerRecordCount_ = count < kSamplerRecordCapacity ? count : kSamplerRecordCapacity;
}

void CCodeContainer::SetNamePrefix(const char* text) { namePrefix_ = text ? text : "Shader_"; }

void CCodeContainer::SetDumpFileName(const char* text) { dumpFileName_ = text ? text : ""; }

ShaderEntryPoint CCodeContainer::SetEntryPoint() {
    entryPoint_ = reinterpret_cast<ShaderEntryPoint>(GetCode());
    return entryPoint_;
}

CCodeContainer* CreateCodeContainer() { return new (std::nothrow) CCodeContainer(); }

void ListCodeAsText(std::string& text, const void* address, uint64_t size, bool is64Bit) {
    text = address ? ListCodeInstructions(address, size, is64Bit) : std::string();
}

}  // namespace WGFShaderCompiler
