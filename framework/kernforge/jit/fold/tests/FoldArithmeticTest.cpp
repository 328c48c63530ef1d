// The per-value folding rules against hand-computed bits.
#include "framework/kernforge/jit/fold/FoldArithmetic.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "framework/kernforge/jit/fold/ConstantFolder.h"

namespace WGFShaderCompiler::fold {
namespace {

// Each test passes raw bit patterns to the folding functions and compares the returned bits,
// mostly for exact equality. Comparing bits keeps -0.0 apart from +0.0 and pins which NaN comes
// back, neither of which a floating-point comparison can do. FB and DB turn readable literals into
// those patterns. The checks stay independent of each other, apart from the half conversions,
// where one loop feeds the result of one conversion into its inverse.
uint32_t FB(float f) { return std::bit_cast<uint32_t>(f); }
uint64_t DB(double d) { return std::bit_cast<uint64_t>(d); }
constexpr float kInfF = std::numeric_limits<float>::infinity();
// A quiet NaN with extra mantissa bits set, so a function that returns its NaN input unchanged can
// be told from one that substitutes a fixed NaN.
constexpr uint32_t kNaNBits = 0x7FC01234u;

TEST(FoldArithmeticTest, SinglePrecisionRounding) {
    // Some inputs catch common shortcuts. 0.49999997f is the largest float below 0.5: adding 0.5
    // and truncating would give 1, because the sum itself rounds up to 1.0. 8388607.5f is 2^23 -
    // 0.5, the last float with a fraction, and its tie goes to the even neighbour 8388608.
    struct Case {
        float x;
        Rounding mode;
        uint32_t expected;
    } cases[] = {
        {2.5f, Rounding::NearestEven, FB(2.0f)},
        {3.5f, Rounding::NearestEven, FB(4.0f)},
        {-0.4f, Rounding::NearestEven, FB(-0.0f)},
        {-2.5f, Rounding::NearestEven, FB(-2.0f)},
        {0.49999997f, Rounding::NearestEven, FB(0.0f)},
        {8388609.0f, Rounding::NearestEven, FB(8388609.0f)},  // at 2^23 and above: unchanged
        {-0.5f, Rounding::TowardPlusInfinity, FB(-0.0f)},
        {0.25f, Rounding::TowardPlusInfinity, FB(1.0f)},
        {-1.75f, Rounding::TowardPlusInfinity, FB(-1.0f)},
        {-0.5f, Rounding::TowardMinusInfinity, FB(-1.0f)},
        {1.75f, Rounding::TowardMinusInfinity, FB(1.0f)},
        {-2.7f, Rounding::TowardZero, FB(-2.0f)},
        {-0.7f, Rounding::TowardZero, FB(-0.0f)},
        {16777216.0f, Rounding::TowardPlusInfinity, FB(16777216.0f)},  // 2^24 and above: unchanged
        {8388607.5f, Rounding::NearestEven, FB(8388608.0f)},
        {-kInfF, Rounding::TowardMinusInfinity, FB(-kInfF)},
    };
    for (const Case& c : cases) EXPECT_EQ(RoundFloat(FB(c.x), c.mode), c.expected) << c.x << " mode " << int(c.mode);
    EXPECT_EQ(RoundFloat(kNaNBits, Rounding::TowardZero), kNaNBits);  // the same NaN
}

TEST(FoldArithmeticTest, DoublePrecisionRounding) {
    EXPECT_EQ(RoundDouble(DB(3.5), Rounding::NearestEven), DB(4.0));
    // 3.0e9 exceeds the signed 32-bit range, so rounding by way of an int would fail here. The tie
    // goes down because 3000000000 is even.
    EXPECT_EQ(RoundDouble(DB(3.0e9 + 0.5), Rounding::NearestEven), DB(3.0e9));
    EXPECT_EQ(RoundDouble(DB(-1e15 - 0.5), Rounding::TowardMinusInfinity), DB(-1e15 - 1));
    EXPECT_EQ(RoundDouble(DB(-0.25), Rounding::TowardPlusInfinity), DB(-0.0));
    EXPECT_EQ(RoundDouble(DB(9007199254740994.0), Rounding::TowardZero), DB(9007199254740994.0));
    // 2^52 - 0.5 is the last double with a fraction; the tie between 4503599627370495 and 2^52
    // goes to the even one.
    EXPECT_EQ(RoundDouble(DB(4503599627370495.5), Rounding::NearestEven), DB(4503599627370496.0));
}

TEST(FoldArithmeticTest, Fraction) {
    // x - floor(x) would be 1 - 1e-10, which rounds to 1.0f. The result must stay below 1, so the
    // largest float under 1 is expected.
    EXPECT_EQ(FractionFloat(FB(-1.0e-10f)), 0x3F7FFFFFu);
    EXPECT_EQ(FractionFloat(FB(16777216.0f)), 0u);
    // Infinity and NaN both give all ones here, whereas RoundFloat returns a NaN input unchanged.
    EXPECT_EQ(FractionFloat(FB(kInfF)), 0xFFFFFFFFu);
    EXPECT_EQ(FractionFloat(kNaNBits), 0xFFFFFFFFu);
    // The floor is -2, so the fraction is -1.25 + 2 = 0.75; a fraction is not negative even for
    // negative input.
    EXPECT_EQ(FractionFloat(FB(-1.25f)), FB(0.75f));
    EXPECT_EQ(FractionFloat(FB(2.5f)), FB(0.5f));
    EXPECT_EQ(FractionDouble(DB(-1.0e-20)), 0x3FEFFFFFFFFFFFFFull);
    EXPECT_EQ(FractionDouble(DB(-std::numeric_limits<double>::infinity())), ~uint64_t{0});
    EXPECT_EQ(FractionDouble(DB(1e300)), 0u);
    EXPECT_EQ(FractionDouble(DB(7.125)), DB(0.125));
}

TEST(FoldArithmeticTest, MinimumAndMaximumKeepTheirNaNAndZeroRules) {
    const uint32_t nan = kNaNBits;
    // The zeros compare equal, so a bare less-than would return a result that depends on operand
    // order. Both orders are tested to pin -0 as the smaller.
    EXPECT_EQ(MinimumFloat(FB(0.0f), FB(-0.0f)), FB(-0.0f));
    EXPECT_EQ(MinimumFloat(FB(-0.0f), FB(0.0f)), FB(-0.0f));
    EXPECT_EQ(MaximumFloat(FB(-0.0f), FB(0.0f)), FB(0.0f));
    EXPECT_EQ(MaximumFloat(FB(0.0f), FB(-0.0f)), FB(0.0f));
    // With one NaN operand the other operand is the result, whichever side the NaN is on.
    EXPECT_EQ(MinimumFloat(nan, FB(3.0f)), FB(3.0f));
    EXPECT_EQ(MinimumFloat(FB(3.0f), nan), FB(3.0f));
    EXPECT_EQ(MaximumFloat(nan, FB(3.0f)), FB(3.0f));
    EXPECT_EQ(MaximumFloat(FB(3.0f), nan), FB(3.0f));
    EXPECT_EQ(MinimumFloat(FB(-2.0f), FB(1.0f)), FB(-2.0f));
    EXPECT_EQ(MaximumFloat(FB(-2.0f), FB(1.0f)), FB(1.0f));
    EXPECT_EQ(MinimumDouble(DB(0.0), DB(-0.0)), DB(-0.0));
    EXPECT_EQ(MaximumDouble(DB(1.5), DB(-7.0)), DB(1.5));
}

TEST(FoldArithmeticTest, FloatToIntegerSaturates) {
    EXPECT_EQ(FloatToInt(kNaNBits), 0u);
    EXPECT_EQ(FloatToInt(FB(3.0e9f)), 0x7FFFFFFFu);
    EXPECT_EQ(FloatToInt(FB(-3.0e9f)), 0x80000000u);
    // -2^31 is exactly representable, so this is a true conversion that happens to share its bits
    // with the saturated result above.
    EXPECT_EQ(FloatToInt(FB(-2147483648.0f)), 0x80000000u);
    EXPECT_EQ(FloatToInt(FB(-2.9f)), static_cast<uint32_t>(-2));
    EXPECT_EQ(FloatToInt(FB(-kInfF)), 0x80000000u);
    EXPECT_EQ(FloatToUInt(FB(-1.0f)), 0u);
    EXPECT_EQ(FloatToUInt(FB(5.0e9f)), 0xFFFFFFFFu);
    EXPECT_EQ(FloatToUInt(FB(3.0e9f)), 3000000000u);
    // 2^31 is one past the largest signed value, so a conversion through a signed int would not
    // reach it.
    EXPECT_EQ(FloatToUInt(FB(2147483648.0f)), 0x80000000u);
    EXPECT_EQ(FloatToUInt(FB(7.9f)), 7u);
    EXPECT_EQ(FloatToUInt(kNaNBits), 0u);
}

TEST(FoldArithmeticTest, HalfConversions) {
    EXPECT_EQ(HalfToFloat(0x0001), FB(std::ldexp(1.0f, -24)));
    EXPECT_EQ(HalfToFloat(0xFC00), FB(-kInfF));
    // The half's mantissa 0x201 moves up 13 bits to 0x402000 under an all-ones exponent, giving
    // 0x7FC02000, so the payload survives.
    EXPECT_EQ(HalfToFloat(0x7E01), 0x7FC02000u);
    EXPECT_EQ(HalfToFloat(0x3C00), FB(1.0f));
    EXPECT_EQ(HalfToFloat(0xFFFF3C00u), FB(1.0f));  // only the low 16 bits count
    EXPECT_EQ(HalfToFloat(0x8000), FB(-0.0f));

    // 65520 lies halfway between the largest half, 65504, and 65536. The expected result is 65504,
    // not infinity; only a true infinity converts to one.
    EXPECT_EQ(FloatToHalf(FB(65520.0f)), 0x7BFFu);
    EXPECT_EQ(FloatToHalf(FB(kInfF)), 0x7C00u);
    EXPECT_EQ(FloatToHalf(FB(-kInfF)), 0xFC00u);
    EXPECT_EQ(FloatToHalf(0xFFC00001u), 0xFFFFu);  // NaN, sign kept
    EXPECT_EQ(FloatToHalf(FB(1.0f)), 0x3C00u);
    // 2^-15 is below the smallest normal half, so it becomes a denormal: 512 steps of 2^-24, or
    // 0x0200.
    EXPECT_EQ(FloatToHalf(FB(std::ldexp(1.0f, -15))), 0x0200u);
    EXPECT_EQ(FloatToHalf(FB(-2.0f)), 0xC000u);
    EXPECT_EQ(FloatToHalf(FB(0.0f)), 0u);
    // 1 + 2^-11 lies halfway between the halves 0x3C00 and 0x3C01: toward zero.
    EXPECT_EQ(FloatToHalf(FB(1.0f + std::ldexp(1.0f, -11))), 0x3C00u);
    // This is three quarters of the way to the next half, so it rounds up; plain truncation would
    // give 0x3C00.
    EXPECT_EQ(FloatToHalf(FB(1.0f + 3 * std::ldexp(1.0f, -12))), 0x3C01u);
    // Every half round-trips through float.
    for (uint32_t h = 0; h < 0x10000; ++h) {
        // The nonzero mantissa test skips NaNs only; both infinities, 0x7C00 and 0xFC00, still
        // have to round-trip.
        if ((h & 0x7C00) == 0x7C00 && (h & 0x3FF) != 0) continue;  // NaNs come back as 0x7FFF
        ASSERT_EQ(FloatToHalf(HalfToFloat(h)), h) << std::hex << h;
    }
    const float four[4] = {1.0f, -2.0f, 65520.0f, kInfF};
    uint32_t halves[4];
    // The four-wide form takes floats rather than bits and must agree with the single conversions
    // above, clamping included.
    ConstantFolder::FloatToHalf4(four, halves);
    EXPECT_EQ(halves[0], 0x3C00u);
    EXPECT_EQ(halves[1], 0xC000u);
    EXPECT_EQ(halves[2], 0x7BFFu);
    EXPECT_EQ(halves[3], 0x7C00u);
}

TEST(FoldArithmeticTest, ReciprocalSquareRoot) {
    EXPECT_EQ(ReciprocalSqrtFloat(FB(1.0f)), FB(1.0f));
    EXPECT_EQ(ReciprocalSqrtFloat(FB(0.0f)), FB(kInfF));
    // The zero's sign carries over to the infinity.
    EXPECT_EQ(ReciprocalSqrtFloat(FB(-0.0f)), FB(-kInfF));
    EXPECT_EQ(ReciprocalSqrtFloat(FB(kInfF)), FB(0.0f));
    EXPECT_TRUE(std::isnan(std::bit_cast<float>(ReciprocalSqrtFloat(FB(-4.0f)))));
    // Results that need not be exact get a tolerance; 1, the zeros and infinity above are compared
    // bit for bit.
    EXPECT_NEAR(std::bit_cast<float>(ReciprocalSqrtFloat(FB(4.0f))), 0.5f, 1e-6f);
    EXPECT_NEAR(std::bit_cast<float>(ReciprocalSqrtFloat(FB(0.01f))), 10.0f, 1e-4f);
}

TEST(FoldArithmeticTest, FloatBitTests) {
    EXPECT_TRUE(ConstantFolder::IsFloatNaN(0x7F800001u));
    EXPECT_FALSE(ConstantFolder::IsFloatNaN(0x7F800000u));
    EXPECT_TRUE(ConstantFolder::IsFloatInfinity(0xFF800000u));
    EXPECT_TRUE(ConstantFolder::IsFloatZero(0x80000000u));
    // This is the negative denormal of largest magnitude; the next line takes the smallest normal,
    // one step past the boundary.
    EXPECT_TRUE(ConstantFolder::IsFloatDenormalOrZero(0x807FFFFFu));
    EXPECT_FALSE(ConstantFolder::IsFloatDenormalOrZero(0x00800000u));
    // The only mantissa bit set is in the low 32-bit word, so a test of the high word alone would
    // call this an infinity.
    EXPECT_TRUE(ConstantFolder::IsDoubleNaN(0xFFF0000000000001ull));
    EXPECT_FALSE(ConstantFolder::IsDoubleNaN(0x7FF0000000000000ull));
}

}  // namespace
}  // namespace WGFShaderCompiler::fold
