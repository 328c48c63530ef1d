// Where generated code finds each area of context memory: for 48 numbered areas, the general
// register that points at the block holding the area, the area's offset in that block, and the
// strides of its elements and components. A code generator owns one; `Build` fills it for each
// shader from the declarations and the execution-context description (the code container's
// `UnifiedShaderContextLayout`, jit/runtime), which it fills as well.
//
// Base registers: RBX holds the block the generated function receives, in every shader; compute
// shaders also keep the slot block in RDI (loaded from the word at offset 0) and the block of the
// thread being run in RSI (the word at offset 8).
#pragma once

#include <cstdint>

#include "framework/kernforge/jit/runtime/UnifiedShaderContext.h"

namespace WGFShaderCompiler {

class CDeclarations;
class UnifiedShaderContextLayout;

struct ContextLayoutEntry {
    int32_t baseOffset = -1;  // from the base register's address; -1 unset
    int32_t elementStride = 0;
    int32_t componentStride = 0;
    uint8_t baseRegister = 255;  // 255 unset
};

// Area numbers (the same area in every configuration).
namespace ContextArea {
inline constexpr int32_t kRegisterStorage = 0;
inline constexpr int32_t kOutputs = 1;
inline constexpr int32_t kInputs = 2;
inline constexpr int32_t kOutputControlPoints = 3;
inline constexpr int32_t kInputPatchConstants = 4;
inline constexpr int32_t kConstantBufferSizes = 5;
inline constexpr int32_t kConstantBuffers = 6;
inline constexpr int32_t kImmediateConstantBuffer = 7;
inline constexpr int32_t kResources = 8;
inline constexpr int32_t kSamplers = 9;
inline constexpr int32_t kSamplingState = 13;
inline constexpr int32_t kPrimitiveId = 14;
inline constexpr int32_t kArguments = 15;
inline constexpr int32_t kZeroBuffer = 16;
inline constexpr int32_t kSampleRecords = 19;
inline constexpr int32_t kSoaExecutionMask = 20;
inline constexpr int32_t kExecutionMask = 22;
inline constexpr int32_t kSlotRegion = 24;
inline constexpr int32_t kSharedMemory = 28;
inline constexpr int32_t kThreadGroupId = 36;
inline constexpr int32_t kThreadIdInGroup = 37;
inline constexpr int32_t kFlatThreadIdInGroup = 38;
inline constexpr int32_t kThreadId = 39;
inline constexpr int32_t kExceptionFlag = 46;
inline constexpr int32_t kMxcsrWords = 47;
inline constexpr int32_t kCount = 48;
}  // namespace ContextArea

// The SOA mask stack (area 23): one element per lane-mask level in the instance block, from the
// header words up to the thread-group identifier (byte 4224). Level 0 holds the lanes still in
// the shader, so if, loop and switch blocks nest at most 128 mask levels above it.
inline constexpr int32_t kMaskStackOffset = 96;
inline constexpr int32_t kMaskStackStride = 32;
inline constexpr int32_t kMaskStackLevels =
    (static_cast<int32_t>(kThreadGroupIdOffset) - kMaskStackOffset) / kMaskStackStride - 1;
static_assert(kMaskStackLevels == 128);

class ContextLayout {
public:
    ContextLayout();
    ContextLayout(const ContextLayout&) = delete;
    ContextLayout& operator=(const ContextLayout&) = delete;

    // Fills the table for the shader, and `description` (the code container's) with the
    // execution-context layout of its family and lane count. Shader types other than 0-7 leave
    // every entry unset. Every configuration fills the exception-flag entry (46): the custom
    // shader's "ExceptionFlag" slot (468), the compute and other families' exception-flag entry.
    void Build(const CDeclarations& declarations, UnifiedShaderContextLayout& description);

    int32_t GetBaseOffset(int32_t entry) const { return At(entry).baseOffset; }
    int32_t GetElementStride(int32_t entry) const { return At(entry).elementStride; }
    int32_t GetComponentStride(int32_t entry) const { return At(entry).componentStride; }
    uint8_t GetBaseRegister(int32_t entry) const { return At(entry).baseRegister; }
    // baseOffset + element x elementStride + component x componentStride, modulo 2^32.
    int32_t GetOffset(int32_t entry, int32_t element, int32_t component) const;
    // The same on the second table (compute shaders: the table of the other shader family).
    int32_t GetSecondaryOffset(int32_t entry, int32_t element, int32_t component) const;
    const ContextLayoutEntry& GetEntry(int32_t entry) const { return At(entry); }
    // Replaces one entry of the first table (entries past the table throw as the getters do).
    void SetEntry(int32_t entry, const ContextLayoutEntry& value) {
        At(entry);
        entries_[entry] = value;
    }
    // True when some entry has `reg` (0-15) as its base register.
    bool IsBaseRegister(uint8_t reg) const;
    // Compute: 0 RBX, 1 RDI, 2 RSI; shader types 0-4, 6, 7: 0 RBX; everything else 255.
    uint8_t GetContextPointerRegister(int32_t number) const;

    const CDeclarations* declarations = nullptr;

private:
    // Entries past the table throw VordaException -1.
    const ContextLayoutEntry& At(int32_t entry) const;

    ContextLayoutEntry entries_[ContextArea::kCount];
    const ContextLayoutEntry* secondTable_;
    ContextLayoutEntry secondEntries_[ContextArea::kCount];
};

}  // namespace WGFShaderCompiler
