// A block of plain kernel text can hold one dependency chain tens of thousands of nodes long.
// The walks over it keep their own stacks, so they run on a thread whose machine stack would
// not hold one frame per node.
#include <gtest/gtest.h>

#include <functional>

#include "framework/kernforge/jit/dag/CDAGContainerPacked.h"
#include "framework/kernforge/jit/dag/CDAGContainerScalar.h"
#include "framework/kernforge/jit/dag/tests/DagTestSupport.h"
#include "framework/kernforge/tests/SmallStack.h"

namespace {

using namespace dagtest;

constexpr uint32_t kChainLength = 20000;
constexpr size_t kSmallStack = 128 * 1024;

// Runs `body` on a thread with a 128 KiB stack and waits for it.
void RunOnSmallStack(const std::function<void()>& body) { Qor::Kernforge::fetest::onSmallStack(kSmallStack, body); }

TEST(DeepChain, ScalarScheduleAndNeededMarking) {
    auto decl = MakeDeclarations(SHADER_TYPE_PIXEL, 4);
    RunOnSmallStack([&] {
        CBasicBlockScalar block(decl.get(), 0, decl->GetRegisterCount());
        block.instructionCount = kChainLength / 5;
        auto& c = *block.container;
        DagBuilder<ExpressionQuadScalar> b(c);
        ExpressionQuad* first = b.Load(1);
        ExpressionQuad* last = first;
        for (uint32_t i = 0; i < kChainLength; ++i) last = b.Op(41, {last});
        // The chain is the coordinate of a sample written to an output.
        auto* sample = b.Op(25, {last});
        auto* address = b.Address(OPERAND_TYPE_OUTPUT, 0);
        auto* out = b.StoreTo(sample, address);

        c.Schedule(true);
        ASSERT_EQ(c.GetScheduleLength(), kChainLength + 4);
        bool ordered = true;
        for (uint32_t i = 0; i <= kChainLength + 1; ++i) ordered &= c.GetScheduledNodeId(i) == i;
        EXPECT_TRUE(ordered);
        EXPECT_EQ(c.GetScheduledNodeId(kChainLength + 2), Id(address));
        EXPECT_EQ(c.GetScheduledNodeId(kChainLength + 3), Id(out));

        block.neededOut.Clear();
        c.ComputeNeededUseDef();
        bool allNeeded = true;
        for (uint32_t i = 0; i <= kChainLength; ++i) allNeeded &= c.GetNode(i)->needed == 1;
        EXPECT_TRUE(allNeeded);
        EXPECT_TRUE(c.GetNeededUseSet().Test(1));

        c.RemoveDeadNodes();
        EXPECT_EQ(c.GetScheduleLength(), kChainLength + 4);
        c.ComputeVaryingWrites();
        EXPECT_EQ(first->kind, 4);
    });
}

TEST(DeepChain, PackedMaskRefinement) {
    auto decl = MakeDeclarations(SHADER_TYPE_VERTEX, 4);
    RunOnSmallStack([&] {
        CBasicBlockPacked block(decl.get(), 0, decl->GetRegisterCount());
        block.instructionCount = kChainLength / 5;
        auto& c = static_cast<CDAGContainerPacked&>(*block.container);
        DagBuilder<ExpressionQuadPacked> b(c);
        ExpressionQuad* first = b.Load(0);
        ExpressionQuad* last = first;
        for (uint32_t i = 0; i < kChainLength; ++i) last = b.Op(41, {last});
        auto* store = b.Store(last, 8);
        store->mask = 15;
        block.liveOut.Clear();
        block.liveOut.Set(9);  // only y of the stored register lives on

        for (uint32_t pass : {MASK_PASS_REWIRE_MERGES, MASK_PASS_INITIALIZE, MASK_PASS_PROPAGATE,
                              MASK_PASS_BYPASS_MERGES})
            c.RefineComponentMasks(pass);
        EXPECT_EQ(store->kind, 9);
        EXPECT_EQ(store->mask, 2);
        bool allY = true;
        for (uint32_t i = 0; i <= kChainLength; ++i) {
            const auto* n = static_cast<const ExpressionQuadPacked*>(c.GetNode(i));
            allY &= n->mask == 2 && n->kind != 0 && n->done == 0;
        }
        EXPECT_TRUE(allY);
        EXPECT_EQ(static_cast<ExpressionQuadPacked*>(first)->maskPassStamp, block.passCounter);
    });
}

}  // namespace
