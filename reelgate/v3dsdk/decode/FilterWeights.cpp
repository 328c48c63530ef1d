/*
 * Builds the spatial and range weights that the filters look up instead of computing them per
 * pixel. The two-dimensional kernels are outer products of the one-dimensional Gaussian, and the
 * unnormalised ones rely on their user to divide by the weight sum.
 */
#include "reelgate/v3dsdk/decode/FilterWeights.h"

#include <cmath>
#include <vector>

namespace V3DSDK {

namespace {

// The constants as single-precision values, as the tables have always been built with.
constexpr float kTwoPi = 6.2831854820251465f;
constexpr float kE = 2.7182817459106445f;

}  // namespace

float GaussianWeight(float x, float sigma) {
    const float norm = static_cast<float>(1.0 / (double{sigma} * std::pow(double{kTwoPi}, 0.5)));
    const float exponent = -(x * x) / (2.0f * sigma * sigma);
    return static_cast<float>(double{norm} * std::pow(double{kE}, double{exponent}));
}

void FillGaussian1D(float* out, int32_t n, float sigma) {
    if (n < 1) return;
    // Nine taps run from −4 to 4; an even count has one more tap on the negative side, so eight
    // run from −4 to 3.
    const int32_t t = n / -2;
    for (int32_t i = 0; i < n; ++i) out[i] = GaussianWeight(static_cast<float>(i + t), sigma);
}

void FillGaussian2D(int32_t n, float* out, float sigma) {
    if (n < 1) return;
    std::vector<float> g(static_cast<size_t>(n));
    FillGaussian1D(g.data(), n, sigma);
    for (int32_t r = 0; r < n; ++r)
        for (int32_t c = 0; c < n; ++c) out[r * n + c] = g[r] * g[c];
}

void FillNormalizedGaussian5x5(float* out, float sigma) {
    float g[5];
    FillGaussian1D(g, 5, sigma);
    float sum = 0.0f;
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c) {
            out[r * 5 + c] = g[r] * g[c];
            sum += out[r * 5 + c];
        }
    for (int i = 0; i < 25; ++i) out[i] /= sum;
}

void FillSharpenedGaussian(int32_t n, float* out, float sigma, float deltaSigma, float s) {
    if (n < 1) return;
    std::vector<float> a(static_cast<size_t>(n) * n), b(static_cast<size_t>(n) * n);
    FillGaussian2D(n, a.data(), sigma);
    FillGaussian2D(n, b.data(), sigma + deltaSigma);
    // With s = 0 this is the plain Gaussian. A positive s subtracts part of the wider one, which
    // can turn outer weights negative.
    for (size_t i = 0; i < a.size(); ++i) out[i] = a[i] + s * (a[i] - b[i]);
}

float RangeWeight(float c, float a, float b) {
    const float p = c * (-2.0f * a) * c;
    // The linear term keeps a small weight where the power has vanished, reaching 0 only at c = 1.
    // For c = 0 and b = 10 the weight is 1.1 × 0.9 = 0.99.
    const float w = (static_cast<float>(std::exp2(double{p})) + 1.0f / b - c / b) * (1.0f - 1.0f / b);
    return w;
}

void FillRangeWeightTable(float* out, float a, float b) {
    for (uint32_t i = 0; i < 4096; ++i) {
        const float c = static_cast<float>(i) / 4095.0f;
        const float w = RangeWeight(c, a, b);
        // Mirrors the weights around the middle, so entries 4095 and 4096 both hold the weight of
        // a zero difference.
        out[4096 + i] = w;
        out[4095 - i] = w;
    }
}

}  // namespace V3DSDK
