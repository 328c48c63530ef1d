// The node emitters of the generic generator at each CPU level: small DAGs compiled through the
// test layout and run natively on type-7 contexts (arithmetic and compares with NaN lanes,
// conversions and rounding, result halves, the exception-code store, a routine call through the
// exchange block, branches and a subroutine call), and the decoded forms of what must come out
// instruction by instruction (sign masks, constants, shifts within a register, context
// operands, control nodes).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <type_traits>

#include "framework/kernforge/jit/codegen/tests/CodeGenTestSupport.h"

namespace codegentest {
namespace {

using WGFShaderCompilerEncoder::test::Decoded;

// The fixture holds no state. Its type parameter is an integral constant whose value is the CPU
// level, so every typed test body below is instantiated for levels 1, 2 and 3, reads the level as
// L, and builds its own TestShader.
template <class T>
class CodeGeneratorEmitterTest : public ::testing::Test {};
using Levels = ::testing::Types<std::integral_constant<int, 1>, std::integral_constant<int, 2>,
                                std::integral_constant<int, 3>>;
TYPED_TEST_SUITE(CodeGeneratorEmitterTest, Levels);

// Lane values are handled as raw bit patterns, so that the sign of a zero or NaN survives being
// passed around. This is a quiet NaN with the sign clear; the next constant is the same NaN with
// the sign set.
constexpr uint32_t kNaN = 0x7FC00000;
constexpr uint32_t kNegativeNaN = 0xFFC00000;
constexpr uint32_t kInf = 0x7F800000;
constexpr uint32_t kNegInf = 0xFF800000;
constexpr uint32_t kNegZero = 0x80000000;
// A compare answers per lane with a full mask, all ones for true and 0 for false, not with 1.0 or
// 1.
constexpr uint32_t kTrue = 0xFFFFFFFF;

// Equal bits, or a NaN on both sides whatever its sign and payload. Zeros are still told apart: 0
// and 0x80000000 are equal as floats but fail here, which lets the tests check the sign of a zero.
bool SameValue(uint32_t a, uint32_t b) { return a == b || (std::isnan(Float(a)) && std::isnan(Float(b))); }

// The name of every instruction the encoder holds after `from`, labels left out.
std::vector<std::string> NamesAfter(CEncoder& e, CInstructionNode* from) {
    // Callers take GetLastNode() as a mark, emit something, then ask for the names after the mark.
    // The marked instruction itself is left out, and a null mark means the list is read from its
    // first node.
    std::vector<std::string> out;
    for (CInstructionNode* n = from != nullptr ? from->next : e.GetFirstNode(); n != nullptr; n = n->next)
        if (!n->isLabel) out.push_back(WGFShaderCompilerEncoder::InstructionName(n->id));
    return out;
}

// The 32-bit word of the constant (or context memory) an instruction's memory operand reads.
uint32_t ConstantRead(const Decoded& d, int operand) {
    // Follows the address the decoder computed and reads live memory, so the generated code and
    // its constants must still exist. Only one word is read, which for a four-lane constant is
    // lane 0.
    return *reinterpret_cast<const uint32_t*>(WGFShaderCompilerEncoder::test::AbsoluteTarget(d, operand));
}

// "store" for a move into context memory (based on rbx), else the instruction's text.
std::string Role(const Decoded& d) {
    // Operand 0 is the destination, so a load from context memory into a register does not count
    // as a store and keeps its text. Only the aligned moves are recognised, in their legacy and
    // VEX spellings.
    const ZydisMnemonic m = d.instruction.mnemonic;
    if ((m == ZYDIS_MNEMONIC_MOVAPS || m == ZYDIS_MNEMONIC_VMOVAPS) &&
        d.operands[0].type == ZYDIS_OPERAND_TYPE_MEMORY && d.operands[0].mem.base == ZYDIS_REGISTER_RBX)
        return "store";
    return d.text;
}

// ---- arithmetic and compares, run natively ----

struct LaneRule {
    int32_t kind;
    bool binary;
    // Computes one lane of the expected result from raw bits. A unary rule still receives the
    // second operand's lane and ignores it, so that one loop can serve both sorts.
    uint32_t (*reference)(uint32_t a, uint32_t b);
};

uint32_t Mask(bool b) { return b ? kTrue : 0; }
// The volatile zero keeps the compiler from folding x - 0 into x, so the subtraction really
// happens on the host. It leaves -0 as -0 but quiets a signaling NaN, as the subtraction in the
// generated negation does.
float MinusZero(float x) {
    volatile float zero = 0.0f;
    return x - zero;
}

// The position in this table fixes the output register: entry i is stored to temp 2 + i, so the 14
// entries fill temps 2 to 15. Kind 110 is written as a negated equality because it must be true
// for unordered lanes: with NaN against 1.0, kind 109 gives 0 and kind 110 gives 0xFFFFFFFF, while
// 111 and 112 both give 0. Kinds 191 and 192 change bit 15 without the subtraction that kind 190
// has.
const LaneRule kLaneRules[] = {
    {40, true, [](uint32_t a, uint32_t b) { return Bits(Float(a) * Float(b)); }},
    {41, true, [](uint32_t a, uint32_t b) { return Bits(Float(a) + Float(b)); }},
    {42, true, [](uint32_t a, uint32_t b) { return Bits(Float(a) / Float(b)); }},
    {43, false, [](uint32_t a, uint32_t) { return Bits(std::sqrt(Float(a))); }},
    {109, true, [](uint32_t a, uint32_t b) { return Mask(Float(a) == Float(b)); }},
    {110, true, [](uint32_t a, uint32_t b) { return Mask(!(Float(a) == Float(b))); }},
    {111, true, [](uint32_t a, uint32_t b) { return Mask(Float(a) >= Float(b)); }},
    {112, true, [](uint32_t a, uint32_t b) { return Mask(Float(a) < Float(b)); }},
    {100, false, [](uint32_t a, uint32_t) { return Bits(MinusZero(Float(a))) & 0x7FFFFFFFu; }},
    {101, false, [](uint32_t a, uint32_t) { return Bits(MinusZero(Float(a))) ^ 0x80000000u; }},
    {102, false, [](uint32_t a, uint32_t) { return Bits(MinusZero(Float(a))) | 0x80000000u; }},
    {190, false, [](uint32_t a, uint32_t) { return Bits(MinusZero(Float(a))) & 0x7FFFu; }},
    {191, false, [](uint32_t a, uint32_t) { return a ^ 0x8000u; }},
    {192, false, [](uint32_t a, uint32_t) { return a | 0x8000u; }},
};

TYPED_TEST(CodeGeneratorEmitterTest, ArithmeticAndComparesWithNaNLanes) {
    constexpr int L = TypeParam::value;
    // The skip returns from the test before any generated code is entered, since an unsupported
    // instruction would raise an illegal-instruction fault. Tests that only compile and decode
    // leave this check out and so cover every level on any host.
    if (!CpuRuns(L)) GTEST_SKIP() << "the processor lacks level " << L;
    // Indexed as [row][operand][lane]. Between them the rows put a NaN on the left alone, on the
    // right alone and on both sides, and pair -0 with +0, which must compare equal.
    const uint32_t inputs[][2][4] = {
        {{Bits(1.5f), kNaN, kNegZero, Bits(3.0f)}, {Bits(2.0f), Bits(1.0f), 0, kNaN}},
        {{kInf, kNegInf, Bits(-2.25f), kNegativeNaN}, {kInf, Bits(4.0f), Bits(-2.25f), kNaN}},
        {{0x3C00, 0xBC00, 0x8000, 0x7C00}, {1, 2, 3, 4}},  // half-precision patterns for 190-192
    };
    for (const auto& in : inputs) {
        TestShader<L> s;
        auto& block = s.NewBlock();
        auto b = s.Builder(block);
        ExpressionQuad* x = b.Load(0);
        ExpressionQuad* y = b.Load(4);
        // Stores address a flat component, four per register, while Get takes the register number.
        // The first result therefore goes to component 8 and is read back as register 2; registers
        // 0 and 1 keep the inputs.
        uint32_t out = 2;
        for (const LaneRule& rule : kLaneRules) {
            ExpressionQuad* v = rule.binary ? b.Op(rule.kind, {x, y}) : b.Op(rule.kind, {x});
            b.Store(v, 4 * out++);
        }
        auto entry = s.CompileOne(block);
        TempContext c(*s.gen.contextLayout);
        c.SetTemp(0, in[0][0], in[0][1], in[0][2], in[0][3]);
        c.SetTemp(1, in[1][0], in[1][1], in[1][2], in[1][3]);
        entry(c.Pointer());
        // Restarting at 2 and walking the table in the same order is what pairs each result with
        // its rule; the two loops have to advance the counter alike.
        out = 2;
        for (const LaneRule& rule : kLaneRules) {
            const std::vector<uint32_t> got = c.Get(out++);
            for (int l = 0; l < 4; ++l)
                EXPECT_TRUE(SameValue(got[l], rule.reference(in[0][l], in[1][l])))
                    << "kind " << rule.kind << " lane " << l << ": " << std::hex << got[l];
        }
    }
}

// ---- conversions and rounding, run natively ----

struct ConversionCase {
    int32_t kind;
    uint32_t in[4];
    uint32_t out[4];
};

// Each entry runs alone in its own shader, input in temp 0 and result in temp 1. Several inputs
// sit at edges: 0.49999997 must round to 0, where adding one half and flooring would give 1;
// 8388609 (2^23 + 1) has no fraction bits and must come back unchanged; 0xFFFFFFFF as unsigned has
// no exact float and becomes 4294967296. For kind 108, 100000 exceeds the largest finite half and
// gives 0x7BFF, not infinity, and 2^-20 is 16 steps of 2^-24, hence the denormal 0x0010.
const ConversionCase kConversions[] = {
    // ftoi: saturating, NaN to 0
    {103, {kNaN, Bits(3e9f), kInf, Bits(2147483648.0f)}, {0, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF}},
    {103, {Bits(-3e9f), kNegInf, Bits(-1.7f), Bits(123.9f)}, {0x80000000, 0x80000000, 0xFFFFFFFF, 123}},
    // ftou
    {105, {kNaN, Bits(-5.0f), kNegZero, Bits(4294967296.0f)}, {0, 0, 0, 0xFFFFFFFF}},
    {105, {Bits(3000000000.0f), Bits(2147483648.0f), Bits(1e10f), Bits(1.5f)}, {3000000000u, 0x80000000, 0xFFFFFFFF, 1}},
    // itof, utof
    {104, {0xFFFFFFFF, 0x80000000, 7, 0}, {Bits(-1.0f), Bits(-2147483648.0f), Bits(7.0f), 0}},
    {106, {0xFFFFFFFF, 0x80000000, 1, 0}, {Bits(4294967296.0f), Bits(2147483648.0f), Bits(1.0f), 0}},
    // round_ne
    {47, {Bits(0.5f), Bits(1.5f), Bits(2.5f), Bits(-2.5f)}, {0, Bits(2.0f), Bits(2.0f), Bits(-2.0f)}},
    {47, {Bits(-0.4f), Bits(8388609.0f), kNaN, Bits(0.49999997f)}, {kNegZero, Bits(8388609.0f), kNaN, 0}},
    // round_pi, round_ni, round_z
    {44, {Bits(-0.5f), Bits(1.25f), Bits(33554434.0f), kNaN}, {kNegZero, Bits(2.0f), Bits(33554434.0f), kNaN}},
    {46, {Bits(-1.25f), Bits(1.75f), Bits(-0.0f), kNegInf}, {Bits(-2.0f), Bits(1.0f), kNegZero, kNegInf}},
    {45, {Bits(-1.75f), Bits(33554434.0f), Bits(2.5f), Bits(-0.25f)}, {Bits(-1.0f), Bits(33554434.0f), Bits(2.0f), kNegZero}},
    // f16tof32: a zero-exponent lane sends the whole vector down the slow path
    {107, {0x0001, 0x3C00, 0x7C00, 0x8000}, {Bits(5.9604645e-8f), Bits(1.0f), kInf, kNegZero}},
    {107, {0x0000, 0x3C00, 0x4000, 0xC200}, {0, Bits(1.0f), Bits(2.0f), Bits(-3.0f)}},
    {107, {0x3C00, 0x4000, 0xC200, 0x7E00}, {Bits(1.0f), Bits(2.0f), Bits(-3.0f), 0x7FC00000}},
    // f32tof16: truncating
    {108, {Bits(1.0f), Bits(100000.0f), kInf, kNaN}, {0x3C00, 0x7BFF, 0x7C00, 0x7FFF}},
    {108, {kNegativeNaN, kNegZero, Bits(1.0f + 1.0f / 2048), Bits(9.5367432e-7f)}, {0xFFFF, 0x8000, 0x3C00, 0x0010}},
};

TYPED_TEST(CodeGeneratorEmitterTest, ConversionsAndRounding) {
    constexpr int L = TypeParam::value;
    if (!CpuRuns(L)) GTEST_SKIP() << "the processor lacks level " << L;
    for (const ConversionCase& k : kConversions) {
        // Round-to-nearest-even also through its ROUNDPS-free sequence at levels 2 and 3.
        for (bool sequence : {false, true}) {
            // The second pass is run only for kind 47 above level 1; for the other kinds it would
            // repeat the first.
            if (sequence && (k.kind != 47 || L == 1)) continue;
            TestShader<L> s;
            s.gen.roundNearestEvenSequence = sequence;
            auto& block = s.NewBlock();
            auto b = s.Builder(block);
            b.Store(b.Op(k.kind, {b.Load(0)}), 4);
            auto entry = s.CompileOne(block);
            TempContext c(*s.gen.contextLayout);
            c.SetTemp(0, k.in[0], k.in[1], k.in[2], k.in[3]);
            entry(c.Pointer());
            // The comparison is on exact bits, stricter than SameValue: a NaN must come out with
            // the listed payload, and rounding -0.4 must give 0x80000000, not plain 0.
            EXPECT_EQ(c.Get(1), std::vector<uint32_t>(k.out, k.out + 4))
                << "kind " << k.kind << (sequence ? " (sequence)" : "") << " input " << std::hex << k.in[0];
        }
    }
}

// The level differences of rounding and float-to-integer: ROUNDPS from level 2, BLENDVPS with
// its mask in xmm0 at level 2, the VEX blend at level 3.
TYPED_TEST(CodeGeneratorEmitterTest, RoundingAndSaturationByLevel) {
    // There is no processor check because the code is compiled and decoded but not entered, so the
    // level 3 choices can be verified on an older machine too.
    constexpr int L = TypeParam::value;
    TestShader<L> s;
    auto& block = s.NewBlock();
    auto b = s.Builder(block);
    // Both nodes go into one block, so the name checks below see the instructions of the rounding
    // and of the conversion together.
    b.Store(b.Op(44, {b.Load(0)}), 4);
    b.Store(b.Op(103, {b.Load(8)}), 12);
    s.CompileOne(block);
    std::vector<std::string> names;
    for (const Decoded& d : s.Decoded()) names.push_back(ZydisMnemonicGetString(d.instruction.mnemonic));
    const auto has = [&](const char* m) { return std::find(names.begin(), names.end(), m) != names.end(); };
    EXPECT_EQ(has("roundps"), L == 2);
    EXPECT_EQ(has("vroundps"), L == 3);
    // Names are matched whole. At level 3 the converter is spelled with a leading v, so the legacy
    // name is absent there.
    EXPECT_EQ(has("cvttps2dq"), L < 3);  // level 1 rounds through the converter too
    EXPECT_EQ(has("blendvps"), L == 2);
    EXPECT_EQ(has("vblendvps"), L == 3);
    // The legacy BLENDVPS takes its mask from xmm0 implicitly, so the compare producing the mask
    // has to write that register; any other allocation would blend on stale bits. The compare is
    // picked out by its predicate, an immediate of 5, which is also true for NaN lanes. The VEX
    // form names its mask register, so level 3 has no such constraint.
    if (L == 2) {
        for (const Decoded& d : s.Decoded()) {
            if (d.instruction.mnemonic == ZYDIS_MNEMONIC_CMPPS && d.operands[2].imm.value.u == 5) {  // NLT
                EXPECT_EQ(d.operands[0].reg.value, ZYDIS_REGISTER_XMM0) << d.text;
            }
        }
    }
}

// ---- result halves, exception code, routine call ----

TYPED_TEST(CodeGeneratorEmitterTest, ResultHalvesTakeOverRegistersAndSpillSlots) {
    constexpr int L = TypeParam::value;
    if (!CpuRuns(L)) GTEST_SKIP() << "the processor lacks level " << L;
    for (bool spilled : {false, true}) {
        TestShader<L> s;
        // The flag has to be set before compiling, as it changes the emitted code. In that variant
        // the second half comes from a spill slot, so only the results are checked and not the
        // instruction order.
        s.gen.spillSecondResult = spilled;
        auto& block = s.NewBlock();
        auto b = s.Builder(block);
        // One node with two results: kind 87 reads the lane sums and kind 88 the differences. The
        // halves are nodes of their own, yet they should take over the pair's registers instead of
        // copying them.
        auto* pair = b.Op(86, {b.Load(0), b.Load(4)});
        b.Store(b.Op(87, {pair}), 8);
        b.Store(b.Op(88, {pair}), 12);
        auto entry = s.CompileOne(block);
        if (!spilled) {
            // No instruction between the pair and the stores of its halves.
            const auto code = s.Decoded();
            // The integer subtraction is taken as the end of the pair's arithmetic, under its
            // legacy or VEX name. If it is not found, the index reaches the end of the code and
            // the assertion below stops the test before anything is read past the vector.
            size_t psub = 0;
            while (psub < code.size() && code[psub].instruction.mnemonic != ZYDIS_MNEMONIC_PSUBD &&
                   code[psub].instruction.mnemonic != ZYDIS_MNEMONIC_VPSUBD)
                ++psub;
            ASSERT_LT(psub + 2, code.size());
            EXPECT_EQ(Role(code[psub + 1]), "store");
            EXPECT_EQ(Role(code[psub + 2]), "store");
        }
        TempContext c(*s.gen.contextLayout);
        // The lanes cover wraparound in both directions: 0xFFFFFFFF + 1 gives 0, and 20 - 25 gives
        // 0xFFFFFFFB. The last lane has equal operands, so its difference is 0.
        c.SetTemp(0, 10, 20, 0xFFFFFFFF, 7);
        c.SetTemp(1, 3, 25, 1, 7);
        entry(c.Pointer());
        EXPECT_EQ(c.Get(2), (std::vector<uint32_t>{13, 45, 0, 14})) << spilled;
        EXPECT_EQ(c.Get(3), (std::vector<uint32_t>{7, 0xFFFFFFFB, 0xFFFFFFFE, 0})) << spilled;
    }
}

TYPED_TEST(CodeGeneratorEmitterTest, ExceptionCodeGoesThroughSlot46) {
    constexpr int L = TypeParam::value;
    if (!CpuRuns(L)) GTEST_SKIP() << "the processor lacks level " << L;
    TestShader<L> s;
    auto& block = s.NewBlock();
    auto b = s.Builder(block);
    // A node of kind 33 carrying the literal 7. It has no result for another node to read; its
    // whole effect is the write that appears in the context's status after the run.
    ExpressionQuadScalar raise = LiteralNode(33, 7);
    b.Add(raise);
    auto entry = s.CompileOne(block);
    TempContext c(*s.gen.contextLayout);
    entry(c.Pointer());
    EXPECT_EQ(c.status, 7u);
}

// The generated code follows the Microsoft x64 convention, taking its context pointer in rcx, so
// the routine it calls must do the same on every host. Component c, lane l sits at float 4 * c +
// l. Adding component + 1 makes the two components differ in more than their input, so a swap
// would show: component 0 turns 3 into 7, component 1 turns 100 into 202.
__attribute__((ms_abi)) void DoubleAndAddComponent(float* block0, const float* block1) {
    for (int component = 0; component < 2; ++component)
        for (int lane = 0; lane < 4; ++lane)
            block0[4 * component + lane] = block1[4 * component + lane] * 2.0f + static_cast<float>(component + 1);
}

// Two components of four lanes go to block 1, a routine writes block 0, and two kind-22 nodes
// read it back; a value computed before the call is still right after it.
TYPED_TEST(CodeGeneratorEmitterTest, RoutineCallThroughTheExchangeBlock) {
    constexpr int L = TypeParam::value;
    if (!CpuRuns(L)) GTEST_SKIP() << "the processor lacks level " << L;
    TestShader<L> s;
    s.gen.routine = reinterpret_cast<const void*>(&DoubleAndAddComponent);
    auto& block = s.NewBlock();
    auto b = s.Builder(block);
    ExpressionQuad* x = b.Load(0);
    ExpressionQuad* y = b.Load(4);
    ExpressionQuad* kept = b.Op(40, {x, y});  // lives across the call
    // Makes a node that writes one value to an exchange block: operand 2 is the component and
    // operand 3 the block number. Both are literals set after construction, because the builder's
    // operand list here holds only the value.
    const auto argument = [&](ExpressionQuad* value, uint32_t component) {
        auto* n = b.Op(21, {value});
        n->operands[2].value = dagtest::Immediate(component);
        n->operands[3].value = dagtest::Immediate(1);
        return n;
    };
    auto* a0 = argument(x, 0);
    auto* a1 = argument(y, 1);
    auto* call = b.Op(20, {});
    // The blocks are plain memory, so no operand edge links the argument writes to the call. These
    // order edges are the only thing that keeps the writes ahead of it. The product is listed as
    // well, which forces it to be computed before the call and so to survive it.
    call->orderPredecessors.Append(a0);
    call->orderPredecessors.Append(a1);
    call->orderPredecessors.Append(kept);
    for (uint32_t component = 0; component < 2; ++component) {
        auto* r = b.Op(22, {});
        r->operands[2].value = dagtest::Immediate(component);
        // The read takes nothing from the call as an operand either, so without this edge it could
        // be scheduled first and return what the block held before the routine ran.
        r->orderPredecessors.Append(call);
        b.Store(r, 4 * (2 + component));
    }
    // Storing only after the call stretches the product's lifetime across it. If the call
    // destroyed the register and nothing saved it, temp 4 would no longer hold -1, 1, 30, 400.
    b.Store(kept, 16)->orderPredecessors.Append(call);
    auto entry = s.CompileOne(block);
    TempContext c(*s.gen.contextLayout);
    c.SetTempFloat(0, 1, 2, 3, 4);
    c.SetTempFloat(1, -1, 0.5f, 10, 100);
    entry(c.Pointer());
    EXPECT_EQ(c.Get(2), (std::vector<uint32_t>{Bits(3), Bits(5), Bits(7), Bits(9)}));
    EXPECT_EQ(c.Get(3), (std::vector<uint32_t>{Bits(0), Bits(3), Bits(22), Bits(202)}));
    EXPECT_EQ(c.Get(4), (std::vector<uint32_t>{Bits(-1), Bits(1), Bits(30), Bits(400)}));
}

// ---- branches and a subroutine call ----

// if (t0.x != 0) { call S; t1 = t3 + 1 }   S: t2 = t0 * t0; return
TYPED_TEST(CodeGeneratorEmitterTest, BranchesAndASubroutineCall) {
    constexpr int L = TypeParam::value;
    if (!CpuRuns(L)) GTEST_SKIP() << "the processor lacks level " << L;
    TestShader<L> s;
    TestLayout<L>& g = s.gen;
    // Both labels are created before any code exists since they are used ahead of where they are
    // bound: the jump and the call only record the number.
    const uint32_t skip = g.NewLabel(), subroutine = g.NewLabel();
    const auto label = [](ExpressionQuad* n, uint32_t target) { n->operands[0].value.lanes[0] = target; };

    auto& test = s.NewBlock();
    {
        auto b = s.Builder(test);
        auto* v = b.Load(0);
        // Both operands are the same node, so this tests the value against itself and sets the
        // zero flag when it is 0. Kind 121 then jumps on that flag, skipping the body for a zero
        // condition.
        auto* condition = b.Op(119, {v, v});
        auto* jump = b.Op(121, {});
        label(jump, skip);
        // The flags are not an operand of the jump, so the dependency has to be stated here to
        // keep the test ahead of it.
        jump->orderPredecessors.Append(condition);
    }
    auto& body = s.NewBlock();
    {
        auto b = s.Builder(body);
        auto* call = b.Op(124, {});
        label(call, subroutine);
        // Built with one operand; the literal 1.0 is put into the second place by hand, tagged as
        // a float literal.
        auto* sum = b.Op(41, {b.Load(12)});
        sum->operands[2].value = dagtest::Immediate(Bits(1.0f), LITERAL_FLOAT);
        b.Store(sum, 4)->orderPredecessors.Append(call);
    }
    auto& sub = s.NewBlock();
    {
        auto b = s.Builder(sub);
        auto* t0 = b.Load(0);
        auto* store = b.Store(b.Op(40, {t0, t0}), 8);
        // The return has no operands. The order edge keeps it behind the store, which would
        // otherwise be unreachable code after the return.
        b.Op(125, {})->orderPredecessors.Append(store);
    }
    // The frame is laid out by hand because CompileOne handles a single block. The subroutine sits
    // after the main epilogue and is reached only through its label, so the main code cannot fall
    // into it. Each part closes its own frame with EndSubroutineFrame before the next begins, and
    // FinishFrame and Finish come last, once every label has been bound.
    g.EmitPrologue();
    g.BindLabel(g.NewLabel());
    g.GenerateBasicBlock(&test);
    g.BindLabel(g.NewLabel());
    g.GenerateBasicBlock(&body);
    g.BindLabel(skip);
    g.EmitEpilogue();
    g.EndSubroutineFrame(true);
    g.BindLabel(subroutine);
    g.BeginSubroutineFrame();
    g.GenerateBasicBlock(&sub);
    g.EndSubroutineFrame(true);
    g.FinishFrame(true);
    auto entry = g.Finish();

    // With 5 the body runs: temp 1 becomes 10 + 1 and so on, and temp 2 holds the squares 25, 9, 4
    // and 0.25. With 0 the jump passes over both the call and the addition.
    for (float condition : {5.0f, 0.0f}) {
        TempContext c(*s.gen.contextLayout);
        c.SetTempFloat(0, condition, 3, -2, 0.5f);
        c.SetTempFloat(3, 10, 20, 30, 40);
        // The outputs are cleared for each run so that an untouched register reads as zeros, which
        // is what the skipped case checks.
        c.SetTemp(1, 0, 0, 0, 0);
        c.SetTemp(2, 0, 0, 0, 0);
        PreservedRegisterHarness harness;
        EXPECT_EQ(harness.Run(entry, c.Pointer()), 0u);
        if (condition != 0) {
            EXPECT_EQ(c.Get(1), (std::vector<uint32_t>{Bits(11), Bits(21), Bits(31), Bits(41)}));
            EXPECT_EQ(c.Get(2), (std::vector<uint32_t>{Bits(25), Bits(9), Bits(4), Bits(0.25f)}));
        } else {
            EXPECT_EQ(c.Get(1), (std::vector<uint32_t>{0, 0, 0, 0}));
            EXPECT_EQ(c.Get(2), (std::vector<uint32_t>{0, 0, 0, 0}));
        }
    }
}


// At level 3 with eight lanes the whole-register sequences work on ymm registers: arithmetic,
// compares, ftoi, itof, utof and the roundings.
TEST(CodeGeneratorEightLanes, WholeRegisterSequences) {
    if (!CpuRuns(3)) GTEST_SKIP() << "the processor lacks AVX";
    const std::vector<uint32_t> a = {Bits(1.5f), kNaN, kNegZero, Bits(3e9f), Bits(-2.5f), Bits(0.5f), kInf, Bits(-1.75f)};
    const std::vector<uint32_t> b = {Bits(2.0f), Bits(1.0f), 0, kNaN, Bits(-2.5f), Bits(4.0f), kInf, Bits(1.0f)};
    const int32_t kinds[] = {40, 42, 110, 111, 103, 104, 106, 44, 45, 46, 47};
    // The last argument asks for eight lanes. Eleven results follow the two inputs, filling temps
    // 2 to 12.
    TestShader<3> s(SHADER_TYPE_CUSTOM, 16, 0, {}, 8);
    auto& block = s.NewBlock();
    auto bld = s.Builder(block);
    ExpressionQuad* x = bld.Load(0);
    ExpressionQuad* y = bld.Load(4);
    uint32_t out = 2;
    for (int32_t kind : kinds) {
        const bool binary = kind == 40 || kind == 42 || kind == 110 || kind == 111;
        bld.Store(binary ? bld.Op(kind, {x, y}) : bld.Op(kind, {x}), 4 * out++);
    }
    auto entry = s.CompileOne(block);
    // One visible ymm operand is enough to set this. It rules out code that works on xmm registers
    // throughout, but does not prove that every sequence is wide; the lane results below cover the
    // rest.
    bool ymm = false;
    for (const Decoded& d : s.Decoded())
        for (int i = 0; i < d.instruction.operand_count_visible; ++i)
            ymm |= d.operands[i].type == ZYDIS_OPERAND_TYPE_REGISTER && d.operands[i].reg.value >= ZYDIS_REGISTER_YMM0 &&
                   d.operands[i].reg.value <= ZYDIS_REGISTER_YMM15;
    EXPECT_TRUE(ymm);
    TempContext c(*s.gen.contextLayout, SHADER_TYPE_CUSTOM, 8);
    ASSERT_TRUE(c.Valid());
    c.SetTempLanes(0, a);
    c.SetTempLanes(1, b);
    entry(c.Pointer());
    // The bounds are checked before the cast because converting an out-of-range float to an
    // integer is undefined in C++. NaN fails every ordered comparison, so it needs its own test
    // ahead of them. For example 3e9 gives 0x7FFFFFFF and -1.75 gives 0xFFFFFFFF.
    const auto ftoi = [](float f) -> uint32_t {
        if (std::isnan(f)) return 0;
        if (f >= 2147483648.0f) return 0x7FFFFFFF;
        if (f <= -2147483648.0f) return 0x80000000;
        return static_cast<uint32_t>(static_cast<int32_t>(f));
    };
    // Converts as signed and adds 2^32 when the top bit was set. The pattern 0x80000000 becomes
    // -2147483648 + 4294967296 = 2147483648.
    const auto utof = [](uint32_t u) { return Bits(static_cast<float>(static_cast<int32_t>(u)) + ((u >> 31) ? 4294967296.0f : 0.0f)); };
    out = 2;
    for (int32_t kind : kinds) {
        const std::vector<uint32_t> got = c.Get(out++);
        for (int l = 0; l < 8; ++l) {
            const float fa = Float(a[l]), fb = Float(b[l]);
            uint32_t want = 0;
            switch (kind) {
                case 40: want = Bits(fa * fb); break;
                case 42: want = Bits(fa / fb); break;
                case 110: want = Mask(!(fa == fb)); break;
                case 111: want = Mask(fa >= fb); break;
                case 103: want = ftoi(fa); break;
                // Kinds 104 and 106 read the lane's raw bits as an integer, so 1.5 enters here as
                // 0x3FC00000 and not as the number 1.5.
                case 104: want = Bits(static_cast<float>(static_cast<int32_t>(a[l]))); break;
                case 106: want = utof(a[l]); break;
                case 44: want = Bits(std::ceil(fa)); break;
                case 45: want = Bits(std::trunc(fa)); break;
                case 46: want = Bits(std::floor(fa)); break;
                // nearbyint follows the host's rounding mode, which is to nearest even by default:
                // 0.5 gives 0 and -2.5 gives -2. std::round would send both away from zero.
                case 47: want = Bits(std::nearbyint(fa)); break;
            }
            EXPECT_TRUE(SameValue(got[l], want)) << "kind " << kind << " lane " << l << ": " << std::hex << got[l];
        }
    }
}

// ---- decoded forms ----

// The arithmetic of a compiled block between its frame and its exit: the instruction texts,
// with each constant-pool read shown as the constant's first word.
std::vector<std::string> Body(const std::vector<Decoded>& code) {
    std::vector<std::string> out;
    bool inBody = false;
    for (const Decoded& d : code) {
        // This move puts the context pointer into rbx and serves as the end of the prologue. It is
        // matched by its exact text, so a different wording or register would leave the result
        // empty.
        if (d.text == "mov rbx, rcx") {
            inBody = true;
            continue;
        }
        if (!inBody) continue;
        // The first VZEROUPPER or RET ends the body; later code is ignored.
        if (d.instruction.mnemonic == ZYDIS_MNEMONIC_VZEROUPPER || d.instruction.mnemonic == ZYDIS_MNEMONIC_RET) break;
        // Set when an instruction uses rsp as a register or any memory not addressed through rip.
        // Such instructions are dropped, which removes context loads and stores and stack
        // adjustments. Arithmetic that folds a context or stack operand would be dropped with
        // them.
        bool context = false;
        for (int i = 0; i < d.instruction.operand_count_visible; ++i)
            context |= d.operands[i].type == ZYDIS_OPERAND_TYPE_REGISTER && d.operands[i].reg.value == ZYDIS_REGISTER_RSP;
        std::string text = ZydisMnemonicGetString(d.instruction.mnemonic);
        for (int i = 0; i < d.instruction.operand_count_visible; ++i) {
            const ZydisDecodedOperand& op = d.operands[i];
            // Constants are addressed relative to rip. Printing the value instead of the address
            // keeps the text stable from run to run, as in "xorps #80000000".
            if (op.type == ZYDIS_OPERAND_TYPE_MEMORY && op.mem.base == ZYDIS_REGISTER_RIP) {
                char word[32];
                std::snprintf(word, sizeof word, " #%X", ConstantRead(d, i));
                text += word;
            }
            context |= op.type == ZYDIS_OPERAND_TYPE_MEMORY && op.mem.base != ZYDIS_REGISTER_RIP;
        }
        if (!context) out.push_back(text);
    }
    return out;
}

// Negation subtracts zero first and flips the sign with 0x80000000; kind 191 flips bit 15 alone.
// Levels 1 and 2 copy a source that is still needed before the two-operand forms.
TYPED_TEST(CodeGeneratorEmitterTest, SignMasks) {
    constexpr int L = TypeParam::value;
    TestShader<L> s;
    auto& block = s.NewBlock();
    auto b = s.Builder(block);
    auto* x = b.Load(0);
    b.Store(b.Op(101, {x}), 4);
    b.Store(b.Op(191, {x}), 8);
    s.CompileOne(block);
    // Zero comes from XORing a register with itself. The three-operand forms at level 3 leave the
    // source intact. Below it, one MOVAPS saves the source for kind 191; that second use is the
    // last one, so it works in place and no further copy appears.
    const std::vector<std::string> expected =
        L == 3 ? std::vector<std::string>{"vxorps", "vsubps", "vxorps #80000000", "vxorps #8000"}
               : std::vector<std::string>{"movaps", "xorps", "subps", "xorps #80000000", "xorps #8000"};
    EXPECT_EQ(Body(s.Decoded()), expected);
}

TYPED_TEST(CodeGeneratorEmitterTest, ConstantsInRegisters) {
    constexpr int L = TypeParam::value;
    TestShader<L> s;
    TestLayout<L>& g = s.gen;
    g.EmitPrologue();
    ExpressionQuadScalar n;
    // Operand 1 is a zero and operand 2 four distinct lanes. The node belongs to no block; it only
    // carries literals for the register to be built from.
    n.operands[1].value = dagtest::Immediate(0);
    n.operands[2].value = FloatLanes(Bits(1.0f), Bits(2.0f), Bits(3.0f), Bits(4.0f));
    // Taken after the prologue so that its instructions do not appear in the list. The two
    // requests for zero must then account for a single XORPS between them.
    CInstructionNode* mark = s.encoder.GetLastNode();
    const uint8_t zero = g.MaterializeConstant(&n, 1);
    EXPECT_EQ(g.MaterializeConstant(&n, 1), zero) << "zero is reused while the block lasts";
    const uint8_t vector = g.MaterializeConstant(&n, 2);
    EXPECT_NE(vector, zero);
    EXPECT_EQ(NamesAfter(s.encoder, mark), (std::vector<std::string>{"XORPS", "MOVAPS"}));
    // A constant loaded from the pool is not remembered; a new block forgets the zero.
    mark = s.encoder.GetLastNode();
    g.MaterializeConstant(&n, 2);
    g.ResetRegisters();
    g.MaterializeConstant(&n, 1);
    EXPECT_EQ(NamesAfter(s.encoder, mark), (std::vector<std::string>{"MOVAPS", "XORPS"}));
    // A splat of zero is that register too; a narrower width gives its xmm form.
    COperand* z = g.GetSplatConstantOperand(0, 32);
    EXPECT_TRUE(z->IsRegister());
    EXPECT_EQ(z->GetRegisterClass(), static_cast<uint32_t>(WGFShaderCompilerEncoder::RegisterClass::Xmm));
    // Only zero has a register form. A splat such as 1.0 remains a memory operand in the constant
    // pool.
    EXPECT_TRUE(g.GetSplatConstantOperand(0x3F800000, 128)->IsConstantPoolMemory());
}

TYPED_TEST(CodeGeneratorEmitterTest, ShiftToElementSize) {
    constexpr int L = TypeParam::value;
    struct Case {
        int32_t from, to;
        const char* name;
        int32_t immediate;  // -1: none
    };
    // Lanes count from 0 at the low end. Neighbours in the same 64-bit half move by a quadword
    // shift of 32 bits, while 1 to 2 and 2 to 1 cross the halves and need a whole-register shift.
    // Two lanes apart is a copy of one half; three apart is 12 bytes. The immediate is in bits for
    // PSLLQ and PSRLQ but in bytes for PSLLDQ and PSRLDQ.
    const Case cases[] = {
        {0, 1, "PSLLQ", 32},   {2, 3, "PSLLQ", 32},  {1, 2, "PSLLDQ", 4},  {0, 2, "MOVLHPS", -1},
        {1, 3, "MOVLHPS", -1}, {0, 3, "PSLLDQ", 12}, {1, 0, "PSRLQ", 32},  {3, 2, "PSRLQ", 32},
        {2, 1, "PSRLDQ", 4},   {2, 0, "MOVHLPS", -1}, {3, 0, "PSRLDQ", 12}, {3, 1, "MOVHLPS", -1},
    };
    TestShader<L> s;
    for (const Case& c : cases) {
        CInstructionNode* mark = s.encoder.GetLastNode();
        EXPECT_EQ(s.gen.ShiftToElementSize(s.encoder.GetRegisterXmm(5), c.from, c.to), 1);
        ASSERT_EQ(NamesAfter(s.encoder, mark), std::vector<std::string>{c.name}) << c.from << " to " << c.to;
        CInstructionNode* node = s.encoder.GetLastNode();
        if (c.immediate >= 0) {
            EXPECT_EQ(node->operand1->GetValue8(), c.immediate);
        }
    }
    CInstructionNode* mark = s.encoder.GetLastNode();
    s.gen.ShiftToElementSize(s.encoder.GetRegisterXmm(5), 2, 2);
    // Equal source and target lanes emit nothing, so the last node is still the mark.
    EXPECT_EQ(s.encoder.GetLastNode(), mark);
}

TYPED_TEST(CodeGeneratorEmitterTest, TwoAndThreeOperandBinaries) {
    constexpr int L = TypeParam::value;
    TestShader<L> s;
    TestLayout<L>& g = s.gen;
    auto& block = s.NewBlock();
    auto b = s.Builder(block);
    auto* x = b.Load(0);
    auto* y = b.Load(4);
    auto* sum = b.Op(41, {x, y});
    auto* later = b.Op(40, {x, sum});  // x is needed again after the sum
    b.Store(later, 8);
    g.EmitPrologue();
    g.EmitNode(x, 0);
    g.EmitNode(y, 0);
    // Both loads are emitted by hand first, leaving only the addition after the mark.
    CInstructionNode* mark = s.encoder.GetLastNode();
    // ADDPS overwrites its first operand, and the product still needs x, so levels 1 and 2 must
    // copy it first. VADDPS writes a separate destination and needs no copy.
    g.EmitNode(sum, 0);
    EXPECT_EQ(NamesAfter(s.encoder, mark),
              (L == 3 ? std::vector<std::string>{"VADDPS"} : std::vector<std::string>{"MOVAPS", "ADDPS"}));
    if (L != 3) return;
    // At level 3 a commutative node whose first source lies in a spill slot takes the slot as
    // its last operand: one instruction, no reload.
    g.vectorFile.SpillRegister(sum, 0, nullptr);
    ASSERT_TRUE(sum->HasSpillSlot(0));
    mark = s.encoder.GetLastNode();
    g.EmitNode(later, 0);
    ASSERT_EQ(NamesAfter(s.encoder, mark), std::vector<std::string>{"VMULPS"});
    const COperand* last = s.encoder.GetLastNode()->operand2;
    EXPECT_TRUE(last->IsMemory());
    // Register 4 is rsp: the operand addresses the spill slot on the stack directly, at the
    // displacement the node recorded when it was spilled.
    EXPECT_EQ(last->GetBaseRegister(), 4);
    EXPECT_EQ(last->GetDisplacement(), sum->GetSpillSlot(0));
}

TYPED_TEST(CodeGeneratorEmitterTest, InstructionsById) {
    constexpr int L = TypeParam::value;
    TestShader<L> s;
    IEncoder& e = s.encoder;
    struct Case {
        int32_t id;
        const char* name;
    };
    // Only the chosen instruction is checked here, so the operand classes do not matter. Two
    // entries are special: MOVSS between two registers becomes MOVAPS, which copies the whole
    // register instead of merging one lane, and an id this function does not handle yields a NOP
    // and not an error.
    const Case cases[] = {{Id::AND, "AND"},     {Id::CMOVB, "CMOVB"}, {Id::LEA, "LEA"},     {Id::MOVD, "MOVD"},
                          {Id::PMULUDQ, "PMULUDQ"}, {Id::SHR, "SHR"}, {Id::MOVSS, "MOVAPS"}, {Id::ADDPS, "NOP"}};
    for (const Case& c : cases) {
        CInstructionNode* mark = e.GetLastNode();
        s.gen.EmitInstructionId(c.id, e.GetRegisterXmm(1), e.GetRegisterXmm(2));
        EXPECT_EQ(NamesAfter(s.encoder, mark), std::vector<std::string>{c.name}) << c.id;
    }
    CInstructionNode* mark = e.GetLastNode();
    // With a memory source MOVSS stays as it is, unlike the register form above. The final MOV is
    // not among the ids the branch and shift function handles, so it too ends as a NOP.
    s.gen.EmitInstructionId(Id::MOVSS, e.GetRegisterXmm(1), e.MakeBaseMemory(3, 0, 32));
    s.gen.EmitBranchOrShiftById(Id::JBE, e.MakeJumpTarget(e.NewLabel()));
    s.gen.EmitBranchOrShiftById(Id::JNB, e.MakeJumpTarget(e.NewLabel()));
    s.gen.EmitBranchOrShiftById(Id::SAR, e.GetRegister32(0));
    s.gen.EmitBranchOrShiftById(Id::SHL, e.GetRegister32(0));
    s.gen.EmitBranchOrShiftById(Id::MOV, e.GetRegister32(0));
    EXPECT_EQ(NamesAfter(s.encoder, mark), (std::vector<std::string>{"MOVSS", "JBE", "JNB", "SAR", "SHL", "NOP"}));
    // The last node is the NOP, so the one before it is the SHL. On x86 a variable shift count can
    // only come from cl.
    EXPECT_EQ(s.encoder.GetLastNode()->previous->operand1, e.GetRegister8(1)) << "the count is cl";
    // 255 is the value for "no register"; nothing can be moved here.
    EXPECT_EQ(s.gen.MoveBetweenRegisterFiles(nullptr, 1, 3), 255);
    // The value is moved into r8, the third integer argument register of the Microsoft x64
    // convention, and its number is returned. That convention passes four arguments in registers,
    // so a fifth is refused with an exception.
    EXPECT_EQ(s.gen.PassCallArgument(3, 4, e.GetRegister64(6), Id::MOV), 8);
    EXPECT_EQ(s.encoder.GetLastNode()->operand0, e.GetRegister64(8));
    EXPECT_THROW(s.gen.PassCallArgument(5, 5, e.GetRegister64(6), Id::MOV), VordaException);
}

// ---- context operands ----

// [base register, displacement, index register, scale code] of a memory operand.
struct Memory {
    uint8_t base;
    int32_t displacement;
    // 255 when the operand has no index register.
    uint8_t index;
    // The base-two logarithm of the scale: 0 leaves the index as it is and 3 multiplies it by 8.
    // An operand without an index is expected to carry 8 or kModeBaseOnly instead.
    uint32_t mode;
    bool operator==(const Memory&) const = default;
};
Memory Of(const COperand* op) {
    // The index register is read only after checking that there is one; otherwise 255 takes its
    // place, which keeps the comparison well defined.
    return {op->GetBaseRegister(), op->GetDisplacement(), op->HasIndexRegister() ? op->GetIndexRegister() : uint8_t{255},
            op->GetValue()};
}
// gtest uses this to print a mismatch. The casts to int matter because a uint8_t would be written
// as a character.
std::ostream& operator<<(std::ostream& o, const Memory& m) {
    return o << "[r" << int(m.base) << " + " << m.displacement << " index r" << int(m.index) << " mode " << m.mode << "]";
}

TYPED_TEST(CodeGeneratorEmitterTest, TempArraysAndSystemValuesHaveSlotsOfTheirOwn) {
    constexpr int L = TypeParam::value;
    constexpr uint32_t kBase = WGFShaderCompilerEncoder::kModeBaseOnly;
    {
        TestShader<L> s(SHADER_TYPE_PIXEL, 8, 0, [](CDeclarations& d) {
            d.DeclareIndexableTemp(0, 4);
            d.DeclareIndexableTemp(1, 4);
        });
        const ContextLayout& layout = *s.gen.contextLayout;
        ExpressionQuadScalar n;
        n.kind = 4;
        // Sets up a temp access the way the generator expects it: the array in the node and the
        // flat component index in operand 1. Two arrays of four registers are declared, numbered 0
        // and 1, so arrays 2 and 3 lie just beyond them.
        const auto operand = [&](int32_t array, int32_t reg, int32_t component) {
            n.arrayIndex = array;
            n.operands[1].value.lanes[0] = static_cast<uint32_t>(s.decl->GetFlatComponentIndex(array, reg, component));
            return Of(s.gen.GetTempComponentOperand(&n, 0, 128));
        };
        // The array numbered like the declared count uses slot 25, the next one slot 26,
        // whatever the declared arrays are.
        EXPECT_EQ(operand(2, 1, 2), (Memory{layout.GetBaseRegister(25), layout.GetOffset(25, 1, 2), 255, kBase}));
        EXPECT_EQ(operand(3, 0, 3), (Memory{layout.GetBaseRegister(26), layout.GetOffset(26, 0, 3), 255, kBase}));
        // A declared array lives in slot 0 with the ordinary temps. Its flat index splits into a
        // register, flat >> 2, and a component, flat & 3.
        const int32_t flat = s.decl->GetFlatComponentIndex(1, 2, 1);
        EXPECT_EQ(operand(1, 2, 1), (Memory{layout.GetBaseRegister(0), layout.GetOffset(0, flat >> 2, flat & 3), 255, kBase}));
        uint8_t base = 0;
        EXPECT_EQ(s.gen.GetArrayBase(2, base), layout.GetOffset(25, 0, 0));
        EXPECT_EQ(base, layout.GetBaseRegister(25));
    }
    {
        // Compute: the thread id (register 0 here) reads slot 39 off the thread record, the
        // group id slot 36, although both are numbered like temps.
        TestShader<L> s(SHADER_TYPE_COMPUTE);
        const ContextLayout& layout = *s.gen.contextLayout;
        ExpressionQuadScalar n;
        n.kind = 6;
        n.operands[1].value.lanes[0] = 1;  // register 0, component y
        EXPECT_EQ(Of(s.gen.GetTempComponentOperand(&n, 0, 32)), (Memory{6, layout.GetOffset(39, 0, 1), 255, kBase}));
        // Register 1, component z, as a flat index: four components per register, so 4 * 1 + 2 =
        // 6.
        n.operands[1].value.lanes[0] = 4 * 1 + 2;
        EXPECT_EQ(Of(s.gen.GetTempComponentOperand(&n, 0, 32)),
                  (Memory{layout.GetBaseRegister(36), layout.GetOffset(36, 0, 2), 255, kBase}));
        n.operands[1].value.lanes[0] = 4 * 6 + 3;  // an ordinary temp
        EXPECT_EQ(Of(s.gen.GetTempComponentOperand(&n, 0, 32)), (Memory{6, layout.GetOffset(0, 6, 3), 255, kBase}));
    }
}

TYPED_TEST(CodeGeneratorEmitterTest, ScaledIndexesAndStridesThatCannotScale) {
    constexpr int L = TypeParam::value;
    TestShader<L> s(SHADER_TYPE_PIXEL);
    // Taken as a mutable reference because the strides are altered further down.
    ContextLayout& layout = *s.gen.contextLayout;
    // Kind 7 with a dynamic index: the index register scaled by 8.
    ExpressionQuadScalar n;
    n.kind = 7;
    n.operands[1].value = dagtest::RegisterKey(OPERAND_TYPE_CONSTANT_BUFFER, 3);
    EXPECT_EQ(Of(s.gen.GetRegisterOperandMemory(&n, 2, 9)),
              (Memory{layout.GetBaseRegister(6), layout.GetOffset(6, 5, 0), 9, 3}));
    // Samplers: the index scaled by slot 9's stride.
    const int32_t stride = layout.GetElementStride(9);
    ASSERT_EQ(stride, 8);
    EXPECT_EQ(Of(s.gen.GetContextSlot9IndexedOperand(2)), (Memory{layout.GetBaseRegister(9), layout.GetBaseOffset(9), 2, 3}));
    // An x86 address can scale its index by 1, 2, 4 or 8 only. 3 is not a power of two, 0 would
    // lose the index, and 16 is too large, so each must raise an exception instead of giving a
    // wrong address.
    for (int32_t bad : {3, 0, 16}) {
        ContextLayoutEntry e = layout.GetEntry(9);
        e.elementStride = bad;
        // The changed strides of slots 9 and 5 are left in place, so checks relying on the real
        // strides have to come before this loop. The ones after it use slots 12 and 47.
        layout.SetEntry(9, e);
        try {
            s.gen.GetContextSlot9IndexedOperand(2);
            ADD_FAILURE() << bad;
        } catch (const VordaException& x) {
            EXPECT_EQ(x.code(), -1);
        }
        ContextLayoutEntry f = layout.GetEntry(5);
        f.elementStride = bad;
        layout.SetEntry(5, f);
        EXPECT_THROW(s.gen.GetContextSlot5ScaledOperand(2, 32), VordaException);
    }
    EXPECT_EQ(s.gen.GetGeometryCallOperand(3, 0), nullptr);
    EXPECT_EQ(Of(s.gen.GetGeometryCallOperand(2, 1)), (Memory{layout.GetBaseRegister(12), layout.GetOffset(12, 1, 0), 255, 8}));
    // Register 3 is rbx, and index 1 is one 32-bit word, 4 bytes, past the start of slot 47.
    EXPECT_EQ(Of(s.gen.GetFloatControlOperand(1)), (Memory{3, layout.GetOffset(47, 0, 0) + 4, 255, 8}));
    // Lane queries of the layouts with one, four and eight lanes.
    for (uint32_t lanes : {1u, 4u, 8u}) {
        TestLayout<L> g(&s.encoder, lanes);
        // The lane count is a power of two, so the mask is lanes - 1 and the shift its logarithm:
        // eight lanes give 7 and 3.
        EXPECT_EQ(g.GetLaneMask(), lanes - 1);
        EXPECT_EQ(g.GetLaneShift(), lanes == 1 ? 0 : lanes == 4 ? 2 : 3);
    }
}

// A read of constant buffer 2 at byte 48 is element 3 of that buffer, noted in the container;
// an indexed temp read at a literal index scales the index by the lane count.
TYPED_TEST(CodeGeneratorEmitterTest, IndexedContextOperands) {
    constexpr int L = TypeParam::value;
    TestShader<L> s(SHADER_TYPE_PIXEL, 8, 0, [](CDeclarations& d) { d.DeclareIndexableTemp(0, 8); });
    TestLayout<L>& g = s.gen;
    auto& block = s.NewBlock();
    auto b = s.Builder(block);
    g.EmitPrologue();
    auto* address = b.Address(OPERAND_TYPE_CONSTANT_BUFFER, 2);
    g.EmitNode(address, 0);
    // The address node has been emitted, so its general register now holds the buffer's pointer;
    // the operand formed below must use it as base.
    const uint8_t held = address->GetLocationRegister(address->FindGeneralLocation(0));
    ExpressionQuadScalar read;
    read.kind = 12;
    read.operands[1].node = address;
    // The offset is in bytes and one element of a constant buffer is 16 bytes: 48 / 16 = 3.
    read.operands[2].value = dagtest::Immediate(48);
    uint32_t buffer = 0, reg = 0;
    ASSERT_TRUE(g.GetConstantBufferRegister(&read, buffer, reg));
    EXPECT_EQ(buffer, 2u);
    EXPECT_EQ(reg, 3u);
    // Asking for the buffer and element records nothing, so the container still holds -1. Forming
    // the operand is what notes element 3. Its displacement is the literal plus the component's
    // offset: 48 + 4 = 52.
    EXPECT_EQ(s.container->GetConstantBufferUse(2), -1);
    EXPECT_EQ(Of(g.GetIndexedContextOperand(nullptr, &read, 4, 128)), (Memory{held, 52, 255, 8}));
    EXPECT_EQ(s.container->GetConstantBufferUse(2), 3);

    ExpressionQuadScalar temp;
    temp.kind = 12;
    temp.arrayIndex = 0;
    temp.operands[2].value = dagtest::Immediate(2);
    uint8_t base = 0;
    const int32_t start = g.GetArrayBase(0, base);
    // This read has an array index and no address node, so it is not taken for a constant buffer
    // read. Its operand is based on the array, with 4 lanes * index 2 = 8 added to the start.
    EXPECT_FALSE(g.GetConstantBufferRegister(&temp, buffer, reg));
    EXPECT_EQ(Of(g.GetIndexedContextOperand(nullptr, &temp, 0, 128)), (Memory{base, start + 4 * 2, 255, 8}));
}

TYPED_TEST(CodeGeneratorEmitterTest, RegisterLoadsAndAddresses) {
    constexpr int L = TypeParam::value;
    TestShader<L> s(SHADER_TYPE_PIXEL);
    TestLayout<L>& g = s.gen;
    const ContextLayout& layout = *g.contextLayout;
    auto& block = s.NewBlock();
    auto b = s.Builder(block);
    g.EmitPrologue();
    auto* index = b.Load(0, 6);
    g.GenerateNode(index, 0);
    // A throwaway node is built as a user of the index so that the generator can be asked for the
    // register holding it. Passing 255 asks for no particular register.
    const uint8_t indexRegister = g.GetSourceGeneralRegister(b.Op(1, {index}), 1, 255, -1);
    auto* input = b.Address(OPERAND_TYPE_INPUT, 1);
    // Setting the operand directly does not tell the index about its new user, so the user list is
    // extended by hand. The generator goes by that list when deciding whether a value is still
    // needed.
    input->operands[2].node = index;
    index->users.Append(input);
    CInstructionNode* mark = s.encoder.GetLastNode();
    g.EmitNode(input, 0);
    ASSERT_EQ(NamesAfter(s.encoder, mark), std::vector<std::string>{"MOV"});
    EXPECT_EQ(Of(s.encoder.GetLastNode()->operand1),
              (Memory{layout.GetBaseRegister(2), layout.GetOffset(2, 1, 0), indexRegister, 3}));
    // A value already in a general register emits nothing more.
    mark = s.encoder.GetLastNode();
    input->done = 0;
    g.EmitRegisterLoad(input);
    EXPECT_EQ(s.encoder.GetLastNode(), mark);
    // Kind 15: LEA of base + literal + displacement.
    ExpressionQuadScalar lea;
    lea.kind = 15;
    lea.operands[1].node = input;
    lea.operands[2].value = dagtest::Immediate(16);
    lea.operands[3].value = dagtest::Immediate(100);
    g.EmitAddress(&lea);
    CInstructionNode* last = s.encoder.GetLastNode();
    EXPECT_EQ(std::string(WGFShaderCompilerEncoder::InstructionName(last->id)), "LEA");
    EXPECT_EQ(last->operand0->GetWidth(), 64u);
    // The literal 16 and the displacement 100 fold into one displacement of 116, with the register
    // of the earlier address as base. The result is a pointer, hence the 64-bit destination.
    EXPECT_EQ(Of(last->operand1), (Memory{input->GetLocationRegister(input->FindGeneralLocation(0)), 116, 255, 8}));
}

// Operations on general registers and loads of shader registers by instruction id.
TYPED_TEST(CodeGeneratorEmitterTest, GeneralRegisterOperationsAndLoads) {
    constexpr int L = TypeParam::value;
    TestShader<L> s(SHADER_TYPE_PIXEL, 8, 0, [](CDeclarations& d) { d.DeclareIndexableTemp(0, 8); });
    TestLayout<L>& g = s.gen;
    IEncoder& e = s.encoder;
    auto& block = s.NewBlock();
    auto b = s.Builder(block);
    g.EmitPrologue();
    // NOT and NEG of a general register, in place when the source has no other user.
    auto* v = b.Load(4, 6);
    auto* negated = b.Op(99, {v});
    CInstructionNode* mark = e.GetLastNode();
    g.EmitGeneralUnary(negated);
    // The source was not emitted beforehand, so the operation loads it first. The NEG must then
    // name the same register as the MOV: with no other user, the value can be overwritten.
    ASSERT_EQ(NamesAfter(s.encoder, mark), (std::vector<std::string>{"MOV", "NEG"}));
    EXPECT_EQ(e.GetLastNode()->operand0, e.GetRegister32(mark->next->operand0->GetRegisterNumber()));
    EXPECT_NE(negated->FindGeneralLocation(0), -1);
    // The register stays locked after the operation so that it cannot be reused midway. Calling
    // the emitter directly means the test has to release the locks itself.
    g.generalFile.UnlockAll();

    // A shader register loaded by instruction id into either file; a load left to its one user
    // emits nothing.
    auto* load = b.Load(4 * 3 + 1);
    const ContextLayout& layout = *g.contextLayout;
    mark = e.GetLastNode();
    // With a null user the load is always carried out. The same node goes once to a general
    // register and once to a vector register; the flat index 13 is temp 3, component y.
    const uint8_t gr = g.LoadRegisterValue(nullptr, load, 3, 255, Id::MOV, 32, &g.generalFile, 0);
    const uint8_t vr = g.LoadRegisterValue(nullptr, load, 3, 255, Id::MOVSS, 32, &g.vectorFile, 0);
    ASSERT_EQ(NamesAfter(s.encoder, mark), (std::vector<std::string>{"MOV", "MOVSS"}));
    EXPECT_EQ(mark->next->operand0, e.GetRegister32(gr));
    EXPECT_EQ(e.GetLastNode()->operand0, e.GetRegisterXmm(vr));
    EXPECT_EQ(Of(e.GetLastNode()->operand1), (Memory{layout.GetBaseRegister(0), layout.GetOffset(0, 3, 1), 255, 8}));
    auto* user = b.Op(41, {load});
    mark = e.GetLastNode();
    EXPECT_EQ(g.LoadRegisterValue(user, load, 3, 255, Id::MOVSS, 32, &g.vectorFile, 0), 255);
    EXPECT_EQ(e.GetLastNode(), mark);

    // An indexed temp read with a dynamic index: [base + index + offset]; the index stays
    // available to the read's other users.
    auto* index = b.Load(0, 6);
    ExpressionQuadScalar read;
    read.kind = 12;
    read.arrayIndex = 0;
    read.operands[2].node = index;
    // The operand is attached by hand, so both directions of the link are set here: the index
    // learns of this read, and the read of its two users below.
    index->users.Append(&read);
    ExpressionQuadScalar other, later;
    // Two users on purpose: after the first has consumed the address, the second must still find
    // the index register alive.
    read.users.Append(&other);
    read.users.Append(&later);
    const uint8_t indexRegister = g.GetSourceGeneralRegister(&read, 2, 255, -1);
    uint8_t base = 0;
    const int32_t start = g.GetArrayBase(0, base);
    EXPECT_EQ(Of(g.GetIndexedContextOperand(&other, &read, 8, 128)), (Memory{base, start + 8, indexRegister, 0}));
    EXPECT_EQ(index->users.Count(), 1u) << "the read left its use and counts once more for its other users";
    EXPECT_TRUE(index->users.Contains(&read));

    // PSHUFD on the 128-bit register.
    g.EmitShuffle(9, 0x1B);
    CInstructionNode* shuffle = e.GetLastNode();
    EXPECT_EQ(std::string(WGFShaderCompilerEncoder::InstructionName(shuffle->id)), "PSHUFD");
    EXPECT_EQ(shuffle->operand0, e.GetRegisterXmm(9));
    EXPECT_EQ(shuffle->operand1, e.GetRegisterXmm(9));
    EXPECT_EQ(shuffle->operand2->GetValue8(), 0x1B);
}

// ---- control nodes ----

TYPED_TEST(CodeGeneratorEmitterTest, ControlNodes) {
    constexpr int L = TypeParam::value;
    TestShader<L> s;
    TestLayout<L>& g = s.gen;
    IEncoder& e = s.encoder;
    auto& block = s.NewBlock();
    auto b = s.Builder(block);
    g.EmitPrologue();
    auto* v = b.Load(0, 6);
    auto* w = b.Load(4, 6);
    g.EmitNode(v, 0);
    g.EmitNode(w, 0);
    // Brings both values into general registers before anything is measured, so that the condition
    // tests below emit no loads. The two helper nodes count as users, and the locks taken are
    // released afterwards.
    g.GetSourceGeneralRegister(b.Op(1, {v, w}), 1, 255, -1);
    g.GetSourceGeneralRegister(b.Op(1, {v, w}), 2, 255, -1);
    g.generalFile.UnlockAll();

    // "if" on one value tested against itself: TEST r, r, and the value loses one use.
    auto* self = b.Op(119, {v, v});
    // Counted after the test node has joined the list, so the drop by one below is that node
    // leaving. It leaves once although it names the value twice.
    const uint32_t usersBefore = v->users.Count();
    CInstructionNode* mark = e.GetLastNode();
    g.EmitConditionTest(self);
    EXPECT_EQ(v->users.Count(), usersBefore - 1);
    ASSERT_EQ(NamesAfter(s.encoder, mark), std::vector<std::string>{"TEST"});
    EXPECT_EQ(e.GetLastNode()->operand0, e.GetLastNode()->operand1);
    // A literal operand is a 32-bit immediate.
    auto* literal = b.Op(119, {w});
    literal->operands[2].value = dagtest::Immediate(0x10);
    g.EmitConditionTest(literal);
    EXPECT_TRUE(e.GetLastNode()->operand1->IsImmediate32());
    EXPECT_EQ(e.GetLastNode()->operand1->GetValue(), 0x10u);

    // Case compares: registers without compile flag 0x20, an immediate with it.
    auto* compare = b.Op(120, {v});
    // 5 fits a signed byte and takes the short immediate once the flag is set; 1000 does not and
    // needs the 32-bit form.
    compare->operands[2].value = dagtest::Immediate(5);
    g.EmitConditionCompare(compare);
    EXPECT_TRUE(e.GetLastNode()->operand1->IsRegister());
    s.decl->SetCompileFlags(0x20);
    g.EmitConditionCompare(compare);
    EXPECT_TRUE(e.GetLastNode()->operand1->IsImmediate8());
    compare->operands[2].value = dagtest::Immediate(1000);
    g.EmitConditionCompare(compare);
    EXPECT_TRUE(e.GetLastNode()->operand1->IsImmediate32());
    // The rest of the test uses the same shader, so the flag is cleared again.
    s.decl->SetCompileFlags(0);

    // Jumps: label -1 is the exit label.
    mark = e.GetLastNode();
    for (int32_t kind : {121, 122, 123, 124}) {
        auto* jump = b.Op(kind, {});
        // Only the plain jump gets the -1 label; the others go to label 7.
        jump->operands[0].value.lanes[0] = kind == 122 ? 0xFFFFFFFFu : 7;
        EXPECT_EQ(g.EmitControlNode(jump), 1);
    }
    EXPECT_EQ(NamesAfter(s.encoder, mark), (std::vector<std::string>{"JZ", "JMP", "JNZ", "CALL_NEAR"}));
    // Three nodes from the end is the JMP, followed by the JNZ and the call. The label number sits
    // in the low 16 bits of the operand's value, so the rest is masked off before comparing.
    EXPECT_EQ(e.GetLastNode()->previous->previous->operand0->GetValue() & 0xFFFF, g.GetExitLabel());
    EXPECT_EQ(e.GetLastNode()->operand0->GetKind(), static_cast<uint32_t>(WGFShaderCompilerEncoder::OperandKind::CallLabel));
    // A kind outside the handled ones returns 0 and leaves the node to the caller, where the jumps
    // and the call returned 1.
    EXPECT_EQ(g.EmitControlNode(b.Op(118, {})), 0);

    // A return: the frame release, filled in at the subroutine's end, then RET.
    g.BeginSubroutineFrame();
    mark = e.GetLastNode();
    g.EmitControlNode(b.Op(125, {}));
    EXPECT_EQ(NamesAfter(s.encoder, mark), (std::vector<std::string>{"ADD", "RET_NEAR"}));
    CInstructionNode* release = mark->next;
    // The frame size is not known while the body is being emitted, so the release starts as 0 and
    // is patched when the subroutine ends. Even this empty frame takes 8 bytes.
    EXPECT_EQ(release->operand1->GetValue(), 0u);
    g.EndSubroutineFrame(true);
    EXPECT_EQ(release->operand1->GetValue(), 8u);

    // A custom shader's context has no area 22: a counted branch is refused, not addressed
    // absolutely.
    {
        auto* branch = b.Op(127, {});
        branch->operands[0].value.lanes[0] = 3;
        try {
            g.EmitCountedBranch(branch);
            ADD_FAILURE() << "emitted";
        } catch (const VordaException& x) {
            EXPECT_EQ(x.code(), -5);
        }
    }
    // Counted branches keep or clear the counter of slot 22 without touching the flags.
    TestShader<L> pixel(SHADER_TYPE_PIXEL);
    // A pixel shader's context does have slot 22, so the counted branches are tried on a second
    // shader.
    auto& pixelBlock = pixel.NewBlock();
    auto pb = pixel.Builder(pixelBlock);
    pixel.gen.EmitPrologue();
    for (int32_t kind : {127, 126}) {
        auto* branch = pb.Op(kind, {});
        branch->operands[0].value.lanes[0] = 3;
        mark = pixel.encoder.GetLastNode();
        pixel.gen.EmitCountedBranch(branch);
        EXPECT_EQ(NamesAfter(pixel.encoder, mark),
                  kind == 127 ? (std::vector<std::string>{"MOV", "CMOVNZ", "MOV", "JZ"})
                              : (std::vector<std::string>{"MOV", "CMOVZ", "MOV", "JNZ"}));
        // The new counter value is loaded by a MOV with an immediate, even where it could be zero.
        // XOR would be the usual way to clear a register, but it overwrites the flags that the
        // CMOV and the final jump still depend on.
        EXPECT_TRUE(mark->next->operand1->IsImmediate32());
    }
}

// The emit call tests its result and leaves at anything but 1; the cut call does not.
TYPED_TEST(CodeGeneratorEmitterTest, GeometryEmitAndCut) {
    constexpr int L = TypeParam::value;
    TestShader<L> s(SHADER_TYPE_GEOMETRY);
    TestLayout<L>& g = s.gen;
    IEncoder& e = s.encoder;
    g.EmitPrologue();
    ExpressionQuadScalar node = LiteralNode(34, 1);
    CInstructionNode* mark = e.GetLastNode();
    g.EmitGeometryEmit(&node);
    // The MOV fetches the argument, and SUB and ADD bracket the call on the stack. CMP then checks
    // the returned value: JZ steps over the JMP when it is 1, and otherwise the JMP leaves the
    // shader.
    EXPECT_EQ(NamesAfter(s.encoder, mark),
              (std::vector<std::string>{"MOV", "SUB", "CALL_NEAR", "ADD", "CMP", "JZ", "JMP"}));
    const ContextLayout& layout = *g.contextLayout;
    EXPECT_EQ(Of(mark->next->operand1), (Memory{layout.GetBaseRegister(10), layout.GetOffset(10, 0, 0), 255, 8}));
    // The third node is the call itself. It goes through a function pointer in context memory, and
    // the node's literal 1 selects the element of slot 11.
    EXPECT_EQ(Of(mark->next->next->next->operand0),
              (Memory{layout.GetBaseRegister(11), layout.GetOffset(11, 1, 0), 255, 8}));
    mark = e.GetLastNode();
    // The same node serves again with its kind changed. The argument load is alike, but the
    // pointer comes from slot 12 and nothing after the ADD looks at a result.
    node.kind = 35;
    g.EmitGeometryCut(&node);
    EXPECT_EQ(NamesAfter(s.encoder, mark), (std::vector<std::string>{"MOV", "SUB", "CALL_NEAR", "ADD"}));
    EXPECT_EQ(Of(mark->next->next->next->operand0),
              (Memory{layout.GetBaseRegister(12), layout.GetOffset(12, 1, 0), 255, 8}));
}

}  // namespace
}  // namespace codegentest
