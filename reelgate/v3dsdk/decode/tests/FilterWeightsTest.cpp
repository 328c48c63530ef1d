// The filter weight tables against the Gaussian and range-weight formulas.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "reelgate/v3dsdk/decode/FilterWeights.h"

using namespace V3DSDK;

TEST(FilterWeights, GaussiansAreSymmetricWithTheExpectedPeak) {
    float g[7];
    FillGaussian1D(g, 7, 1.5f);
    // The peak is that of the continuous density, 1 / (σ√(2π)); the taps are not rescaled to sum
    // to one.
    EXPECT_NEAR(g[3], 1.0 / (1.5 * std::sqrt(2 * M_PI)), 1e-6);
    EXPECT_NEAR(g[3], 0.2660f, 1e-4);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(g[i], g[6 - i]);
    for (int i = 0; i < 7; ++i)
        EXPECT_NEAR(g[i], std::exp(-(i - 3) * (i - 3) / (2 * 2.25)) / (1.5 * std::sqrt(2 * M_PI)), 1e-6);
    // An even count: the taps start at n / −2 (offsets −2..1 for four taps).
    float four[4];
    FillGaussian1D(four, 4, 1.0f);
    // A tolerance of 0 asks for exact equality.
    EXPECT_NEAR(four[0], GaussianWeight(-2, 1.0f), 0);
    EXPECT_NEAR(four[3], GaussianWeight(1, 1.0f), 0);
    // A count of zero must write nothing, so these marker values have to survive both calls.
    float untouched[2] = {-7.0f, -7.0f};
    FillGaussian1D(untouched, 0, 1.0f);
    FillGaussian2D(0, untouched, 1.0f);
    EXPECT_EQ(untouched[0], -7.0f);
    EXPECT_EQ(untouched[1], -7.0f);
}

TEST(FilterWeights, TwoDimensionalKernels) {
    float g[5], k2[25], n[25];
    FillGaussian1D(g, 5, 0.9f);
    FillGaussian2D(5, k2, 0.9f);
    FillNormalizedGaussian5x5(n, 0.9f);
    double sum = 0;
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c) {
            // The square kernel is the outer product of the one-dimensional taps, down to the last
            // bit.
            EXPECT_EQ(k2[r * 5 + c], g[r] * g[c]);
            EXPECT_EQ(n[r * 5 + c], n[c * 5 + r]);
            sum += n[r * 5 + c];
        }
    EXPECT_NEAR(sum, 1.0, 1e-6);
    // The sharpened kernel: s = 0 is the plain Gaussian; s > 0 sharpens the middle and can make
    // the outer entries negative.
    float plain[49], sharp[49], g7[49], wide[49];
    FillSharpenedGaussian(7, plain, 1.5f, 0.1f, 0.0f);
    FillGaussian2D(7, g7, 1.5f);
    FillGaussian2D(7, wide, 1.6f);
    for (int i = 0; i < 49; ++i) EXPECT_EQ(plain[i], g7[i]);
    FillSharpenedGaussian(7, sharp, 1.5f, 0.1f, 30.0f);
    // The formula is g + s(g − wide), where wide has σ = 1.5 + 0.1.
    for (int i = 0; i < 49; ++i) EXPECT_FLOAT_EQ(sharp[i], g7[i] + 30.0f * (g7[i] - wide[i]));
    EXPECT_GT(sharp[24], g7[24]);
    // The wider Gaussian is heavier in the corner, 0.00185 against 0.00130, so 30 times the
    // difference outweighs the entry and leaves about −0.015.
    EXPECT_LT(sharp[0], 0.0f);
}

TEST(FilterWeights, RangeTables) {
    struct Case {
        float a, b;
    };
    for (const Case c : {Case{1, 1000}, Case{100, 10}, Case{250000, 1000}, Case{25, 10}}) {
        // Filled with −1 so that an entry left unwritten fails the comparisons.
        std::vector<float> t(kRangeTableSize, -1.0f);
        FillRangeWeightTable(t.data(), c.a, c.b);
        // The weight for equal values, 1 − 1/b²: b = 10 gives 1.1 × 0.9 = 0.99.
        const float middle = (1.0f + 1.0f / c.b) * (1.0f - 1.0f / c.b);
        EXPECT_FLOAT_EQ(t[4095], middle);
        EXPECT_EQ(t[4095], t[4096]);
        // At the full difference the linear term (1 − x) / b is zero and the exponential remains.
        const float end = static_cast<float>(std::exp2(-2.0 * c.a)) * (1.0f - 1.0f / c.b);
        EXPECT_NEAR(t[0], end, 1e-7);
        EXPECT_EQ(t[0], t[8191]);
        for (uint32_t i = 0; i < 4096; ++i) {
            // The table mirrors about the gap between 4095 and 4096, so both middle entries stand
            // for a difference of zero.
            ASSERT_EQ(t[4096 + i], t[4095 - i]);
            const double x = i / 4095.0;
            const double want = (std::exp2(-2.0 * c.a * x * x) + (1 - x) / c.b) * (1 - 1.0 / c.b);
            ASSERT_NEAR(t[4096 + i], want, 1e-5) << i;
            if (i) {
                ASSERT_LE(t[4096 + i], t[4095 + i]);  // falls off with the difference
            }
        }
    }
    EXPECT_FLOAT_EQ(RangeWeight(0.0f, 4.0f, 1000.0f), 1.001f * 0.999f);
}
