// The constant folder of the Scalar and SOA layouts: one 32-bit or 64-bit value per node.
#pragma once

#include "framework/kernforge/jit/fold/LayoutConstantFolder.h"

namespace WGFShaderCompiler {

class ConstantFolderScalar : public LayoutConstantFolder<ConstValScalar> {
public:
    // A producer is not copied into its users only when it is a register load (kind 4 or 5,
    // not a constant) with two or more users.
    bool CanInlineFrom(const ExpressionQuad* producer) const override;
    // Operand 2 becomes the integer immediate of `constant`.
    void InlineIndexOperand(ExpressionQuad* node, const ConstVal& constant) override;
    void ComputeInlineFlags(ExpressionQuad* node, bool allKnown, const bool* known, bool* inlineFlags) override;
};

}  // namespace WGFShaderCompiler
