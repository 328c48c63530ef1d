// The result object of one compile: the machine code with its per-lane immediate constant
// buffer (the code block), the context layout the code addresses, the code type and width the
// compile chose, the constant-buffer use notes and the sampler parameter records. The framework
// runs the code through it, once per group of lanes, on a context pointer.
#pragma once

#include <cstdint>
#include <string>

#include "framework/kernforge/jit/runtime/CodeBlock.h"
#include "framework/kernforge/jit/runtime/UnifiedShaderContextLayout.h"

namespace WGFShaderCompiler {

class IShaderContext;

// The static facts of one recorded sample site (19 words, filled by the code generator).
struct SamplerParameterRecord {
    uint32_t Words[19];
};
static_assert(sizeof(SamplerParameterRecord) == 76);

// Generated code: a function of the Windows x64 convention taking the context pointer.
using ShaderEntryPoint = uint64_t(__attribute__((ms_abi)) *)(void* context);

class ICodeContainer {
public:
    ICodeContainer() = default;
    ICodeContainer(const ICodeContainer&) = delete;
    ICodeContainer& operator=(const ICodeContainer&) = delete;

    // Destroys the container.
    virtual void Release();
    virtual uint64_t GetCodeSize() const = 0;
    // Start of the code memory, null when there is none.
    virtual uint8_t* GetCode() const = 0;
    virtual void* GetImmediateConstantBuffer() const = 0;
    virtual uint32_t GetImmediateConstantBufferSize() const = 0;
    virtual uint32_t GetSerialNumber() const = 0;
    // Runs the code on a context pointer (an instance block) and returns what it returns.
    // Throws VordaException -1 while no compile has set the entry point.
    virtual uint64_t Execute(void* contextPointer) = 0;
    // Runs the code on instance 0 of the context; a recording context then appends its trace
    // to the dump file ("noname.txt" without one).
    virtual uint64_t ExecuteAndTrace(IShaderContext* context) = 0;
    virtual uint32_t GetCodeType() const = 0;
    virtual uint32_t GetVectorWidth() const = 0;
    // The largest vec4 element the code reads from constant-buffer slot 0-127; -1 for none.
    virtual int32_t GetConstantBufferUse(uint32_t slot) const = 0;
    virtual uint8_t IsCopyOnly() const = 0;
    virtual const SamplerParameterRecord* GetSamplerRecords(uint32_t* count) const = 0;
    // Null restores "Shader_".
    virtual void SetNamePrefix(const char* text) = 0;
    virtual UnifiedShaderContextLayout& GetContextLayout() = 0;
    virtual const UnifiedShaderContextLayout& GetContextLayout() const = 0;
    virtual int32_t ReservedQuery() const = 0;
    virtual ~ICodeContainer() = default;

    // Names the same operations go by elsewhere.
    uint8_t* GetCodeAddress() const { return GetCode(); }
    uint32_t GetWidth() const { return GetVectorWidth(); }
    uint64_t ExecuteOnContext(IShaderContext* context) { return ExecuteAndTrace(context); }
};

class CCodeContainer final : public ICodeContainer {
public:
    static constexpr uint32_t kConstantBufferSlots = 128;
    static constexpr uint32_t kSamplerRecordCapacity = 32;

    // No code, serial number taken, every constant-buffer note -1, prefix "Shader_".
    CCodeContainer();
    ~CCodeContainer() override;

    uint64_t GetCodeSize() const override { return codeBlock_.GetCodeSize(); }
    uint8_t* GetCode() const override { return codeBlock_.GetCode(); }
    void* GetImmediateConstantBuffer() const override { return codeBlock_.GetImmediateConstantBuffer(); }
    uint32_t GetImmediateConstantBufferSize() const override {
        return codeBlock_.GetImmediateConstantBufferSize();
    }
    uint32_t GetSerialNumber() const override { return codeBlock_.GetSerialNumber(); }
    uint64_t Execute(void* contextPointer) override;
    uint64_t ExecuteAndTrace(IShaderContext* context) override;
    uint32_t GetCodeType() const override { return codeType_; }
    uint32_t GetVectorWidth() const override { return vectorWidth_; }
    int32_t GetConstantBufferUse(uint32_t slot) const override;
    uint8_t IsCopyOnly() const override { return copyOnly_; }
    const SamplerParameterRecord* GetSamplerRecords(uint32_t* count) const override;
    void SetNamePrefix(const char* text) override;
    UnifiedShaderContextLayout& GetContextLayout() override { return layout_; }
    const UnifiedShaderContextLayout& GetContextLayout() const override { return layout_; }
    int32_t ReservedQuery() const override { return 0; }
    virtual void SetDumpFileName(const char* text);
    virtual const std::string& GetDumpFileName() const { return dumpFileName_; }

    // Start of every compile: the notes, the sampler records, the code block and the entry
    // point are cleared; code type, width, copy-only flag, texts and layout are left for the
    // compile to overwrite.
    void Reset();
    void SetCodeType(uint32_t type) { codeType_ = type; }
    void SetVectorWidth(uint32_t width) { vectorWidth_ = width; }
    void SetCopyOnly(bool copyOnly) { copyOnly_ = copyOnly ? 1 : 0; }
    const std::string& GetNamePrefix() const { return namePrefix_; }
    // The slot's note becomes the larger of itself and the element index. A slot outside
    // 0-127 is refused with VordaException -1.
    void NoteConstantBufferUse(uint32_t slot, int32_t element);
    // Record `index` for the code generator to fill; null from 32 on.
    SamplerParameterRecord* GetSamplerRecord(uint32_t index);
    // The number of records kept (at most 32).
    void SetSamplerRecordCount(uint32_t count);
    // Entry point := the first byte of the code; returns it.
    ShaderEntryPoint SetEntryPoint();
    ShaderEntryPoint GetEntryPoint() const { return entryPoint_; }
    // The record the encoder's code writer fills.
    CodeBlock* GetCodeBlock() { return &codeBlock_; }

    // Names the same operations go by elsewhere.
    ShaderEntryPoint BindEntryPoint() { return SetEntryPoint(); }
    void SetWidth(uint32_t width) { SetVectorWidth(width); }

private:
    UnifiedShaderContextLayout layout_;
    ShaderEntryPoint entryPoint_ = nullptr;
    uint32_t codeType_ = 0;
    uint32_t vectorWidth_ = 0;
    int32_t constantBufferUse_[kConstantBufferSlots];
    SamplerParameterRecord samplerRecords_[kSamplerRecordCapacity] = {};
    uint32_t samplerRecordCount_ = 0;
    uint8_t copyOnly_ = 0;
    CodeBlock codeBlock_;
    std::string dumpFileName_;
    std::string namePrefix_;
};

// A new container; null when its memory cannot be had. A failing construction ("bad
// allocation") passes its exception on.
CCodeContainer* CreateCodeContainer();

// The assembly listing of `size` bytes of machine code at `address` (64-bit when `is64Bit`).
void ListCodeAsText(std::string& text, const void* address, uint64_t size, bool is64Bit);

}  // namespace WGFShaderCompiler
