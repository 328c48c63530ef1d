// The integer lane emitters (compares, min and max, movc and the sign-bit select, not and negate,
// bfrev, the first-bit searches and the bit count of a general register) and the double-precision
// emitters of the generic generator at each CPU level, run natively through the test layout
// against values computed here, with the edge values of each family; and the forms that emit
// nothing or a single instruction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "framework/kernforge/jit/codegen/tests/CodeGenTestSupport.h"

namespace codegentest {
namespace {

using WGFShaderCompilerEncoder::test::Decoded;

// The fixture holds no state; its type parameter carries the CPU level as a compile-time constant,
// so each TYPED_TEST below is compiled three times with L as 1, 2 and 3, and failures are reported
// per level.
template <class T>
class CodeGeneratorIntegerDoubleTest : public ::testing::Test {};
using Levels = ::testing::Types<std::integral_constant<int, 1>, std::integral_constant<int, 2>,
                                std::integral_constant<int, 3>>;
TYPED_TEST_SUITE(CodeGeneratorIntegerDoubleTest, Levels);

// Passed as NodeRun::flags to the double min and max, and mirrored by the `plain` argument of
// DoubleReference, where it switches off the rule that prefers a number to a NaN.
constexpr uint32_t kFlag8 = 0x8;
// A true compare fills its whole lane with ones, so the result can serve directly as a bit mask.
constexpr uint32_t kTrue = 0xFFFFFFFF;

uint32_t Mask(bool b) { return b ? kTrue : 0; }

// Pseudo-random words that reach the edges often: the limits, their neighbours and powers of two.
std::vector<uint32_t> EdgeWords(uint32_t count, uint32_t seed) {
    // These twelve words always come first, so a count of twelve or less returns them alone.
    // Callers read the list in groups of four and need a count that is a multiple of four, as 48,
    // 64 and 96 are.
    std::vector<uint32_t> out = {0,          1,          0xFFFFFFFF, 0x80000000, 0x7FFFFFFF, 0x80000001,
                                 0xFFFFFFFE, 0x12345678, 0x00010000, 0x40000000, 0xBFFFFFFF, 0x00000100};
    while (out.size() < count) {
        // Unsigned arithmetic wraps modulo 2^32, so a given seed yields the same list on every run
        // and a failing word can be reproduced.
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat after very few steps, so three of them are
        // dropped before the case is chosen.
        const uint32_t r = seed >> 3;
        switch (r % 4) {
            // The remainder binds tighter than the shift, so the shift count is (r >> 8) % 32 and
            // stays within 0 to 31.
            case 0: out.push_back(1u << (r >> 8) % 32); break;
            case 1: out.push_back(~(1u << (r >> 8) % 32)); break;
            // Shifting the product right by 0 to 31 spreads the values over all magnitudes; the
            // default case alone would almost always give large words.
            case 2: out.push_back((r * 2654435761u) >> ((r >> 5) % 32)); break;
            default: out.push_back(r * 2654435761u); break;
        }
    }
    return out;
}

// ---- integer lanes ----

uint32_t IntegerReference(int32_t kind, uint32_t a, uint32_t b, uint32_t c) {
    // The same bits are kept in a signed and an unsigned view because the kinds differ only in
    // that. For a = 0xFFFFFFFF and b = 1, kind 95 sees -1 and returns 0xFFFFFFFF, while kind 97
    // sees the largest word and returns 1.
    const int32_t sa = static_cast<int32_t>(a), sb = static_cast<int32_t>(b);
    switch (kind) {
        case 113: return Mask(a == b);
        case 114: return Mask(a != b);
        case 115: return Mask(sa >= sb);
        case 116: return Mask(sa < sb);
        case 117: return Mask(a >= b);
        case 118: return Mask(a < b);
        case 95: return static_cast<uint32_t>(std::min(sa, sb));
        case 96: return static_cast<uint32_t>(std::max(sa, sb));
        case 97: return std::min(a, b);
        case 98: return std::max(a, b);
        // A set bit anywhere in the condition selects b here, while kind 81 looks at bit 31 alone:
        // a condition of 1 gives b for kind 80 and c for kind 81.
        case 80: return a != 0 ? b : c;
        case 81: return (a & 0x80000000u) != 0 ? b : c;
        case 68: return ~a;
        // The unsigned subtraction wraps where a signed negation would overflow, so 0x80000000
        // maps to itself.
        case 99: return 0u - a;
        // A kind without a case yields a conspicuous value, so adding a kind to a test but not
        // here shows up as a mismatch.
        default: return 0xDEADBEEF;
    }
}

TYPED_TEST(CodeGeneratorIntegerDoubleTest, IntegerLanesAgainstReferences) {
    constexpr int L = TypeParam::value;
    // The generated code is executed natively, so a level the processor lacks has to be skipped
    // before anything runs.
    if (!CpuRuns(L)) GTEST_SKIP() << "the processor lacks level " << L;
    const std::vector<uint32_t> words = EdgeWords(48, 7);
    // Pairs a node kind with the number of sources it takes. The count has to agree with what
    // IntegerReference uses for that kind, since the reference ignores the operands it does not
    // need.
    struct Family {
        int32_t kind;
        int32_t sources;
    };
    const Family families[] = {{113, 2}, {114, 2}, {115, 2}, {116, 2}, {117, 2}, {118, 2}, {95, 2},
                               {96, 2},  {97, 2},  {98, 2},  {80, 3},  {81, 3},  {68, 1},  {99, 1}};
    for (const Family& f : families) {
        // Every word against a rotation of the list, so each meets its neighbours and itself.
        for (uint32_t rotation : {0u, 1u, 5u}) {
            // One run covers four lanes, so the list is consumed four words at a time.
            for (size_t i = 0; i < words.size(); i += 4) {
                std::vector<uint32_t> a(4), b(4), c(4);
                for (int l = 0; l < 4; ++l) {
                    a[l] = words[i + l];
                    // Rotation 0 makes both operands equal, which exercises the equality result of
                    // each compare. The modulo wraps at the end: with 48 words, i = 44, l = 3 and
                    // rotation 5, b takes word 4.
                    b[l] = words[(i + l + rotation) % words.size()];
                    // The extra 3 keeps the third source at a different position from the first
                    // two for each rotation: offsets 3, 5 and 13 against 0, 1 and 5 for b.
                    c[l] = words[(i + l + 2 * rotation + 3) % words.size()];
                }
                // The zeroed lane moves with the group: lane 0 for i = 0, lane 1 for i = 4, then
                // 2, 3 and back to 0, so each lane position gets to take the third source.
                if (f.kind == 80) a[i / 4 % 4] = 0;  // the condition 0 in one lane at least
                NodeRun run;
                run.kind = f.kind;
                run.sourceCount = f.sources;
                const std::vector<uint32_t> got = RunNode<L>(run, {a, b, c});
                for (int l = 0; l < 4; ++l)
                    EXPECT_EQ(got[l], IntegerReference(f.kind, a[l], b[l], c[l]))
                        << "kind " << f.kind << std::hex << " of " << a[l] << ", " << b[l] << ", " << c[l];
            }
        }
    }
}

// The cases the sequences are built for.
TYPED_TEST(CodeGeneratorIntegerDoubleTest, IntegerEdgeCases) {
    // The expected words here are written out instead of taken from IntegerReference, so a mistake
    // shared by the emitter and the reference would still be caught.
    constexpr int L = TypeParam::value;
    if (!CpuRuns(L)) GTEST_SKIP() << "the processor lacks level " << L;
    // Sources a kind does not take default to zero lanes, which lets the one-source calls pass a
    // single vector.
    const auto run = [](int32_t kind, std::vector<uint32_t> a, std::vector<uint32_t> b = {0, 0, 0, 0},
                        std::vector<uint32_t> c = {0, 0, 0, 0}) {
        NodeRun r;
        r.kind = kind;
        // The selects 80 and 81 take three sources, the unary 68 and 99 take one, and the
        // remaining kinds take two.
        r.sourceCount = kind == 80 || kind == 81 ? 3 : kind == 68 || kind == 99 ? 1 : 2;
        return RunNode<L>(r, {a, b, c});
    };
    // The first three lanes come out the other way round under a signed compare: 0xFFFFFFFF is not
    // below 1 as unsigned, but -1 is below 1. The last lane checks that equal words give 0.
    EXPECT_EQ(run(118, {0xFFFFFFFF, 1, 0x7FFFFFFF, 5}, {1, 0xFFFFFFFF, 0x80000000, 5}),
              (std::vector<uint32_t>{0, kTrue, kTrue, 0}));
    EXPECT_EQ(run(117, {0x80000000, 5, 0, 0xFFFFFFFF}, {0x7FFFFFFF, 5, 1, 0}), (std::vector<uint32_t>{kTrue, kTrue, 0, kTrue}));
    // The counterpart with signed order: -1 is below 0 and 0x80000000 is below 0x7FFFFFFF, while
    // the swapped pair in the last lane is not.
    EXPECT_EQ(run(116, {0xFFFFFFFF, 0x80000000, 3, 0x7FFFFFFF}, {0, 0x7FFFFFFF, 3, 0x80000000}),
              (std::vector<uint32_t>{kTrue, kTrue, 0, 0}));
    EXPECT_EQ(run(115, {3, 0x80000000, 0x7FFFFFFF, 0}, {3, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF}),
              (std::vector<uint32_t>{kTrue, 0, kTrue, kTrue}));
    EXPECT_EQ(run(114, {2, 2, 0, 0x80000000}, {2, 3, 0, 0}), (std::vector<uint32_t>{0, kTrue, 0, kTrue}));
    EXPECT_EQ(run(97, {0xFFFFFFFF, 0x80000000, 7, 0}, {1, 0x7FFFFFFF, 7, 0xFFFFFFFF}),
              (std::vector<uint32_t>{1, 0x7FFFFFFF, 7, 0}));
    EXPECT_EQ(run(95, {0xFFFFFFFF, 0x80000000, 1, 0x7FFFFFFF}, {1, 0x7FFFFFFF, 0xFFFFFFFF, 0x80000000}),
              (std::vector<uint32_t>{0xFFFFFFFF, 0x80000000, 0xFFFFFFFF, 0x80000000}));
    // The condition 0x80000000 has to count as nonzero. Compared with zero as a float it would be
    // -0.0, equal to zero, and the lane would wrongly give 20.
    EXPECT_EQ(run(80, {0x80000000, 0, 1, 0xFFFFFFFF}, {10, 11, 12, 13}, {20, 21, 22, 23}),
              (std::vector<uint32_t>{10, 21, 12, 13}));
    // The sign-bit select: only bit 31 of the condition counts.
    EXPECT_EQ(run(81, {0x80000000, 0, 1, 0xFFFFFFFF}, {10, 11, 12, 13}, {20, 21, 22, 23}),
              (std::vector<uint32_t>{10, 21, 22, 13}));
    // 0x80000000 has no positive counterpart in 32 bits and comes back unchanged; zero stays zero.
    EXPECT_EQ(run(99, {0x80000000, 1, 0, 0x7FFFFFFF}), (std::vector<uint32_t>{0x80000000, 0xFFFFFFFF, 0, 0x80000001}));
    EXPECT_EQ(run(68, {0, 0xFFFFFFFF, 0x12345678, 0x80000000}),
              (std::vector<uint32_t>{0xFFFFFFFF, 0, 0xEDCBA987, 0x7FFFFFFF}));
}

// Moves bit i to position 31 - i one bit at a time, so 1 becomes 0x80000000.
uint32_t BitReverse(uint32_t x) {
    uint32_t r = 0;
    for (int i = 0; i < 32; ++i) r |= ((x >> i) & 1u) << (31 - i);
    return r;
}
// Kind 61 searches from bit 0 upwards and returns the bit's position. Kinds 62 and 63 search from
// bit 31 downwards and return the distance from the top, so 0x00010000 gives 15 rather than 16.
uint32_t FirstBit(int32_t kind, uint32_t x) {
    // Inverting a negative word turns the search for its first 0 into a search for the first 1:
    // 0xBFFFFFFF becomes 0x40000000 and gives 1.
    if (kind == 63 && (x & 0x80000000u)) x = ~x;
    // This check has to follow the inversion and precede the loops. For kind 63 both 0 and
    // 0xFFFFFFFF arrive here as 0, and a loop entered with 0 would shift by 32 or more, which is
    // undefined.
    if (x == 0) return 0xFFFFFFFF;
    if (kind == 61) {
        uint32_t i = 0;
        while (!((x >> i) & 1u)) ++i;
        return i;
    }
    uint32_t i = 0;
    while (!((x << i) & 0x80000000u)) ++i;
    return i;
}

TYPED_TEST(CodeGeneratorIntegerDoubleTest, BitReverseAndFirstBit) {
    constexpr int L = TypeParam::value;
    if (!CpuRuns(L)) GTEST_SKIP() << "the processor lacks level " << L;
    const std::vector<uint32_t> words = EdgeWords(64, 99);
    for (int32_t kind : {64, 61, 62, 63}) {
        for (size_t i = 0; i < words.size(); i += 4) {
            const std::vector<uint32_t> x(words.begin() + static_cast<long>(i), words.begin() + static_cast<long>(i) + 4);
            NodeRun run;
            run.kind = kind;
            const std::vector<uint32_t> got = RunNode<L>(run, {x});
            for (int l = 0; l < 4; ++l)
                EXPECT_EQ(got[l], kind == 64 ? BitReverse(x[l]) : FirstBit(kind, x[l]))
                    << "kind " << kind << std::hex << " of " << x[l];
        }
    }
    // One NodeRun is reused with only its kind changed, so the literal vectors below put the same
    // edge words through the three searches and show where they differ.
    NodeRun run;
    run.kind = 64;
    EXPECT_EQ(RunNode<L>(run, {{1, 0x12345678, 0xFFFFFFFF, 0}}), (std::vector<uint32_t>{0x80000000, 0x1E6A2C48, 0xFFFFFFFF, 0}));
    run.kind = 61;
    EXPECT_EQ(RunNode<L>(run, {{0, 1, 0x80000000, 0xFFFFFFFF}}), (std::vector<uint32_t>{0xFFFFFFFF, 0, 31, 0}));
    run.kind = 62;
    EXPECT_EQ(RunNode<L>(run, {{0, 1, 0x80000000, 0xFFFFFFFF}}), (std::vector<uint32_t>{0xFFFFFFFF, 31, 0, 0}));
    run.kind = 63;
    EXPECT_EQ(RunNode<L>(run, {{0, 1, 0x80000000, 0xFFFFFFFF}}), (std::vector<uint32_t>{0xFFFFFFFF, 31, 1, 0xFFFFFFFF}));
    EXPECT_EQ(RunNode<L>(run, {{0xFFFFFFFE, 0x40000000, 0xBFFFFFFF, 0x00010000}}), (std::vector<uint32_t>{31, 1, 1, 15}));
}

// imax and movc whose two value operands are one register emit nothing at levels 2 and 3 (level
// 1 forces the second operand into a register of its own for imax and copies for movc); the
// sign-bit select with one value for both choices emits nothing at every level.
TYPED_TEST(CodeGeneratorIntegerDoubleTest, SameRegisterOperandsEmitNothing) {
    // There is no skip at the top because the instruction count needs only the emitted code; the
    // processor is consulted later, just before the code is run.
    constexpr int L = TypeParam::value;
    for (int32_t kind : {96, 80, 81}) {
        TestShader<L> s;
        auto& block = s.NewBlock();
        auto b = s.Builder(block);
        auto* x = b.Load(0);
        // Both value operands are the same node, not two loads of the same slot, which is what
        // lets them share one register. The condition of kinds 80 and 81 comes from a separate
        // load.
        auto* n = kind == 96 ? b.Op(kind, {x, x}) : b.Op(kind, {b.Load(4), x, x});
        b.Store(n, 8);
        auto entry = s.CompileOne(block);
        size_t arithmetic = 0;
        // Whatever is neither a register move nor part of the frame counts as arithmetic, so an
        // emitter that starts using a mnemonic missing from these two lists makes the test fail.
        for (const Decoded& d : s.Decoded()) {
            const ZydisMnemonic m = d.instruction.mnemonic;
            const bool move = m == ZYDIS_MNEMONIC_MOVAPS || m == ZYDIS_MNEMONIC_VMOVAPS;
            const bool frame = m == ZYDIS_MNEMONIC_MOV || m == ZYDIS_MNEMONIC_RET || m == ZYDIS_MNEMONIC_VZEROUPPER ||
                               m == ZYDIS_MNEMONIC_SUB || m == ZYDIS_MNEMONIC_ADD;
            if (!move && !frame) ++arithmetic;
        }
        // Level 1 is left out for kinds 96 and 80, where extra instructions are expected; the
        // computed value is still checked there.
        if (L >= 2 || kind == 81) {
            EXPECT_EQ(arithmetic, 0u) << "kind " << kind;
        }
        TempContext c(*s.gen.contextLayout);
        // Continuing instead of skipping keeps the instruction counts of the remaining kinds
        // checked on a processor that cannot run this level.
        if (!CpuRuns(L)) continue;
        c.SetTemp(0, 5, 0x80000000, 7, 9);
        // The condition mixes zero and nonzero lanes, yet the result must equal temp 0 in each
        // lane, since both choices are the same value.
        c.SetTemp(1, 0, 1, 0, 2);
        entry(c.Pointer());
        EXPECT_EQ(c.Get(2), (std::vector<uint32_t>{5, 0x80000000, 7, 9})) << "kind " << kind;
    }
}

// ---- the sign-bit select (kind 81) ----

// Conditions whose sign bit decides: -0.0 and NaNs with the sign set choose source 2, +0.0, +NaN
// and any other bits without the sign choose source 3. The two values differ in every bit, so a
// lane that mixed them bit by bit would show.
TYPED_TEST(CodeGeneratorIntegerDoubleTest, SignBitSelectTakesOnlyTheSignBit) {
    constexpr int L = TypeParam::value;
    if (!CpuRuns(L)) GTEST_SKIP() << "the processor lacks level " << L;
    const std::vector<std::vector<uint32_t>> conditions = {
        {Bits(-0.0f), Bits(0.0f), 0xFFC00000 /* -NaN */, 0x7FC00000 /* +NaN */},
        {0xFF800001 /* signalling -NaN */, 0x7FFFFFFF, 0x80000001 /* -denormal */, 1},
        {0xFF800000 /* -inf */, 0x7F800000, Bits(-1.0f), Bits(1.0f)},
        {0xFFFFFFFF, 0x80000000, 0x00000000, 0xBFFFFFFF},
    };
    const std::vector<uint32_t> whenSet = {0xAAAAAAAA, 0x0F0F0F0F, 0x12345678, 0xFFFF0000};
    const std::vector<uint32_t> whenClear = {0x55555555, 0xF0F0F0F0, 0xEDCBA987, 0x0000FFFF};
    NodeRun run;
    run.kind = 81;
    run.sourceCount = 3;
    for (const auto& condition : conditions) {
        const std::vector<uint32_t> got = RunNode<L>(run, {condition, whenSet, whenClear});
        for (int l = 0; l < 4; ++l)
            EXPECT_EQ(got[l], IntegerReference(81, condition[l], whenSet[l], whenClear[l]))
                << std::hex << "condition " << condition[l];
    }
    // Source 2 as a literal of four lanes: a constant-pool operand.
    const LiteralValue literal = FloatLanes(Bits(1.5f), 0xFFC00000, Bits(-0.0f), 7);
    // The run keeps only a pointer, so the literal has to outlive the call. It replaces the second
    // source, which is why an empty vector is passed in that place; lanes 0 and 1 then come from
    // the literal and lanes 2 and 3 from whenClear.
    run.literal2 = &literal;
    EXPECT_EQ(RunNode<L>(run, {{0x80000000, 0xFFC00000, 0x7FC00000, 0}, {}, whenClear}),
              (std::vector<uint32_t>{Bits(1.5f), 0xFFC00000, 0xEDCBA987, 0x0000FFFF}));
    // Eight lanes in 256-bit registers.
    if constexpr (L == 3) {
        // The wide form is instantiated for level 3 alone. Giving each lane its own number also
        // shows a lane crossing between the two 128-bit halves: a swap would put 5 to 8 or 15 to
        // 18 in the low half.
        NodeRun wide;
        wide.kind = 81;
        wide.sourceCount = 3;
        wide.lanes = 8;
        const std::vector<uint32_t> c = {Bits(-0.0f), 0, 0xFFC00000, 0x7FC00000, 1, 0x80000001, 0xFFFFFFFF, Bits(2.0f)};
        const std::vector<uint32_t> t = {1, 2, 3, 4, 5, 6, 7, 8};
        const std::vector<uint32_t> f = {11, 12, 13, 14, 15, 16, 17, 18};
        EXPECT_EQ(RunNode<3>(wide, {c, t, f}), (std::vector<uint32_t>{1, 12, 3, 14, 15, 6, 7, 18}));
    }
}

// The select's instructions at each level: level 1 spreads the sign bit (PSRAD) and selects bit by
// bit, level 2 uses BLENDVPS, whose mask is register 0, level 3 VBLENDVPS.
TYPED_TEST(CodeGeneratorIntegerDoubleTest, SignBitSelectForms) {
    constexpr int L = TypeParam::value;
    // The code is only compiled and decoded, not run, so no processor check is needed.
    TestShader<L> s;
    auto& block = s.NewBlock();
    auto b = s.Builder(block);
    b.Store(b.Op(81, {b.Load(0), b.Load(4), b.Load(8)}), 12);
    s.CompileOne(block);
    size_t psrad = 0, blend = 0, blendMaskZero = 0;
    for (const Decoded& d : s.Decoded()) {
        const ZydisMnemonic m = d.instruction.mnemonic;
        psrad += m == ZYDIS_MNEMONIC_PSRAD || m == ZYDIS_MNEMONIC_VPSRAD;
        if (m == ZYDIS_MNEMONIC_BLENDVPS || m == ZYDIS_MNEMONIC_VBLENDVPS) {
            ++blend;
            // The legacy BLENDVPS has its mask fixed to XMM0 as an implicit operand, whereas
            // VBLENDVPS names its mask explicitly. Filtering on visibility keeps an ordinary
            // operand that happens to be in XMM0 from being counted.
            for (uint8_t i = 0; i < d.instruction.operand_count; ++i) {
                const ZydisDecodedOperand& o = d.operands[i];
                blendMaskZero += o.type == ZYDIS_OPERAND_TYPE_REGISTER && o.reg.value == ZYDIS_REGISTER_XMM0 &&
                                 o.visibility != ZYDIS_OPERAND_VISIBILITY_EXPLICIT;
            }
        }
    }
    EXPECT_EQ(psrad, L == 1 ? 1u : 0u);
    EXPECT_EQ(blend, L == 1 ? 0u : 1u);
    EXPECT_EQ(blendMaskZero, L == 2 ? 1u : 0u);
}

// A value living in a register that the select needs (register 0 for the level-2 mask) and read
// again after the select keeps its value, whichever operand of the select it is or is not.
TYPED_TEST(CodeGeneratorIntegerDoubleTest, SignBitSelectKeepsValuesReadLater) {
    constexpr int L = TypeParam::value;
    if (!CpuRuns(L)) GTEST_SKIP() << "the processor lacks level " << L;
    // The sign bits alternate between set and clear, so x works as a condition as well as a value.
    // As the condition (entry 1) it selects 21, 32, 23, 34.
    const std::vector<uint32_t> x = {0x80000000, 5, 0xFFC00000, 0x7FFFFFFF};
    const std::vector<uint32_t> c = {0, 0x80000000, 1, 0xFFFFFFFF};
    const std::vector<uint32_t> t = {21, 22, 23, 24};
    const std::vector<uint32_t> f = {31, 32, 33, 34};
    // Entry of the select that reads the first value (0: none).
    for (int32_t entry : {0, 1, 2, 3}) {
        TestShader<L> s;
        auto& block = s.NewBlock();
        auto b = s.Builder(block);
        auto* first = b.Load(0);
        b.Store(first, 16);  // t4: the first value is made before the select and stays live
        ExpressionQuad* in[3] = {b.Load(4), b.Load(8), b.Load(12)};
        // Entries 1 to 3 replace the matching select operand with the first value. Entry 0 leaves
        // it out of the select, so it must survive purely because it is read afterwards.
        if (entry != 0) in[entry - 1] = first;
        b.Store(b.Op(81, {in[0], in[1], in[2]}), 20);  // t5
        // This read comes after the select and forces the first value to stay available across it;
        // had the select overwritten its register, t6 would be wrong while t4, stored earlier,
        // would still be right.
        b.Store(b.Op(41, {first, first}), 24);  // t6 = first + first (ADDPS)
        auto code = s.CompileOne(block);
        TempContext ctx(*s.gen.contextLayout);
        // A temp takes four component slots, so the loads at 0, 4, 8 and 12 read temps 0 to 3 and
        // the stores at 16, 20 and 24 land in temps 4 to 6.
        ctx.SetTempLanes(0, x);
        ctx.SetTempLanes(1, c);
        ctx.SetTempLanes(2, t);
        ctx.SetTempLanes(3, f);
        code(ctx.Pointer());
        std::vector<uint32_t> src[3] = {c, t, f};
        // The expected sources get the same substitution as the operands of the node.
        if (entry != 0) src[entry - 1] = x;
        for (int l = 0; l < 4; ++l) {
            EXPECT_EQ(ctx.Get(4)[l], x[l]) << "entry " << entry;
            EXPECT_EQ(ctx.Get(5)[l], IntegerReference(81, src[0][l], src[1][l], src[2][l])) << "entry " << entry;
            // Two lanes of x are NaN bit patterns, whose sum is a NaN with no fixed bits to
            // compare, hence SameFloat instead of plain equality.
            EXPECT_TRUE(SameFloat(ctx.Get(6)[l], Bits(Float(x[l]) + Float(x[l])))) << "entry " << entry;
        }
    }
}

// ---- the bit count of a general register ----

uint32_t CountBits(uint32_t x) {
    uint32_t n = 0;
    for (int i = 0; i < 32; ++i) n += (x >> i) & 1u;
    return n;
}

// Level 3 emits POPCNT, which the processor must have besides AVX.
bool RunsBitCount(int level) {
    // Fills in the feature data that __builtin_cpu_supports reads; calling it repeatedly does no
    // harm.
    __builtin_cpu_init();
    return CpuRuns(level) && (level < 3 || __builtin_cpu_supports("popcnt"));
}

// Kind 60 of the test layout counts each lane with the generator's sequence.
TYPED_TEST(CodeGeneratorIntegerDoubleTest, BitCountOfAGeneralRegister) {
    constexpr int L = TypeParam::value;
    if (!RunsBitCount(L)) GTEST_SKIP() << "the processor lacks level " << L;
    NodeRun run;
    run.kind = 60;
    EXPECT_EQ(RunNode<L>(run, {{0, 0x80000000, 0xFFFFFFFF, 1}}), (std::vector<uint32_t>{0, 1, 32, 1}));
    const std::vector<uint32_t> words = EdgeWords(96, 60);
    for (size_t i = 0; i < words.size(); i += 4) {
        const std::vector<uint32_t> x(words.begin() + static_cast<long>(i), words.begin() + static_cast<long>(i) + 4);
        const std::vector<uint32_t> got = RunNode<L>(run, {x});
        for (int l = 0; l < 4; ++l) EXPECT_EQ(got[l], CountBits(x[l])) << std::hex << x[l];
    }
}

// The sequence on chosen register pairs, the REX-encoded registers among them: levels 1 and 2
// add and multiply (no POPCNT), level 3 is one POPCNT.
TYPED_TEST(CodeGeneratorIntegerDoubleTest, BitCountOnEveryKindOfRegister) {
    constexpr int L = TypeParam::value;
    struct Pair {
        uint8_t value, scratch;
    };
    // Registers the convention lets a function change (rcx is free once the prologue has kept the
    // context pointer in rbx).
    const Pair pairs[] = {{0, 2}, {8, 9}, {11, 10}, {2, 11}, {9, 1}, {1, 0}};
    // The last word has 4 + 4 + 0 + 5 = 13 bits set, counted byte by byte, so a sequence that
    // loses a byte's partial sum is noticed.
    const std::vector<uint32_t> x = {0, 0x80000000, 0xFFFFFFFF, 0x0F0F00F1};
    for (const Pair& p : pairs) {
        TestShader<L> s;
        IEncoder& e = s.encoder;
        // The function is assembled by hand here: the prologue must come first because the slot
        // operands depend on the context pointer it sets up, and the frame is finished after the
        // epilogue, before the code is taken.
        s.gen.EmitPrologue();
        for (int32_t lane = 0; lane < 4; ++lane) {
            e.MOV(e.GetRegister32(p.value), s.gen.SlotOperand(0, 0, 0, 4 * lane, 32));
            // The scratch register starts with a nonzero pattern, so a sequence that assumed it to
            // be clear would give wrong counts.
            e.MOV(e.GetRegister32(p.scratch), e.MakeImmediate32(0x5A5A5A5A));
            s.gen.EmitBitCountSequence(p.value, p.scratch);
            e.MOV(s.gen.SlotOperand(0, 1, 0, 4 * lane, 32), e.GetRegister32(p.value));
        }
        s.gen.EmitEpilogue();
        s.gen.FinishFrame(true);
        auto code = s.gen.Finish();
        size_t popcnt = 0, imul = 0;
        for (const Decoded& d : s.Decoded()) {
            popcnt += d.instruction.mnemonic == ZYDIS_MNEMONIC_POPCNT;
            imul += d.instruction.mnemonic == ZYDIS_MNEMONIC_IMUL;
        }
        // The sequence is emitted once for each of the four lanes, so one instruction per count
        // appears four times in the function.
        EXPECT_EQ(popcnt, L == 3 ? 4u : 0u);
        EXPECT_EQ(imul, L == 3 ? 0u : 4u);
        if (!RunsBitCount(L)) continue;
        TempContext ctx(*s.gen.contextLayout);
        ctx.SetTempLanes(0, x);
        code(ctx.Pointer());
        EXPECT_EQ(ctx.Get(1), (std::vector<uint32_t>{0, 1, 32, 13}))
            << "value r" << int(p.value) << ", scratch r" << int(p.scratch);
    }
}

// ---- doubles ----

std::vector<uint32_t> Doubles(double a, double b) {
    // Packs two doubles into four lane words, each with its low word first on x86: 3.0 becomes 0
    // followed by 0x40080000.
    std::vector<uint32_t> v(4);
    const double d[2] = {a, b};
    std::memcpy(v.data(), d, 16);
    return v;
}
// A double lane covers words 2 * lane and 2 * lane + 1, so lane may be 0 or 1 for a four-word
// vector. Copying the bytes avoids reading the words through a pointer of another type.
double DoubleLane(const std::vector<uint32_t>& v, int lane) {
    double d;
    std::memcpy(&d, v.data() + 2 * lane, 8);
    return d;
}
uint64_t DoubleBits(const std::vector<uint32_t>& v, int lane) {
    uint64_t u;
    std::memcpy(&u, v.data() + 2 * lane, 8);
    return u;
}
uint64_t BitsOf(double d) {
    uint64_t u;
    std::memcpy(&u, &d, 8);
    return u;
}
bool SameDouble(uint64_t a, uint64_t b) {
    double x, y;
    std::memcpy(&x, &a, 8);
    std::memcpy(&y, &b, 8);
    return a == b || (std::isnan(x) && std::isnan(y));
}

constexpr double kDNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kDInf = std::numeric_limits<double>::infinity();
constexpr uint64_t kDTrue = ~0ull;

// Gives the expected bits of one double lane. One-source kinds ignore b, and `plain` matters only
// for the min and max kinds 164 and 165.
uint64_t DoubleReference(int32_t kind, double a, double b, bool plain) {
    switch (kind) {
        case 157: return BitsOf(a * b);
        case 158: return BitsOf(a / b);
        case 159: return BitsOf(a + b);
        case 160: return a == b ? kDTrue : 0;
        // Written as a negated equality so that a NaN operand gives true; the other three compares
        // give false for a NaN.
        case 161: return !(a == b) ? kDTrue : 0;
        case 162: return a < b ? kDTrue : 0;
        case 163: return a >= b ? kDTrue : 0;
        case 173: return BitsOf(std::sqrt(a));
        case 164:
        case 165: {
            // Replacing a NaN b by a makes the result a. A NaN a needs no step of its own, because
            // the compares below are then false and return b. For a = 1 and b = NaN the result is
            // 1, or NaN when plain.
            if (!plain && std::isnan(b)) b = a;
            // On a tie or an unordered pair the second operand is returned, as MINPD and MAXPD do,
            // which decides the sign when -0.0 meets +0.0.
            if (kind == 164) return BitsOf(a < b ? a : b);
            return BitsOf(a > b ? a : b);
        }
        // This case and the next two clear, flip and set the sign through the bits, which also
        // covers zeros and NaNs.
        case 167: return BitsOf(a) & 0x7FFFFFFFFFFFFFFFull;
        case 168: return BitsOf(a) ^ 0x8000000000000000ull;
        case 169: return BitsOf(a) | 0x8000000000000000ull;
        case 178: {
            if (std::isnan(a) || std::isinf(a)) return BitsOf(kDNaN);
            const double r = a - std::floor(a);
            // A tiny negative input rounds up to a full 1: for -1e-20 the floor is -1 and the
            // difference is exactly 1.0 in double precision. The result has to stay below 1, so
            // the largest double under 1 is returned.
            return r == 1.0 ? 0x3FEFFFFFFFFFFFFFull : BitsOf(r);
        }
        default: return 0xDEADBEEF;
    }
}

TYPED_TEST(CodeGeneratorIntegerDoubleTest, DoubleArithmeticComparesAndMinMax) {
    constexpr int L = TypeParam::value;
    if (!CpuRuns(L)) GTEST_SKIP() << "the processor lacks level " << L;
    // A row holds the two lanes of source 1 followed by the two of source 2, so the first row
    // tests 1.5 with 2.0 and NaN with 3.0. The denormals in the last row would reveal results
    // flushed to zero.
    const double pairs[][4] = {
        {1.5, kDNaN, 2.0, 3.0},     {kDNaN, 2.0, 2.0, kDNaN},       {kDNaN, -0.0, kDNaN, 0.0},
        {kDInf, -kDInf, 1e308, 10}, {-2.25, 4.0, -2.25, 4.0},       {1e-310, 3e9, 5e-324, -3e9},
    };
    for (int32_t kind : {157, 158, 159, 160, 161, 162, 163, 173, 164, 165, 167, 168, 169}) {
        for (uint32_t flags : {0u, kFlag8}) {
            // The flag is defined here for min and max alone, so the other kinds run just once.
            if (flags != 0 && kind != 164 && kind != 165) continue;
            for (const auto& p : pairs) {
                NodeRun run;
                run.kind = kind;
                // Among the kinds listed, 173 and 167 to 169 take one source and those up to 165
                // take two.
                run.sourceCount = kind == 173 || kind >= 167 ? 1 : 2;
                run.loadKind = 5;
                run.flags = flags;
                const std::vector<uint32_t> got = RunNode<L>(run, {Doubles(p[0], p[1]), Doubles(p[2], p[3])});
                for (int l = 0; l < 2; ++l)
                    EXPECT_TRUE(SameDouble(DoubleBits(got, l), DoubleReference(kind, p[l], p[2 + l], flags != 0)))
                        << "kind " << kind << " flags " << flags << " of " << p[l] << ", " << p[2 + l] << ": "
                        << DoubleLane(got, l);
            }
        }
    }
    // A literal second operand: a number alone, a NaN through the rule.
    for (const double literal : {3.0, kDNaN}) {
        LiteralValue v;
        const uint64_t bits = BitsOf(literal);
        // The literal is given as 32-bit lanes, so the double is split low word first and repeated
        // to fill both double lanes.
        const uint32_t lanes[4] = {static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32),
                                   static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32)};
        v.Set(lanes, LITERAL_DOUBLE);
        NodeRun run;
        run.kind = 165;
        run.sourceCount = 2;
        run.loadKind = 5;
        // The second source comes from the literal, so only one vector is passed although the node
        // has two sources.
        run.literal2 = &v;
        const std::vector<uint32_t> got = RunNode<L>(run, {Doubles(kDNaN, 1.0)});
        if (!std::isnan(literal)) {
            EXPECT_EQ(DoubleLane(got, 0), 3.0);
        }
        // A maximum over NaN and 1.0 with a NaN literal leaves lane 0 as NaN, since both operands
        // are, and lane 1 as 1.0. With 3.0 both lanes give 3.0.
        if (std::isnan(literal)) {
            EXPECT_TRUE(std::isnan(DoubleLane(got, 0)));  // both NaN
            EXPECT_EQ(DoubleLane(got, 1), 1.0);
        } else {
            EXPECT_EQ(DoubleLane(got, 1), 3.0);
        }
    }
}

// "dmax" with the literal 3.0 is one MAXPD; with a source that may be a NaN the rule adds the
// unordered compare.
TYPED_TEST(CodeGeneratorIntegerDoubleTest, DoubleMaxForms) {
    constexpr int L = TypeParam::value;
    for (bool literal : {true, false}) {
        TestShader<L> s;
        auto& block = s.NewBlock();
        auto b = s.Builder(block);
        // For the literal form the node is built with its first source only, and operand 2 is
        // filled in below before the block is compiled.
        auto* n = literal ? b.Op(165, {b.Load(0, 5)}) : b.Op(165, {b.Load(0, 5), b.Load(4, 5)});
        if (literal) {
            LiteralValue v;
            // The two words 0 and 0x40080000 are the double 3.0. Being a known number it can never
            // trigger the NaN rule, so the compare is expected to disappear.
            const uint32_t lanes[4] = {0, 0x40080000, 0, 0x40080000};
            v.Set(lanes, LITERAL_DOUBLE);
            n->operands[2].value = v;
        }
        b.Store(n, 8, 10);
        s.CompileOne(block);
        size_t maxpd = 0, cmppd = 0;
        for (const Decoded& d : s.Decoded()) {
            maxpd += d.instruction.mnemonic == ZYDIS_MNEMONIC_MAXPD || d.instruction.mnemonic == ZYDIS_MNEMONIC_VMAXPD;
            cmppd += d.instruction.mnemonic == ZYDIS_MNEMONIC_CMPPD || d.instruction.mnemonic == ZYDIS_MNEMONIC_VCMPPD;
        }
        EXPECT_EQ(maxpd, 1u);
        EXPECT_EQ(cmppd, literal ? 0u : 1u);
    }
}

TYPED_TEST(CodeGeneratorIntegerDoubleTest, DoubleConversionsAndConditionalMove) {
    constexpr int L = TypeParam::value;
    if (!CpuRuns(L)) GTEST_SKIP() << "the processor lacks level " << L;
    NodeRun run;
    run.loadKind = 5;
    run.kind = 170;  // dtof: two floats, the upper lanes cleared
    // -1e300 is far outside the float range, so the conversion overflows to negative infinity,
    // 0xFF800000.
    std::vector<uint32_t> got = RunNode<L>(run, {Doubles(1.5, -1e300)});
    EXPECT_EQ(got, (std::vector<uint32_t>{Bits(1.5f), 0xFF800000, 0, 0}));
    got = RunNode<L>(run, {Doubles(kDNaN, 0.1)});
    EXPECT_TRUE(IsNaNBits(got[0]));
    EXPECT_EQ(got[1], Bits(0.1f));
    run.kind = 171;  // dtod: the two floats of the low lanes
    // The floats 7.0 and 8.0 in the upper lanes must have no effect. The expected value is the
    // widened 0.1f, which is not the same double as 0.1.
    got = RunNode<L>(run, {{Bits(0.1f), 0xFF800000, Bits(7.0f), Bits(8.0f)}});
    EXPECT_EQ(DoubleLane(got, 0), static_cast<double>(0.1f));
    EXPECT_EQ(DoubleLane(got, 1), -kDInf);
    // dmovc: component i of source 1 picks lane i.
    run.kind = 172;
    run.sourceCount = 3;
    // The third condition has ones only in components 2 and 3 and must select source 3 in both
    // lanes; a mask taken from the 64-bit halves would choose source 2 for the second. The second
    // condition checks that 0x80000000 counts as nonzero.
    for (const auto& condition : {std::vector<uint32_t>{0, 5, 0, 0}, std::vector<uint32_t>{0x80000000, 0, 0, 0},
                                  std::vector<uint32_t>{0, 0, 1, 1}}) {
        got = RunNode<L>(run, {condition, Doubles(1.0, 2.0), Doubles(-1.0, kDNaN)});
        EXPECT_TRUE(SameDouble(DoubleBits(got, 0), BitsOf(condition[0] != 0 ? 1.0 : -1.0)));
        EXPECT_TRUE(SameDouble(DoubleBits(got, 1), BitsOf(condition[1] != 0 ? 2.0 : kDNaN)));
    }
}

TYPED_TEST(CodeGeneratorIntegerDoubleTest, DoubleFraction) {
    constexpr int L = TypeParam::value;
    if (!CpuRuns(L)) GTEST_SKIP() << "the processor lacks level " << L;
    // Beyond the commented values, the list has inputs whose fraction rounds to 1 (-1e-20,
    // -5e-324), ones just outside and inside the signed 32-bit range, and ones too large to have a
    // fraction.
    std::vector<double> inputs = {-1e-20,
                                  2.75,
                                  -2.25,
                                  kDInf,
                                  -kDInf,
                                  kDNaN,
                                  1152921504606846976.0,  // 2^60
                                  3000000000.25,          // beyond the 32-bit range
                                  -1099511627776.5,       // -(2^40 + 0.5)
                                  -4503599627370495.5,    // -(2^52 - 0.5)
                                  4503599627370497.0,     // 2^52 + 1
                                  9007199254740991.0,     // 2^53 - 1
                                  -2147483648.75,
                                  2147483647.5,
                                  -0.0,
                                  0.9999999999999999,
                                  -5e-324,
                                  1e300};
    uint64_t seed = 42;
    // The list is filled to an even length because the loop below takes two inputs per run.
    while (inputs.size() < 64) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        // Exponents from 2^-30 to 2^60 with both signs.
        const uint64_t exponent = 993 + (seed >> 40) % 91;
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        // Joins a sign, a biased exponent from 993 to 1083 and 52 mantissa bits. The exponent
        // never reaches 2047, so the generated inputs are finite.
        const uint64_t bits = (seed & 0x8000000000000000ull) | (exponent << 52) | (seed >> 12 & 0xFFFFFFFFFFFFFull);
        double d;
        std::memcpy(&d, &bits, 8);
        inputs.push_back(d);
    }
    for (size_t i = 0; i < inputs.size(); i += 2) {
        NodeRun run;
        run.kind = 178;
        run.loadKind = 5;
        const std::vector<uint32_t> got = RunNode<L>(run, {Doubles(inputs[i], inputs[i + 1])});
        for (int l = 0; l < 2; ++l)
            EXPECT_TRUE(SameDouble(DoubleBits(got, l), DoubleReference(178, inputs[i + l], 0, false)))
                << "dfrc " << std::hexfloat << inputs[i + l] << " gave " << DoubleLane(got, l);
    }
}

// The integer and double families give the same bits at each level the processor runs.
TEST(CodeGeneratorIntegerDoubleLevels, SameResultsAtEveryLevel) {
    const std::vector<uint32_t> a = {0x80000000, 0xFFFFFFFF, 1, 0x00010000};
    const std::vector<uint32_t> b = {0x7FFFFFFF, 0, 0x80000000, 0x00010000};
    for (int32_t kind : {113, 115, 117, 118, 95, 96, 97, 98, 80, 81, 61, 62, 63, 64}) {
        NodeRun run;
        run.kind = kind;
        // Of the kinds in this list, those below 65 are the bit reverse and the searches with one
        // source; the rest, apart from the selects, take two.
        run.sourceCount = kind == 80 || kind == 81 ? 3 : kind < 65 ? 1 : 2;
        // Level 1 runs without a processor check and supplies the result the higher levels are
        // compared with.
        const std::vector<uint32_t> one = RunNode<1>(run, {a, b, a});
        if (CpuRuns(2)) {
            EXPECT_EQ(RunNode<2>(run, {a, b, a}), one) << kind;
        }
        if (CpuRuns(3)) {
            EXPECT_EQ(RunNode<3>(run, {a, b, a}), one) << kind;
        }
    }
    for (int32_t kind : {164, 165, 172, 178}) {
        NodeRun run;
        run.kind = kind;
        run.loadKind = 5;
        run.sourceCount = kind == 172 ? 3 : kind == 178 ? 1 : 2;
        // All three vectors are passed for each kind and sourceCount says how many belong to the
        // node. The first two put a NaN on either side, so min and max yield -2.5e10 in lane 0 and
        // 3.0 in lane 1.
        const std::vector<std::vector<uint32_t>> in = {Doubles(-2.5e10, kDNaN), Doubles(kDNaN, 3.0), Doubles(7.0, 8.0)};
        const std::vector<uint32_t> one = RunNode<1>(run, in);
        for (int level : {2, 3}) {
            if (!CpuRuns(level)) continue;
            // The level is a template argument, so the loop variable can only choose between the
            // two instantiations.
            const std::vector<uint32_t> other = level == 2 ? RunNode<2>(run, in) : RunNode<3>(run, in);
            // Here NaN results match whatever their payload, unlike the integer kinds above, whose
            // vectors must be identical.
            for (int l = 0; l < 2; ++l) EXPECT_TRUE(SameDouble(DoubleBits(one, l), DoubleBits(other, l))) << kind;
        }
    }
}

}  // namespace
}  // namespace codegentest
