#include <gtest/gtest.h>

#include <vector>

#include "framework/kernforge/jit/dag/CDAGContainerPacked.h"
#include "framework/kernforge/jit/dag/CDAGContainerScalar.h"
#include "framework/kernforge/jit/dag/tests/DagTestSupport.h"

namespace {

using namespace dagtest;
using Builder = DagBuilder<ExpressionQuadScalar>;

std::vector<int32_t> Bits(const BitSet& s) {
    std::vector<int32_t> bits;
    for (int32_t b = 0; b < static_cast<int32_t>(s.BitCount()); ++b)
        if (s.Test(b)) bits.push_back(b);
    return bits;
}

// Three Scalar blocks in program order: b0 falls through to b1 and branches to b2, b1 falls
// through to b2. The analyses run as the flow graph runs them.
class BlockChain : public ::testing::Test {
protected:
    void Make(int32_t shaderType) {
        decl = MakeDeclarations(shaderType, 8, {2});
        blocks.clear();
        for (uint32_t i = 0; i < 3; ++i) {
            blocks.push_back(
                std::make_unique<CBasicBlockScalar>(decl.get(), i, decl->GetRegisterCount()));
            blocks.back()->instructionCount = 4;
        }
        b(0).fallThrough = &b(1);
        b(0).branchTarget = &b(2);
        b(1).fallThrough = &b(2);
        for (uint32_t i = 0; i + 1 < 3; ++i) {
            b(i).next = &b(i + 1);
            b(i + 1).previous = &b(i);
        }
    }
    CBasicBlockScalar& b(uint32_t i) { return *blocks[i]; }
    Builder Build(uint32_t i) { return Builder(*b(i).container); }

    // Last to first, starting again from the last after any change.
    void Liveness() {
        for (bool changed = true; changed;) {
            changed = false;
            for (size_t i = blocks.size(); i-- > 0 && !changed;) changed = blocks[i]->UpdateLiveness();
        }
    }
    void Variance() {
        for (bool changed = true; changed;) {
            changed = false;
            for (size_t i = 0; i < blocks.size() && !changed; ++i) changed = blocks[i]->UpdateVariance();
        }
    }
    void NeededLiveness() {
        for (bool changed = true; changed;) {
            changed = false;
            for (size_t i = blocks.size(); i-- > 0 && !changed;)
                changed = blocks[i]->UpdateNeededLiveness();
        }
    }

    std::unique_ptr<CDeclarations> decl;
    std::vector<std::unique_ptr<CBasicBlockScalar>> blocks;
};

TEST_F(BlockChain, Liveness) {
    Make(SHADER_TYPE_PIXEL);
    Build(0).Store(nullptr, 0);                        // b0 writes t0.x
    auto b1 = Build(1);
    b1.Store(b1.Load(0), 4);                           // b1: t1.x = t0.x
    auto b2 = Build(2);
    b2.Op(41, {b2.Load(4), b2.Load(8)});               // b2 reads t1.x and t2.x

    EXPECT_EQ(Bits(b(2).liveOut).size(), b(2).liveOut.BitCount());  // all ones at first
    Liveness();
    EXPECT_TRUE(b(2).liveOut.IsKnownClear());  // no successors
    EXPECT_EQ(Bits(b(2).liveIn), (std::vector<int32_t>{4, 8}));
    EXPECT_EQ(Bits(b(1).liveOut), (std::vector<int32_t>{4, 8}));
    EXPECT_EQ(Bits(b(1).liveIn), (std::vector<int32_t>{0, 8}));
    EXPECT_EQ(Bits(b(0).liveOut), (std::vector<int32_t>{0, 4, 8}));
    EXPECT_EQ(Bits(b(0).liveIn), (std::vector<int32_t>{4, 8}));
    EXPECT_FALSE(b(0).UpdateLiveness());

    // Live-out tests of single nodes.
    auto more = Build(1);
    auto* live = more.Store(nullptr, 4);
    auto* dead = more.Store(nullptr, 12);
    auto* out = more.StoreTo(more.Load(1), more.Address(OPERAND_TYPE_OUTPUT, 0));
    EXPECT_TRUE(b(1).IsLiveOut(live));
    EXPECT_FALSE(b(1).IsLiveOut(dead));
    EXPECT_TRUE(b(1).IsLiveOut(out));
    EXPECT_FALSE(b(1).IsLiveOut(nullptr));
    dead->kind = 0;
    live->kind = 0;
    EXPECT_FALSE(b(1).IsLiveOut(live));
    // An indexed store is live-out when any element's component is.
    ExpressionQuadScalar indexed;
    indexed.kind = 16;
    indexed.arrayIndex = 0;
    indexed.componentOffset = 4;
    EXPECT_FALSE(b(1).IsLiveOut(&indexed));
    b(1).liveOut.Set(decl->GetFlatComponentIndex(0, 1, 1));
    EXPECT_TRUE(b(1).IsLiveOut(&indexed));
}

TEST_F(BlockChain, VarianceAcrossBlocks) {
    Make(SHADER_TYPE_COMPUTE);
    // Compute shaders keep their thread registers in the first flat registers.
    auto t = [&](int32_t reg) { return static_cast<uint32_t>(decl->GetFlatComponentIndex(-1, reg, 0)); };
    const int32_t t0 = t(0), t1 = t(1), t2 = t(2), t3 = t(3), t4 = t(4), t5 = t(5);
    auto b0 = Build(0);
    b0.Store(b0.Op(4, {b0.Address(OPERAND_TYPE_INPUT, 0)}), t0);  // t0.x varying
    b0.Store(b0.Load(t3), t2);                                    // t2.x uniform
    auto b1 = Build(1);
    b1.Store(b1.Load(t0), t1);                                    // t1.x = t0.x
    b1.Store(b1.Load(t2), t4);                                    // t4.x = t2.x
    auto b2 = Build(2);
    auto* readVarying = b2.Load(t1);
    auto* readUniform = b2.Load(t2);
    auto* readUniform2 = b2.Load(t4);
    auto* immediate = b2.Load(t0);
    immediate->operands[1].value = Immediate(3);
    auto* thread = b2.Load(static_cast<uint32_t>(
        decl->GetFlatComponentIndex(-1, decl->GetThreadIdRegister(), 1)));
    for (auto* n : {readVarying, readUniform, readUniform2, immediate, thread}) b2.Store(n, t5);

    Variance();
    EXPECT_EQ(Bits(b(0).varyingOut), (std::vector<int32_t>{t0}));
    EXPECT_EQ(Bits(b(1).varyingIn), (std::vector<int32_t>{t0}));
    EXPECT_EQ(Bits(b(1).varyingOut), (std::vector<int32_t>{t0, t1}));
    EXPECT_EQ(b(1).varyingInputChanged, 1);
    EXPECT_TRUE(b(2).IsVaryingInput(readVarying));
    EXPECT_FALSE(b(2).IsVaryingInput(readUniform));
    EXPECT_FALSE(b(2).IsVaryingInput(readUniform2));
    EXPECT_FALSE(b(2).IsVaryingInput(immediate));
    EXPECT_TRUE(b(2).IsVaryingInput(thread));
    EXPECT_EQ(b(1).varyingBranch, 0);

    // A block inside divergent control flow makes every temp it writes varying.
    b(1).divergent = 1;
    b(2).varyingInputChanged = 0;
    Variance();
    EXPECT_EQ(Bits(b(1).varyingOut), (std::vector<int32_t>{t0, t1, t4}));
    EXPECT_EQ(b(2).varyingInputChanged, 1);
    EXPECT_TRUE(b(2).IsVaryingInput(readUniform2));
}

TEST_F(BlockChain, VaryingInputRules) {
    Make(SHADER_TYPE_COMPUTE);
    auto bld = Build(1);
    auto* earlier = bld.Store(nullptr, 4);
    auto* load = bld.Load(4);
    load->memoryPredecessors.Append(earlier);
    EXPECT_FALSE(b(1).IsVaryingInput(load));
    b(1).divergent = 1;
    EXPECT_TRUE(b(1).IsVaryingInput(load));  // an in-block write under divergence
    b(1).divergent = 0;
    earlier->varying = 1;
    EXPECT_TRUE(b(1).IsVaryingInput(load));
    earlier->varying = 0;
    auto* value = bld.Load(0);
    value->varying = 1;
    earlier->operands[0].node = value;
    EXPECT_TRUE(b(1).IsVaryingInput(load));

    // The this-pointer and interface files never vary.
    auto* thisPointer = bld.Load(0);
    thisPointer->arrayIndex = decl->GetTempArrayCount();
    EXPECT_FALSE(b(1).IsVaryingInput(thisPointer));

    // Indexed loads: a base with a type is an address, not an x# array.
    ExpressionQuadScalar indexed;
    indexed.kind = 12;
    indexed.arrayIndex = 0;
    indexed.componentOffset = 0;
    EXPECT_FALSE(b(1).IsVaryingInput(&indexed));
    b(1).varyingInAccumulator.Set(decl->GetFlatComponentIndex(0, 1, 0));
    EXPECT_TRUE(b(1).IsVaryingInput(&indexed));
    indexed.operands[1].value.kind = LITERAL_ADDRESS;
    EXPECT_FALSE(b(1).IsVaryingInput(&indexed));
    EXPECT_FALSE(b(1).IsVaryingInput(nullptr));
}

TEST_F(BlockChain, NeededLiveness) {
    Make(SHADER_TYPE_PIXEL);
    auto b0 = Build(0);
    b0.Store(b0.Load(12), 0);                           // t0.x = t3.x
    auto b1 = Build(1);
    b1.Store(b1.Load(0), 4);                            // t1.x = t0.x: needed by b2's output
    b1.Store(b1.Load(8), 12);                           // t3.x = t2.x: nobody needs it
    // Needed values are those that resource reads depend on, through temps and blocks; an
    // output itself is never needed-out.
    auto b2 = Build(2);
    auto* out = b2.StoreTo(b2.Op(25, {b2.Load(4)}), b2.Address(OPERAND_TYPE_OUTPUT, 0));
    auto* unsampled = b2.StoreTo(b2.Load(20), b2.Address(OPERAND_TYPE_OUTPUT, 1));
    Liveness();
    NeededLiveness();
    EXPECT_EQ(Bits(b(2).neededIn), (std::vector<int32_t>{4}));
    EXPECT_EQ(Bits(b(1).neededIn), (std::vector<int32_t>{0}));
    EXPECT_EQ(Bits(b(0).neededOut), (std::vector<int32_t>{0, 4}));
    EXPECT_EQ(Bits(b(0).neededIn), (std::vector<int32_t>{4, 12}));
    EXPECT_FALSE(b(2).IsNeededOut(out));
    EXPECT_EQ(unsampled->operands[0].node->needed, 0);

    // A store whose memory successor is needed is needed.
    auto more = Build(1);
    auto* store = more.Store(nullptr, 24);
    EXPECT_FALSE(b(1).IsNeededOut(store));
    auto* reader = more.Load(24);
    store->memorySuccessors.Append(reader);
    reader->needed = 1;
    EXPECT_TRUE(b(1).IsNeededOut(store));
}

TEST_F(BlockChain, NoNeededSetsOutsidePixelShaders) {
    Make(SHADER_TYPE_VERTEX);
    EXPECT_FALSE(b(0).neededIn.IsAllocated());
    EXPECT_FALSE(b(0).neededOut.IsAllocated());
    EXPECT_FALSE(b(0).UpdateNeededLiveness());
    Make(SHADER_TYPE_PIXEL);
    EXPECT_TRUE(b(0).neededOut.IsAllocated());
    EXPECT_FALSE(b(0).neededOut.IsKnownClear());
}

TEST_F(BlockChain, UnlinkingABlock) {
    Make(SHADER_TYPE_PIXEL);
    // b0 reaches the empty b1 by falling through and as a case; b1's next is b2.
    b(0).branchTarget = nullptr;
    b(0).AddCaseTarget(&b(1));
    b(0).AddCaseTarget(&b(2));
    b(0).structureEnd = &b(1);
    EXPECT_EQ(b(0).firstCaseTarget, &b(1));
    b(0).RedirectSuccessor(&b(1));
    EXPECT_EQ(b(0).fallThrough, &b(2));
    EXPECT_EQ(b(0).caseTargets, (std::vector<CBasicBlock*>{&b(2), &b(2)}));
    EXPECT_EQ(b(0).firstCaseTarget, &b(2));
    EXPECT_EQ(b(0).structureEnd, &b(2));
    EXPECT_EQ(b(2).predecessors, (std::vector<CBasicBlock*>{&b(0)}));
    EXPECT_EQ(b(0).Successors(), (std::vector<CBasicBlock*>{&b(2), &b(2), &b(2)}));

    // Only the structure link named the block: no predecessor is added.
    b(1).structureEnd = &b(0);
    b(1).RedirectSuccessor(&b(0));
    EXPECT_EQ(b(1).structureEnd, &b(1));
    EXPECT_TRUE(b(1).predecessors.empty());

    // Liveness over the relinked blocks goes straight from b0 to b2.
    auto b2 = Build(2);
    b2.Load(8);
    Liveness();
    EXPECT_EQ(Bits(b(0).liveOut), (std::vector<int32_t>{8}));
}

TEST(BasicBlock, PackedStoreMaskFromLaterReadsAndLiveOut) {
    auto decl = MakeDeclarations(SHADER_TYPE_VERTEX, 4);
    CBasicBlockPacked block(decl.get(), 0, decl->GetRegisterCount());
    block.liveOut.Clear();
    block.liveOut.Set(8);
    block.liveOut.Set(10);
    DagBuilder<ExpressionQuadPacked> bld(*block.container);
    auto* store = bld.Store(nullptr, 8);
    auto* later = bld.Load(8);
    later->mask = 2;
    store->memorySuccessors.Append(later);
    block.MarkLiveComponents(store);
    EXPECT_EQ(store->mask, 7);
    EXPECT_TRUE(block.IsLiveOut(store));
    store->mask = 2;
    EXPECT_FALSE(block.IsLiveOut(store));
    // Outputs keep what they have.
    auto* out = bld.StoreTo(later, bld.Address(OPERAND_TYPE_OUTPUT, 0));
    out->mask = 1;
    block.MarkLiveComponents(out);
    EXPECT_EQ(out->mask, 1);
    EXPECT_TRUE(block.IsLiveOut(out));
}

}  // namespace
