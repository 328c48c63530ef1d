// Processing of the blocks with the real DAG builders, and the emission protocol a code generator
// sees.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "framework/kernforge/jit/core/VordaException.h"
#include "framework/kernforge/jit/flow/tests/FlowTestSupport.h"

using namespace flowtest;
using buildertest::ImmF;

namespace {

using Events = std::vector<std::string>;

// Adds compile-and-record to the flow fixture; tests that need the blocks before any code is
// emitted call BuildBlocks and ProcessBlocks themselves.
class FlowGraphProcessing : public FlowFixture {
protected:
    // Setup makes new declarations, a new generator and a new graph on each call, so one test can
    // compile several programs in a row without events of one showing up in the next.
    Events CompileAndRecord(int32_t codeType, std::vector<DovrShaderInstruction> p) {
        Setup(codeType);
        // The blocks point at their instructions instead of copying them, so the program has to
        // live in the fixture for as long as the graph's blocks are looked at.
        program = std::move(p);
        EXPECT_EQ(graph->Compile(program.data(), static_cast<uint32_t>(program.size())), 0);
        // Without Begin's entry.
        return Events(generator->events.begin() + 1, generator->events.end());
    }
};

// Compares whole event lists, so a missing, extra or reordered call to the generator fails the
// case. Labels and blocks are numbered from 1 in program order, and a block's label is bound right
// before its code.
TEST_F(FlowGraphProcessing, EmissionProtocol) {
    struct ProtocolCase {
        const char* what;
        int32_t codeType;
        std::vector<DovrShaderInstruction> program;
        Events events;
    };
    // In the last case nine instructions give nine blocks. Block 3 holds Label(1) and is bound as
    // a subroutine entry. Block 6 holds Label(2), and block 7, though it holds Label(3), is
    // emitted as an ordinary block because it follows 6 directly. Block 9 holds Label(4) with
    // nothing after it, so the number 9 appears in no event.
    const ProtocolCase cases[] = {
        {"no labels: every block, then one close and the exit",
         CODE_TYPE_SCALAR,
         {Mov(), Conditional(OPCODE_IF), Mov(), Op(kEndif), Op(OPCODE_RET)},
         {"prologue", "label 1", "block 1", "label 2", "block 2", "label 3", "block 3", "label 4", "block 4",
          "epilogue", "end-sub 0", "frame 0"}},
        {"the same in SOA: the wide flag is set",
         CODE_TYPE_SOA,
         {Mov(), Conditional(OPCODE_IF), Mov(), Op(kEndif), Op(OPCODE_RET)},
         {"prologue", "label 1", "block 1", "label 2", "block 2", "label 3", "block 3", "label 4", "block 4",
          "epilogue", "end-sub 1", "frame 1"}},
        {"an empty main part: prologue and epilogue, then the first subroutine",
         CODE_TYPE_SCALAR,
         {Label(1), Mov(), Op(OPCODE_RET)},
         {"prologue", "epilogue", "end-sub 0", "label 1", "sub", "label 2", "block 2", "label 3", "block 3",
          "end-sub 0", "frame 0"}},
        {"subroutines: a label block is bound at its entry, the block after it is generated "
         "whatever it is, a last label block is never bound",
         CODE_TYPE_SCALAR,
         {Call(1), Op(OPCODE_RET), Label(1), Mov(), Op(OPCODE_RET), Label(2), Label(3), Op(OPCODE_RET),
          Label(4)},
         {"prologue", "label 1", "block 1", "label 2", "block 2", "epilogue",
          "end-sub 0", "label 3", "sub", "label 4", "block 4", "label 5", "block 5",
          "end-sub 0", "label 6", "sub", "label 7", "block 7", "label 8", "block 8",
          "end-sub 0", "frame 0"}},
    };
    for (const ProtocolCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CompileAndRecord(c.codeType, c.program), c.events);
        // Only SOA numbers mask slots and tells the generator about them.
        EXPECT_EQ(generator->layoutFlag1, c.codeType == CODE_TYPE_SOA ? 0 : -1);
    }
}

// Checks both directions of the dataflow: a use in the body must travel round the back edge to the
// loop's end, while a write must stop a register from being live above it.
TEST_F(FlowGraphProcessing, LivenessReachesItsFixedPointAcrossTheLoop) {
    // r2 is written before the loop and read in it; r0.x decides the loop's exit; r3 is written
    // in the loop and read by nothing.
    Setup(CODE_TYPE_SCALAR);
    // The blocks start at instructions 0 (the write of r2), 1 (the loop), 2 (the body up to the
    // break), 5 (the loop's end) and 6 (the return); the lookups below use these indices.
    program = {
        Ins(OPCODE_MOV, {Dst(OPERAND_TYPE_TEMP, 2), Src(OPERAND_TYPE_INPUT, 0)}),
        Op(OPCODE_LOOP),
        Ins(OPCODE_MOV, {Dst(OPERAND_TYPE_OUTPUT, 0), Src(OPERAND_TYPE_TEMP, 2)}),
        Ins(OPCODE_MOV, {Dst(OPERAND_TYPE_TEMP, 3), Src(OPERAND_TYPE_TEMP, 2)}),
        Conditional(OPCODE_BREAKC),
        Op(OPCODE_ENDLOOP),
        Op(OPCODE_RET),
    };
    // ProcessBlocks works on the chain that BuildBlocks leaves in the graph, so the order is
    // fixed, and the live sets are valid only after the second call.
    graph->BuildBlocks(program.data(), static_cast<uint32_t>(program.size()));
    graph->ProcessBlocks();
    // A live set has one bit for each register component. The array index -1 selects the plain
    // temps, as opposed to an indexable array.
    auto live = [&](const BitSet& set, int32_t reg, int32_t component) {
        return set.Test(decl->GetFlatComponentIndex(-1, reg, component));
    };
    CBasicBlock* loop = At(1);
    CBasicBlock* body = At(2);
    CBasicBlock* end = At(5);
    ASSERT_NE(loop, nullptr);
    ASSERT_NE(body, nullptr);
    ASSERT_NE(end, nullptr);
    // All four components are checked because the moves write and read whole registers. The first
    // block writes r2 before anything reads it, so r2 is not live on entry to the program.
    for (int32_t c = 0; c < 4; ++c) {
        EXPECT_TRUE(live(loop->liveIn, 2, c));
        EXPECT_TRUE(live(end->liveOut, 2, c));  // around the back edge
        EXPECT_FALSE(live(At(0)->liveIn, 2, c));
        EXPECT_FALSE(live(body->liveOut, 3, c));
    }
    // No instruction writes r0, so the x read by the break stays live all the way up to the
    // program's start. The break reads x alone, which leaves y dead.
    EXPECT_TRUE(live(loop->liveIn, 0, 0));
    EXPECT_TRUE(live(At(0)->liveIn, 0, 0));
    EXPECT_FALSE(live(loop->liveIn, 0, 1));
    // No temp is read from the return on, so its live-in set has to be empty.
    EXPECT_TRUE(At(6)->liveIn.IsKnownClear());
}

TEST_F(FlowGraphProcessing, CompileLeavesTheBlocksForClear) {
    const Events events = CompileAndRecord(CODE_TYPE_SOA, {Mov(), Op(OPCODE_LOOP), Op(OPCODE_BREAK),
                                                          Op(OPCODE_ENDLOOP), Op(OPCODE_RET)});
    // Each block gives a label event and a block event, and the prologue, epilogue, end-sub and
    // frame add four: 2 * 6 + 4 = 16.
    EXPECT_EQ(events.size(), 2u * 6 + 4);  // six blocks, the empty one included
    // Compile leaves its builder selected and its blocks linked, so callers can still inspect
    // them; Clear is what resets both.
    EXPECT_EQ(graph->currentBuilder, &graph->soaBuilder);
    EXPECT_NE(graph->firstBlock, nullptr);
    EXPECT_EQ(graph->Clear(), 0);
    EXPECT_EQ(graph->firstBlock, nullptr);
    EXPECT_EQ(graph->lastBlock, nullptr);
    EXPECT_EQ(graph->currentBuilder, nullptr);
    // The same graph serves the next compile.
    graph->SetDeclarations(decl.get());
    // Replacing the program frees the instructions the old blocks pointed at, which is why this
    // comes after Clear has dropped those blocks.
    program = {Mov(), Op(OPCODE_RET)};
    EXPECT_EQ(graph->Compile(program.data(), 2), 0);
    EXPECT_EQ(Chain().size(), 2u);
}

// Packed programs through the whole graph: every block is built, optimised (folding and
// rebuilding, flag 0x20 of the default flags) and rebuilt once more, and every operand's
// producer is a node of the operand's own block.
class PackedPrograms : public FlowGraphProcessing {
protected:
    // Collects all nodes before checking any link, since a producer may have a higher index than
    // its user. Removed nodes, of kind 0, are not checked themselves because their operands no
    // longer matter.
    static bool ProducersInOwnBlock(const CDAGContainer& c) {
        std::set<const ExpressionQuad*> nodes;
        for (uint32_t i = 0; i < c.GetNodeCount(); ++i) nodes.insert(c.GetNode(i));
        for (uint32_t i = 0; i < c.GetNodeCount(); ++i) {
            const ExpressionQuad* n = c.GetNode(i);
            if (n->kind == 0) continue;
            // The second bound keeps the index inside the operand array even if a node counts more
            // operands than there are slots. A null producer means an immediate or an empty
            // operand and is accepted.
            for (int32_t k = 0; k < n->operandCount && k < ExpressionQuad::kOperandSlots; ++k)
                if (n->operands[k].node != nullptr && nodes.count(n->operands[k].node) == 0) return false;
        }
        return true;
    }
    // Compiles, checks every block, rebuilds every block and checks again; gives the kinds of
    // the live nodes of all blocks.
    std::multiset<int32_t> Run(int32_t shaderType, std::vector<DovrShaderInstruction> p) {
        // The packed code type makes the graph choose its packed builder, which is confirmed after
        // the compile because the same builder is called directly below.
        Setup(CODE_TYPE_PACKED, shaderType);
        program = std::move(p);
        EXPECT_EQ(graph->Compile(program.data(), static_cast<uint32_t>(program.size())), 0);
        EXPECT_EQ(graph->currentBuilder, &graph->packedBuilder);
        // Kinds are gathered after the extra rebuild and summed over all blocks, so the counts
        // describe the final graphs; a multiset keeps duplicates that the tests want to see.
        std::multiset<int32_t> kinds;
        for (CBasicBlock* b : Chain()) {
            EXPECT_TRUE(ProducersInOwnBlock(*b->container)) << "after the compile, block " << Name(b);
            // The rebuild works on the block's container in place, so the second check catches
            // operands still linked to nodes from before it.
            graph->packedBuilder.RebuildDAG(b->container.get());
            EXPECT_TRUE(ProducersInOwnBlock(*b->container)) << "after a rebuild, block " << Name(b);
            for (uint32_t i = 0; i < b->container->GetNodeCount(); ++i)
                if (b->container->GetNode(i)->kind != 0) kinds.insert(b->container->GetNode(i)->kind);
        }
        return kinds;
    }
};

// The program is only compiled, never run. The writes of r0.xy, r1.yz and r1.w each leave part of
// a register untouched, so old and new components have to be combined, partly with values from
// outside the loop's block.
TEST_F(PackedPrograms, PerFrameProgramWithPartialWritesAndALoop) {
    const ShaderOperand input = Src(OPERAND_TYPE_INPUT, 0);
    const std::multiset<int32_t> kinds = Run(
        SHADER_TYPE_CUSTOM,
        {
            Ins(OPCODE_MOV, {Dst(OPERAND_TYPE_TEMP, 0, "xy"), Src(OPERAND_TYPE_INPUT, 0, "xyxx")}),
            Ins(OPCODE_MOV, {Dst(OPERAND_TYPE_TEMP, 1), input}),
            Op(OPCODE_LOOP),
            Ins(OPCODE_DP4, {Dst(OPERAND_TYPE_TEMP, 2, "x"), Src(OPERAND_TYPE_TEMP, 0), Src(OPERAND_TYPE_TEMP, 1)}),
            Ins(OPCODE_MOVC, {Dst(OPERAND_TYPE_TEMP, 1, "yz"), Sel(OPERAND_TYPE_TEMP, 2, 'x'),
                              Src(OPERAND_TYPE_TEMP, 0, "yyxy"), Src(OPERAND_TYPE_TEMP, 1, "zzyy")}),
            Ins(OPCODE_ADD, {Dst(OPERAND_TYPE_TEMP, 1, "w"), Src(OPERAND_TYPE_TEMP, 1, "wwww"), ImmF({1.0f})}),
            Ins(29, {Dst(OPERAND_TYPE_TEMP, 3, "x"), Src(OPERAND_TYPE_TEMP, 1, "wwww"), ImmF({4.0f})}),  // ge
            Conditional(OPCODE_BREAKC, false, 3),
            Op(OPCODE_ENDLOOP),
            Ins(OPCODE_MOV, {Dst(OPERAND_TYPE_OUTPUT, 0, "xz"), Src(OPERAND_TYPE_TEMP, 1, "wwyy")}),
            Op(OPCODE_RET),
        });
    EXPECT_EQ(kinds.count(NODE_DOT_PRODUCT), 1u);
    EXPECT_EQ(kinds.count(80), 1u);  // movc
    // Merges and swizzles have only a lower bound, so the optimiser may combine some of them; the
    // other kinds must survive exactly once.
    EXPECT_GE(kinds.count(NODE_MERGE), 1u);
    EXPECT_GE(kinds.count(NODE_SWIZZLE), 1u);
    EXPECT_EQ(kinds.count(123), 1u);  // the loop's exit
}

// A double takes two components, so zwxy swaps the two doubles of a register and a write to xy
// stores one double. Each double result feeds a later instruction and finally the output.
TEST_F(PackedPrograms, DoubleProgram) {
    const std::multiset<int32_t> kinds = Run(
        SHADER_TYPE_PIXEL,
        {
            Ins(OPCODE_MOV, {Dst(OPERAND_TYPE_TEMP, 0), Src(OPERAND_TYPE_INPUT, 0)}),
            Ins(OPCODE_DADD, {Dst(OPERAND_TYPE_TEMP, 1), Src(OPERAND_TYPE_TEMP, 0), Src(OPERAND_TYPE_TEMP, 0, "zwxy")}),
            Ins(196, {Dst(OPERAND_TYPE_TEMP, 2, "xy"), Src(OPERAND_TYPE_TEMP, 1), Src(OPERAND_TYPE_TEMP, 0, "zwzw")}),  // dmul
            Ins(203, {Dst(OPERAND_TYPE_TEMP, 3, "x"), Src(OPERAND_TYPE_TEMP, 2, "xyxy")}),  // dtof
            Ins(197, {Dst(OPERAND_TYPE_TEMP, 3, "zw"), Src(OPERAND_TYPE_TEMP, 1), Src(OPERAND_TYPE_TEMP, 2)}),  // deq
            Ins(OPCODE_MOV, {Dst(OPERAND_TYPE_OUTPUT, 0), Src(OPERAND_TYPE_TEMP, 3)}),
            Op(OPCODE_RET),
        });
    // Since all four results reach the output, none may be dropped as unused, and a count of 2
    // would mean a node was duplicated.
    for (int32_t kind : {159, 157, 170, 160}) EXPECT_EQ(kinds.count(kind), 1u) << kind;
}

}  // namespace
