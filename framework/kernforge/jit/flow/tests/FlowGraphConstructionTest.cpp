// Construction of the flow graph: how programs are cut into blocks and how the blocks are linked.
#include <gtest/gtest.h>

#include "framework/kernforge/jit/core/VordaException.h"
#include "framework/kernforge/jit/dag/CStack.h"
#include "framework/kernforge/jit/encoder/Status.h"
#include "framework/kernforge/jit/flow/tests/FlowTestSupport.h"

using namespace flowtest;

namespace {

// Checks how a shader program is cut into basic blocks and how these are linked, without running
// the later processing. A test calls Setup for a code type, builds a short instruction list and
// reads the graph back, either as one text from Describe or block by block through At, which finds
// a block by the index of its first instruction. The table cases cover successors; separate tests
// cover construct partners and predecessors, subroutines, hull phases and register set sizes. The
// last tests feed unbalanced programs and failing block creation, and check the kind of error and
// what stays linked afterwards.
struct GraphCase {
    const char* what;
    int32_t codeType;
    std::vector<DovrShaderInstruction> program;
    // Blocks named by their first instruction's index ("e<n>": the empty block before n), each
    // with its fall-through f, branch target b and further successors c.
    const char* blocks;
};

class FlowGraphConstruction : public FlowFixture {};

// In the first case instructions 0 and 1 share block 0, because a block runs on until a control
// instruction ends it, so no block 1 appears. Its false branch is b4, the block after the endif at
// 3. With an else at 2 the branch is b3, past the else block, which serves only as the true side's
// jump to the endif.
TEST_F(FlowGraphConstruction, BlocksAndLinksOfEachConstruct) {
    // Shared by the scalar and the SOA loop case, so that those two differ in code type alone.
    const DovrShaderInstruction breakc = Conditional(OPCODE_BREAKC);
    const GraphCase cases[] = {
        {"if, run, endif",
         CODE_TYPE_SCALAR,
         {Mov(), Conditional(OPCODE_IF), Mov(), Op(kEndif), Mov(), Op(OPCODE_RET)},
         "0(f2 b4) 2(f3) 3(f4) 4(f5) 5()"},
        {"if, run A, else, run B, endif: the else block only jumps",
         CODE_TYPE_SCALAR,
         {Conditional(OPCODE_IF), Mov(), Op(OPCODE_ELSE), Mov(), Op(kEndif), Op(OPCODE_RET)},
         "0(f1 b3) 1(f2) 2(b4) 3(f4) 4(f5) 5()"},
        {"loop, run ending in breakc, run, endloop",
         CODE_TYPE_SCALAR,
         {Op(OPCODE_LOOP), Mov(), breakc, Mov(), Op(OPCODE_ENDLOOP), Op(OPCODE_RET)},
         "0(f1) 1(f3 b5) 3(f4) 4(b0) 5()"},
        {"the same loop in SOA: an empty block before it",
         CODE_TYPE_SOA,
         {Op(OPCODE_LOOP), Mov(), breakc, Mov(), Op(OPCODE_ENDLOOP), Op(OPCODE_RET)},
         "e0(f0) 0(f1) 1(f3 b5) 3(f4) 4(b0) 5()"},
        {"SOA loop inside a run: run, empty block, loop",
         CODE_TYPE_SOA,
         {Mov(), Op(OPCODE_LOOP), Op(OPCODE_BREAK), Op(OPCODE_ENDLOOP), Op(OPCODE_RET)},
         "0(fe1) e1(f1) 1(f2) 2(b4) 3(b1) 4()"},
        {"SOA loop right after an if: the empty block goes between them",
         CODE_TYPE_SOA,
         {Conditional(OPCODE_IF), Op(OPCODE_LOOP), Op(OPCODE_ENDLOOP), Op(kEndif), Op(OPCODE_RET)},
         "0(fe1 b4) e1(f1) 1(f2) 2(b1) 3(f4) 4()"},
        {"continue: to the loop",
         CODE_TYPE_SCALAR,
         {Op(OPCODE_LOOP), Op(OPCODE_CONTINUE), Op(OPCODE_ENDLOOP), Op(OPCODE_RET)},
         "0(f1) 1(b0) 2(b0) 3()"},
        {"continue in SOA: to the endloop",
         CODE_TYPE_SOA,
         {Op(OPCODE_LOOP), Op(OPCODE_CONTINUE), Op(OPCODE_ENDLOOP), Op(OPCODE_RET)},
         "e0(f0) 0(f1) 1(b2) 2(b0) 3()"},
        {"switch with two cases: the last break, right before endswitch, is removed",
         CODE_TYPE_SCALAR,
         {Conditional(OPCODE_SWITCH), CaseOf(1), Mov(), Op(OPCODE_BREAK), CaseOf(2), Mov(), Op(OPCODE_BREAK),
          Op(kEndswitch), Op(OPCODE_RET)},
         "0(f7 c1,4) 1(f2) 2(f3) 3(b7) 4(f5) 5(f7) 7(f8) 8()"},
        {"switch whose last entry is a default: no fall-through",
         CODE_TYPE_SCALAR,
         {Conditional(OPCODE_SWITCH), CaseOf(1), Op(OPCODE_BREAK), Op(kDefault), Op(OPCODE_BREAK),
          Op(kEndswitch), Op(OPCODE_RET)},
         "0(c1,3) 1(f2) 2(b5) 3(f5) 5(f6) 6()"},
        {"switch without cases falls through to its endswitch",
         CODE_TYPE_SCALAR,
         {Conditional(OPCODE_SWITCH), Op(kEndswitch), Op(OPCODE_RET)},
         "0(f1) 1(f2) 2()"},
        {"a break in a loop inside a switch leaves the loop; the switch's break after it goes",
         CODE_TYPE_SCALAR,
         {Conditional(OPCODE_SWITCH), CaseOf(1), Op(OPCODE_LOOP), Op(OPCODE_BREAK), Op(OPCODE_ENDLOOP),
          Op(OPCODE_BREAK), Op(kEndswitch), Op(OPCODE_RET)},
         "0(f6 c1) 1(f2) 2(f3) 3(b6) 4(b2) 6(f7) 7()"},
        {"a subroutine called from two places: calls jump to its label, its ret returns to both",
         CODE_TYPE_SCALAR,
         {Call(1), Mov(), Call(1), Op(OPCODE_RET), Label(1), Mov(), Op(OPCODE_RET)},
         "0(b4) 1(f2) 2(b4) 3() 4(f5) 5(f6) 6(c1,3)"},
        {"retc in a subroutine: branch to the next block, return sites, no fall-through",
         CODE_TYPE_SCALAR,
         {Call(1), Op(OPCODE_RET), Label(1), Mov(), Conditional(OPCODE_RETC), Mov(), Op(OPCODE_RET)},
         "0(b2) 1() 2(f3) 3(b5 c1) 5(f6) 6(c1)"},
        {"callc: falls through and calls; its return site is the next block",
         CODE_TYPE_SCALAR,
         {Mov(), Callc(2), Mov(), Op(OPCODE_RET), Label(2), Op(OPCODE_RET)},
         "0(f2 b4) 2(f3) 3() 4(f5) 5(c2)"},
        {"discard in the main program: branch to the next block, nothing more",
         CODE_TYPE_SCALAR,
         {Conditional(kDiscard), Mov(), Op(OPCODE_RET)},
         "0(b1) 1(f2) 2()"},
        {"a call of a label nothing defines has no target and is no call site",
         CODE_TYPE_SCALAR,
         {Call(7), Callc(7), Op(OPCODE_RET), Label(1), Op(OPCODE_RET)},
         "0() 1(f2) 2() 3(f4) 4()"},
    };
    for (const GraphCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The code type must be set before Build: SOA puts an empty block before a loop and sends
        // a continue to the endloop instead of the loop.
        Setup(c.codeType);
        Build(c.program);
        // One text covers both cutting and linking: a block too many, a missing one or a wrong
        // successor each changes it.
        EXPECT_EQ(Describe(), c.blocks);
    }
}

// Covers what the table's text leaves out: the partner links between the blocks of a construct,
// the flags on its opening block and the predecessor lists. Three programs are used in turn: a
// switch, an if with an else, and an SOA loop.
TEST_F(FlowGraphConstruction, ConstructLinksPredecessorsAndRemovedBreak) {
    Setup(CODE_TYPE_SCALAR);
    Build({Conditional(OPCODE_SWITCH), CaseOf(1), Mov(), Op(OPCODE_BREAK), CaseOf(2), Mov(), Op(OPCODE_BREAK),
           Op(kEndswitch), Op(OPCODE_RET)});
    CBasicBlock* sw = At(0);
    CBasicBlock* end = At(7);
    // The switch and its endswitch name each other; the endswitch holds the switch in both of its
    // structure fields.
    EXPECT_EQ(sw->structureEnd, end);
    EXPECT_EQ(end->structureEnd, sw);
    EXPECT_EQ(end->structureStart, sw);
    EXPECT_EQ(At(1)->structureStart, sw);
    EXPECT_EQ(At(3)->structureStart, sw);
    // The first case in program order, block 1, not the later one at 4.
    EXPECT_EQ(sw->firstCaseTarget, At(1));
    EXPECT_EQ(sw->hasDefault, 0);
    // The removed break's predecessor now falls into the endswitch and is one of its
    // predecessors; the removed block is no one's.
    EXPECT_EQ(At(6), nullptr);
    // Block 0 arrives when no case matches, 3 by its break, and 5 by falling through where the
    // break at 6 stood.
    EXPECT_EQ(Predecessors(end), "0,3,5");
    // The case before it ends in a break to 7, so nothing falls into this one.
    EXPECT_EQ(Predecessors(At(4)), "0");
    EXPECT_EQ(Predecessors(At(1)), "0");

    Setup(CODE_TYPE_SCALAR);
    Build({Conditional(OPCODE_IF), Mov(), Op(OPCODE_ELSE), Mov(), Op(kEndif), Op(OPCODE_RET)});
    CBasicBlock* i = At(0);
    EXPECT_EQ(i->hasElse, 1);
    EXPECT_EQ(i->structureStart, At(2));  // an if with an else names its else
    EXPECT_EQ(i->structureEnd, At(4));
    EXPECT_EQ(At(2)->structureStart, i);
    EXPECT_EQ(At(4)->structureStart, i);
    // The true run, block 1, reaches the endif only through the else block's jump, so 2 is listed
    // and 1 is not.
    EXPECT_EQ(Predecessors(At(4)), "2,3");
    EXPECT_EQ(Predecessors(At(3)), "0");

    Setup(CODE_TYPE_SOA);
    Build({Op(OPCODE_LOOP), Conditional(OPCODE_BREAKC), Op(OPCODE_CONTINUE), Op(OPCODE_ENDLOOP),
           Op(OPCODE_RET)});
    CBasicBlock* loop = At(0);
    // The loop is the first instruction, so the empty block put before it becomes the head of the
    // chain.
    EXPECT_EQ(graph->firstBlock, At(0, true));
    EXPECT_EQ(loop->structureEnd, At(3));
    EXPECT_EQ(At(1)->structureStart, loop);
    EXPECT_EQ(At(2)->structureStart, loop);
    EXPECT_EQ(At(3)->structureStart, loop);
    // The loop is entered from the empty block and repeated from the endloop.
    EXPECT_EQ(Predecessors(loop), "e0,3");
    // The breakc goes to 4 or falls into 2, so only the continue reaches the endloop.
    EXPECT_EQ(Predecessors(At(3)), "2");
    EXPECT_EQ(graph->lastBlock, At(4));
    // Compared by address: an empty block points at one shared instruction instead of holding
    // null.
    EXPECT_EQ(At(0, true)->firstInstruction, &GetEmptyInstruction());
}

TEST_F(FlowGraphConstruction, SubroutinesAndLabels) {
    Setup(CODE_TYPE_SCALAR);
    Build({Call(3), Op(OPCODE_RET), Label(3), Conditional(kDiscard), Op(OPCODE_RET), Label(5), Op(OPCODE_RET)});
    // Labels are entered by their number whether or not a call names them: 5 is never called here.
    EXPECT_EQ(graph->labelBlocks.size(), 2u);
    EXPECT_EQ(graph->labelBlocks.at(3), At(2));
    EXPECT_EQ(graph->labelBlocks.at(5), At(5));
    EXPECT_EQ(At(0)->inMainProgram, 1);
    EXPECT_EQ(At(4)->inMainProgram, 0);
    EXPECT_EQ(At(2)->structureEnd, nullptr);
    // Returns and discards name the label block of their subroutine; in the main program none.
    EXPECT_EQ(At(1)->structureEnd, nullptr);
    EXPECT_EQ(At(3)->structureEnd, At(2));
    EXPECT_EQ(At(4)->structureEnd, At(2));
    EXPECT_EQ(At(6)->structureEnd, At(5));
    // The discard at 3 lists return site 1 as well as the next block, which a discard in the main
    // program does not. Nothing calls label 5, so its ret at 6 has no successors.
    EXPECT_EQ(Describe(), "0(b2) 1() 2(f3) 3(b4 c1) 4(c1) 5(f6) 6()");
}

TEST_F(FlowGraphConstruction, HullPhasesSizeTheBlocksThatFollow) {
    Setup(CODE_TYPE_SCALAR, SHADER_TYPE_HULL, 2);
    // The counts differ so that a set sized for the wrong phase can show up as a wrong bit count.
    const int32_t temps[] = {2, 5, 9, 3};
    for (uint32_t p = 0; p < 4; ++p) {
        // The temp count and the layout belong to the current phase, so the phase is selected
        // before either is set.
        decl->SetCurrentPhase(p);
        decl->SetTempCount(temps[p]);
        decl->AssignRegisterLayout();
    }
    // The loop above leaves phase 3 current; the first block is expected in phase 0.
    decl->SetCurrentPhase(0);
    Build({Phase(1), Mov(), Phase(2), Mov(), Op(OPCODE_RET), Label(0, 3), Mov(), Op(OPCODE_RET)});
    struct Expect {
        uint32_t index;
        int32_t phase;
    };
    // A phase block still has the phase before it; a label of phase 3 starts phase 3 itself.
    const Expect expected[] = {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {6, 3}, {7, 3}};
    for (const Expect& e : expected) {
        SCOPED_TRACE(e.index);
        CBasicBlock* b = At(e.index);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->phase, e.phase);
        // GetRegisterCount answers for the current phase, so the block's own phase must be
        // selected first.
        decl->SetCurrentPhase(static_cast<uint32_t>(e.phase));
        // Four bits for each register and four more: 10 registers would give 44 bits.
        EXPECT_EQ(b->liveIn.BitCount(), static_cast<uint32_t>(decl->GetRegisterCount()) * 4 + 4);
    }
    // A phase instruction ends the flow: blocks 0 and 2 have no successors, though code follows
    // them.
    EXPECT_EQ(Describe(), "0() 1(f2) 2() 3(f4) 4() 5(f6) 6(f7) 7()");
}

// Two kinds of error are told apart. A closing or inner instruction without its construct finds a
// stack empty and gives EStackOutOfRange; a construct that is opened and never closed gives
// VordaException with code -1.
TEST_F(FlowGraphConstruction, UnbalancedProgramsAreRefused) {
    struct Refused {
        const char* what;
        std::vector<DovrShaderInstruction> program;
        bool stackError;  // else VordaException -1
    };
    const Refused cases[] = {
        {"else without if", {Op(OPCODE_ELSE), Op(OPCODE_RET)}, true},
        {"endif without if", {Mov(), Op(kEndif), Op(OPCODE_RET)}, true},
        {"endloop without loop", {Op(OPCODE_ENDLOOP), Op(OPCODE_RET)}, true},
        {"continue outside a loop", {Op(OPCODE_CONTINUE), Op(OPCODE_RET)}, true},
        {"case outside a switch", {CaseOf(1), Op(OPCODE_RET)}, true},
        {"endswitch without switch", {Op(kEndswitch), Op(OPCODE_RET)}, true},
        {"break outside any loop or switch", {Op(OPCODE_BREAK), Op(OPCODE_RET)}, true},
        {"breakc outside any loop or switch", {Conditional(OPCODE_BREAKC), Op(OPCODE_RET)}, true},
        {"an if left open", {Conditional(OPCODE_IF), Op(OPCODE_RET)}, false},
        {"a loop left open", {Op(OPCODE_LOOP), Op(OPCODE_RET)}, false},
        {"a switch left open", {Conditional(OPCODE_SWITCH), Op(OPCODE_RET)}, false},
        {"a program ending in its if", {Mov(), Conditional(OPCODE_IF)}, false},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.what);
        Setup(CODE_TYPE_SOA);
        if (c.stackError) {
            EXPECT_THROW(Build(c.program), EStackOutOfRange);
        } else {
            try {
                Build(c.program);
                // Reached only when Build returns normally; without it an accepted program would
                // pass the test unnoticed.
                ADD_FAILURE() << "accepted";
            } catch (const VordaException& e) {
                EXPECT_EQ(e.code(), -1);
            }
        }
        // The blocks made so far stay linked for Clear.
        EXPECT_NE(graph->firstBlock, nullptr);
        // Clear has to succeed on a half-built graph too, and leave it without blocks.
        EXPECT_EQ(graph->Clear(), 0);
        EXPECT_EQ(graph->firstBlock, nullptr);
    }
}

// Fails the label request of the third block it is asked for.
class FailingLabels : public RecordingCodeGenerator {
public:
    FailingLabels() : RecordingCodeGenerator(CODE_TYPE_SOA, 4, 1) {}
    uint32_t NewLabel() override {
        // Labels 1 and 2 are handed out. The count then stays at 2, so every later request fails
        // as well.
        if (labelsMade == 2) throw VordaException(-1);
        return ++labelsMade;
    }
};

TEST_F(FlowGraphConstruction, BlockCreationFailures) {
    // A code type without a block class.
    Setup(CODE_TYPE_SCALAR);
    // Changed after Setup, so that only block creation meets the unknown code type.
    layout.codeType = 5;
    EXPECT_THROW(Build({Op(OPCODE_RET)}), std::bad_alloc);

    // Any failure in the SOA split before a loop is E_OUTOFMEMORY; the blocks of the split are
    // not kept.
    Setup(CODE_TYPE_SOA);
    FailingLabels failing;
    graph->SetCodeGenerator(&failing);
    int32_t status = 0;
    try {
        // The Mov's block takes the first label. The other two requests fall in the split before
        // the loop, and the second of them throws.
        Build({Mov(), Op(OPCODE_LOOP), Op(OPCODE_ENDLOOP), Op(OPCODE_RET)});
    } catch (int32_t s) {
        status = s;
    }
    EXPECT_EQ(status, WGFShaderCompilerEncoder::kStatusOutOfMemory);
    // Only the Mov's block is left in the chain, although the split had already obtained one
    // label.
    EXPECT_EQ(Chain().size(), 1u);

    // An empty program and a graph without a generator are refused.
    Setup(CODE_TYPE_SCALAR);
    EXPECT_THROW(graph->BuildBlocks(nullptr, 0), VordaException);
    // The program below is valid, so the missing generator alone causes the refusal.
    graph->SetCodeGenerator(nullptr);
    EXPECT_THROW(Build({Op(OPCODE_RET)}), VordaException);
}

}  // namespace
