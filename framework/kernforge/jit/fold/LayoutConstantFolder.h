// What the Scalar and Packed constant folders share: the scratch state of the partial-constant
// rules, the rules themselves (SimplifyNode) and the folding of constant-buffer addresses and of
// loads at constant indexes. The layout classes add which producers may be copied into their
// users and how an index operand becomes an immediate.
//
// Constant indexes and slots compare as unsigned 32-bit values: a negative index is out of
// range (a load then folds to 0), never a read before the immediate constant buffer.
#pragma once

#include <type_traits>

#include "framework/kernforge/jit/codegen/LiteralValue.h"
#include "framework/kernforge/jit/dag/ConstVal.h"
#include "framework/kernforge/jit/fold/ConstantFolder.h"

namespace WGFShaderCompiler {

struct ExpressionOperand;

template <class TConst>
class LayoutConstantFolder : public ConstantFolder {
public:
    static constexpr bool kPacked = std::is_same_v<TConst, ConstValPacked>;

    LayoutConstantFolder() = default;

    void OnNodeVisited(ExpressionQuad*) override {}
    bool SimplifyNode(ExpressionQuad* node, bool allKnown, const bool* known, bool* inlineFlags,
                      const int32_t* dataTypes, ConstVal* const* constants) override;
    std::unique_ptr<ConstVal> NewConstant() const override { return TConst().CreateEmpty(); }
    bool FoldBufferLoad(ExpressionQuad* node) override;
    bool FoldBufferAddress(ExpressionQuad* node) override;

    // Scratch state of SimplifyNode, rewritten for every node: the constant operand and the
    // other one of operands 1 and 2 (producer, null for an immediate, and a copy of the record),
    // the constant's value K, the node's kind, and a raw copy of K.
    ExpressionQuad* constantProducer = nullptr;
    LiteralValue constantOperand;
    ExpressionQuad* otherProducer = nullptr;
    LiteralValue otherOperand;
    TConst constantValue;
    int32_t simplifiedKind = 0;
    TConst constantValueCopy;

private:
    bool ConditionalMove(ExpressionQuad* node, const ConstVal& condition);
    bool ApplyPartialConstantRules(ExpressionQuad* node, int32_t constantIndex);
    // K[i] of the constant operand, one lane (Scalar) or four (Packed).
    uint32_t K(uint32_t i) const { return constantValue.LaneUInt(i); }
    uint32_t Lanes() const { return constantValue.GetLaneCount(); }
    // All K[i] equal K[0], a power of two (not 0).
    bool UniformPowerOfTwo() const;
    // The record of an integer immediate: one value, or (Packed, `perLane`) four.
    static LiteralValue IntegerImmediate(const uint32_t* values, bool perLane);
};

extern template class LayoutConstantFolder<ConstValScalar>;
extern template class LayoutConstantFolder<ConstValPacked>;

}  // namespace WGFShaderCompiler
