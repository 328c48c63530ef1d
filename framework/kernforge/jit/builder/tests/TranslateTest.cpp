// What TranslateInstruction builds for the arithmetic opcodes of the Scalar layout: node kinds,
// operands and the components written; ignored and refused opcodes.
#include <gtest/gtest.h>

#include "framework/kernforge/jit/builder/tests/BuilderTestSupport.h"

namespace {

using namespace buildertest;

// LoadOf returns the node itself, so a test can compare pointers: an operand equal to LoadOf(1, c)
// is the load of that very component, not just some node of the load kind.
class TranslateTest : public BuilderFixture {
protected:
    // The load node of temp component (reg, component), or null.
    ExpressionQuadScalar* LoadOf(int32_t reg, int32_t component, int32_t kind = 4) {
        // Operand 1 of a load holds the flat component number in its first lane. The first match
        // is returned, so a duplicate load must be caught with CountOf.
        for (ExpressionQuadScalar* n : Nodes(kind))
            if (n->operands[1].value.tag == LITERAL_TAG_TEMP &&
                n->operands[1].value.lanes[0] == static_cast<uint32_t>(Flat(reg, component)))
                return n;
        return nullptr;
    }
};

TEST_F(TranslateTest, MadIsAProductAndASumPerWrittenComponent) {
    T(Ins(50, {DstR(0, "xz"), SrcR(1), SrcR(2, "yyyy"), SrcR(3)}));
    // Mask xz has two components, hence two products and two sums; a count of four would mean the
    // mask was ignored.
    ASSERT_EQ(CountOf(40), 2u);
    ASSERT_EQ(CountOf(41), 2u);
    for (int32_t c : {0, 2}) {
        ExpressionQuadScalar* sum = ValueOf(0, c);
        ASSERT_NE(sum, nullptr);
        EXPECT_EQ(sum->kind, 41);
        ExpressionQuadScalar* product = P(sum, 1);
        EXPECT_EQ(product->kind, 40);
        EXPECT_EQ(P(product, 1), LoadOf(1, c));
        EXPECT_EQ(P(product, 2), LoadOf(2, 1));  // .yyyy: one load shared by both products
        EXPECT_EQ(P(sum, 2), LoadOf(3, c));
    }
    EXPECT_EQ(StoreTo(0, 1), nullptr);
    EXPECT_EQ(StoreTo(0, 3), nullptr);
}

TEST_F(TranslateTest, RcpDividesTheIntegerLiteralOfOne) {
    T(Ins(131, {DstR(0, "y"), SrcR(1)}));
    ASSERT_EQ(CountOf(42), 1u);
    ExpressionQuadScalar* div = ValueOf(0, 1);
    ASSERT_EQ(div->kind, 42);
    EXPECT_EQ(div->operands[1].value.tag, LITERAL_TAG_IMMEDIATE);
    EXPECT_EQ(div->operands[1].value.kind, LITERAL_INTEGER);
    // This is the bit pattern of 1.0f carried in a literal of integer kind, so a test for a float
    // literal would fail although the division is a float one.
    EXPECT_EQ(div->operands[1].value.lanes[0], 0x3F800000u);
    EXPECT_EQ(P(div, 2), LoadOf(1, 1));
}

TEST_F(TranslateTest, DotProductsSumPairwiseIntoEveryWrittenComponent) {
    struct Case {
        int32_t opcode;
        int32_t products;
        int32_t sums;
    };
    // A sum of n products takes n - 1 additions: 2 and 1, 3 and 2, 4 and 3.
    for (const Case& k : {Case{15, 2, 1}, Case{16, 3, 2}, Case{17, 4, 3}}) {
        NewBlock();
        T(Ins(k.opcode, {DstR(0, "xw"), SrcR(1), SrcR(2)}));
        EXPECT_EQ(CountOf(40), static_cast<size_t>(k.products)) << k.opcode;
        EXPECT_EQ(CountOf(41), static_cast<size_t>(k.sums)) << k.opcode;
        ExpressionQuadScalar* sum = ValueOf(0, 0);
        ASSERT_NE(sum, nullptr);
        // Pointer equality: both written components store one node, so the sum is not built again
        // for w.
        EXPECT_EQ(ValueOf(0, 3), sum);
        if (k.opcode == 16) {  // (p0 + p1) + p2
            EXPECT_EQ(P(sum, 1)->kind, 41);
        }
        // A chain ((p0 + p1) + p2) + p3 would leave a product in operand 2. The shape matters
        // because float addition rounds differently when regrouped.
        if (k.opcode == 17) {                                // (p0 + p1) + (p2 + p3)
            EXPECT_EQ(P(sum, 1)->kind, 41);
            EXPECT_EQ(P(sum, 2)->kind, 41);
        }
    }
}

TEST_F(TranslateTest, MovcWithAModifiedSourceNegatesAsFloat) {
    T(Ins(55, {DstR(0, "x"), SrcR(1), WithModifier(SrcR(2), MODIFIER_NEG), SrcR(3)}));
    ExpressionQuadScalar* select = ValueOf(0, 0);
    ASSERT_NE(select, nullptr);
    EXPECT_EQ(select->kind, 80);
    EXPECT_EQ(P(select, 1), LoadOf(1, 0, 6));  // the condition is an integer
    EXPECT_EQ(P(select, 2)->kind, 101);        // float negation of a float load
    EXPECT_EQ(P(P(select, 2), 1), LoadOf(2, 0, 4));
    // Without a modifier the source keeps load kind 6, so the two values of one select may come
    // from loads of different kinds.
    EXPECT_EQ(P(select, 3), LoadOf(3, 0, 6));
}

TEST_F(TranslateTest, MovcOfOneValueTwiceIsThatValue) {
    T(Ins(55, {DstR(0, "x"), SrcR(1), SrcR(2), SrcR(2)}));
    // Both choices are the same node, so the condition cannot change the result and no select is
    // built.
    EXPECT_EQ(CountOf(80), 0u);
    EXPECT_EQ(ValueOf(0, 0), LoadOf(2, 0, 6));
}

TEST_F(TranslateTest, TwoResultOpcodesWriteTheirHalves) {
    struct Case {
        int32_t opcode;
        int32_t full;
        int32_t first;   // into operand 0
        int32_t second;  // into operand 1
    };
    // Read {38, 83, 85, 84} as: opcode 38 builds one node of kind 83, from which a kind 85 node
    // goes to operand 0 and a kind 84 node to operand 1. A full of 0 means the halves share no
    // such node; opcode 79 is that case and takes one source less.
    const Case cases[] = {{38, 83, 85, 84}, {83, 86, 88, 87}, {80, 89, 90, 91}, {209, 92, 93, 94},
                          {79, 0, 52, 53}};
    for (const Case& k : cases) {
        NewBlock();
        if (k.opcode == 79)
            T(Ins(k.opcode, {DstR(0, "x"), DstR(1, "x"), SrcR(2)}));
        else
            T(Ins(k.opcode, {DstR(0, "x"), DstR(1, "x"), SrcR(2), SrcR(3)}));
        ExpressionQuadScalar* first = ValueOf(0, 0);
        ExpressionQuadScalar* second = ValueOf(1, 0);
        ASSERT_NE(first, nullptr) << k.opcode;
        ASSERT_NE(second, nullptr) << k.opcode;
        EXPECT_EQ(first->kind, k.first) << k.opcode;
        EXPECT_EQ(second->kind, k.second) << k.opcode;
        if (k.full != 0) {
            EXPECT_EQ(P(first, 1)->kind, k.full);
            EXPECT_EQ(P(first, 1), P(second, 1));  // one full product or division
        }
    }
}

TEST_F(TranslateTest, InactiveComponentsGetNoNodeButDrawIdentifiers) {
    T(Ins(0, {DstR(0, "y"), SrcR(1), SrcR(2)}));
    // Taken after the first add, so the difference below covers the second add alone.
    const int32_t before = builder->identifiers.nextNumber;
    T(Ins(0, {DstR(3, "y"), SrcR(4, "yyyy"), SrcR(5, "yyyy")}));
    // One sum per add, the y lane; the masked lanes show only in the identifier count.
    EXPECT_EQ(CountOf(41), 2u);
    // Two loads (one identifier each per lane: 4 + 4) and four sums.
    EXPECT_EQ(builder->identifiers.nextNumber - before, 12);
}

TEST_F(TranslateTest, DerivativesAndUnaryKinds) {
    const std::pair<int32_t, int32_t> cases[] = {{11, 57}, {124, 57}, {12, 58}, {126, 58},  {77, 43},
                                                 {27, 103}, {59, 68},  {221, 178}, {226, 173}};
    for (const auto& [opcode, kind] : cases) {
        NewBlock();
        T(Ins(opcode, {DstR(0, "xy"), SrcR(1)}));
        // Only a lower bound, as two components are written; the kind of the stored value below is
        // the exact check.
        EXPECT_GE(CountOf(kind), 1u) << opcode;
        ASSERT_NE(ValueOf(0, 0), nullptr) << opcode;
        EXPECT_EQ(ValueOf(0, 0)->kind, kind) << opcode;
    }
}

TEST_F(TranslateTest, DoubleConversionsAndComparesPlaceTheirResults) {
    // One written component converts the double in components 0-1; two convert both doubles,
    // the lower written component taking the first.
    T(Ins(203, {DstR(0, "z"), SrcR(1)}));
    ASSERT_EQ(CountOf(170), 1u);
    EXPECT_EQ(ValueOf(0, 2)->kind, 170);
    EXPECT_EQ(P(ValueOf(0, 2), 1), LoadOf(1, 0, 5));

    NewBlock();
    T(Ins(203, {DstR(0, "yw"), SrcR(1)}));
    ASSERT_EQ(CountOf(170), 2u);
    EXPECT_EQ(P(ValueOf(0, 1), 1), LoadOf(1, 0, 5));
    // Doubles occupy the pairs 0-1 and 2-3, so the second one is loaded from component 2 although
    // its result lands in w.
    EXPECT_EQ(P(ValueOf(0, 3), 1), LoadOf(1, 2, 5));

    NewBlock();
    T(Ins(197, {DstR(0, "xy"), SrcR(1), SrcR(2)}));
    ASSERT_EQ(CountOf(160), 2u);
    EXPECT_EQ(StoreTo(0, 0)->kind, 9);  // 32-bit results
    // The second result goes to y but compares the doubles that start at component 2.
    EXPECT_EQ(P(ValueOf(0, 1), 2), LoadOf(2, 2, 5));

    // "ftod": x and y become the two doubles.
    NewBlock();
    T(Ins(204, {DstR(0), SrcR(1)}));
    ASSERT_EQ(CountOf(171), 2u);
    EXPECT_EQ(StoreTo(0, 0)->kind, 10);
    EXPECT_EQ(P(ValueOf(0, 0), 1), LoadOf(1, 0));
    // The sources of the conversion are 32-bit and lie side by side: the double stored at
    // component 2 comes from r1.y, not r1.z.
    EXPECT_EQ(P(ValueOf(0, 2), 1), LoadOf(1, 1));
    EXPECT_EQ(StoreTo(0, 1), nullptr);  // a double store covers its pair

    // Three or four written components are not a valid conversion or compare.
    for (int32_t opcode : {203, 197, 200}) {
        NewBlock();
        const auto ins = opcode == 203 ? Ins(opcode, {DstR(0, "xyz"), SrcR(1)})
                                       : Ins(opcode, {DstR(0), SrcR(1), SrcR(2)});
        EXPECT_EQ(BUILDER_STATUS(T(ins)), kStatusFail) << opcode;
        // The refusal has to come before the first node, or a failed instruction would leave a
        // partial block behind.
        EXPECT_EQ(Count(), 0u) << opcode;
    }
}

TEST_F(TranslateTest, DmovcSelectsEachDoubleByItsOwnConditionComponent) {
    T(Ins(202, {DstR(0), SrcR(1, "zwxx"), SrcR(2), SrcR(3)}));
    ASSERT_EQ(CountOf(172), 2u);
    // The swizzle zwxx puts z in lane 0 and w in lane 1. The second double therefore takes its
    // condition from lane 1, giving component 3; taking it from lane 2, where the double starts,
    // would give x.
    EXPECT_EQ(P(ValueOf(0, 0), 1), LoadOf(1, 2));
    EXPECT_EQ(P(ValueOf(0, 2), 1), LoadOf(1, 3));
}

TEST_F(TranslateTest, DoubleAddTouchesComponentsZeroAndTwo) {
    T(Ins(193, {DstR(0), SrcR(1), SrcR(2)}));
    ASSERT_EQ(CountOf(159), 2u);
    // Two doubles from each of two sources make four 64-bit loads, and the two results make two
    // 64-bit stores.
    EXPECT_EQ(CountOf(5), 4u);
    EXPECT_EQ(CountOf(10), 2u);
    EXPECT_EQ(StoreTo(0, 1), nullptr);
}

TEST_F(TranslateTest, SaturationClampsPerDataType) {
    auto add = Ins(0, {DstR(0, "x"), SrcR(1), SrcR(2)});
    add.saturate = 1;
    T(add);
    ExpressionQuadScalar* min = ValueOf(0, 0);
    // The clamp is min(max(sum, 0), 1), with the lower bound applied first: 1.5 passes the inner
    // node and becomes 1, while -2 becomes 0 there and stays 0.
    ASSERT_EQ(min->kind, 54);
    EXPECT_EQ(min->operands[2].value.lanes[0], FB(1.0f));
    EXPECT_EQ(P(min, 1)->kind, 55);
    EXPECT_EQ(P(min, 1)->operands[2].value.lanes[0], 0u);

    NewBlock();
    auto dadd = Ins(193, {DstR(0), SrcR(1), SrcR(2)});
    dadd.saturate = 1;
    T(dadd);
    EXPECT_EQ(CountOf(164), 2u);
    EXPECT_EQ(CountOf(165), 2u);
    // The bit pattern of 1.0 as a double; the 32-bit pattern used for the float add would be a
    // different number here.
    EXPECT_EQ(ValueOf(0, 2)->operands[2].value.GetDouble(), 0x3FF0000000000000ull);
}

TEST_F(TranslateTest, IgnoredOpcodesBuildNothing) {
    for (int32_t opcode : {2, 3, 4, 5, 6, 7, 8, 10, 13, 18, 21, 22, 23, 31, 44, 48, 53, 58, 62, 63, 74,
                           78, 90, 91, 92, 93, 94, 95, 96, 97, 98, 99, 103, 105, 106, 107, 217, 238}) {
        // The opcodes share one block, so a node built by one of them also fails the checks after
        // it; the first opcode reported is the one to look at.
        T(Ins(opcode, {DstR(0), SrcR(1), SrcR(2), SrcR(3)}));
        EXPECT_EQ(Count(), 0u) << opcode;
    }
}

TEST_F(TranslateTest, RefusedOpcodesThrowBeforeBuilding) {
    // The last two entries make sure that a large number and a negative one are refused in the
    // same way.
    for (int32_t opcode : {100, 101, 102, 104, 108, 109, 110, 114, 115, 116, 117, 118, 119, 120, 121, 122,
                           125, 127, 145, 150, 164, 205, 206, 207, 208, 239, 1000, -1}) {
        EXPECT_EQ(BUILDER_STATUS(T(Ins(opcode, {DstR(0), SrcR(1)}))), kStatusFail) << opcode;
        EXPECT_EQ(Count(), 0u) << opcode;
    }
}

}  // namespace
