// The constant folder of the Packed layout: four 32-bit or two 64-bit components per node.
#pragma once

#include "framework/kernforge/jit/fold/LayoutConstantFolder.h"

namespace WGFShaderCompiler {

class ConstantFolderPacked : public LayoutConstantFolder<ConstValPacked> {
public:
    // A producer is copied into its users when there is none, when its value is an address, or
    // when it has fewer than two users.
    bool CanInlineFrom(const ExpressionQuad* producer) const override;
    // Operand 2 becomes the integer immediate of `constant`; its mask byte becomes 0xA8.
    void InlineIndexOperand(ExpressionQuad* node, const ConstVal& constant) override;
    void ComputeInlineFlags(ExpressionQuad* node, bool allKnown, const bool* known, bool* inlineFlags) override;
};

}  // namespace WGFShaderCompiler
