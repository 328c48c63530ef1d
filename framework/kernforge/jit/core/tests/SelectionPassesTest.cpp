// If-conversion into "movc" and interface-call lowering on instruction arrays.
#include <gtest/gtest.h>

#include "framework/kernforge/jit/core/tests/PassTestSupport.h"

using namespace WGFShaderCompiler;
using namespace jittest;

namespace {

// Short aliases let the expected opcode lists below read like shader listings.
constexpr int32_t IF = OPCODE_IF, ELSE = OPCODE_ELSE, ENDIF = OPCODE_ENDIF, MOV = OPCODE_MOV,
                  MOVC = OPCODE_MOVC, RET = OPCODE_RET;

DovrShaderInstruction Mov(const ShaderOperand& d, const ShaderOperand& s, uint32_t saturate = 0) {
    DovrShaderInstruction m = Ins(MOV, {d, s});
    m.saturate = saturate;
    return m;
}

// Each call uses a fresh harness, so no declarations or state carry over from one converted
// program to the next.
Program Convert(const Program& p) {
    PassHarness h;
    return h.Run(&CShaderCompiler::ConvertIfToMovc, p);
}

// Operand order is destination, condition, value taken when the condition is nonzero, value taken
// when it is zero. The tests rely on this order to express the sense of an "if".
DovrShaderInstruction Movc(const ShaderOperand& d, const ShaderOperand& c, const ShaderOperand& t,
                           const ShaderOperand& f, uint32_t saturate = 0) {
    DovrShaderInstruction m = Ins(MOVC, {d, c, t, f});
    m.saturate = saturate;
    return m;
}

TEST(IfConversion, FiveInstructionShape) {
    const ShaderOperand c = TmpC(5), r0x = Tmp(0, kMaskX), a = TmpC(1), b = TmpC(2);
    // Sense 1 is "if_nz" and sense 0 is "if_z". The expected movc has no sense of its own, so for
    // sense 0 its two sources trade places: c, b, a instead of c, a, b.
    for (uint32_t sense : {1u, 0u}) {
        const Program out = Convert({Tested(IF, {c}, sense), Mov(r0x, a, 1), Ins(ELSE),
                                     Mov(r0x, b, 1), Ins(ENDIF), Ins(RET)});
        // Five instructions, from "if" to "endif", collapse into one movc, and the trailing "ret"
        // stays. ASSERT stops the test before out[0] is read from a result of the wrong size.
        ASSERT_EQ(out.size(), 2u);
        EXPECT_TRUE(SameInstruction(out[0], sense ? Movc(r0x, c, a, b, 1) : Movc(r0x, c, b, a, 1)));
    }
    // Outputs may be chosen between: both arms write them.
    const ShaderOperand o0 = Reg(OPERAND_TYPE_OUTPUT, 0);
    EXPECT_EQ(Opcodes(Convert({Tested(IF, {c}, 1), Mov(o0, a), Ins(ELSE), Mov(o0, b), Ins(ENDIF),
                               Ins(RET)})),
              (std::vector<int32_t>{MOVC, RET}));
}

TEST(IfConversion, GuardedMovesKeepTheOldValue) {
    const ShaderOperand c = TmpC(5), r3xy = Tmp(3, kMaskX | kMaskY), r4 = Swz(0, 4, 0, 1, 2, 3);
    // r3 is the destination rewritten as a source, which supplies the old value when the guarded
    // move does not run. The write mask xy becomes the swizzle x, y, x, x: each written component
    // reads itself, and the unwritten z and w are expected to read component 0.
    ShaderOperand r3 = r3xy;
    r3.selectionMode = SELECTION_MODE_SWIZZLE;
    r3.swizzle[0] = 0;
    r3.swizzle[1] = 1;
    r3.swizzle[2] = 0;
    r3.swizzle[3] = 0;
    for (uint32_t sense : {1u, 0u}) {
        const Program out = Convert({Tested(IF, {c}, sense), Mov(r3xy, r4), Ins(ENDIF), Ins(RET)});
        ASSERT_EQ(out.size(), 2u);
        // With sense 1 a nonzero condition takes r4 and zero keeps r3. With sense 0 the two are
        // exchanged.
        EXPECT_TRUE(SameInstruction(out[0], sense ? Movc(r3xy, c, r4, r3) : Movc(r3xy, c, r3, r4)));
    }
    // Four instructions: two moves, the first not onto the condition's register.
    const ShaderOperand r0x = Tmp(0, kMaskX), r1y = Tmp(1, kMaskY), cond = TmpC(0);
    // The condition is r0.x. The move to r1.y comes first and the one to r0.x last, so both movcs
    // can still test the original r0.x. The operand checks below confirm that this order is kept,
    // since swapping the two would make the second movc test an overwritten value.
    const Program two = Convert({Tested(IF, {cond}, 1), Mov(r1y, r4), Mov(r0x, r4), Ins(ENDIF), Ins(RET)});
    ASSERT_EQ(Opcodes(two), (std::vector<int32_t>{MOVC, MOVC, RET}));
    EXPECT_TRUE(SameOperand(two[0].operands[0], r1y));
    EXPECT_TRUE(SameOperand(two[1].operands[0], r0x));
}

TEST(IfConversion, LeavesOtherShapes) {
    const ShaderOperand c = TmpC(0), a = TmpC(1), b = TmpC(2);
    const ShaderOperand r0x = Tmp(0, kMaskX), r0y = Tmp(0, kMaskY), r1y = Tmp(1, kMaskY);
    const ShaderOperand o0 = Reg(OPERAND_TYPE_OUTPUT, 0);
    struct Case {
        const char* name;
        Program in;
    };
    // Each program must come back unchanged. A guarded write to o0 would need the old output value
    // as a movc source. A saturating movc would also clamp the old r1.y that it is meant to
    // preserve. In the overwritten-condition case the first move writes r0.x, which is the
    // condition, so a second movc would test the new value.
    const Case cases[] = {
        {"different destinations", {Tested(IF, {c}, 1), Mov(r0x, a), Ins(ELSE), Mov(r0y, b), Ins(ENDIF), Ins(RET)}},
        {"saturate differs", {Tested(IF, {c}, 1), Mov(r0x, a, 1), Ins(ELSE), Mov(r0x, b), Ins(ENDIF), Ins(RET)}},
        {"output guarded", {Tested(IF, {c}, 1), Mov(o0, a), Ins(ENDIF), Ins(RET)}},
        {"saturating guarded", {Tested(IF, {c}, 1), Mov(r1y, a, 1), Ins(ENDIF), Ins(RET)}},
        {"first move overwrites the condition",
         {Tested(IF, {c}, 1), Mov(r0x, a), Mov(r1y, b), Ins(ENDIF), Ins(RET)}},
        {"two moves in else", {Tested(IF, {c}, 1), Mov(r1y, a), Ins(ELSE), Mov(r1y, b), Mov(r1y, a), Ins(ENDIF), Ins(RET)}},
    };
    for (const Case& k : cases) {
        const Program out = Convert(k.in);
        // The sizes must match before the loop, because it indexes k.in with positions taken from
        // out.
        ASSERT_EQ(out.size(), k.in.size()) << k.name;
        for (size_t i = 0; i < out.size(); ++i) EXPECT_TRUE(SameInstruction(out[i], k.in[i])) << k.name;
    }
}

// Function bodies 0 and 1 (F = 2); table 4 names body 0 and table 7 body 1 at call site 0;
// interface 1 may select tables 4 and 7.
void DeclareInterfaces(CDeclarations& d) {
    d.DeclareFunctionBody(0);
    d.DeclareFunctionBody(1);
    // Each table is declared with a single body, so call site 0 is the only entry it has.
    const uint32_t body0 = 0, body1 = 1, tables[] = {4, 7};
    d.DeclareFunctionTable(4, &body0, 1);
    d.DeclareFunctionTable(7, &body1, 1);
    d.DeclareInterface(1, tables, 2);
}

TEST(InterfaceCallLowering, OneLabelSpace) {
    // With no function bodies declared there is nothing to make room for, so ordinary labels keep
    // their numbers.
    PassHarness plain;
    const Program unchanged = {CallIns(0), Ins(RET), LabelIns(0), Ins(RET)};
    const Program same = plain.Run(&CShaderCompiler::LowerInterfaceCalls, unchanged);
    ASSERT_EQ(same.size(), unchanged.size());
    for (size_t i = 0; i < same.size(); ++i) EXPECT_TRUE(SameInstruction(same[i], unchanged[i]));

    PassHarness h;
    DeclareInterfaces(h.Declarations());
    const Program out = h.Run(&CShaderCompiler::LowerInterfaceCalls,
                              {CallIns(0), Ins(OPCODE_CALLC, {TmpC(0), Label(0)}), Ins(RET),
                               LabelIns(0), Ins(RET),
                               Ins(OPCODE_LABEL, {Label(1, OPERAND_TYPE_FUNCTION_BODY)}), Ins(RET)});
    ASSERT_EQ(out.size(), 7u);
    // Two bodies occupy labels 0 and 1, so ordinary label 0 becomes 0 + 2 = 2. The call, the callc
    // and the label itself must all move together, or the calls would reach a body instead. In the
    // callc the label is operand 1, after the condition.
    EXPECT_EQ(out[0].operands[0].index[0].immediate, 2);
    EXPECT_EQ(out[1].operands[1].index[0].immediate, 2);
    EXPECT_EQ(out[3].operands[0].index[0].immediate, 2);
    // Without an "fcall" a function body keeps its operand type.
    EXPECT_EQ(out[5].operands[0].type, OPERAND_TYPE_FUNCTION_BODY);
    EXPECT_EQ(out[5].operands[0].index[0].immediate, 1);
}

TEST(InterfaceCallLowering, InterfaceCallBecomesASwitch) {
    PassHarness h;
    DeclareInterfaces(h.Declarations());
    // The operand has three indices: interface 1, array index 3 and call site 0.
    ShaderOperand site = Label(1, OPERAND_TYPE_INTERFACE);
    site.index[1].immediate = 3;  // array index
    site.index[2].immediate = 0;  // call site
    site.indexDimension = 3;
    const Program in = {Ins(OPCODE_FCALL, {site}), Ins(RET), LabelIns(0), Ins(RET),
                        Ins(OPCODE_LABEL, {Label(1, OPERAND_TYPE_FUNCTION_BODY)}), Ins(RET)};
    const Program out = h.Run(&CShaderCompiler::LowerInterfaceCalls, in);
    // One fcall becomes nine instructions: the switch, three for each of the two tables (case,
    // call, break), the default and the endswitch. That is a net growth of 8.
    ASSERT_EQ(out.size(), in.size() + 8);
    EXPECT_EQ(Opcodes(out),
              (std::vector<int32_t>{OPCODE_SWITCH, OPCODE_CASE, OPCODE_CALL, OPCODE_BREAK, OPCODE_CASE,
                                    OPCODE_CALL, OPCODE_BREAK, OPCODE_DEFAULT, OPCODE_ENDSWITCH, RET,
                                    OPCODE_LABEL, RET, OPCODE_LABEL, RET}));
    const ShaderOperand& selector = out[0].operands[0];
    EXPECT_EQ(selector.type, OPERAND_TYPE_INTERFACE);
    EXPECT_EQ(selector.index[0].immediate, 0);
    // This 4 is a sum that only happens to equal table number 4. The case values below are the
    // table numbers.
    EXPECT_EQ(selector.index[1].immediate, 4);  // array index 3 + interface 1
    EXPECT_EQ(selector.indexDimension, 2u);
    // Each case value is a table number, and the call after it goes to the body which that table
    // names at call site 0: table 4 leads to body 0 and table 7 to body 1.
    EXPECT_TRUE(SameInstruction(out[1], Ins(OPCODE_CASE, {Imm(4)})));
    EXPECT_TRUE(SameInstruction(out[2], CallIns(0)));
    EXPECT_TRUE(SameInstruction(out[4], Ins(OPCODE_CASE, {Imm(7)})));
    EXPECT_TRUE(SameInstruction(out[5], CallIns(1)));
    // Ordinary label 0 is 2 now; body 1 is label 1 of the one label space.
    EXPECT_TRUE(SameInstruction(out[10], LabelIns(2)));
    // Here the body label is expected as an ordinary label, because the generated calls now refer
    // to it as one. In the test without an fcall it keeps its function-body type.
    EXPECT_TRUE(SameInstruction(out[12], LabelIns(1)));
}

}  // namespace
