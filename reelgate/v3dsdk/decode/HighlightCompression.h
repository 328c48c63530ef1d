// The arithmetic shared by the output writers: the saturating conversions and the highlight
// compression that pulls near-clipped highlights toward neutral.
#pragma once

#include <cstdint>

namespace V3DSDK {

// x limited to 0..65535.
inline int32_t SaturateTo16Bit(int64_t x) {
    return x < 0 ? 0 : x > 65535 ? 65535 : static_cast<int32_t>(x);
}

// x truncated toward zero; `maximum` when at or above it.
inline int32_t SaturateFloat(float x, int32_t maximum) {
    if (!(x < static_cast<float>(maximum))) return maximum;
    if (x <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(x);
}

// As SaturateFloat, and 0 for negative results (and NaN).
inline int32_t SaturateFloatNonNegative(float x, int32_t maximum) {
    if (!(x > 0.0f)) return 0;
    return SaturateFloat(x, maximum);
}

// Rewrites the linear values R, G, B (0..65535) in place: the colour comes from the values
// scaled by the reciprocal maxima p[3..5], boosted by 14 % and cut at 65535, the luminance from
// the unboosted scaled values; the result is scaled back by the maxima p[0..2] and blended with
// the input by `amount`.
void CompressHighlights(float& R, float& G, float& B, const float p[6], float amount);

}  // namespace V3DSDK
