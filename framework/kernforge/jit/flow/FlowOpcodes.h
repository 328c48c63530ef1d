// The opcodes the flow graph cuts and links blocks by, and small readers of a block's
// instructions.
#pragma once

#include <cstdint>

#include "framework/kernforge/jit/core/DovrShaderInstruction.h"
#include "framework/kernforge/jit/dag/CBasicBlock.h"

namespace WGFShaderCompiler::flow {

enum : int32_t {
    kOpBreak = 2,
    kOpBreakc = 3,
    kOpCall = 4,
    kOpCallc = 5,
    kOpCase = 6,
    kOpContinue = 7,
    kOpContinuec = 8,
    kOpCut = 9,
    kOpDefault = 10,
    kOpDiscard = 13,
    kOpElse = 18,
    kOpEmit = 19,
    kOpEmitThenCut = 20,
    kOpEndif = 21,
    kOpEndloop = 22,
    kOpEndswitch = 23,
    kOpIf = 31,
    kOpLabel = 44,
    kOpLoop = 48,
    kOpNop = 58,
    kOpRet = 62,
    kOpRetc = 63,
    kOpSwitch = 78,
    kOpSync = 192,
    kOpExceptc = 217,
    kOpPhase = 238,
};

// The opcode of a block's first or last instruction; -1 for a block without instructions.
inline int32_t FirstOpcode(const CBasicBlock* block) {
    return block != nullptr && block->instructionCount > 0 && block->firstInstruction != nullptr
               ? block->firstInstruction->opcode
               : -1;
}
inline int32_t LastOpcode(const CBasicBlock* block) {
    return block != nullptr && block->instructionCount > 0 && block->lastInstruction != nullptr
               ? block->lastInstruction->opcode
               : -1;
}

// The first index of operand k, the way labels, phases and call targets are named.
inline int32_t FirstIndex(const DovrShaderInstruction& instruction, uint32_t k) {
    return instruction.operands[k].index[0].immediate;
}

}  // namespace WGFShaderCompiler::flow
