// The Packed builder's block construction: swizzle nodes and their composition, merges of
// partial writes and their simplification, idempotent operations, the rebuild of an empty
// container, and OptimizeBlock with and without constant folding.
#include <gtest/gtest.h>

#include "framework/kernforge/jit/builder/tests/PackedTestSupport.h"

namespace {

using namespace buildertest;

class PackedBlock : public PackedFixture {};

// Only written components count. In r1.xyww the third selector moves a component, but z is not
// written under the mask "xy", so the operand still passes as the identity.
TEST_F(PackedBlock, SwizzleNodesOnlyWhereASwizzleMovesComponents) {
    struct Case {
        const char* what;
        DovrShaderInstruction ins;
        size_t swizzles;
    };
    const Case cases[] = {
        {"mov r0, r1", Ins(kMov, {DstR(0), SrcR(1)}), 0},
        {"identity on the written components: mov r0.xy, r1.xyww", Ins(kMov, {DstR(0, "xy"), SrcR(1, "xyww")}), 0},
        {"mov r0.x, r1.x (select-1)", Ins(kMov, {DstR(0, "x"), Sel(OPERAND_TYPE_TEMP, 1, 'x')}), 0},
        {"mov r0, r1.yxzw", Ins(kMov, {DstR(0), SrcR(1, "yxzw")}), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NewBlock();
        T(c.ins);
        EXPECT_EQ(CountOf(NODE_SWIZZLE), c.swizzles);
    }
}

// A swizzle byte holds two bits per component, lowest first. "yxzw" is 1 + (0 << 2) + (2 << 4) +
// (3 << 6) = 0xE1. Swapping x and y twice gives the identity, 0xE4, which is kept as a swizzle
// node instead of being replaced by the load, so code that looks at stored values must expect it.
TEST_F(PackedBlock, ASwizzleOfASwizzleComposesAndStaysASwizzleNode) {
    T(Ins(kMov, {DstR(0), SrcR(1, "yxzw")}));
    T(Ins(kMov, {DstR(2), SrcR(0, "yxzw")}));
    ExpressionQuadPacked* first = ValueOf(0);
    ExpressionQuadPacked* second = ValueOf(2);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->kind, NODE_SWIZZLE);
    EXPECT_EQ(Byte(first), 0xE1u);
    EXPECT_EQ(second->kind, NODE_SWIZZLE);
    EXPECT_EQ(Byte(second), 0xE4u);
    // The composed node reads r1 directly and no longer goes through the first swizzle.
    EXPECT_EQ(P(second, 1), LoadOf(1));
    EXPECT_EQ(LoadOf(0), nullptr);  // the stored value was forwarded
}

// A partial write has to keep the other components, so it merges the new value over a load of the
// old one. The load covers exactly the complement of the mask: "x" is 1 and leaves 0xE, "yw" is
// 0xA and leaves 0x5. A full write needs neither node.
TEST_F(PackedBlock, WriteMasksDecideMergeAndOldValueLoad) {
    struct Case {
        const char* mask;
        bool merge;
        uint8_t oldComponents;  // components the old-value load reads (0: no load)
    };
    const Case cases[] = {{"xyzw", false, 0}, {"x", true, 0xE}, {"yw", true, 0x5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        NewBlock();
        T(Ins(kMov, {DstR(0, c.mask), SrcR(1)}));
        ExpressionQuadPacked* store = StoreTo(0);
        ASSERT_NE(store, nullptr);
        // MaskOf returns the mask as an operand holds it, four bits up; nodes keep it in the low
        // four bits.
        EXPECT_EQ(store->mask, MaskOf(c.mask) >> 4);
        ExpressionQuadPacked* old = LoadOf(0);
        ASSERT_EQ(old != nullptr, c.oldComponents != 0);
        ExpressionQuadPacked* value = P(store, 0);
        if (!c.merge) {
            // With all components written, the source load itself is stored.
            EXPECT_EQ(value, LoadOf(1));
            EXPECT_EQ(CountOf(NODE_MERGE), 0u);
            continue;
        }
        EXPECT_EQ(old->mask, c.oldComponents);
        EXPECT_EQ(old->unneededMask, c.oldComponents);  // read only to be written back
        ASSERT_EQ(value->kind, NODE_MERGE);
        EXPECT_EQ(Byte(value), MaskOf(c.mask) >> 4);
        // The order of a merge's operands matters: 1 is the new value, taken where the mask bit is
        // set, and 2 is the old one.
        EXPECT_EQ(P(value, 1), LoadOf(1));
        EXPECT_EQ(P(value, 2), old);
    }
}

// The second write finds the first one's merge as its old value and joins with it: masks 1 and 4
// give 5, and the two swizzles combine into one.
TEST_F(PackedBlock, TwoPartialWritesBecomeOneMergeOverOneSwizzle) {
    T(Ins(kMov, {DstR(0, "x"), SrcR(1, "yyyy")}));
    T(Ins(kMov, {DstR(0, "z"), SrcR(1, "wwww")}));
    const auto stores = Accesses(0, true);
    ASSERT_EQ(stores.size(), 1u);  // the first store is dead
    EXPECT_EQ(stores[0]->mask, 5);
    ExpressionQuadPacked* merge = P(stores[0], 0);
    ASSERT_NE(merge, nullptr);
    ASSERT_EQ(merge->kind, NODE_MERGE);
    EXPECT_EQ(Byte(merge), 5u);
    ExpressionQuadPacked* swizzle = P(merge, 1);
    ASSERT_EQ(swizzle->kind, NODE_SWIZZLE);
    // 0xF5 reads, lowest bits first, as y, y, w, w. Result x takes y and result z takes w; the
    // selectors for y and w do not matter, since mask 5 takes those from the old value.
    EXPECT_EQ(Byte(swizzle), 0xF5u);
    EXPECT_EQ(P(swizzle, 1), LoadOf(1));
    EXPECT_EQ(LoadOf(1)->mask, 0xA);  // y and w
    ExpressionQuadPacked* old = P(merge, 2);
    ASSERT_EQ(old, LoadOf(0));
    EXPECT_EQ(Accesses(1, false).size(), 1u);
    EXPECT_EQ(Accesses(0, false).size(), 1u);
}

// Each of these operations gives back its operand when both inputs are the same value, so the load
// is stored directly and no operation node is added.
TEST_F(PackedBlock, IdempotentOperationsOfAValueAndItselfAddNothing) {
    struct Case {
        const char* what;
        int32_t opcode;
        int32_t kind;
    };
    const Case cases[] = {{"min", kMin, 54}, {"max", kMax, 55}, {"and", kAnd, 59}, {"or", kOr, 69},
                          {"imin", kImin, 95}, {"umax", kUmax, 98}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NewBlock();
        T(Ins(c.opcode, {DstR(0), SrcR(1), SrcR(1)}));
        EXPECT_EQ(CountOf(c.kind), 0u);
        // The one user left on the load below is the store.
        EXPECT_EQ(ValueOf(0), LoadOf(1));
        // No producer lists a user that was never added.
        EXPECT_EQ(LoadOf(1)->users.Count(), 1u);
    }
}

TEST_F(PackedBlock, MergeOverAMergeOfImmediatesBecomesOneMerge) {
    // As after folding: the new values of both merges are immediates.
    T(Ins(kMov, {DstR(1), SrcR(2)}));
    ExpressionQuadPacked* old = LoadOf(2);
    ASSERT_NE(old, nullptr);
    // Builds a merge by hand in the layout that AddNode expects: result in operand 0, new value in
    // 1, old value in 2 and the mask as an immediate in 3. It returns the result's name, so that
    // the next merge can use it as its old value.
    auto merge = [&](const LiteralValue& newValue, const LiteralValue& oldValue, uint32_t mask) {
        ExpressionQuadPacked m;
        m.kind = NODE_MERGE;
        m.operands[1].value = newValue;
        m.operands[2].value = oldValue;
        m.operands[3].value.tag = LITERAL_TAG_IMMEDIATE;
        m.operands[3].value.lanes[0] = mask;
        builder->identifiers.NewIdentifier(m.operands[0].value, LITERAL_FLOAT);
        const LiteralValue result = m.operands[0].value;
        builder->AddNode(&m);
        return result;
    };
    LiteralValue lower, upper;
    const uint32_t lowerWords[4] = {1, 2, 3, 4}, upperWords[4] = {5, 6, 7, 8};
    lower.SetFloatLanes(lowerWords, true);
    upper.SetFloatLanes(upperWords, true);
    const LiteralValue first = merge(lower, old->operands[0].value, 1);
    // Its old value is the first merge, which is what lets the two collapse.
    merge(upper, first, 2);
    ExpressionQuadPacked* last = N(Count() - 1);
    ASSERT_EQ(last->kind, NODE_MERGE);
    EXPECT_EQ(Byte(last), 3u);
    // The joined mask is 1 | 2 = 3. x comes from the lower words (1) and y from the upper ones
    // (6). The last two lanes keep 3 and 4 from the lower words, but mask 3 does not select them.
    const uint32_t expected[4] = {1, 6, 3, 4};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(last->operands[1].value.lanes[i], expected[i]) << i;
    // The joined merge reaches past the first one to the loaded register.
    EXPECT_EQ(P(last, 2), old);
}

// The builder still holds literals from the block built above when it is given another, empty
// container. It has to attach to that container and drop everything that belongs to the old block,
// including the remembered resource result.
TEST_F(PackedBlock, RebuildingAnEmptyContainerResetsContainerAndBuilder) {
    T(Ins(kMov, {DstR(0), ImmF({1.0f, 2.0f, 3.0f, 4.0f})}));
    ASSERT_FALSE(builder->literalTable.empty());
    CBasicBlockPacked empty(decl.get(), 2, decl->GetRegisterCount());
    builder->RebuildDAG(empty.container.get());
    EXPECT_EQ(empty.container->GetNodeCount(), 0u);
    EXPECT_EQ(builder->container, empty.container.get());
    EXPECT_TRUE(builder->literalTable.empty());
    EXPECT_EQ(builder->lastResourceResult[0], nullptr);
}

TEST_F(PackedBlock, RebuildKeepsTheValuesAndClearsComputedMasks) {
    T(Ins(kAdd, {DstR(0, "x"), SrcR(1), SrcR(2)}));
    ExpressionQuadPacked* add = P(ValueOf(0), 1);
    ASSERT_EQ(add->kind, 41);
    // Set by hand, so that the clearing is visible after the rebuild.
    add->mask = 3;
    builder->RebuildDAG(&C());
    ASSERT_TRUE(ProducersInBlock(C()));
    // Nodes are looked up again from here on, because the pointer taken above belongs to the DAG
    // before the rebuild.
    ExpressionQuadPacked* merge = ValueOf(0);
    ASSERT_NE(merge, nullptr);
    ASSERT_EQ(merge->kind, NODE_MERGE);
    ExpressionQuadPacked* rebuilt = P(merge, 1);
    ASSERT_EQ(rebuilt->kind, 41);
    EXPECT_EQ(rebuilt->mask, 0);  // computational kinds start over
    EXPECT_EQ(P(rebuilt, 1), LoadOf(1));
    EXPECT_EQ(P(rebuilt, 2), LoadOf(2));
    // The write to r0.x needs y, z and w of the old value, 2 + 4 + 8 = 0xE.
    EXPECT_EQ(LoadOf(0)->mask, 0xE);  // loads keep theirs
}

// Counts the rebuilds OptimizeBlock asks for.
class CountingBuilder : public CDAGBuilderPacked {
public:
    void RebuildDAG(CDAGContainer* target) override {
        ++rebuilds;
        CDAGBuilderPacked::RebuildDAG(target);
    }
    int rebuilds = 0;
};

class PackedOptimize : public PackedFixtureOf<CountingBuilder> {};

TEST_F(PackedOptimize, FoldingAndRebuildsFollowCompileFlag0x20) {
    struct Case {
        uint32_t flags;
        int rebuilds;
        bool folded;
    };
    for (const Case& c : {Case{0, 0, false}, Case{0x20, 8, true}}) {
        SCOPED_TRACE(c.flags);
        Make(SHADER_TYPE_PIXEL, 8, {}, c.flags);
        T(Ins(kAdd, {Dst(OPERAND_TYPE_OUTPUT, 0), ImmF({1.0f}), ImmF({2.0f})}));
        T(Ins(kMov, {DstR(0, "x"), SrcR(1)}));
        builder->OptimizeBlock(block.get());
        EXPECT_EQ(builder->rebuilds, c.rebuilds);
        EXPECT_EQ(CountOf(41) == 0, c.folded);
        // Holds in both cases: every value used must still be produced inside the block.
        EXPECT_TRUE(ProducersInBlock(C()));
        // The masks were refined either way: the partial write's merge is bypassed or kept
        // with the components its store needs.
        ExpressionQuadPacked* store = StoreTo(0);
        ASSERT_NE(store, nullptr);
        EXPECT_NE(store->mask, 0);
    }
}

}  // namespace
