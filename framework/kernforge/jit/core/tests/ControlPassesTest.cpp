// Empty-construct removal, conditional-call splitting and branch fusion on instruction arrays.
#include <gtest/gtest.h>

#include "framework/kernforge/jit/core/tests/PassTestSupport.h"

using namespace WGFShaderCompiler;
using namespace jittest;

namespace {

constexpr int32_t IF = OPCODE_IF, ELSE = OPCODE_ELSE, ENDIF = OPCODE_ENDIF, LOOP = OPCODE_LOOP,
                  ENDLOOP = OPCODE_ENDLOOP, BREAK = OPCODE_BREAK, MOV = OPCODE_MOV,
                  ADD = OPCODE_ADD, RET = OPCODE_RET, SWITCH = OPCODE_SWITCH, CASE = OPCODE_CASE,
                  DEFAULT = OPCODE_DEFAULT, ENDSWITCH = OPCODE_ENDSWITCH, LABEL = OPCODE_LABEL,
                  NOP = OPCODE_NOP;

// Records are built from bare opcodes and only opcodes are compared, so the table shows structure
// alone. A loop that starts with break goes away up to its matching endloop, nested loops
// included. A switch is searched for a label at its own depth: the case of an inner switch does
// not save the outer one. Constructs without their end are left as they are.
TEST(EmptyConstructRemoval, DropsWhatDoesNothingAndKeepsTheRest) {
    struct Case {
        const char* name;
        std::vector<int32_t> in, out;
    };
    const Case cases[] = {
        {"if endif", {IF, ENDIF, RET}, {RET}},
        {"if else endif", {IF, ELSE, ENDIF, RET}, {RET}},
        {"else with code", {IF, ELSE, MOV, ENDIF, RET}, {IF, ELSE, MOV, ENDIF, RET}},
        {"loop leaving at once", {LOOP, BREAK, MOV, ENDLOOP, RET}, {RET}},
        {"nested loop inside", {LOOP, BREAK, LOOP, ENDLOOP, MOV, ENDLOOP, ADD, RET}, {ADD, RET}},
        {"break second", {LOOP, MOV, BREAK, ENDLOOP, RET}, {LOOP, MOV, BREAK, ENDLOOP, RET}},
        {"switch without case", {SWITCH, MOV, SWITCH, CASE, ENDSWITCH, ENDSWITCH, RET}, {RET}},
        {"code before case", {SWITCH, MOV, ADD, CASE, MOV, BREAK, ENDSWITCH, RET},
         {SWITCH, CASE, MOV, BREAK, ENDSWITCH, RET}},
        {"default first", {SWITCH, MOV, DEFAULT, ENDSWITCH, RET}, {SWITCH, DEFAULT, ENDSWITCH, RET}},
        {"run of rets", {RET, RET, RET}, {RET}},
        {"rets apart", {RET, LABEL, RET}, {RET, LABEL, RET}},
        {"one run only", {IF, IF, ENDIF, ENDIF, RET}, {IF, ENDIF, RET}},
        {"open loop kept", {LOOP, BREAK, MOV}, {LOOP, BREAK, MOV}},
        {"open switch kept", {SWITCH, MOV}, {SWITCH, MOV}},
        {"open if kept", {MOV, IF}, {MOV, IF}},
    };
    // The pass goes over the array once. In "one run only" the inner pair is dropped, and the
    // outer if and endif, now neighbours, stay until another run.
    for (const Case& c : cases) {
        PassHarness h;
        Program in;
        for (int32_t op : c.in) in.emplace_back(op);
        EXPECT_EQ(Opcodes(h.Run(&CShaderCompiler::RemoveEmptyConstructs, in)), c.out) << c.name;
    }
}

// The dropped if takes its condition with it, and the mov moves from place 2 to place 0. Its
// operands have to move along with the opcode.
TEST(EmptyConstructRemoval, KeptRecordsKeepTheirOperands) {
    PassHarness h;
    const Program in = {Ins(IF, {TmpC(0)}), Ins(ENDIF), Ins(MOV, {Tmp(1), TmpC(2, 3)}), Ins(RET)};
    const Program out = h.Run(&CShaderCompiler::RemoveEmptyConstructs, in);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_TRUE(SameInstruction(out[0], in[2]));
}

// A conditional call outside an if becomes three records: an if with the same condition and sense,
// a plain call with the label, and an endif. Two instructions therefore grow to four, so the
// output needs more room than the input.
TEST(ConditionalCallSplitting, SplitsOnlyOutsideIfs) {
    const ShaderOperand cond = TmpC(0);
    for (uint32_t sense : {1u, 0u}) {
        PassHarness h;
        const Program out = h.Run(&CShaderCompiler::SplitConditionalCalls,
                                  {Tested(OPCODE_CALLC, {cond, Label(3)}, sense), Ins(RET)});
        ASSERT_EQ(Opcodes(out), (std::vector<int32_t>{IF, OPCODE_CALL, ENDIF, RET}));
        EXPECT_TRUE(SameInstruction(out[0], Tested(IF, {cond}, sense)));
        EXPECT_TRUE(SameInstruction(out[1], CallIns(3)));
        EXPECT_TRUE(SameInstruction(out[2], Ins(ENDIF)));
    }
    struct Case {
        const char* name;
        std::vector<int32_t> in, out;
    };
    const int32_t CALLC = OPCODE_CALLC, CALL = OPCODE_CALL;
    const Case cases[] = {
        {"inside if", {IF, CALLC, ENDIF, RET}, {IF, CALLC, ENDIF, RET}},
        {"inside else", {IF, MOV, ELSE, CALLC, ENDIF, RET}, {IF, MOV, ELSE, CALLC, ENDIF, RET}},
        // One flag, not a nesting count: after an inner endif the outer if no longer counts.
        {"after inner endif", {IF, IF, ENDIF, CALLC, ENDIF, RET},
         {IF, IF, ENDIF, IF, CALL, ENDIF, ENDIF, RET}},
    };
    for (const Case& c : cases) {
        PassHarness h;
        Program in;
        // The callc alone gets operands, because splitting hands its condition and label to two
        // different records.
        for (int32_t op : c.in) in.push_back(op == CALLC ? Tested(CALLC, {cond, Label(0)}, 1) : Ins(op));
        EXPECT_EQ(Opcodes(h.Run(&CShaderCompiler::SplitConditionalCalls, in)), c.out) << c.name;
    }
}

// The fused instruction replaces the if, and the body and endif become nops, so the array keeps
// its length and later records keep their positions. Sense 0 must be carried over, or the branch
// would be taken in the opposite case.
TEST(BranchFusion, FusesSingleStatementIfsInPlace) {
    const ShaderOperand cond = TmpC(1, 1);
    struct Case {
        int32_t body, fused;
    };
    for (const Case c : {Case{BREAK, OPCODE_BREAKC}, Case{OPCODE_CONTINUE, OPCODE_CONTINUEC},
                         Case{OPCODE_CALL, OPCODE_CALLC}, Case{RET, OPCODE_RETC}}) {
        PassHarness h;
        const DovrShaderInstruction body = c.body == OPCODE_CALL ? CallIns(5) : Ins(c.body);
        const Program out = h.Run(&CShaderCompiler::FuseConditionalBranches,
                                  {Tested(IF, {cond}, 0), body, Ins(ENDIF), Ins(RET)});
        ASSERT_EQ(Opcodes(out), (std::vector<int32_t>{c.fused, NOP, NOP, RET}));
        // For a call the condition comes first and the label second, the operand order that
        // SplitConditionalCalls reads.
        const DovrShaderInstruction expected =
            c.body == OPCODE_CALL ? Tested(c.fused, {cond, Label(5)}, 0) : Tested(c.fused, {cond}, 0);
        EXPECT_TRUE(SameInstruction(out[0], expected)) << c.body;
    }
    // These stay unchanged: an if with an else part, a body that is not one of the four fusible
    // branches, and an if whose endif is missing because the array ends. The last needs a bounds
    // check before the pass looks two records ahead.
    for (const std::vector<int32_t>& in :
         {std::vector<int32_t>{IF, BREAK, ELSE, MOV, ENDIF, RET}, std::vector<int32_t>{IF, MOV, ENDIF, RET},
          std::vector<int32_t>{MOV, IF, BREAK}}) {
        PassHarness h;
        Program p;
        for (int32_t op : in) p.emplace_back(op);
        EXPECT_EQ(Opcodes(h.Run(&CShaderCompiler::FuseConditionalBranches, p)), in);
    }
}

// Splitting gives if, call, endif, ret, and fusion turns the first three into callc, nop, nop.
// Condition, label and sense must match the starting instruction; sense 1 here complements the 0
// used in the fusion cases above.
TEST(BranchFusion, UndoesSplitting) {
    PassHarness h;
    const DovrShaderInstruction callc = Tested(OPCODE_CALLC, {TmpC(2, 3), Label(7)}, 1);
    const Program split = h.Run(&CShaderCompiler::SplitConditionalCalls, {callc, Ins(RET)});
    const Program fused = h.Run(&CShaderCompiler::FuseConditionalBranches, split);
    ASSERT_EQ(Opcodes(fused), (std::vector<int32_t>{OPCODE_CALLC, NOP, NOP, RET}));
    EXPECT_TRUE(SameInstruction(fused[0], callc));
}

}  // namespace
