// The per-pixel colour transform of every software output writer: three sensor codes through
// the decode curve, the optional highlight compression, the colour table set's 3 × 4 matrix
// and its output tables.
#pragma once

#include <cstdint>

namespace V3DSDK {

struct ColorTables;

// What a pixel becomes: the output-table index of red, green and blue, and the float entries
// there. (Half-float sets hold 16-bit entries; their writer reads them by index.)
struct TransformedPixel {
    int32_t index[3];
    float value[3];
};

// Pipeline versions of 3 and above are the precise ones (65536-entry tables, 16-bit codes);
// below, 12-bit codes and 4096-entry tables. The matrix sum is evaluated in double precision
// and truncated toward zero. A highlight amount that is not positive (or NaN) skips the
// compression.
TransformedPixel TransformPixel(uint16_t r, uint16_t g, uint16_t b, int32_t pipelineVersion,
                                const float* curve, const ColorTables& tables, float amount);

}  // namespace V3DSDK
