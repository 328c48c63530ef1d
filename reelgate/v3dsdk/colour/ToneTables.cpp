/*
 * Bakes a chain of tone stages into one lookup table per channel, indexed by the 16-bit half code
 * of the input, and resamples such tables into evenly spaced output arrays. BuildToneTables fills
 * a scratch table per stage, has ComposeToneTables chain them, then applies lift, gamma and gain
 * to the results. Each stage's value is converted to a half whose code indexes the next stage, so
 * nothing is interpolated between codes.
 */
#include "reelgate/v3dsdk/colour/ToneTables.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "reelgate/v3dsdk/colour/ColorPipeline.h"
#include "reelgate/v3dsdk/colour/ColorScience.h"
#include "reelgate/v3dsdk/colour/HalfTables.h"
#include "reelgate/v3dsdk/colour/TransferCurves.h"

namespace V3DSDK {

namespace {

float Exp2(float x) { return static_cast<float>(std::pow(2.0, static_cast<double>(x))); }

inline float Look(const float* table, float v) { return table[FloatToHalf(v)]; }

}  // namespace

void BuildToneTables(float* red, float* green, float* blue, const ColorBuildArgs& args, float stops) {
    // One allocation holds all seven stage tables back to back. It is freed on return, so
    // ToneStageTables only borrows the pointers.
    std::vector<float> work(7 * size_t{kHalfTableSize});
    float* contrast = work.data();
    float* curve = contrast + kHalfTableSize;
    float* highlight = curve + kHalfTableSize;
    float* luma = highlight + kHalfTableSize;
    float* r = luma + kHalfTableSize;
    float* g = r + kHalfTableSize;
    float* b = g + kHalfTableSize;

    ContrastCurveTable(contrast, args.contrast);
    const float curveResult = FillCurveCodeTable(curve, args);
    float knee = args.knee, white = 1.0f;
    CurveParameter(args, 3, knee);
    CurveParameter(args, 4, white);
    CurveParameter(args, 6, stops);
    float unused = 0;
    // Only the return value of parameter 5 matters here. Tested after parameter 4, it overrides
    // that white with curveResult, which is 1 except for curve code 33.
    if (CurveParameter(args, 5, unused)) white = curveResult;
    float softness = 0.05f;
    CurveParameter(args, 7, softness);
    HighlightCurveTable(highlight, stops, knee, white, softness);

    const bool rescale = args.rescaleCurves != 0;
    ToneStageTables stages{};
    stages.highlight = highlight;
    stages.curve = curve;
    stages.contrast = contrast;
    stages.luma = luma;
    stages.red = r;
    stages.green = g;
    stages.blue = b;
    // Elements 10 and 11 of a user curve are the low and high ends of its x range, stored after
    // the ten point coordinates.
    stages.lumaIdentity = UserCurveTable(luma, args.lumaCurve, args.lumaCurve[10], args.lumaCurve[11], rescale);
    stages.redIdentity = UserCurveTable(r, args.redCurve, args.redCurve[10], args.redCurve[11], rescale);
    stages.greenIdentity =
        UserCurveTable(g, args.greenCurve, args.greenCurve[10], args.greenCurve[11], rescale);
    stages.blueIdentity = UserCurveTable(b, args.blueCurve, args.blueCurve[10], args.blueCurve[11], rescale);
    ComposeToneTables(red, green, blue, stages, args);

    // This works on composed output values, so it must follow ComposeToneTables.
    if (args.applyLiftGammaGain) {
        float* out[3] = {red, green, blue};
        for (int c = 0; c < 3; ++c) {
            const float lift = args.liftGammaGain[3 * c], gamma = args.liftGammaGain[3 * c + 1],
                        gain = args.liftGammaGain[3 * c + 2];
            for (uint32_t k = 0; k < kFiniteHalfCodes; ++k) {
                const uint16_t code = HalfCodeAt(k);
                out[c][code] = LiftGammaGain(out[c][code], lift, gamma, gain);
            }
        }
    }
}

// Only x is moved, y stays as given. With low 0.25 and high 0.75, a point at x = 1 lands at 0.25 +
// 0.5 × 1 = 0.75. Without rescale the points are not used.
int UserCurveTable(float* table, const float* curve, float low, float high, bool rescale) {
    if (rescale && !IsIdentityCurve(curve)) {
        float points[10];
        for (int i = 0; i < 5; ++i) {
            points[2 * i] = low + std::fabs(high - low) * curve[2 * i];
            points[2 * i + 1] = curve[2 * i + 1];
        }
        CurveTableFromPoints(table, 5, points);
        return 0;
    }
    FillIdentityTable(table);
    return 1;
}

void HighlightCurveTable(float* table, float s, float a, float b, float c) {
    // The first two points lie on the diagonal and the last three on a line through (g, g) with
    // slope (b - g) / (f - g). For s = 1, a = 0.5, b = 1 and c = 0.05 they are (0, 0), (0.475,
    // 0.475), (0.575, 0.525), (2, 1) and (5, 2). The maximum keeps f from falling below b; when
    // the two are equal, all five points are on the diagonal.
    const float f = std::max(Exp2(s), b);
    const float g = b * a;
    const float points[10] = {0,
                              0,
                              g * (1 - c),
                              g * (1 - c),
                              g + c * (f - g),
                              g + c * (b - g),
                              f,
                              b,
                              f + 2 * (f - g),
                              b + 2 * (b - g)};
    CurveTableFromPoints(table, 5, points);
}

void ComposeToneTables(float* red, float* green, float* blue, const ToneStageTables& t,
                       const ColorBuildArgs& args) {
    FillIdentityTable(red);
    FillIdentityTable(green);
    FillIdentityTable(blue);
    float unused = 0;
    // If parameter 1 is reported, the transfer curve runs before the highlight roll-off, otherwise
    // after it. Contrast and luma follow in both cases.
    const bool linear = CurveParameter(args, 1, unused);
    for (uint32_t k = 0; k < kFiniteHalfCodes; ++k) {
        const uint16_t code = HalfCodeAt(k);
        float base = linear ? Look(t.contrast, Look(t.highlight, t.curve[code]))
                            : Look(t.contrast, Look(t.curve, t.highlight[code]));
        if (!t.lumaIdentity) base = Look(t.luma, base);
        red[code] = base;
    }
    // Red still holds the shared result here, and green and blue are derived from it. Red's own
    // curve must come last, or it would leak into the other two.
    if (t.greenIdentity) {
        std::memcpy(green, red, kHalfTableSize * sizeof(float));
    } else {
        for (uint32_t k = 0; k < kFiniteHalfCodes; ++k) {
            const uint16_t code = HalfCodeAt(k);
            green[code] = Look(t.green, red[code]);
        }
    }
    if (t.blueIdentity) {
        std::memcpy(blue, red, kHalfTableSize * sizeof(float));
    } else {
        for (uint32_t k = 0; k < kFiniteHalfCodes; ++k) {
            const uint16_t code = HalfCodeAt(k);
            blue[code] = Look(t.blue, red[code]);
        }
    }
    if (!t.redIdentity) {
        for (uint32_t k = 0; k < kFiniteHalfCodes; ++k) {
            const uint16_t code = HalfCodeAt(k);
            red[code] = Look(t.red, red[code]);
        }
    }
}

void ResampleToneTable(void* out, uint32_t count, const float* tone, float a, float b, float c,
                       bool legalRange, bool integer) {
    std::vector<float> m(kHalfTableSize);
    // The input line is folded into m once per finite half code, then m is sampled. Both branches
    // meet at 0 when x = b: with a = 2 and b = 0.1, x = 0.05 gives -0.05 and x = 0.6 gives 1.
    FillIdentityTable(m.data());
    for (uint32_t k = 0; k < kFiniteHalfCodes; ++k) {
        const uint16_t code = HalfCodeAt(k);
        const float x = HalfToFloat(code);
        const float u = x < b ? x - b : a * (x - b);
        m[code] = Look(tone, u + c);
    }
    for (uint32_t i = 0; i < count; ++i) {
        const float x = count > 1 ? static_cast<float>(i) / static_cast<float>(count - 1) : 0.0f;
        float v = Look(m.data(), x);
        // The negated comparison also turns NaN into 0, which keeps the integer conversion below
        // in range.
        if (!(v >= 0)) v = 0;
        if (v > 1) v = 1;
        if (legalRange) v = 0.0627451f + 0.85882354f * v;
        if (integer)
            static_cast<uint32_t*>(out)[i] = static_cast<uint32_t>(0.5f + 65535 * v);
        else
            static_cast<float*>(out)[i] = v;
    }
}

// Nothing is clamped, so entries below b become negative halves. With a = 1, b = 0 and two
// entries, the output is 0 and 0x3C00, the half code of 1.
void HalfFloatOutputTable(void* out, uint32_t count, float a, float b, bool wide) {
    for (uint32_t i = 0; i < count; ++i) {
        const float x = count > 1 ? static_cast<float>(i) / static_cast<float>(count - 1) : 0.0f;
        const float v = x < b ? x - b : a * (x - b);
        const uint16_t h = FloatToHalf(v);
        if (wide)
            static_cast<uint32_t*>(out)[i] = h;
        else
            static_cast<uint16_t*>(out)[i] = h;
    }
}

}  // namespace V3DSDK
