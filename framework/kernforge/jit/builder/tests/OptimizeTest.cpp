// OptimizeBlock: negation hoisting (flag 0x10000), folding with the rebuild (flag 0x20), empty
// containers; and the SOA builder's index-arithmetic kinds.
#include <gtest/gtest.h>

#include "framework/kernforge/jit/builder/tests/BuilderTestSupport.h"

namespace {

using namespace buildertest;

constexpr uint32_t kFold = 0x20;
constexpr uint32_t kHoist = 0x10000;

class OptimizeTest : public BuilderFixture {
protected:
    void Optimize() { builder->OptimizeBlock(block.get()); }
    // Live nodes of a kind in the schedule.
    size_t Scheduled(int32_t kind) {
        // The schedule is made again on every call, so that it matches the DAG as the last step
        // left it. Counting there and not in the container leaves out nodes that are not
        // scheduled.
        C().Schedule(false);
        size_t n = 0;
        for (uint32_t i = 0; i < C().GetScheduleLength(); ++i)
            if (C().GetNode(C().GetScheduledNodeId(i))->kind == kind) ++n;
        return n;
    }
};

// Since (-a) * b equals -(a * b), hoisting moves the sign out of the product, and all three
// instructions can then use one kind 40 node. The third has its operands swapped, so it is found
// only because the match also ignores operand order.
TEST_F(OptimizeTest, ProductOfANegationSharesThePlainProduct) {
    Make(SHADER_TYPE_PIXEL, 8, {}, kFold | kHoist);
    T(Ins(56, {DstR(0, "x"), SrcR(1), SrcR(2)}));
    T(Ins(56, {DstR(3, "x"), WithModifier(SrcR(1), MODIFIER_NEG), SrcR(2)}));
    T(Ins(56, {DstR(4, "x"), SrcR(2), WithModifier(SrcR(1), MODIFIER_NEG)}));  // commuted
    Optimize();
    EXPECT_EQ(Scheduled(40), 1u);
    ExpressionQuadScalar* product = ValueOf(0, 0);
    ASSERT_EQ(product->kind, 40);
    for (int32_t reg : {3, 4}) {
        ExpressionQuadScalar* negated = ValueOf(reg, 0);
        ASSERT_NE(negated, nullptr);
        EXPECT_EQ(negated->kind, 101);
        // Compares pointers: the negation has to use the very node stored to r0, not an equal
        // copy.
        EXPECT_EQ(P(negated, 1), product);
    }
}

// Both signs are hoisted and cancel, so the operands end as bare loads and no negation is
// scheduled, not even a pair of them.
TEST_F(OptimizeTest, ProductOfTwoNegationsIsThePlainProduct) {
    Make(SHADER_TYPE_PIXEL, 8, {}, kFold | kHoist);
    T(Ins(56, {DstR(0, "x"), WithModifier(SrcR(1), MODIFIER_NEG), WithModifier(SrcR(2), MODIFIER_NEG)}));
    Optimize();
    ExpressionQuadScalar* product = ValueOf(0, 0);
    ASSERT_EQ(product->kind, 40);
    EXPECT_EQ(P(product, 1)->kind, 4);
    EXPECT_EQ(P(product, 2)->kind, 4);
    EXPECT_EQ(Scheduled(101), 0u);
}

// The signs may not cancel when the high half is used. With signed 32-bit a = -2^31 and b = 1,
// negating a wraps back to -2^31, so (-a) * (-b) is 2^31 with high word 0, while a * b is -2^31
// with high word -1. Hoisting has to leave kind 83 alone.
TEST_F(OptimizeTest, FullProductWithAHighHalfKeepsItsNegations) {
    Make(SHADER_TYPE_PIXEL, 8, {}, kFold | kHoist);
    T(Ins(38, {DstR(0, "x"), DstR(1, "x"), WithModifier(SrcR(2), MODIFIER_NEG),
               WithModifier(SrcR(3), MODIFIER_NEG)}));
    Optimize();
    ExpressionQuadScalar* high = ValueOf(0, 0);
    ASSERT_EQ(high->kind, 85);
    ExpressionQuadScalar* full = P(high, 1);
    ASSERT_EQ(full->kind, 83);
    EXPECT_EQ(P(full, 1)->kind, 99);
    EXPECT_EQ(P(full, 2)->kind, 99);
}

// Folding alone does not see that the two products are related, because one has a load and the
// other a negation as its first operand. Both stay scheduled.
TEST_F(OptimizeTest, HoistingNeedsItsFlag) {
    Make(SHADER_TYPE_PIXEL, 8, {}, kFold);
    T(Ins(56, {DstR(0, "x"), SrcR(1), SrcR(2)}));
    T(Ins(56, {DstR(3, "x"), WithModifier(SrcR(1), MODIFIER_NEG), SrcR(2)}));
    Optimize();
    EXPECT_EQ(Scheduled(40), 2u);
}

// With no nodes there is nothing to optimize, but state from an earlier block must still go. The
// literal entry is planted by hand before each call, so that its removal proves the reset on both
// paths.
TEST_F(OptimizeTest, EmptyContainersResetTheBuilder) {
    Make(SHADER_TYPE_PIXEL, 8, {}, kFold | kHoist);
    builder->literalTable.push_back({1, 0});
    Optimize();
    EXPECT_EQ(Count(), 0u);
    EXPECT_TRUE(builder->literalTable.empty());
    EXPECT_EQ(builder->container, block->container.get());
    builder->literalTable.push_back({1, 0});
    builder->RebuildDAG(&C());
    EXPECT_TRUE(builder->literalTable.empty());
}

// Removing dead nodes does not depend on the flags. The sum of two immediates must survive as kind
// 41, while the one addition that opcode 140 leaves without a user disappears.
TEST_F(OptimizeTest, WithoutFoldingOnlyDeadNodesGo) {
    Make(SHADER_TYPE_PIXEL, 8, {}, 0);
    T(Ins(0, {DstR(0, "x"), ImmF({1.0f}), ImmF({2.0f})}));
    T(Ins(140, {DstR(1, "x"), SrcR(2), SrcR(3), SrcR(4)}));  // leaves an unused sum
    // Taken before optimizing, so the test relies only on the difference of one and not on how
    // many additions opcode 140 makes.
    const size_t sumsBefore = CountOf(82);
    Optimize();
    EXPECT_EQ(ValueOf(0, 0)->kind, 41);  // not folded
    EXPECT_EQ(CountOf(82), sumsBefore - 1);
}

// The second run starts from a DAG that is already folded and must neither lose constants nor
// split merged nodes. r0 becomes 3.0 and r1 becomes 3.0 * 1.0 = 3.0, so the sums for r2 and r3
// turn out equal and end as one node.
TEST_F(OptimizeTest, FoldingTwiceKeepsTheConstantsAndMergesEqualValues) {
    Make(SHADER_TYPE_PIXEL, 8, {}, kFold);
    T(Ins(0, {DstR(0, "x"), ImmF({1.0f}), ImmF({2.0f})}));
    T(Ins(56, {DstR(1, "x"), SrcR(0), ImmF({1.0f})}));  // 3.0 * 1.0
    T(Ins(0, {DstR(2, "x"), SrcR(5), SrcR(0)}));         // r5.x + 3.0
    T(Ins(0, {DstR(3, "x"), SrcR(5), SrcR(1)}));         // the same once folded
    Optimize();
    Optimize();
    uint32_t v = 0;
    ASSERT_TRUE(StoredConstant(0, 0, v));
    EXPECT_EQ(v, FB(3.0f));
    ASSERT_TRUE(StoredConstant(1, 0, v));
    EXPECT_EQ(v, FB(3.0f));
    EXPECT_EQ(ValueOf(2, 0), ValueOf(3, 0));
    // Only r5.x + 3.0 is left: the first addition became a constant, and the last two merged.
    EXPECT_EQ(Scheduled(41), 1u);
}

template <class Builder>
class IndexKindsTest : public BuilderFixtureOf<Builder> {};

using IndexKindsTypes = ::testing::Types<CDAGBuilderScalar, CDAGBuilderSOA>;
TYPED_TEST_SUITE(IndexKindsTest, IndexKindsTypes);

// One operand is built by both builders, which use different kinds for the same steps. The scalar
// builder uses 82 and 59 for every addition and mask. The SOA builder tells element indexes (74,
// 75) from byte offsets (73, 71, 72). Only the second index is shifted, as the first counts
// elements.
TYPED_TEST(IndexKindsTest, IndexArithmeticKinds) {
    this->Make(SHADER_TYPE_GEOMETRY, 8);
    // v[r1.x + 1][r2.y + 2].x: a masked element index, then a scaled, offset, masked byte offset.
    ShaderOperand v = Src(OPERAND_TYPE_INPUT, 0, "xxxx");
    v.indexDimension = 2;
    v = WithRelativeIndex(v, 0, OPERAND_TYPE_TEMP, 1, 0, 1);
    v = WithRelativeIndex(v, 1, OPERAND_TYPE_TEMP, 2, 1, 2);
    this->T(Ins(54, {DstR(0, "x"), v}));
    const bool soa = std::is_same_v<TypeParam, CDAGBuilderSOA>;
    const std::vector<int32_t> expected =
        soa ? std::vector<int32_t>{6, 74, 75, 7, 6, 73, 71, 72, 12, 9} : std::vector<int32_t>{6, 82, 59, 7, 6, 65, 82, 59, 12, 9};
    // Comparing whole vectors fixes the order as well: the address with its element index comes
    // before the offset, then the load and the store.
    EXPECT_EQ(this->Kinds(), expected);
}

}  // namespace
