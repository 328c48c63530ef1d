// The tone stages of the newer pipeline composed into three half-indexed tables (highlight
// roll-off, the curve code's transfer function, contrast, the luma and per-channel user curves,
// lift/gamma/gain), and their resampling into output tables.
#pragma once

#include <cstdint>

namespace V3DSDK {

struct ColorBuildArgs;

// Fills three half-indexed float tables for the block; `stops` sets the highlight roll-off.
void BuildToneTables(float* red, float* green, float* blue, const ColorBuildArgs& args, float stops);
// One user curve (ten floats) as a half-indexed table; with `rescale` its x values are spread
// over low..high. Returns 1 (and fills the identity) unless the curve is used.
int UserCurveTable(float* table, const float* curve, float low, float high, bool rescale);
// A straight identity up to white × knee × (1 - softness), bending so that input max(2^stops,
// white) reaches white.
void HighlightCurveTable(float* table, float stops, float knee, float white, float softness);

struct ToneStageTables {
    const float* highlight;
    const float* curve;
    const float* contrast;
    const float* luma;
    const float* red;
    const float* green;
    const float* blue;
    bool lumaIdentity, redIdentity, greenIdentity, blueIdentity;
};
void ComposeToneTables(float* red, float* green, float* blue, const ToneStageTables& stages,
                       const ColorBuildArgs& args);

// Resamples a half-indexed tone table into `count` output entries: x below the threshold b is
// shifted by -b, above it scaled by a; c is added; optionally into the legal range
// 16/255..235/255. Integer output writes uint32 entries truncate(0.5 + 65535 v), float output
// float entries.
void ResampleToneTable(void* out, uint32_t count, const float* tone, float a, float b, float c,
                       bool legalRange, bool integer);
// The straight-line table of half-float output: the half code of each entry's value, as 16-bit
// entries, or widened into 32-bit entries.
void HalfFloatOutputTable(void* out, uint32_t count, float a, float b, bool wide);

}  // namespace V3DSDK
