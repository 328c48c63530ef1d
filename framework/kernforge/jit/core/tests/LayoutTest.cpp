/*
 * Checks how costs computed from an instruction list turn into a choice of code type, vector width
 * and CPU level. The first half feeds hand-built lists to CLayoutCost and compares costs, flags
 * and lane score with sums worked out by hand. The second half builds small programs, puts a
 * feigned processor in place and calls ChooseLayout, which weighs the same kind of costs against
 * the declarations and the requested width and level. Refusals arrive as exceptions and are folded
 * into the returned CodeLayout, so one expression can check either outcome. The last test compares
 * the real processor with the kernel's flag list.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/kernforge/jit/core/CLayoutCost.h"
#include "framework/kernforge/jit/core/CShaderCompiler.h"
#include "framework/kernforge/jit/core/VordaException.h"
#include "framework/kernforge/jit/core/tests/JitTestSupport.h"

using namespace WGFShaderCompiler;
using namespace jittest;

// --- Cost model --------------------------------------------------------------------------

namespace {

// Init has to come first: it hands over the list and marks costs and flags invalid. Evaluate then
// fills both groups, so callers need no separate ScanFlags.
CLayoutCost Evaluate(const std::vector<DovrShaderInstruction>& list, int32_t level) {
    CLayoutCost cost;
    cost.Init(list.data(), static_cast<uint32_t>(list.size()), level);
    cost.Evaluate();
    return cost;
}

}  // namespace

// With no instructions there is nothing to average, so the fields show the values Evaluate starts
// from. A division by the instruction or operand count must not be reached here, or the costs
// would no longer be finite numbers.
TEST(CLayoutCost, EmptyListKeepsTheStartValues) {
    const CLayoutCost c = Evaluate({}, 3);
    EXPECT_FLOAT_EQ(c.scalarCost, 0.3f);
    EXPECT_FLOAT_EQ(c.packedCost, 0.0f);
    EXPECT_NEAR(c.soaCost, 0.35f, 1e-6f);
    EXPECT_EQ(c.laneScore, 0);
    EXPECT_FALSE(c.forcesOneLane);
    EXPECT_FALSE(c.hasTransposedLoads);
    EXPECT_TRUE(c.costsValid);
    EXPECT_TRUE(c.flagsValid);
}

// The two validity bits are separate: a flag scan alone must leave costsValid false, or a later
// reader would take costs that were never computed. One list sets both flags, the first
// instruction forcing one lane and the second marking a transposed load.
TEST(CLayoutCost, InitInvalidatesAndScanFlagsComputesFlagsOnly) {
    const std::vector<DovrShaderInstruction> list = {Ins(OPCODE_CALLC), Ins(218)};
    CLayoutCost c;
    c.Init(list.data(), 2, 1);
    EXPECT_FALSE(c.flagsValid);
    EXPECT_FALSE(c.costsValid);
    c.ScanFlags();
    EXPECT_TRUE(c.flagsValid);
    EXPECT_FALSE(c.costsValid);
    EXPECT_TRUE(c.forcesOneLane);
    EXPECT_TRUE(c.hasTransposedLoads);
    // Opcodes 171 and 191 force one lane while 170 and 192 below do not, which pins both edges of
    // a range; 180 samples its middle.
    for (int32_t op : {4, 5, 171, 180, 191}) {
        const std::vector<DovrShaderInstruction> one = {Ins(op)};
        c.Init(one.data(), 1, 1);
        c.ScanFlags();
        EXPECT_TRUE(c.forcesOneLane) << op;
    }
    // The same object last held a list that forced one lane, so a false flag here also shows that
    // nothing carries over from one Init and ScanFlags to the next.
    for (int32_t op : {170, 192, 122}) {
        const std::vector<DovrShaderInstruction> one = {Ins(op)};
        c.Init(one.data(), 1, 1);
        c.ScanFlags();
        EXPECT_FALSE(c.forcesOneLane) << op;
    }
}

// Single instructions without operands leave only the fixed share and the opcode's table value in
// the sum, so each row can be read off directly.
TEST(CLayoutCost, TableRowsByCpuLevel) {
    struct Case {
        int32_t opcode;
        int32_t level;
        float packed;  // for one instruction without operands: 0.16 + the row's value
        float soa;     // 0.45 + the row's value
    };
    // The level can switch a penalty off: OPCODE_IMUL at level 1 adds 0.8 to Packed (0.16 + 0.8 =
    // 0.96) and 0.9 to SoA (0.45 + 0.9 = 1.35), and at level 2 adds nothing. OPCODE_UDIV still
    // pays both at level 3.
    const Case cases[] = {
        {OPCODE_DP4, 1, 0.46f, 0.45f},  {OPCODE_DP4, 2, 0.16f, 0.45f},
        {OPCODE_DP4, 3, 0.16f, 0.45f},  {OPCODE_IMUL, 1, 0.96f, 1.35f},
        {OPCODE_IMUL, 2, 0.16f, 0.45f}, {OPCODE_UDIV, 3, 0.96f, 1.35f},
        {OPCODE_SAMPLE, 2, 0.16f, 5.45f}, {OPCODE_SAMPLE_L, 1, 0.16f, 3.45f},
        {OPCODE_LOOP, 2, 0.66f, 0.95f}, {OPCODE_RET, 1, 0.16f, 0.95f},
        {OPCODE_MOV, 1, 0.16f, 0.45f},
    };
    for (const Case& c : cases) {
        const CLayoutCost cost = Evaluate({Ins(c.opcode)}, c.level);
        EXPECT_NEAR(cost.packedCost, c.packed, 1e-6f) << c.opcode << " at " << c.level;
        EXPECT_NEAR(cost.soaCost, c.soa, 1e-6f) << c.opcode << " at " << c.level;
        // Scalar has no table value in these cases: 0.31 + 0.3 / 1 = 0.61 for every opcode and
        // level listed.
        EXPECT_NEAR(cost.scalarCost, 0.61f, 1e-6f);
    }
}

TEST(CLayoutCost, OperandCountsByHand) {
    ShaderOperand partialOutput = Reg(OPERAND_TYPE_OUTPUT, 0, kMaskX | kMaskY);
    // The operands are picked so that each packed term is hit once: a partial write mask, a
    // reordering swizzle, an identity swizzle, a partly written output and a single selected
    // component. The list holds 3 + 2 = 5 operands, the divisor of those terms.
    const std::vector<DovrShaderInstruction> list = {
        Ins(OPCODE_ADD, {Reg(0, 0, kMaskX | kMaskY), Swz(0, 1, 1, 0, 2, 3), Swz(0, 2, 0, 1, 2, 3)}),
        Ins(OPCODE_MOV, {partialOutput, Sel(0, 3, 2)}),
    };
    const CLayoutCost c = Evaluate(list, 2);
    // n = 2, P = 5: W = 1, Kr = 1, Ko = 1, S2 = 1.
    EXPECT_NEAR(c.scalarCost, (0.62f + 0.3f) / 2, 1e-6f);
    // The sum is 0.16 + 0.02 + 0.01 + 0.02 + 0.04 = 0.25. The first term is the fixed share, and
    // the others shrink as the operand count grows.
    EXPECT_NEAR(c.packedCost, 0.16f + 0.1f / 5 + 0.05f / 5 + 0.1f / 5 + 0.2f / 5, 1e-6f);
    EXPECT_NEAR(c.soaCost, ((0.2f - 0.5f) + 0.85f) / 2, 1e-6f);
    // One arithmetic instruction ("add"), no integer or transcendental: (1 / 2) * 1000.
    EXPECT_EQ(c.laneScore, 500);
}

// Relative indexing counts on the output and the constant buffer, whichever index dimension holds
// it, but not on the temp. Two counted operands out of four add 2.0 / 4 = 0.5, so the SoA cost
// goes from 0.275 to 0.775.
TEST(CLayoutCost, DynamicIndicesRaiseTheSoaCost) {
    ShaderOperand out = Reg(OPERAND_TYPE_OUTPUT, 0);
    out.indexRepresentation[0] = INDEX_RELATIVE;
    ShaderOperand cb = Reg(OPERAND_TYPE_CONSTANT_BUFFER, 0);
    cb.indexRepresentation[1] = INDEX_IMMEDIATE32_PLUS_RELATIVE;
    ShaderOperand temp = Reg(OPERAND_TYPE_TEMP, 0);
    temp.indexRepresentation[0] = INDEX_RELATIVE;  // not counted
    const CLayoutCost c = Evaluate({Ins(OPCODE_MOV, {out, cb}), Ins(OPCODE_MOV, {temp, temp})}, 2);
    EXPECT_NEAR(c.soaCost, ((0.2f - 0.5f) + 0.85f) / 2 + 2.0f / 4, 1e-6f);
}

// The score is a ratio times 1000 as an integer, and its sign later decides between eight and four
// lanes. The value -1 is a fixed answer for lists containing OPCODE_EXP, not a ratio: the two adds
// beside it do not lift it.
TEST(CLayoutCost, LaneScore) {
    struct Case {
        std::vector<int32_t> opcodes;
        int32_t score;
    };
    const Case cases[] = {
        {{OPCODE_ADD, OPCODE_EXP, OPCODE_ADD}, -1},  // "exp" anywhere
        {{OPCODE_IADD}, -600},                       // (1/1) * -0.6
        {{OPCODE_SINCOS}, -1000},                    // -2.0 + 1.0
        {{OPCODE_ADD, OPCODE_ADD, OPCODE_MOV, OPCODE_MOV}, 500},
        {{OPCODE_MOV, OPCODE_RET}, 0},               // nothing arithmetic: divided by 1
        {{OPCODE_LOG, OPCODE_ADD, OPCODE_ADD, OPCODE_ADD}, 500}, // -2/4 + 4/4
    };
    // The level is held at 3, and the message on failure is the number of opcodes in the case,
    // which is all that identifies it.
    for (const Case& c : cases) {
        std::vector<DovrShaderInstruction> list;
        for (int32_t op : c.opcodes) list.push_back(Ins(op));
        EXPECT_EQ(Evaluate(list, 3).laneScore, c.score) << c.opcodes.size();
    }
}

// --- Layout choice -----------------------------------------------------------------------

namespace {

enum Program { Plain, WithExp, WithCallc, WithCallcScalarCheaper, WithAtomic, WithTransposedLoad };

// Every program carries one property that ChooseLayout reacts to and little else. The lists are
// analysed and not run, so some of them do without a closing OPCODE_RET.
std::vector<DovrShaderInstruction> Build(Program p) {
    std::vector<DovrShaderInstruction> list;
    switch (p) {
        case Plain:
            // One arithmetic instruction out of two gives a lane score of 500, positive, which is
            // what lets the automatic choice go to eight lanes.
            list = {Ins(OPCODE_ADD, {Reg(0, 0), Reg(0, 1), Reg(0, 2)}), Ins(OPCODE_RET)};
            break;
        case WithExp:
            list = {Ins(OPCODE_EXP, {Reg(0, 0), Reg(0, 1)}), Ins(OPCODE_RET)};
            break;
        case WithCallc:
            list = {Ins(OPCODE_CALLC, {Sel(0, 0, 0), Label(1)}),
                    Ins(OPCODE_ADD, {Reg(0, 0), Reg(0, 1), Reg(0, 2)}), Ins(OPCODE_RET)};
            break;
        case WithCallcScalarCheaper:
            // Ten adds on .y components: Packed pays 0.2 per instruction for the selections,
            // more than Scalar's 0.31 + 0.3 / n against Packed's 0.16.
            list = {Ins(OPCODE_CALLC, {Sel(0, 0, 1), Sel(0, 1, 1)})};
            // The length matters because Scalar's 0.3 is spread over all instructions: 0.31 + 0.3
            // / 11 is about 0.34, while a single instruction would cost 0.61 and leave Packed
            // cheaper.
            for (int i = 0; i < 10; ++i)
                list.push_back(Ins(OPCODE_ADD, {Sel(0, 0, 1), Sel(0, 1, 1), Sel(0, 2, 1)}));
            break;
        case WithAtomic:
            list = {Ins(OPCODE_ATOMIC_AND), Ins(OPCODE_ADD, {Reg(0, 0), Reg(0, 1), Reg(0, 2)})};
            break;
        case WithTransposedLoad:
            list = {Ins(OPCODE_LD_RAW_TRANSPOSED, {Reg(0, 0), Reg(0, 1), Reg(7, 0)}),
                    Ins(OPCODE_ADD, {Reg(0, 0), Reg(0, 1), Reg(0, 2)})};
            break;
    }
    return list;
}

// The defaults describe a pixel shader without doubles, so a test names just the settings it is
// about. The zero group size is passed on for pixel shaders too.
struct Request {
    int32_t shaderType = SHADER_TYPE_PIXEL;
    uint32_t group[3] = {0, 0, 0};
    bool doubles = false;
};

// {code type, width, level} or the VordaException code in codeType with width -1.
CodeLayout Choose(const ICpuProbe& cpu, Program p, int32_t width, int32_t level,
                  const Request& r = {}) {
    // The probe stays alive until Choose returns, so the compiler is both built and asked under
    // the same processor.
    ScopedCpuProbe probe(cpu);
    // A new compiler for each call keeps the declarations of one request from reaching the next.
    auto compiler = std::make_unique<CShaderCompiler>(nullptr, nullptr);
    CDeclarations& d = compiler->Declarations();
    d.SetShaderType(r.shaderType);
    d.SetThreadGroupSize(r.group);
    d.SetDoublesDeclared(r.doubles);
    const auto list = Build(p);
    try {
        return compiler->ChooseLayout(list.data(), static_cast<uint32_t>(list.size()), width, level);
    } catch (const VordaException& e) {
        // Width -1 is the mark of a failure. Fails tests it together with the code, so a layout
        // that was really chosen cannot pass for an error.
        return CodeLayout{e.code(), -1, -1};
    }
}

::testing::AssertionResult Is(const CodeLayout& got, int32_t type, int32_t width, int32_t level) {
    if (got.codeType == type && got.vectorWidth == width && got.cpuLevel == level)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "got {" << got.codeType << ", " << got.vectorWidth << ", " << got.cpuLevel
           << "}, expected {" << type << ", " << width << ", " << level << "}";
}

::testing::AssertionResult Fails(const CodeLayout& got, int32_t code) {
    if (got.vectorWidth == -1 && got.codeType == code) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got {" << got.codeType << ", " << got.vectorWidth
                                         << "}, expected failure " << code;
}

const int32_t S = CODE_TYPE_SCALAR, P = CODE_TYPE_PACKED, V = CODE_TYPE_SOA;

Request Compute(uint32_t x, uint32_t y, uint32_t z) {
    Request r;
    r.shaderType = SHADER_TYPE_COMPUTE;
    r.group[0] = x;
    r.group[1] = y;
    r.group[2] = z;
    return r;
}

Request Doubles() {
    Request r;
    r.doubles = true;
    return r;
}

}  // namespace

// Level 0 asks for the best the processor offers, while 1 to 3 ask for that level and are refused
// with -5 if it is missing. Values outside 0 to 3 get the same code. An AVX processor whose system
// does not support the AVX state counts as level 2.
TEST(ChooseLayout, CpuLevelFromRequestAndProcessor) {
    const FeignedCpu avx = AvxCpu(), sse41 = Sse41Cpu(), sse2 = Sse2Cpu(),
                     noOs = AvxWithoutOsCpu();
    EXPECT_TRUE(Is(Choose(avx, Plain, 4, 0), V, 4, 3));
    EXPECT_TRUE(Is(Choose(sse41, Plain, 4, 0), V, 4, 2));
    EXPECT_TRUE(Is(Choose(sse2, Plain, 4, 0), V, 4, 1));
    EXPECT_TRUE(Is(Choose(noOs, Plain, 4, 0), V, 4, 2));
    EXPECT_TRUE(Is(Choose(avx, Plain, 4, 2), V, 4, 2));
    EXPECT_TRUE(Fails(Choose(sse41, Plain, 4, 3), -5));
    EXPECT_TRUE(Fails(Choose(noOs, Plain, 4, 3), -5));
    EXPECT_TRUE(Fails(Choose(sse2, Plain, 4, 2), -5));
    EXPECT_TRUE(Fails(Choose(avx, Plain, 4, 4), -5));
    EXPECT_TRUE(Fails(Choose(avx, Plain, 4, -1), -5));
    // Level 1 is taken without asking the processor.
    const FeignedCpu counted = AvxCpu();
    // The count is read from the very object that was handed to Choose, so zero means the AVX
    // state was not queried at all during the call.
    EXPECT_TRUE(Is(Choose(counted, Plain, 4, 1), V, 4, 1));
    EXPECT_EQ(counted.xgetbvCalls, 0);
}

// Width 0 leaves the choice open. Eight lanes need level 3 and a positive lane score; otherwise
// four are taken. Asking for level 2 on an AVX processor therefore also brings the width down to
// 4.
TEST(ChooseLayout, AutomaticWidth) {
    const FeignedCpu avx = AvxCpu(), sse41 = Sse41Cpu();
    EXPECT_TRUE(Is(Choose(avx, Plain, 0, 0), V, 8, 3));    // lane score > 0
    EXPECT_TRUE(Is(Choose(avx, WithExp, 0, 0), V, 4, 3)); // lane score -1
    EXPECT_TRUE(Is(Choose(sse41, Plain, 0, 0), V, 4, 2));
    EXPECT_TRUE(Is(Choose(avx, Plain, 0, 2), V, 4, 2));
    // Calls force one lane; Packed only when strictly cheaper.
    EXPECT_TRUE(Is(Choose(avx, WithCallc, 0, 0), P, 1, 3));
    // In the program before this one Scalar costs 0.31 + 0.3 / 3 = 0.41 and loses to Packed; here
    // the component selections make Packed the dearer one.
    EXPECT_TRUE(Is(Choose(avx, WithCallcScalarCheaper, 0, 0), S, 1, 3));
    EXPECT_TRUE(Is(Choose(avx, WithAtomic, 0, 0), P, 1, 3));
    // Doubles: Packed, one lane, whatever the costs.
    EXPECT_TRUE(Is(Choose(avx, Plain, 0, 0, Doubles()), P, 1, 3));
    // The same program that just went to Scalar on cost goes to Packed once doubles are declared,
    // so the declaration is weighed before the costs.
    EXPECT_TRUE(Is(Choose(avx, WithCallcScalarCheaper, 0, 0, Doubles()), P, 1, 3));
}

// The number of threads in a group, x * y * z, must be a multiple of the vector width. An
// automatic choice steps down until it fits, whereas a requested width that does not fit is
// refused with -4.
TEST(ChooseLayout, ComputeThreadGroups) {
    const FeignedCpu avx = AvxCpu(), sse41 = Sse41Cpu(), sse2 = Sse2Cpu();
    // Four threads rule out eight lanes even on the AVX processor, so the width stays 4 and just
    // the level follows the processor.
    for (const FeignedCpu* cpu : {&avx, &sse41, &sse2})
        EXPECT_TRUE(Is(Choose(*cpu, Plain, 0, 0, Compute(2, 2, 1)), V, 4,
                       cpu == &avx ? 3 : cpu == &sse41 ? 2 : 1));
    EXPECT_TRUE(Is(Choose(avx, Plain, 0, 0, Compute(4, 2, 1)), V, 8, 3));
    EXPECT_TRUE(Is(Choose(avx, WithExp, 0, 0, Compute(4, 2, 1)), V, 4, 3));
    // Three threads fill neither four nor eight lanes, which leaves one lane and the comparison of
    // Scalar with Packed.
    EXPECT_TRUE(Is(Choose(avx, Plain, 0, 0, Compute(3, 1, 1)), P, 1, 3));
    EXPECT_TRUE(Is(Choose(avx, Plain, 4, 0, Compute(2, 2, 1)), V, 4, 3));
    // 3 * 2 * 1 = 6 is no multiple of 4, and the 2 * 2 * 3 = 12 below is a multiple of 4 but not
    // of the requested 8.
    EXPECT_TRUE(Fails(Choose(avx, Plain, 4, 0, Compute(3, 2, 1)), -4));
    EXPECT_TRUE(Fails(Choose(avx, Plain, 8, 0, Compute(2, 2, 3)), -4));
    EXPECT_TRUE(Is(Choose(avx, Plain, 8, 0, Compute(4, 4, 1)), V, 8, 3));
}

// A requested width is kept or refused, not adjusted: -6 when eight lanes lack level 3, -4 when
// the program or its declarations do not allow several lanes.
TEST(ChooseLayout, RequestedWidths) {
    const FeignedCpu avx = AvxCpu(), sse41 = Sse41Cpu();
    EXPECT_TRUE(Is(Choose(avx, Plain, 8, 0), V, 8, 3));
    EXPECT_TRUE(Fails(Choose(sse41, Plain, 8, 0), -6));
    EXPECT_TRUE(Fails(Choose(avx, Plain, 8, 2), -6));
    EXPECT_TRUE(Fails(Choose(avx, WithCallc, 4, 0), -4));
    EXPECT_TRUE(Fails(Choose(avx, WithAtomic, 8, 0), -4));
    EXPECT_TRUE(Fails(Choose(avx, Plain, 4, 0, Doubles()), -4));
    // Width 1: Scalar or Packed by cost, Packed for doubles, Scalar for transposed loads.
    EXPECT_TRUE(Is(Choose(avx, Plain, 1, 0), P, 1, 3));
    EXPECT_TRUE(Is(Choose(avx, WithCallcScalarCheaper, 1, 0), S, 1, 3));
    EXPECT_TRUE(Is(Choose(avx, WithCallcScalarCheaper, 1, 0, Doubles()), P, 1, 3));
    EXPECT_TRUE(Is(Choose(avx, WithTransposedLoad, 1, 0), S, 1, 3));
    // Doubles call for Packed and transposed loads for Scalar, so no one-lane layout satisfies
    // both.
    EXPECT_TRUE(Fails(Choose(avx, WithTransposedLoad, 1, 0, Doubles()), -4));
    // Any other width goes on untested.
    EXPECT_TRUE(Is(Choose(avx, WithCallc, 2, 0, Doubles()), S, 2, 3));
}

namespace {

// Reads the first "flags" line and compares whole words, so "avx" is not found in "avx2". A
// missing file or a file without such a line counts as the flag being absent.
bool CpuinfoHasFlag(const std::string& flag) {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        // Searching backwards from position 0 can match just at the start, which makes this a
        // prefix test.
        if (line.rfind("flags", 0) != 0) continue;
        std::istringstream words(line.substr(line.find(':') + 1));
        std::string w;
        while (words >> w)
            if (w == flag) return true;
        // One processor's list is enough; the lines for further processors are not read.
        return false;
    }
    return false;
}

}  // namespace

TEST(ChooseLayout, RealProcessorAgreesWithTheKernel) {
    // The kernel lists "avx" only when it has enabled the AVX state, so it answers the same
    // question the layout choice asks.
    const bool avx = CpuinfoHasFlag("avx");
    const bool sse41 = CpuinfoHasFlag("sse4_1");
    // Mirrors the automatic level choice: AVX gives 3, SSE4.1 alone 2, and anything less 1.
    const int32_t level = avx ? 3 : sse41 ? 2 : 1;
    EXPECT_TRUE(Is(Choose(HostCpuProbe(), Plain, 4, 0), V, 4, level));
    EXPECT_EQ(ProbeHasUsableAvx(HostCpuProbe()), avx);
    EXPECT_EQ(ProbeHasSse41(HostCpuProbe()), sse41);
    if (avx) {
        EXPECT_TRUE(Is(Choose(HostCpuProbe(), Plain, 8, 0), V, 8, 3));
    } else {
        EXPECT_TRUE(Fails(Choose(HostCpuProbe(), Plain, 8, 0), -6));
    }
}
