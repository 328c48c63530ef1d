/*
 * Decides which known operands of a Packed node are replaced by constants and how an index operand
 * is rewritten. ComputeInlineFlags first applies the general test, which asks CanInlineFrom about
 * each producer, and then overrides single flags by node kind.
 */
#include "framework/kernforge/jit/fold/ConstantFolderPacked.h"

#include "framework/kernforge/jit/dag/ExpressionQuad.h"

namespace WGFShaderCompiler {

bool ConstantFolderPacked::CanInlineFrom(const ExpressionQuad* producer) const {
    return producer == nullptr || producer->operands[0].value.kind == LITERAL_ADDRESS || producer->users.Count() < 2;
}

void ConstantFolderPacked::InlineIndexOperand(ExpressionQuad* node, const ConstVal& constant) {
    node->SetOperandConstant(2, constant, LITERAL_INTEGER, false);
    node->SetOperandMask(2, 0xA8);
}

void ConstantFolderPacked::ComputeInlineFlags(ExpressionQuad* node, bool allKnown, const bool* known,
                                              bool* inlineFlags) {
    for (int32_t j = 0; j < 4; ++j)
        inlineFlags[j] = allKnown || (known[j] && CanInlineFrom(node->operands[j].node));
    const int32_t kind = node->kind;
    // A known stored value is inlined however many users its producer has.
    if (IsStoreKind(kind)) inlineFlags[0] = known[0];
    switch (kind) {
        case 3: case 71: case 72: case 73: case 83: case 89: case 92: case 119: case 120:
            // For the kinds listed here a known operand is enough: a producer with three users,
            // which CanInlineFrom may refuse, no longer blocks it.
            inlineFlags[1] = known[1];
            inlineFlags[2] = known[2];
            break;
        case 8: case 12: case 14: case 15: case 16: case 18: case 42: case 65: case 66: case 67:
            inlineFlags[2] = known[2];
            break;
        default: break;
    }
}

}  // namespace WGFShaderCompiler
