/*
 * Blends each colour with a version whose chroma comes from boosted, clipped values and whose
 * luminance comes from unboosted ones, working on values with 800 taken off and adding it back at
 * the end.
 */
#include "reelgate/v3dsdk/decode/HighlightCompression.h"

#include <algorithm>

namespace V3DSDK {

void CompressHighlights(float& R, float& G, float& B, const float p[6], float x) {
    const float r = R - 800.0f, g = G - 800.0f, b = B - 800.0f;
    const float R1 = std::min(r * 1.14f * p[3], 65535.0f);
    const float G1 = std::min(g * 1.14f * p[4], 65535.0f);
    const float B1 = std::min(b * 1.14f * p[5], 65535.0f);
    const float L1 = 0.7152f * G1 + 0.2126f * R1 + 0.0722f * B1;
    const float R2 = r * p[3], G2 = g * p[4], B2 = b * p[5];
    const float L2 = 0.2126f * R2 + 0.7152f * G2 + 0.0722f * B2;
    const float Rn = R1 - L1 + L2;
    const float Bn = B1 - L1 + L2;
    // Solves the luminance equation for green, so Rn, Gn and Bn weigh up to L2 again.
    const float Gn = (L2 - 0.2126f * Rn - 0.0722f * Bn) / 0.7152f;
    R = x * p[0] * Rn + (1.0f - x) * r + 800.0f;
    G = x * p[1] * Gn + (1.0f - x) * g + 800.0f;
    B = x * p[2] * Bn + (1.0f - x) * b + 800.0f;
}

}  // namespace V3DSDK
