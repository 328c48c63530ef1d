// Instruction records, declarations and a block for the DAG builder tests, and readers of the
// nodes a builder left in the block's container.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "framework/kernforge/jit/builder/CDAGBuilderSOA.h"
#include "framework/kernforge/jit/builder/CDAGBuilderScalar.h"
#include "framework/kernforge/jit/core/CDeclarations.h"
#include "framework/kernforge/jit/core/DovrShaderInstruction.h"
#include "framework/kernforge/jit/core/ShaderTokens.h"
#include "framework/kernforge/jit/dag/CBasicBlock.h"
#include "framework/kernforge/jit/dag/CDAGContainer.h"
#include "framework/kernforge/jit/encoder/Status.h"

namespace buildertest {

using namespace WGFShaderCompiler;
using WGFShaderCompilerEncoder::kStatusFail;

inline uint32_t FB(float f) { return std::bit_cast<uint32_t>(f); }

// Mask bits (0x10 x ... 0x80 w) of a text such as "xz".
inline uint32_t MaskOf(const char* components) {
    uint32_t mask = 0;
    for (const char* p = components; *p != 0; ++p) {
        const char* at = std::strchr("xyzw", *p);
        if (at != nullptr) mask |= kMaskX << (at - "xyzw");
    }
    return mask;
}

// A destination of `type` register `reg` with a write mask.
inline ShaderOperand Dst(int32_t type, int32_t reg, const char* mask = "xyzw") {
    ShaderOperand o;
    o.type = type;
    o.index[0].immediate = reg;
    o.indexDimension = 1;
    o.componentCount = 2;
    o.selectionMode = SELECTION_MODE_MASK;
    o.mask = MaskOf(mask);
    return o;
}
inline ShaderOperand DstR(int32_t reg, const char* mask = "xyzw") { return Dst(OPERAND_TYPE_TEMP, reg, mask); }

// A source of `type` register `reg` read through a four-letter swizzle.
inline ShaderOperand Src(int32_t type, int32_t reg, const char* swizzle = "xyzw") {
    ShaderOperand o;
    o.type = type;
    o.index[0].immediate = reg;
    o.indexDimension = 1;
    o.componentCount = 2;
    o.selectionMode = SELECTION_MODE_SWIZZLE;
    for (int c = 0; c < 4; ++c) o.swizzle[c] = static_cast<uint8_t>(std::strchr("xyzw", swizzle[c]) - "xyzw");
    return o;
}
inline ShaderOperand SrcR(int32_t reg, const char* swizzle = "xyzw") { return Src(OPERAND_TYPE_TEMP, reg, swizzle); }

// A select-1 source.
inline ShaderOperand Sel(int32_t type, int32_t reg, char component) {
    ShaderOperand o;
    o.type = type;
    o.index[0].immediate = reg;
    o.indexDimension = 1;
    o.componentCount = 2;
    o.selectionMode = SELECTION_MODE_SELECT_ONE;
    o.selectedComponent = static_cast<uint32_t>(std::strchr("xyzw", component) - "xyzw");
    return o;
}

inline ShaderOperand ImmI(std::initializer_list<uint32_t> values) {
    ShaderOperand o;
    o.type = OPERAND_TYPE_IMMEDIATE32;
    o.componentCount = values.size() == 1 ? 1 : 2;
    int c = 0;
    for (uint32_t v : values) o.imm32[c++] = v;
    return o;
}
inline ShaderOperand ImmF(std::initializer_list<float> values) {
    ShaderOperand o;
    o.type = OPERAND_TYPE_IMMEDIATE32;
    o.componentCount = values.size() == 1 ? 1 : 2;
    int c = 0;
    for (float v : values) o.imm32[c++] = FB(v);
    return o;
}
inline ShaderOperand ImmD(double x, double y = 0) {
    ShaderOperand o;
    o.type = OPERAND_TYPE_IMMEDIATE64;
    o.componentCount = 2;
    o.imm64[0] = std::bit_cast<uint64_t>(x);
    o.imm64[1] = std::bit_cast<uint64_t>(y);
    return o;
}

inline ShaderOperand WithModifier(ShaderOperand o, uint32_t modifier) {
    o.modifier = modifier;
    return o;
}

// An index of dimension d taken from component `component` of r`reg` plus `base`.
inline ShaderOperand WithRelativeIndex(ShaderOperand o, int32_t d, int32_t relativeType, int32_t reg,
                                       int32_t component, int32_t base = 0, int32_t element = 0) {
    o.indexRepresentation[d] = base != 0 ? INDEX_IMMEDIATE32_PLUS_RELATIVE : INDEX_RELATIVE;
    o.index[d].immediate = base;
    o.index[d].relativeType = relativeType;
    o.index[d].relativeRegister = reg;
    o.index[d].relativeSecondIndex = element;
    o.index[d].relativeComponent = component;
    return o;
}

inline DovrShaderInstruction Ins(int32_t opcode, std::initializer_list<ShaderOperand> operands,
                                 uint32_t word0 = 0) {
    DovrShaderInstruction ins(opcode);
    int i = 0;
    for (const ShaderOperand& o : operands) ins.operands[i++] = o;
    ins.operandCount = static_cast<uint32_t>(operands.size());
    ins.declWord0 = word0;
    return ins;
}

// A block of a shader with its builder, ready for instructions, and readers of the nodes the
// builder left in the block's container; the Scalar, SOA and Packed fixtures build on it.
template <class Builder, class Block, class Node, uint32_t kInstructionCount>
class BlockFixtureOf : public ::testing::Test {
protected:
    void SetUp() override { Make(SHADER_TYPE_PIXEL, 8); }

    // Declarations of a shader of `type` with `temps` temps and x# arrays of the given sizes.
    void Make(int32_t type, int32_t temps, std::initializer_list<int32_t> arrays = {}, uint32_t flags = 0) {
        decl = std::make_unique<CDeclarations>();
        decl->SetShaderType(type);
        decl->SetCompileFlags(flags);
        decl->SetTempCount(temps);
        uint32_t n = 0;
        for (int32_t size : arrays) decl->DeclareIndexableTemp(n++, size);
        decl->AssignRegisterLayout();
        builder = std::make_unique<Builder>();
        builder->SetDeclarations(decl.get());
        builder->Reset(true);
        NewBlock();
    }
    // A fresh block made current, as BuildBlock makes it.
    void NewBlock() {
        block = std::make_unique<Block>(decl.get(), 1, decl->GetRegisterCount());
        block->instructionCount = kInstructionCount;
        builder->Reset(false);
        builder->container = block->container.get();
    }
    void T(const DovrShaderInstruction& ins) { builder->TranslateInstruction(ins); }

    CDAGContainer& C() { return *block->container; }
    uint32_t Count() { return C().GetNodeCount(); }
    Node* N(uint32_t i) { return static_cast<Node*>(C().GetNode(i)); }
    // The live nodes of a kind, in id order.
    std::vector<Node*> Nodes(int32_t kind) {
        std::vector<Node*> out;
        for (uint32_t i = 0; i < Count(); ++i)
            if (N(i)->kind == kind) out.push_back(N(i));
        return out;
    }
    size_t CountOf(int32_t kind) { return Nodes(kind).size(); }
    // The kinds of the live nodes, in id order.
    std::vector<int32_t> Kinds() {
        std::vector<int32_t> out;
        for (uint32_t i = 0; i < Count(); ++i)
            if (N(i)->kind != 0) out.push_back(N(i)->kind);
        return out;
    }

    std::unique_ptr<CDeclarations> decl;
    std::unique_ptr<Block> block;
    std::unique_ptr<Builder> builder;
};

// A block of a Scalar or SOA shader with its builder.
template <class Builder>
class BuilderFixtureOf : public BlockFixtureOf<Builder, CBasicBlockScalar, ExpressionQuadScalar, 4> {
protected:
    using Base = BlockFixtureOf<Builder, CBasicBlockScalar, ExpressionQuadScalar, 4>;
    using Base::Count;
    using Base::decl;
    using Base::N;

    int32_t Flat(int32_t reg, int32_t component) { return decl->GetFlatComponentIndex(-1, reg, component); }
    // The live store into temp component (reg, component).
    ExpressionQuadScalar* StoreTo(int32_t reg, int32_t component) {
        const uint32_t flat = static_cast<uint32_t>(Flat(reg, component));
        ExpressionQuadScalar* found = nullptr;
        for (uint32_t i = 0; i < Count(); ++i) {
            ExpressionQuadScalar* n = N(i);
            if (IsStoreKind(n->kind) && n->operands[1].value.tag == LITERAL_TAG_TEMP &&
                n->operands[1].value.lanes[0] == flat)
                found = n;
        }
        return found;
    }
    // The node that computes what a store stores.
    ExpressionQuadScalar* ValueOf(int32_t reg, int32_t component) {
        ExpressionQuadScalar* s = StoreTo(reg, component);
        return s != nullptr ? static_cast<ExpressionQuadScalar*>(s->operands[0].node) : nullptr;
    }
    ExpressionQuadScalar* P(const ExpressionQuad* n, int slot) {
        return static_cast<ExpressionQuadScalar*>(n->operands[slot].node);
    }
    // The constant a store writes once folded: its immediate, or its producer's literal.
    bool StoredConstant(int32_t reg, int32_t component, uint32_t& out) {
        ExpressionQuadScalar* s = StoreTo(reg, component);
        if (s == nullptr) return false;
        const LiteralValue& v = s->operands[0].value;
        if (v.tag == LITERAL_TAG_IMMEDIATE) {
            out = v.lanes[0];
            return true;
        }
        const ExpressionQuad* p = s->operands[0].node;
        if (p == nullptr || !p->IsImmediateLoad()) return false;
        out = p->operands[1].value.lanes[0];
        return true;
    }
};

using BuilderFixture = BuilderFixtureOf<CDAGBuilderScalar>;

// Runs a statement and gives back the 32-bit status it threw (0 when none).
#define BUILDER_STATUS(statement)                                  \
    ([&]() -> int32_t {                                            \
        try {                                                      \
            statement;                                             \
        } catch (int32_t status) {                                 \
            return status;                                         \
        }                                                          \
        return 0;                                                  \
    }())

}  // namespace buildertest
