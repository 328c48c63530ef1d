// Operand access: how sources of each register file are read (swizzles, select-1, immediates,
// the immediate constant buffer, relative indexes with their masks, register-file addresses,
// system values) and which operands and destinations are refused.
#include <gtest/gtest.h>

#include "framework/kernforge/jit/builder/tests/BuilderTestSupport.h"
#include "framework/kernforge/jit/core/VordaException.h"

namespace {

using namespace buildertest;

// The helpers walk from a stored value back to what it was read from: ValueOf gives the node that
// feeds a register component, and operand 1 of a load holds its flat component index.
class OperandAccessTest : public BuilderFixture {
protected:
    // The flat component the load feeding a store reads.
    uint32_t LoadedComponent(int32_t reg, int32_t component) {
        ExpressionQuadScalar* load = ValueOf(reg, component);
        EXPECT_NE(load, nullptr);
        // EXPECT_NE records a missing load but does not leave the function, so the null has to be
        // handled here. The ~0u then fails the caller's comparison instead of crashing the test.
        return load != nullptr ? load->operands[1].value.lanes[0] : ~0u;
    }
    // Returns the raw first lane whatever the tag is, so it serves for immediates, register keys
    // and flat temp indexes alike.
    static uint32_t Literal(const ExpressionQuad* n, int slot) { return n->operands[slot].value.lanes[0]; }
};

// With "wzyx", result x takes component 3 and result w takes component 0, and four different
// components need four loads. Select-1 names a single component, so one load has to serve all four
// results.
TEST_F(OperandAccessTest, SwizzleAndSelectOneReads) {
    T(Ins(54, {DstR(0), SrcR(1, "wzyx")}));
    EXPECT_EQ(LoadedComponent(0, 0), static_cast<uint32_t>(Flat(1, 3)));
    EXPECT_EQ(LoadedComponent(0, 3), static_cast<uint32_t>(Flat(1, 0)));
    EXPECT_EQ(CountOf(4), 4u);

    // Starts an empty block, so that the counts below cover only the next instruction.
    NewBlock();
    T(Ins(54, {DstR(0), Sel(OPERAND_TYPE_TEMP, 2, 'z')}));
    EXPECT_EQ(CountOf(4), 1u);  // one component feeds all four results
    for (int32_t c = 0; c < 4; ++c) EXPECT_EQ(LoadedComponent(0, c), static_cast<uint32_t>(Flat(2, 2)));
}

// A one-component immediate is spread over all written components through one node. Among 1, 2, 3,
// 2 the second and fourth are equal, so three nodes are enough and y and w share theirs.
TEST_F(OperandAccessTest, ImmediatesOfOneAndFourComponents) {
    T(Ins(54, {DstR(0), ImmF({2.0f})}));
    ASSERT_EQ(CountOf(4), 1u);
    EXPECT_EQ(Nodes(4)[0]->operands[1].value.lanes[0], FB(2.0f));
    for (int32_t c = 1; c < 4; ++c) EXPECT_EQ(ValueOf(0, c), ValueOf(0, 0));

    NewBlock();
    T(Ins(54, {DstR(0), ImmF({1.0f, 2.0f, 3.0f, 2.0f})}));
    EXPECT_EQ(CountOf(4), 3u);  // equal literals share a node
    EXPECT_EQ(ValueOf(0, 3), ValueOf(0, 1));
    EXPECT_EQ(ValueOf(0, 2)->operands[1].value.lanes[0], FB(3.0f));
}

// The operand carries a word position, not an element number: element 1 starts at word 4, and the
// swizzle component is added to it. Result x reads w, which is word 4 + 3 = 7 and holds 23.
TEST_F(OperandAccessTest, ImmediateConstantBufferAtAnImmediateIndex) {
    const uint32_t words[8] = {10, 11, 12, 13, 20, 21, 22, 23};
    decl->SetImmediateConstantBuffer(words, sizeof(words));
    // Element 1: its first word position (4) is in the operand's first immediate word.
    ShaderOperand icb = Src(OPERAND_TYPE_IMMEDIATE_CONSTANT_BUFFER, 1, "wzyx");
    icb.imm32[0] = 4;
    T(Ins(54, {DstR(0), icb}));
    const uint32_t expected[4] = {23, 22, 21, 20};
    for (int32_t c = 0; c < 4; ++c) {
        ExpressionQuadScalar* v = ValueOf(0, c);
        ASSERT_NE(v, nullptr);
        // The contents are known while building, so the read becomes an immediate and no buffer
        // access is left.
        EXPECT_TRUE(v->IsImmediateLoad());
        EXPECT_EQ(v->operands[1].value.lanes[0], expected[c]);
    }
    // A word past the buffer is refused.
    icb.imm32[0] = 5;
    // Starting at 5, the w component would need word 5 + 3 = 8, while the eight words end at 7.
    try {
        T(Ins(54, {DstR(0), icb}));
        ADD_FAILURE();
    } catch (const VordaException& e) {
        EXPECT_EQ(e.code(), -1);
    }
    // With no buffer set, even position 0 must be refused.
    decl->SetImmediateConstantBuffer(nullptr, 0);
    icb.imm32[0] = 0;
    EXPECT_THROW(T(Ins(54, {DstR(0), icb})), VordaException);
}

// The checks walk backwards from the load: operand 1 is the address and operand 2 the offset,
// which is unwrapped from the mask through the addition and the shift down to the index. A
// register takes 16 bytes, so the constant 2 becomes 32 and, with r1.y = 3, the offset is 48 + 32
// = 80.
TEST_F(OperandAccessTest, RelativeInputIndexIsScaledAndMasked) {
    // v[r1.y + 2].x in a pixel shader: a byte offset ((r1.y << 4) + 32) & 511.
    T(Ins(54, {DstR(0, "x"), WithRelativeIndex(Src(OPERAND_TYPE_INPUT, 0, "xxxx"), 0, OPERAND_TYPE_TEMP, 1, 1, 2)}));
    ExpressionQuadScalar* load = ValueOf(0, 0);
    ASSERT_EQ(load->kind, 12);
    ExpressionQuadScalar* address = P(load, 1);
    ASSERT_EQ(address->kind, 7);
    // The address names input register 0, since the whole register distance is carried by the
    // offset.
    EXPECT_EQ(address->operands[1].value.tag, LITERAL_TAG_REGISTER);
    EXPECT_EQ(Literal(address, 1), MakeOperandKey(OPERAND_TYPE_INPUT, 0));
    ExpressionQuadScalar* mask = P(load, 2);
    ASSERT_EQ(mask->kind, 59);
    // 511 keeps the offset within 512 bytes, which is 32 registers of 16 bytes.
    EXPECT_EQ(Literal(mask, 2), 511u);
    ExpressionQuadScalar* add = P(mask, 1);
    ASSERT_EQ(add->kind, 82);
    EXPECT_EQ(Literal(add, 2), 32u);
    ExpressionQuadScalar* shift = P(add, 1);
    ASSERT_EQ(shift->kind, 65);
    EXPECT_EQ(Literal(shift, 2), 4u);
    ExpressionQuadScalar* index = P(shift, 1);
    // An index is read through kind 6, not through the kind 4 that ordinary temp reads use, though
    // its flat component number is formed in the same way.
    ASSERT_EQ(index->kind, 6);
    EXPECT_EQ(index->operands[1].value.tag, LITERAL_TAG_TEMP);
    EXPECT_EQ(Literal(index, 1), static_cast<uint32_t>(Flat(1, 1)));
}

// The same kind of index as in the test above, but the load takes the addition (kind 82) directly
// as its offset, with no kind 59 node anywhere in the block.
TEST_F(OperandAccessTest, CustomShadersUseRelativeIndexesUnmasked) {
    Make(SHADER_TYPE_CUSTOM, 8);
    T(Ins(54, {DstR(0, "x"), WithRelativeIndex(Src(OPERAND_TYPE_INPUT, 0, "xxxx"), 0, OPERAND_TYPE_TEMP, 1, 0, 2)}));
    EXPECT_EQ(CountOf(59), 0u);
    EXPECT_EQ(P(ValueOf(0, 0), 2)->kind, 82);
}

// The two forms split the address differently. A fixed index goes into the load's byte offset,
// while a relative one goes into the address node and leaves the load's offset at 0. Mixing the
// two would scale or count the index twice.
TEST_F(OperandAccessTest, ConstantBufferAddresses) {
    // cb2[5]: the register's byte offset from the buffer's address node.
    ShaderOperand cb = Src(OPERAND_TYPE_CONSTANT_BUFFER, 2, "yyyy");
    // index[0] is the buffer slot, 2, and index[1] the register within the buffer.
    cb.index[1].immediate = 5;
    cb.indexDimension = 2;
    T(Ins(54, {DstR(0, "x"), cb}));
    ExpressionQuadScalar* load = ValueOf(0, 0);
    ASSERT_EQ(load->kind, 12);
    // The y component is 1 x 4 bytes and is kept apart from the register's 5 x 16 = 80 bytes, so
    // the read lands at byte 84.
    EXPECT_EQ(load->componentOffset, 4);
    EXPECT_EQ(Literal(load, 2), 80u);
    EXPECT_EQ(Literal(P(load, 1), 1), MakeOperandKey(OPERAND_TYPE_CONSTANT_BUFFER, 2));

    // cb2[r1.x + 3]: an element index (not scaled) into a kind-8 address with the slot.
    NewBlock();
    T(Ins(54, {DstR(0, "x"), WithRelativeIndex(cb, 1, OPERAND_TYPE_TEMP, 1, 0, 3)}));
    load = ValueOf(0, 0);
    ExpressionQuadScalar* address = P(load, 1);
    ASSERT_EQ(address->kind, 8);
    // The key names slot 0 here; the real slot, 2, travels as the address node's operand 3.
    EXPECT_EQ(Literal(address, 1), MakeOperandKey(OPERAND_TYPE_CONSTANT_BUFFER, 0));
    EXPECT_EQ(Literal(address, 3), 2u);
    EXPECT_EQ(P(address, 2)->kind, 82);
    // The constant stays 3 because the index counts elements. A byte offset would have been 3 x 16
    // = 48.
    EXPECT_EQ(Literal(P(address, 2), 2), 3u);
    EXPECT_EQ(Literal(load, 2), 0u);
}

// A system value is read as an ordinary temp whose number the declarations hand out, so swizzles
// apply as usual: with "yxzw", result x reads component 1 and result y component 0.
TEST_F(OperandAccessTest, SystemValuesReadTheirTemps) {
    Make(SHADER_TYPE_COMPUTE, 4);
    T(Ins(54, {DstR(0, "xy"), Src(OPERAND_TYPE_INPUT_THREAD_ID, 0, "yxzw")}));
    EXPECT_EQ(LoadedComponent(0, 0), static_cast<uint32_t>(Flat(decl->GetThreadIdRegister(), 1)));
    EXPECT_EQ(LoadedComponent(0, 1), static_cast<uint32_t>(Flat(decl->GetThreadIdRegister(), 0)));

    // vOutputControlPointID supplies a relative index in a hull shader.
    Make(SHADER_TYPE_HULL, 4, {3});
    ShaderOperand x = Src(OPERAND_TYPE_INDEXABLE_TEMP, 0, "xxxx");
    x.indexDimension = 2;
    T(Ins(54, {DstR(0, "x"), WithRelativeIndex(x, 1, OPERAND_TYPE_OUTPUT_CONTROL_POINT_ID, 0, 0)}));
    // The control point ID takes the same kind 6 index path as a temp index, only with the temp
    // that the declarations gave it.
    ASSERT_EQ(CountOf(6), 1u);
    EXPECT_EQ(Literal(Nodes(6)[0], 1), static_cast<uint32_t>(Flat(decl->GetOutputControlPointIdTemp(), 0)));
    EXPECT_EQ(ValueOf(0, 0)->kind, 12);

    // A system value the shader type does not have is refused.
    Make(SHADER_TYPE_PIXEL, 4);
    // The operand that was accepted in the compute shader fails here, so acceptance depends on the
    // shader type and not on the operand alone.
    EXPECT_EQ(BUILDER_STATUS(T(Ins(54, {DstR(0), Src(OPERAND_TYPE_INPUT_THREAD_ID, 0)}))), kStatusFail);
}

// Each case has to fail with a status and before any store is added. Stores come as kinds 9, 11
// and 16, so a zero sum shows that a refused instruction left no partial write behind.
TEST_F(OperandAccessTest, RefusedOperands) {
    struct Case {
        const char* what;
        DovrShaderInstruction ins;
    };
    ShaderOperand swizzled = DstR(0);
    // A destination chooses components by a write mask; a swizzle on it has no meaning and must be
    // refused.
    swizzled.selectionMode = SELECTION_MODE_SWIZZLE;
    const Case cases[] = {
        {"output read", Ins(54, {DstR(0), Src(OPERAND_TYPE_OUTPUT, 0)})},
        {"swizzled destination", Ins(54, {swizzled, SrcR(1)})},
        {"input destination", Ins(54, {Dst(OPERAND_TYPE_INPUT, 0), SrcR(1)})},
        {"rasterizer source", Ins(54, {DstR(0), Src(OPERAND_TYPE_RASTERIZER, 0)})},
        {"absolute integer", Ins(30, {DstR(0), WithModifier(SrcR(1), MODIFIER_ABS), SrcR(2)})},
        {"index from an input",
         Ins(54, {DstR(0), WithRelativeIndex(Src(OPERAND_TYPE_INPUT, 0), 0, OPERAND_TYPE_INPUT, 1, 0)})},
    };
    for (const Case& k : cases) {
        NewBlock();
        EXPECT_EQ(BUILDER_STATUS(T(k.ins)), kStatusFail) << k.what;
        EXPECT_EQ(CountOf(9) + CountOf(11) + CountOf(16), 0u) << k.what;
    }
    // The null register takes nothing; an integer negation is an integer node.
    NewBlock();
    T(Ins(54, {Dst(OPERAND_TYPE_NULL, 0), SrcR(1)}));
    EXPECT_EQ(CountOf(9), 0u);
    // Opcode 30 is the integer operation that refused the absolute modifier above. Negation is
    // allowed on it, but as kind 99 and not as the 101 used for opcode 54.
    T(Ins(30, {DstR(0, "x"), WithModifier(SrcR(1), MODIFIER_NEG), SrcR(2)}));
    EXPECT_EQ(P(ValueOf(0, 0), 1)->kind, 99);
}

// The modifier alone does not decide the node kind; the data class of the opcode does too.
// Absolute value is 100 under opcode 54, 190 under 133 and 167 under 201, and within each class
// negation and the combined form follow as the next two kinds.
TEST_F(OperandAccessTest, ModifierKindsByDataType) {
    struct Case {
        int32_t opcode;
        uint32_t modifier;
        int32_t kind;
    };
    const Case cases[] = {{54, MODIFIER_ABS, 100},  {54, MODIFIER_NEG, 101},  {54, MODIFIER_ABSNEG, 102},
                          {133, MODIFIER_ABS, 190}, {133, MODIFIER_NEG, 191}, {133, MODIFIER_ABSNEG, 192},
                          {201, MODIFIER_ABS, 167}, {201, MODIFIER_NEG, 168}, {201, MODIFIER_ABSNEG, 169}};
    for (const Case& k : cases) {
        NewBlock();
        T(Ins(k.opcode, {DstR(0, "xy"), WithModifier(SrcR(1), k.modifier)}));
        // At least one, because the number of nodes that two components need is not what this test
        // fixes.
        EXPECT_GE(CountOf(k.kind), 1u) << k.opcode << " " << k.modifier;
    }
}

// When the element is fixed, the flat component is known while building, so an array read is a
// plain kind 4 load. It differs from a temp load by its tag and by the array index kept beside it.
// A relative element turns into address arithmetic instead.
TEST_F(OperandAccessTest, IndexableTempsDirectAndRelative) {
    Make(SHADER_TYPE_PIXEL, 4, {6});
    ShaderOperand x = Src(OPERAND_TYPE_INDEXABLE_TEMP, 0, "zzzz");
    x.index[1].immediate = 3;
    x.indexDimension = 2;
    T(Ins(54, {DstR(0, "x"), x}));
    ExpressionQuadScalar* direct = ValueOf(0, 0);
    ASSERT_EQ(direct->kind, 4);
    EXPECT_EQ(direct->operands[1].value.tag, LITERAL_TAG_INDEXABLE_TEMP);
    EXPECT_EQ(direct->arrayIndex, 0);
    EXPECT_EQ(Literal(direct, 1), static_cast<uint32_t>(decl->GetFlatComponentIndex(0, 3, 2)));

    // x0[r1.x + 1] = r2: one indexed store per written component, offsets 4 x component.
    ShaderOperand dst = Dst(OPERAND_TYPE_INDEXABLE_TEMP, 0, "yw");
    dst.indexDimension = 2;
    T(Ins(54, {WithRelativeIndex(dst, 1, OPERAND_TYPE_TEMP, 1, 0, 1), SrcR(2)}));
    const auto stores = Nodes(16);
    ASSERT_EQ(stores.size(), 2u);
    // The write mask "yw" gives component 1 at byte 4 and component 3 at byte 12. The register
    // part of the offset is shared arithmetic in operand 2.
    EXPECT_EQ(stores[0]->componentOffset, 4);
    EXPECT_EQ(stores[1]->componentOffset, 12);
    EXPECT_EQ(stores[0]->arrayIndex, 0);
    EXPECT_EQ(P(stores[0], 2)->kind, 59);  // masked to the array's byte mask
    // The mask is derived from the array's declared length, the 6 given to Make, so each array has
    // its own and the input mask cannot be reused.
    EXPECT_EQ(Literal(P(stores[0], 2), 2), CDeclarations::IndexableByteMask(6));
}

// Outputs go through an address node even when the register is fixed. The address names register 0
// and the register number becomes a byte offset: 3 x 16 = 48. Each written component gets its own
// store.
TEST_F(OperandAccessTest, OutputsAreWrittenThroughTheirAddress) {
    T(Ins(54, {Dst(OPERAND_TYPE_OUTPUT, 3, "xy"), SrcR(1)}));
    const auto stores = Nodes(16);
    ASSERT_EQ(stores.size(), 2u);
    EXPECT_EQ(P(stores[0], 1)->kind, 7);
    EXPECT_EQ(Literal(P(stores[0], 1), 1), MakeOperandKey(OPERAND_TYPE_OUTPUT, 0));
    EXPECT_EQ(Literal(stores[0], 2), 48u);
    EXPECT_TRUE(stores[0]->TargetsOutputRegister());
}

}  // namespace
