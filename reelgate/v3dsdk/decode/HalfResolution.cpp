/*
 * Resamples the four cell planes to one common position with a 7 × 7 window, giving three planes
 * of the picture's size without a guide or range weights. Red and blue use the plain kernel and
 * green the sharpened one, and each sum is divided by its own weights. Output rows depend only on
 * the inputs, so bands of rows can be computed separately.
 */
#include "reelgate/v3dsdk/decode/HalfResolution.h"

#include <algorithm>

#include "reelgate/v3dsdk/decode/FilterWeights.h"
#include "reelgate/v3dsdk/decode/HighlightCompression.h"

namespace V3DSDK {

void ReconstructHalfResolution(int32_t Wp, int32_t Hp, float sigma, float deltaSigma,
                               int32_t sharpening, const uint16_t* redDiff, const uint16_t* green1,
                               const uint16_t* green2, const uint16_t* blueDiff,
                               uint16_t* outRedDiff, uint16_t* outGreen, uint16_t* outBlueDiff,
                               int32_t first, int32_t last, float m) {
    float Ks[49], Kp[49];
    FillSharpenedGaussian(7, Ks, sigma, deltaSigma, static_cast<float>(sharpening));
    // Zero sharpening cancels the difference term and leaves the plain Gaussian of the same σ.
    FillSharpenedGaussian(7, Kp, sigma, deltaSigma, 0.0f);
    auto K = [](const float* k, int32_t dy, int32_t dx) { return k[(dy + 3) * 7 + dx + 3]; };
    const int64_t w = Wp - 4;
    // The loops below read from two cells before the centre to one after it, so the border rows
    // cannot be centres themselves.
    first = std::max(first, 2);
    last = std::min(last, Hp - 2);
    auto at = [Wp](const uint16_t* p, int32_t r, int32_t c) {
        return static_cast<float>(p[int64_t{r} * Wp + c]);
    };
    // The kernels are not normalised, and each colour meets a different subset of their entries,
    // so dividing by the weights actually used keeps flat areas at their level before m scales
    // them.
    auto finish = [m](float num, float den) {
        const float q = num / den;
        return static_cast<uint16_t>(SaturateFloatNonNegative(q * m, 65535));
    };
    for (int32_t r = first; r < last; ++r)
        for (int32_t c = 2; c < Wp - 2; ++c) {
            float num = 0.0f, den = 0.0f;
            // Red differences at (2i, 2j + 1) from the centre.
            for (int32_t i = -1; i <= 1; ++i)
                for (int32_t j = -2; j <= 1; ++j) {
                    // The column offsets are −3, −1, 1 and 3 and the row offsets −2, 0 and 2,
                    // which makes 12 samples.
                    const float k = K(Kp, 2 * i, 2 * j + 1);
                    num += k * at(redDiff, r + i, c + j);
                    den += k;
                }
            const uint16_t red = finish(num, den);
            num = den = 0.0f;
            // Blue differences at (2i + 1, 2j).
            for (int32_t i = -2; i <= 1; ++i)
                for (int32_t j = -1; j <= 1; ++j) {
                    const float k = K(Kp, 2 * i + 1, 2 * j);
                    num += k * at(blueDiff, r + i, c + j);
                    den += k;
                }
            const uint16_t blue = finish(num, den);
            num = den = 0.0f;
            // Green 1 at (2i, 2j), then green 2 at (2i + 1, 2j + 1), in one sum.
            for (int32_t i = -1; i <= 1; ++i)
                for (int32_t j = -1; j <= 1; ++j) {
                    // Green takes 9 samples here and 16 from green 2 below; with 12 red and 12
                    // blue, that uses all 49 window positions once. Sharpened weights may be
                    // negative, so the result can leave the sample range and relies on the
                    // limiting in finish.
                    const float k = K(Ks, 2 * i, 2 * j);
                    num += k * at(green1, r + i, c + j);
                    den += k;
                }
            for (int32_t i = -2; i <= 1; ++i)
                for (int32_t j = -2; j <= 1; ++j) {
                    const float k = K(Ks, 2 * i + 1, 2 * j + 1);
                    num += k * at(green2, r + i, c + j);
                    den += k;
                }
            const uint16_t green = finish(num, den);
            // Removes the border: padded position (2, 2) becomes output index 0.
            const int64_t o = int64_t{r - 2} * w + (c - 2);
            outRedDiff[o] = red;
            outGreen[o] = green;
            outBlueDiff[o] = blue;
        }
}

}  // namespace V3DSDK
