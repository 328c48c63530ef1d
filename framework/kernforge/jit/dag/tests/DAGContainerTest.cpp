#include <gtest/gtest.h>

#include <algorithm>

#include "framework/kernforge/jit/dag/CDAGContainerScalar.h"
#include "framework/kernforge/jit/dag/tests/DagTestSupport.h"

namespace {

using namespace dagtest;
using Builder = DagBuilder<ExpressionQuadScalar>;

class DAGContainerTest : public ::testing::Test {
protected:
    void SetUp() override { Make(SHADER_TYPE_PIXEL); }
    void Make(int32_t shaderType, std::initializer_list<int32_t> arrays = {}) {
        decl = MakeDeclarations(shaderType, 8, arrays);
        block = std::make_unique<CBasicBlockScalar>(decl.get(), 1, decl->GetRegisterCount());
        block->instructionCount = 4;
        c = static_cast<CDAGContainerScalar*>(block->container.get());
    }
    // Only these components are live after the block.
    void LiveOut(std::initializer_list<int32_t> bits) {
        block->liveOut.Clear();
        for (int32_t b : bits) block->liveOut.Set(b);
    }

    std::unique_ptr<CDeclarations> decl;
    std::unique_ptr<CBasicBlockScalar> block;
    CDAGContainerScalar* c = nullptr;
};

TEST_F(DAGContainerTest, EmptyContainer) {
    c->Schedule(false);
    EXPECT_EQ(c->GetScheduleLength(), 0u);
    c->ComputeVaryingWrites();
    c->ComputeNeededUseDef();
    c->RemoveDeadNodes();
    for (const BitSet* s : {&c->GetLocalUseSet(), &c->GetLocalDefSet(), &c->GetVaryingWriteSet(),
                            &c->GetUniformWriteSet(), &c->GetNeededUseSet(), &c->GetNeededDefSet()})
        EXPECT_TRUE(s->IsKnownClear());
}

TEST_F(DAGContainerTest, ScheduleOrder) {
    Builder b(*c);
    auto* earlier = b.Store(nullptr, 12);       // 0: a memory predecessor
    auto* order = b.Op(147, {});                // 1: an order predecessor ("sync" result)
    auto* a = b.Load(0);                        // 2
    auto* bb = b.Load(1);                       // 3
    auto* sum = b.Op(41, {a, bb});              // 4
    auto* store = b.Store(sum, 4);              // 5
    auto* second = b.Store(sum, 5);             // 6: a follower of sum
    sum->orderPredecessors.Append(order);
    store->memoryPredecessors.Append(earlier);
    earlier->kind = 9;

    c->Schedule(false);
    // earlier is a root of its own (id 0) and comes first; then, for the store: the order
    // predecessor, operand 1's and operand 2's producers, the sum, and its follower right
    // after it, then the memory predecessor (done already) and the store itself.
    EXPECT_EQ(ScheduleOf(*c),
              (std::vector<uint32_t>{Id(earlier), Id(order), Id(a), Id(bb), Id(sum), Id(second),
                                     Id(store)}));
    for (uint32_t i = 0; i < c->GetNodeCount(); ++i) {
        EXPECT_EQ(c->GetNode(i)->done, 0);  // marks are cleared again
        EXPECT_EQ(c->GetNode(i)->id, static_cast<int32_t>(i));
    }
    EXPECT_TRUE(earlier->memorySuccessors.Contains(store));
}

TEST_F(DAGContainerTest, MemoryPredecessorsAfterProducers) {
    Builder b(*c);
    auto* value = b.Load(0);        // 0
    auto* prior = b.Load(4);        // 1: a read of the component the store writes
    auto* store = b.Store(value, 4);  // 2
    store->memoryPredecessors.Append(prior);
    auto* shared = b.Load(8);       // 3: needed by two roots
    auto* s1 = b.Store(shared, 9);  // 4
    auto* s2 = b.Store(shared, 10); // 5
    c->Schedule(false);
    const auto order = ScheduleOf(*c);
    // The followers of `shared` are pushed in list order, so the last one comes out first.
    EXPECT_EQ(order, (std::vector<uint32_t>{Id(value), Id(prior), Id(store), Id(shared), Id(s2),
                                            Id(s1)}));
    EXPECT_EQ(std::count(order.begin(), order.end(), Id(shared)), 1);
}

TEST_F(DAGContainerTest, DeadStoresAndTheRemovalCascade) {
    LiveOut({8});
    Builder b(*c);
    auto* x = b.Load(0);                 // 0
    auto* y = b.Load(1);                 // 1
    auto* sum = b.Op(41, {x, y});        // 2
    auto* neg = b.Op(101, {sum});        // 3
    auto* dead = b.Store(neg, 4);        // 4: not live-out, nobody reads it
    auto* kept = b.Store(x, 8);          // 5: live-out, although nothing in the block reads it
    auto* output = b.StoreTo(y, b.Address(OPERAND_TYPE_OUTPUT, 0));  // 6, 7

    c->Schedule(false);
    EXPECT_EQ(dead->kind, 0);
    EXPECT_EQ(ScheduleOf(*c), (std::vector<uint32_t>{Id(x), Id(kept), Id(y), 6, Id(output)}));
    // The dropped store's inputs stay until dead nodes are removed, and then go in a cascade.
    EXPECT_EQ(neg->kind, 101);
    c->RemoveDeadNodes();
    EXPECT_EQ(neg->kind, 0);
    EXPECT_EQ(sum->kind, 0);
    EXPECT_EQ(x->kind, 4);
    EXPECT_EQ(y->kind, 4);
    EXPECT_FALSE(y->users.Contains(sum));
    EXPECT_FALSE(neg->followers.Contains(dead));
    EXPECT_EQ(ScheduleOf(*c), (std::vector<uint32_t>{Id(x), Id(kept), Id(y), 6, Id(output)}));
}

TEST_F(DAGContainerTest, RaisedExceptionIsKeptAndScheduled) {
    Builder b(*c);
    auto* unused = b.Load(0);       // 0: read by nobody, goes
    auto* raise = b.Op(33, {});     // 1: an exception nobody reads must still be raised
    c->Schedule(false);
    c->RemoveDeadNodes();
    EXPECT_EQ(unused->kind, 0);
    EXPECT_EQ(raise->kind, 33);
    EXPECT_EQ(ScheduleOf(*c), (std::vector<uint32_t>{Id(raise)}));
}

TEST_F(DAGContainerTest, PruningDropsDeadFollowersAndRemovedEntries) {
    LiveOut({8});
    Builder b(*c);
    auto* v = b.Load(0);
    auto* live = b.Store(v, 8);
    auto* deadFollower = b.Store(v, 9);   // a follower that no one needs
    auto* gone = b.Op(41, {v});
    gone->kind = 0;                       // removed earlier: its user entry is stale
    auto* earlier = b.Load(9);
    live->memoryPredecessors.Append(earlier);
    earlier->kind = 0;
    c->Schedule(true);
    EXPECT_EQ(deadFollower->kind, 0);
    EXPECT_FALSE(v->followers.Contains(deadFollower));
    EXPECT_FALSE(v->users.Contains(gone));
    EXPECT_TRUE(live->memoryPredecessors.Empty());
    EXPECT_EQ(ScheduleOf(*c), (std::vector<uint32_t>{Id(v), Id(live)}));
}

TEST_F(DAGContainerTest, ScheduleGrowsAcrossChunks) {
    block->instructionCount = 60;
    Builder b(*c);
    std::vector<uint32_t> expected;
    for (uint32_t i = 0; i < 113; ++i) {
        auto* s = b.Store(nullptr, i % 32);
        expected.push_back(Id(s));
    }
    EXPECT_EQ(c->GetScheduleChunkCount(), 0u);
    c->Schedule(false);
    EXPECT_EQ(c->GetScheduleChunkCount(), 14u);
    EXPECT_EQ(c->GetScheduleCapacity(), 224u);
    EXPECT_EQ(ScheduleOf(*c), expected);

    // Twelve entries fit in the first growth of 7 chunks (112 entries) after a Reset, which
    // keeps the chunks.
    c->Reset();
    EXPECT_EQ(c->GetScheduleChunkCount(), 14u);
    Builder again(*c);
    for (int i = 0; i < 12; ++i) again.Store(nullptr, 3);
    c->Schedule(false);
    EXPECT_EQ(c->GetScheduleLength(), 12u);
    EXPECT_EQ(c->GetScheduleChunkCount(), 14u);
}

TEST_F(DAGContainerTest, FirstScheduleGrowthIsSevenChunks) {
    Builder b(*c);
    b.Store(nullptr, 0);
    c->Schedule(false);
    EXPECT_EQ(c->GetScheduleChunkCount(), 7u);
    EXPECT_EQ(c->GetScheduleCapacity(), 112u);
}

TEST_F(DAGContainerTest, NodeStorage) {
    // The first reservation of a block of k instructions makes 5k / 16 + 1 chunks; the node
    // pointers stay valid while the storage grows.
    block->instructionCount = 7;
    c->ReserveNode();
    EXPECT_EQ(c->GetNodeChunkCount(), 3u);
    Builder b(*c);
    auto* first = b.Load(0);
    for (int i = 0; i < 100; ++i) b.Load(1);
    EXPECT_EQ(first, c->GetNode(0));
    EXPECT_EQ(first->operands[1].value, TempComponent(0));
    EXPECT_GE(c->GetNodeCapacity(), 101u);
    // A Scalar container keeps its storage across Reset.
    c->Reset();
    EXPECT_EQ(c->GetNodeCount(), 0u);
    EXPECT_GE(c->GetNodeCapacity(), 101u);
}

TEST_F(DAGContainerTest, LocalUsesAndDefinitions) {
    Make(SHADER_TYPE_PIXEL, {3});
    Builder b(*c);
    b.Load(1);                 // read before the write: used
    b.Store(nullptr, 1);
    b.Store(nullptr, 2);
    b.Load(2);                 // read after the write: not used
    ExpressionQuadScalar indexed;
    indexed.kind = 12;
    indexed.arrayIndex = 0;    // a read through a computed index of x0, component 2
    indexed.componentOffset = 8;
    c->ReserveNode();
    c->AddNode(&indexed, 2);
    // Accesses of the this-pointer and interface files are not temps.
    ExpressionQuadScalar thisPointer;
    thisPointer.kind = 4;
    thisPointer.arrayIndex = static_cast<int32_t>(decl->GetIndexableTempCount());
    thisPointer.operands[1].value = TempComponent(7);
    c->ReserveNode();
    c->AddNode(&thisPointer, 0);

    const BitSet& used = c->GetLocalUseSet();
    const BitSet& defined = c->GetLocalDefSet();
    EXPECT_TRUE(used.Test(1));
    EXPECT_TRUE(defined.Test(1));
    EXPECT_FALSE(used.Test(2));
    EXPECT_TRUE(defined.Test(2));
    EXPECT_FALSE(used.Test(7));
    for (int32_t i = 0; i < 3; ++i) EXPECT_TRUE(used.Test(decl->GetFlatComponentIndex(0, i, 2)));
    c->Reset();
    EXPECT_TRUE(c->GetLocalUseSet().IsKnownClear());
}

TEST_F(DAGContainerTest, VaryingWrites) {
    Make(SHADER_TYPE_COMPUTE, {2});
    // Compute shaders keep their thread registers in the first flat registers.
    auto t = [&](int32_t reg) { return decl->GetFlatComponentIndex(-1, reg, 0); };
    const int32_t threadId = t(decl->GetThreadIdRegister());
    block->varyingInAccumulator.Set(t(0));  // t0.x arrives varying
    Builder b(*c);
    auto* fromVarying = b.Load(t(0));
    auto* uniform = b.Load(t(1));
    auto* input = b.Op(4, {b.Address(OPERAND_TYPE_INPUT, 0)});
    auto* lane = b.Load(static_cast<uint32_t>(threadId));
    auto* mixed = b.Op(41, {uniform, lane});
    b.Store(fromVarying, t(2));
    b.Store(uniform, t(3));
    b.Store(input, t(4));
    b.Store(mixed, t(5));
    auto* test = b.Op(119, {mixed});
    b.Op(121, {test});  // branch on the test
    auto* raw = b.Op(134, {});
    ExpressionQuadScalar arrayStore;
    arrayStore.kind = 16;
    arrayStore.arrayIndex = 0;
    arrayStore.componentOffset = 4;
    arrayStore.operands[0].node = raw;
    arrayStore.operands[0].value = raw->operands[0].value;
    b.Add(arrayStore);

    c->ComputeVaryingWrites();
    EXPECT_EQ(fromVarying->varying, 1);
    EXPECT_EQ(uniform->varying, 0);
    EXPECT_EQ(input->varying, 1);
    EXPECT_EQ(lane->varying, 1);
    EXPECT_EQ(mixed->varying, 1);
    EXPECT_EQ(raw->varying, 1);
    EXPECT_EQ(block->varyingBranch, 1);
    const BitSet& varyingSet = c->GetVaryingWriteSet();
    const BitSet& uniformSet = c->GetUniformWriteSet();
    for (int32_t bit : {t(2), t(4), t(5)}) {
        EXPECT_TRUE(varyingSet.Test(bit)) << bit;
        EXPECT_FALSE(uniformSet.Test(bit)) << bit;
    }
    EXPECT_TRUE(uniformSet.Test(t(3)));
    EXPECT_FALSE(varyingSet.Test(t(3)));
    for (int32_t i = 0; i < 2; ++i) EXPECT_TRUE(varyingSet.Test(decl->GetFlatComponentIndex(0, i, 1)));

    // Inside divergent control flow every temp store writes a varying value.
    block->divergent = 1;
    c->ComputeVaryingWrites();
    EXPECT_TRUE(varyingSet.Test(t(3)));
    EXPECT_FALSE(uniformSet.Test(t(3)));
}

TEST_F(DAGContainerTest, NeededUsesAndDefinitions) {
    // Pixel shader: needed-out is all ones until the first needed-liveness step.
    block->neededOut.Clear();
    block->neededOut.Set(8);
    Builder b(*c);
    auto* a = b.Load(0);
    auto* bb = b.Load(1);
    auto* unneededRead = b.Load(2);
    auto* sum = b.Op(41, {a, bb});
    b.Store(unneededRead, 9);       // component 9 is not needed after the block
    b.Store(sum, 8);                // component 8 is
    b.Store(nullptr, 1);            // a write after the read
    auto* sampled = b.Op(25, {b.Load(3)});  // resource reads always need their coordinates
    b.StoreTo(sampled, b.Address(OPERAND_TYPE_OUTPUT, 0));

    c->ComputeNeededUseDef();
    EXPECT_EQ(sum->needed, 1);
    EXPECT_EQ(a->needed, 1);
    EXPECT_EQ(unneededRead->needed, 0);
    const BitSet& used = c->GetNeededUseSet();
    const BitSet& defined = c->GetNeededDefSet();
    EXPECT_TRUE(used.Test(0));
    EXPECT_TRUE(used.Test(1));
    EXPECT_FALSE(used.Test(2));
    EXPECT_TRUE(used.Test(3));
    EXPECT_TRUE(defined.Test(8));
    EXPECT_TRUE(defined.Test(9));
    EXPECT_TRUE(defined.Test(1));
    for (uint32_t i = 0; i < c->GetNodeCount(); ++i) EXPECT_EQ(c->GetNode(i)->done, 0);
}

TEST_F(DAGContainerTest, NeedReachesANodeVisitedBefore) {
    // The first root visits `shared` without needing it; the second needs it, and it is
    // visited again so that its read is recorded.
    block->neededOut.Clear();
    block->neededOut.Set(6);
    Builder b(*c);
    auto* shared = b.Load(2);
    auto* neg = b.Op(101, {shared});
    b.Store(neg, 5);   // not needed-out, but live-out (all ones), so it is a root
    b.Store(shared, 6);
    c->ComputeNeededUseDef();
    EXPECT_EQ(neg->needed, 0);
    EXPECT_EQ(shared->needed, 1);
    EXPECT_TRUE(c->GetNeededUseSet().Test(2));
}

}  // namespace
