// Value reuse and register ordering in the Scalar layout: equal values built once, literals
// shared by bit pattern, stored values forwarded to later loads, dead stores, 64-bit accesses,
// and the per-component tables sized from the temp count.
#include <gtest/gtest.h>

#include "framework/kernforge/jit/builder/tests/BuilderTestSupport.h"

namespace {

using namespace buildertest;

class ValueNumberingTest : public BuilderFixture {};

TEST_F(ValueNumberingTest, MinimumOfAValueAndItselfIsThatValue) {
    T(Ins(51, {DstR(0, "x"), SrcR(1), SrcR(1)}));
    EXPECT_EQ(CountOf(54), 0u);
    ExpressionQuadScalar* load = ValueOf(0, 0);
    ASSERT_NE(load, nullptr);
    EXPECT_EQ(load->kind, 4);
    // The load has the store as its only user: no phantom user from the dropped minimum.
    EXPECT_EQ(load->users.Count(), 1u);
    // A later read of the minimum's destination reads the same value.
    T(Ins(0, {DstR(2, "x"), SrcR(0), SrcR(0)}));
    EXPECT_EQ(P(ValueOf(2, 0), 1), load);
}

TEST_F(ValueNumberingTest, EqualOperationsAreBuiltOnceAndCommutedOperandsMatch) {
    T(Ins(56, {DstR(0, "x"), SrcR(1), SrcR(2)}));
    T(Ins(56, {DstR(3, "x"), SrcR(2), SrcR(1)}));
    EXPECT_EQ(CountOf(40), 1u);
    EXPECT_EQ(ValueOf(3, 0), ValueOf(0, 0));
    T(Ins(14, {DstR(4, "x"), SrcR(1), SrcR(2)}));
    T(Ins(14, {DstR(5, "x"), SrcR(2), SrcR(1)}));
    EXPECT_EQ(CountOf(42), 2u);  // division does not commute
}

TEST_F(ValueNumberingTest, StoredValueIsForwardedToALaterRead) {
    T(Ins(0, {DstR(0, "x"), SrcR(1), SrcR(2)}));
    T(Ins(56, {DstR(3, "x"), SrcR(0), SrcR(0)}));
    ExpressionQuadScalar* product = ValueOf(3, 0);
    ASSERT_EQ(product->kind, 40);
    EXPECT_EQ(P(product, 1)->kind, 41);  // the sum itself, no load of r0.x
    EXPECT_EQ(CountOf(4), 2u);
}

TEST_F(ValueNumberingTest, SecondWriteWithoutReadKillsTheFirst) {
    T(Ins(54, {DstR(0, "x"), SrcR(1)}));
    ExpressionQuadScalar* first = StoreTo(0, 0);
    T(Ins(54, {DstR(0, "x"), SrcR(2)}));
    EXPECT_EQ(first->kind, 0);
    EXPECT_EQ(CountOf(9), 1u);
    C().Schedule(false);
    for (uint32_t i = 0; i < C().GetScheduleLength(); ++i) EXPECT_NE(C().GetScheduledNodeId(i), static_cast<uint32_t>(first->id));
}

TEST_F(ValueNumberingTest, AReadBetweenKeepsBothWritesInOrder) {
    T(Ins(54, {DstR(0, "x"), SrcR(1)}));
    ExpressionQuadScalar* first = StoreTo(0, 0);
    // A double read of r0.xy cannot take the 32-bit value: it loads after the store.
    T(Ins(201, {DstR(3, "xy"), SrcR(0)}));
    ExpressionQuadScalar* wide = Nodes(5)[0];
    EXPECT_TRUE(wide->memoryPredecessors.Contains(first));
    T(Ins(54, {DstR(0, "x"), SrcR(2)}));
    EXPECT_EQ(first->kind, 9);  // read in between: it stays
    ExpressionQuadScalar* second = StoreTo(0, 0);
    EXPECT_TRUE(second->memoryPredecessors.Contains(wide));
}

TEST_F(ValueNumberingTest, WideWriteIsForwardedToWideReadsOnly) {
    T(Ins(201, {DstR(0, "xy"), SrcR(1)}));
    ExpressionQuadScalar* store = StoreTo(0, 0);
    ASSERT_EQ(store->kind, 10);
    T(Ins(201, {DstR(4, "xy"), SrcR(0)}));
    EXPECT_EQ(ValueOf(4, 0), ValueOf(0, 0));
    // A 32-bit read of the first component loads after the store.
    T(Ins(54, {DstR(2, "x"), SrcR(0)}));
    ExpressionQuadScalar* load = ValueOf(2, 0);
    ASSERT_EQ(load->kind, 4);
    EXPECT_TRUE(load->memoryPredecessors.Contains(store));
}

TEST_F(ValueNumberingTest, ComponentsPastTheTempCountAreNotNumbered) {
    T(Ins(54, {DstR(0, "x"), SrcR(500)}));
    T(Ins(54, {DstR(1, "x"), SrcR(500)}));
    EXPECT_EQ(CountOf(4), 2u);
}

TEST_F(ValueNumberingTest, LiteralsAreSharedByBitPatternNotDoubles) {
    T(Ins(54, {DstR(0, "x"), ImmF({1.0f})}));
    T(Ins(30, {DstR(1, "x"), ImmI({0x3F800000}), SrcR(2)}));
    EXPECT_EQ(CountOf(4) + CountOf(6), 2u);  // one literal load, one load of r2
    EXPECT_EQ(P(ValueOf(1, 0), 1), ValueOf(0, 0));

    NewBlock();
    T(Ins(201, {DstR(0, "xy"), ImmD(2.5)}));
    T(Ins(201, {DstR(1, "xy"), ImmD(2.5)}));
    EXPECT_EQ(CountOf(5), 4u);  // two doubles per immediate, none shared
}

TEST_F(ValueNumberingTest, LoadsOfOneComponentShareANode) {
    T(Ins(0, {DstR(0, "x"), SrcR(1), SrcR(2)}));
    T(Ins(0, {DstR(3, "x"), SrcR(1, "xxxx"), SrcR(4)}));
    EXPECT_EQ(CountOf(4), 3u);
}

TEST_F(ValueNumberingTest, IndexedAccessesAreForwardedAndOrdered) {
    Make(SHADER_TYPE_PIXEL, 4, {8});
    ShaderOperand element = Dst(OPERAND_TYPE_INDEXABLE_TEMP, 0, "x");
    element.indexDimension = 2;
    const ShaderOperand xr1 = WithRelativeIndex(element, 1, OPERAND_TYPE_TEMP, 1, 0);
    const ShaderOperand xr2 = WithRelativeIndex(element, 1, OPERAND_TYPE_TEMP, 2, 0);
    ShaderOperand readR1 = xr1;
    readR1.selectionMode = SELECTION_MODE_SWIZZLE;
    for (uint8_t& s : readR1.swizzle) s = 0;

    T(Ins(54, {xr1, SrcR(3)}));  // x0[r1.x].x = r3.x
    T(Ins(54, {DstR(0, "x"), readR1}));
    EXPECT_EQ(CountOf(12), 0u);  // the stored value, no indexed load
    EXPECT_EQ(ValueOf(0, 0), ValueOf(0, 0));
    EXPECT_EQ(ValueOf(0, 0)->kind, 4);

    T(Ins(54, {xr2, SrcR(3, "yyyy")}));  // another index of the array may alias
    T(Ins(54, {DstR(1, "x"), readR1}));
    ASSERT_EQ(CountOf(12), 1u);
    EXPECT_EQ(Nodes(12)[0]->memoryPredecessors.Count(), 2u);

    // Two stores to one element with nothing between: the first is dead.
    NewBlock();
    T(Ins(54, {xr1, SrcR(3)}));
    ExpressionQuadScalar* first = Nodes(16)[0];
    T(Ins(54, {xr1, SrcR(2)}));
    EXPECT_EQ(first->kind, 0);
    EXPECT_EQ(CountOf(16), 1u);
}

TEST_F(ValueNumberingTest, IndexableTempsWithConstantIndexesAreScanned) {
    Make(SHADER_TYPE_PIXEL, 4, {8});
    auto x = [](int32_t element, const char* mask) {
        ShaderOperand o = Dst(OPERAND_TYPE_INDEXABLE_TEMP, 0, mask);
        o.index[1].immediate = element;
        o.indexDimension = 2;
        return o;
    };
    auto read = [&](int32_t element) {
        ShaderOperand o = x(element, "x");
        o.selectionMode = SELECTION_MODE_SWIZZLE;
        for (uint8_t& s : o.swizzle) s = 0;
        return o;
    };
    T(Ins(54, {x(1, "x"), SrcR(1)}));
    ExpressionQuadScalar* first = Nodes(9)[0];
    T(Ins(54, {x(1, "x"), SrcR(2)}));
    EXPECT_EQ(first->kind, 0);  // overwritten unread
    T(Ins(54, {DstR(0, "x"), read(1)}));
    EXPECT_EQ(ValueOf(0, 0), P(Nodes(9)[0], 0));  // the stored value, no load
    EXPECT_EQ(CountOf(4), 2u);

    // An indexed store to the same array and component between them: the direct read loads,
    // ordered after it.
    ShaderOperand relative = WithRelativeIndex(x(0, "x"), 1, OPERAND_TYPE_TEMP, 3, 0);
    T(Ins(54, {relative, SrcR(3)}));
    T(Ins(54, {DstR(1, "x"), read(1)}));
    ExpressionQuadScalar* load = ValueOf(1, 0);
    ASSERT_EQ(load->kind, 4);
    EXPECT_EQ(load->operands[1].value.tag, LITERAL_TAG_INDEXABLE_TEMP);
    EXPECT_TRUE(load->memoryPredecessors.Contains(Nodes(16)[0]));
}

TEST_F(ValueNumberingTest, TablesFollowTheTempCount) {
    Make(SHADER_TYPE_PIXEL, 5000);
    T(Ins(0, {DstR(4500, "w"), SrcR(4400), SrcR(4401)}));
    T(Ins(54, {DstR(0, "x"), SrcR(4500, "wwww")}));
    EXPECT_EQ(ValueOf(0, 0)->kind, 41);  // forwarded, no load of r4500
    EXPECT_EQ(CountOf(4), 2u);
}

TEST_F(ValueNumberingTest, BlocksPastSixteenBitNodeIndicesKeepForwarding) {
    // 66,000 copies (one store each: the ten sources are loaded once) fill the block past
    // 65,536 nodes; a value stored after that is still forwarded to its reader.
    Make(SHADER_TYPE_PIXEL, 1100);
    for (int32_t i = 0; i < 66000; ++i) T(Ins(54, {DstR(10 + i % 1000, "x"), SrcR(i % 10, "xxxx")}));
    ASSERT_GT(Count(), 65536u);
    T(Ins(0, {DstR(5, "x"), SrcR(0), SrcR(1)}));
    T(Ins(54, {DstR(6, "x"), SrcR(5)}));
    ASSERT_EQ(ValueOf(5, 0)->kind, 41);
    EXPECT_EQ(ValueOf(6, 0), ValueOf(5, 0));
    EXPECT_EQ(CountOf(4), 10u);
}

}  // namespace
