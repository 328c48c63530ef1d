// Internal helpers of the CodeGenerator sources (not for other users).
#pragma once

#include <cstdint>


namespace WGFShaderCompiler {

// An exclusion table of the register files that keeps nothing out.
inline constexpr uint8_t kNoExclusions[16] = {};

// Register numbers of the x86 encoding.
namespace Gpr {
inline constexpr uint8_t kRax = 0, kRcx = 1, kRdx = 2, kRbx = 3, kRsp = 4, kRbp = 5, kRsi = 6, kRdi = 7;
inline constexpr uint8_t kR8 = 8, kR9 = 9, kR10 = 10, kR11 = 11, kR12 = 12, kR13 = 13, kR14 = 14, kR15 = 15;
}  // namespace Gpr

class ExpressionQuad;
// Throws VordaException -5 when the view (u#) operand in `entry` has a slot computed at run time
// (CodeGeneratorBuffers.cpp): views are addressed by their literal slot only.
void RefuseComputedViewSlot(const ExpressionQuad* node, int32_t entry);

}  // namespace WGFShaderCompiler
