// A recording execution context for debugging: it forwards every operation to a context it owns
// and remembers what was bound to it (inputs, constant buffers, outputs, the immediate constant
// buffer), so that after a run the code container can append a text trace of the data the code
// saw and produced.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "framework/kernforge/jit/runtime/IShaderContext.h"

namespace WGFShaderCompiler {

class ProxyShaderContext final : public IShaderContext {
public:
    // A block of 32-bit words as bound; the trace reads the words when it is written, so it
    // shows them as the run left them.
    struct RecordedBlock {
        int32_t ByteCount;
        const uint32_t* Words;
    };

    // Takes ownership of `inner` (refused when null with VordaException -1). An output buffer
    // bound whole is recorded as `outputRegisters` registers.
    explicit ProxyShaderContext(IShaderContext* inner, uint32_t outputRegisters = 1);
    ~ProxyShaderContext() override;

    // Appends one trace to the file (created when absent). A file that cannot be opened drops
    // the trace silently; its number is used all the same.
    void WriteTrace(const std::string& fileName);

    void RecordInput(int32_t index, const void* words, int32_t byteCount);
    void RecordConstant(int32_t index, const void* words, int32_t byteCount);
    void RecordOutput(int32_t index, const void* words, int32_t byteCount);
    void RecordImmediateConstantBuffer(const void* words, uint32_t byteCount);
    void SetVectorSize(int32_t size) { vectorSize_ = size; }

    IShaderContext* GetInner() const { return inner_.get(); }

    void* GetContextPointer(uint32_t instance) override { return inner_->GetContextPointer(instance); }
    uint32_t SetThreadGroupId(const uint32_t groupId[3], uint32_t instance) override {
        return inner_->SetThreadGroupId(groupId, instance);
    }
    int32_t BindCodeLayout(ICodeContainer* container) override { return inner_->BindCodeLayout(container); }
    int32_t SetInputRegister(uint32_t index, void* address) override { return BindInput(index, address); }
    int32_t BindInput(uint32_t index, void* address) override;
    void SetExceptionFlagAddress(uint32_t* flag) override { inner_->SetExceptionFlagAddress(flag); }
    int32_t SetAuxiliaryInput(void* address) override { return inner_->SetAuxiliaryInput(address); }
    int32_t BindAuxiliaryBuffer(void* address) override { return inner_->BindAuxiliaryBuffer(address); }
    int32_t SetOutputRegister(uint32_t index, void* address) override { return BindOutput(index, address); }
    int32_t BindOutput(uint32_t index, void* address) override;
    int32_t SetOutputBuffer(void* address) override { return BindOutputBuffer(address); }
    int32_t BindOutputBuffer(void* address) override;
    int32_t SetAuxiliaryOutput(void* address) override { return inner_->SetAuxiliaryOutput(address); }
    int32_t BindAuxiliaryOutput(void* address) override { return inner_->BindAuxiliaryOutput(address); }
    // `size` counts 16-byte constant registers.
    int32_t BindConstantBuffer(uint32_t index, const void* data, uint32_t size) override;
    int32_t SetImmediateConstantBuffer(const void* data) override { return BindImmediateConstantBuffer(data); }
    // Its size is recorded with RecordImmediateConstantBuffer.
    int32_t BindImmediateConstantBuffer(const void* data) override;
    int32_t BindResource(uint32_t index, const VdxResourceDesc* record, void* const* extra) override {
        return inner_->BindResource(index, record, extra);
    }
    int32_t BindUAV(uint32_t index, const VdxResourceDesc* record) override { return inner_->BindUAV(index, record); }
    int32_t BindPointerSlot(uint32_t index, void* address) override { return inner_->BindPointerSlot(index, address); }
    void* GetStateRecords() override { return inner_->GetStateRecords(); }
    int32_t BindPointerGroup(void* const pointers[10]) override { return inner_->BindPointerGroup(pointers); }
    int32_t SetReplicatedValues(uint32_t ignored, const uint32_t* values, uint32_t count) override {
        return inner_->SetReplicatedValues(ignored, values, count);
    }
    void* GetEntryAddressA() override { return inner_->GetEntryAddressA(); }
    void* GetEntryAddressB() override { return inner_->GetEntryAddressB(); }
    const void* GetConstantBuffer(uint32_t index) override { return inner_->GetConstantBuffer(index); }
    void* GetInputTable() override { return inner_->GetInputTable(); }
    void* GetReplicatedArray() override { return inner_->GetReplicatedArray(); }
    void* GetEntryAddressC() override { return inner_->GetEntryAddressC(); }
    uint32_t GetVectorWidth() override { return inner_->GetVectorWidth(); }
    void ClearThreadData(uint32_t instance) override { inner_->ClearThreadData(instance); }

private:
    struct InnerDeleter {
        void operator()(IShaderContext* c) const { c->Release(); }
    };

    std::map<int32_t, RecordedBlock> inputs_;
    std::map<int32_t, RecordedBlock> constants_;
    std::map<int32_t, RecordedBlock> outputs_;
    const uint32_t* immediateConstantBuffer_ = nullptr;
    int32_t vectorSize_;
    uint32_t immediateConstantBufferSize_ = 0;
    std::unique_ptr<IShaderContext, InnerDeleter> inner_;
    uint32_t outputRegisters_;
};

}  // namespace WGFShaderCompiler
