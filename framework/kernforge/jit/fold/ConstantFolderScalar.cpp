/*
 * Makes the inlining decisions for nodes that hold a single value. ComputeInlineFlags asks
 * CanInlineFrom about each known operand, then decides flag 0 of a store by a stricter look at the
 * producer.
 */
#include "framework/kernforge/jit/fold/ConstantFolderScalar.h"

#include "framework/kernforge/jit/dag/ExpressionQuad.h"

namespace WGFShaderCompiler {

bool ConstantFolderScalar::CanInlineFrom(const ExpressionQuad* producer) const {
    return !(producer != nullptr && !producer->IsImmediateLoad() && (producer->kind == 4 || producer->kind == 5) &&
             producer->users.Count() >= 2);
}

void ConstantFolderScalar::InlineIndexOperand(ExpressionQuad* node, const ConstVal& constant) {
    node->SetOperandConstant(2, constant, LITERAL_INTEGER, false);
}

void ConstantFolderScalar::ComputeInlineFlags(ExpressionQuad* node, bool allKnown, const bool* known,
                                              bool* inlineFlags) {
    for (int32_t j = 0; j < 4; ++j)
        inlineFlags[j] = allKnown || (known[j] && CanInlineFrom(node->operands[j].node));
    // When all operands are known the flags stay true, even for a store.
    if (!IsStoreKind(node->kind) || allKnown) return;
    // The value a store writes: a load shared with other users, or written to several outputs,
    // stays where it is.
    const ExpressionQuad* p = node->operands[0].node;
    if (!known[0]) {
        inlineFlags[0] = false;
    } else if (p != nullptr &&
               (p->kind == 4 || p->kind == 5 || (p->kind == 6 && p->CountOutputStores() > 1))) {
        inlineFlags[0] = p->users.Count() < 2;
    } else {
        // Other producers do not block the store, whatever their number of users, and neither does
        // a missing one.
        inlineFlags[0] = true;
    }
}

}  // namespace WGFShaderCompiler
