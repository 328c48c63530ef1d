// The weight tables of the software decode's filters: Gaussian spatial weights and the
// edge-preserving range weights that fall off with the difference of two green values. All
// weights are single-precision floats in flat arrays.
#pragma once

#include <cstdint>

namespace V3DSDK {

// Entries of a range-weight table: entry 4095 + d holds the weight of the difference d
// (-4095..4095) normalised by 4095.
constexpr uint32_t kRangeTableSize = 8192;

// g(x) = 1 / (σ √(2π)) × e^(−x² / (2σ²)), rounded to single precision.
float GaussianWeight(float x, float sigma);
// n taps at offsets i + n / −2 (truncated): n = 5 gives −2..2. Nothing when n < 1.
void FillGaussian1D(float* out, int32_t n, float sigma);
// The n × n outer product of the 1-D Gaussian with itself, row-major, not normalised.
void FillGaussian2D(int32_t n, float* out, float sigma);
// The 5 × 5 outer product divided by the sum of its 25 entries.
void FillNormalizedGaussian5x5(float* out, float sigma);
// K = G(σ) + s × (G(σ) − G(σ + Δσ)) entry by entry, G the unnormalised n × n Gaussian.
void FillSharpenedGaussian(int32_t n, float* out, float sigma, float deltaSigma, float s);
// w = (2^(c × (−2a) × c) + 1/b − c/b) × (1 − 1/b) for a normalised difference c in 0..1.
float RangeWeight(float c, float a, float b);
// 8192 entries: entry 4096 + i and entry 4095 − i hold RangeWeight(i / 4095).
void FillRangeWeightTable(float* out, float a, float b);

}  // namespace V3DSDK
