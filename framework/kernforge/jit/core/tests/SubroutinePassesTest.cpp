// Leaf-subroutine inlining and the call-depth analysis and guard on instruction arrays.
#include <gtest/gtest.h>

#include "framework/kernforge/jit/core/Compiler.h"
#include "framework/kernforge/jit/core/tests/PassTestSupport.h"

using namespace WGFShaderCompiler;
using namespace jittest;

namespace {

constexpr int32_t MOV = OPCODE_MOV, ADD = OPCODE_ADD, RET = OPCODE_RET, LABEL = OPCODE_LABEL,
                  CALL = OPCODE_CALL, CALLC = OPCODE_CALLC, IF = OPCODE_IF, ENDIF = OPCODE_ENDIF,
                  IADD = OPCODE_IADD;

Program Inline(const Program& p) {
    PassHarness h;
    return h.Run(&CShaderCompiler::InlineLeafSubroutines, p);
}

TEST(LeafInlining, InlinesInTwoSweepsAndDropsWhatNothingCalls) {
    // main calls A (label 0), A calls B (label 1), B is a leaf.
    const Program in = {CallIns(0), Ins(RET),
                        LabelIns(0), Ins(ADD), CallIns(1), Ins(RET),
                        LabelIns(1), Ins(MOV), Ins(RET)};
    EXPECT_EQ(Opcodes(Inline(in)), (std::vector<int32_t>{ADD, MOV, RET}));
}

TEST(LeafInlining, LeavesWhatIsNoLeaf) {
    struct Case {
        const char* name;
        Program in;
    };
    const Case cases[] = {
        {"retc", {CallIns(0), Ins(RET), LabelIns(0), Ins(OPCODE_RETC), Ins(MOV), Ins(RET)}},
        {"two rets", {CallIns(0), Ins(RET), LabelIns(0), Ins(RET), Ins(MOV), Ins(RET)}},
        {"recursive", {CallIns(0), Ins(RET), LabelIns(0), CallIns(0), Ins(RET)}},
        {"callc keeps its target",
         {Ins(CALLC, {TmpC(0), Label(0)}), Ins(RET), LabelIns(0), Ins(MOV), Ins(RET)}},
        {"body only ret", {CallIns(0), Ins(RET), LabelIns(0), Ins(RET)}},
        {"no final ret", {CallIns(0), Ins(RET), LabelIns(0), Ins(MOV)}},
    };
    for (const Case& c : cases) EXPECT_EQ(Opcodes(Inline(c.in)), Opcodes(c.in)) << c.name;
}

TEST(LeafInlining, LabelWithoutBodyIsNeverCopied) {
    // Label 0 is directly followed by label 1: it has no body of its own and is not inlined;
    // label 1, which nothing calls, is dropped.
    const Program in = {CallIns(0), Ins(RET), LabelIns(0), LabelIns(1), Ins(MOV), Ins(RET)};
    EXPECT_EQ(Opcodes(Inline(in)), (std::vector<int32_t>{CALL, RET, LABEL}));
}

Program CalledTwice(uint32_t bodyLength) {
    Program p = {CallIns(0), CallIns(0), Ins(RET), LabelIns(0)};
    p.insert(p.end(), bodyLength, Ins(MOV));
    p.push_back(Ins(RET));
    p.push_back(LabelIns(1));
    p.push_back(Ins(ADD));
    p.push_back(Ins(RET));
    return p;
}

TEST(LeafInlining, GrowthLimitPerSweep) {
    // 2 x 50000 = 100000: inlined; both subroutines then go.
    const Program inlined = Inline(CalledTwice(50000));
    EXPECT_EQ(inlined.size(), 100001u);
    EXPECT_EQ(inlined.back().opcode, RET);
    // 2 x 50001 is over the limit: nothing is inlined, the unreferenced label 1 still goes.
    const Program kept = Inline(CalledTwice(50001));
    EXPECT_EQ(kept.size(), 4u + 50001u + 1u);
    EXPECT_EQ(kept[0].opcode, CALL);
    EXPECT_EQ(kept.back().opcode, RET);
}

// A chain of 500 calls (label k adds, then calls label k + 1) inlines, sweep after sweep, into
// the 500 adds in call order, each still carrying its source tag; the subroutines go. Bodies
// that nothing calls any more are not carried from sweep to sweep, so the chain costs 500
// sweeps over a program of its own size (not over the copies of every finished body).
TEST(LeafInlining, ChainOfCallsInlinesInCallOrderWithTheirTags) {
    constexpr int32_t kCalls = 500;
    Program in = {CallIns(0), Ins(RET)};
    for (int32_t k = 0; k < kCalls; ++k) {
        in.push_back(LabelIns(k));
        in.push_back(Ins(ADD));
        in.back().sourceTag = static_cast<uint32_t>(k + 1);
        if (k + 1 < kCalls) in.push_back(CallIns(k + 1));
        in.push_back(Ins(RET));
    }
    const Program out = Inline(in);
    ASSERT_EQ(out.size(), static_cast<size_t>(kCalls) + 1);
    for (int32_t k = 0; k < kCalls; ++k) {
        EXPECT_EQ(out[static_cast<size_t>(k)].opcode, ADD) << k;
        EXPECT_EQ(out[static_cast<size_t>(k)].sourceTag, static_cast<uint32_t>(k + 1)) << k;
    }
    EXPECT_EQ(out.back().opcode, RET);
}

TEST(LeafInlining, SubroutineThatNothingCallsStillCountsItsCallsTowardTheGrowth) {
    // Label 0 (1000 moves, then a call of the leaf label 2) becomes a leaf of 1001
    // instructions in the first sweep. Label 1 is called by nothing but calls label 0 fifty
    // times, as main does: the second sweep would grow by 100 x 1001, over the limit, so label
    // 0 stays called; at the end label 1 goes (label 2 went with the first sweep).
    Program in;
    in.insert(in.end(), 50, CallIns(0));
    in.push_back(Ins(RET));
    in.push_back(LabelIns(0));
    in.insert(in.end(), 1000, Ins(MOV));
    in.push_back(CallIns(2));
    in.push_back(Ins(RET));
    in.push_back(LabelIns(1));
    in.insert(in.end(), 50, CallIns(0));
    in.push_back(Ins(RET));
    in.push_back(LabelIns(2));
    in.push_back(Ins(ADD));
    in.push_back(Ins(RET));
    const Program out = Inline(in);
    ASSERT_EQ(out.size(), 51u + 1u + 1001u + 1u);
    EXPECT_EQ(out[0].opcode, CALL);
    EXPECT_EQ(out[51].opcode, LABEL);
    EXPECT_EQ(out[out.size() - 2].opcode, ADD);
    EXPECT_EQ(out.back().opcode, RET);
}

// main calls label 0, label k calls label k + 1, the last label is a leaf: `calls` nested calls.
Program Chain(int32_t calls) {
    Program p = {CallIns(0), Ins(RET)};
    for (int32_t k = 0; k < calls; ++k) {
        p.push_back(LabelIns(k));
        if (k + 1 < calls) p.push_back(CallIns(k + 1));
        p.push_back(Ins(RET));
    }
    return p;
}

TEST(CallDepth, ChainsAgainstTheLimitOfTheShaderType) {
    struct Case {
        int32_t shaderType, calls;
        bool exceeds;
    };
    for (const Case c : {Case{SHADER_TYPE_PIXEL, 32, false}, Case{SHADER_TYPE_PIXEL, 33, true},
                         Case{SHADER_TYPE_HULL, 33, false}, Case{SHADER_TYPE_HULL, 34, true},
                         Case{SHADER_TYPE_PIXEL, 1000, true}}) {
        PassHarness h;
        h.Declarations().SetShaderType(c.shaderType);
        const Program p = Chain(c.calls);
        EXPECT_EQ(h.ExceedsCallDepth(p.data(), static_cast<uint32_t>(p.size())), c.exceeds)
            << c.shaderType << " " << c.calls;
    }
}

TEST(CallDepth, CyclesAnswerYesAndSharedCalleesAreWalkedOnce) {
    struct Case {
        const char* name;
        Program in;
        bool exceeds;
    };
    Program diamonds = {CallIns(0), Ins(RET)};
    // Every label calls the next one twice: 2^3000 paths, 3000 nodes.
    for (int32_t k = 0; k < 3000; ++k) {
        diamonds.push_back(LabelIns(k));
        diamonds.push_back(CallIns(k + 1));
        diamonds.push_back(CallIns(k + 1));
        diamonds.push_back(Ins(RET));
    }
    const Case cases[] = {
        {"self", {CallIns(0), Ins(RET), LabelIns(0), CallIns(0), Ins(RET)}, true},
        {"two-node cycle",
         {CallIns(0), Ins(RET), LabelIns(0), CallIns(1), Ins(RET), LabelIns(1),
          Ins(CALLC, {TmpC(0), Label(0)}), Ins(RET)},
         true},
        {"undefined label is a leaf", {CallIns(9), Ins(RET)}, false},
        {"cycle not reached", {Ins(RET), LabelIns(0), CallIns(0), Ins(RET)}, false},
        {"diamonds", diamonds, true},
    };
    for (const Case& c : cases) {
        PassHarness h;
        h.Declarations().SetShaderType(SHADER_TYPE_PIXEL);
        EXPECT_EQ(h.ExceedsCallDepth(c.in.data(), static_cast<uint32_t>(c.in.size())), c.exceeds)
            << c.name;
    }
}

TEST(CallDepth, InterfaceCallsReachEachTablesBody) {
    // Interface 0 may select tables 0 and 1; at call site 0 table 0 names body 0 (a leaf) and
    // table 1 names body 1, which starts a chain of 32 nested calls: 33 in all through table 1.
    for (const bool withSecondTable : {false, true}) {
        PassHarness h;
        CDeclarations& d = h.Declarations();
        d.SetShaderType(SHADER_TYPE_PIXEL);
        d.DeclareFunctionBody(0);
        d.DeclareFunctionBody(1);
        const uint32_t body0 = 0, body1 = 1;
        d.DeclareFunctionTable(0, &body0, 1);
        d.DeclareFunctionTable(1, &body1, 1);
        const uint32_t tables[] = {0, 1};
        d.DeclareInterface(0, tables, withSecondTable ? 2 : 1);
        ShaderOperand site = Label(0, OPERAND_TYPE_INTERFACE);
        site.indexDimension = 3;
        Program p = {Ins(OPCODE_FCALL, {site}), Ins(RET),
                     Ins(LABEL, {Label(0, OPERAND_TYPE_FUNCTION_BODY)}), Ins(RET),
                     Ins(LABEL, {Label(1, OPERAND_TYPE_FUNCTION_BODY)}), CallIns(0), Ins(RET)};
        // Ordinary labels 0..31 chain on; their keys sit above the two bodies.
        for (int32_t k = 0; k < 32; ++k) {
            p.push_back(LabelIns(k));
            if (k + 1 < 32) p.push_back(CallIns(k + 1));
            p.push_back(Ins(RET));
        }
        EXPECT_EQ(h.ExceedsCallDepth(p.data(), static_cast<uint32_t>(p.size())), withSecondTable);
    }
}

TEST(CallDepthGuard, EnclosesCallsInsideSubroutines) {
    PassHarness h;
    CDeclarations& d = h.Declarations();
    d.SetShaderType(SHADER_TYPE_PIXEL);
    d.SetTempCount(3);
    d.AssignRegisterLayout();
    const int32_t t = d.GetScratchTemp();
    ASSERT_GE(t, 3);
    const DovrShaderInstruction callc = Ins(CALLC, {TmpC(0), Label(1)});
    const Program in = {CallIns(0), Ins(RET), LabelIns(0), CallIns(1), callc, Ins(RET),
                        LabelIns(1), Ins(RET)};
    const Program out = h.Run(&CShaderCompiler::GuardCallDepth, in);
    // Two guarded calls: 4 x 2 + 1 more instructions.
    ASSERT_EQ(out.size(), in.size() + 9);
    EXPECT_EQ(Opcodes(out),
              (std::vector<int32_t>{MOV, CALL, RET, LABEL, IF, IADD, CALL, IADD, ENDIF, IF, IADD,
                                    CALLC, IADD, ENDIF, RET, LABEL, RET}));
    ShaderOperand dest = Tmp(t, kMaskX);
    const ShaderOperand src = TmpC(t, 0);
    EXPECT_TRUE(SameInstruction(out[0], Ins(MOV, {dest, Imm(31)})));
    EXPECT_TRUE(SameInstruction(out[4], Tested(IF, {src}, 1)));
    EXPECT_TRUE(SameInstruction(out[5], Ins(IADD, {dest, src, Imm(0xFFFFFFFFu)})));
    EXPECT_TRUE(SameInstruction(out[7], Ins(IADD, {dest, src, Imm(1)})));
    EXPECT_TRUE(SameInstruction(out[11], callc));
}

}  // namespace

namespace {

DovrShaderInstruction PhasedLabel(int32_t label, int32_t phase) {
    return Ins(LABEL, {Label(label), Label(phase)});
}

TEST(CallDepthGuard, HullPhasesUseTheirOwnScratchTemps) {
    PassHarness h;
    CDeclarations& d = h.Declarations();
    d.SetShaderType(SHADER_TYPE_HULL);
    int32_t scratch[3] = {};
    for (uint32_t phase : {1u, 2u}) {
        d.SetCurrentPhase(phase);
        d.SetTempCount(static_cast<int32_t>(2 * phase + 1));
        d.AssignRegisterLayout();
        scratch[phase] = d.GetScratchTemp();
    }
    ASSERT_NE(scratch[1], scratch[2]);
    d.SetCurrentPhase(0);
    d.SetLabelBase(10);
    // Labels from 10 on are the phases' own and count as top level; label 0 does not.
    const Program in = {Ins(OPCODE_PHASE, {Label(1)}), CallIns(10), Ins(RET),
                        PhasedLabel(10, 1), CallIns(0), Ins(RET),
                        PhasedLabel(0, 2), CallIns(1), Ins(RET), PhasedLabel(1, 2), Ins(RET)};
    const Program out = h.Run(&CShaderCompiler::GuardCallDepth, in);
    EXPECT_EQ(Opcodes(out),
              (std::vector<int32_t>{OPCODE_PHASE, MOV, CALL, RET, LABEL, CALL, RET, LABEL, IF, IADD,
                                    CALL, IADD, ENDIF, RET, LABEL, RET}));
    EXPECT_TRUE(SameInstruction(out[1], Ins(MOV, {Tmp(scratch[1], kMaskX), Imm(31)})));
    EXPECT_TRUE(SameInstruction(out[8], Tested(IF, {TmpC(scratch[2], 0)}, 1)));
    EXPECT_TRUE(SameInstruction(out[11], Ins(IADD, {Tmp(scratch[2], kMaskX), TmpC(scratch[2], 0), Imm(1)})));
}

}  // namespace
