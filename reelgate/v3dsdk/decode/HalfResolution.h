// The half-resolution reconstruction: the four quarter-size planes of the sensor cell already
// have the output's size, but their samples sit at four positions of each cell; this re-samples
// all of them to the green-1 site with Gaussian weights over a 7 × 7 full-resolution window,
// sharpening the green on the way.
#pragma once

#include <cstdint>

namespace V3DSDK {

// Inputs Wp × Hp with a border of 2 (output (Wp − 4) × (Hp − 4)); fills output rows for the
// padded rows [first, last). Ks = the sharpened 7 × 7 Gaussian (σ, Δσ, s), Kp the plain one;
// each result is m × Σ K X / Σ K, truncated and limited to 0..65535.
void ReconstructHalfResolution(int32_t Wp, int32_t Hp, float sigma, float deltaSigma,
                               int32_t sharpening, const uint16_t* redDiff, const uint16_t* green1,
                               const uint16_t* green2, const uint16_t* blueDiff,
                               uint16_t* outRedDiff, uint16_t* outGreen, uint16_t* outBlueDiff,
                               int32_t first, int32_t last, float m);

}  // namespace V3DSDK
