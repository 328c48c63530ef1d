// Internal helpers of the CodeGenerator sources (not for other users).
#pragma once

#include <cstdint>


namespace WGFShaderCompiler {

// An exclusion table of the register files that keeps nothing out.
inline constexpr uint8_t kNoExclusions[16] = {};

// The constant-buffer slots of the context: a buffer number at or past it, chosen at run time,
// reads through the fallback pointer.
inline constexpr uint32_t kBufferSlots = 128;

// Register numbers of the x86 encoding.
namespace Gpr {
inline constexpr uint8_t kRax = 0, kRcx = 1, kRdx = 2, kRbx = 3, kRsp = 4, kRbp = 5, kRsi = 6, kRdi = 7;
inline constexpr uint8_t kR8 = 8, kR9 = 9, kR10 = 10, kR11 = 11, kR12 = 12, kR13 = 13, kR14 = 14, kR15 = 15;
}  // namespace Gpr

class ExpressionQuad;
// A kind-7 pointer into the output table: o0 of the outputs (of a control point, with two index
// dimensions), which an index counts from (CodeGeneratorSOAIndexed.cpp).
bool IsOutputTable(const ExpressionQuad* pointer);
// A kind-8 pointer into the immediate constant buffer, which holds each word for every lane.
bool IsImmediateConstantBufferPointer(const ExpressionQuad* pointer);
// Entries of the output table in the context of the shader family.
uint32_t OutputTableEntries(int32_t shaderType);
// Throws VordaException -5 when the view (u#) operand in `entry` has a slot computed at run time
// (CodeGeneratorBuffers.cpp): views are addressed by their literal slot only.
void RefuseComputedViewSlot(const ExpressionQuad* node, int32_t entry);

}  // namespace WGFShaderCompiler
