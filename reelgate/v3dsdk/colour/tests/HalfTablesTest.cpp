/*
 * Checks the conversions between float and 16-bit half floats, and the tables indexed by half code
 * that are built on them. Expected values come from slower, independent versions: fields decoded
 * one by one, a search over the codes, and bisection on the curve parameter. The conversions are
 * tested first because the table tests use FloatToHalf to find an entry and HalfToFloat to learn
 * which value it stands for. Table tests visit the finite codes in rising order of value through
 * HalfCodeAt.
 */
#include "reelgate/v3dsdk/colour/HalfTables.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

using namespace V3DSDK;

namespace {

// The value of a half code from its fields.
float ReferenceHalf(uint16_t h) {
    // One sign bit, five exponent bits, ten mantissa bits. Code 0x3C00 has exponent 15 and
    // mantissa 0, giving 1024 × 2^(15 - 25) = 1.
    const uint32_t sign = h >> 15, exponent = (h >> 10) & 31, mantissa = h & 1023;
    // Infinities and NaNs: the mantissa moves up by 23 - 10 = 13 bits, so a NaN keeps its payload.
    if (exponent == 31)
        return std::bit_cast<float>(sign << 31 | 0x7F800000u | mantissa << 13);
    // Exponent 0 marks the subnormals, which lack the implied leading 1024 and count in steps of
    // 2^-24.
    const float magnitude = exponent == 0 ? std::ldexp(static_cast<float>(mantissa), -24)
                                          : std::ldexp(static_cast<float>(1024 + mantissa),
                                                       static_cast<int>(exponent) - 25);
    // Negating a zero magnitude gives -0, so code 0x8000 keeps its sign.
    return sign ? -magnitude : magnitude;
}

// The half code of a value, truncating toward zero: the largest half not above its magnitude,
// found by searching the positive codes; 65504 for magnitudes beyond the half range.
uint16_t ReferenceToHalf(float f) {
    // Works on the magnitude and puts the sign back at the end, so truncation goes toward zero on
    // both sides. NaN is not handled; the sweep skips non-finite values.
    const float a = std::fabs(f);
    uint16_t code;
    if (a >= 65504.0f) {
        code = 0x7BFF;
    } else {
        uint32_t lo = 0, hi = 0x7BFF;  // invariant: ReferenceHalf(lo) <= a
        while (lo < hi) {
            // Rounds up so that lo = mid always moves on. With lo 4 and hi 5, rounding down would
            // give 4 again and the loop would not end.
            const uint32_t mid = (lo + hi + 1) / 2;
            if (ReferenceHalf(static_cast<uint16_t>(mid)) <= a)
                lo = mid;
            else
                hi = mid - 1;
        }
        code = static_cast<uint16_t>(lo);
    }
    // signbit also sees the sign of -0, which f < 0 would miss.
    return static_cast<uint16_t>(std::signbit(f) ? code | 0x8000 : code);
}

// Compares bits because NaN never equals itself and -0 equals 0 as floats.
bool SameFloat(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }

// The spline of n points evaluated directly: the y of the point whose x is `x`, by bisection on
// the parameter of the segment that holds it.
float SplineAt(const std::vector<float>& p, float x) {
    const size_t n = p.size() / 2;
    std::vector<double> cx, cy;
    // The end points are doubled and followed outward by a reflected one, 2·p0 - p1. At t = 0.5 of
    // the first segment the sum is (0.125·(2·p0 - p1) + 2.875·p0 + 2.875·p0 + 0.125·p1) / 6 = p0,
    // so the curve passes through the end points. At least two points are needed.
    cx.push_back(2 * p[0] - p[2]), cy.push_back(2 * p[1] - p[3]);
    cx.push_back(p[0]), cy.push_back(p[1]);
    for (size_t i = 0; i < n; ++i) cx.push_back(p[2 * i]), cy.push_back(p[2 * i + 1]);
    cx.push_back(p[2 * n - 2]), cy.push_back(p[2 * n - 1]);
    cx.push_back(2 * p[2 * n - 2] - p[2 * n - 4]), cy.push_back(2 * p[2 * n - 1] - p[2 * n - 3]);
    const auto eval = [&](size_t k, double t, const std::vector<double>& c) {
        // Uniform cubic B-spline weights, which add up to 6 for any t; at t = 0 they are 1, 4, 1
        // and 0.
        const double b0 = (1 - t) * (1 - t) * (1 - t), b1 = 3 * t * t * t - 6 * t * t + 4,
                     b2 = -3 * t * t * t + 3 * t * t + 3 * t + 1, b3 = t * t * t;
        return (b0 * c[k] + b1 * c[k + 1] + b2 * c[k + 2] + b3 * c[k + 3]) / 6;
    };
    // The n + 4 control points make n + 1 segments, hence k <= n.
    for (size_t k = 0; k <= n; ++k) {
        if (x < eval(k, 0, cx) || x > eval(k, 1, cx)) continue;
        double lo = 0, hi = 1;
        // Sixty halvings narrow the parameter beyond the precision of a double. The search relies
        // on x rising along the segment.
        for (int i = 0; i < 60; ++i) {
            const double mid = (lo + hi) / 2;
            (eval(k, mid, cx) < x ? lo : hi) = mid;
        }
        return static_cast<float>(eval(k, lo, cy));
    }
    // No segment holds x; a NaN makes any EXPECT_NEAR against it fail.
    return std::numeric_limits<float>::quiet_NaN();
}

}  // namespace

TEST(HalfTables, EveryHalfCodeConverts) {
    for (uint32_t c = 0; c < 65536; ++c) {
        const float want = ReferenceHalf(static_cast<uint16_t>(c));
        ASSERT_TRUE(SameFloat(HalfToFloat(static_cast<uint16_t>(c)), want)) << std::hex << c;
        // Finite codes come back as themselves; the infinities are limited to the largest.
        if (std::isfinite(want)) {
            ASSERT_EQ(FloatToHalf(want), c) << std::hex << c;
        }
    }
    // The conversion never yields an infinity: anything too large stops at 65504, code 0x7BFF,
    // while NaN becomes 0x7E00.
    EXPECT_EQ(FloatToHalf(std::numeric_limits<float>::infinity()), 0x7BFF);
    EXPECT_EQ(FloatToHalf(-std::numeric_limits<float>::infinity()), 0xFBFF);
    EXPECT_EQ(FloatToHalf(1e6f), 0x7BFF);
    EXPECT_EQ(FloatToHalf(-1e6f), 0xFBFF);
    EXPECT_EQ(FloatToHalf(std::numeric_limits<float>::quiet_NaN()), 0x7E00);
}

TEST(HalfTables, FloatsTruncateToTheirHalfCode) {
    // A sweep over the bit patterns of all finite floats, and values around the half range's
    // edges.
    for (uint64_t bits = 0; bits < (uint64_t{1} << 32); bits += 9973) {
        const float f = std::bit_cast<float>(static_cast<uint32_t>(bits));
        if (!std::isfinite(f)) continue;
        ASSERT_EQ(FloatToHalf(f), ReferenceToHalf(f)) << f;
    }
    // Rounding to nearest would turn 65520 into infinity, but truncation keeps 65504. The small
    // values sit around 2^-14, the smallest normal half, and 2^-24, the smallest subnormal, below
    // which the result is zero.
    for (float f : {65504.0f, 65519.99f, 65520.0f, 65536.0f, 6.1035156e-05f, 6.1035e-05f,
                    5.9604645e-08f, 5.96e-08f, 2.9e-08f, 1.0009765f, -0.0f})
        EXPECT_EQ(FloatToHalf(f), ReferenceToHalf(f)) << f;
}

TEST(HalfTables, OrderOfCodesAndBasicTables) {
    // Positions run from -65504 up to 65504. Each sign has 31744 finite codes, so -0 is at 31743
    // and +0 right after it.
    EXPECT_EQ(HalfCodeAt(0), 0xFBFF);
    EXPECT_EQ(HalfCodeAt(31743), 0x8000);
    EXPECT_EQ(HalfCodeAt(31744), 0x0000);
    EXPECT_EQ(HalfCodeAt(63487), 0x7BFF);
    float previous = -std::numeric_limits<float>::infinity();
    for (uint32_t k = 0; k < kFiniteHalfCodes; ++k) {
        const float v = HalfToFloat(HalfCodeAt(k));
        // Not strictly greater, because -0 and +0 are neighbours with equal values.
        ASSERT_GE(v, previous) << k;
        previous = v;
    }

    std::vector<float> identity(kHalfTableSize);
    FillIdentityTable(identity.data());
    // Halves just above 1 are 1/1024 apart, so this is the first entry past 1.
    EXPECT_EQ(FirstValueAboveOne(identity.data()), 1.0f + 1.0f / 1024);
    std::vector<float> flat(kHalfTableSize, 0.5f);
    // If no entry exceeds 1, the result is 1.
    EXPECT_EQ(FirstValueAboveOne(flat.data()), 1.0f);

    std::vector<uint16_t> quantized(kHalfTableSize);
    FillQuantizedIdentityTable(quantized.data());
    EXPECT_EQ(quantized[FloatToHalf(1.0f)], 65535);
    // Values are limited to 0..1, scaled by 65535 and truncated: 0.5 gives 32767.5 and is stored
    // as 32767.
    EXPECT_EQ(quantized[FloatToHalf(0.5f)], 32767);
    EXPECT_EQ(quantized[FloatToHalf(2.0f)], 65535);
    EXPECT_EQ(quantized[FloatToHalf(-0.5f)], 0);
    EXPECT_EQ(quantized[0x7C00], 65535);  // +infinity
    EXPECT_EQ(quantized[0x7E00], 0);      // NaN

    // Five points as x, y pairs. A curve counts as the identity when y equals x at its points,
    // however they are spaced; bent breaks this at (0.25, 0.3).
    const float identityCurve[10] = {0, 0, 0.25f, 0.25f, 0.5f, 0.5f, 0.75f, 0.75f, 1, 1};
    const float diagonal[10] = {0, 0, 0.1f, 0.1f, 0.3f, 0.3f, 0.6f, 0.6f, 1, 1};
    const float bent[10] = {0, 0, 0.25f, 0.3f, 0.5f, 0.5f, 0.75f, 0.75f, 1, 1};
    EXPECT_TRUE(IsIdentityCurve(identityCurve));
    EXPECT_TRUE(IsIdentityCurve(diagonal));
    EXPECT_FALSE(IsIdentityCurve(bent));
}

TEST(HalfTables, SplineTablesFollowTheSplineAndExtendStraight) {
    std::vector<float> table(kHalfTableSize);
    const std::vector<float> identity = {0, 0, 0.25f, 0.25f, 0.5f, 0.5f, 0.75f, 0.75f, 1, 1};
    CurveTableFromPoints(table.data(), 5, identity.data());
    for (uint32_t k = 0; k < kFiniteHalfCodes; ++k) {
        const uint16_t code = HalfCodeAt(k);
        const float x = HalfToFloat(code);
        if (x < 0 || x > 1) {
            ASSERT_EQ(table[code], x) << x;  // the straight-line extension, exactly
        } else {
            ASSERT_NEAR(table[code], x, 1e-5f) << x;
        }
    }

    const std::vector<float> curve = {0, 0.05f, 0.2f, 0.1f, 0.45f, 0.6f, 0.8f, 0.85f, 1, 0.95f};
    CurveTableFromPoints(table.data(), 5, curve.data());
    // The reference is evaluated at the value of the half code, not at x itself: 0.1 is no exact
    // half, and truncation moves it slightly.
    for (float x : {0.0f, 0.01f, 0.1f, 0.3333f, 0.5f, 0.77f, 0.9f, 1.0f})
        EXPECT_NEAR(table[FloatToHalf(x)], SplineAt(curve, HalfToFloat(FloatToHalf(x))), 2e-3f) << x;
    // Below the first point: the line through it with the first chord's slope.
    EXPECT_NEAR(table[FloatToHalf(-1.0f)], 0.05f + (-1.0f) * (0.05f / 0.2f), 1e-6f);
    // The last chord has slope (0.95 - 0.85) / (1 - 0.8) = 0.5, so x = 3 gives 0.95 + 2 × 0.5 =
    // 1.95.
    EXPECT_NEAR(table[FloatToHalf(3.0f)], 0.95f + 2.0f * (0.1f / 0.2f), 1e-6f);

    std::vector<float> samples(11);
    // Sample m lies at x = m / 10, so eleven samples include both ends.
    CurveSamplesFromPoints(samples.data(), 5, curve.data(), 11);
    for (int m = 0; m <= 10; ++m)
        EXPECT_NEAR(samples[m], SplineAt(curve, m / 10.0f), 2e-3f) << m;
}

TEST(HalfTables, HermiteAndContrastCurves) {
    std::vector<float> table(kHalfTableSize);
    // p0 and p1 are the end points, m0 and m1 the tangents there as (dx, dy). The end slopes are
    // therefore 0.5 / 1 = 0.5 and 2 / 0.5 = 4.
    const CurvePoint p0{0.1f, 0.2f}, m0{1.0f, 0.5f}, p1{0.9f, 0.7f}, m1{0.5f, 2.0f};
    HermiteCurveTable(table.data(), p0, m0, p1, m1);
    // Direct evaluation at the parameter whose x is the code's value.
    const auto at = [&](double x) {
        double lo = 0, hi = 1;
        // Cubic Hermite weights for start point, start tangent, end point and end tangent, used
        // for x and y alike.
        const auto h = [](double t, double a, double b, double c, double d) {
            return (2 * t * t * t - 3 * t * t + 1) * a + (t * t * t - 2 * t * t + t) * b +
                   (3 * t * t - 2 * t * t * t) * c + (t * t * t - t * t) * d;
        };
        for (int i = 0; i < 60; ++i) {
            const double mid = (lo + hi) / 2;
            (h(mid, p0.x, m0.x, p1.x, m1.x) < x ? lo : hi) = mid;
        }
        return h(lo, p0.y, m0.y, p1.y, m1.y);
    };
    for (float x : {0.1f, 0.2f, 0.5f, 0.66f, 0.9f}) {
        const float v = HalfToFloat(FloatToHalf(x));
        EXPECT_NEAR(table[FloatToHalf(x)], at(v), 1e-4) << x;
    }
    // Outside the end points the table follows the end slopes: 0.2 - 0.1 × 0.5 = 0.15 here, and
    // 0.7 + 1.1 × 4 = 5.1 at x = 2.
    EXPECT_NEAR(table[FloatToHalf(0.0f)], 0.2f - 0.1f * 0.5f, 1e-6f);
    EXPECT_NEAR(table[FloatToHalf(2.0f)], 0.7f + (2.0f - 0.9f) * 4.0f, 1e-3f);

    // Contrast 0: end slopes 1; contrast 0.75: end slopes 0.5.
    ContrastCurveTable(table.data(), 0);
    EXPECT_EQ(table[FloatToHalf(-1.0f)], -1.0f);
    EXPECT_EQ(table[FloatToHalf(3.0f)], 3.0f);
    ContrastCurveTable(table.data(), 0.75f);
    // The straight parts start at (0, 0) and (1, 1): -1 × 0.5 = -0.5, and 1 + 2 × 0.5 = 2 at x =
    // 3. The middle of the curve stays at 0.5.
    EXPECT_EQ(table[FloatToHalf(-1.0f)], -0.5f);
    EXPECT_EQ(table[FloatToHalf(3.0f)], 2.0f);
    EXPECT_NEAR(table[FloatToHalf(0.5f)], 0.5f, 1e-3f);
}

TEST(HalfTables, InversionOfMonotoneTables) {
    std::vector<float> in(kHalfTableSize), out(kHalfTableSize);
    // Doubling: every code of the doubled range is reached and reads back half its value.
    FillIdentityTable(in.data());
    for (uint32_t k = 0; k < kFiniteHalfCodes; ++k) {
        const uint16_t code = HalfCodeAt(k);
        in[code] = 2 * HalfToFloat(code);
    }
    FillIdentityTable(out.data());
    InvertTable(out.data(), in.data());
    for (float y : {-100.0f, -1.0f, 0.0f, 0.001f, 1.0f, 2.5f, 1000.0f})
        EXPECT_EQ(out[FloatToHalf(y)], HalfToFloat(FloatToHalf(y)) / 2) << y;

    // A jump from 1 to 2: the codes in between are interpolated in code space.
    for (uint32_t k = 0; k < kFiniteHalfCodes; ++k) {
        const uint16_t code = HalfCodeAt(k);
        const float x = HalfToFloat(code);
        in[code] = x < 1 ? x : x + 1;
    }
    // A marker no inverse value can equal here, so entries left unwritten can be recognised.
    std::fill(out.begin(), out.end(), -7.0f);
    InvertTable(out.data(), in.data());
    // Halves just below 1 are 1/2048 apart, so a is the last code before the jump and b the first
    // after it: 15359 and 16384. The middle code is 15871, which gives w = 512 / 1025, about
    // 0.4995.
    const uint16_t a = FloatToHalf(1.0f - 1.0f / 2048), b = FloatToHalf(2.0f);
    const uint16_t middle = static_cast<uint16_t>((a + b) / 2);
    const float w = static_cast<float>(middle - a) / static_cast<float>(b - a);
    EXPECT_NEAR(out[middle], out[a] * (1 - w) + out[b] * w, 1e-6f);
    EXPECT_EQ(out[b], 1.0f + 1.0f / 1024);  // the last value whose image truncates to 2
    EXPECT_EQ(out[0x7E00], -7.0f);  // a NaN code no value reaches keeps its content
}
