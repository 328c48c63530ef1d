/*
 * Maps three codes through the curve, optional highlight compression and a matrix to output-table
 * entries, keeping no state between pixels.
 */
#include "reelgate/v3dsdk/decode/TransformPixel.h"

#include "reelgate/v3dsdk/colour/ColorPipeline.h"
#include "reelgate/v3dsdk/decode/HighlightCompression.h"

namespace V3DSDK {

namespace {

int32_t Truncate(double v) {
    // Converting an out-of-range double to int32_t is undefined, so the ends saturate and NaN
    // becomes 0.
    if (!(v > -2147483648.0)) return v != v ? 0 : INT32_MIN;
    if (v >= 2147483647.0) return INT32_MAX;
    return static_cast<int32_t>(v);
}

}  // namespace

TransformedPixel TransformPixel(uint16_t r, uint16_t g, uint16_t b, int32_t pipelineVersion,
                                const float* curve, const ColorTables& t, float amount) {
    float L[3] = {curve[r], curve[g], curve[b]};
    if (amount > 0.0f) {
        const float p[6] = {t.maxima[0], t.maxima[1], t.maxima[2],
                            t.reciprocals[0], t.reciprocals[1], t.reciprocals[2]};
        CompressHighlights(L[0], L[1], L[2], p, amount);
    }
    const bool precise = pipelineVersion >= 3;
    TransformedPixel out;
    for (int k = 0; k < 3; ++k) {
        // Each row holds three weights and an offset.
        const float* m = t.results + 4 * k;
        const double sum = double{m[0]} * L[0] + double{m[1]} * L[1] + double{m[2]} * L[2] + m[3];
        int32_t o = Truncate(sum);
        if (precise) {
            o = o < 0 ? 0 : o > 65535 ? 65535 : o;
        } else {
            // Brings the 16-bit scale to 12 bits: 65535 >> 4 = 4095. The clamp that follows keeps
            // the index inside the table.
            o >>= 4;
            o = o < 0 ? 0 : o > 4095 ? 4095 : o;
        }
        out.index[k] = o;
        out.value[k] = t.outputTables[k][o];
    }
    return out;
}

}  // namespace V3DSDK
