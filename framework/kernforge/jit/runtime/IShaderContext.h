// The execution-context interface: the object through which a caller binds its buffers into the
// memory that generated code runs against, and the factory of the three context kinds.
#pragma once

#include <cstdint>

namespace WGFShaderCompiler {

class ICodeContainer;
struct VdxResourceDesc;

// Operations in the order of the interface. Bind operations return 0; an index outside the
// range a context kind has entries for is refused with VordaException -1.
class IShaderContext {
public:
    IShaderContext() = default;
    IShaderContext(const IShaderContext&) = delete;
    IShaderContext& operator=(const IShaderContext&) = delete;

    // Deletes the context (nothing for null).
    virtual void Release();
    // The instance block of `instance`: the pointer generated code receives; null past the
    // instance count.
    virtual void* GetContextPointer(uint32_t instance) = 0;
    virtual uint32_t SetThreadGroupId(const uint32_t groupId[3], uint32_t instance) = 0;
    // Compute contexts take a compiled kernel's thread-group size and record size from the
    // container's layout; 0, or the error code of the failure.
    virtual int32_t BindCodeLayout(ICodeContainer* container) = 0;
    virtual int32_t SetInputRegister(uint32_t index, void* address) = 0;
    virtual int32_t BindInput(uint32_t index, void* address) = 0;
    // Where generated code stores its exception code (its status word). Nothing by default.
    virtual void SetExceptionFlagAddress(uint32_t* flag);
    virtual int32_t SetAuxiliaryInput(void* address) = 0;
    virtual int32_t BindAuxiliaryBuffer(void* address) = 0;
    virtual int32_t SetOutputRegister(uint32_t index, void* address) = 0;
    virtual int32_t BindOutput(uint32_t index, void* address) = 0;
    virtual int32_t SetOutputBuffer(void* address) = 0;
    virtual int32_t BindOutputBuffer(void* address) = 0;
    virtual int32_t SetAuxiliaryOutput(void* address) = 0;
    virtual int32_t BindAuxiliaryOutput(void* address) = 0;
    // `size` is repeated in every lane of the buffer's size entry.
    virtual int32_t BindConstantBuffer(uint32_t index, const void* data, uint32_t size) = 0;
    virtual int32_t SetImmediateConstantBuffer(const void* data) = 0;
    virtual int32_t BindImmediateConstantBuffer(const void* data) = 0;
    // `extra` points at a second address stored beside the record (compute and pixel family).
    virtual int32_t BindResource(uint32_t index, const VdxResourceDesc* record, void* const* extra) = 0;
    virtual int32_t BindUAV(uint32_t index, const VdxResourceDesc* record) = 0;
    virtual int32_t BindPointerSlot(uint32_t index, void* address) = 0;
    virtual void* GetStateRecords() = 0;
    virtual int32_t BindPointerGroup(void* const pointers[10]) = 0;
    virtual int32_t SetReplicatedValues(uint32_t ignored, const uint32_t* values, uint32_t count) = 0;
    virtual void* GetEntryAddressA() = 0;
    virtual void* GetEntryAddressB() = 0;
    virtual const void* GetConstantBuffer(uint32_t index) = 0;
    virtual void* GetInputTable() = 0;
    virtual void* GetReplicatedArray() = 0;
    virtual void* GetEntryAddressC() = 0;
    virtual uint32_t GetVectorWidth() = 0;
    virtual void ClearThreadData(uint32_t instance) = 0;
    virtual ~IShaderContext() = default;

    // Names the same operations go by elsewhere.
    int32_t SetSlotPointer(uint32_t index, void* address) { return BindInput(index, address); }
    int32_t SetPrimaryOutput(void* address) { return BindOutputBuffer(address); }
    int32_t SetConstantBuffer(uint32_t index, const void* data, uint32_t size) {
        return BindConstantBuffer(index, data, size);
    }
    int32_t SetResource(uint32_t index, const VdxResourceDesc* record, void* const* extra) {
        return BindResource(index, record, extra);
    }
    int32_t SetUnorderedAccessView(uint32_t index, const VdxResourceDesc* record) {
        return BindUAV(index, record);
    }
    void SetStatusPointer(uint32_t* flag) { SetExceptionFlagAddress(flag); }
    uint32_t GetWidth() { return GetVectorWidth(); }
};

// Shader types 0-4 make a pixel-family context, 5 a compute context with `count` instances, 7
// a custom-shader context; widths 1, 4 and 8. Anything else, or a constructor that throws,
// gives null.
IShaderContext* CreateShaderContext(uint32_t shaderType, uint32_t width, uint32_t count);

}  // namespace WGFShaderCompiler
