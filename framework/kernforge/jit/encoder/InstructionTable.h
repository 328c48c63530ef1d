// Instruction ids of the shader JIT encoder and the two tables that turn an id into an encode
// request: the SSE table (CPU levels 1 and 2) and the AVX table (CPU level 3).
#pragma once

#include <cstdint>

namespace WGFShaderCompilerEncoder {

inline constexpr int32_t kInstructionCount = 1068;
inline constexpr int32_t kFormIdCount = 908;      // ids 0-907: one id per x86 instruction form
inline constexpr int32_t kSseCompareFirst = 908;  // ids 908-939: SSE compares, fixed predicate
inline constexpr int32_t kVexCompareFirst = 940;  // ids 940-1067: VEX compares, fixed predicate

// The instruction classes: the names of ids 0-907, numbered like those ids.
enum class Iclass : uint32_t {
#define KF_ICLASS(NAME, id) NAME = id,
#include "framework/kernforge/jit/encoder/InstructionForms.inc"
};

// Operand flags of a row.
inline constexpr uint32_t kRepeatDestination = 1;         // destination also as first source
inline constexpr uint32_t kRepeatDestinationRegForm = 2;  // ... in register-to-register form
inline constexpr uint32_t kRepeatDestinationMemForm = 4;  // ... when loading from memory
inline constexpr uint32_t kAppendXmm0 = 8;                // xmm0 as the explicit last operand

struct InstructionInfo {
    uint32_t iclass;          // an `Iclass`
    uint32_t fixedImmediate;  // bit 7 set: append an 8-bit immediate of the low 7 bits
    uint32_t operandWidth;    // effective operand width; 0: width of operand 0, or 64
    uint32_t operandFlags;
};
static_assert(sizeof(InstructionInfo) == 16);

extern const InstructionInfo SseInstructionTable[kInstructionCount];
extern const InstructionInfo AvxInstructionTable[kInstructionCount];

// The name of an id ("ADDPS", "CMPPS_NLE", "VCMPSS_TRUE_US"); null outside 0-1067.
const char* InstructionName(int32_t id);
// The name of an instruction class ("CMPSD_XMM"); null for values outside the enumeration.
const char* IclassName(uint32_t iclass);

}  // namespace WGFShaderCompilerEncoder
