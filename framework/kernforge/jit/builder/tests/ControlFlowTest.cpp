// The nodes at the ends of a block: the transfers that open a block, the tests and branches of
// the conditional instructions that close one, switches and "exceptc".
#include <gtest/gtest.h>

#include <deque>

#include "framework/kernforge/jit/builder/tests/BuilderTestSupport.h"

namespace {

using namespace buildertest;

// Tests link hand-made blocks by setting branchTarget, fallThrough or caseTargets, then use
// Control to build one block and compare the kinds and targets of its control nodes. Successors
// are not built themselves; they supply a label and, for switch cases, an instruction.
class ControlFlowTest : public BuilderFixture {
protected:
    // A block of the given instructions under `label`, kept by the fixture.
    CBasicBlockScalar* Block(uint32_t label, std::vector<DovrShaderInstruction> instructions, bool main = true) {
        programs_.push_back(std::move(instructions));
        auto& list = programs_.back();
        blocks_.push_back(std::make_unique<CBasicBlockScalar>(decl.get(), label, decl->GetRegisterCount()));
        CBasicBlockScalar* b = blocks_.back().get();
        b->instructionCount = static_cast<uint32_t>(list.size());
        // An empty program gets null ends and a count of 0, since front() and back() are undefined
        // on an empty vector. Blocks like this serve as bare jump targets.
        b->firstInstruction = list.empty() ? nullptr : &list.front();
        b->lastInstruction = list.empty() ? nullptr : &list.back();
        b->inMainProgram = main ? 1 : 0;
        return b;
    }
    // The control nodes (kinds 33 and 119-127) the block was given, in order.
    std::vector<ExpressionQuad*> Control(CBasicBlock* b) {
        // Builds the block on every call, so a test calls this once per block and keeps the
        // result.
        builder->BuildBlock(b);
        std::vector<ExpressionQuad*> out;
        for (uint32_t i = 0; i < b->container->GetNodeCount(); ++i) {
            ExpressionQuad* n = b->container->GetNode(i);
            if (n->kind == 33 || IsKindIn(n->kind, 119, 127)) out.push_back(n);
        }
        return out;
    }
    static std::vector<int32_t> KindsOf(const std::vector<ExpressionQuad*>& nodes) {
        std::vector<int32_t> kinds;
        for (const ExpressionQuad* n : nodes) kinds.push_back(n->kind);
        return kinds;
    }
    // Reads the label as signed, so a stored 0xFFFFFFFF compares as -1, the value the tests expect
    // where a branch has no target block.
    static int32_t Target(const ExpressionQuad* n) { return static_cast<int32_t>(n->operands[0].value.lanes[0]); }

    // A deque leaves existing elements in place when it grows, so the instruction pointers of
    // earlier blocks stay valid. It is declared before the blocks and therefore outlives them.
    std::deque<std::vector<DovrShaderInstruction>> programs_;
    std::vector<std::unique_ptr<CBasicBlockScalar>> blocks_;
};

TEST_F(ControlFlowTest, ConditionalClosers) {
    struct Case {
        int32_t opcode;
        // Passed as the instruction's declWord0: 1 acts when the condition is non-zero, 0 when it
        // is zero.
        uint32_t nonZero;
        bool main;
        std::vector<int32_t> kinds;
        int32_t target;  // of the first branch
    };
    // Kinds 121 and 123 are opposite branches, as are 126 and 127, which opcode 13 uses. Opcode 31
    // branches on the reverse of its condition, so with nonZero 1 it gives 121 where opcodes 3 and
    // 8 give 123. In the main program, opcodes 63 and 13 branch past a closing 125 to label 7;
    // elsewhere the sense flips and the branch itself goes to -1. Thus opcode 63 with nonZero 1
    // gives 121 then 125 in the main program, but a lone 123 outside it.
    const Case cases[] = {
        {31, 1, true, {119, 121}, 7},        {31, 0, true, {119, 123}, 7},
        {3, 1, true, {119, 123}, 7},         {3, 0, true, {119, 121}, 7},
        {8, 1, true, {119, 123}, 7},         {8, 0, true, {119, 121}, 7},
        {63, 1, true, {119, 121, 125}, 7},   {63, 1, false, {119, 123}, -1},
        {63, 0, false, {119, 121}, -1},      {63, 0, true, {119, 123, 125}, 7},
        {13, 1, true, {119, 127, 125}, 7},   {13, 0, true, {119, 126, 125}, 7},
        {13, 1, false, {119, 126}, -1},      {13, 0, false, {119, 127}, -1},
    };
    CBasicBlockScalar* target = Block(7, {Ins(54, {DstR(0), SrcR(1)})});
    for (const Case& k : cases) {
        // The first instruction writes r1 and the closer reads r1.x, which gives the test a
        // producer inside the same block.
        CBasicBlockScalar* b = Block(2, {Ins(0, {DstR(1), SrcR(2), SrcR(3)}), Ins(k.opcode, {SrcR(1, "xxxx")}, k.nonZero)},
                                     k.main);
        b->branchTarget = target;
        const auto nodes = Control(b);
        // Must be an ASSERT: the lines below index the nodes, and a shorter list would be read out
        // of bounds.
        ASSERT_EQ(KindsOf(nodes), k.kinds) << k.opcode << " " << k.nonZero << " " << k.main;
        // The test reads the condition in both sources; the branch tests the test's value.
        EXPECT_EQ(nodes[0]->operands[1].node, nodes[0]->operands[2].node);
        EXPECT_EQ(nodes[0]->operands[1].node->kind, 41);  // r1 was just computed: forwarded
        EXPECT_EQ(nodes[1]->operands[1].node, nodes[0]);
        EXPECT_EQ(Target(nodes[1]), k.target) << k.opcode;
        // Only the rows ending in 125 have three nodes.
        if (k.kinds.size() == 3) {
            EXPECT_EQ(nodes[2]->operands[0].value.tag, LITERAL_TAG_IDENTIFIER);
        }
    }
}

TEST_F(ControlFlowTest, OpeningTransfers) {
    CBasicBlockScalar* target = Block(9, {});
    // Each of these opcodes alone in a block gives one unconditional transfer to the branch
    // target, so the condition slot stays empty.
    for (int32_t opcode : {2, 7, 22}) {
        CBasicBlockScalar* b = Block(3, {Ins(opcode, {})});
        b->branchTarget = target;
        const auto nodes = Control(b);
        ASSERT_EQ(KindsOf(nodes), std::vector<int32_t>{122}) << opcode;
        EXPECT_EQ(Target(nodes[0]), 9);
        EXPECT_EQ(nodes[0]->operands[1].value.tag, LITERAL_TAG_EMPTY);
    }
    CBasicBlockScalar* elseBlock = Block(4, {Ins(18, {})});
    elseBlock->branchTarget = target;
    EXPECT_EQ(KindsOf(Control(elseBlock)), std::vector<int32_t>{122});
    // Same instruction and target as the block above, but under label 0, where no transfer is
    // made.
    CBasicBlockScalar* firstElse = Block(0, {Ins(18, {})});
    firstElse->branchTarget = target;
    EXPECT_TRUE(Control(firstElse).empty());

    CBasicBlockScalar* call = Block(5, {Ins(4, {})});
    call->branchTarget = target;
    auto nodes = Control(call);
    // The call carries its callee's label in operand 0 as an integer literal tagged as an
    // identifier.
    ASSERT_EQ(KindsOf(nodes), std::vector<int32_t>{124});
    EXPECT_EQ(nodes[0]->operands[0].value.kind, LITERAL_INTEGER);
    EXPECT_EQ(nodes[0]->operands[0].value.tag, LITERAL_TAG_IDENTIFIER);
    EXPECT_EQ(Target(nodes[0]), 9);

    // Opcode 62 ends the main program with 125; outside it, the same opcode becomes a plain
    // transfer to -1.
    EXPECT_EQ(KindsOf(Control(Block(6, {Ins(62, {})}, true))), std::vector<int32_t>{125});
    nodes = Control(Block(6, {Ins(62, {})}, false));
    ASSERT_EQ(KindsOf(nodes), std::vector<int32_t>{122});
    EXPECT_EQ(Target(nodes[0]), -1);

    // A block without a control instruction at either end gets nothing.
    EXPECT_TRUE(Control(Block(8, {Ins(0, {DstR(1), SrcR(2), SrcR(3)})})).empty());
}

TEST_F(ControlFlowTest, ConditionalCallSkipsTheCall) {
    CBasicBlockScalar* callee = Block(20, {});
    CBasicBlockScalar* next = Block(21, {});
    for (uint32_t nonZero : {0u, 1u}) {
        CBasicBlockScalar* b = Block(2, {Ins(5, {SrcR(1, "yyyy")}, nonZero)});
        b->branchTarget = callee;
        b->fallThrough = next;
        const auto nodes = Control(b);
        // The branch jumps over the call when the condition does not hold, so its sense is the
        // reverse of the instruction's: nonZero 1 gives 121 and nonZero 0 gives 123.
        ASSERT_EQ(KindsOf(nodes), (std::vector<int32_t>{119, nonZero != 0 ? 121 : 123, 124}));
        // The skip goes to the fall-through block, 21, while the call goes to the branch target,
        // 20. Swapping the two successors would still give the right kinds, so both labels are
        // checked.
        EXPECT_EQ(Target(nodes[1]), 21);
        EXPECT_EQ(Target(nodes[2]), 20);
        // The call node refers to the test as well, not just the branch before it.
        EXPECT_EQ(nodes[2]->operands[1].node, nodes[0]);
    }
    // Without a fall-through successor the skip has no target.
    CBasicBlockScalar* last = Block(3, {Ins(5, {SrcR(1, "yyyy")}, 1)});
    last->branchTarget = callee;
    EXPECT_EQ(Target(Control(last)[1]), -1);
}

TEST_F(ControlFlowTest, ExceptcRaisesItsCode) {
    CBasicBlockScalar* next = Block(21, {});
    ShaderOperand code;
    code.type = OPERAND_TYPE_IMMEDIATE32;
    // The code is placed in the operand's first index, not in imm32, and 5 is what the kind 33
    // node must carry.
    code.index[0].immediate = 5;
    CBasicBlockScalar* b = Block(2, {Ins(217, {SrcR(1, "xxxx"), code}, 1)});
    b->fallThrough = next;
    const auto nodes = Control(b);
    // Test, skip to the fall-through block, raise, then a transfer to -1. With nonZero 1 the skip
    // is 121, the same reversed sense as for a conditional call.
    ASSERT_EQ(KindsOf(nodes), (std::vector<int32_t>{119, 121, 33, 122}));
    EXPECT_EQ(Target(nodes[1]), 21);
    EXPECT_EQ(nodes[2]->operands[1].value.kind, LITERAL_INTEGER);
    EXPECT_EQ(nodes[2]->operands[1].value.lanes[0], 5u);
    EXPECT_EQ(nodes[2]->operands[0].value.tag, LITERAL_TAG_EMPTY);
    EXPECT_EQ(Target(nodes[3]), -1);
}

TEST_F(ControlFlowTest, SwitchTriesCasesInOrderThenTheDefault) {
    // A case block opens with opcode 6 and its literal, which is where the switch finds the value
    // to compare with. The default block opens with opcode 10 and has no literal.
    CBasicBlockScalar* case1 = Block(11, {Ins(6, {ImmI({1})})});
    CBasicBlockScalar* case2 = Block(12, {Ins(6, {ImmI({2})})});
    CBasicBlockScalar* fallback = Block(13, {Ins(10, {})});
    CBasicBlockScalar* exit = Block(14, {Ins(23, {})});
    for (bool withDefault : {true, false}) {
        CBasicBlockScalar* b = Block(2, {Ins(78, {SrcR(1, "xxxx")})});
        b->structureEnd = exit;
        // The null entry must be passed over: two real cases still give two compare-and-branch
        // pairs.
        b->caseTargets = {case1, nullptr, case2};
        // Puts the default between the cases, giving 11, 13, null, 12. The expected order does not
        // change, which shows that the default is tried last wherever it stands.
        if (withDefault) b->caseTargets.insert(b->caseTargets.begin() + 1, fallback);
        const auto nodes = Control(b);
        ASSERT_EQ(KindsOf(nodes), (std::vector<int32_t>{120, 121, 120, 121, 122})) << withDefault;
        EXPECT_EQ(Target(nodes[1]), 11);
        EXPECT_EQ(Target(nodes[3]), 12);
        // The closing transfer goes to the default, 13, or without one to the end of the
        // structure, 14.
        EXPECT_EQ(Target(nodes[4]), withDefault ? 13 : 14);
        // The selector is read once; each compare takes its case's literal.
        EXPECT_EQ(nodes[0]->operands[1].node, nodes[2]->operands[1].node);
        // Follows the second compare to its literal's load, whose value must be the 2 from case2
        // rather than the first case's 1.
        EXPECT_EQ(nodes[2]->operands[2].node->operands[1].value.lanes[0], 2u);
        EXPECT_EQ(nodes[1]->operands[1].node, nodes[0]);
    }
}

}  // namespace
