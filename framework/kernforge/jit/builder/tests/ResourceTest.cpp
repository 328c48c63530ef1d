// Resource, memory, atomic, stream and sync nodes of the Scalar layout: their fixed operand
// positions, argument nodes and result extraction.
#include <gtest/gtest.h>

#include "framework/kernforge/jit/builder/tests/BuilderTestSupport.h"
#include "framework/kernforge/jit/core/VordaException.h"

namespace {

using namespace buildertest;

// Checks the nodes that the Scalar builder makes for resource, memory, atomic, stream and sync
// instructions, slot by slot. Addresses and values of several components reach an operation
// through argument nodes of kind 21, each tagged with a component and a group, and results come
// back through extraction nodes or straight from the operation. A test translates with T(),
// fetches the operation with Only or Nodes, reads its slots, then follows ValueOf to what each
// register component receives. SetUp's declarations stay valid across NewBlock, which only starts
// an empty block so that node counts begin at zero.
class ResourceTest : public BuilderFixture {
protected:
    // The second argument is the view's dimension, which the nodes carry as a literal: the tests
    // expect 3 for t2 and 8 for u1. Changing a declaration here changes those expected values.
    void SetUp() override {
        Make(SHADER_TYPE_COMPUTE, 8);
        decl->DeclareResource(2, 3, 0);   // t2: Texture2D
        decl->DeclareUAV(1, 8, 0);        // u1: Texture2DArray
        decl->DeclareUAV(2, 11, 0);       // u2: RawBuffer
        decl->DeclareUAV(3, 12, 0);       // u3: StructuredBuffer
    }
    static uint32_t Lit(const ExpressionQuad* n, int slot) { return n->operands[slot].value.lanes[0]; }
    // The argument node behind operand `slot`, checked for its component and group.
    void ExpectArgument(const ExpressionQuad* n, int slot, uint32_t component, uint32_t group) {
        const ExpressionQuad* arg = n->operands[slot].node;
        // A failed ASSERT leaves only this helper, so the calling test goes on to its next check.
        ASSERT_NE(arg, nullptr) << slot;
        EXPECT_EQ(arg->kind, 21);
        EXPECT_EQ(Lit(arg, 2), component) << slot;
        EXPECT_EQ(Lit(arg, 3), group) << slot;
    }
    // GoogleTest's fatal assertions need a function returning void, so a wrong count is only
    // recorded here. The first node is returned even if there are several, and null if there is
    // none.
    ExpressionQuadScalar* Only(int32_t kind) {
        auto nodes = Nodes(kind);
        EXPECT_EQ(nodes.size(), 1u) << kind;
        return nodes.empty() ? nullptr : nodes[0];
    }
    // yyyy differs from the identity swizzle, so component 1 in a result shows that the resource's
    // swizzle was applied.
    const ShaderOperand t2 = Src(OPERAND_TYPE_RESOURCE, 2, "yyyy");
    const ShaderOperand s3 = Src(OPERAND_TYPE_SAMPLER, 3, "xxxx");
};

TEST_F(ResourceTest, SampleCarriesItsInputsAndAppliesTheResourceSwizzle) {
    auto ins = Ins(69, {DstR(0, "xz"), SrcR(1), t2, s3});
    ins.texelOffset[0] = -1;
    ins.texelOffset[1] = 2;
    ins.texelOffset[2] = -8;
    T(ins);
    ExpressionQuadScalar* sample = Only(25);
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(Lit(sample, 1), 2u);
    EXPECT_EQ(Lit(sample, 2), 3u);
    EXPECT_EQ(sample->operands[4].value.kind, LITERAL_FLOAT);
    // The offsets are packed as signed bytes, the first one lowest: -1 is FF, 2 is 02 and -8 is
    // F8, which makes 0x00F802FF.
    EXPECT_EQ(Lit(sample, 4), 0x00F802FFu);
    EXPECT_EQ(Lit(sample, 5), 3u);  // Texture2D
    for (int c = 0; c < 4; ++c) ExpectArgument(sample, 7 + c, static_cast<uint32_t>(c), 1);
    // .yyyy: every written component receives component 1 of the result.
    ExpressionQuadScalar* x = ValueOf(0, 0);
    ASSERT_EQ(x->kind, 22);
    EXPECT_EQ(P(x, 1), sample);
    EXPECT_EQ(Lit(x, 2), 1u);
    // Both written components select component 1, so they share one extraction node.
    EXPECT_EQ(ValueOf(0, 2), x);

    // "sample_c_lz" with the same resource ignores its swizzle; the reference is operand 3.
    T(Ins(71, {DstR(1, "xz"), SrcR(1), t2, s3, Sel(OPERAND_TYPE_TEMP, 4, 'x')}));
    ExpressionQuadScalar* compare = Only(27);
    // The reference is the register load itself, not wrapped in an argument node.
    EXPECT_EQ(P(compare, 3)->kind, 6);
    // x takes component 0 and z component 2; with yyyy applied, both would be 1.
    EXPECT_EQ(Lit(ValueOf(1, 0), 2), 0u);
    EXPECT_EQ(Lit(ValueOf(1, 2), 2), 2u);
    // The second access is ordered after the extractions of the first.
    EXPECT_TRUE(compare->orderPredecessors.Contains(x));
}

TEST_F(ResourceTest, SamplingLayouts) {
    struct Case {
        int32_t opcode;
        int32_t kind;
        int32_t arguments;
    };
    // Opcode 73 needs twelve argument nodes, three groups of four components; the others in this
    // table need one group.
    const Case cases[] = {{69, 25, 4}, {70, 28, 4}, {72, 26, 4}, {73, 24, 12}, {75, 31, 4}, {76, 32, 4},
                          {45, 20, 4}, {111, 137, 4}, {128, 138, 4}};
    for (const Case& k : cases) {
        NewBlock();
        ShaderOperand sampler = Sel(OPERAND_TYPE_SAMPLER, 3, 'z');
        // The same operand list serves every opcode. The argument count below shows that surplus
        // sources add no argument nodes.
        T(Ins(k.opcode, {DstR(0), SrcR(1), t2, sampler, SrcR(4), SrcR(5)}));
        ExpressionQuadScalar* n = Only(k.kind);
        ASSERT_NE(n, nullptr) << k.opcode;
        EXPECT_EQ(CountOf(21), static_cast<size_t>(k.arguments)) << k.opcode;
        // Group 2 starts at slot 11 with component 0, and group 3 ends at slot 18 with component
        // 3.
        if (k.kind == 24) {
            ExpectArgument(n, 11, 0, 2);
            ExpectArgument(n, 18, 3, 3);
        }
        if (k.kind == 20) {  // "ld": the dimension in operand 3, no sampler
            EXPECT_EQ(Lit(n, 3), 3u);
            EXPECT_EQ(n->operands[2].value.tag, LITERAL_TAG_EMPTY);
        }
        // Slot 5 holds 1 for these two kinds, not the dimension 3 that t2 was declared with.
        if (k.kind == 31 || k.kind == 32) {
            EXPECT_EQ(Lit(n, 5), 1u);
        }
        if (k.kind == 137 || k.kind == 138) {  // the sampler's component
            EXPECT_EQ(Lit(n, 6), 2u);
        }
        // These kinds take one more value, in operand 3, the slot that holds the reference of
        // "sample_c_lz".
        if (k.kind == 26 || k.kind == 28 || k.kind == 138) {
            EXPECT_NE(n->operands[3].node, nullptr);
        }
    }
    // "gather4_po": offsets in group 3, no texel offsets; the resource and sampler move by one.
    NewBlock();
    T(Ins(129, {DstR(0), SrcR(1), SrcR(2), t2, Sel(OPERAND_TYPE_SAMPLER, 3, 'w')}));
    ExpressionQuadScalar* po = Only(139);
    ExpectArgument(po, 12, 1, 3);
    EXPECT_EQ(po->operands[4].value.tag, LITERAL_TAG_EMPTY);
    EXPECT_EQ(Lit(po, 6), 3u);
    EXPECT_EQ(Lit(po, 5), 3u);
    NewBlock();
    T(Ins(130, {DstR(0), SrcR(1), SrcR(2), t2, Sel(OPERAND_TYPE_SAMPLER, 3, 'y'), Sel(OPERAND_TYPE_TEMP, 4, 'x')}));
    ExpressionQuadScalar* poc = Only(140);
    EXPECT_EQ(P(poc, 3)->operands[1].value.lanes[0], static_cast<uint32_t>(Flat(4, 0)));
    // Four address arguments plus four offset arguments; the reference in operand 3 is a plain
    // load of r4.x and adds none.
    EXPECT_EQ(CountOf(21), 8u);
    EXPECT_EQ(Lit(poc, 6), 1u);
}

TEST_F(ResourceTest, Ld2dmsAndBufinfo) {
    T(Ins(46, {DstR(0), SrcR(1), t2, Sel(OPERAND_TYPE_TEMP, 2, 'y')}));
    ExpressionQuadScalar* n = Only(19);
    EXPECT_EQ(Lit(n, 1), 2u);
    EXPECT_EQ(P(n, 2)->kind, 6);
    EXPECT_EQ(CountOf(21), 4u);

    NewBlock();
    T(Ins(123, {DstR(0, "xyw"), t2}));
    ExpressionQuadScalar* info = Only(30);
    // The key is built with number 0 and the register number 2 has a slot of its own, unlike in
    // the transposed raw loads, whose key includes it.
    EXPECT_EQ(Lit(info, 1), MakeOperandKey(OPERAND_TYPE_RESOURCE, 0));
    EXPECT_EQ(Lit(info, 2), 2u);
    EXPECT_EQ(Lit(info, 3), 3u);
    // Each written component stores the node itself, with no extraction between.
    for (int32_t c : {0, 1, 3}) EXPECT_EQ(ValueOf(0, c), info);
}

TEST_F(ResourceTest, RawAndStructuredAccesses) {
    const ShaderOperand u2 = Src(OPERAND_TYPE_UNORDERED_ACCESS_VIEW, 2, "wzyx");
    T(Ins(167, {DstR(0, "xy"), SrcR(1, "xxxx"), u2}));
    ExpressionQuadScalar* load = Only(141);
    EXPECT_EQ(P(load, 5)->kind, 6);
    EXPECT_EQ(Lit(load, 6), 2u);
    EXPECT_EQ(Lit(load, 7), MakeOperandKey(OPERAND_TYPE_UNORDERED_ACCESS_VIEW, 0));
    EXPECT_EQ(Lit(load, 8), 0xCu);  // x and y read w and z
    // Destination x reads w through wzyx, so its extraction names component 3.
    EXPECT_EQ(Lit(ValueOf(0, 0), 2), 3u);

    // "store_raw" with write mask x: component mask 1, still four stored-component arguments.
    T(Ins(168, {Dst(OPERAND_TYPE_UNORDERED_ACCESS_VIEW, 2, "x"), SrcR(1, "xxxx"), SrcR(2)}));
    ExpressionQuadScalar* store = Only(142);
    EXPECT_EQ(Lit(store, 6), 2u);
    EXPECT_EQ(Lit(store, 8), 1u);
    for (int c = 0; c < 4; ++c) ExpectArgument(store, 10 + c, static_cast<uint32_t>(c), 1);

    T(Ins(170, {Dst(OPERAND_TYPE_UNORDERED_ACCESS_VIEW, 3, "xy"), SrcR(1, "xxxx"), SrcR(1, "yyyy"), SrcR(3)}));
    ExpressionQuadScalar* structured = Only(144);
    // The first address source goes to operand 1 and the second to operand 5, the slot in which
    // the raw load keeps its only address.
    EXPECT_EQ(P(structured, 1)->operands[1].value.lanes[0], static_cast<uint32_t>(Flat(1, 0)));
    EXPECT_EQ(P(structured, 5)->operands[1].value.lanes[0], static_cast<uint32_t>(Flat(1, 1)));
    EXPECT_EQ(Lit(structured, 8), 3u);

    // A typed store puts its address arguments before its value arguments.
    T(Ins(166, {Dst(OPERAND_TYPE_UNORDERED_ACCESS_VIEW, 1), SrcR(4), SrcR(5)}));
    ExpressionQuadScalar* typed = Only(146);
    ExpectArgument(typed, 1, 0, 1);
    ExpectArgument(typed, 13, 3, 2);
    // Slot 4 is the last address argument and slot 10 the first value argument, so comparing their
    // ids checks the order in which the two groups were created.
    EXPECT_LT(typed->operands[4].node->id, typed->operands[10].node->id);
    EXPECT_EQ(Lit(typed, 9), 8u);
    // Memory operations are never merged with earlier equal ones.
    T(Ins(168, {Dst(OPERAND_TYPE_UNORDERED_ACCESS_VIEW, 2, "x"), SrcR(1, "xxxx"), SrcR(2)}));
    EXPECT_EQ(CountOf(142), 2u);
}

TEST_F(ResourceTest, AtomicAddressesFollowTheViewDimension) {
    // Texture2DArray: three group-1 arguments, the typed kind.
    T(Ins(175, {Dst(OPERAND_TYPE_UNORDERED_ACCESS_VIEW, 1, "x"), SrcR(1), SrcR(2, "xxxx")}));
    ExpressionQuadScalar* typed = Only(149);
    for (int c = 0; c < 3; ++c) ExpectArgument(typed, 1 + c, static_cast<uint32_t>(c), 1);
    // An array of 2D textures is addressed by three components, so the fourth address slot stays
    // empty.
    EXPECT_EQ(typed->operands[4].value.tag, LITERAL_TAG_EMPTY);
    EXPECT_EQ(Lit(typed, 12), 2u);
    EXPECT_EQ(Lit(typed, 9), 8u);
    // RawBuffer: the address value itself in operand 1, the raw kind.
    T(Ins(175, {Dst(OPERAND_TYPE_UNORDERED_ACCESS_VIEW, 2, "x"), SrcR(1, "xxxx"), SrcR(2, "xxxx")}));
    ExpressionQuadScalar* raw = Only(148);
    EXPECT_EQ(P(raw, 1)->kind, 6);
    // Still the three arguments of the typed atomic: the raw one added none.
    EXPECT_EQ(Nodes(21).size(), 3u);
    // Two equal atomics are two operations.
    T(Ins(175, {Dst(OPERAND_TYPE_UNORDERED_ACCESS_VIEW, 2, "x"), SrcR(1, "xxxx"), SrcR(2, "xxxx")}));
    EXPECT_EQ(CountOf(148), 2u);
}

TEST_F(ResourceTest, ImmediateAtomicsSpreadTheirResult) {
    struct Case {
        int32_t opcode;
        int32_t kind;
    };
    // Opcodes 180 and 181 share kind 156; slot 12 is compared with the operation that
    // GetAtomicOperation gives for the opcode.
    for (const Case& k : {Case{182, 152}, Case{187, 154}, Case{180, 156}, Case{181, 156}}) {
        NewBlock();
        T(Ins(k.opcode, {DstR(0, "xzw"), Dst(OPERAND_TYPE_UNORDERED_ACCESS_VIEW, 3), SrcR(1), SrcR(2), SrcR(3)}));
        ExpressionQuadScalar* n = Only(k.kind);
        ASSERT_NE(n, nullptr) << k.opcode;
        for (int32_t c : {0, 2, 3}) EXPECT_EQ(ValueOf(0, c), n) << k.opcode;
        EXPECT_EQ(Lit(n, 12), static_cast<uint32_t>(GetAtomicOperation(k.opcode)));
        // Kind 154 takes a second value, in operand 11.
        if (k.kind == 154) {
            EXPECT_NE(n->operands[11].node, nullptr);
        }
        if (k.kind == 152) {  // StructuredBuffer: two address components as they are
            EXPECT_EQ(P(n, 1)->kind, 6);
            EXPECT_EQ(P(n, 2)->kind, 6);
        }
    }
}

TEST_F(ResourceTest, TransposedRawLoads) {
    T(Ins(218, {DstR(0, "xzw"), SrcR(1, "xxxx"), Src(OPERAND_TYPE_RESOURCE, 2, "wzyx")}));
    const auto single = Nodes(134);
    // One node is made per written component, and slot 3 names the component it loads: through
    // wzyx, x gets 3 and w gets 0.
    ASSERT_EQ(single.size(), 3u);
    EXPECT_EQ(Lit(single[0], 1), MakeOperandKey(OPERAND_TYPE_RESOURCE, 2));
    EXPECT_EQ(Lit(ValueOf(0, 0), 3), 3u);
    EXPECT_EQ(Lit(ValueOf(0, 3), 3), 0u);

    NewBlock();
    T(Ins(237, {DstR(0), SrcR(1, "xxxx"), Src(OPERAND_TYPE_RESOURCE, 2)}));
    const auto pairs = Nodes(189);
    // A double fills two register components, so four written components need two nodes, and the
    // second double is stored from component 2 on.
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0]->operands[0].value.kind, LITERAL_DOUBLE);
    EXPECT_EQ(StoreTo(0, 2)->kind, 10);
}

TEST_F(ResourceTest, StreamsSyncAndQueries) {
    T(Ins(192, {}, 0x01010101));
    T(Ins(192, {}));
    EXPECT_EQ(CountOf(147), 2u);
    ShaderOperand stream;
    stream.index[0].immediate = 2;
    T(Ins(20, {stream}));
    // One instruction gives two nodes: kind 34, which carries the stream number, and kind 35,
    // which must come last.
    EXPECT_EQ(Kinds().back(), 35);
    EXPECT_EQ(Lit(Nodes(34)[0], 1), 2u);

    NewBlock();
    T(Ins(61, {DstR(0), Sel(OPERAND_TYPE_TEMP, 1, 'x'), t2}, 2));
    const auto sizes = Nodes(29);
    ASSERT_FALSE(sizes.empty());
    // The return type 2 sits in the upper half of slot 3, giving 0x00020001.
    EXPECT_EQ(Lit(sizes[0], 3), 1u | (2u << 16));
    EXPECT_EQ(Lit(sizes[0], 4), 3u);
    EXPECT_EQ(StoreTo(0, 0)->kind, 11);  // return type 2: integers
    // Return type 3 is rejected with an exception.
    EXPECT_THROW(T(Ins(61, {DstR(0), Sel(OPERAND_TYPE_TEMP, 1, 'x'), t2}, 3)), VordaException);
}

}  // namespace
