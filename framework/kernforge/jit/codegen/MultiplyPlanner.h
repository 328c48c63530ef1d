// Multiplication of a 32-bit integer by a literal as at most two LEA or shift terms, one ADD or
// SUB, one further LEA factor and one NEG, when that is cheaper than IMUL. The plan is one
// 32-bit word:
//   bits 0-4 term A amount, bit 5 term A is a shift (else LEA: x + x * 2^amount);
//   bits 6-10 term B amount, bit 11 term B is a shift;
//   bits 12-13 combination (0 nothing, 1 A + B, 2 A - B, 3 B alone);
//   bits 14-17 outer factor (0 none; 1, 2, 3: times 3, 5, 9 by one LEA);
//   bit 18 negate; bits 20-27 cost (LEA 15, SHL 11, ADD/SUB 10).
// Every plan gives the low 32 bits of the product.
#pragma once

#include <cstdint>

namespace WGFShaderCompilerEncoder {
class IEncoder;
}

namespace WGFShaderCompiler {

using MultiplyPlan = int32_t;

// No plan: cost 112, no fields.
inline constexpr MultiplyPlan kNoMultiplyPlan = 0x7000000;

// The cheapest plan for `multiplier` (callers: stage 0, partial plan 0; the top level reads the
// low 32 bits as a signed value); kNoMultiplyPlan when none of the forms fits.
MultiplyPlan PlanConstantMultiply(uint64_t multiplier, int32_t stage = 0, MultiplyPlan partial = 0);
inline bool IsPlanPossible(MultiplyPlan plan) { return plan != kNoMultiplyPlan; }
// Field 1 term A amount (output: 1 for LEA), 2 term B amount (output: 1 for LEA), 3 the
// combination, 4 the outer factor code (output: 1 when there is one), 5 the negate bit; -1 for
// any other field. `output` may be null.
int32_t GetPlanField(int32_t field, MultiplyPlan plan, uint8_t* output);
// The plan needs a second register (combinations 1 and 2).
bool PlanNeedsTemporary(MultiplyPlan plan);

// Emits the multiplication of the 32-bit value in general register `g` by `multiplier` with
// `plan` (IMUL g, g, imm32 when there is none); `temporary` is used for combinations 1 and 2.
void EmitMultiplyPlan(WGFShaderCompilerEncoder::IEncoder& encoder, MultiplyPlan plan, uint8_t g,
                      uint8_t temporary, int32_t multiplier);

}  // namespace WGFShaderCompiler
