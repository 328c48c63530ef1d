// Geometry-shader preparation, expansion of unguarded conditional breaks and loop rotation, on
// instruction arrays.
#include <gtest/gtest.h>

#include "framework/kernforge/jit/core/VordaException.h"
#include "framework/kernforge/jit/core/tests/PassTestSupport.h"

using namespace WGFShaderCompiler;
using namespace jittest;

namespace {

// Short opcode names keep the expected sequences below readable as one-line programs.
constexpr int32_t MOV = OPCODE_MOV, ADD = OPCODE_ADD, MUL = 56, RET = OPCODE_RET,
                  LOOP = OPCODE_LOOP, ENDLOOP = OPCODE_ENDLOOP, BREAKC = OPCODE_BREAKC,
                  BREAK = OPCODE_BREAK, IF = OPCODE_IF, ENDIF = OPCODE_ENDIF, ELSE = OPCODE_ELSE,
                  CALL = OPCODE_CALL, CUT = OPCODE_CUT, LABEL = OPCODE_LABEL;

// Builds the operand as the pass is expected to write it, with one index dimension and the stream
// number as the immediate. The same helper serves for input and expected output.
ShaderOperand Stream(int32_t k) {
    ShaderOperand o;
    o.type = OPERAND_TYPE_STREAM;
    o.indexDimension = 1;
    o.index[0].immediate = k;
    return o;
}

// Labels that the pass creates are expected to differ from Label(x) in this field, so comparing
// with a plain Label would fail even at the same number.
ShaderOperand GeneratedLabel(int32_t x) {
    ShaderOperand o = Label(x);
    o.index[0].relativeType = 4;
    return o;
}

// Without instancing the length stays the same. A plain emit loses its operands and gets stream 0,
// while the _STREAM forms turn into the plain opcodes and keep the stream they named.
TEST(GeometryPreparation, StreamsOnEveryEmitAndCut) {
    PassHarness h;
    h.Declarations().SetInstanceCount(0);
    const Program out = h.Run(&CShaderCompiler::PrepareGeometryShader,
                              {Ins(OPCODE_EMIT, {TmpC(3), TmpC(4)}), Ins(OPCODE_CUT_STREAM, {Stream(1)}),
                               Ins(OPCODE_EMITTHENCUT_STREAM, {Stream(2)}), Ins(RET)});
    ASSERT_EQ(out.size(), 4u);
    EXPECT_TRUE(SameInstruction(out[0], Ins(OPCODE_EMIT, {Stream(0)})));
    EXPECT_TRUE(SameInstruction(out[1], Ins(CUT, {Stream(1)})));
    EXPECT_TRUE(SameInstruction(out[2], Ins(OPCODE_EMITTHENCUT, {Stream(2)})));
    EXPECT_EQ(h.Declarations().GetLabelBase(), 0);
}

// The program is wrapped as a subroutine and called once per instance. Two instances need 2 * 3
// instructions for setting the id, calling and cutting, plus a return and a label: the eight added
// ones.
TEST(GeometryPreparation, InstancesCallTheProgramAtANewLabel) {
    PassHarness h;
    CDeclarations& d = h.Declarations();
    d.SetInstanceCount(2);
    d.DeclareFunctionBody(0);  // F = 1
    // The highest label in use is 3, so 4 is the first free number and becomes the label of the
    // wrapped program.
    const Program in = {CallIns(3), Ins(RET), LabelIns(0), Ins(RET), LabelIns(3), Ins(RET)};
    const Program out = h.Run(&CShaderCompiler::PrepareGeometryShader, in);
    ASSERT_EQ(out.size(), in.size() + 8);
    EXPECT_EQ(d.GetLabelBase(), 5);  // M = 4, plus the one function body
    ShaderOperand id = Reg(OPERAND_TYPE_INPUT_GS_INSTANCE_ID, 0, kMaskX);
    for (uint32_t k = 0; k < 2; ++k) {
        EXPECT_TRUE(SameInstruction(out[3 * k], Ins(MOV, {id, Imm(k)}))) << k;
        EXPECT_TRUE(SameInstruction(out[3 * k + 1], Ins(CALL, {GeneratedLabel(4)}))) << k;
        EXPECT_TRUE(SameInstruction(out[3 * k + 2], Ins(CUT, {Stream(4)}))) << k;
    }
    // This return keeps control from running on into the wrapped program after the last instance.
    EXPECT_TRUE(SameInstruction(out[6], Ins(RET)));
    EXPECT_TRUE(SameInstruction(out[7], Ins(LABEL, {GeneratedLabel(4)})));
    // The original instructions follow unchanged, their own calls and labels included, since the
    // new label does not collide with them.
    for (size_t i = 0; i < in.size(); ++i) EXPECT_TRUE(SameInstruction(out[8 + i], in[i])) << i;
}

// A conditional break or continue becomes an if around the plain form, with the condition and the
// sense of the test moved to the if. Where it already follows an if or else directly, it is left
// alone.
TEST(ConditionalBreakExpansion, ExpandsOutsideIfs) {
    const ShaderOperand c = TmpC(2, 1);
    PassHarness h;
    const Program out = h.Run(&CShaderCompiler::ExpandConditionalBreaks,
                              {Ins(LOOP), Tested(BREAKC, {c}, 1), Tested(OPCODE_CONTINUEC, {c}, 0),
                               Ins(ENDLOOP), Ins(RET)});
    ASSERT_EQ(Opcodes(out), (std::vector<int32_t>{LOOP, IF, BREAK, ENDIF, IF, OPCODE_CONTINUE, ENDIF,
                                                  ENDLOOP, RET}));
    EXPECT_TRUE(SameInstruction(out[1], Tested(IF, {c}, 1)));
    EXPECT_TRUE(SameInstruction(out[4], Tested(IF, {c}, 0)));

    struct Case {
        const char* name;
        std::vector<int32_t> in, out;
    };
    // In the last case the break still lies within the outer if, yet it is expanded, because an
    // endif came before it: open ifs are not counted.
    const Case cases[] = {
        {"inside if", {LOOP, IF, BREAKC, ENDIF, ENDLOOP, RET}, {LOOP, IF, BREAKC, ENDIF, ENDLOOP, RET}},
        {"inside else", {LOOP, IF, ELSE, BREAKC, ENDIF, ENDLOOP}, {LOOP, IF, ELSE, BREAKC, ENDIF, ENDLOOP}},
        {"after an inner endif", {LOOP, IF, IF, ENDIF, BREAKC, ENDIF, ENDLOOP},
         {LOOP, IF, IF, ENDIF, IF, BREAK, ENDIF, ENDIF, ENDLOOP}},
    };
    for (const Case& k : cases) {
        Program in;
        for (int32_t op : k.in) in.push_back(op == BREAKC ? Tested(BREAKC, {c}, 1) : Ins(op));
        EXPECT_EQ(Opcodes(h.Run(&CShaderCompiler::ExpandConditionalBreaks, in)), k.out) << k.name;
    }
}

// The head is what stands between the loop and its first break. With a head of two instructions, 7
// grow to 9: one copy runs before the loop, and another before each return to the break, so the
// test sees the same values as before.
TEST(LoopRotation, MovesTheHeadInFrontAndToTheEnd) {
    struct Case {
        const char* name;
        std::vector<int32_t> in, out;  // out empty: unchanged
    };
    const int32_t DISCARD = OPCODE_DISCARD, CONTINUE = OPCODE_CONTINUE;
    // The unchanged cases include an empty head, where nothing can move, and a continue, which
    // would jump past the head copied to the end.
    const Case cases[] = {
        {"rotated", {LOOP, MOV, ADD, BREAKC, MUL, ENDLOOP, RET},
         {MOV, ADD, LOOP, BREAKC, MUL, MOV, ADD, ENDLOOP, RET}},
        {"nested loop in the head is copied",
         {LOOP, MOV, LOOP, BREAK, ENDLOOP, BREAKC, MUL, ENDLOOP, RET},
         {MOV, LOOP, BREAK, ENDLOOP, LOOP, BREAKC, MUL, MOV, LOOP, BREAK, ENDLOOP, ENDLOOP, RET}},
        {"discard first", {LOOP, DISCARD, ADD, BREAKC, MUL, ENDLOOP, RET}, {}},
        {"branch first", {LOOP, BREAKC, MUL, ENDLOOP, RET}, {}},
        {"control last", {LOOP, MOV, BREAKC, IF, ENDIF, ENDLOOP, RET}, {}},
        {"continue", {LOOP, MOV, BREAKC, CONTINUE, MUL, ENDLOOP, RET}, {}},
        {"no branch", {LOOP, MOV, ADD, ENDLOOP, RET}, {}},
    };
    for (const Case& c : cases) {
        PassHarness h;
        const Program in = Ops({});
        Program p;
        for (int32_t op : c.in) p.emplace_back(op);
        // An empty expectation stands for the input itself, which keeps the refused cases short.
        EXPECT_EQ(Opcodes(h.Run(&CShaderCompiler::RotateLoops, p)), c.out.empty() ? c.in : c.out)
            << c.name;
    }
}

// Rotation adds the 40000 instructions of the head once more. From 60000 that makes exactly
// 100000, which is still accepted; from 60001 it would be one over, and the program comes back as
// it was.
TEST(LoopRotation, SizeLimitAndUnopenedEndloop) {
    // loop, 40000 moves, breakc, mul, endloop, then padding: 40000 more instructions.
    auto program = [](uint32_t total) {
        Program p = {Ins(LOOP)};
        p.insert(p.end(), 40000, Ins(MOV));
        p.push_back(Ins(BREAKC));
        p.push_back(Ins(MUL));
        p.push_back(Ins(ENDLOOP));
        // The subtraction is unsigned, so total has to be at least 40005, the size of the fixed
        // part with its return.
        p.insert(p.end(), total - 1 - p.size(), Ins(ADD));
        p.push_back(Ins(RET));
        return p;
    };
    PassHarness h;
    EXPECT_EQ(h.Run(&CShaderCompiler::RotateLoops, program(60000)).size(), 100000u);
    EXPECT_EQ(h.Run(&CShaderCompiler::RotateLoops, program(60001)).size(), 60001u);
    // One loop and one endloop are present, but in the wrong order, so matching counts are not
    // enough to be accepted.
    EXPECT_THROW(h.Run(&CShaderCompiler::RotateLoops, Ops({MOV, ENDLOOP, LOOP, RET})), VordaException);
}

}  // namespace
