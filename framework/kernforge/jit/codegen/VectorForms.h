// The instruction forms that the vector layouts (Packed, SOA) choose alike: the packed forms of
// the scalar ids the shared emitters name (ADDSS becomes ADDPS, CMPSD_XMM_LT becomes CMPPD_LT),
// and the rows of the node-kind instruction choice both layouts' tables hold. Each layout keeps
// its own rows (and what an unknown kind does) in its class.
#pragma once

#include <cstdint>

#include "framework/kernforge/jit/encoder/Encoder.h"

namespace WGFShaderCompiler::vectorforms {

// Each emits its form into the encoder and answers true, or emits nothing and answers false when
// the id or kind has no form here.
using Encoder = WGFShaderCompilerEncoder::IEncoder;
using Operand = WGFShaderCompilerEncoder::COperand;

bool EmitPackedSingleForm(Encoder& e, int32_t id, Operand* d, Operand* s);
bool EmitPackedSingleForm3(Encoder& e, int32_t id, Operand* d, Operand* s1, Operand* s2);
bool EmitPackedDoubleForm(Encoder& e, int32_t id, Operand* d, Operand* s);
bool EmitPackedDoubleForm3(Encoder& e, int32_t id, Operand* d, Operand* s1, Operand* s2);

// The immediate forms: 65-67 vector shifts (8-bit count), 71/74 ADD, 72/75 AND, 73 SHL, 120 CMP,
// 83 IMUL d, d, imm32. Any other kind, or an operand that is not an immediate: false.
bool EmitKindImmediateForm(Encoder& e, int32_t kind, Operand* d, Operand* immediate);
// The two-operand forms of both tables (`extra`: the shuffle's immediate); the general-register
// kinds 86, 89, 92 and 99 are one-operand forms of `d`.
bool EmitKindForm(Encoder& e, int32_t kind, Operand* d, Operand* s, int32_t extra);
// The three-operand (VEX) forms of both tables, and the two-operand rows they take as d, s2.
bool EmitKindForm3(Encoder& e, int32_t kind, Operand* d, Operand* s1, Operand* s2, int32_t extra);

}  // namespace WGFShaderCompiler::vectorforms
