// Branch code motion on instruction arrays: tail copying into both arms, sinking of the code
// before an "if" that its condition does not depend on, and the register-use tracker's rules.
#include <gtest/gtest.h>

#include "framework/kernforge/jit/core/VordaException.h"
#include "framework/kernforge/jit/core/tests/PassTestSupport.h"

using namespace WGFShaderCompiler;
using namespace jittest;

namespace {

constexpr int32_t MOV = OPCODE_MOV, ADD = OPCODE_ADD, RET = OPCODE_RET, IF = OPCODE_IF,
                  ELSE = OPCODE_ELSE, ENDIF = OPCODE_ENDIF;

// mov rD.x, rS.x
DovrShaderInstruction Move(int32_t d, int32_t s) { return Ins(MOV, {Tmp(d), TmpC(s)}); }
DovrShaderInstruction IfOn(int32_t c) { return Tested(IF, {TmpC(c)}, 1); }

Program Moved(const Program& in) {
    PassHarness h;
    h.Declarations().SetShaderType(SHADER_TYPE_PIXEL);
    h.Declarations().SetTempCount(12);
    h.Declarations().DeclareIndexableTemp(0, 4);
    return h.Run(&CShaderCompiler::MoveCodeIntoBranches, in);
}

// Moves and adds are told apart by their destination register number (100 + n).
std::vector<int32_t> Shape(const Program& p) {
    std::vector<int32_t> out;
    for (const auto& ins : p)
        out.push_back(ins.opcode == MOV || ins.opcode == ADD ? 100 + ins.operands[0].index[0].immediate : ins.opcode);
    return out;
}

TEST(BranchCodeMotion, TailCopying) {
    struct Case {
        const char* name;
        Program in;
        std::vector<int32_t> out;
    };
    const Case cases[] = {
        {"tail into both arms", {IfOn(0), Move(1, 0), Ins(ELSE), Move(2, 0), Ins(ENDIF), Move(3, 0), Move(4, 0), Ins(RET)},
         {IF, 101, 103, 104, ELSE, 102, 103, 104, ENDIF, RET}},
        {"an if without else gets one for the tail", {IfOn(0), Move(1, 0), Ins(ENDIF), Move(3, 0), Ins(RET)},
         {IF, 101, 103, ELSE, 103, ENDIF, RET}},
        {"nothing moved: the given else goes again", {IfOn(0), Move(1, 0), Ins(ENDIF), Ins(RET)},
         {IF, 101, ENDIF, RET}},
        {"arms ending in control flow", {IfOn(0), Ins(ELSE), Ins(ENDIF), Move(3, 0), Ins(RET)},
         {IF, ENDIF, 103, RET}},
        {"tail too long", {IfOn(0), Move(1, 0), Ins(ENDIF), Move(3, 0), Move(3, 0), Move(3, 0), Move(3, 0),
                           Move(3, 0), Move(3, 0), Move(3, 0), Move(3, 0), Move(3, 0), Move(3, 0), Ins(RET)},
         {IF, 101, ENDIF, 103, 103, 103, 103, 103, 103, 103, 103, 103, 103, RET}},
        {"depth 2 is handled", {IfOn(0), IfOn(0), IfOn(0), Move(1, 0), Ins(ELSE), Move(2, 0), Ins(ENDIF), Move(3, 0), Ins(ENDIF), Ins(ENDIF), Ins(RET)},
         {IF, IF, IF, 101, 103, ELSE, 102, 103, ENDIF, ENDIF, ENDIF, RET}},
        {"depth 3 is left", {IfOn(0), IfOn(0), IfOn(0), IfOn(0), Move(1, 0), Ins(ELSE), Move(2, 0), Ins(ENDIF), Move(3, 0), Ins(ENDIF), Ins(ENDIF), Ins(ENDIF), Ins(RET)},
         {IF, IF, IF, IF, 101, ELSE, 102, ENDIF, 103, ENDIF, ENDIF, ENDIF, RET}},
    };
    for (const Case& c : cases) EXPECT_EQ(Shape(Moved(c.in)), c.out) << c.name;
}

TEST(BranchCodeMotion, Sinking) {
    struct Case {
        const char* name;
        Program in;
        std::vector<int32_t> out;
    };
    // The condition reads r0.x. Walking back from the "if": r0 = r0 + r9 stays (writes the
    // condition), r6 = r7 is free, r9 = r1 stays (writes what a staying instruction reads),
    // r2 = r3 is free, r1 = r4 stays: five instructions, two free, three left: sunk.
    const Program five = {Move(1, 4), Move(2, 3), Move(9, 1), Move(6, 7), Ins(ADD, {Tmp(0), TmpC(0), TmpC(9)}),
                          IfOn(0), Move(10, 5), Ins(ELSE), Move(11, 5), Ins(ENDIF), Ins(RET)};
    Program six = five;
    six.insert(six.begin(), Move(4, 8));  // writes r4, which a staying instruction reads
    const Case cases[] = {
        {"two of five sunk", five, {101, 109, 100, IF, 102, 106, 110, ELSE, 102, 106, 111, ENDIF, RET}},
        {"two of six stay", six, {104, 101, 102, 109, 106, 100, IF, 110, ELSE, 111, ENDIF, RET}},
        {"free move sunk", {Move(9, 1), IfOn(0), Move(10, 5), Ins(ENDIF), Ins(RET)},
         {IF, 109, 110, ELSE, 109, ENDIF, RET}},
        {"temp beyond the count stays", {Move(20, 1), IfOn(0), Move(10, 5), Ins(ENDIF), Ins(RET)},
         {120, IF, 110, ENDIF, RET}},
        {"output beyond 31 stays", {Ins(MOV, {Reg(OPERAND_TYPE_OUTPUT, 40, kMaskX), TmpC(1)}), IfOn(0), Move(10, 5), Ins(ENDIF), Ins(RET)},
         {140, IF, 110, ENDIF, RET}},
        {"array element beyond its array stays",
         {Ins(MOV, {[] {
                         ShaderOperand x = Reg(OPERAND_TYPE_INDEXABLE_TEMP, 0, kMaskX);
                         x.index[1].immediate = 4;
                         x.indexDimension = 2;
                         return x;
                     }(),
                     TmpC(1)}),
          IfOn(0), Move(10, 5), Ins(ENDIF), Ins(RET)},
         {100, IF, 110, ENDIF, RET}},
        {"temp 4096 is the highest temp", {Move(4096, 1), IfOn(0), Move(10, 5), Ins(ENDIF), Ins(RET)},
         {IF, 4196, 110, ELSE, 4196, ENDIF, RET}},
    };
    for (const Case& c : cases) EXPECT_EQ(Shape(Moved(c.in)), c.out) << c.name;
}

TEST(BranchCodeMotion, RefusesAnUnopenedElseOrEndif) {
    EXPECT_THROW(Moved({Move(1, 0), Ins(ELSE), Ins(RET)}), VordaException);
    EXPECT_THROW(Moved({Ins(ENDIF), IfOn(0), Ins(RET)}), VordaException);
}

}  // namespace
