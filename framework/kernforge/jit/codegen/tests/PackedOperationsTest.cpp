// The Packed layout's own operations, compiled through ICompiler::Compile with code type 1 at
// levels 1, 2 and 3 and run natively on a width-1 type-7 context: dot products, merges, the
// vector and per-component shifts, the multiply and divide pairs, the double min/max, select
// and fraction, and the resource queries, each result against a value computed here, and the
// instruction forms that matter decoded.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "framework/kernforge/jit/codegen/tests/PackedTestSupport.h"
#include "framework/kernforge/jit/runtime/VdxResourceDesc.h"

namespace {

using namespace packedtest;
using jittest::SlotDecl;

// The opcodes without a name in ShaderTokens.h.
enum : int32_t {
    kAnd = 1, kDp2 = 15, kDp3 = 16, kDp4 = 17, kIadd = 30, kImad = 35, kImul = 38, kIshl = 41, kIshr = 42,
    kLd = 45, kLd2dms = 46, kSamplepos = 112, kBufinfo = 123, kResinfo = 61, kOr = 60, kUdiv = 80, kUmul = 83, kUmad = 84, kUshr = 87, kXor = 89, kSampleinfo = 113,
    kDmax = 194, kDmin = 195, kDmovc = 202, kIdiv = 209, kDdp2 = 220, kDfrc = 221
};

float F(uint32_t u) { return Float(u); }

size_t Count(const std::vector<std::string>& m, const std::string& name) {
    size_t n = 0;
    for (const std::string& s : m) n += s == name || s == "v" + name;
    return n;
}

// A program's run: inputs as 32-bit words, outputs read back as words.
struct Trial {
    PackedProgram p;
    Trial(int level, const std::vector<DovrShaderInstruction>& program, uint32_t flags = 0) : p(level, program, flags) {}
    void In(uint32_t reg, const uint32_t (&w)[4]) { p.SetInput(reg, F(w[0]), F(w[1]), F(w[2]), F(w[3])); }
    void InDoubles(uint32_t reg, double x, double y) {
        uint32_t w[4];
        std::memcpy(w, &x, 8);
        std::memcpy(w + 2, &y, 8);
        In(reg, w);
    }
    void Go(uint32_t outputs = 2) {
        for (uint32_t o = 0; o < outputs; ++o) p.BindOutput(o);
        p.Run();
    }
    uint32_t Out(uint32_t reg, int c) const { return p.OutputBits(reg)[c]; }
    double OutDouble(uint32_t reg, int half) const {
        double d;
        std::memcpy(&d, p.OutputBits(reg) + 2 * half, 8);
        return d;
    }
};

ShaderOperand Select(ShaderOperand o, uint8_t c) {
    o = Swz(o.type, o.index[0].immediate, c, c, c, c);
    o.selectionMode = SELECTION_MODE_SELECT_ONE;
    o.selectedComponent = c;
    return o;
}
ShaderOperand Words(uint32_t x, uint32_t y, uint32_t z, uint32_t w) {
    ShaderOperand o = LitInt(x);
    o.imm32[1] = y, o.imm32[2] = z, o.imm32[3] = w;
    return o;
}

class PackedOperations : public PackedLevels {};

// ---------------------------------------------------------------- dot products and merges

TEST_P(PackedOperations, DotProductsBroadcastTheirSum) {
    // (1e8, 1, -1e8, 1): (p0 + p1) + (p2 + p3) is 0 in float, a running sum 1.
    const float a[4] = {1e8f, 1.0f, -1e8f, 1.0f};
    struct Case {
        int32_t opcode;
        float want;
    };
    const float p0 = a[0], p1 = a[1], p2 = a[2], p3 = a[3];
    const Case cases[] = {{kDp4, (p0 + p1) + (p2 + p3)}, {kDp3, p2 + (p1 + p0)}, {kDp2, p0 + p1}};
    (void)p3;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.opcode);
        Trial r(GetParam(), {Ins(k.opcode, {O(0), V(0), V(1)}), Ins(OPCODE_RET)});
        ASSERT_EQ(r.p.result, 0);
        r.p.SetInput(0, a[0], a[1], a[2], a[3]);
        r.p.SetInput(1, 1, 1, 1, 1);
        // dp3 and dp2 leave w out (a NaN there changes nothing), dp2 z too.
        if (k.opcode != kDp4) r.p.SetInput(0, a[0], a[1], k.opcode == kDp2 ? NAN : a[2], NAN);
        r.Go(1);
        for (int c = 0; c < 4; ++c) EXPECT_EQ(r.p.Output(0, c), k.want) << c;
        const auto m = r.p.Mnemonics();
        // DPPS from level 2 for dp4 only; dp2 and dp3 add shuffled products.
        EXPECT_EQ(Count(m, "dpps"), GetParam() >= 2 && k.opcode == kDp4 ? 1u : 0u);
    }
    // A value with itself: the squared length.
    for (const int32_t opcode : {kDp3, kDp4}) {
        Trial r(GetParam(), {Decl(OPCODE_DCL_TEMPS, 1), Ins(OPCODE_ADD, {R(0), V(0), V(1)}),
                             Ins(opcode, {O(0), T(0), T(0)}), Ins(OPCODE_MOV, {O(1), T(0)}), Ins(OPCODE_RET)});
        ASSERT_EQ(r.p.result, 0);
        r.p.SetInput(0, 1, 2, 3, 4);
        r.p.SetInput(1, 0, 0, 0, 0);
        r.Go(2);
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(r.p.Output(0, c), opcode == kDp3 ? 14.0f : 30.0f) << c;
            EXPECT_EQ(r.p.Output(1, c), c + 1.0f) << c;
        }
    }
    // The plain example: (1, 2, 3, 4) . (1, 1, 1, 1) is 10 everywhere.
    Trial r(GetParam(), {Ins(kDp4, {O(0), V(0), V(1)}), Ins(OPCODE_RET)});
    ASSERT_EQ(r.p.result, 0);
    r.p.SetInput(0, 1, 2, 3, 4);
    r.p.SetInput(1, 1, 1, 1, 1);
    r.Go(1);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(r.p.Output(0, c), 10.0f) << c;
}

TEST_P(PackedOperations, DoubleDotProductInBothHalves) {
    Trial r(GetParam(), {Ins(kDdp2, {O(0), V(0), V(1)}), Ins(OPCODE_RET)});
    ASSERT_EQ(r.p.result, 0);
    r.InDoubles(0, 1.5, -2.25);
    r.InDoubles(1, 4.0, 3.0);
    r.Go(1);
    EXPECT_EQ(r.OutDouble(0, 0), 1.5 * 4.0 + -2.25 * 3.0);
    EXPECT_EQ(r.OutDouble(0, 1), 1.5 * 4.0 + -2.25 * 3.0);
}

// r0 = v0, then r0.xy = v1: a merge with mask 3.
TEST_P(PackedOperations, MergeOfTwoVectors) {
    for (const uint32_t mask : {0x3u, 0xCu, 0x5u, 0xEu}) {
        SCOPED_TRACE(mask);
        Trial r(GetParam(), {Decl(OPCODE_DCL_TEMPS, 1), Ins(OPCODE_MOV, {R(0), V(0)}),
                           Ins(OPCODE_MOV, {R(0, mask << 4), V(1)}), Ins(OPCODE_MOV, {O(0), T(0)}), Ins(OPCODE_RET)});
        ASSERT_EQ(r.p.result, 0);
        r.p.SetInput(0, 1, 2, 3, 4);
        r.p.SetInput(1, 10, 20, 30, 40);
        r.Go(1);
        for (int c = 0; c < 4; ++c) EXPECT_EQ(r.p.Output(0, c), (mask >> c) & 1 ? 10.0f * (c + 1) : c + 1.0f) << c;
        const auto m = r.p.Mnemonics();
        if (mask == 3) {
            if (GetParam() == 1) {
                EXPECT_EQ(Count(m, "shufpd"), 1u);
            } else {
                ASSERT_EQ(Count(m, "blendps"), 1u);
                const auto t = r.p.Texts();
                for (const auto& s : t)
                    if (s.rfind("blendps", 0) == 0 || s.rfind("vblendps", 0) == 0) {
                        EXPECT_NE(s.find("0x0C"), std::string::npos) << s;
                    }
            }
        }
    }
}

// ---------------------------------------------------------------- shifts

uint32_t Shift(int32_t opcode, uint32_t v, uint32_t count) {
    count &= 31;
    if (opcode == kIshl) return v << count;
    if (opcode == kUshr) return v >> count;
    return static_cast<uint32_t>(static_cast<int32_t>(v) >> count);
}

TEST_P(PackedOperations, ShiftsByLiteralAndRegisterCounts) {
    const uint32_t v[4] = {0x80000001, 0x12345678, 0xFFFFFFFF, 0x7FFFFFFF};
    for (const int32_t opcode : {kIshl, kUshr, kIshr}) {
        SCOPED_TRACE(opcode);
        // (3, 3, 3, 35): one shift by 3.
        {
            Trial r(GetParam(), {Ins(opcode, {O(0), V(0), Words(3, 3, 3, 35)}), Ins(OPCODE_RET)});
            ASSERT_EQ(r.p.result, 0);
            r.In(0, v);
            r.Go(1);
            for (int c = 0; c < 4; ++c) EXPECT_EQ(r.Out(0, c), Shift(opcode, v[c], 3)) << c;
            const auto m = r.p.Mnemonics();
            EXPECT_EQ(Count(m, "pslld") + Count(m, "psrld") + Count(m, "psrad"), 1u);
            EXPECT_EQ(Count(m, "shl") + Count(m, "shr") + Count(m, "sar"), 0u);
        }
        // (1, 2, 3, 4): each component by its own immediate; no count register.
        {
            Trial r(GetParam(), {Ins(opcode, {O(0), V(0), Words(1, 2, 3, 4)}), Ins(OPCODE_RET)});
            ASSERT_EQ(r.p.result, 0);
            r.In(0, v);
            r.Go(1);
            for (int c = 0; c < 4; ++c) EXPECT_EQ(r.Out(0, c), Shift(opcode, v[c], c + 1)) << c;
            EXPECT_EQ(Count(r.p.Mnemonics(), "pand"), 0u);
        }
        // Counts in a register, modulo 32 (33 shifts by 1).
        {
            Trial r(GetParam(), {Ins(opcode, {O(0), V(0), V(1)}), Ins(OPCODE_RET)});
            ASSERT_EQ(r.p.result, 0);
            r.In(0, v);
            const uint32_t counts[4] = {33, 0, 31, 64 + 5};
            r.In(1, counts);
            r.Go(1);
            for (int c = 0; c < 4; ++c) EXPECT_EQ(r.Out(0, c), Shift(opcode, v[c], counts[c])) << c;
            EXPECT_EQ(Count(r.p.Mnemonics(), "pand"), 1u);
        }
        // One count for every component from a register's y: component y modulo 32.
        {
            Trial r(GetParam(), {Ins(opcode, {O(0), V(0), Select(V(1), 1)}), Ins(OPCODE_RET)});
            ASSERT_EQ(r.p.result, 0);
            r.In(0, v);
            const uint32_t counts[4] = {7, 33, 2, 2};
            r.In(1, counts);
            r.Go(1);
            for (int c = 0; c < 4; ++c) EXPECT_EQ(r.Out(0, c), Shift(opcode, v[c], 1)) << c;
        }
        // A partial write: the other components keep their bytes.
        {
            Trial r(GetParam(), {Ins(opcode, {O(0, 0x8), V(0), V(1)}), Ins(OPCODE_RET)});
            ASSERT_EQ(r.p.result, 0);
            r.In(0, v);
            const uint32_t counts[4] = {1, 2, 3, 4};
            r.In(1, counts);
            r.Go(1);
            for (int c = 0; c < 3; ++c) EXPECT_EQ(r.Out(0, c), 0xCDCDCDCDu) << c;
            EXPECT_EQ(r.Out(0, 3), Shift(opcode, v[3], 4));
        }
    }
}

TEST_P(PackedOperations, IntegerBitwiseAndAdd) {
    const uint32_t a[4] = {0xF0F0F0F0, 0xFFFFFFFF, 0x80000000, 5};
    const uint32_t b[4] = {0x0FF00FF0, 1, 0x80000000, 0xFFFFFFFB};
    struct Case {
        int32_t opcode;
        uint32_t (*f)(uint32_t, uint32_t);
    };
    const Case cases[] = {{kAnd, [](uint32_t x, uint32_t y) { return x & y; }},
                          {kOr, [](uint32_t x, uint32_t y) { return x | y; }},
                          {kXor, [](uint32_t x, uint32_t y) { return x ^ y; }},
                          {kIadd, [](uint32_t x, uint32_t y) { return x + y; }}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.opcode);
        Trial r(GetParam(), {Ins(k.opcode, {O(0), V(0), V(1)}), Ins(OPCODE_RET)});
        ASSERT_EQ(r.p.result, 0);
        r.In(0, a);
        r.In(1, b);
        r.Go(1);
        for (int c = 0; c < 4; ++c) EXPECT_EQ(r.Out(0, c), k.f(a[c], b[c])) << c;
    }
}

// ---------------------------------------------------------------- multiply and divide pairs

struct Pair {
    uint32_t first, second;
};
Pair Reference(int32_t opcode, uint32_t a, uint32_t b) {
    switch (opcode) {
        case kUmul: {
            const uint64_t p = uint64_t{a} * b;
            return {static_cast<uint32_t>(p >> 32), static_cast<uint32_t>(p)};
        }
        case kImul: {
            const int64_t p = int64_t{static_cast<int32_t>(a)} * static_cast<int32_t>(b);
            return {static_cast<uint32_t>(static_cast<uint64_t>(p) >> 32), static_cast<uint32_t>(p)};
        }
        case kUdiv:
            if (b == 0) return {0xFFFFFFFF, 0xFFFFFFFF};
            return {a / b, a % b};
        default: {
            if (b == 0) return {0xFFFFFFFF, 0xFFFFFFFF};
            const int32_t x = static_cast<int32_t>(a), y = static_cast<int32_t>(b);
            if (x == std::numeric_limits<int32_t>::min() && y == -1) return {0x80000000u, 0};
            return {static_cast<uint32_t>(x / y), static_cast<uint32_t>(x % y)};
        }
    }
}

// o0 gets the first destination (high half, quotient), o1 the second (low half, remainder).
TEST_P(PackedOperations, MultiplyAndDividePairs) {
    const std::vector<uint32_t> as = {0xFFFFFFFF, 0x80000000, 0x80000000, 7,          0xFFFFFFF9, 100, 0, 0x7FFFFFFF,
                                      0x12345678, 5,          0x80000000, 0xFFFFFFFF, 3,          0,   1, 0xDEADBEEF};
    const std::vector<uint32_t> bs = {0xFFFFFFFF, 0xFFFFFFFF, 0,          2,          2,          0,   0, 0x7FFFFFFF,
                                      0x9ABCDEF0, 0xFFFFFFFD, 2,          1,          0x80000000, 5, 1, 0x10};
    for (const int32_t opcode : {kUmul, kImul, kUdiv, kIdiv}) {
        SCOPED_TRACE(opcode);
        Trial r(GetParam(), {Ins(opcode, {O(0), O(1), V(0), V(1)}), Ins(OPCODE_RET)});
        ASSERT_EQ(r.p.result, 0);
        for (size_t i = 0; i < as.size(); i += 4) {
            const uint32_t a[4] = {as[i], as[i + 1], as[i + 2], as[i + 3]};
            const uint32_t b[4] = {bs[i], bs[i + 1], bs[i + 2], bs[i + 3]};
            r.In(0, a);
            r.In(1, b);
            r.Go();
            for (int c = 0; c < 4; ++c) {
                const Pair want = Reference(opcode, a[c], b[c]);
                EXPECT_EQ(r.Out(0, c), want.first) << std::hex << a[c] << " " << b[c];
                EXPECT_EQ(r.Out(1, c), want.second) << std::hex << a[c] << " " << b[c];
            }
        }
    }
}

// Literal divisors and multipliers per component: 0, -1, 1 and others, both results.
TEST_P(PackedOperations, PairsWithLiteralSecondOperands) {
    const uint32_t a[4] = {0x80000000, 0x80000000, 17, 0xFFFFFFF0};
    const uint32_t lit[4] = {0, 0xFFFFFFFF, 1, 3};
    for (const int32_t opcode : {kUmul, kImul, kUdiv, kIdiv}) {
        SCOPED_TRACE(opcode);
        Trial r(GetParam(), {Ins(opcode, {O(0), O(1), V(0), Words(lit[0], lit[1], lit[2], lit[3])}), Ins(OPCODE_RET)});
        ASSERT_EQ(r.p.result, 0);
        r.In(0, a);
        r.Go();
        for (int c = 0; c < 4; ++c) {
            const Pair want = Reference(opcode, a[c], lit[c]);
            EXPECT_EQ(r.Out(0, c), want.first) << c;
            EXPECT_EQ(r.Out(1, c), want.second) << c;
        }
    }
}

// The low product alone ("imad", "umad") by literal multipliers through the planner at level 1,
// PMULLD from level 2; by 1 with no arithmetic at all.
TEST_P(PackedOperations, LowProductAlone) {
    const uint32_t a[4] = {0x80000001, 0xFFFFFFFF, 12345, 0x7FFFFFFF};
    const uint32_t c[4] = {1, 2, 3, 4};
    const uint32_t lit[4] = {9, 0xFFFFFFFB, 0, 1000};
    for (const int32_t opcode : {kImad, kUmad}) {
        SCOPED_TRACE(opcode);
        Trial r(GetParam(), {Ins(opcode, {O(0), V(0), Words(lit[0], lit[1], lit[2], lit[3]), V(1)}), Ins(OPCODE_RET)});
        ASSERT_EQ(r.p.result, 0);
        r.In(0, a);
        r.In(1, c);
        r.Go(1);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(r.Out(0, k), a[k] * lit[k] + c[k]) << k;
        if (GetParam() >= 2) {
            EXPECT_EQ(Count(r.p.Mnemonics(), "pmulld"), 1u);
            EXPECT_EQ(Count(r.p.Mnemonics(), "pmuludq") + Count(r.p.Mnemonics(), "pmuldq"), 0u);
        }
    }
    // imul by 1: the low half is the value, the high half its sign; no multiply at all.
    Trial one(GetParam(), {Ins(kImul, {O(0), O(1), V(0), LitInt(1)}), Ins(OPCODE_RET)});
    ASSERT_EQ(one.p.result, 0);
    one.In(0, a);
    one.Go();
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(one.Out(1, k), a[k]) << k;
        EXPECT_EQ(one.Out(0, k), (a[k] & 0x80000000u) ? 0xFFFFFFFFu : 0u) << k;
    }
    if (GetParam() == 1) {
        const auto m = one.p.Mnemonics();
        EXPECT_EQ(Count(m, "imul") + Count(m, "mul") + Count(m, "pmuludq"), 0u);
    }
}

// Results of one component are put in place by a shift; masks x and z with both results read
// are one even-product multiply.
TEST_P(PackedOperations, PairsUnderMasks) {
    const uint32_t a[4] = {0xFFFFFFFF, 0x80000000, 0xFFFFFFFE, 0x12345678};
    const uint32_t b[4] = {0xFFFFFFFF, 0x7FFFFFFF, 0x80000001, 0xFFFFFFFF};
    for (const int32_t opcode : {kUmul, kImul, kUdiv, kIdiv}) {
        for (const uint32_t mask : {0x1u, 0x2u, 0x8u, 0x5u, 0xAu}) {
            SCOPED_TRACE(std::to_string(opcode) + " mask " + std::to_string(mask));
            Trial r(GetParam(), {Ins(opcode, {O(0, mask), O(1, mask), V(0), V(1)}), Ins(OPCODE_RET)});
            ASSERT_EQ(r.p.result, 0);
            r.In(0, a);
            r.In(1, b);
            r.Go();
            for (int c = 0; c < 4; ++c) {
                const bool on = (mask >> c) & 1;
                const Pair want = Reference(opcode, a[c], b[c]);
                EXPECT_EQ(r.Out(0, c), on ? want.first : 0xCDCDCDCDu) << c;
                EXPECT_EQ(r.Out(1, c), on ? want.second : 0xCDCDCDCDu) << c;
            }
            const auto m = r.p.Mnemonics();
            if (opcode == kUmul && mask == 0x5) {
                EXPECT_EQ(Count(m, "pmuludq"), 1u);
            }
            // A lone y result moves up by a 64-bit shift, a lone w by a byte shift.
            if ((opcode == kUdiv || opcode == kIdiv) && mask == 0x2) {
                EXPECT_GE(Count(m, "psllq"), 1u);
            }
            if ((opcode == kUdiv || opcode == kIdiv) && mask == 0x8) {
                EXPECT_GE(Count(m, "pslldq"), 1u);
            }
            if (opcode == kImul && mask == 0x5 && GetParam() >= 2) {
                EXPECT_EQ(Count(m, "pmuldq"), 1u);
            }
        }
    }
}

// Eight values live across each pair and per-component shift: the emitters' temporaries push
// some of them out of registers, and every one comes back whole.
TEST_P(PackedOperations, PairsWithManyValuesLive) {
    for (const int32_t opcode : {kUdiv, kIdiv, kImul, kUmul, kIshl}) {
        SCOPED_TRACE(opcode);
        std::vector<DovrShaderInstruction> program = {Decl(OPCODE_DCL_TEMPS, 8)};
        for (int i = 0; i < 8; ++i) program.push_back(Ins(kIadd, {R(i), V(i), LitInt(static_cast<uint32_t>(i))}));
        if (opcode == kIshl)
            program.push_back(Ins(opcode, {O(0), T(0), T(1)}));
        else
            program.push_back(Ins(opcode, {O(0), O(1), T(0), T(1)}));
        program.push_back(Ins(kXor, {R(2), T(2), T(3)}));
        program.push_back(Ins(kXor, {R(4), T(4), T(5)}));
        program.push_back(Ins(kXor, {R(6), T(6), T(7)}));
        program.push_back(Ins(kXor, {R(2), T(2), T(4)}));
        program.push_back(Ins(kXor, {O(2), T(2), T(6)}));
        program.push_back(Ins(OPCODE_MOV, {O(3), T(0)}));
        program.push_back(Ins(OPCODE_MOV, {O(4), T(1)}));
        program.push_back(Ins(OPCODE_RET));
        Trial r(GetParam(), program);
        ASSERT_EQ(r.p.result, 0);
        uint32_t in[8][4];
        for (uint32_t i = 0; i < 8; ++i) {
            for (uint32_t c = 0; c < 4; ++c) in[i][c] = 0x01000193u * (i * 4 + c + 1) ^ (c == 2 ? 0x80000000u : 0u);
            r.In(i, in[i]);
        }
        in[1][3] = 0xFFFFFFFF;  // with the add of 1: a zero divisor
        r.In(1, in[1]);
        r.Go(5);
        for (int c = 0; c < 4; ++c) {
            uint32_t t[8];
            for (uint32_t i = 0; i < 8; ++i) t[i] = in[i][c] + i;
            if (opcode == kIshl) {
                EXPECT_EQ(r.Out(0, c), t[0] << (t[1] & 31)) << c;
            } else {
                const Pair want = Reference(opcode, t[0], t[1]);
                EXPECT_EQ(r.Out(0, c), want.first) << c;
                EXPECT_EQ(r.Out(1, c), want.second) << c;
            }
            EXPECT_EQ(r.Out(2, c), t[2] ^ t[3] ^ t[4] ^ t[5] ^ t[6] ^ t[7]) << c;
            EXPECT_EQ(r.Out(3, c), t[0]) << c;
            EXPECT_EQ(r.Out(4, c), t[1]) << c;
        }
    }
}

// ---------------------------------------------------------------- doubles

bool SameDouble(double got, double want) {
    if (std::isnan(want)) return std::isnan(got);
    return std::memcmp(&got, &want, 8) == 0;
}

TEST_P(PackedOperations, DoubleMinMaxWithNaN) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double a, b;
    };
    const Case cases[] = {{nan, 2.0}, {2.0, nan}, {nan, nan}, {-0.0, 0.0}, {1.0, -1.0}, {-5.0, 3.0}};
    for (const bool min : {true, false}) {
        Trial r(GetParam(), {Ins(min ? kDmin : kDmax, {O(0), V(0), V(1)}), Ins(OPCODE_RET)});
        ASSERT_EQ(r.p.result, 0);
        for (size_t i = 0; i + 1 < std::size(cases); i += 2) {
            r.InDoubles(0, cases[i].a, cases[i + 1].a);
            r.InDoubles(1, cases[i].b, cases[i + 1].b);
            r.Go(1);
            for (int h = 0; h < 2; ++h) {
                const Case& k = cases[i + h];
                // A NaN on one side gives the other side; otherwise the instruction's choice,
                // which gives the second operand for equal values.
                double want = std::isnan(k.b) ? k.a : std::isnan(k.a) ? k.b : (min ? (k.a < k.b ? k.a : k.b) : (k.a > k.b ? k.a : k.b));
                EXPECT_TRUE(SameDouble(r.OutDouble(0, h), want)) << min << " " << k.a << " " << k.b << " gave " << r.OutDouble(0, h);
            }
        }
    }
}

// A literal without NaN is one MINPD; a literal NaN keeps the whole sequence.
TEST_P(PackedOperations, DoubleMinMaxWithLiteral) {
    const auto literal = [](double x, double y) {
        uint32_t w[4];
        std::memcpy(w, &x, 8);
        std::memcpy(w + 2, &y, 8);
        return Words(w[0], w[1], w[2], w[3]);
    };
    Trial plain(GetParam(), {Ins(kDmin, {O(0), V(0), literal(3.0, 3.0)}), Ins(OPCODE_RET)});
    ASSERT_EQ(plain.p.result, 0);
    plain.InDoubles(0, 5.0, -1.0);
    plain.Go(1);
    EXPECT_EQ(plain.OutDouble(0, 0), 3.0);
    EXPECT_EQ(plain.OutDouble(0, 1), -1.0);
    EXPECT_EQ(Count(plain.p.Mnemonics(), "minpd"), 1u);
    EXPECT_EQ(Count(plain.p.Mnemonics(), "cmppd") + Count(plain.p.Mnemonics(), "cmpunordpd"), 0u);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    Trial withNaN(GetParam(), {Ins(kDmin, {O(0), V(0), literal(nan, 3.0)}), Ins(OPCODE_RET)});
    ASSERT_EQ(withNaN.p.result, 0);
    withNaN.InDoubles(0, 5.0, 4.0);
    withNaN.Go(1);
    EXPECT_EQ(withNaN.OutDouble(0, 0), 5.0);
    EXPECT_EQ(withNaN.OutDouble(0, 1), 3.0);
}

TEST_P(PackedOperations, DoubleSelectByTheFirstTwoWords) {
    Trial r(GetParam(), {Ins(kDmovc, {O(0), V(0), V(1), V(2)}), Ins(OPCODE_RET)});
    ASSERT_EQ(r.p.result, 0);
    const uint32_t conditions[][4] = {{0, 1, 1, 1}, {0x80000000, 0, 0, 0}, {0, 0, 1, 1}, {5, 5, 0, 0}};
    for (const auto& cond : conditions) {
        r.In(0, cond);
        r.InDoubles(1, 1.5, 2.5);
        r.InDoubles(2, -7.0, -8.0);
        r.Go(1);
        EXPECT_EQ(r.OutDouble(0, 0), cond[0] != 0 ? 1.5 : -7.0);
        EXPECT_EQ(r.OutDouble(0, 1), cond[1] != 0 ? 2.5 : -8.0);
    }
    // Both values one register: only a move.
    Trial same(GetParam(), {Ins(kDmovc, {O(0), V(0), V(1), V(1)}), Ins(OPCODE_RET)});
    ASSERT_EQ(same.p.result, 0);
    const uint32_t cond[4] = {0, 1, 0, 0};
    same.In(0, cond);
    same.InDoubles(1, 1.5, 2.5);
    same.Go(1);
    EXPECT_EQ(same.OutDouble(0, 0), 1.5);
    EXPECT_EQ(same.OutDouble(0, 1), 2.5);
    EXPECT_EQ(Count(same.p.Mnemonics(), "pcmpeqd"), 0u);
}

TEST_P(PackedOperations, DoubleFraction) {
    Trial r(GetParam(), {Ins(kDfrc, {O(0), V(0)}), Ins(OPCODE_RET)});
    ASSERT_EQ(r.p.result, 0);
    const double values[] = {-1e-20, -0.25, 3.0, 2.75, -1e300, 0x1p52 + 1};
    for (size_t i = 0; i < std::size(values); i += 2) {
        r.InDoubles(0, values[i], values[i + 1]);
        r.Go(1);
        for (int h = 0; h < 2; ++h) {
            const double x = values[i + h];
            double want = x - std::floor(x);
            if (want == 1.0) want = 0.99999999999999989;
            EXPECT_EQ(r.OutDouble(0, h), want) << x;
        }
    }
}

// ---------------------------------------------------------------- resource queries

// A descriptor with mip records: width at 64 m + 8, height + 12, depth + 16, array size + 0.
struct Descriptor {
    alignas(16) VdxResourceDesc desc;
    Descriptor(int32_t mips) {
        uint8_t* b = reinterpret_cast<uint8_t*>(&desc);
        std::memcpy(b + 4, &mips, 4);
        const int32_t samples = 4;
        std::memcpy(b + 904, &samples, 4);
        for (int32_t m = 0; m < mips; ++m) {
            const int32_t f[4] = {6 + m, 64 >> m, 32 >> m, 16 >> m};  // array, width, height, depth
            std::memcpy(b + 64 * m, &f[0], 4);
            std::memcpy(b + 64 * m + 8, &f[1], 12);
        }
    }
};

ShaderOperand Resource(int32_t slot) { return Swz(OPERAND_TYPE_RESOURCE, slot, 0, 1, 2, 3); }

DovrShaderInstruction Resinfo(ShaderOperand level, uint32_t returnType, uint32_t mask = 0xF) {
    DovrShaderInstruction ins = Ins(kResinfo, {O(0, mask), level, Resource(0)});
    ins.declWord0 = returnType;
    return ins;
}

TEST_P(PackedOperations, ResinfoByDimensionAndMipLevel) {
    struct Case {
        uint32_t dimension;
        int32_t y, z;  // -1: always 0; 0 array size; 12 height; 16 depth
    };
    const Case cases[] = {{2, -1, -1}, {7, 0, -1}, {3, 12, -1}, {5, 12, 16}, {8, 12, 0}};
    Descriptor d(4);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.dimension);
        Trial r(GetParam(), {SlotDecl(OPCODE_DCL_RESOURCE, 0, k.dimension), Resinfo(Select(V(0), 0), 2), Ins(OPCODE_RET)});
        ASSERT_EQ(r.p.result, 0);
        for (const int32_t level : {0, 3, 4, 20, -1}) {
            SCOPED_TRACE(level);
            const uint32_t in[4] = {static_cast<uint32_t>(level), 0, 0, 0};
            r.In(0, in);
            r.p.BindResource(0, &d.desc);
            r.Go(1);
            const bool inside = level >= 0 && level < 4;
            const auto field = [&](int32_t offset) -> uint32_t {
                if (!inside || offset < 0) return 0;
                uint32_t v;
                std::memcpy(&v, reinterpret_cast<const uint8_t*>(&d.desc) + 64 * level + offset, 4);
                return v;
            };
            EXPECT_EQ(r.Out(0, 0), field(8));
            EXPECT_EQ(r.Out(0, 1), field(k.y));
            EXPECT_EQ(r.Out(0, 2), field(k.z));
            EXPECT_EQ(r.Out(0, 3), 4u);
        }
    }
    // A slot with no descriptor reads zeros instead of address 0.
    Trial none(GetParam(), {SlotDecl(OPCODE_DCL_RESOURCE, 0, 3), Resinfo(Select(V(0), 0), 2), Ins(OPCODE_RET)});
    ASSERT_EQ(none.p.result, 0);
    const uint32_t zero[4] = {};
    none.In(0, zero);
    none.Go(1);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(none.Out(0, c), 0u) << c;
}

// The mip level as an immediate (one value, or four with x the level) or through a swizzle:
// the level is component x of what the operand reads.
TEST_P(PackedOperations, ResinfoWithAnImmediateOrSwizzledMipLevel) {
    Descriptor d(4);
    struct Case {
        const char* name;
        ShaderOperand level;
        uint32_t mip;
    };
    const Case cases[] = {{"one immediate", jittest::Imm(1), 1},
                          {"four immediates", Words(2, 0, 9, 9), 2},
                          {"immediate past the levels", jittest::Imm(4), 4},
                          {"swizzle", V(0, 2, 2, 2, 2), 3}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Trial r(GetParam(), {SlotDecl(OPCODE_DCL_RESOURCE, 0, 3), Resinfo(k.level, 2), Ins(OPCODE_RET)});
        ASSERT_EQ(r.p.result, 0);
        const uint32_t in[4] = {0, 0, 3, 0};
        r.In(0, in);
        r.p.BindResource(0, &d.desc);
        r.Go(1);
        const bool inside = k.mip < 4;
        EXPECT_EQ(r.Out(0, 0), inside ? 64u >> k.mip : 0u);
        EXPECT_EQ(r.Out(0, 1), inside ? 32u >> k.mip : 0u);
        EXPECT_EQ(r.Out(0, 2), 0u);
        EXPECT_EQ(r.Out(0, 3), 4u);
    }
}

TEST_P(PackedOperations, ResinfoFloatAndReciprocal) {
    Descriptor d(2);
    // texture3d at mip 1: 32, 16, 8; two mip levels.
    const uint32_t one[4] = {1, 0, 0, 0};
    Trial f(GetParam(), {SlotDecl(OPCODE_DCL_RESOURCE, 0, 5), Resinfo(Select(V(0), 0), 0), Ins(OPCODE_RET)});
    ASSERT_EQ(f.p.result, 0);
    f.In(0, one);
    f.p.BindResource(0, &d.desc);
    f.Go(1);
    const float plain[4] = {32, 16, 8, 2};
    for (int c = 0; c < 4; ++c) EXPECT_EQ(f.p.Output(0, c), plain[c]) << c;
    // texture2d: x, y reciprocals, z the float 0 and w the count.
    Trial rcp(GetParam(), {SlotDecl(OPCODE_DCL_RESOURCE, 0, 3), Resinfo(Select(V(0), 0), 1), Ins(OPCODE_RET)});
    ASSERT_EQ(rcp.p.result, 0);
    rcp.In(0, one);
    rcp.p.BindResource(0, &d.desc);
    rcp.Go(1);
    const float want[4] = {1.0f / 32, 1.0f / 16, 0, 2};
    for (int c = 0; c < 4; ++c) EXPECT_EQ(rcp.p.Output(0, c), want[c]) << c;
    // A texture1d query reads nothing for y and z.
    Trial flat(GetParam(), {SlotDecl(OPCODE_DCL_RESOURCE, 0, 2), Resinfo(Select(V(0), 0), 2, 0x6), Ins(OPCODE_RET)});
    ASSERT_EQ(flat.p.result, 0);
    EXPECT_EQ(Count(flat.p.Mnemonics(), "movd"), 0u);
    flat.In(0, one);
    flat.p.BindResource(0, &d.desc);
    flat.Go(1);
    EXPECT_EQ(flat.Out(0, 1), 0u);
    EXPECT_EQ(flat.Out(0, 2), 0u);
}

TEST_P(PackedOperations, Sampleinfo) {
    Descriptor d(1);
    for (const uint32_t returnType : {0u, 1u}) {
        for (const uint32_t mask : {0xFu, 0x2u}) {
            SCOPED_TRACE(std::to_string(returnType) + " " + std::to_string(mask));
            DovrShaderInstruction ins = Ins(kSampleinfo, {O(0, mask), Resource(0)});
            ins.declWord0 = returnType;
            Trial r(GetParam(), {SlotDecl(OPCODE_DCL_RESOURCE, 0, 4), ins, Ins(OPCODE_RET)});
            ASSERT_EQ(r.p.result, 0);
            r.p.BindResource(0, &d.desc);
            r.Go(1);
            const uint32_t count = returnType == 0 ? Bits(4.0f) : 4u;
            for (int c = 0; c < 4; ++c) {
                const bool on = (mask >> c) & 1;
                EXPECT_EQ(r.Out(0, c), !on ? 0xCDCDCDCDu : c == 0 ? count : 0u) << c;
            }
        }
    }
}

// ---------------------------------------------------------------- descriptor routines

struct CallLog {
    int calls = 0;
    int which = -1;
    uint64_t args[4] = {};
};
CallLog gLog;

// A load routine that records its call and answers (K, 1, 2, 3) in the result block.
template <int K>
__attribute__((ms_abi, noinline)) void Recorder(uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4) {
    ++gLog.calls;
    gLog.which = K;
    const uint64_t a[4] = {a1, a2, a3, a4};
    std::memcpy(gLog.args, a, sizeof a);
    const uint32_t result[4] = {static_cast<uint32_t>(K), 1, 2, 3};
    std::memcpy(reinterpret_cast<void*>(a3), result, sizeof result);
}
template <int... K>
void FillRoutinesAt(VdxResourceDesc& desc, uint32_t first, std::integer_sequence<int, K...>) {
    ((desc.RoutineAt(first + 8 * K) = reinterpret_cast<void*>(&Recorder<K>)), ...);
}

// "ld" at width 1 calls the routine of its mip level (w of the address, 0 to 14); the routine's
// answer is the result.
TEST_P(PackedOperations, LoadCallsTheRoutineOfItsMipLevel) {
    Trial r(GetParam(), {SlotDecl(OPCODE_DCL_RESOURCE, 0, 3), Ins(kLd, {O(0), V(0), Resource(0)}), Ins(OPCODE_RET)});
    ASSERT_EQ(r.p.result, 0);
    VdxResourceDesc desc;
    FillRoutinesAt(desc, ResourceRoutineOffset::kLoad1, std::make_integer_sequence<int, 15>());
    r.p.BindResource(0, &desc);
    struct Case {
        int32_t mip, routine;
    };
    for (const Case& k : {Case{3, 3}, Case{20, 14}, Case{-1, 14}, Case{0, 0}}) {
        SCOPED_TRACE(k.mip);
        const uint32_t address[4] = {5, 6, 0, static_cast<uint32_t>(k.mip)};
        r.In(0, address);
        gLog = {};
        r.Go(1);
        ASSERT_EQ(gLog.calls, 1);
        EXPECT_EQ(gLog.which, k.routine);
        EXPECT_EQ(gLog.args[0], reinterpret_cast<uint64_t>(&desc));
        const uint32_t want[4] = {static_cast<uint32_t>(k.routine), 1, 2, 3};
        for (int c = 0; c < 4; ++c) EXPECT_EQ(r.Out(0, c), want[c]) << c;
    }
    // A buffer has one routine whatever w says.
    Trial buffer(GetParam(), {SlotDecl(OPCODE_DCL_RESOURCE, 0, 1), Ins(kLd, {O(0), V(0), Resource(0)}), Ins(OPCODE_RET)});
    ASSERT_EQ(buffer.p.result, 0);
    buffer.p.BindResource(0, &desc);
    const uint32_t element[4] = {9, 0, 0, 5};
    buffer.In(0, element);
    gLog = {};
    buffer.Go(1);
    ASSERT_EQ(gLog.calls, 1);
    EXPECT_EQ(gLog.which, 0);
    // No descriptor: nothing is called and the result reads 0.
    r.p.BindResource(0, nullptr);
    gLog = {};
    r.Go(1);
    EXPECT_EQ(gLog.calls, 0);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(r.Out(0, c), 0u) << c;
}

// "bufinfo" reads the element count; a slot with no descriptor reads the fallback word (0).
TEST_P(PackedOperations, BufferInfo) {
    Trial r(GetParam(), {SlotDecl(OPCODE_DCL_RESOURCE, 0, 1), Ins(kBufinfo, {O(0), Resource(0)}), Ins(OPCODE_RET)});
    ASSERT_EQ(r.p.result, 0);
    VdxResourceDesc desc;
    desc.View.ElementCount = 100;
    r.p.BindResource(0, &desc);
    r.Go(1);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(r.Out(0, c), 100u) << c;
    r.p.BindResource(0, nullptr);
    r.Go(1);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(r.Out(0, c), 0u) << c;
}

// "ld2dms" (no offsets) calls the multisample routine of the address's mip level with the sample
// index passed in its own block.
TEST_P(PackedOperations, MultisampleLoadThroughTheDescriptor) {
    DovrShaderInstruction ins = Ins(kLd2dms, {O(0), V(0), Resource(0), Select(V(1), 0)});
    Trial r(GetParam(), {SlotDecl(OPCODE_DCL_RESOURCE, 0, 4), ins, Ins(OPCODE_RET)});
    ASSERT_EQ(r.p.result, 0);
    VdxResourceDesc desc;
    FillRoutinesAt(desc, 0x568, std::make_integer_sequence<int, 15>());
    r.p.BindResource(0, &desc);
    const uint32_t address[4] = {1, 2, 0, 2};
    const uint32_t sample[4] = {3, 0, 0, 0};
    r.In(0, address);
    r.In(1, sample);
    gLog = {};
    r.Go(1);
    ASSERT_EQ(gLog.calls, 1);
    EXPECT_EQ(gLog.which, 2);
    EXPECT_EQ(gLog.args[0], reinterpret_cast<uint64_t>(&desc));
    const uint32_t want[4] = {2, 1, 2, 3};
    for (int c = 0; c < 4; ++c) EXPECT_EQ(r.Out(0, c), want[c]) << c;
}

CallLog gPositionLog;
__attribute__((ms_abi, noinline)) void PositionRecorder(uint64_t result, uint64_t argument) {
    ++gPositionLog.calls;
    gPositionLog.args[0] = result;
    gPositionLog.args[1] = argument;
    const float position[4] = {0.25f, -0.25f, 0, 0};
    std::memcpy(reinterpret_cast<void*>(result), position, sizeof position);
}

// "samplepos" calls the descriptor's sample-position routine; without a descriptor it reads 0.
TEST_P(PackedOperations, SamplePositionThroughTheDescriptor) {
    Trial r(GetParam(), {SlotDecl(OPCODE_DCL_RESOURCE, 0, 4), Ins(kSamplepos, {O(0), Resource(0), Select(V(0), 0)}),
                         Ins(OPCODE_RET)});
    ASSERT_EQ(r.p.result, 0);
    VdxResourceDesc desc;
    desc.RoutineAt(1648) = reinterpret_cast<void*>(&PositionRecorder);  // the width-1 column
    r.p.BindResource(0, &desc);
    const uint32_t index[4] = {1, 0, 0, 0};
    r.In(0, index);
    gPositionLog = {};
    r.Go(1);
    ASSERT_EQ(gPositionLog.calls, 1);
    EXPECT_EQ(*reinterpret_cast<const uint32_t*>(gPositionLog.args[1]), 1u);
    EXPECT_EQ(r.p.Output(0, 0), 0.25f);
    EXPECT_EQ(r.p.Output(0, 1), -0.25f);
    r.p.BindResource(0, nullptr);
    gPositionLog = {};
    r.Go(1);
    EXPECT_EQ(gPositionLog.calls, 0);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(r.Out(0, c), 0u) << c;
}

// An immediate sample index reaches the routine as the word it names.
TEST_P(PackedOperations, SamplePositionOfAnImmediateIndex) {
    Trial r(GetParam(), {SlotDecl(OPCODE_DCL_RESOURCE, 0, 4), Ins(kSamplepos, {O(0), Resource(0), jittest::Imm(3)}),
                         Ins(OPCODE_RET)});
    ASSERT_EQ(r.p.result, 0);
    VdxResourceDesc desc;
    desc.RoutineAt(1648) = reinterpret_cast<void*>(&PositionRecorder);
    r.p.BindResource(0, &desc);
    gPositionLog = {};
    r.Go(1);
    ASSERT_EQ(gPositionLog.calls, 1);
    EXPECT_EQ(*reinterpret_cast<const uint32_t*>(gPositionLog.args[1]), 3u);
    EXPECT_EQ(r.p.Output(0, 0), 0.25f);
}

// Around every CALL of a listing: a SUB RSP of at least the 32-byte home area right before it
// (stack arguments may be stored in between) and an ADD RSP of the same amount right after it,
// so RSP is as it was once the call is over.
void ExpectCallsRestoreRsp(const std::vector<std::string>& texts, int32_t reserved) {
    const auto amount = [](const std::string& t, const char* op) -> int32_t {
        const std::string start = std::string(op) + " rsp, ";
        if (t.rfind(start, 0) != 0) return -1;
        return static_cast<int32_t>(std::stoul(t.substr(start.size()), nullptr, 0));
    };
    size_t calls = 0;
    for (size_t i = 0; i < texts.size(); ++i) {
        if (texts[i].rfind("call ", 0) != 0) continue;
        ++calls;
        int32_t before = -1;
        for (size_t j = i; j-- > 0 && before < 0;) before = amount(texts[j], "sub");
        ASSERT_LT(i + 1, texts.size());
        EXPECT_EQ(before, reserved) << texts[i];
        EXPECT_EQ(amount(texts[i + 1], "add"), reserved) << texts[i];
    }
    EXPECT_GT(calls, 0u);
}

// A routine with five arguments that records them; its fifth one comes from the stack. It also
// notes whether the stack was 16-byte aligned at the call.
struct FiveArguments {
    int calls = 0;
    bool aligned = false;
    uint64_t args[5] = {};
};
FiveArguments gFive;
template <int K>
__attribute__((ms_abi, noinline)) void FiveRecorder(uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4, uint64_t a5) {
    ++gFive.calls;
    gFive.aligned = reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) % 16 == 0;
    const uint64_t a[5] = {a1, a2, a3, a4, a5};
    std::memcpy(gFive.args, a, sizeof a);
    const uint32_t result[4] = {static_cast<uint32_t>(K), 7, 8, 9};
    std::memcpy(reinterpret_cast<void*>(a3), result, sizeof result);
}
template <int... K>
void FillFiveAt(VdxResourceDesc& desc, uint32_t first, std::integer_sequence<int, K...>) {
    ((desc.RoutineAt(first + 8 * K) = reinterpret_cast<void*>(&FiveRecorder<K>)), ...);
}

// An entry's routine limit L: a mip level below it takes routine 14, like one past 14 or below
// 0; the levels from L to 14 take their own routine.
TEST_P(PackedOperations, LoadRoutineBelowTheEntryLimit) {
    Trial r(GetParam(), {SlotDecl(OPCODE_DCL_RESOURCE, 0, 3), Ins(kLd, {O(0), V(0), Resource(0)}), Ins(OPCODE_RET)});
    ASSERT_EQ(r.p.result, 0);
    VdxResourceDesc desc;
    FillRoutinesAt(desc, ResourceRoutineOffset::kLoad1, std::make_integer_sequence<int, 15>());
    r.p.BindResource(0, &desc);
    const int32_t limit = 2;
    std::memcpy(r.p.SlotAddress(8, 0) + 12, &limit, 4);
    struct Case {
        int32_t mip, routine;
    };
    for (const Case& k : {Case{3, 3}, Case{2, 2}, Case{1, 14}, Case{0, 14}, Case{20, 14}, Case{-1, 14}, Case{14, 14}}) {
        SCOPED_TRACE(k.mip);
        const uint32_t address[4] = {5, 6, 0, static_cast<uint32_t>(k.mip)};
        r.In(0, address);
        gLog = {};
        r.Go(1);
        ASSERT_EQ(gLog.calls, 1);
        EXPECT_EQ(gLog.which, k.routine);
        // The coordinates block with the mip word, then the result block.
        EXPECT_EQ(reinterpret_cast<const uint32_t*>(gLog.args[1])[3], static_cast<uint32_t>(k.mip));
        EXPECT_EQ(r.Out(0, 0), static_cast<uint32_t>(k.routine));
    }
    ExpectCallsRestoreRsp(r.p.Texts(), 32);
}

// ld2dms without offsets: four arguments, the sample index's block in R9. With offsets: R9
// points at the packed offsets (in both halves of a 64-bit constant) and the sample index's
// block is the fifth argument, on the stack above the home area. Both reserve 48 bytes.
TEST_P(PackedOperations, MultisampleLoadWithAndWithoutOffsets) {
    for (const bool withOffsets : {false, true}) {
        SCOPED_TRACE(withOffsets ? "offsets" : "no offsets");
        DovrShaderInstruction ins = Ins(kLd2dms, {O(0), V(0), Resource(0), Select(V(1), 2)});
        if (withOffsets) ins.texelOffset[0] = 1, ins.texelOffset[1] = -2, ins.texelOffset[2] = 3;
        Trial r(GetParam(), {SlotDecl(OPCODE_DCL_RESOURCE, 0, 4), ins, Ins(OPCODE_RET)});
        ASSERT_EQ(r.p.result, 0);
        VdxResourceDesc desc;
        FillFiveAt(desc, withOffsets ? 1264 : 1384, std::make_integer_sequence<int, 15>());
        r.p.BindResource(0, &desc);
        const uint32_t address[4] = {1, 2, 0, 3};
        const uint32_t sample[4] = {0, 0, 5, 0};
        r.In(0, address);
        r.In(1, sample);
        gFive = {};
        r.Go(1);
        ASSERT_EQ(gFive.calls, 1);
        EXPECT_TRUE(gFive.aligned);
        EXPECT_EQ(gFive.args[0], reinterpret_cast<uint64_t>(&desc));
        EXPECT_EQ(reinterpret_cast<const uint32_t*>(gFive.args[1])[3], 3u);
        const uint64_t sampleBlock = withOffsets ? gFive.args[4] : gFive.args[3];
        EXPECT_EQ(*reinterpret_cast<const uint32_t*>(sampleBlock), 5u);
        if (withOffsets) {
            const uint32_t packed = 0x01u | (0xFEu << 8) | (0x03u << 16);
            const uint32_t* constant = reinterpret_cast<const uint32_t*>(gFive.args[3]);
            EXPECT_EQ(constant[0], packed);
            EXPECT_EQ(constant[1], packed);
        }
        const uint32_t want[4] = {3, 7, 8, 9};
        for (int c = 0; c < 4; ++c) EXPECT_EQ(r.Out(0, c), want[c]) << c;
        ExpectCallsRestoreRsp(r.p.Texts(), 48);
    }
}

// samplepos reserves the home area although it passes two arguments.
TEST_P(PackedOperations, SamplePositionReservesTheHomeArea) {
    Trial r(GetParam(), {SlotDecl(OPCODE_DCL_RESOURCE, 0, 4), Ins(kSamplepos, {O(0), Resource(0), Select(V(0), 0)}),
                         Ins(OPCODE_RET)});
    ASSERT_EQ(r.p.result, 0);
    ExpectCallsRestoreRsp(r.p.Texts(), 32);
}

// t[r0.y]: each query and call reads the descriptor of the slot r0.y names (slot 1; slot 0
// holds another), the index taken from a register. The index register may be one of the call's
// argument registers (RCX in these blocks); its scaled copy is what the call's entry operands
// use, so loading the arguments cannot destroy it.
TEST_P(PackedOperations, RegisterIndexedResources) {
    ShaderOperand rel = Resource(0);
    rel.indexRepresentation[0] = INDEX_RELATIVE;
    rel.index[0].relativeType = OPERAND_TYPE_TEMP;
    rel.index[0].relativeRegister = 0;
    rel.index[0].relativeComponent = 1;
    Descriptor zero(1), one(3);
    zero.desc.View.ElementCount = 11;
    one.desc.View.ElementCount = 22;
    FillRoutinesAt(one.desc, ResourceRoutineOffset::kLoad1, std::make_integer_sequence<int, 15>());
    FillRoutinesAt(one.desc, 0x568, std::make_integer_sequence<int, 15>());
    one.desc.RoutineAt(1648) = reinterpret_cast<void*>(&PositionRecorder);
    struct Case {
        const char* name;
        DovrShaderInstruction ins;
        uint32_t dimension;
        std::vector<uint32_t> want;
    };
    DovrShaderInstruction resinfo = Ins(kResinfo, {O(0), Select(V(0), 0), rel});
    resinfo.declWord0 = 2;
    DovrShaderInstruction sampleinfo = Ins(kSampleinfo, {O(0), rel});
    sampleinfo.declWord0 = 1;
    const Case cases[] = {
        {"resinfo", resinfo, 3, {64, 32, 0, 3}},
        {"sampleinfo", sampleinfo, 4, {4, 0, 0, 0}},
        {"bufinfo", Ins(kBufinfo, {O(0), rel}), 1, {22, 22, 22, 22}},
        {"ld", Ins(kLd, {O(0), V(0), rel}), 3, {2, 1, 2, 3}},
        {"ld2dms", Ins(kLd2dms, {O(0), V(0), rel, Select(V(0), 0)}), 4, {2, 1, 2, 3}},
        {"samplepos", Ins(kSamplepos, {O(0), rel, Select(V(0), 0)}), 4, {Bits(0.25f), Bits(-0.25f), 0, 0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Trial r(GetParam(), {Decl(OPCODE_DCL_TEMPS, 1), SlotDecl(OPCODE_DCL_RESOURCE, 0, k.dimension),
                             SlotDecl(OPCODE_DCL_RESOURCE, 1, k.dimension), Ins(OPCODE_MOV, {R(0), V(1)}), k.ins,
                             Ins(OPCODE_RET)});
        EXPECT_EQ(r.p.result, 0);
        if (r.p.result != 0) continue;
        r.p.BindResource(0, &zero.desc);
        r.p.BindResource(1, &one.desc);
        const uint32_t coordinates[4] = {0, 0, 0, 2}, index[4] = {0, 1, 0, 0};
        r.In(0, coordinates);
        r.In(1, index);
        gLog = {};
        r.Go(1);
        for (int c = 0; c < 4; ++c) EXPECT_EQ(r.Out(0, c), k.want[static_cast<size_t>(c)]) << c;
        // The slot index, read into a general register (an argument register when it comes
        // first), is scaled by an IMUL into a register that loading the arguments leaves alone.
        size_t scaled = 0;
        for (const std::string& t : r.p.Texts()) {
            if (t.rfind("imul ", 0) != 0) continue;
            ++scaled;
            for (const char* argument : {"imul rcx", "imul rdx", "imul r8,", "imul r9,"})
                EXPECT_NE(t.rfind(argument, 0), 0u) << t;
        }
        EXPECT_EQ(scaled, 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, PackedOperations, ::testing::Values(1, 2, 3));

}  // namespace
