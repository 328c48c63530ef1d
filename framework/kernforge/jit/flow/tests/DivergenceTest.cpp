// The SOA divergence analysis: which constructs diverge, which blocks run under a partial mask, and
// the mask slots of each divergent construct.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/kernforge/jit/dag/CStack.h"
#include "framework/kernforge/jit/flow/tests/FlowTestSupport.h"

using namespace flowtest;

namespace {

class Divergence : public FlowFixture {
protected:
    // Builds and processes an SOA pixel shader: DAGs, liveness, divergence, mask slots.
    void Analyse(std::vector<DovrShaderInstruction> p) {
        Setup(CODE_TYPE_SOA);
        Build(std::move(p));
        graph->ProcessBlocks();
    }
    // Builds an SOA program and numbers its mask slots with the given blocks (by first
    // instruction index) marked as varying branches.
    void Slots(std::vector<DovrShaderInstruction> p, std::vector<uint32_t> varying,
               std::vector<uint32_t> divergentContinueLoops = {}) {
        Setup(CODE_TYPE_SOA);
        Build(std::move(p));
        graph->AssignBlockKinds();
        for (uint32_t i : varying) At(i)->varyingBranch = 1;
        for (uint32_t i : divergentContinueLoops) At(i)->hasDivergentContinue = 1;
        graph->AssignMaskSlots();
    }
    // The names of the blocks with a flag, in program order.
    std::string Flagged(uint8_t CBasicBlock::*flag) const {
        std::string out;
        for (CBasicBlock* b : Chain())
            if (b->*flag != 0) out += (out.empty() ? "" : " ") + Name(b);
        return out;
    }
};

TEST_F(Divergence, BlockKindsFollowTheLastInstruction) {
    Setup(CODE_TYPE_SOA);
    Build({Mov(), Op(OPCODE_LOOP), Conditional(OPCODE_BREAKC), Conditional(OPCODE_CONTINUEC),
           Op(OPCODE_CONTINUE), Op(OPCODE_BREAK), Op(OPCODE_ENDLOOP), Conditional(OPCODE_IF), Op(OPCODE_ELSE),
           Op(kEndif), Conditional(OPCODE_SWITCH), CaseOf(1), Op(kDefault), Op(kEndswitch), Callc(9),
           Call(9), Conditional(OPCODE_RETC), Conditional(kDiscard), Op(OPCODE_RET), Label(9), Op(OPCODE_RET)});
    graph->AssignBlockKinds();
    std::string kinds;
    for (CBasicBlock* b : Chain()) kinds += std::to_string(b->kind) + " ";
    EXPECT_EQ(kinds, "1 0 2 4 5 6 3 7 8 9 10 11 12 13 14 15 16 17 19 18 20 18 ");
}

TEST_F(Divergence, UniformBranchesNeedNoMasks) {
    Analyse({Conditional(OPCODE_IF), Mov(), Op(OPCODE_ELSE), Mov(), Op(kEndif), Op(OPCODE_LOOP),
             Conditional(OPCODE_BREAKC), Op(OPCODE_ENDLOOP), Op(OPCODE_RET)});
    EXPECT_EQ(Flagged(&CBasicBlock::varyingBranch), "");
    EXPECT_EQ(Flagged(&CBasicBlock::divergent), "");
    for (CBasicBlock* b : Chain()) {
        EXPECT_EQ(b->ifMaskTop, 0);
        EXPECT_EQ(b->loopMaskTop, 0);
        EXPECT_EQ(b->returnMaskTop, 0);
    }
    EXPECT_EQ(generator->layoutFlag1, 0);
    EXPECT_EQ(generator->layoutFlag2, 0);
}

TEST_F(Divergence, ConstructsThatDivergeAndTheBlocksUnderThem) {
    struct DivergenceCase {
        const char* what;
        std::vector<DovrShaderInstruction> program;
        const char* varyingBranch;
        const char* divergent;
    };
    const DivergenceCase cases[] = {
        {"an if on an input, with an else",
         {Conditional(OPCODE_IF, true), Mov(), Op(OPCODE_ELSE), Mov(), Op(kEndif), Op(OPCODE_RET)},
         "0 2 4",
         "1 2 3"},
        {"an if on a temp that an earlier block filled from an input: found by the varying fixed "
         "point; an if on another temp stays uniform",
         {Ins(OPCODE_MOV, {Dst(OPERAND_TYPE_TEMP, 0), Src(OPERAND_TYPE_INPUT, 0)}), Conditional(OPCODE_IF, false, 2),
          Op(kEndif), Conditional(OPCODE_IF), Mov(), Op(kEndif), Op(OPCODE_RET)},
         "3 5",
         "4"},
        {"a varying breakc marks its loop and endloop; the loop runs under its own mask",
         {Op(OPCODE_LOOP), Mov(), Conditional(OPCODE_BREAKC, true), Mov(), Op(OPCODE_ENDLOOP), Op(OPCODE_RET)},
         "0 1 4",
         "0 1 3"},
        {"a varying continuec flags the loop's endloop",
         {Op(OPCODE_LOOP), Conditional(OPCODE_CONTINUEC, true), Mov(), Op(OPCODE_ENDLOOP), Op(OPCODE_RET)},
         "0 1 3",
         "0 1 2 3"},
        {"a varying switch: its cases and breaks",
         {Conditional(OPCODE_SWITCH, true), CaseOf(1), Mov(), Op(OPCODE_BREAK), CaseOf(2), Mov(),
          Op(OPCODE_BREAK), Op(kDefault), Mov(), Op(kEndswitch), Op(OPCODE_RET)},
         "0 1 3 4 6 7 9",
         "1 2 3 4 5 6 7 8"},
        {"a varying retc in a loop: that loop's continue and endloop, not those of the loop inside "
         "it",
         {Op(OPCODE_LOOP), Conditional(OPCODE_RETC, true), Op(OPCODE_LOOP), Op(OPCODE_CONTINUE),
          Op(OPCODE_ENDLOOP), Op(OPCODE_CONTINUE), Op(OPCODE_ENDLOOP), Op(OPCODE_RET)},
         "0 1 5 6",
         "0 1 e2 2 3 4 5 6 7"},
    };
    for (const DivergenceCase& c : cases) {
        SCOPED_TRACE(c.what);
        Analyse(c.program);
        EXPECT_EQ(Flagged(&CBasicBlock::varyingBranch), c.varyingBranch);
        EXPECT_EQ(Flagged(&CBasicBlock::divergent), c.divergent);
    }
}

TEST_F(Divergence, IfElseTakesTwoSlots) {
    // Two divergent ifs in a row: the first with an else at counter 0, the second after it.
    Slots({Conditional(OPCODE_IF), Mov(), Op(OPCODE_ELSE), Mov(), Op(kEndif), Conditional(OPCODE_IF), Mov(),
           Op(kEndif), Op(OPCODE_RET)},
          {0, 2, 4, 5, 7});
    EXPECT_EQ(At(0)->maskSlot, 2);
    EXPECT_EQ(At(2)->maskSlot, 1);
    EXPECT_EQ(At(5)->maskSlot, 1);  // the counter is back at 0 after the endif
    struct Top {
        uint32_t block;
        int32_t ifTop;
    };
    for (const Top& t : {Top{0, 0}, Top{1, 2}, Top{2, 2}, Top{3, 1}, Top{4, 1}, Top{5, 0}, Top{6, 1},
                         Top{7, 1}, Top{8, 0}}) {
        SCOPED_TRACE(t.block);
        EXPECT_EQ(At(t.block)->ifMaskTop, t.ifTop);
    }
    EXPECT_EQ(generator->layoutFlag1, 1);
    EXPECT_EQ(generator->layoutFlag2, 0);
}

TEST_F(Divergence, LoopWithDivergentContinueTakesTwoSlots) {
    // loop; breakc; continue; endloop. The endloop records the loop's own slot.
    Slots({Op(OPCODE_LOOP), Conditional(OPCODE_BREAKC), Op(OPCODE_CONTINUE), Op(OPCODE_ENDLOOP), Op(OPCODE_RET)},
          {0, 1, 2, 3}, {0});
    EXPECT_EQ(At(0)->maskSlot, 1);
    EXPECT_EQ(At(1)->maskSlot, 1);  // breaks use the loop's slot
    EXPECT_EQ(At(2)->maskSlot, 2);
    EXPECT_EQ(At(1)->loopMaskTop, 1);
    EXPECT_EQ(At(2)->loopMaskTop, 1);
    EXPECT_EQ(At(3)->loopMaskTop, 1);  // not the top of the loop stack, which is 2 there
    EXPECT_EQ(At(4)->loopMaskTop, 0);
    EXPECT_EQ(At(0, true)->loopMaskTop, 0);

    // A second loop after it starts at counter 0 again: the first one gave back both slots.
    Slots({Op(OPCODE_LOOP), Op(OPCODE_CONTINUE), Op(OPCODE_ENDLOOP), Op(OPCODE_LOOP), Op(OPCODE_ENDLOOP),
           Op(OPCODE_RET)},
          {0, 1, 2, 3, 4}, {0});
    EXPECT_EQ(At(3)->maskSlot, 1);
}

TEST_F(Divergence, SwitchSlotsCountDownOverItsCases) {
    // Inside a divergent if (counter 1): a divergent switch with three case labels.
    Slots({Conditional(OPCODE_IF), Conditional(OPCODE_SWITCH), CaseOf(1), Op(OPCODE_BREAK), CaseOf(2),
           Op(OPCODE_BREAK), Op(kDefault), Mov(), Op(kEndswitch), Conditional(OPCODE_IF), Op(kEndif),
           Op(kEndif), Op(OPCODE_RET)},
          {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11});
    CBasicBlock* sw = At(1);
    EXPECT_EQ(sw->maskSlot, 4);
    EXPECT_EQ(At(2)->maskSlot, 4);
    EXPECT_EQ(At(4)->maskSlot, 3);
    EXPECT_EQ(At(6)->maskSlot, 2);
    EXPECT_EQ(sw->defaultSlot, 2);
    EXPECT_EQ(At(3)->maskSlot, 4);  // a break takes its case's slot
    EXPECT_EQ(At(5)->maskSlot, 3);
    EXPECT_EQ(At(3)->switchMaskTop, 4);
    EXPECT_EQ(At(7)->switchMaskTop, 2);
    EXPECT_EQ(At(9)->maskSlot, 2);  // after the endswitch the counter is 1 again
    EXPECT_EQ(At(9)->switchMaskTop, 0);
}

TEST_F(Divergence, DivergentReturnSetsTheReturnMask) {
    Slots({Conditional(OPCODE_IF), Conditional(OPCODE_RETC), Op(kEndif), Op(OPCODE_RET)}, {0, 1, 2});
    EXPECT_EQ(At(0)->returnMaskTop, 0);
    EXPECT_EQ(At(1)->returnMaskTop, 0);
    EXPECT_EQ(At(2)->returnMaskTop, 1);
    EXPECT_EQ(At(3)->returnMaskTop, 1);  // lanes that returned stay off after the if
    EXPECT_EQ(generator->layoutFlag1, 1);
    EXPECT_EQ(generator->layoutFlag2, 1);
}

TEST_F(Divergence, UnbalancedSlotStacksAreRefused) {
    // An else and endif that diverge without their if pop the slot stacks empty.
    EXPECT_THROW(Slots({Conditional(OPCODE_IF), Op(OPCODE_ELSE), Op(kEndif), Op(OPCODE_RET)}, {1, 2}),
                 EStackOutOfRange);
}

}  // namespace
