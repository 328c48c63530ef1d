// The full-resolution demosaic: four quarter-size planes of the 2 × 2 sensor cell (green 1
// top-left, red difference top-right, blue difference bottom-left, green 2 bottom-right), each
// W × H with a border of 2, become a full-resolution guide of smoothed green and three
// full-size planes (red difference, green, blue difference) in 16-bit scale.
//
// Coordinates: half-resolution position (r, c) of a padded plane covers guide positions
// (2r, 2c) .. (2r + 1, 2c + 1) and output positions (2(r − 2), 2(c − 2)) .. (+1, +1).
#pragma once

#include <cstdint>

namespace V3DSDK {

// The green interpolation's process-wide weights: the 5 × 5 Gaussian (σ 0.9) and the
// normalisers of the 13 even and 12 odd window positions (× 1/16 for a 16-bit source), and the
// source depth they were computed for.
struct DemosaicNormalisers {
    float k[25] = {};
    float even = 0, odd = 0;
    bool computed = false;
    bool sixteenBit = false;
};
const DemosaicNormalisers& CurrentDemosaicNormalisers();

// Computes the normalisers when not yet computed or computed for the other depth, and sets
// the guide's border (4 rows and columns on each side of its 2W × 2H samples) to 1023.
void PrepareDemosaic(int32_t W, int32_t H, uint16_t* guide, bool sixteenBit);

// Fills the guide for half-resolution rows [first, last), columns 2 .. W − 3: the Gaussian
// mean of the green samples around each site, truncated and limited to `maximum`.
void InterpolateGreen(int32_t W, int32_t H, const uint16_t* green1, const uint16_t* green2,
                      uint16_t* guide, int32_t first, int32_t last, int32_t maximum);

// Fills the output planes ((W − 4) × 2 by (H − 4) × 2) for half-resolution rows [first, last):
// each site's value is the weighted mean of the pass's samples in the 5 × 5 window, weighted
// by the spatial kernel k and by the range table T at the guide difference; × 16 for a 12-bit
// source.
void UpsampleColour(int32_t W, int32_t H, const float* k, const float* T,
                    const uint16_t* redDiff, const uint16_t* green1, const uint16_t* blueDiff,
                    const uint16_t* green2, const uint16_t* guide, uint16_t* outRedDiff,
                    uint16_t* outGreen, uint16_t* outBlueDiff, int32_t first, int32_t last,
                    bool sixteenBit);

}  // namespace V3DSDK
