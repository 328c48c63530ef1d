// The builder base: opcode tables, kind sets, scratch nodes, the rename and producer maps, the
// resource dimension of an operand and the driving loop of one block.
#include <gtest/gtest.h>

#include "framework/kernforge/jit/builder/tests/BuilderTestSupport.h"
#include "framework/kernforge/jit/core/VordaException.h"

namespace {

using namespace buildertest;

// GetOpcodeDataType answers for two sides of an instruction: false asks for the destination class,
// true for the source class. Most rows agree on both, but conversions do not. Opcode 27 gives 2
// for its destination and 1 for its source, and opcode 5 gives 0 and 2 because only its source
// side has a class. Unlisted and negative opcodes must come back as 0 on both sides.
TEST(OpcodeTablesTest, DataClasses) {
    struct Case {
        int32_t opcode;
        int32_t destination;
        int32_t source;
    };
    // One or two opcodes of every row, the rows' edges, and the class-0 opcodes that have
    // classes beside them.
    const Case cases[] = {
        {0, 1, 1},     {12, 1, 1},    {54, 1, 1},    {79, 1, 1},   {131, 1, 1},  {216, 1, 1},
        {1, 2, 2},     {10, 2, 2},    {42, 2, 2},    {55, 2, 2},   {72, 2, 2},   {191, 2, 2},
        {209, 2, 2},   {193, 3, 3},   {202, 3, 3},   {227, 3, 3},  {236, 3, 3},  {27, 2, 1},
        {28, 2, 1},    {43, 1, 2},    {61, 1, 2},    {218, 1, 2},  {197, 1, 3},  {203, 1, 3},
        {204, 3, 1},   {237, 3, 2},   {5, 0, 2},     {13, 0, 2},   {217, 0, 2},  {74, 0, 0},
        {125, 0, 0},   {127, 0, 0},   {140, 0, 0},   {142, 0, 0},  {144, 0, 0},  {238, 0, 0},
        {239, 0, 0},   {-1, 0, 0},    {2, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetOpcodeDataType(c.opcode, false), c.destination) << c.opcode;
        EXPECT_EQ(GetOpcodeDataType(c.opcode, true), c.source) << c.opcode;
    }
}

// An opcode with a data class need not have an operation: 12 and 54 are class 1 on both sides in
// the test above, yet give 0 here. So 0 means that no single node kind stands for the opcode, and
// a negative opcode gets the same answer.
TEST(OpcodeTablesTest, Operations) {
    const std::pair<int32_t, int32_t> cases[] = {
        {0, 41},    {3, 119},   {5, 119},   {6, 120},   {8, 119},   {11, 57},   {12, 0},
        {13, 119},  {31, 119},  {63, 119},  {217, 119}, {124, 57},  {125, 0},   {126, 0},
        {127, 0},   {35, 79},   {84, 79},   {55, 80},   {112, 157}, {113, 157}, {196, 157},
        {203, 170}, {204, 171}, {236, 188}, {237, 0},   {238, 0},   {-5, 0},    {54, 0},
    };
    // Both lookups are held to one table, so a change to either of them that the other does not
    // follow fails here.
    for (const auto& [opcode, kind] : cases) {
        EXPECT_EQ(OperationForOpcode(opcode), kind) << opcode;
        EXPECT_EQ(CDAGBuilder::GetNodeKind(opcode), kind) << opcode;
    }
}

// Opcodes 171 to 191 are listed without a gap, and most codes belong to two opcodes, such as 171
// and 183 for code 1. Codes 9 and 12 have one opcode each. The neighbours 170 and 192 must give 0,
// which pins both ends of the range.
TEST(OpcodeTablesTest, AtomicOperations) {
    const std::pair<int32_t, int32_t> cases[] = {
        {171, 1}, {183, 1}, {175, 2}, {182, 2}, {176, 3}, {188, 3}, {177, 4}, {189, 4},
        {172, 5}, {184, 5}, {178, 6}, {190, 6}, {179, 7}, {191, 7}, {173, 8}, {185, 8},
        {186, 9}, {174, 10}, {187, 10}, {180, 11}, {181, 12}, {170, 0}, {192, 0},
    };
    for (const auto& [opcode, code] : cases) EXPECT_EQ(GetAtomicOperation(opcode), code) << opcode;
}

// Each set is written out as ranges and compared for every kind from 0 to 199, so a kind that is
// added to or dropped from either predicate fails by number. The sets overlap without matching: 41
// is in both, while 54 is commutative but outside the operation class.
TEST(OpcodeTablesTest, KindSets) {
    for (int32_t kind = 0; kind < 200; ++kind) {
        const bool commutative = (kind >= 37 && kind <= 41) || kind == 54 || kind == 55 || kind == 59 ||
                                 kind == 69 || kind == 70 || kind == 79 || (kind >= 82 && kind <= 88) ||
                                 (kind >= 95 && kind <= 98) || kind == 109 || kind == 110 || kind == 113 ||
                                 kind == 114 || kind == 119 || kind == 120 || kind == 157 || kind == 159 ||
                                 kind == 164 || kind == 165;
        EXPECT_EQ(CDAGBuilder::IsCommutative(kind), commutative) << kind;
        // Written as a negation: the kinds listed are the ones for which TestOperationClass must
        // answer false.
        const bool classed = !(kind == 53 || kind == 54 || kind == 61 || (kind >= 90 && kind <= 107) ||
                               kind == 112 || kind == 113);
        EXPECT_EQ(CDAGBuilder::TestOperationClass(kind), classed) << kind;
    }
}

// Return types 0 and 1 share data type 1, and 2 has its own. The bad values lie just above the
// range, just below it and at the largest int32_t, and each must throw instead of giving a default
// type.
TEST(OpcodeTablesTest, ReturnDataType) {
    EXPECT_EQ(CDAGBuilder::ResinfoDataType(0), 1);
    EXPECT_EQ(CDAGBuilder::ResinfoDataType(1), 1);
    EXPECT_EQ(CDAGBuilder::GetReturnDataType(2), 2);
    for (int32_t bad : {3, -1, 0x7FFFFFFF}) {
        try {
            CDAGBuilder::ResinfoDataType(bad);
            // Reached only if nothing was thrown; without it a quietly returned type would pass.
            ADD_FAILURE() << bad;
        } catch (const VordaException& e) {
            EXPECT_EQ(e.code(), -1);
        }
    }
}

class BuilderBaseTest : public BuilderFixture {};

// The builder owns five scratch nodes and hands out the lowest ones first. Running dry gives null
// and not a new node, so code that holds scratch nodes has to release them before it asks for a
// sixth.
TEST_F(BuilderBaseTest, ScratchNodesInOrder) {
    ExpressionQuad* taken[5];
    for (auto& t : taken) t = builder->AcquireScratchNode();
    for (int i = 0; i < 5; ++i) {
        ASSERT_NE(taken[i], nullptr);
        EXPECT_EQ(taken[i], builder->scratchNodes[i]);
    }
    EXPECT_EQ(builder->AcquireScratchNode(), nullptr);
    // Gives the node some content, so that the emptying done by the release can be seen.
    taken[3]->kind = 40;
    builder->ReleaseScratchNode(taken[3]);
    EXPECT_EQ(taken[3]->kind, 0);  // released nodes are emptied
    // Node 3 is the only free one at this point, so it must be the one that comes back.
    EXPECT_EQ(builder->AcquireScratchNode(), taken[3]);
    // A node from outside the pool. If its release freed a slot, the next acquire would return a
    // node instead of null.
    ExpressionQuadScalar stranger;
    builder->ReleaseScratchNode(&stranger);  // ignored
    EXPECT_EQ(builder->AcquireScratchNode(), nullptr);
    builder->Reset(false);  // a new block frees all five
    EXPECT_EQ(builder->AcquireScratchNode(), taken[0]);
}

// Both maps grow past the index asked for. The sizes fit index plus 500 for the rename map (0
// gives 500, 2000 gives 2500) and index plus 128 for the producer map (10 gives 138). New entries
// must hold their "none" value, since a lookup reads them before anything is written.
TEST_F(BuilderBaseTest, RenameAndProducerMaps) {
    CDAGBuilderScalar fresh;
    fresh.GrowTempLinks(0);
    ASSERT_EQ(fresh.renameMapCapacity, 500u);
    for (uint32_t i = 0; i < 500; ++i) ASSERT_EQ(fresh.renameMap[i], CDAGBuilder::kNone);
    fresh.GrowTempValues(10);
    ASSERT_EQ(fresh.producerMapCapacity, 138u);
    for (uint32_t i = 0; i < 138; ++i) ASSERT_EQ(fresh.producerMap[i], -1);

    LiteralValue v;
    v.kind = LITERAL_FLOAT;
    v.tag = LITERAL_TAG_IDENTIFIER;
    v.lanes[0] = 7;
    EXPECT_EQ(fresh.FindTempRoot(v), 7);  // never linked: itself
    fresh.SetRename(7, 3);
    // The links now form a chain, 7 to 3 to 1. The lookup has to follow it to the end and answer
    // 1, not stop at 3.
    fresh.SetRename(3, 1);
    EXPECT_EQ(fresh.FindRepresentative(v), 1);
    v.lanes[0] = 2000;  // past the map: itself, and the map grows when it is written
    EXPECT_EQ(fresh.FindTempRoot(v), 2000);
    fresh.SetRename(2000, 1);
    EXPECT_EQ(fresh.renameMapCapacity, 2500u);
    EXPECT_EQ(fresh.FindTempRoot(v), 1);
    // The lane still holds 2000, which is now linked, but only identifiers have a root. An
    // immediate with the same bits must give -1.
    v.tag = LITERAL_TAG_IMMEDIATE;
    EXPECT_EQ(fresh.FindTempRoot(v), -1);
}

// Operand 2 names resource slot 3 and operand 3 names view slot 1, so the declared dimensions 8
// and 11 show which declaration each lookup reached.
TEST_F(BuilderBaseTest, ResourceDimension) {
    decl->DeclareResource(3, 8, 0);
    decl->DeclareUAV(1, 11, 0);
    DovrShaderInstruction ins = Ins(69, {DstR(0), SrcR(1), Src(OPERAND_TYPE_RESOURCE, 3),
                                        Src(OPERAND_TYPE_UNORDERED_ACCESS_VIEW, 1), SrcR(2)});
    EXPECT_EQ(builder->GetResourceDimension(ins, 2), 8u);
    EXPECT_EQ(builder->GetInstructionResourceInfo(ins, 3), 11u);
    EXPECT_EQ(builder->GetResourceDimension(ins, 4), 0u);  // a temp has none
    ins.declWord0 = 5;                                     // the instruction's own word wins
    EXPECT_EQ(builder->GetResourceDimension(ins, 2), 5u);
    // The instruction's word is still 5 here, so getting 8 again proves that the lookup went back
    // to the declaration.
    ins.opcode = 61;  // "resinfo" keeps its return type there
    EXPECT_EQ(builder->GetResourceDimension(ins, 2), 8u);
}

// A block with a first and last instruction but a count of 0 must still attach the builder to the
// block's container and leave no nodes.
TEST_F(BuilderBaseTest, EmptyBlockStillResetsBeginsAndEnds) {
    const DovrShaderInstruction nop(58);
    block->firstInstruction = block->lastInstruction = &nop;
    block->instructionCount = 0;
    // Cleared first, so that the check below can pass only if BuildBlock sets the container
    // itself.
    builder->container = nullptr;
    builder->BuildBlock(block.get());
    EXPECT_EQ(builder->container, block->container.get());
    EXPECT_EQ(Count(), 0u);
}

}  // namespace
