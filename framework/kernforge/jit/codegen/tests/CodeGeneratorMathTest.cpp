// The math emitters of the generic generator at each CPU level, run natively through the test
// layout: the vector-math routine calls against the test's own libm values, min and max with the
// NaN rule, the fraction, the derivatives of a 2x2 block and the refined reciprocal square root,
// with compile flag 8 clear and set; and the decoded forms the sequences are fixed by.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <type_traits>

#include "framework/kernforge/jit/codegen/tests/CodeGenTestSupport.h"

namespace codegentest {
namespace {

using WGFShaderCompilerEncoder::test::Decoded;

// The level travels as a type, so TypeParam::value is a constant expression and can serve as a
// template argument to RunNode, TestShader and CodeGenerator.
template <class T>
class CodeGeneratorMathTest : public ::testing::Test {};
using Levels = ::testing::Types<std::integral_constant<int, 1>, std::integral_constant<int, 2>,
                                std::integral_constant<int, 3>>;
// Each TYPED_TEST below is built once for each of the three levels. Tests that execute generated
// code skip when CpuRuns refuses the level; those that just compile and decode need no such check
// and run on any host.
TYPED_TEST_SUITE(CodeGeneratorMathTest, Levels);

// Edge values are kept as bit patterns, because comparing floats would hide the sign of a zero and
// a NaN compares unequal even to itself.
constexpr uint32_t kNaN = 0x7FC00000;
constexpr uint32_t kInf = 0x7F800000;
constexpr uint32_t kNegInf = 0xFF800000;
constexpr uint32_t kNegZero = 0x80000000;
constexpr uint32_t kFlag8 = 0x8;

std::vector<std::string> Mnemonics(const std::vector<Decoded>& code) {
    std::vector<std::string> out;
    for (const Decoded& d : code) out.push_back(ZydisMnemonicGetString(d.instruction.mnemonic));
    return out;
}
// Whole names are compared, so counting "minps" does not pick up "vminps". That is why the callers
// choose the spelling by level.
size_t Count(const std::vector<std::string>& names, const char* name) {
    return static_cast<size_t>(std::count(names.begin(), names.end(), std::string(name)));
}

// Distance in units in the last place between two finite floats (or doubles) of one sign.
int64_t UlpDistance(float a, float b) {
    int32_t ia, ib;
    std::memcpy(&ia, &a, 4);
    std::memcpy(&ib, &b, 4);
    // As an integer, a negative float rises as its magnitude grows, so it is mirrored to make the
    // integer order follow the numeric order. -0.0 (0x80000000) becomes 0 and 0x80000001 becomes
    // -1, which puts both zeros at the same place and the smallest negative value one step below.
    if (ia < 0) ia = INT32_MIN - ia;
    if (ib < 0) ib = INT32_MIN - ib;
    // Widened before subtracting, since two mapped values of opposite sign can be further apart
    // than 32 bits can hold.
    return std::llabs(static_cast<int64_t>(ia) - ib);
}
int64_t UlpDistance(double a, double b) {
    int64_t ia, ib;
    std::memcpy(&ia, &a, 8);
    std::memcpy(&ib, &b, 8);
    if (ia < 0) ia = INT64_MIN - ia;
    if (ib < 0) ib = INT64_MIN - ib;
    // There is no wider integer to move to here, so the smaller is taken from the larger. For two
    // values of one sign the difference fits.
    return ia > ib ? ia - ib : ib - ia;
}

// ---- min and max ----

struct MinMaxCase {
    // Lanes are raw float bits; lane l of a is paired with lane l of b.
    uint32_t a[4];
    uint32_t b[4];
};

// The first row has a NaN on the left, on the right, on both sides and on neither. The second has
// both infinities, zeros of opposite sign, whose result shows which operand was returned, and a
// NaN with its sign bit and a payload set.
const MinMaxCase kMinMaxCases[] = {
    {{kNaN, Bits(2.0f), kNaN, Bits(-1.0f)}, {Bits(2.0f), kNaN, kNaN, Bits(5.0f)}},
    {{kNegInf, kInf, Bits(0.0f), 0xFFC00001}, {Bits(3.0f), Bits(3.0f), kNegZero, kNegInf}},
};

uint32_t MinMaxReference(int32_t kind, uint32_t a, uint32_t b, bool plain) {
    // The instruction gives its second operand when either is a NaN (and for equal values);
    // with the rule a NaN second operand is first replaced by the first.
    if (!plain && IsNaNBits(b)) b = a;
    const float fa = Float(a), fb = Float(b);
    // A comparison with a NaN is false, so b is returned. For min(2, NaN) with the rule, b has
    // already become 2, 2 < 2 is false and the result is 2; with plain set b is still the NaN and
    // comes back. Equal operands also give b, so min(0.0, -0.0) is -0.0.
    if (kind == 54) return fa < fb ? a : b;
    return fa > fb ? a : b;
}

TYPED_TEST(CodeGeneratorMathTest, MinMaxWithNaNOperands) {
    constexpr int L = TypeParam::value;
    if (!CpuRuns(L)) GTEST_SKIP() << "the processor lacks level " << L;
    const LiteralValue literal3 = dagtest::Immediate(Bits(3.0f), LITERAL_FLOAT);
    // Lane 1 is a NaN, so the replacement is exercised for a literal second operand too, and with
    // a different value in each lane.
    const LiteralValue literalLanes = FloatLanes(Bits(-7.0f), kNaN, Bits(3.0f), kInf);
    for (int32_t kind : {54, 55}) {
        for (uint32_t flags : {0u, kFlag8}) {
            for (const MinMaxCase& k : kMinMaxCases) {
                const std::vector<uint32_t> a(k.a, k.a + 4), b(k.b, k.b + 4);
                // A new run for each case keeps the literal set further down from leaking into the
                // next one.
                NodeRun run;
                run.kind = kind;
                run.sourceCount = 2;
                run.flags = flags;
                const std::vector<uint32_t> got = RunNode<L>(run, {a, b});
                for (const LiteralValue* literal : {&literal3, &literalLanes}) {
                    // From here the second operand comes from the literal, so one input vector is
                    // passed while sourceCount stays 2.
                    run.literal2 = literal;
                    const std::vector<uint32_t> withLiteral = RunNode<L>(run, {a});
                    // The expected value takes the literal's word for this lane through
                    // LiteralWord, which lets one loop serve both the single immediate and the
                    // four-lane literal.
                    for (int l = 0; l < 4; ++l)
                        EXPECT_TRUE(SameFloat(withLiteral[l], MinMaxReference(kind, a[l], CodeGenerator<L>::LiteralWord(*literal, l), flags != 0)))
                            << "kind " << kind << " flags " << flags << " literal lane " << l << ": " << std::hex << withLiteral[l];
                }
                for (int l = 0; l < 4; ++l)
                    EXPECT_TRUE(SameFloat(got[l], MinMaxReference(kind, a[l], b[l], flags != 0)))
                        << "kind " << kind << " flags " << flags << " lane " << l << ": " << std::hex << got[l];
            }
        }
    }
    // The cases the rule is for: min(NaN, 2) and min(2, NaN) are 2; with flag 8 the second.
    NodeRun run;
    // These expectations are written out rather than taken from MinMaxReference, so a mistake in
    // the reference cannot hide the same mistake in the emitter.
    run.kind = 54;
    run.sourceCount = 2;
    EXPECT_EQ(RunNode<L>(run, {{kNaN, Bits(2.0f), kNaN, 0}, {Bits(2.0f), kNaN, kNaN, 0}})[0], Bits(2.0f));
    EXPECT_EQ(RunNode<L>(run, {{kNaN, Bits(2.0f), kNaN, 0}, {Bits(2.0f), kNaN, kNaN, 0}})[1], Bits(2.0f));
    // With the flag set, lane 1 is min(2, NaN) and returns its second operand, the NaN.
    run.flags = kFlag8;
    EXPECT_TRUE(IsNaNBits(RunNode<L>(run, {{kNaN, Bits(2.0f), 0, 0}, {Bits(2.0f), kNaN, 0, 0}})[1]));
}

// A number as the literal second operand: the instruction alone; a NaN operand possible: the
// replacement, with BLENDVPS masked by xmm0 at level 2.
TYPED_TEST(CodeGeneratorMathTest, MinMaxForms) {
    constexpr int L = TypeParam::value;
    // Compiles one minimum node and returns its decoded instructions without running them. A
    // non-null literal goes into operand slot 2 in place of the second load.
    const auto compile = [](const LiteralValue* literal, uint32_t flags) {
        TestShader<L> s(SHADER_TYPE_CUSTOM, 16, 0, [&](CDeclarations& d) { d.SetCompileFlags(flags); });
        auto& block = s.NewBlock();
        auto b = s.Builder(block);
        auto* n = literal != nullptr ? b.Op(54, {b.Load(0)}) : b.Op(54, {b.Load(0), b.Load(4)});
        if (literal != nullptr) n->operands[2].value = *literal;
        b.Store(n, 8);
        s.CompileOne(block);
        return s.Decoded();
    };
    const LiteralValue three = dagtest::Immediate(Bits(3.0f), LITERAL_FLOAT);
    const auto plain = Mnemonics(compile(&three, 0));
    // 3.0 is known at compile time not to be a NaN, so no compare is emitted even though the flag
    // is clear.
    EXPECT_EQ(Count(plain, L == 3 ? "vminps" : "minps"), 1u);
    EXPECT_EQ(Count(plain, L == 3 ? "vcmpps" : "cmpps"), 0u);
    // Both operands are loads here, so a NaN is possible; it is the flag alone that removes the
    // compare.
    const auto flagged = Mnemonics(compile(nullptr, kFlag8));
    EXPECT_EQ(Count(flagged, L == 3 ? "vminps" : "minps"), 1u);
    EXPECT_EQ(Count(flagged, L == 3 ? "vcmpps" : "cmpps"), 0u);
    const auto code = compile(nullptr, 0);
    const auto rule = Mnemonics(code);
    // The select takes one of three shapes: and/andnot logic at level 1, BLENDVPS at level 2 and
    // VBLENDVPS at level 3.
    EXPECT_EQ(Count(rule, "blendvps"), L == 2 ? 1u : 0u);
    EXPECT_EQ(Count(rule, "vblendvps"), L == 3 ? 1u : 0u);
    EXPECT_EQ(Count(rule, "andnps"), L == 1 ? 1u : 0u);
    // The legacy BLENDVPS reads its mask implicitly from xmm0, so the compare has to write that
    // register. VBLENDVPS names its mask register, so level 3 has no such constraint to check.
    if (L == 2) {
        for (const Decoded& d : code)
            if (d.instruction.mnemonic == ZYDIS_MNEMONIC_CMPPS) {
                EXPECT_EQ(d.operands[0].reg.value, ZYDIS_REGISTER_XMM0);
            }
    }
}

// ---- frc ----

uint32_t FractionReference(uint32_t x) {
    const float f = Float(x);
    if (std::isinf(f) || std::isnan(f)) return kNaN;
    const float r = f - std::floor(f);
    // A tiny negative input rounds up to one: -1e-9 has floor -1, and -1e-9 + 1 is 1.0 in single
    // precision. The largest float below one, 0x3F7FFFFF, stands in, so the result stays under 1.
    // An ordinary case such as -2.75 gives -2.75 + 3 = 0.25.
    return r == 1.0f ? 0x3F7FFFFFu : Bits(r);
}

TYPED_TEST(CodeGeneratorMathTest, FractionStaysBelowOne) {
    constexpr int L = TypeParam::value;
    if (!CpuRuns(L)) GTEST_SKIP() << "the processor lacks level " << L;
    // Besides the special values, the list takes in the neighbourhood of 2^23, from which floats
    // have no fraction bits left, numbers beyond the 32-bit integer range such as 3e9, and the
    // smallest denormals of both signs. These 20 and the 44 generated below make 64, a multiple of
    // four, so the loop that takes four at a time never reads past the end.
    std::vector<uint32_t> inputs = {Bits(-0.25f), Bits(-1e-9f), Bits(2.5f), Bits(1e10f),      kInf,
                                    kNegInf,      kNaN,         Bits(8388608.0f), Bits(8388607.5f), Bits(-8388607.5f),
                                    0x3F7FFFFF,   0xBF7FFFFF,   kNegZero,     Bits(3e9f),      Bits(-3e9f),
                                    Bits(-2.75f), 0x00000001,   0x80000001,   Bits(16777215.0f), Bits(-0.5f)};
    // A fixed seed gives the same inputs on each run, so a failure can be repeated.
    uint32_t seed = 12345;
    for (int i = 0; i < 44; ++i) {
        seed = seed * 1103515245u + 12345u;
        // Exponents from 2^-20 to 2^30 with both signs.
        const uint32_t exponent = 107 + (seed >> 8) % 51;
        // Stepped again so that the sign and mantissa come from a different state than the
        // exponent.
        seed = seed * 1103515245u + 12345u;
        inputs.push_back((seed & 0x80000000u) | (exponent << 23) | (seed >> 9 & 0x7FFFFF));
    }
    for (size_t i = 0; i < inputs.size(); i += 4) {
        const std::vector<uint32_t> x(inputs.begin() + static_cast<long>(i), inputs.begin() + static_cast<long>(i) + 4);
        NodeRun run;
        run.kind = 56;
        const std::vector<uint32_t> got = RunNode<L>(run, {x});
        for (int l = 0; l < 4; ++l)
            EXPECT_TRUE(SameFloat(got[l], FractionReference(x[l])))
                << "frc " << Float(x[l]) << " (" << std::hex << x[l] << ") gave " << got[l];
    }
}

// ---- derivatives ----

TYPED_TEST(CodeGeneratorMathTest, DerivativesOfA2x2Block) {
    constexpr int L = TypeParam::value;
    if (!CpuRuns(L)) GTEST_SKIP() << "the processor lacks level " << L;
    NodeRun run;
    run.kind = 57;
    const std::vector<uint32_t> block = {Bits(1.0f), Bits(4.0f), Bits(10.0f), Bits(20.0f)};
    // Kind 57 subtracts the right lane from the left one in each row, and both lanes of the row
    // get the result: 1 - 4 = -3 and 10 - 20 = -10.
    EXPECT_EQ(RunNode<L>(run, {block}), (std::vector<uint32_t>{Bits(-3.0f), Bits(-3.0f), Bits(-10.0f), Bits(-10.0f)}));
    run.kind = 58;
    // Kind 58 subtracts the lower row from the upper one, and both rows get the result: 1 - 10 =
    // -9 and 4 - 20 = -16.
    EXPECT_EQ(RunNode<L>(run, {block}), (std::vector<uint32_t>{Bits(-9.0f), Bits(-16.0f), Bits(-9.0f), Bits(-16.0f)}));
    // The source stays intact for a later user.
    TestShader<L> s;
    auto& b0 = s.NewBlock();
    auto b = s.Builder(b0);
    // x is a computed sum with three users: both derivatives and the last store. An emitter that
    // overwrote its source register would spoil the later ones.
    auto* x = b.Op(41, {b.Load(0), b.Load(0)});
    b.Store(b.Op(57, {x}), 4);
    b.Store(b.Op(58, {x}), 8);
    b.Store(x, 12);
    auto entry = s.CompileOne(b0);
    TempContext c(*s.gen.contextLayout);
    // Halves of the block above, because x adds the register to itself: 0.5, 2, 5, 10 become 1, 4,
    // 10, 20.
    c.SetTempFloat(0, 0.5f, 2.0f, 5.0f, 10.0f);
    entry(c.Pointer());
    EXPECT_EQ(c.Get(1), (std::vector<uint32_t>{Bits(-3.0f), Bits(-3.0f), Bits(-10.0f), Bits(-10.0f)}));
    EXPECT_EQ(c.Get(2), (std::vector<uint32_t>{Bits(-9.0f), Bits(-16.0f), Bits(-9.0f), Bits(-16.0f)}));
    EXPECT_EQ(c.Get(3), block);
}

// ---- rsq ----

TYPED_TEST(CodeGeneratorMathTest, ReciprocalSquareRootAndItsSpecialCases) {
    constexpr int L = TypeParam::value;
    if (!CpuRuns(L)) GTEST_SKIP() << "the processor lacks level " << L;
    NodeRun run;
    run.kind = 51;
    const std::vector<uint32_t> special = {0, kNegZero, kInf, Bits(1.0f)};
    // Compared bit for bit, so the sign of the infinity must follow the sign of the zero, and 1.0
    // must come out exact.
    EXPECT_EQ(RunNode<L>(run, {special}), (std::vector<uint32_t>{kInf, kNegInf, 0, Bits(1.0f)}));
    const std::vector<uint32_t> ordinary = {Bits(4.0f), Bits(0.01f), Bits(12345.678f), Bits(-4.0f)};
    for (uint32_t flags : {0u, kFlag8}) {
        run.flags = flags;
        const std::vector<uint32_t> got = RunNode<L>(run, {ordinary});
        for (int l = 0; l < 3; ++l) {
            // Worked out in double, so the reference's own rounding is far below the tolerance.
            // The tolerance is relative: for 4.0 the result may be off from 0.5 by 5e-7.
            const double want = 1.0 / std::sqrt(static_cast<double>(Float(ordinary[l])));
            EXPECT_NEAR(Float(got[l]), want, want * 1e-6) << "rsq " << Float(ordinary[l]) << " flags " << flags;
        }
        // Lane 3 holds -4.0, which is why the loop above stops after three lanes.
        EXPECT_TRUE(IsNaNBits(got[3])) << "a negative number";
    }
    // With flag 8 the refinement runs on every lane: 0 and infinity become NaN, 1.0 is close.
    run.flags = kFlag8;
    // The same inputs as the first check, whose exact infinities and zero are what the flag gives
    // up.
    const std::vector<uint32_t> got = RunNode<L>(run, {special});
    EXPECT_TRUE(IsNaNBits(got[0]));
    EXPECT_TRUE(IsNaNBits(got[1]));
    EXPECT_TRUE(IsNaNBits(got[2]));
    EXPECT_NEAR(Float(got[3]), 1.0f, 1e-6f);
}

// ---- routine calls ----

struct MathKind {
    int32_t kind;
    bool binary;
    bool dbl;
    // Takes two arguments for all kinds so that one pointer type fits; the unary entries ignore
    // the second.
    long double (*reference)(long double, long double);
    float low, high;  // the interval the inputs are taken from
};

// The intervals keep the inputs inside each function's domain: positive for the logarithms and the
// base of pow, -1 to 1 for arc sine and arc cosine, and within half pi for the tangent.
const MathKind kMathKinds[] = {
    {48, false, false, [](long double a, long double) { return exp2l(a); }, -10, 10},
    {49, false, false, [](long double a, long double) { return log2l(a); }, 0.01f, 1000},
    {50, false, false, [](long double a, long double) { return log10l(a); }, 0.01f, 1000},
    {52, false, false, [](long double a, long double) { return sinl(a); }, -6, 6},
    {53, false, false, [](long double a, long double) { return cosl(a); }, -6, 6},
    {129, false, false, [](long double a, long double) { return tanl(a); }, -1.5f, 1.5f},
    {130, false, false, [](long double a, long double) { return asinl(a); }, -1, 1},
    {131, false, false, [](long double a, long double) { return acosl(a); }, -1, 1},
    {132, false, false, [](long double a, long double) { return atanl(a); }, -50, 50},
    {128, true, false, [](long double a, long double b) { return powl(a, b); }, 0.1f, 4},
    {133, true, false, [](long double a, long double b) { return atan2l(a, b); }, -5, 5},
    {179, false, true, [](long double a, long double) { return exp2l(a); }, -30, 30},
    {180, false, true, [](long double a, long double) { return log2l(a); }, 0.001f, 1e6f},
    {181, false, true, [](long double a, long double) { return log10l(a); }, 0.001f, 1e6f},
    {182, false, true, [](long double a, long double) { return cosl(a); }, -6, 6},
    {183, false, true, [](long double a, long double) { return sinl(a); }, -6, 6},
    {185, false, true, [](long double a, long double) { return tanl(a); }, -1.5f, 1.5f},
    {186, false, true, [](long double a, long double) { return acosl(a); }, -1, 1},
    {187, false, true, [](long double a, long double) { return asinl(a); }, -1, 1},
    {188, false, true, [](long double a, long double) { return atanl(a); }, -50, 50},
    {184, true, true, [](long double a, long double b) { return powl(a, b); }, 0.1f, 8},
};

// Ten values live across the call (sums of loads, so they cannot be read again from the temps),
// the source shared with a later store and, for the binary kinds, a second call on the same
// sources; every value is checked after the call, and the harness checks the registers the
// function keeps.
template <int L>
void RunMathKind(const MathKind& m) {
    TestShader<L> s;
    auto& block = s.NewBlock();
    auto b = s.Builder(block);
    // The node kinds for load, add and store follow the operand width, so the same graph serves
    // two doubles or four floats.
    const int32_t load = m.dbl ? 5 : 4;
    const int32_t sum = m.dbl ? 159 : 41;
    const int32_t store = m.dbl ? 10 : 9;
    // Load and Store addresses count components, four to a temp register, so 4 is temp 1 and 4 *
    // 14 is temp 14.
    auto* x = b.Op(sum, {b.Load(0, load), b.Load(0, load)});   // 2 t0
    auto* y = b.Op(sum, {b.Load(4, load), b.Load(4, load)});   // 2 t1
    std::vector<ExpressionQuad*> live;
    for (uint32_t i = 0; i < 10; ++i) live.push_back(b.Op(sum, {b.Load(4 * (4 + i), load), b.Load(4 * (4 + i), load)}));
    auto* call = m.binary ? b.Op(m.kind, {x, y}) : b.Op(m.kind, {x});
    // The order edges pin the schedule: the ten sums are computed before the first call, the
    // second call follows the first, and the stores of x and of the sums wait for the second call.
    // Without them a sum could be computed or stored on one side of the calls and would not have
    // to survive them.
    for (ExpressionQuad* v : live) call->orderPredecessors.Append(v);
    // Built for unary kinds as well, so x has to outlive the first call in either case.
    auto* second = m.binary ? b.Op(m.kind, {x, y}) : b.Op(m.kind, {x});
    second->orderPredecessors.Append(call);
    b.Store(call, 8, store);
    b.Store(second, 12, store)->orderPredecessors.Append(call);
    b.Store(x, 4 * 14, store)->orderPredecessors.Append(second);
    for (uint32_t i = 0; i < 10; ++i) b.Store(live[i], 4 * (4 + i), store)->orderPredecessors.Append(second);
    auto entry = s.CompileOne(block);

    // Inputs: halves of values spread over the interval (the block doubles them).
    TempContext c(*s.gen.contextLayout);
    std::vector<double> xs, ys;
    for (int i = 0; i < 4; ++i) {
        // The steps stay strictly inside the interval, and y runs downwards while x runs upwards.
        // For -5 to 5, x is -4, -1.3, 1.4, 4.1 and y is 4.5, 1.4, -1.7, -4.8, so the pairs have
        // opposite signs.
        xs.push_back(m.low + (m.high - m.low) * (0.1 + 0.27 * i));
        ys.push_back(m.high - (m.high - m.low) * (0.05 + 0.31 * i));
    }
    const auto set = [&](uint32_t reg, const std::vector<double>& v) {
        if (m.dbl) {
            // A register holds two doubles, so the last two values of the list go unused for the
            // double kinds.
            const double d[2] = {v[0] / 2, v[1] / 2};
            std::memcpy(c.Temp(reg), d, 16);
        } else {
            c.SetTempFloat(reg, static_cast<float>(v[0] / 2), static_cast<float>(v[1] / 2),
                           static_cast<float>(v[2] / 2), static_cast<float>(v[3] / 2));
        }
    };
    set(0, xs);
    set(1, ys);
    // Temps 4 to 13 get distinct values, so two live values that were swapped would show up. For
    // the double kinds the loop below overwrites them.
    for (uint32_t i = 0; i < 10; ++i) c.SetTemp(4 + i, Bits(1.0f + i), Bits(2.0f + i), Bits(3.0f + i), Bits(-1.0f - i));
    if (m.dbl)
        for (uint32_t i = 0; i < 10; ++i) {
            const double d[2] = {1.5 + i, -0.25 - i};
            std::memcpy(c.Temp(4 + i), d, 16);
        }
    PreservedRegisterHarness harness;
    EXPECT_EQ(harness.Run(entry, c.Pointer()), 0u) << "kind " << m.kind;

    // Temp 2 holds the first call's result and temp 3 the second's; both must match the same
    // reference.
    for (uint32_t reg : {2u, 3u}) {
        for (int l = 0; l < (m.dbl ? 2 : 4); ++l) {
            if (m.dbl) {
                double got, xv, yv;
                std::memcpy(&got, reinterpret_cast<const uint8_t*>(c.Temp(reg)) + 8 * l, 8);
                // The argument is read back from temp 14, where the block stored x, so the
                // reference sees the very value the routine was given.
                std::memcpy(&xv, reinterpret_cast<const uint8_t*>(c.Temp(14)) + 8 * l, 8);
                yv = ys[l] / 2 * 2;
                const double want = static_cast<double>(m.reference(xv, yv));
                EXPECT_LE(UlpDistance(got, want), 1) << "kind " << m.kind << " of " << xv << ": " << got << " for " << want;
            } else {
                const float got = Float(c.Temp(reg)[l]);
                const float xv = Float(c.Temp(14)[l]);
                // y is not stored by the block, so the same narrowing, halving and doubling is
                // repeated here to arrive at the same bits.
                const float yv = static_cast<float>(ys[l] / 2) * 2;
                // The reference is computed in long double and rounded to the result type at the
                // end, which keeps its own error small beside the one unit allowed.
                const float want = static_cast<float>(m.reference(xv, yv));
                EXPECT_LE(UlpDistance(got, want), 1) << "kind " << m.kind << " of " << xv << ": " << got << " for " << want;
            }
        }
    }
    // The shared source and every value that lived across the calls.
    if (m.dbl) {
        double xv[2];
        std::memcpy(xv, c.Temp(14), 16);
        EXPECT_EQ(xv[0], xs[0] / 2 * 2);
        EXPECT_EQ(xv[1], xs[1] / 2 * 2);
        for (uint32_t i = 0; i < 10; ++i) {
            double v[2];
            std::memcpy(v, c.Temp(4 + i), 16);
            // The inputs 1.5 + i and -0.25 - i, doubled by the block.
            EXPECT_EQ(v[0], 3.0 + 2 * i) << i;
            EXPECT_EQ(v[1], -0.5 - 2 * i) << i;
        }
    } else {
        for (int l = 0; l < 4; ++l) EXPECT_EQ(Float(c.Temp(14)[l]), static_cast<float>(xs[l] / 2) * 2);
        for (uint32_t i = 0; i < 10; ++i)
            EXPECT_EQ(c.Get(4 + i), (std::vector<uint32_t>{Bits(2.0f + 2 * i), Bits(4.0f + 2 * i), Bits(6.0f + 2 * i),
                                                           Bits(-2.0f - 2 * i)}))
                << i;
    }
}

TYPED_TEST(CodeGeneratorMathTest, RoutineCallsKeepSharedAndLiveValues) {
    constexpr int L = TypeParam::value;
    if (!CpuRuns(L)) GTEST_SKIP() << "the processor lacks level " << L;
    for (const MathKind& m : kMathKinds) {
        SCOPED_TRACE(m.kind);
        RunMathKind<L>(m);
    }
}

// The call: the routine's record, 32 bytes of home area, no VZEROUPPER around it; the result
// in register 0.
TYPED_TEST(CodeGeneratorMathTest, RoutineCallSequence) {
    constexpr int L = TypeParam::value;
    // One unary single, one binary single and one binary double kind.
    for (int32_t kind : {48, 128, 184}) {
        TestShader<L> s;
        auto& block = s.NewBlock();
        auto b = s.Builder(block);
        const int32_t load = kind == 184 ? 5 : 4;
        auto* n = kind == 48 ? b.Op(kind, {b.Load(0, load)}) : b.Op(kind, {b.Load(0, load), b.Load(4, load)});
        b.Store(n, 8, load == 5 ? 10 : 9);
        s.CompileOne(block);
        const auto code = s.Decoded();
        size_t call = 0;
        while (call < code.size() && code[call].instruction.mnemonic != ZYDIS_MNEMONIC_CALL) ++call;
        ASSERT_LT(call + 1, code.size());
        // Keeps call - 1 below from wrapping around when the call is the first instruction.
        ASSERT_GT(call, 0u);
        // The stack adjustment must sit directly on either side of the call, which leaves no room
        // for a VZEROUPPER between them.
        EXPECT_EQ(code[call - 1].text, "sub rsp, 0x20");
        EXPECT_EQ(code[call + 1].text, "add rsp, 0x20");
        const RuntimeCallInfo* info = s.gen.GetRuntimeCall(kind);
        // Directly, or through a trampoline (JMP [rip+2], two bytes, the address) behind the code.
        uint64_t target = WGFShaderCompilerEncoder::test::AbsoluteTarget(code[call], 0);
        // A direct call already has the routine as its target. Otherwise the target is the
        // trampoline: the jump takes six bytes and two more follow, so the address is read at
        // offset 8.
        if (target != reinterpret_cast<uint64_t>(info->RoutineAddress))
            std::memcpy(&target, reinterpret_cast<const void*>(target + 8), 8);
        EXPECT_EQ(target, reinterpret_cast<uint64_t>(info->RoutineAddress));
        // The store after the call reads register 0.
        EXPECT_EQ(code[call + 2].operands[1].reg.value, ZYDIS_REGISTER_XMM0) << code[call + 2].text;
    }
}

// At level 1 the double roundings are routine calls; from level 2 ROUNDPD.
TYPED_TEST(CodeGeneratorMathTest, DoubleRoundingsByLevel) {
    constexpr int L = TypeParam::value;
    if (!CpuRuns(L)) GTEST_SKIP() << "the processor lacks level " << L;
    struct Case {
        int32_t kind;
        double in[2];
        double out[2];
    };
    // Kind 174 rounds up, 175 towards zero, 176 down and 177 to nearest with ties to even, so 2.5
    // gives 2 and 1.5 also gives 2. The last row needs a routine that does not go through a 64-bit
    // integer, since 1e300 fits in none, and -4503599627370495.5 sits just under 2^52, where the
    // last half is still representable.
    const Case cases[] = {
        {174, {1.25, -1.75}, {2.0, -1.0}},   {175, {-2.75, 2.75}, {-2.0, 2.0}}, {176, {-0.5, 3.5}, {-1.0, 3.0}},
        {177, {2.5, -3.5}, {2.0, -4.0}},     {177, {0.5, 1.5}, {0.0, 2.0}},     {176, {1e300, -4503599627370495.5}, {1e300, -4503599627370496.0}},
    };
    for (const Case& k : cases) {
        NodeRun run;
        run.kind = k.kind;
        run.loadKind = 5;
        // Two doubles travel as four 32-bit words, in and out.
        std::vector<uint32_t> in(4);
        std::memcpy(in.data(), k.in, 16);
        const std::vector<uint32_t> got = RunNode<L>(run, {in});
        double out[2];
        std::memcpy(out, got.data(), 16);
        EXPECT_EQ(out[0], k.out[0]) << "kind " << k.kind;
        EXPECT_EQ(out[1], k.out[1]) << "kind " << k.kind;
        // 0.0 and -0.0 compare equal, so the sign is checked on its own.
        EXPECT_EQ(std::signbit(out[0]), std::signbit(k.out[0]));
    }
    TestShader<L> s;
    auto& block = s.NewBlock();
    auto b = s.Builder(block);
    b.Store(b.Op(177, {b.Load(0, 5)}), 4, 10);
    s.CompileOne(block);
    const auto names = Mnemonics(s.Decoded());
    // Either one call or one rounding instruction, never both.
    EXPECT_EQ(Count(names, "call"), L == 1 ? 1u : 0u);
    EXPECT_EQ(Count(names, L == 3 ? "vroundpd" : "roundpd"), L == 1 ? 0u : 1u);
}

// ---- the same results at every level ----

// Every emitter of the single-precision math families, on lanes that take in the edge values,
// gives the same bits at each level the processor runs (NaN payloads aside).
TEST(CodeGeneratorMathLevels, SameResultsAtEveryLevel) {
    const std::vector<uint32_t> a = {Bits(-0.25f), kNaN, kInf, Bits(7.5f)};
    const std::vector<uint32_t> b = {Bits(2.0f), Bits(-3.0f), kNaN, Bits(7.5f)};
    for (int32_t kind : {54, 55, 56, 57, 58, 51}) {
        for (uint32_t flags : {0u, kFlag8}) {
            NodeRun run;
            run.kind = kind;
            // Both vectors are passed for all kinds; sourceCount tells how many of them the node
            // uses.
            run.sourceCount = kind == 54 || kind == 55 ? 2 : 1;
            run.flags = flags;
            const std::vector<uint32_t> one = RunNode<1>(run, {a, b});
            // A level the processor lacks is replaced by level 1's own result, so its comparison
            // passes trivially and nothing illegal is executed.
            for (const std::vector<uint32_t>& other :
                 {CpuRuns(2) ? RunNode<2>(run, {a, b}) : one, CpuRuns(3) ? RunNode<3>(run, {a, b}) : one})
                for (int l = 0; l < 4; ++l)
                    EXPECT_TRUE(SameFloat(one[l], other[l])) << "kind " << kind << " lane " << l << std::hex << ": "
                                                             << one[l] << " / " << other[l];
        }
    }
}

// At level 3 with eight lanes min, max, frc and rsq work on whole ymm registers, and the calls
// take the eight-lane routines.
TEST(CodeGeneratorMathLevels, EightLanes) {
    if (!CpuRuns(3)) GTEST_SKIP() << "the processor lacks AVX";
    // The edge cases are spread over both 128-bit halves, so an emitter that handled just the
    // lower four lanes would fail in the upper ones.
    const std::vector<uint32_t> a = {kNaN, Bits(2.0f), Bits(-0.25f), kInf, Bits(4.0f), Bits(-1e-9f), 0, Bits(1.0f)};
    const std::vector<uint32_t> b = {Bits(2.0f), kNaN, Bits(-1.0f), Bits(3.0f), kNaN, Bits(5.0f), kNegZero, Bits(0.5f)};
    NodeRun run;
    run.lanes = 8;
    run.sourceCount = 2;
    run.kind = 54;
    const std::vector<uint32_t> mins = RunNode<3>(run, {a, b});
    run.kind = 55;
    const std::vector<uint32_t> maxs = RunNode<3>(run, {a, b});
    // The remaining kinds are unary, so the count set for min and max has to be put back.
    run.sourceCount = 1;
    run.kind = 56;
    const std::vector<uint32_t> fractions = RunNode<3>(run, {a});
    run.kind = 51;
    const std::vector<uint32_t> roots = RunNode<3>(run, {a});
    run.kind = 48;
    const std::vector<uint32_t> powers = RunNode<3>(run, {b});
    for (int l = 0; l < 8; ++l) {
        EXPECT_TRUE(SameFloat(mins[l], MinMaxReference(54, a[l], b[l], false))) << l;
        EXPECT_TRUE(SameFloat(maxs[l], MinMaxReference(55, a[l], b[l], false))) << l;
        EXPECT_TRUE(SameFloat(fractions[l], FractionReference(a[l]))) << l;
        const float want = static_cast<float>(exp2l(Float(b[l])));
        // Lanes 1 and 4 of b are NaN, where a distance in units means nothing, so SameFloat is
        // tried first and the distance is used for the finite lanes.
        EXPECT_TRUE(SameFloat(powers[l], Bits(want)) || UlpDistance(Float(powers[l]), want) <= 1) << l;
    }
    // The mask covers the exponent and the quiet bit, so a quiet NaN of either sign and with any
    // payload is accepted.
    EXPECT_EQ(roots[0] & 0x7FC00000u, 0x7FC00000u);
    // The roots of a, lane by lane: infinity in lane 3 gives 0, zero in lane 6 gives infinity, and
    // 1.0 in lane 7 stays exact.
    EXPECT_EQ(roots[3], 0u);
    EXPECT_EQ(roots[6], kInf);
    EXPECT_EQ(roots[7], Bits(1.0f));
    EXPECT_NEAR(Float(roots[4]), 0.5f, 1e-6f);
}

}  // namespace
}  // namespace codegentest
