// The colour-difference noise reduction of full-resolution decodes: an edge-preserving filter,
// guided by the interpolated full-resolution green, along each row and then each column of the
// two half-resolution colour-difference planes.
#pragma once

#include <cstdint>

namespace V3DSDK {

// The range-table strength of a noise-reduction level: 2 → 500, 3 → 250, 4 → 100, 5 → 50,
// 6 → 10, any other non-zero level → 1000 (0 for level 0).
float NoiseStrength(int32_t level);

// Filters the red-difference and blue-difference planes (W × H, border 2) in place.
// `spatial` holds at least eight taps (offsets −4..+3), `range` is a range-weight table read
// at 4095 + the guide difference; `scratch` is a further W × H plane. Horizontal passes cover
// every row, columns 4 .. W − 5; vertical passes rows 4 .. H − 5 of the same columns.
void ReduceColourNoise(int32_t W, int32_t H, uint16_t* redDiff, uint16_t* blueDiff,
                       const uint16_t* guide, uint16_t* scratch, int32_t maximum,
                       const float* spatial, const float* range);

}  // namespace V3DSDK
