#include <gtest/gtest.h>

#include "framework/kernforge/jit/dag/CDAGContainerPacked.h"
#include "framework/kernforge/jit/dag/tests/DagTestSupport.h"

namespace {

using namespace dagtest;
using Builder = DagBuilder<ExpressionQuadPacked>;

class PackedMaskTest : public ::testing::Test {
protected:
    void SetUp() override {
        decl = MakeDeclarations(SHADER_TYPE_VERTEX, 8, {2});
        block = std::make_unique<CBasicBlockPacked>(decl.get(), 1, decl->GetRegisterCount());
        block->instructionCount = 8;
        c = static_cast<CDAGContainerPacked*>(block->container.get());
    }
    void LiveOut(std::initializer_list<int32_t> bits) {
        block->liveOut.Clear();
        for (int32_t b : bits) block->liveOut.Set(b);
    }
    // A store as the builder makes it: its mask is the instruction's write mask.
    static ExpressionQuadPacked* Written(ExpressionQuadPacked* store, uint8_t writeMask = 15) {
        store->mask = writeMask;
        return store;
    }
    // The builder's order of passes up to propagation.
    void InitializeAndPropagate() {
        c->RefineComponentMasks(MASK_PASS_INITIALIZE);
        c->RefineComponentMasks(MASK_PASS_PROPAGATE);
    }

    std::unique_ptr<CDeclarations> decl;
    std::unique_ptr<CBasicBlockPacked> block;
    CDAGContainerPacked* c = nullptr;
};

TEST_F(PackedMaskTest, StoresStartFromWhatLivesOn) {
    // A store whose x and z are live-out and whose y a later load of the block reads.
    LiveOut({8, 10});
    Builder b(*c);
    auto* value = b.Op(40, {b.Load(0), b.Load(4)});
    auto* store = b.Store(value, 8);
    auto* later = b.Load(8);
    later->mask = 2;
    later->memoryPredecessors.Append(store);
    b.Store(later, 12);
    auto* argument = b.Op(21, {});
    auto* address = b.Address(OPERAND_TYPE_OUTPUT, 0);
    address->mask = 6;
    c->RefineComponentMasks(MASK_PASS_INITIALIZE);
    EXPECT_EQ(store->mask, 7);
    EXPECT_EQ(store->unneededMask, 8);
    EXPECT_EQ(block->passCounter, 1);
    // Nodes that no root reaches keep their masks; arguments of resource accesses are whole.
    EXPECT_EQ(argument->mask, 0);
    EXPECT_EQ(address->mask, 6);
    EXPECT_EQ(value->mask, 0);
    EXPECT_EQ(value->unneededMask, 15);
    for (uint32_t i = 0; i < c->GetNodeCount(); ++i) EXPECT_EQ(c->GetNode(i)->done, 0);
}

TEST_F(PackedMaskTest, SwizzleMapsComponentsToTheSource) {
    LiveOut({8});  // only x of the stored register
    Builder b(*c);
    auto* load = b.Load(0);
    // x <- z, y <- w, z <- x, w <- y
    auto* swizzle = b.Op(NODE_SWIZZLE, {load});
    swizzle->operands[2].value = Immediate(0x4E);
    swizzle->operandCount = 3;
    Written(b.Store(swizzle, 8));
    InitializeAndPropagate();
    EXPECT_EQ(swizzle->mask, 1);
    EXPECT_EQ(swizzle->operands[1].mask, 4);
    EXPECT_EQ(load->mask, 4);
    EXPECT_EQ(load->unneededMask, 11);
}

TEST_F(PackedMaskTest, DoublePairsAndConversions) {
    struct Case {
        int32_t kind;
        int32_t neededComponent;  // flat offset of the live-out component
        uint8_t sourceMask;
    } cases[] = {
        {159, 1, 3},   // dadd needing y: both halves of the first double, in both sources
        {157, 2, 12},  // dmul needing z: the second double
        {170, 1, 12},  // dtof needing y: the second double of its source
        {170, 0, 3},
        {171, 2, 2},   // dtod needing z: the source's y
        {171, 0, 1},
    };
    for (const Case& cs : cases) {
        SetUp();
        LiveOut({8 + cs.neededComponent});
        Builder b(*c);
        auto* a = b.Load(0);
        auto* s = b.Load(4);
        auto* op = cs.kind == 159 || cs.kind == 157 ? b.Op(cs.kind, {a, s}) : b.Op(cs.kind, {a});
        Written(b.Store(op, 8));
        InitializeAndPropagate();
        EXPECT_EQ(a->mask, cs.sourceMask) << cs.kind;
        if (cs.kind == 159 || cs.kind == 157) {
            EXPECT_EQ(s->mask, cs.sourceMask) << cs.kind;
        }
    }
}

TEST_F(PackedMaskTest, OtherPropagationRules) {
    LiveOut({8, 9, 10, 11});
    Builder b(*c);
    auto* value = b.Load(0);
    auto* count = b.Load(4);
    auto* shift = b.Op(65, {value, count});  // shifts by the first component of operand 2
    Written(b.Store(shift, 8));

    auto* x = b.Load(12);
    auto* y = b.Load(16);
    auto* dot = b.Op(NODE_DOT_PRODUCT, {x, y});
    dot->operands[3].value = Immediate(7);
    dot->operandCount = 4;
    Written(b.Store(dot, 9));

    // A merge feeds each side the needed components of its own part of the mask.
    auto* newer = b.Load(20);
    auto* older = b.Load(24);
    auto* merge = b.Op(NODE_MERGE, {newer, older});
    merge->operands[3].value = Immediate(0x3);
    merge->operandCount = 4;
    Written(b.Store(merge, 8));
    InitializeAndPropagate();
    EXPECT_EQ(value->mask, 15);
    EXPECT_EQ(count->mask, 1);
    EXPECT_EQ(count->unneededMask, 14);
    EXPECT_EQ(x->mask, 7);
    EXPECT_EQ(y->mask, 7);
    EXPECT_EQ(newer->mask, 3);
    EXPECT_EQ(older->mask, 12);
    EXPECT_EQ(newer->unneededMask, 12);
}

TEST_F(PackedMaskTest, MergeFromAConditionalMoveKeepsTheOldValueWhole) {
    LiveOut({8, 9, 10, 11});
    Builder b(*c);
    auto* newer = b.Load(20);
    auto* older = b.Load(24);
    auto* merge = b.Op(NODE_MERGE, {newer, older});
    merge->operands[3].value = Immediate(0x41);
    merge->operandCount = 4;
    Written(b.Store(merge, 8));
    InitializeAndPropagate();
    EXPECT_EQ(older->mask, 14);
    EXPECT_EQ(older->unneededMask, 0);
}

class MergeBypassTest : public PackedMaskTest {
protected:
    // new value, old value, merge under `m`, its store; the merge's mask is `needed`.
    void Build(uint32_t m, uint8_t needed) {
        Builder b(*c);
        newer = b.Load(20);
        newer->mask = 15;
        older = b.Load(24);
        older->mask = 15;
        merge = b.Op(NODE_MERGE, {newer, older});
        merge->operands[3].value = Immediate(m);
        merge->operandCount = 4;
        merge->mask = needed;
        store = b.Store(merge, 8);
        store->mask = needed;
    }
    ExpressionQuadPacked* newer = nullptr;
    ExpressionQuadPacked* older = nullptr;
    ExpressionQuadPacked* merge = nullptr;
    ExpressionQuadPacked* store = nullptr;
};

TEST_F(MergeBypassTest, AllNeededComponentsFromTheNewValue) {
    Build(0x3, 0x3);
    c->RefineComponentMasks(MASK_PASS_BYPASS_MERGES);
    EXPECT_EQ(merge->kind, 0);
    EXPECT_EQ(store->operands[0].node, newer);
    EXPECT_EQ(store->operands[0].value, newer->operands[0].value);
    EXPECT_TRUE(newer->users.Contains(store));
    EXPECT_FALSE(newer->users.Contains(merge));
    EXPECT_EQ(store->mask, 15);
    EXPECT_TRUE(store->memoryPredecessors.Contains(older));
}

TEST_F(MergeBypassTest, AllNeededComponentsFromTheOldValue) {
    Build(0x3, 0xC);
    c->RefineComponentMasks(MASK_PASS_BYPASS_MERGES);
    EXPECT_EQ(merge->kind, 0);
    EXPECT_EQ(store->operands[0].node, older);
    EXPECT_EQ(store->mask, 0xC);
    EXPECT_TRUE(older->users.Contains(store));
}

TEST_F(MergeBypassTest, ComponentsFromBothSidesKeepTheMerge) {
    Build(0x3, 0x5);
    c->RefineComponentMasks(MASK_PASS_BYPASS_MERGES);
    EXPECT_EQ(merge->kind, NODE_MERGE);
    EXPECT_EQ(store->operands[0].node, merge);
}

TEST_F(PackedMaskTest, BypassPassDropsUnneededNodesAndRedundantStores) {
    Builder b(*c);
    auto* load = b.Load(4);
    load->mask = 15;
    auto* same = b.Store(load, 4);  // writes back what it just read
    same->mask = 15;
    auto* unused = b.Op(41, {load});  // no component needed
    auto* other = b.Load(8);
    other->mask = 1;
    auto* kept = b.Store(other, 12);
    kept->mask = 1;
    c->RefineComponentMasks(MASK_PASS_BYPASS_MERGES);
    EXPECT_EQ(same->kind, 0);
    EXPECT_EQ(unused->kind, 0);
    EXPECT_FALSE(load->users.Contains(unused));
    EXPECT_EQ(kept->kind, 9);
    EXPECT_EQ(other->maskPassStamp, block->passCounter);
}

TEST_F(PackedMaskTest, RewiringAMergeIntoAnOutput) {
    Builder b(*c);
    auto* outputRegister = b.Address(OPERAND_TYPE_OUTPUT, 1);
    auto* newer = b.Load(20);
    auto* older = b.Op(4, {outputRegister});  // the output's old value
    auto* merge = b.Op(NODE_MERGE, {newer, older});
    merge->operands[3].value = Immediate(0x6);
    merge->operandCount = 4;
    auto* out = b.StoreTo(merge, outputRegister);
    out->unneededMask = 0xF;
    c->RefineComponentMasks(MASK_PASS_REWIRE_MERGES);
    EXPECT_EQ(out->operands[0].node, newer);
    EXPECT_EQ(out->mask, 6);
    EXPECT_EQ(out->unneededMask, 9);
    EXPECT_TRUE(newer->users.Contains(out));
    EXPECT_FALSE(newer->users.Contains(merge));
    EXPECT_FALSE(older->users.Contains(merge));

    // A merge of all four components makes its output users whole.
    SetUp();
    Builder b2(*c);
    auto* reg = b2.Address(OPERAND_TYPE_OUTPUT, 1);
    auto* whole = b2.Op(NODE_MERGE, {b2.Load(20), b2.Load(24)});
    whole->operands[3].value = Immediate(0xF);
    whole->operandCount = 4;
    auto* out2 = b2.StoreTo(whole, reg);
    out2->mask = 1;
    out2->unneededMask = 0xE;
    c->RefineComponentMasks(MASK_PASS_REWIRE_MERGES);
    EXPECT_EQ(out2->mask, 15);
    EXPECT_EQ(out2->unneededMask, 0);
    EXPECT_EQ(out2->operands[0].node, whole);
}

TEST_F(PackedMaskTest, LocalUsesFollowComponents) {
    // Reads and writes are recorded when a node is added, for the components it uses.
    Builder b(*c);
    ExpressionQuadPacked load;  // x and z of flat 4
    load.kind = 4;
    load.mask = 5;
    load.operands[1].value = TempComponent(4);
    b.Add(load);
    ExpressionQuadPacked store;
    store.kind = 9;
    store.mask = 2;
    store.operands[1].value = TempComponent(8);
    b.Add(store);
    ExpressionQuadPacked unneeded;
    unneeded.kind = 4;
    unneeded.mask = 3;
    unneeded.unneededMask = 3;
    unneeded.operands[1].value = TempComponent(12);
    b.Add(unneeded);
    const BitSet& used = c->GetLocalUseSet();
    EXPECT_TRUE(used.Test(4));
    EXPECT_FALSE(used.Test(5));
    EXPECT_TRUE(used.Test(6));
    EXPECT_FALSE(used.Test(12));
    EXPECT_TRUE(c->GetLocalDefSet().Test(9));
    EXPECT_FALSE(c->GetLocalDefSet().Test(8));
}

TEST_F(PackedMaskTest, ResetFreesTheNodes) {
    c->ReserveNode();
    EXPECT_EQ(c->GetNodeChunkCount(), 3u);  // 5 x 8 / 16 + 1
    c->Reset();
    EXPECT_EQ(c->GetNodeCapacity(), 0u);
    EXPECT_EQ(c->GetNodeChunkCount(), 0u);
    c->ReserveNode();
    EXPECT_EQ(c->GetNodeCapacity(), 48u);
}

}  // namespace
