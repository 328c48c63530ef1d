// Small reads of node operands that the constant folders share.
#pragma once

#include <cstdint>

#include "framework/kernforge/jit/codegen/ComponentMask.h"
#include "framework/kernforge/jit/dag/ExpressionQuad.h"
#include "framework/kernforge/jit/dag/ExpressionQuadPacked.h"

namespace WGFShaderCompiler::fold {

// An immediate, or a producer that is a constant node.
inline bool IsConstantOperand(const ExpressionOperand& o) {
    return o.node != nullptr ? o.node->IsImmediateLoad() : o.value.IsValid();
}

// No producer and an empty record.
inline bool IsEmptyOperand(const ExpressionOperand& o) {
    return o.node == nullptr && o.value.kind == LITERAL_NONE;
}

inline bool IsPackedNode(const ExpressionQuad& node) {
    return dynamic_cast<const ExpressionQuadPacked*>(&node) != nullptr;
}

// The 32-bit value of a constant operand (IsConstantOperand): the immediate, or the producer's
// operand-1 immediate. In the Packed layout the component the operand selects is read when it
// has a producer, or (with `maskSelectsImmediate`) an immediate with per-component values; a
// mask that is not one component then throws VordaException -3, or with `lenient` reads
// component 0. Otherwise component 0.
inline uint32_t ReadOperandComponent(const ExpressionQuad& node, int32_t index, bool maskSelectsImmediate,
                                     bool lenient = false) {
    const ExpressionOperand& o = node.operands[index];
    const LiteralValue& v = o.node != nullptr ? o.node->operands[1].value : o.value;
    int32_t lane = 0;
    if (IsPackedNode(node) && (o.node != nullptr || (maskSelectsImmediate && o.value.distinct != 0))) {
        const bool single = o.mask == 1 || o.mask == 2 || o.mask == 4 || o.mask == 8;
        if (single || !lenient) lane = ComponentMask::GetIndex(o.mask);
    }
    return v.distinct != 0 ? v.lanes[lane] : v.lanes[0];
}

}  // namespace WGFShaderCompiler::fold
