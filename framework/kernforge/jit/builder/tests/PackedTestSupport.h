// A block of a Packed shader with its builder, and readers of the nodes the Packed builder left
// in the block's container.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "framework/kernforge/jit/builder/CDAGBuilderPacked.h"
#include "framework/kernforge/jit/builder/OpcodeNumbers.h"
#include "framework/kernforge/jit/builder/tests/BuilderTestSupport.h"

namespace buildertest {

using namespace WGFShaderCompiler::opcode;

// An x# operand x<array>[reg] (two index dimensions), as a destination or source.
inline ShaderOperand XDst(int32_t array, int32_t reg, const char* mask = "xyzw") {
    ShaderOperand o = Dst(OPERAND_TYPE_INDEXABLE_TEMP, array, mask);
    o.index[1].immediate = reg;
    o.indexDimension = 2;
    return o;
}
inline ShaderOperand XSrc(int32_t array, int32_t reg, const char* swizzle = "xyzw") {
    ShaderOperand o = Src(OPERAND_TYPE_INDEXABLE_TEMP, array, swizzle);
    o.index[1].immediate = reg;
    o.indexDimension = 2;
    return o;
}
// x<array>[r<reg>.x]
inline ShaderOperand XRel(ShaderOperand o, int32_t reg) {
    return WithRelativeIndex(o, 1, OPERAND_TYPE_TEMP, reg, 0);
}

// Every producer an operand names is a node of the container.
inline bool ProducersInBlock(const CDAGContainer& c) {
    const uint32_t count = c.GetNodeCount();
    for (uint32_t i = 0; i < count; ++i) {
        const ExpressionQuad* n = c.GetNode(i);
        if (n->kind == 0) continue;
        for (int32_t k = 0; k < n->operandCount && k < ExpressionQuad::kOperandSlots; ++k) {
            const ExpressionQuad* p = n->operands[k].node;
            if (p == nullptr) continue;
            if (p->id < 0 || static_cast<uint32_t>(p->id) >= count || c.GetNode(static_cast<uint32_t>(p->id)) != p)
                return false;
        }
    }
    return true;
}

// A block of a Packed shader with its builder.
template <class Builder = CDAGBuilderPacked>
class PackedFixtureOf : public BlockFixtureOf<Builder, CBasicBlockPacked, ExpressionQuadPacked, 8> {
protected:
    using Base = BlockFixtureOf<Builder, CBasicBlockPacked, ExpressionQuadPacked, 8>;
    using Base::Count;
    using Base::decl;
    using Base::N;

    uint32_t Flat(int32_t reg) { return static_cast<uint32_t>(decl->GetFlatComponentIndex(-1, reg, 0)); }
    // The live plain loads and stores of temp register `reg`.
    std::vector<ExpressionQuadPacked*> Accesses(int32_t reg, bool stores) {
        std::vector<ExpressionQuadPacked*> out;
        for (uint32_t i = 0; i < Count(); ++i) {
            ExpressionQuadPacked* n = N(i);
            const bool kindMatches = stores ? IsKindIn(n->kind, 9, 11) : IsKindIn(n->kind, 4, 6);
            if (kindMatches && n->operands[1].value.tag == LITERAL_TAG_TEMP && n->operands[1].value.lanes[0] == Flat(reg))
                out.push_back(n);
        }
        return out;
    }
    ExpressionQuadPacked* LoadOf(int32_t reg) {
        auto loads = Accesses(reg, false);
        return loads.empty() ? nullptr : loads.back();
    }
    ExpressionQuadPacked* StoreTo(int32_t reg) {
        auto stores = Accesses(reg, true);
        return stores.empty() ? nullptr : stores.back();
    }
    // The node that computes what the last store into r<reg> stores.
    ExpressionQuadPacked* ValueOf(int32_t reg) {
        ExpressionQuadPacked* s = StoreTo(reg);
        return s != nullptr ? P(s, 0) : nullptr;
    }
    static ExpressionQuadPacked* P(const ExpressionQuad* n, int slot) {
        return static_cast<ExpressionQuadPacked*>(n->operands[slot].node);
    }
    // The byte of a swizzle node, the mask of a merge, the component mask of a dot product.
    static uint32_t Byte(const ExpressionQuad* n) {
        return n->kind == NODE_SWIZZLE ? n->operands[2].value.lanes[0] : n->operands[3].value.lanes[0];
    }
};

using PackedFixture = PackedFixtureOf<>;

}  // namespace buildertest
