// EvaluateNode against hand-computed values, one table per rule family, in both layouts.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "framework/kernforge/jit/dag/ConstVal.h"
#include "framework/kernforge/jit/dag/ExpressionQuadPacked.h"
#include "framework/kernforge/jit/dag/ExpressionQuadScalar.h"
#include "framework/kernforge/jit/fold/ConstantFolderPacked.h"
#include "framework/kernforge/jit/fold/ConstantFolderScalar.h"

namespace WGFShaderCompiler {
namespace {

// Results are compared as bit patterns: a float comparison would take -0 for +0 and would find a
// NaN unequal to itself.
uint32_t FB(float f) { return std::bit_cast<uint32_t>(f); }
uint64_t DB(double d) { return std::bit_cast<uint64_t>(d); }
constexpr float kInfF = std::numeric_limits<float>::infinity();

// One node evaluated with up to three source values (four 32-bit lanes each; the Scalar layout
// reads lane 0).
template <class Folder, class Node>
struct Evaluation {
    Folder folder;
    Node node;
    // Indexed like the operands, so source s sits in c[s + 1]; c[0] is allocated and passed along
    // but gets no value from the sources.
    std::unique_ptr<ConstVal> c[4];
    bool handled = false;

    // Values repeat over the lanes: {a, b} fills a, b, a, b and {a} fills all four. A source list
    // must not be empty, because its size is the divisor, and no more than three lists fit.
    Evaluation(int32_t kind, const std::vector<std::vector<uint32_t>>& sources, int32_t destinationType = 0) {
        node.kind = kind;
        node.operands[0].value.kind = destinationType;
        for (auto& k : c) k = folder.NewConstant();
        for (size_t s = 0; s < sources.size(); ++s)
            for (uint32_t i = 0; i < c[s + 1]->GetLaneCount(); ++i)
                c[s + 1]->LaneUIntRef(i) = sources[s][i % sources[s].size()];
    }
    void Doubles(const std::vector<std::vector<double>>& sources) {
        for (size_t s = 0; s < sources.size(); ++s)
            for (uint32_t i = 0; i < c[s + 1]->GetElementCount(); ++i)
                c[s + 1]->ElementDoubleRef(i) = sources[s][i % sources[s].size()];
    }
    // EvaluateNode leaves its result in the node itself: a new kind and the value record of
    // operand 1, which Lane and Element read.
    void Run() { handled = folder.EvaluateNode(&node, *c[0], *c[1], *c[2], *c[3]); }
    uint32_t Lane(int i) const { return node.operands[1].value.lanes[i]; }
    uint64_t Element(int i) const {
        return uint64_t{node.operands[1].value.lanes[2 * i]} | (uint64_t{node.operands[1].value.lanes[2 * i + 1]} << 32);
    }
};

using ScalarEvaluation = Evaluation<ConstantFolderScalar, ExpressionQuadScalar>;
using PackedEvaluation = Evaluation<ConstantFolderPacked, ExpressionQuadPacked>;

struct LaneCase {
    int32_t kind;
    std::vector<std::vector<uint32_t>> sources;
    std::vector<uint32_t> expected;  // per lane; one value stands for all
    int32_t constantKind;            // 4 float, 6 integer
};

// Scalar checks just the first expected value, so a special case placed in a later lane is covered
// by the Packed run alone. A failed ASSERT leaves this function and skips the remaining rows.
void CheckLaneCases(const std::vector<LaneCase>& cases) {
    for (const LaneCase& c : cases) {
        ScalarEvaluation s(c.kind, c.sources);
        s.Run();
        ASSERT_TRUE(s.handled) << c.kind;
        EXPECT_EQ(s.node.kind, c.constantKind) << "kind " << c.kind;
        EXPECT_EQ(s.Lane(0), c.expected[0]) << "Scalar kind " << c.kind;
        EXPECT_EQ(s.node.done, 1);
        PackedEvaluation p(c.kind, c.sources);
        p.Run();
        ASSERT_TRUE(p.handled) << c.kind;
        EXPECT_EQ(p.node.kind, c.constantKind) << "kind " << c.kind;
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(p.Lane(i), c.expected[i % c.expected.size()]) << "Packed kind " << c.kind << " lane " << i;
    }
}

// Rounding to nearest takes 2.5 to 2 and 3.5 to 4, and 8388609 = 2^23 + 1 passes through
// unchanged. A minimum of the two zeros is -0, a maximum +0, and a NaN loses to 3.0 from either
// side. With a NaN operand kind 110 gives all ones, where 109 and 111 give 0.
TEST(EvaluateNodeTest, SinglePrecisionArithmeticFlushesDenormals) {
    // About 4.1e-43. Times 1e30 it would be a normal 4.1e-13, so the expected 0 shows that the
    // input is flushed and not just the result.
    const uint32_t denormal = 0x00000123u;
    // 16777217 needs 25 bits and rounds to 16777216. As halves, 65520 stops at 0x7BFF = 65504
    // instead of infinity, and 2^-15 is 512 steps of 2^-24, hence 0x0200. The fraction of -1e-10
    // would round to 1 and gives the next lower float, 0x3F7FFFFF.
    CheckLaneCases({
        {40, {{FB(1.0e-20f)}, {FB(1.0e-20f)}}, {FB(0.0f)}, 4},   // the denormal product is flushed
        {40, {{FB(-1.0e-20f)}, {FB(1.0e-20f)}}, {FB(-0.0f)}, 4},
        {40, {{denormal}, {FB(1.0e30f)}}, {FB(0.0f)}, 4},        // a denormal input is flushed first
        {40, {{FB(3.0f), FB(-2.0f)}, {FB(0.5f)}}, {FB(1.5f), FB(-1.0f)}, 4},
        {41, {{FB(1.5f)}, {FB(2.25f)}}, {FB(3.75f)}, 4},
        {42, {{FB(1.0f)}, {FB(0.0f)}}, {FB(kInfF)}, 4},
        {42, {{FB(-6.0f)}, {FB(4.0f)}}, {FB(-1.5f)}, 4},
        {43, {{FB(16.0f), FB(2.25f)}}, {FB(4.0f), FB(1.5f)}, 4},
        {47, {{FB(2.5f), FB(3.5f), FB(-0.4f), FB(8388609.0f)}}, {FB(2.0f), FB(4.0f), FB(-0.0f), FB(8388609.0f)}, 4},
        {44, {{FB(-0.5f)}}, {FB(-0.0f)}, 4},
        {46, {{FB(-0.5f)}}, {FB(-1.0f)}, 4},
        {45, {{0x7FC00005u}}, {0x7FC00005u}, 4},
        {54, {{FB(0.0f)}, {FB(-0.0f)}}, {FB(-0.0f)}, 4},
        {55, {{FB(-0.0f)}, {FB(0.0f)}}, {FB(0.0f)}, 4},
        {54, {{0x7FC00000u, FB(3.0f)}, {FB(3.0f), 0x7FC00000u}}, {FB(3.0f)}, 4},
        {56, {{FB(-1.0e-10f), FB(16777216.0f), FB(kInfF), FB(2.75f)}}, {0x3F7FFFFFu, 0u, 0xFFFFFFFFu, FB(0.75f)}, 4},
        {100, {{FB(-2.0f)}}, {FB(2.0f)}, 4},
        {101, {{FB(2.0f)}}, {FB(-2.0f)}, 4},
        {102, {{FB(2.0f)}}, {FB(-2.0f)}, 4},
        {104, {{static_cast<uint32_t>(-3), 16777217u}}, {FB(-3.0f), FB(16777216.0f)}, 4},
        {106, {{0xFFFFFFFFu}}, {FB(4294967296.0f)}, 4},
        {107, {{0x0001u, 0xFC00u, 0x7E01u, 0x3C00u}}, {FB(std::ldexp(1.0f, -24)), FB(-kInfF), 0x7FC02000u, FB(1.0f)}, 4},
        {108, {{FB(65520.0f), FB(kInfF), 0xFFC00000u, FB(std::ldexp(1.0f, -15))}}, {0x7BFFu, 0x7C00u, 0xFFFFu, 0x0200u}, 4},
        {109, {{FB(1.0f), 0x7FC00000u}, {FB(1.0f), 0x7FC00000u}}, {0xFFFFFFFFu, 0u}, 4},
        {110, {{FB(1.0f), 0x7FC00000u}, {FB(1.0f), FB(1.0f)}}, {0u, 0xFFFFFFFFu}, 4},
        {111, {{FB(2.0f), 0x7FC00000u}, {FB(2.0f), FB(1.0f)}}, {0xFFFFFFFFu, 0u}, 4},
        {112, {{FB(1.0f), FB(2.0f)}, {FB(2.0f), FB(2.0f)}}, {0xFFFFFFFFu, 0u}, 4},
        {190, {{0xFFFFu}}, {0x7FFFu}, 4},
        {191, {{0x3C00u}}, {0xBC00u}, 4},
        {192, {{0x3C00u}}, {0xBC00u}, 4},
        {51, {{FB(1.0f), FB(0.0f), FB(kInfF)}}, {FB(1.0f), FB(kInfF), FB(0.0f)}, 4},
    });
}

// Kind 65 takes the count of lane 0 for all lanes: 33 modulo 32 is 1, so {1, 2, 3, 4} becomes {2,
// 4, 6, 8} whatever the other counts are. Kind 76 has a count per lane, and {1, 1} by {33, 4}
// gives {2, 16}.
TEST(EvaluateNodeTest, IntegerArithmeticWrapsAndShiftsModulo32) {
    // Serves as -1, as the mask for true and as the answer of the bit searches when no bit is
    // found, as for 0 in kinds 61 to 63.
    const uint32_t m1 = 0xFFFFFFFFu;
    // Negative inputs tell signed kinds from unsigned ones: with -5 and 2, kind 95 gives -5 and
    // kind 97 gives 2, because -5 is 0xFFFFFFFB unsigned. Kind 63 looks for the highest bit that
    // differs from the sign, counted from the top, so 0xFFFFFFFE gives 31 and 5 gives 29.
    CheckLaneCases({
        {59, {{0xF0F0u}, {0xFF00u}}, {0xF000u}, 6},
        {60, {{0xF0F0F0F0u, 0u}}, {16u, 0u}, 6},
        {61, {{0u, 8u, 0x80000000u}}, {m1, 3u, 31u}, 6},
        {62, {{1u, 0u, 0x80000000u}}, {31u, m1, 0u}, 6},
        {63, {{m1, 0u, 0xFFFFFFFEu, 5u}}, {m1, m1, 31u, 29u}, 6},
        {64, {{1u, 0x80000000u}}, {0x80000000u, 1u}, 6},
        {65, {{1u, 2u, 3u, 4u}, {33u, 5u, 5u, 5u}}, {2u, 4u, 6u, 8u}, 6},  // lane 0's count: 33 shifts by 1
        {66, {{0x80000000u}, {31u}}, {m1}, 6},
        {67, {{0x80000000u}, {63u}}, {1u}, 6},
        {76, {{1u, 1u}, {33u, 4u}}, {2u, 16u}, 6},
        {77, {{0x80u, 0x80u}, {7u, 39u}}, {1u, 1u}, 6},
        {78, {{0xFFFFFF00u}, {4u}}, {0xFFFFFFF0u}, 6},
        {68, {{0u}}, {m1}, 6},
        {69, {{0xF0u}, {0x0Fu}}, {0xFFu}, 6},
        {70, {{0xFFu}, {0x0Fu}}, {0xF0u}, 6},
        {82, {{0xFFFFFFFFu}, {2u}}, {1u}, 6},
        {79, {{0x10000u}, {0x10000u}, {5u}}, {5u}, 6},
        {80, {{0u, 1u}, {7u}, {9u}}, {9u, 7u}, 6},
        {95, {{static_cast<uint32_t>(-5), 3u}, {2u, static_cast<uint32_t>(-1)}}, {static_cast<uint32_t>(-5), static_cast<uint32_t>(-1)}, 6},
        {96, {{static_cast<uint32_t>(-5)}, {2u}}, {2u}, 6},
        {97, {{static_cast<uint32_t>(-5)}, {2u}}, {2u}, 6},
        {98, {{static_cast<uint32_t>(-5)}, {2u}}, {static_cast<uint32_t>(-5)}, 6},
        {99, {{0x80000000u, 1u}}, {0x80000000u, m1}, 6},
        {103, {{0x7FC00000u, FB(3.0e9f), FB(-3.0e9f), FB(-7.9f)}}, {0u, 0x7FFFFFFFu, 0x80000000u, static_cast<uint32_t>(-7)}, 6},
        {105, {{FB(-1.0f), FB(5.0e9f), FB(3.0e9f), FB(7.9f)}}, {0u, m1, 3000000000u, 7u}, 6},
        {113, {{3u, 3u}, {3u, 4u}}, {m1, 0u}, 6},
        {114, {{3u, 3u}, {3u, 4u}}, {0u, m1}, 6},
        {115, {{static_cast<uint32_t>(-1)}, {1u}}, {0u}, 6},
        {116, {{static_cast<uint32_t>(-1)}, {1u}}, {m1}, 6},
        {117, {{static_cast<uint32_t>(-1)}, {1u}}, {m1}, 6},
        {118, {{static_cast<uint32_t>(-1)}, {1u}}, {0u}, 6},
    });
}

TEST(EvaluateNodeTest, VectorMathKindsCallTheRuntimeRoutines) {
    struct Case {
        int32_t kind;
        float a, b, expected;
    } cases[] = {
        {49, 8.0f, 0, 3.0f},   {48, 3.0f, 0, 8.0f},   {52, 0.0f, 0, 0.0f},    {53, 0.0f, 0, 1.0f},
        {50, 1000.0f, 0, 3.0f}, {128, 2.0f, 10.0f, 1024.0f}, {129, 0.0f, 0, 0.0f}, {130, 1.0f, 0, 1.5707964f},
        {131, 1.0f, 0, 0.0f},  {132, 1.0f, 0, 0.7853982f},
    };
    // The tolerance grows with the expected value, to about 0.001 for 1024. One-input kinds get a
    // second source of 0 as well.
    for (const Case& c : cases) {
        PackedEvaluation p(c.kind, {{FB(c.a)}, {FB(c.b)}});
        p.Run();
        ASSERT_EQ(p.node.kind, 4) << c.kind;
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(std::bit_cast<float>(p.Lane(i)), c.expected, 1e-6f * std::max(1.0f, c.expected)) << c.kind;
        ScalarEvaluation s(c.kind, {{FB(c.a)}, {FB(c.b)}});
        s.Run();
        // Exact here, so both layouts must arrive at the same bits.
        EXPECT_EQ(s.Lane(0), p.Lane(0)) << c.kind;
    }
    // Doubles: two lanes through the two-double routines.
    struct DoubleCase {
        int32_t kind;
        double a, b, expected;
    } doubles[] = {{180, 8.0, 0, 3.0}, {179, 10.0, 0, 1024.0}, {181, 0.01, 0, -2.0}, {183, 0.0, 0, 0.0},
                   {182, 0.0, 0, 1.0}, {184, 3.0, 4.0, 81.0}, {185, 0.0, 0, 0.0}, {186, -1.0, 0, 3.141592653589793},
                   {187, 0.5, 0, 0.5235987755982989}, {188, -1.0, 0, -0.7853981633974483}};
    for (const DoubleCase& c : doubles) {
        PackedEvaluation p(c.kind, {});
        p.Doubles({{c.a}, {c.b}});
        p.Run();
        ASSERT_EQ(p.node.kind, 5) << c.kind;
        for (int i = 0; i < 2; ++i) EXPECT_NEAR(std::bit_cast<double>(p.Element(i)), c.expected, 1e-15 * std::max(1.0, std::fabs(c.expected))) << c.kind;
    }
}

TEST(EvaluateNodeTest, DoublePrecisionRules) {
    PackedEvaluation mul(157, {});
    mul.Doubles({{1.5, -2.0}, {4.0, 0.25}});
    mul.Run();
    EXPECT_EQ(mul.node.kind, 5);
    EXPECT_EQ(mul.Element(0), DB(6.0));
    EXPECT_EQ(mul.Element(1), DB(-0.5));

    PackedEvaluation div(158, {});
    div.Doubles({{1.0}, {0.0}});
    div.Run();
    EXPECT_EQ(div.Element(0), DB(std::numeric_limits<double>::infinity()));

    PackedEvaluation lt(162, {});
    lt.Doubles({{1.0, 2.0}, {2.0, 2.0}});
    lt.Run();
    EXPECT_EQ(lt.node.kind, 4);  // a mask, typed float
    // Comparisons yield 64 bits per element: 1 < 2 fills both words with ones, 2 < 2 gives zero.
    EXPECT_EQ(lt.Element(0), ~uint64_t{0});
    EXPECT_EQ(lt.Element(1), 0u);

    PackedEvaluation ne(161, {});
    ne.Doubles({{std::nan("")}, {1.0}});
    ne.Run();
    EXPECT_EQ(ne.Element(0), ~uint64_t{0});

    PackedEvaluation round(177, {});
    // Both are ties and go to the even neighbour. 3e9 lies beyond the range of a signed 32-bit
    // integer, so a rounding by way of one would show up.
    round.Doubles({{3.5, 3.0e9 + 0.5}});
    round.Run();
    EXPECT_EQ(round.Element(0), DB(4.0));
    EXPECT_EQ(round.Element(1), DB(3.0e9));

    PackedEvaluation dtof(170, {});
    dtof.Doubles({{0.1, -3.0}});
    dtof.Run();
    EXPECT_EQ(dtof.node.kind, 4);
    EXPECT_EQ(dtof.Lane(0), FB(0.1f));
    EXPECT_EQ(dtof.Lane(1), FB(-3.0f));

    // Widening is exact, so the result is the double value of 0.1f, about 0.1000000015, and not
    // the double 0.1.
    PackedEvaluation dtod(171, {{FB(0.1f), FB(-3.0f)}});
    dtod.Run();
    EXPECT_EQ(dtod.Element(0), DB(static_cast<double>(0.1f)));
    EXPECT_EQ(dtod.Element(1), DB(-3.0));

    // The condition has one 32-bit lane per double, {0, 1}: element 0 comes from operand 3 and
    // element 1 from operand 2. Operands 2 and 3 are set by hand because Doubles would start at
    // c[1] and overwrite the condition.
    PackedEvaluation dmovc(172, {{0u, 1u}});
    dmovc.c[2]->ElementDoubleRef(0) = 1.0;
    dmovc.c[2]->ElementDoubleRef(1) = 2.0;
    dmovc.c[3]->ElementDoubleRef(0) = 3.0;
    dmovc.c[3]->ElementDoubleRef(1) = 4.0;
    dmovc.Run();
    EXPECT_EQ(dmovc.Element(0), DB(3.0));
    EXPECT_EQ(dmovc.Element(1), DB(2.0));

    PackedEvaluation dot(166, {}, LITERAL_DOUBLE);
    dot.Doubles({{1.5, 2.0}, {2.0, -0.25}});
    dot.Run();
    EXPECT_EQ(dot.node.kind, 5);
    EXPECT_EQ(dot.Element(0), DB(2.5));
    EXPECT_EQ(dot.Element(1), DB(2.5));

    // -1e-20 - floor(-1e-20) is 1 - 1e-20, which rounds to 1.0; the rule then gives the largest
    // double below 1.
    PackedEvaluation frc(178, {});
    frc.Doubles({{-1.0e-20, std::numeric_limits<double>::infinity()}});
    frc.Run();
    EXPECT_EQ(frc.Element(0), 0x3FEFFFFFFFFFFFFFull);
    EXPECT_EQ(frc.Element(1), ~uint64_t{0});

    ScalarEvaluation scalar(159, {});
    scalar.Doubles({{0.5}, {0.25}});
    scalar.Run();
    EXPECT_EQ(scalar.node.kind, 5);
    EXPECT_EQ(scalar.Element(0), DB(0.75));
}

TEST(EvaluateNodeTest, MovesDotProductsAndKindsWithoutARule) {
    PackedEvaluation swizzle(2, {{10u, 11u, 12u, 13u}}, LITERAL_INTEGER);
    // Two bits per lane, lowest lane first: 0x1B is 3, 2, 1, 0, so lane 0 reads 13 and lane 3
    // reads 10.
    swizzle.node.operands[2].value.SetInteger(0x1B);  // w z y x
    swizzle.Run();
    EXPECT_EQ(swizzle.node.kind, 6);
    EXPECT_EQ(swizzle.Lane(0), 13u);
    EXPECT_EQ(swizzle.Lane(3), 10u);

    PackedEvaluation merge(3, {{1u, 2u, 3u, 4u}, {5u, 6u, 7u, 8u}}, LITERAL_FLOAT);
    merge.node.operands[3].value.SetInteger(0x5);
    merge.Run();
    EXPECT_EQ(merge.node.kind, 4);
    EXPECT_EQ(merge.Lane(0), 1u);
    EXPECT_EQ(merge.Lane(1), 6u);
    EXPECT_EQ(merge.Lane(2), 3u);
    EXPECT_EQ(merge.Lane(3), 8u);

    // "dp4" sums as (p0 + p1) + (p2 + p3): 1e8 and -1e8 cancel before 1 is added.
    PackedEvaluation dp4(36, {{FB(1e8f), FB(1.0f), FB(-1e8f), FB(1.0f)}, {FB(1.0f)}}, LITERAL_FLOAT);
    dp4.node.operands[3].value.SetInteger(15);
    dp4.Run();
    // Floats near 1e8 are 8 apart, so 1e8 + 1 stays 1e8 and -1e8 + 1 stays -1e8: the pairs sum to
    // 0. Adding from left to right would give 1, which makes the order visible.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(dp4.Lane(i), FB((1e8f + 1.0f) + (-1e8f + 1.0f))) << i;
    PackedEvaluation dp3(36, {{FB(1.0f), FB(2.0f), FB(3.0f), FB(100.0f)}, {FB(2.0f)}}, LITERAL_FLOAT);
    // Mask 7 leaves out the fourth product: 2 + 4 + 6 = 12, with the 100 ignored. The sum is also
    // in lane 3.
    dp3.node.operands[3].value.SetInteger(7);
    dp3.Run();
    EXPECT_EQ(dp3.Lane(3), FB(12.0f));

    // A swizzle in the Scalar layout reads lane 0 only; lanes it does not have read 0.
    ScalarEvaluation scalarSwizzle(2, {{42u}}, LITERAL_INTEGER);
    scalarSwizzle.node.operands[2].value.SetInteger(3);
    scalarSwizzle.Run();
    EXPECT_EQ(scalarSwizzle.Lane(0), 0u);

    for (int32_t kind : {1, 7, 37, 57, 84, 121, 133, 147, 193}) {
        ScalarEvaluation none(kind, {{FB(1.0f)}, {FB(1.0f)}});
        none.Run();
        EXPECT_TRUE(none.handled) << kind;
        EXPECT_EQ(none.node.kind, kind) << "no rule: the node stays";
        EXPECT_EQ(none.node.done, 1) << kind;
    }
    // These are turned away with done still 0. Kind 0 is what the power-of-two rules leave on a
    // product or division they have replaced.
    for (int32_t kind : {0, 119, 120, 9, 18}) {
        ScalarEvaluation never(kind, {{1u}, {1u}});
        never.Run();
        EXPECT_FALSE(never.handled) << kind;
        EXPECT_EQ(never.node.done, 0) << kind;
    }
}

// Two-result kinds: the node stays, its projection users become the constants.
template <class Folder, class Node>
void CheckTwoResults(int32_t kind, int32_t lowKind, int32_t highKind, uint32_t a, uint32_t b, uint32_t low,
                     uint32_t high) {
    Evaluation<Folder, Node> e(kind, {{a}, {b}});
    Node lowUser, highUser, other;
    lowUser.kind = lowKind;
    highUser.kind = highKind;
    other.kind = 41;
    // The projections can be reached from the evaluated node just through its user list, so the
    // links are made both ways.
    for (Node* u : {&lowUser, &highUser, &other}) {
        u->operands[1].node = &e.node;
        e.node.users.Append(u);
    }
    e.Run();
    EXPECT_TRUE(e.handled);
    EXPECT_EQ(e.node.kind, kind);
    EXPECT_EQ(e.node.done, 1);
    EXPECT_EQ(lowUser.kind, 6) << kind;
    EXPECT_EQ(lowUser.operands[1].value.lanes[0], low) << kind;
    EXPECT_EQ(highUser.kind, 6) << kind;
    EXPECT_EQ(highUser.operands[1].value.lanes[0], high) << kind;
    EXPECT_EQ(other.kind, 41);
    // Stack nodes with hand-made links release their lists here before they go out of scope.
    for (Node* u : {&lowUser, &highUser, &other}) u->ReleaseLists();
    e.node.ReleaseLists();
}

TEST(EvaluateNodeTest, TwoResultKindsReplaceTheirProjections) {
    using S = ConstantFolderScalar;
    using SN = ExpressionQuadScalar;
    using P = ConstantFolderPacked;
    using PN = ExpressionQuadPacked;
    const uint32_t m1 = 0xFFFFFFFFu;
    // -3 * 2^30 is 0xFFFFFFFF40000000, so the low half is 0x40000000 and the high half all ones.
    // Signed division cuts toward zero: -7 / 2 is -3 with remainder -1. Kinds 93 and 94 are
    // projections of the same divisions as 90 and 91.
    CheckTwoResults<S, SN>(83, 84, 85, static_cast<uint32_t>(-3), 0x40000000u, 0x40000000u, m1);
    CheckTwoResults<S, SN>(86, 87, 88, m1, m1, 1u, 0xFFFFFFFEu);
    CheckTwoResults<S, SN>(89, 90, 91, 7u, 0u, m1, m1);
    CheckTwoResults<S, SN>(89, 93, 94, 17u, 5u, 3u, 2u);
    CheckTwoResults<S, SN>(92, 90, 91, static_cast<uint32_t>(-7), 2u, static_cast<uint32_t>(-3), static_cast<uint32_t>(-1));
    CheckTwoResults<S, SN>(92, 93, 94, 0x80000000u, m1, 0x80000000u, 0u);  // INT_MIN / -1: no trap
    CheckTwoResults<S, SN>(92, 90, 91, 0x80000000u, 0u, m1, m1);
    CheckTwoResults<P, PN>(92, 90, 91, 0x80000000u, m1, 0x80000000u, 0u);
    CheckTwoResults<P, PN>(86, 87, 88, 0x10000u, 0x10000u, 0u, 1u);
}

}  // namespace
}  // namespace WGFShaderCompiler
