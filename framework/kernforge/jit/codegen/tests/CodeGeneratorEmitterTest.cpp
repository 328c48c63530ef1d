// The node emitters of the generic generator at each CPU level: small DAGs compiled through the
// test layout and run natively on type-7 contexts (arithmetic and compares with NaN lanes,
// conversions and rounding, result halves, the exception-code store, a routine call through the
// exchange block, branches and a subroutine call), and the decoded forms of what the Parts fix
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

template <class T>
class CodeGeneratorEmitterTest : public ::testing::Test {};
using Levels = ::testing::Types<std::integral_constant<int, 1>, std::integral_constant<int, 2>,
                                std::integral_constant<int, 3>>;
TYPED_TEST_SUITE(CodeGeneratorEmitterTest, Levels);

constexpr uint32_t kNaN = 0x7FC00000;
constexpr uint32_t kNegativeNaN = 0xFFC00000;
constexpr uint32_t kInf = 0x7F800000;
constexpr uint32_t kNegInf = 0xFF800000;
constexpr uint32_t kNegZero = 0x80000000;
constexpr uint32_t kTrue = 0xFFFFFFFF;

bool SameValue(uint32_t a, uint32_t b) { return a == b || (std::isnan(Float(a)) && std::isnan(Float(b))); }

// The name of every instruction the encoder holds after `from`, labels left out.
std::vector<std::string> NamesAfter(CEncoder& e, CInstructionNode* from) {
    std::vector<std::string> out;
    for (CInstructionNode* n = from != nullptr ? from->next : e.GetFirstNode(); n != nullptr; n = n->next)
        if (!n->isLabel) out.push_back(WGFShaderCompilerEncoder::InstructionName(n->id));
    return out;
}

// The 32-bit word of the constant (or context memory) an instruction's memory operand reads.
uint32_t ConstantRead(const Decoded& d, int operand) {
    return *reinterpret_cast<const uint32_t*>(WGFShaderCompilerEncoder::test::AbsoluteTarget(d, operand));
}

// "store" for a move into context memory (based on rbx), else the instruction's text.
std::string Role(const Decoded& d) {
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
    uint32_t (*reference)(uint32_t a, uint32_t b);
};

uint32_t Mask(bool b) { return b ? kTrue : 0; }
float MinusZero(float x) {
    volatile float zero = 0.0f;
    return x - zero;
}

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
    if (!CpuRuns(L)) GTEST_SKIP() << "the processor lacks level " << L;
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
            EXPECT_EQ(c.Get(1), std::vector<uint32_t>(k.out, k.out + 4))
                << "kind " << k.kind << (sequence ? " (sequence)" : "") << " input " << std::hex << k.in[0];
        }
    }
}

// The level differences of rounding and float-to-integer: ROUNDPS from level 2, BLENDVPS with
// its mask in xmm0 at level 2, the VEX blend at level 3.
TYPED_TEST(CodeGeneratorEmitterTest, RoundingAndSaturationByLevel) {
    constexpr int L = TypeParam::value;
    TestShader<L> s;
    auto& block = s.NewBlock();
    auto b = s.Builder(block);
    b.Store(b.Op(44, {b.Load(0)}), 4);
    b.Store(b.Op(103, {b.Load(8)}), 12);
    s.CompileOne(block);
    std::vector<std::string> names;
    for (const Decoded& d : s.Decoded()) names.push_back(ZydisMnemonicGetString(d.instruction.mnemonic));
    const auto has = [&](const char* m) { return std::find(names.begin(), names.end(), m) != names.end(); };
    EXPECT_EQ(has("roundps"), L == 2);
    EXPECT_EQ(has("vroundps"), L == 3);
    EXPECT_EQ(has("cvttps2dq"), L < 3);  // level 1 rounds through the converter too
    EXPECT_EQ(has("blendvps"), L == 2);
    EXPECT_EQ(has("vblendvps"), L == 3);
    if (L == 2) {
        for (const Decoded& d : s.Decoded()) {
            if (d.instruction.mnemonic == ZYDIS_MNEMONIC_CMPPS && d.operands[2].imm.value.u == 5)  // NLT
                EXPECT_EQ(d.operands[0].reg.value, ZYDIS_REGISTER_XMM0) << d.text;
        }
    }
}

// ---- result halves, exception code, routine call ----

TYPED_TEST(CodeGeneratorEmitterTest, ResultHalvesTakeOverRegistersAndSpillSlots) {
    constexpr int L = TypeParam::value;
    if (!CpuRuns(L)) GTEST_SKIP() << "the processor lacks level " << L;
    for (bool spilled : {false, true}) {
        TestShader<L> s;
        s.gen.spillSecondResult = spilled;
        auto& block = s.NewBlock();
        auto b = s.Builder(block);
        auto* pair = b.Op(86, {b.Load(0), b.Load(4)});
        b.Store(b.Op(87, {pair}), 8);
        b.Store(b.Op(88, {pair}), 12);
        auto entry = s.CompileOne(block);
        if (!spilled) {
            // No instruction between the pair and the stores of its halves.
            const auto code = s.Decoded();
            size_t psub = 0;
            while (psub < code.size() && code[psub].instruction.mnemonic != ZYDIS_MNEMONIC_PSUBD &&
                   code[psub].instruction.mnemonic != ZYDIS_MNEMONIC_VPSUBD)
                ++psub;
            ASSERT_LT(psub + 2, code.size());
            EXPECT_EQ(Role(code[psub + 1]), "store");
            EXPECT_EQ(Role(code[psub + 2]), "store");
        }
        TempContext c(*s.gen.contextLayout);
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
    ExpressionQuadScalar raise = LiteralNode(33, 7);
    b.Add(raise);
    auto entry = s.CompileOne(block);
    TempContext c(*s.gen.contextLayout);
    entry(c.Pointer());
    EXPECT_EQ(c.status, 7u);
}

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
    const auto argument = [&](ExpressionQuad* value, uint32_t component) {
        auto* n = b.Op(21, {value});
        n->operands[2].value = dagtest::Immediate(component);
        n->operands[3].value = dagtest::Immediate(1);
        return n;
    };
    auto* a0 = argument(x, 0);
    auto* a1 = argument(y, 1);
    auto* call = b.Op(20, {});
    call->orderPredecessors.Append(a0);
    call->orderPredecessors.Append(a1);
    call->orderPredecessors.Append(kept);
    for (uint32_t component = 0; component < 2; ++component) {
        auto* r = b.Op(22, {});
        r->operands[2].value = dagtest::Immediate(component);
        r->orderPredecessors.Append(call);
        b.Store(r, 4 * (2 + component));
    }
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
    const uint32_t skip = g.NewLabel(), subroutine = g.NewLabel();
    const auto label = [](ExpressionQuad* n, uint32_t target) { n->operands[0].value.lanes[0] = target; };

    auto& test = s.NewBlock();
    {
        auto b = s.Builder(test);
        auto* v = b.Load(0);
        auto* condition = b.Op(119, {v, v});
        auto* jump = b.Op(121, {});
        label(jump, skip);
        jump->orderPredecessors.Append(condition);
    }
    auto& body = s.NewBlock();
    {
        auto b = s.Builder(body);
        auto* call = b.Op(124, {});
        label(call, subroutine);
        auto* sum = b.Op(41, {b.Load(12)});
        sum->operands[2].value = dagtest::Immediate(Bits(1.0f), LITERAL_FLOAT);
        b.Store(sum, 4)->orderPredecessors.Append(call);
    }
    auto& sub = s.NewBlock();
    {
        auto b = s.Builder(sub);
        auto* t0 = b.Load(0);
        auto* store = b.Store(b.Op(40, {t0, t0}), 8);
        b.Op(125, {})->orderPredecessors.Append(store);
    }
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

    for (float condition : {5.0f, 0.0f}) {
        TempContext c(*s.gen.contextLayout);
        c.SetTempFloat(0, condition, 3, -2, 0.5f);
        c.SetTempFloat(3, 10, 20, 30, 40);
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

}  // namespace
}  // namespace codegentest
