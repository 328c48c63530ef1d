// Instruction ids by name for the code generators: the ids of every instruction form, including
// the compares with a fixed predicate (ids 908-1067, "CMPSS_LT", "VCMPPS_GE", ...), which have no
// instruction class of their own. The operations that take an instruction id (EmitSingleOp,
// EmitInstructionId, ...) take these.
#pragma once

#include <cstdint>

namespace WGFShaderCompiler::InstructionId {

#pragma push_macro("TEST")
#undef TEST
#define KF_ROW(id, NAME, sseIclass, avxIclass, imm, sseWidth, avxWidth, avxFlags) inline constexpr int32_t NAME = id;
#include "framework/kernforge/jit/encoder/InstructionForms.inc"
#pragma pop_macro("TEST")

}  // namespace WGFShaderCompiler::InstructionId
