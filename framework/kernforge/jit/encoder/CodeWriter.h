// The code writer: turns an encoder's instruction list into machine code in executable memory.
// It collects the encoded bytes, label offsets and fix-ups while the encoder walks its list, then
// places pooled constants and far-call trampolines behind the code, resolves labels while
// shortening and dropping jumps, and patches every displacement.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "framework/kernforge/jit/encoder/Encoder.h"
#include "framework/kernforge/jit/encoder/Status.h"

namespace WGFShaderCompiler {
class CodeBlock;
}

namespace WGFShaderCompilerEncoder {

enum class FixupKind : uint32_t {
    JumpToLabel = 0,        // E9 rel32, patch at instruction + 1
    BranchToLabel = 1,      // 0F 80+cc rel32, patch at instruction + 2
    CallToLabel = 2,        // E8 rel32, patch at instruction + 1
    ConstantReference = 4,  // RIP-relative constant operand; the instruction is re-encoded
    CallToAddress = 5,      // E8 (or E9) rel32 to an absolute routine address
};

struct CodeFixup {
    uint64_t patchOffset;
    uint64_t target;  // label number, routine address, or address of the constant
    uint32_t isLabel;
    const CInstructionNode* node;
    const InstructionInfo* row;
    FixupKind kind;
    uint64_t instructionOffset;
    uint32_t isShort;
    uint32_t encodedLength;
};

struct ConstantPoolChunk {
    static constexpr uint32_t kEntries = 100;
    uint8_t entries[kEntries][16];
    uint32_t used;
    ConstantPoolChunk* next;
};

// Names under which code of each code kind is announced to the profiler (0-16; any other kind
// is "RunTimeCode").
const char* CodeKindName(uint32_t codeKind);

class CCodeWriter {
public:
    CCodeWriter();
    virtual ~CCodeWriter();
    CCodeWriter(const CCodeWriter&) = delete;
    CCodeWriter& operator=(const CCodeWriter&) = delete;

    void Reset(uint32_t codeKind);
    void SetImmediateConstantBuffer(const uint32_t* data, uint32_t byteLength, uint32_t laneCount);
    StatusCode OpenBuffer(WGFShaderCompiler::CodeBlock* block, int32_t instructionNodeCount);
    void PlaceLabel(uint32_t label);
    void AddJumpFixup(uint32_t label);
    void AddBranchFixup(uint32_t label);
    void AddCallFixup(uint32_t label);
    void AddAddressCallFixup(uint64_t address);
    void AddConstantFixup(const uint8_t* value, uint32_t encodedLength, const CInstructionNode* node,
                          const InstructionInfo* row);
    // Appends encoded bytes, growing the buffer when they would not fit.
    void Append(const uint8_t* bytes, uint32_t length);
    void GrowBuffer();
    StatusCode FinishCode(WGFShaderCompiler::CodeBlock* block);
    void GiveConstantBuffer(WGFShaderCompiler::CodeBlock* block);
    void FormatProfilerName(char* buffer, size_t bufferSize, uint32_t serialNumber) const;

    uint32_t TakeNextLabel() { return nextLabel_++; }
    void SetBranchFlags(bool shorten, bool drop) {
        shorten_ = shorten ? 1 : 0;
        drop_ = drop ? 1 : 0;
    }
    void SetProfilingFlag(bool on) { profiling_ = on ? 1 : 0; }

    // Inspection.
    uint32_t GetCodeKind() const { return codeKind_; }
    uint32_t GetNextLabel() const { return nextLabel_; }
    uint32_t GetShortenFlag() const { return shorten_; }
    uint32_t GetDropFlag() const { return drop_; }
    uint32_t GetProfilingFlag() const { return profiling_; }
    uint64_t GetCurrentOffset() const { return used_; }
    uint32_t GetCapacity() const { return capacity_; }
    uint32_t GetFixupCount() const { return static_cast<uint32_t>(fixups_.size()); }
    // Fix-up `index`, 0 being the one recorded last; past the end throws EListOutOfRange.
    const CodeFixup& GetFixup(uint32_t index) const;
    // Offset of a placed label; -1 when it was not placed.
    int64_t GetLabelOffset(uint32_t label) const;
    // Distinct 16-byte values in the constant pool.
    uint32_t GetConstantPoolSize() const;
    uint32_t GetConstantChunkCount() const;
    const void* GetConstantBufferCopy() const { return constantAligned_; }
    uint32_t GetConstantBufferUnits() const { return constantUnits_; }

private:
    CodeFixup& FixupAt(uint32_t index);
    void AddFixup(FixupKind kind, uint64_t patchOffset, uint64_t target, uint32_t isLabel);
    // Takes the byte ranges [first, second) out of the code (sorted here; none overlap): the
    // fix-ups that patch inside one go, later offsets of fix-ups and labels move back.
    void RemoveRanges(std::vector<std::pair<uint64_t, uint64_t>>& ranges);
    void Reserve(uint64_t needed);
    void FreeConstantBuffer();
    void TrimConstantPool();

    uint8_t* codeStart_ = nullptr;  // writable view
    uint8_t* execStart_ = nullptr;  // executable view of the same bytes
    uint64_t used_ = 0;
    WGFShaderCompiler::CodeBlock* block_ = nullptr;
    uint32_t capacity_ = 0;
    uint32_t nextLabel_ = 1;
    std::vector<CodeFixup> fixups_;  // in recording order; index i is fixups_[size - 1 - i]
    std::map<uint32_t, uint64_t> labels_;
    ConstantPoolChunk firstChunk_;
    ConstantPoolChunk* lastChunk_;
    void* constantAligned_ = nullptr;
    void* constantAllocation_ = nullptr;
    uint32_t constantUnits_ = 0;
    uint32_t codeKind_ = 0;
    uint32_t profiling_ = 0;
    uint32_t shorten_ = 1;
    uint32_t drop_ = 1;
};

}  // namespace WGFShaderCompilerEncoder
