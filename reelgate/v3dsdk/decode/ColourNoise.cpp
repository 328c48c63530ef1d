/*
 * Smooths each colour-difference plane with two one-dimensional passes whose weights drop where
 * the guide changes, so colour does not bleed across edges seen in green. Each plane goes through
 * the row pass into the scratch plane and comes back through the column pass, so the one scratch
 * plane serves both planes in turn.
 */
#include "reelgate/v3dsdk/decode/ColourNoise.h"

#include <algorithm>

#include "reelgate/v3dsdk/decode/HighlightCompression.h"

namespace V3DSDK {

// A larger strength makes the range weight fall faster, so it smooths less. With the square of the
// strength as the table's falloff, a guide difference of 41 weighs about 0.99 at strength 10 but
// about 0.25 at strength 100.
float NoiseStrength(int32_t level) {
    switch (level) {
    case 0: return 0.0f;
    case 2: return 500.0f;
    case 3: return 250.0f;
    case 4: return 100.0f;
    case 5: return 50.0f;
    case 6: return 10.0f;
    default: return 1000.0f;
    }
}

namespace {

// One direction of one plane: (dy, dx) is the step between neighbours; (gy, gx) the site of
// the plane's samples inside the cell.
void Pass(int32_t W, int32_t rowFirst, int32_t rowLast, int32_t colFirst, int32_t colLast,
          int32_t dy, int32_t dx, int32_t gy, int32_t gx, const uint16_t* in, uint16_t* out,
          const uint16_t* guide, int32_t maximum, const float* g, const float* T) {
    const int64_t gw = 2 * int64_t{W};
    auto guideAt = [&](int32_t r, int32_t c) { return int32_t{guide[int64_t{2 * r + gy} * gw + 2 * c + gx]}; };
    for (int32_t r = rowFirst; r < rowLast; ++r)
        for (int32_t c = colFirst; c < colLast; ++c) {
            const int32_t centre = guideAt(r, c);
            float num = 0.0f, den = 0.0f;
            for (int32_t j = -4; j <= 3; ++j) {
                const int32_t nr = r + j * dy, nc = c + j * dx;
                // The clamp keeps the table index within 0..8190 whatever the guide holds.
                const int32_t d = std::clamp(centre - guideAt(nr, nc), -4095, 4095);
                const float w = g[j + 4] * T[j == 0 ? 4095 : 4095 + d];
                num += w * static_cast<float>(in[int64_t{nr} * W + nc]);
                den += w;
            }
            out[int64_t{r} * W + c] = static_cast<uint16_t>(SaturateFloatNonNegative(num / den, maximum));
        }
}

}  // namespace

void ReduceColourNoise(int32_t W, int32_t H, uint16_t* redDiff, uint16_t* blueDiff,
                       const uint16_t* guide, uint16_t* scratch, int32_t maximum,
                       const float* spatial, const float* range) {
    // The window reaches 4 back and 3 ahead, so 9 columns are the fewest that leave one to filter.
    if (W < 9 || H < 1) return;
    // Red differences sit at the top-right site of the cell, blue at the bottom-left.
    Pass(W, 0, H, 4, W - 4, 0, 1, 0, 1, redDiff, scratch, guide, maximum, spatial, range);
    // Reads only the scratch columns that the row pass has just written.
    if (H >= 9) Pass(W, 4, H - 4, 4, W - 4, 1, 0, 0, 1, scratch, redDiff, guide, maximum, spatial, range);
    Pass(W, 0, H, 4, W - 4, 0, 1, 1, 0, blueDiff, scratch, guide, maximum, spatial, range);
    if (H >= 9) Pass(W, 4, H - 4, 4, W - 4, 1, 0, 1, 0, scratch, blueDiff, guide, maximum, spatial, range);
}

}  // namespace V3DSDK
