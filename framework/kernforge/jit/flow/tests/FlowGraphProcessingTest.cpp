// Processing of the blocks with the real DAG builders, and the emission protocol a code generator
// sees.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/kernforge/jit/core/VordaException.h"
#include "framework/kernforge/jit/flow/tests/FlowTestSupport.h"

using namespace flowtest;

namespace {

using Events = std::vector<std::string>;

class FlowGraphProcessing : public FlowFixture {
protected:
    Events CompileAndRecord(int32_t codeType, std::vector<DovrShaderInstruction> p) {
        Setup(codeType);
        program = std::move(p);
        EXPECT_EQ(graph->Compile(program.data(), static_cast<uint32_t>(program.size())), 0);
        // Without Begin's entry.
        return Events(generator->events.begin() + 1, generator->events.end());
    }
};

TEST_F(FlowGraphProcessing, EmissionProtocol) {
    struct ProtocolCase {
        const char* what;
        int32_t codeType;
        std::vector<DovrShaderInstruction> program;
        Events events;
    };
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

TEST_F(FlowGraphProcessing, LivenessReachesItsFixedPointAcrossTheLoop) {
    // r2 is written before the loop and read in it; r0.x decides the loop's exit; r3 is written
    // in the loop and read by nothing.
    Setup(CODE_TYPE_SCALAR);
    program = {
        Ins(OPCODE_MOV, {Dst(OPERAND_TYPE_TEMP, 2), Src(OPERAND_TYPE_INPUT, 0)}),
        Op(OPCODE_LOOP),
        Ins(OPCODE_MOV, {Dst(OPERAND_TYPE_OUTPUT, 0), Src(OPERAND_TYPE_TEMP, 2)}),
        Ins(OPCODE_MOV, {Dst(OPERAND_TYPE_TEMP, 3), Src(OPERAND_TYPE_TEMP, 2)}),
        Conditional(OPCODE_BREAKC),
        Op(OPCODE_ENDLOOP),
        Op(OPCODE_RET),
    };
    graph->BuildBlocks(program.data(), static_cast<uint32_t>(program.size()));
    graph->ProcessBlocks();
    auto live = [&](const BitSet& set, int32_t reg, int32_t component) {
        return set.Test(decl->GetFlatComponentIndex(-1, reg, component));
    };
    CBasicBlock* loop = At(1);
    CBasicBlock* body = At(2);
    CBasicBlock* end = At(5);
    ASSERT_NE(loop, nullptr);
    ASSERT_NE(body, nullptr);
    ASSERT_NE(end, nullptr);
    for (int32_t c = 0; c < 4; ++c) {
        EXPECT_TRUE(live(loop->liveIn, 2, c));
        EXPECT_TRUE(live(end->liveOut, 2, c));  // around the back edge
        EXPECT_FALSE(live(At(0)->liveIn, 2, c));
        EXPECT_FALSE(live(body->liveOut, 3, c));
    }
    EXPECT_TRUE(live(loop->liveIn, 0, 0));
    EXPECT_TRUE(live(At(0)->liveIn, 0, 0));
    EXPECT_FALSE(live(loop->liveIn, 0, 1));
    EXPECT_TRUE(At(6)->liveIn.IsKnownClear());
}

TEST_F(FlowGraphProcessing, CompileLeavesTheBlocksForClear) {
    const Events events = CompileAndRecord(CODE_TYPE_SOA, {Mov(), Op(OPCODE_LOOP), Op(OPCODE_BREAK),
                                                          Op(OPCODE_ENDLOOP), Op(OPCODE_RET)});
    EXPECT_EQ(events.size(), 2u * 6 + 4);  // six blocks, the empty one included
    EXPECT_EQ(graph->currentBuilder, &graph->soaBuilder);
    EXPECT_NE(graph->firstBlock, nullptr);
    EXPECT_EQ(graph->Clear(), 0);
    EXPECT_EQ(graph->firstBlock, nullptr);
    EXPECT_EQ(graph->lastBlock, nullptr);
    EXPECT_EQ(graph->currentBuilder, nullptr);
    // The same graph serves the next compile.
    graph->SetDeclarations(decl.get());
    program = {Mov(), Op(OPCODE_RET)};
    EXPECT_EQ(graph->Compile(program.data(), 2), 0);
    EXPECT_EQ(Chain().size(), 2u);
}

TEST_F(FlowGraphProcessing, PackedLayoutHasNoBuilderYet) {
    Setup(CODE_TYPE_PACKED);
    Build({Mov(), Op(OPCODE_RET)});
    EXPECT_EQ(Chain().size(), 2u);
    try {
        graph->ProcessBlocks();
        ADD_FAILURE() << "processed";
    } catch (const VordaException& e) {
        EXPECT_EQ(e.code(), -1);
    }
}

}  // namespace
