/*
 * Expands one row list three times, into the SSE table, the AVX table and the names, all indexed
 * by id. The expansions ignore the `id` argument, so the list must stay in id order.
 */
#include "framework/kernforge/jit/encoder/InstructionTable.h"

namespace WGFShaderCompilerEncoder {

const InstructionInfo SseInstructionTable[kInstructionCount] = {
#define KF_ROW(id, NAME, sse, avx, imm, sseWidth, avxWidth, avxFlags) \
    {static_cast<uint32_t>(Iclass::sse), imm, sseWidth, 0},
#include "framework/kernforge/jit/encoder/InstructionForms.inc"
};

const InstructionInfo AvxInstructionTable[kInstructionCount] = {
#define KF_ROW(id, NAME, sse, avx, imm, sseWidth, avxWidth, avxFlags) \
    {static_cast<uint32_t>(Iclass::avx), imm, avxWidth, avxFlags},
#include "framework/kernforge/jit/encoder/InstructionForms.inc"
};

namespace {

const char* const kIdNames[kInstructionCount] = {
#define KF_ROW(id, NAME, sse, avx, imm, sseWidth, avxWidth, avxFlags) #NAME,
#include "framework/kernforge/jit/encoder/InstructionForms.inc"
};

}  // namespace

const char* InstructionName(int32_t id) {
    return id >= 0 && id < kInstructionCount ? kIdNames[id] : nullptr;
}

// Class numbers equal ids, so the same names serve; the lower limit keeps the compare names out.
const char* IclassName(uint32_t iclass) {
    return iclass < static_cast<uint32_t>(kFormIdCount) ? kIdNames[iclass] : nullptr;
}

}  // namespace WGFShaderCompilerEncoder
