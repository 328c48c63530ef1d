// Value reuse and register ordering of the Packed builder: loads of one register merged, stored
// values forwarded through merges, immediates shared by their words, dead stores dropped, and
// indexed accesses ordered.
#include <gtest/gtest.h>

#include "framework/kernforge/jit/builder/tests/PackedTestSupport.h"

namespace {

using namespace buildertest;

class PackedValues : public PackedFixture {};

TEST_F(PackedValues, LoadsOfOneRegisterBecomeOneLoadWithTheUnionMask) {
    T(Ins(kMov, {DstR(0, "x"), SrcR(1, "xxxx")}));
    T(Ins(kMov, {DstR(2, "y"), SrcR(1, "zzzz")}));
    const auto loads = Accesses(1, false);
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0]->mask, 5);
    EXPECT_EQ(loads[0]->unneededMask, 0);
    // The second read is the first load's value, moved into y.
    ExpressionQuadPacked* spread = P(ValueOf(2), 1);
    ASSERT_EQ(spread->kind, NODE_SWIZZLE);
    EXPECT_EQ(P(spread, 1), loads[0]);
}

TEST_F(PackedValues, AStoredValueIsForwardedToALaterLoad) {
    T(Ins(kAdd, {DstR(0), SrcR(1), SrcR(2)}));
    T(Ins(kMov, {DstR(3), SrcR(0)}));
    EXPECT_EQ(LoadOf(0), nullptr);
    ASSERT_NE(ValueOf(3), nullptr);
    EXPECT_EQ(ValueOf(3)->kind, 41);
    EXPECT_EQ(ValueOf(3), ValueOf(0));
}

TEST_F(PackedValues, ForwardingThroughAMergeFollowsTheReadComponents) {
    enum Side { kNewValue, kOldValue, kMerge };
    struct Case {
        const char* what;
        ShaderOperand read;
        const char* written;
        Side side;
        uint8_t oldUnneeded;  // what the old-value load still reads only to write back
    };
    const Case cases[] = {
        {"r0.x: the merge's new value", SrcR(0, "xxxx"), "x", kNewValue, 0xE},
        {"r0.yz: the merge's old value", SrcR(0, "xyzw"), "yz", kOldValue, 0x8},
        {"r0.xy: the merge itself", SrcR(0, "xyzw"), "xy", kMerge, 0xC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NewBlock();
        T(Ins(kMov, {DstR(0, "x"), SrcR(1)}));
        ExpressionQuadPacked* merge = ValueOf(0);
        ASSERT_EQ(merge->kind, NODE_MERGE);
        ExpressionQuadPacked* old = LoadOf(0);
        ASSERT_NE(old, nullptr);
        T(Ins(kMov, {DstR(2, c.written), c.read}));
        EXPECT_EQ(Accesses(0, false).size(), 1u);  // no new load of r0
        ExpressionQuadPacked* read = P(ValueOf(2), 1);
        if (read->kind == NODE_SWIZZLE) read = P(read, 1);
        const ExpressionQuadPacked* expected = c.side == kNewValue ? LoadOf(1) : c.side == kOldValue ? old : merge;
        EXPECT_EQ(read, expected);
        // Components read through the forwarded value are real reads of the old-value load.
        EXPECT_EQ(old->unneededMask, c.oldUnneeded);
    }
}

TEST_F(PackedValues, ImmediatesWithEqualWordsShareOneLoad) {
    T(Ins(kMov, {DstR(0), ImmF({1.0f, 1.0f, 1.0f, 1.0f})}));
    T(Ins(kIadd, {DstR(1), SrcR(2), ImmI({FB(1.0f)})}));
    T(Ins(kMov, {DstR(3), ImmF({1.0f, 2.0f, 3.0f, 4.0f})}));
    size_t immediates = 0;
    for (uint32_t i = 0; i < Count(); ++i)
        if (N(i)->kind != 0 && N(i)->IsImmediateLoad()) ++immediates;
    EXPECT_EQ(immediates, 2u);
    EXPECT_EQ(P(ValueOf(1), 2), ValueOf(0));
    EXPECT_EQ(builder->literalTable.size(), 8u);  // four entries per immediate load

    // A stored immediate read back is the immediate load itself.
    T(Ins(kMov, {DstR(4), SrcR(3)}));
    EXPECT_EQ(ValueOf(4), ValueOf(3));
}

TEST_F(PackedValues, DeadStoresGoWithTheirMasksUnited) {
    // No load of r0 between the writes: one store remains, for both components.
    T(Ins(kMov, {DstR(0, "x"), SrcR(1)}));
    T(Ins(kMov, {DstR(0, "y"), SrcR(2)}));
    auto stores = Accesses(0, true);
    ASSERT_EQ(stores.size(), 1u);
    EXPECT_EQ(stores[0]->mask, 3);
    EXPECT_TRUE(stores[0]->memoryPredecessors.Contains(LoadOf(0)));

    // A load of the element between two stores keeps both, in order. The indexed store in
    // between keeps the load from taking the first store's value.
    Make(SHADER_TYPE_PIXEL, 8, {4});
    T(Ins(kMov, {XDst(0, 1), SrcR(1)}));
    T(Ins(kMov, {XRel(XDst(0, 0), 2), SrcR(3)}));
    T(Ins(kMov, {DstR(4), XSrc(0, 1)}));
    T(Ins(kMov, {XDst(0, 1), SrcR(5)}));
    std::vector<ExpressionQuadPacked*> plain;
    ExpressionQuadPacked* load = nullptr;
    for (uint32_t i = 0; i < Count(); ++i) {
        ExpressionQuadPacked* n = N(i);
        if (n->operands[1].value.tag != LITERAL_TAG_INDEXABLE_TEMP) continue;
        if (n->kind == NODE_STORE_FLOAT) plain.push_back(n);
        if (n->kind == NODE_LOAD_FLOAT) load = n;
    }
    ASSERT_EQ(plain.size(), 2u);
    ASSERT_NE(load, nullptr);
    ASSERT_EQ(CountOf(NODE_INDEXED_STORE_FLOAT), 1u);
    ExpressionQuadPacked* indexed = Nodes(NODE_INDEXED_STORE_FLOAT)[0];
    EXPECT_TRUE(load->memoryPredecessors.Contains(indexed));
    EXPECT_TRUE(load->memoryPredecessors.Contains(plain[0]));
    EXPECT_TRUE(plain[1]->memoryPredecessors.Contains(load));
    EXPECT_TRUE(plain[1]->memoryPredecessors.Contains(plain[0]));
    EXPECT_TRUE(plain[1]->memoryPredecessors.Contains(indexed));
    EXPECT_TRUE(indexed->memoryPredecessors.Contains(plain[0]));
}

TEST_F(PackedValues, IndexedStoresAreOrderedWhenTheirPlacesMayMeet) {
    struct Case {
        const char* what;
        ShaderOperand first, second;
        bool ordered;
    };
    const Case cases[] = {
        {"x0[r1.x] then x0[r2.x]", XRel(XDst(0, 0), 1), XRel(XDst(0, 0), 2), true},
        {"x0[1] then x0[2]", XDst(0, 1), XDst(0, 2), false},
        {"x0[r1.x] then x1[r2.x]", XRel(XDst(0, 0), 1), XRel(XDst(1, 0), 2), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Make(SHADER_TYPE_PIXEL, 8, {4, 4});
        T(Ins(kMov, {c.first, SrcR(3)}));
        const uint32_t firstId = Count() - 1;
        T(Ins(kMov, {c.second, SrcR(4)}));
        ExpressionQuadPacked* first = N(firstId);
        ExpressionQuadPacked* second = N(Count() - 1);
        ASSERT_TRUE(IsStoreKind(first->kind));
        ASSERT_TRUE(IsStoreKind(second->kind));
        EXPECT_EQ(second->memoryPredecessors.Contains(first), c.ordered);
    }
}

TEST_F(PackedValues, StreamAndSyncNodesAreNeverShared) {
    for (int32_t kind : {34, 35, 147}) {
        SCOPED_TRACE(kind);
        NewBlock();
        ExpressionQuadPacked node;
        node.kind = kind;
        builder->identifiers.NewIdentifier(node.operands[0].value, LITERAL_INTEGER);
        const uint32_t number = node.operands[0].value.lanes[0];
        builder->AddNode(&node);
        builder->AddNode(&node);
        EXPECT_EQ(CountOf(kind), 2u);
        EXPECT_TRUE(number >= builder->renameMapCapacity || builder->renameMap[number] == CDAGBuilder::kNone);
    }
    NewBlock();
    T(Ins(kSync, {}));
    T(Ins(kSync, {}));
    EXPECT_EQ(CountOf(147), 2u);
}

}  // namespace
