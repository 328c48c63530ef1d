// The code memory of one compile result: the executable block holding the code, its size, the
// memory-manager reference and the per-lane immediate constant buffer.
#pragma once

#include <cstdint>

namespace WGFShaderCompilerEncoder {
class CJitMemoryManager;
struct JitBlock;
}  // namespace WGFShaderCompilerEncoder

namespace WGFShaderCompiler {

class CodeBlock {
public:
    // All fields 0, then a reference on the memory manager and the next serial number
    // (1 for the first block made in the process).
    void Initialize();
    // Returns the code memory, drops the manager reference and frees the constant buffer.
    void Destroy();
    // Returns the code memory and frees the constant buffer; sizes 0.
    void Clear();

    // Returns code memory held from before, then asks for `size` bytes; the executable
    // address, or null when nothing was granted.
    uint8_t* AllocateCode(uint32_t size, uint32_t* granted);
    // A new block of `newSize` bytes with the first `keep` bytes of the old one; the old block
    // is returned. Null (and the old block kept) when nothing was granted.
    uint8_t* ReallocateCode(uint32_t newSize, uint32_t keep, uint32_t* granted);
    // The executable address of the code, null when there is none.
    uint8_t* GetCode() const;
    // The writable view of the same memory (the code writer fills and patches through it).
    uint8_t* GetWritableCode() const;

    void SetCodeSize(uint64_t size) { codeSize_ = size; }
    uint64_t GetCodeSize() const { return codeSize_; }

    // The immediate constant buffer: aligned pointer, the malloc allocation it lies in (owned
    // from now on, freed with the block) and the byte size.
    void SetImmediateConstantBuffer(void* aligned) { constantBuffer_ = aligned; }
    // A different allocation held from before is freed.
    void SetImmediateConstantBufferAllocation(void* allocation);
    void SetImmediateConstantBufferSize(uint32_t bytes) { constantBytes_ = bytes; }
    void* GetImmediateConstantBuffer() const { return constantBuffer_; }
    uint32_t GetImmediateConstantBufferSize() const { return constantBytes_; }
    uint32_t GetSerialNumber() const { return serialNumber_; }
    WGFShaderCompilerEncoder::CJitMemoryManager* GetMemoryManager() const { return manager_; }

private:
    void FreeCode();

    WGFShaderCompilerEncoder::JitBlock* codeMemory_ = nullptr;
    uint64_t codeSize_ = 0;
    WGFShaderCompilerEncoder::CJitMemoryManager* manager_ = nullptr;
    void* constantBuffer_ = nullptr;
    void* constantAllocation_ = nullptr;
    uint32_t constantBytes_ = 0;
    uint32_t serialNumber_ = 0;
};

}  // namespace WGFShaderCompiler
