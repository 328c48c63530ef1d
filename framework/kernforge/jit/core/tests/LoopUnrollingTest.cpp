// Loop unrolling on a counter exit and on a compared exit, on instruction arrays.
#include <gtest/gtest.h>

#include "framework/kernforge/jit/core/VordaException.h"
#include "framework/kernforge/jit/core/tests/PassTestSupport.h"

using namespace WGFShaderCompiler;
using namespace jittest;

namespace {

constexpr int32_t MOV = OPCODE_MOV, ADD = OPCODE_ADD, IADD = OPCODE_IADD, RET = OPCODE_RET,
                  LOOP = OPCODE_LOOP, ENDLOOP = OPCODE_ENDLOOP, BREAKC = OPCODE_BREAKC,
                  IF = OPCODE_IF, ENDIF = OPCODE_ENDIF;

// The counter is r0.x, the comparison result r1.x; bodies write r5.
const ShaderOperand kCounter = Tmp(0, kMaskX);
// Sources select one component, while destinations such as kCounter carry a write mask. The two
// forms are different operands and cannot stand in for each other.
const ShaderOperand kCounterRead = TmpC(0, 0);
const ShaderOperand kResult = Tmp(1, kMaskX);
const ShaderOperand kResultRead = TmpC(1, 0);

DovrShaderInstruction SetCounter(uint32_t v) { return Ins(MOV, {kCounter, Imm(v)}); }
// Negative steps are passed as their 32-bit pattern: 0xFFFFFFFF steps by -1 and 0xFFFFFFFE by -2.
DovrShaderInstruction Step(uint32_t v) { return Ins(IADD, {kCounter, kCounterRead, Imm(v)}); }
// Touches neither the counter nor the comparison result, so it adds length without affecting the
// trip count.
DovrShaderInstruction Work() { return Ins(ADD, {Tmp(5), TmpC(6), TmpC(7)}); }
DovrShaderInstruction Pad() { return Ins(MOV, {Tmp(9), TmpC(8)}); }
// Sense 0 leaves the loop when the register is zero, sense 1 when it is not.
DovrShaderInstruction ExitOn(const ShaderOperand& c, uint32_t sense) { return Tested(BREAKC, {c}, sense); }

// Runs one pass alone on a new harness, so the outcome does not depend on earlier cases.
Program Counted(const Program& p) {
    PassHarness h;
    return h.Run(&CShaderCompiler::UnrollCountedLoops, p);
}
Program Compared(const Program& p) {
    PassHarness h;
    return h.Run(&CShaderCompiler::UnrollComparedLoops, p);
}

std::vector<int32_t> Repeat(std::vector<int32_t> part, int n) {
    std::vector<int32_t> out;
    for (int i = 0; i < n; ++i) out.insert(out.end(), part.begin(), part.end());
    return out;
}
std::vector<int32_t> Join(std::initializer_list<std::vector<int32_t>> parts) {
    std::vector<int32_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The loop is replaced by copies of its body when start, step and exit test give a known count.
// Starting at 4 with step -1 and leaving at zero makes four copies, and the loop, break and
// endloop disappear.
TEST(CounterExitUnrolling, TripCounts) {
    struct Case {
        const char* name;
        Program in;
        // The break may stand in the middle of the body. With the step first, the counter goes 3,
        // 2, 1, 0: three full passes, then a fourth that ends after the step, hence the lone IADD
        // at the end.
        std::vector<int32_t> out;  // empty: the loop stays
    };
    const uint32_t minus1 = 0xFFFFFFFFu, minus2 = 0xFFFFFFFEu;
    // The loops that stay are those without a certain count: 3, 1, -1 steps over zero, a counter
    // set under an if or from a register has no known start, and a second writer breaks the
    // constant step. An if or exit of its own also keeps a loop, but those inside a nested loop
    // belong to that one and are just copied.
    const Case cases[] = {
        {"4 down to 0", {SetCounter(4), Ins(LOOP), ExitOn(kCounterRead, 0), Work(), Step(minus1), Ins(ENDLOOP), Ins(RET)},
         Join({{MOV}, Repeat({ADD, IADD}, 4), {RET}})},
        {"exit after the step", {SetCounter(4), Ins(LOOP), Step(minus1), ExitOn(kCounterRead, 0), Work(), Ins(ENDLOOP), Ins(RET)},
         Join({{MOV}, Repeat({IADD, ADD}, 3), {IADD, RET}})},
        {"start raised before the loop", {SetCounter(2), Step(2), Ins(LOOP), ExitOn(kCounterRead, 0), Work(), Step(minus1), Ins(ENDLOOP), Ins(RET)},
         Join({{MOV, IADD}, Repeat({ADD, IADD}, 4), {RET}})},
        {"nonzero test at 0", {SetCounter(0), Ins(LOOP), ExitOn(kCounterRead, 1), Work(), Step(1), Ins(ENDLOOP), Ins(RET)},
         Join({{MOV}, {ADD, IADD}, {RET}})},
        {"nonzero test at 5", {SetCounter(5), Ins(LOOP), ExitOn(kCounterRead, 1), Work(), Step(1), Ins(ENDLOOP), Ins(RET)},
         {MOV, RET}},
        {"20 iterations", {SetCounter(40), Ins(LOOP), ExitOn(kCounterRead, 0), Work(), Step(minus2), Ins(ENDLOOP), Ins(RET)}, {}},
        {"never exactly 0", {SetCounter(3), Ins(LOOP), ExitOn(kCounterRead, 0), Work(), Step(minus2), Ins(ENDLOOP), Ins(RET)}, {}},
        {"never ends", {SetCounter(0), Ins(LOOP), ExitOn(kCounterRead, 1), Work(), Ins(ENDLOOP), Ins(RET)}, {}},
        {"if in the body", {SetCounter(4), Ins(LOOP), ExitOn(kCounterRead, 0), Ins(IF, {TmpC(3)}), Work(), Ins(ENDIF), Step(minus1), Ins(ENDLOOP), Ins(RET)}, {}},
        {"second exit", {SetCounter(4), Ins(LOOP), ExitOn(kCounterRead, 0), ExitOn(TmpC(3), 1), Step(minus1), Ins(ENDLOOP), Ins(RET)}, {}},
        {"nested exit and if do not count",
         {SetCounter(2), Ins(LOOP), ExitOn(kCounterRead, 0), Ins(LOOP), ExitOn(TmpC(3), 1), Ins(IF, {TmpC(3)}), Ins(ENDIF), Ins(ENDLOOP), Step(minus1), Ins(ENDLOOP), Ins(RET)},
         Join({{MOV}, Repeat({LOOP, BREAKC, IF, ENDIF, ENDLOOP, IADD}, 2), {RET}})},
        {"counter set inside an if", {Ins(IF, {TmpC(3)}), SetCounter(4), Ins(ENDIF), Ins(LOOP), ExitOn(kCounterRead, 0), Step(minus1), Ins(ENDLOOP), Ins(RET)}, {}},
        {"counter from a register", {Ins(MOV, {kCounter, TmpC(3)}), Ins(LOOP), ExitOn(kCounterRead, 0), Step(minus1), Ins(ENDLOOP), Ins(RET)}, {}},
        {"other writer", {SetCounter(4), Ins(LOOP), ExitOn(kCounterRead, 0), Ins(MOV, {kCounter, TmpC(3)}), Ins(ENDLOOP), Ins(RET)}, {}},
        // -2147483648 / -1 and a start past the 32-bit range: no count, no crash.
        {"start at INT_MIN", {SetCounter(0x80000000u), Ins(LOOP), ExitOn(kCounterRead, 0), Step(1), Ins(ENDLOOP), Ins(RET)}, {}},
        {"start sum overflows", {SetCounter(0x7FFFFFFFu), Step(1), Ins(LOOP), ExitOn(kCounterRead, 0), Step(minus1), Ins(ENDLOOP), Ins(RET)}, {}},
        {"step sum overflows", {SetCounter(0), Ins(LOOP), ExitOn(kCounterRead, 0), Step(0x80000000u), Step(0x80000000u), Ins(ENDLOOP), Ins(RET)}, {}},
    };
    for (const Case& c : cases) {
        const Program out = Counted(c.in);
        // Opcodes alone are compared, so an unrolled result is recognised by its sequence, not by
        // its operands.
        EXPECT_EQ(Opcodes(out), c.out.empty() ? Opcodes(c.in) : c.out) << c.name;
    }
}

// mov 10; loop; `before` adds; breakc; `after` - 1 adds and the step; endloop; padding; ret:
// 30 instructions, ten iterations.
Program SizedProgram(int before, int after) {
    // The fixed part and the body make 4 + before + after instructions, 14 for both splits used
    // below, and 15 pads bring it to the same 30. Since after includes the step, it has to be at
    // least 1.
    Program p = {SetCounter(10), Ins(LOOP)};
    p.insert(p.end(), before, Work());
    p.push_back(ExitOn(kCounterRead, 0));
    p.insert(p.end(), after - 1, Work());
    p.push_back(Step(0xFFFFFFFFu));
    p.push_back(Ins(ENDLOOP));
    while (p.size() < 29) p.push_back(Pad());
    p.push_back(Ins(RET));
    return p;
}

TEST(CounterExitUnrolling, GrowthLimit) {
    // 30 + 10 x 10 - 6 - 3 = 121 (121 / 30 = 4): stays; 30 + 100 - 8 - 3 = 119: unrolled.
    EXPECT_EQ(Counted(SizedProgram(4, 6)).size(), 30u);
    // The last pass runs just up to the break, so the result is 117 plus the instructions before
    // it. Moving two instructions behind the break is what takes it from 121 to 119, across four
    // times the original 30.
    EXPECT_EQ(Counted(SizedProgram(2, 8)).size(), 119u);
}

// Both passes must refuse an endloop that closes nothing. In the second program a loop does
// follow, but it comes too late to open it.
TEST(CounterExitUnrolling, RefusesAnUnopenedEndloop) {
    PassHarness h;
    EXPECT_THROW(h.Run(&CShaderCompiler::UnrollCountedLoops, {Work(), Ins(ENDLOOP), Ins(RET)}),
                 VordaException);
    EXPECT_THROW(h.Run(&CShaderCompiler::UnrollComparedLoops, {Ins(ENDLOOP), Ins(LOOP), Ins(RET)}),
                 VordaException);
}

// Operand order matters for ordered comparisons: with the counter first, ilt asks whether it is
// below the limit, and with the limit first, whether it is above.
DovrShaderInstruction Compare(int32_t opcode, bool counterFirst, uint32_t limit) {
    return counterFirst ? Ins(opcode, {kResult, kCounterRead, Imm(limit)})
                        : Ins(opcode, {kResult, Imm(limit), kCounterRead});
}

// mov start; loop; comparison; breakc r1.x; body; step; endloop; ten pads; ret.
Program ComparedLoop(uint32_t start, const DovrShaderInstruction& cmp, uint32_t sense,
                     const Program& body, uint32_t step) {
    // The positions are fixed and the tests rely on them: the comparison at 2, the break at 3, the
    // body from 4 on. The ten pads at the end add length that does not grow when the loop is
    // unrolled.
    Program p = {SetCounter(start), Ins(LOOP), cmp, ExitOn(kResultRead, sense)};
    p.insert(p.end(), body.begin(), body.end());
    p.push_back(Step(step));
    p.push_back(Ins(ENDLOOP));
    p.insert(p.end(), 10, Pad());
    p.push_back(Ins(RET));
    return p;
}

// Writes a view at a fixed address with a value the loop does not change, so repeating it has the
// same effect as doing it once.
DovrShaderInstruction Store() {
    return Ins(OPCODE_STORE_RAW, {Reg(OPERAND_TYPE_UNORDERED_ACCESS_VIEW, 0), Imm(0), TmpC(5)});
}

// The comparison and the sense together decide when the loop ends. Starting at 9 with step -2 and
// leaving once the counter is below 3, the body runs for 9, 7, 5 and 3: four iterations. A test of
// ige 2 for zero ends at 1 in the same manner, after 5, 4, 3 and 2.
TEST(ComparedExitUnrolling, TripCounts) {
    const int32_t ILT = OPCODE_ILT, IGE = OPCODE_IGE, IEQ = OPCODE_IEQ, INE = OPCODE_INE;
    const std::vector<int32_t> pads = Repeat({MOV}, 10);
    struct Case {
        const char* name;
        Program in;
        int iterations;  // -1: the loop stays
    };
    // A count of 0 removes the body but keeps one comparison, because its result may be read
    // later. Reading the counter in a store makes the iterations differ, so that loop cannot be
    // cut down to a single pass.
    const Case cases[] = {
        {"rising 0 to 10", ComparedLoop(0, Compare(ILT, true, 10), 0, {Work()}, 1), 10},
        {"rising, already there", ComparedLoop(10, Compare(ILT, true, 10), 0, {Work()}, 1), 0},
        {"rising the wrong way", ComparedLoop(0, Compare(ILT, true, 10), 0, {Work()}, 0xFFFFFFFFu), -1},
        {"falling", ComparedLoop(9, Compare(ILT, true, 3), 1, {Work()}, 0xFFFFFFFEu), 4},
        {"hitting", ComparedLoop(0, Compare(IEQ, true, 6), 1, {Work()}, 2), 3},
        {"hitting missed", ComparedLoop(0, Compare(IEQ, true, 5), 1, {Work()}, 2), -1},
        {"leaving", ComparedLoop(4, Compare(INE, true, 4), 1, {Work()}, 1), 1},
        {"leaving at once", ComparedLoop(3, Compare(INE, true, 4), 1, {Work()}, 1), 0},
        {"zero-tested ige is falling", ComparedLoop(5, Compare(IGE, true, 2), 0, {Work()}, 0xFFFFFFFFu), 4},
        {"25 iterations", ComparedLoop(0, Compare(ILT, true, 25), 0, {Work()}, 1), -1},
        {"counter read in the body", ComparedLoop(0, Compare(ILT, true, 25), 0, {Ins(OPCODE_STORE_RAW, {Reg(OPERAND_TYPE_UNORDERED_ACCESS_VIEW, 0), Imm(0), kCounterRead})}, 1), -1},
        // Nothing but the step: store-only, so one iteration stands for all.
        {"empty body", ComparedLoop(0, Compare(ILT, true, 10), 0, {}, 1), 1},
        // Hitting -2147483648 from 0 with step -1 needs 2^31 iterations: the loop stays.
        {"hitting INT_MIN", ComparedLoop(0, Compare(IEQ, true, 0x80000000u), 1, {Store()}, 0xFFFFFFFFu), -1},
        {"mirror limit past INT_MAX", ComparedLoop(0, Compare(ILT, false, 0x7FFFFFFFu), 1, {Store()}, 1), -1},
    };
    for (const Case& c : cases) {
        const Program out = Compared(c.in);
        if (c.iterations < 0) {
            EXPECT_EQ(Opcodes(out), Opcodes(c.in)) << c.name;
            continue;
        }
        std::vector<int32_t> body;
        // Thirteen instructions follow the body: the step, the endloop, ten pads and the return.
        // The step is added by hand because it is repeated along with the body.
        for (size_t i = 4; i + 13 < c.in.size(); ++i) body.push_back(c.in[i].opcode);
        body.push_back(IADD);
        const int32_t cmp = c.in[2].opcode;
        std::vector<int32_t> expected = {MOV};
        for (int k = 0; k < c.iterations; ++k) {
            expected.push_back(cmp);
            expected.insert(expected.end(), body.begin(), body.end());
        }
        // After several copies the comparison that ended the loop remains, leaving its result in
        // r1.x. A single copy is instead followed by two moves that write the final result and the
        // final counter.
        if (c.iterations != 1) expected.push_back(cmp);
        else expected.insert(expected.end(), {MOV, MOV});
        expected.insert(expected.end(), pads.begin(), pads.end());
        expected.push_back(RET);
        EXPECT_EQ(Opcodes(out), expected) << c.name;
    }
    // A comparison whose result is overwritten before the exit keeps the loop.
    Program overwritten = ComparedLoop(0, Compare(ILT, true, 10), 0, {}, 1);
    // Position 3 lies between the comparison and the break, so the break no longer tests what the
    // comparison produced.
    overwritten.insert(overwritten.begin() + 3, Ins(MOV, {kResult, TmpC(3)}));
    EXPECT_EQ(Opcodes(Compared(overwritten)), Opcodes(overwritten));
}

// When repeating the body changes nothing, one pass is enough even for 25 iterations, a count that
// keeps the loop when the body does other work. The values left in the registers must still be
// those of the full run.
TEST(ComparedExitUnrolling, StoreOnlyBodyRunsOnceAndSetsTheFinalValues) {
    for (uint32_t sense : {0u, 1u}) {
        // Leaves (zero test) when r0.x < 25 fails, or (nonzero test) when r0.x >= 25 holds.
        const int32_t op = sense == 0 ? OPCODE_ILT : OPCODE_IGE;
        const Program in = ComparedLoop(0, Compare(op, true, 25), sense, {Store()}, 1);
        const Program out = Compared(in);
        // P = 1, J = 2, Q = 3: the program grows by Q - P - 3 = -1.
        ASSERT_EQ(out.size(), in.size() - 1);
        EXPECT_EQ(Opcodes(out), Join({{MOV, op, OPCODE_STORE_RAW, IADD, MOV, MOV}, Repeat({MOV}, 10), {RET}}));
        // Comparisons yield all bits set for true and 0 for false, so the value that ended the
        // loop follows from the sense of the break.
        EXPECT_TRUE(SameInstruction(out[4], Ins(MOV, {kResult, Imm(sense ? 0xFFFFFFFFu : 0)})));
        // The one step that is kept leaves the counter at 1, so it has to be set to 25 for code
        // after the loop. This move must come after the step.
        EXPECT_TRUE(SameInstruction(out[5], SetCounter(25)));
    }
}

// Both spellings must give the same final counter. From 0 the first value above 5 is 6 for step 1
// and for step 2 (0, 2, 4, 6), which is why the expected value does not depend on the step.
TEST(ComparedExitUnrolling, ImmediateFirstIsTheMirror) {
    // ilt N, K under the nonzero test leaves once K > N: the same as ige K, N + 1.
    for (uint32_t step : {1u, 2u}) {
        const Program mirror = Compared(ComparedLoop(0, Compare(OPCODE_ILT, false, 5), 1, {Store()}, step));
        const Program plain = Compared(ComparedLoop(0, Compare(OPCODE_IGE, true, 6), 1, {Store()}, step));
        ASSERT_EQ(mirror.size(), plain.size());
        EXPECT_TRUE(SameInstruction(mirror[5], SetCounter(6))) << step;
        EXPECT_TRUE(SameInstruction(plain[5], SetCounter(6))) << step;
    }
    // Step 2 from 0 against 5: three iterations when the body is not store-only.
    const Program unrolled = Compared(ComparedLoop(0, Compare(OPCODE_ILT, false, 5), 1, {Work()}, 2));
    // The sum is the initial move, three copies of comparison, add and step, the comparison that
    // ends the loop, ten pads and the return: 22.
    EXPECT_EQ(unrolled.size(), 1u + 3 * 3 + 1 + 10 + 1);
}

// The step before the loop may or may not run, so the counter starts at 0 or 1 and no single trip
// count holds. The if goes between the initial move and the loop, where a reader looking just at
// that move would miss it.
TEST(ComparedExitUnrolling, CounterSteppedInsideAnIfKeepsTheLoop) {
    Program in = ComparedLoop(0, Compare(OPCODE_ILT, true, 10), 0, {Work()}, 1);
    in.insert(in.begin() + 1, {Ins(IF, {TmpC(3)}), Step(1), Ins(ENDIF)});
    EXPECT_EQ(Opcodes(Compared(in)), Opcodes(in));
}

}  // namespace
