/*
 * Turns a settings block into a colour matrix, gains, white-balance levels and tone tables. In the
 * newer pipeline the table builders run ColorSetup first, then pass its gain, black and threshold
 * to the table functions. BuildLegacyTables does the older pipeline's work from its own argument
 * struct and does not use ColorSetup. BuildZadevOruviv runs the newer set-up twice, once neutral
 * and once with the real settings, and chains the results. ColorSetup writes to the block it is
 * given, so a caller that must keep its block unchanged passes a copy.
 */
#include "reelgate/v3dsdk/colour/ColorScience.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "reelgate/v3dsdk/colour/ColourMatrixBuilder.h"
#include "reelgate/v3dsdk/colour/HalfTables.h"
#include "reelgate/v3dsdk/colour/HdrBlend.h"
#include "reelgate/v3dsdk/colour/LegacyToneTable.h"
#include "reelgate/v3dsdk/colour/ToneTables.h"
#include "reelgate/v3dsdk/colour/WhiteBalance.h"
#include "reelgate/v3dsdk/metadata/IsoSnap.h"

namespace V3DSDK {

namespace {

float Exp2(float x) { return static_cast<float>(std::pow(2.0, static_cast<double>(x))); }
float Log2(float x) { return static_cast<float>(std::log2(static_cast<double>(x))); }

// The black offset and the pedestal in the decode's value domain, by the scale type.
void BlackAndPedestal(float offset, float pedestal, int32_t type, float& o, float& q) {
    // An offset of 50 becomes about 0.0122 for type 0, 12.5 for type 1, 50 for type 2 and 800 for
    // every other type.
    switch (type) {
    case 0: o = offset / 4095, q = pedestal / 4095; break;
    case 1: o = offset * 0.25f, q = pedestal * 0.25f; break;
    case 2: o = offset, q = pedestal; break;
    default: o = offset * 16, q = pedestal * 16; break;
    }
}

// T(+q) × [M | 0; 0 0 0 1] × T(-o), row-major.
void Translated(float* out, const Matrix3& m, float o, float q) {
    // The result computes M × (v - o) + q, so a pixel at the black offset lands on the pedestal
    // whatever M is. Only the diagonals, the last columns and the 3 × 3 part are written, which
    // relies on Matrix4 starting out all zero.
    Matrix4 plus, middle, minus, step;
    for (int i = 0; i < 4; ++i) plus.m[5 * i] = minus.m[5 * i] = 1;
    for (int r = 0; r < 3; ++r) {
        plus.m[4 * r + 3] = q;
        minus.m[4 * r + 3] = -o;
        for (int c = 0; c < 3; ++c) middle.m[4 * r + c] = m.m[3 * r + c];
    }
    middle.m[15] = 1;
    Multiply4x4(step, plus, middle);
    Matrix4 result;
    Multiply4x4(result, step, minus);
    std::copy(result.m, result.m + 16, out);
}

}  // namespace

// One factor for the whole matrix keeps the ratios between channels. A row of 4, 4, 4 has no
// coefficient over the limit, but its sum of 12 gives a factor of about 0.658. The factor starts
// at 1, so a matrix is never scaled up; callers put its inverse into the gain or the tone table.
float NormaliseMatrix(Matrix3& m) {
    float factor = 1;
    for (int r = 0; r < 3; ++r) {
        float sum = 0;
        for (int c = 0; c < 3; ++c) {
            const float v = m.m[3 * r + c];
            sum += v;
            // A zero coefficient cannot exceed the limit and would divide by zero.
            if (v != 0) factor = std::min(factor, kMatrixLimit / std::fabs(v));
        }
        if (sum != 0) factor = std::min(factor, kMatrixLimit / std::fabs(sum));
    }
    for (float& v : m.m) v *= factor;
    return factor;
}

// Numbers 0 and 6 add to `v`, number 4 replaces it, and numbers 5 and 1 leave it alone, so there
// only the return value tells. ColorSetup uses number 0 on the exposure: with curve code 30, an
// exposure of 1 becomes about 1.72.
bool CurveParameter(const ColorBuildArgs& args, int n, float& v) {
    switch (args.curveCode) {
    case 30:
    case 34:
        if (n == 0 || n == 6) {
            v += kStopOffset;
            return true;
        }
        if (n == 4) {
            v = kWhiteOverride;
            return true;
        }
        return false;
    case 33:
        if (n == 0 || n == 6) {
            v += kStopOffset;
            return true;
        }
        return n == 5;
    case -1: return n == 1;
    default: return false;
    }
}

void KelvinTintFromRgb(float red, float green, float blue, float& kelvin, float& tint,
                       int32_t decodeType, int32_t pipelineVersion) {
    CameraRgbToKelvinTint(red, green, blue, kelvin, tint, 4337, decodeType, pipelineVersion);
    kelvin = std::clamp(kelvin, 1800.0f, 100000.0f);
    tint = std::clamp(tint, -50.0f, 50.0f);
}

void ColorSetup(ColorBuildArgs& b, ColorSetupResult& out) {
    // All of these are stops, with 10 units of brightness counting as one.
    const float base = b.brightness / 10 + b.flut;
    float x = b.exposure;
    CurveParameter(b, 0, x);
    const float i = Log2Ratio(kReferenceIso, static_cast<float>(b.iso));
    // `h` includes the exposure and `p` leaves it out, so the gain follows the exposure while the
    // log gain handed to the tone tables does not.
    const float h = i + x + base, p = i + base;
    const float G = Exp2(h), P = Exp2(p);
    // Both branches meet at 1 when h is 0, and the value grows either way: h of 2 and h of -2 both
    // give 2.
    out.shoulder = h > 0 ? Exp2(h / 2) : std::fabs(h / 2) + 1;

    b.exposureStops = 0;
    Matrix3 W;
    BuildColourMatrixFromSettings(W, b);
    float levels[3];
    WhiteBalanceLevelsFromSettings(&levels[0], &levels[1], &levels[2], b);
    float m = 0;
    // `m` is the largest reciprocal level, a level of zero or less counting as 1. Levels 0.5, 1
    // and 0.8 give m = 2, so W is halved here and the 2 returns through the gain.
    for (float l : levels) m = std::max(m, l > 0 ? 1 / l : 1.0f);
    ScaleMatrix(W, m > 0 ? 1 / m : 1.0f);
    const float K = 1 / NormaliseMatrix(W);
    out.matrix3 = W;
    std::copy(levels, levels + 3, out.levels);

    const auto logGainOf = [](float v) { return v >= 1 ? Log2(v) : 0.0f; };
    // m and K undo the two scalings of W, so matrix times gain still equals the unscaled matrix
    // times G.
    out.gain = m * G * K;
    out.logGain = logGainOf(K * m * P);
    Matrix3 W4 = W;
    // With colour off, matrix4 gets an identity and there is no scaling to undo, so the gain is G
    // alone. matrix3 and the levels keep their computed values.
    if (b.colourFlag == 0) {
        out.gain = G;
        out.logGain = logGainOf(P);
        Identity(W4);
    } else if (b.curveCode == -1) {
        out.gain = G;
        out.logGain = logGainOf(P);
    }
    float o, q;
    BlackAndPedestal(b.blackOffset, 50, b.blackScaleType, o, q);
    Translated(out.matrix4, W4, o, q);
    // Black and threshold are fractions of 4095 whatever the scale type, unlike the offsets inside
    // matrix4. With shoulder 1, shadow 0.5 and offset 50 the threshold is 100 / 4095.
    out.black = b.blackOffset / 4095;
    out.threshold = (out.shoulder * b.shadow * 100 + b.blackOffset) / 4095;
}

void BuildToneTablesThree(ColorSetupResult& setup, void* red, void* green, void* blue,
                          uint32_t count, bool integer, ColorBuildArgs& args) {
    ColorSetup(args, setup);
    std::vector<float> tones(3 * size_t{kHalfTableSize});
    float* r = tones.data();
    float* g = r + kHalfTableSize;
    float* b = g + kHalfTableSize;
    // Tone tables are built at kHalfTableSize entries per channel, then resampled to `count`. The
    // log gain comes from the set-up, so ColorSetup has to run before this.
    BuildToneTables(r, g, b, args, setup.logGain);
    const bool legal = args.legalRange == 1;
    ResampleToneTable(red, count, r, setup.gain, setup.black, setup.threshold, legal, integer);
    ResampleToneTable(green, count, g, setup.gain, setup.black, setup.threshold, legal, integer);
    ResampleToneTable(blue, count, b, setup.gain, setup.black, setup.threshold, legal, integer);
}

void BuildToneTableSingle(ColorSetupResult& setup, void* table, uint32_t count, bool integer,
                          ColorBuildArgs& args) {
    ColorSetup(args, setup);
    // Multiplying by kStopOffsetFactor equals adding kStopOffset stops of exposure.
    HalfFloatOutputTable(table, count, setup.gain * kStopOffsetFactor, setup.black, integer);
}

void BuildLegacyTables(const LegacyTableArgs& a, float* results, float* maxima, float* table) {
    // Curve code -2 ignores both ISO and exposure.
    const float stops = a.curveCode == -2 ? 0.0f : Log2Ratio(kReferenceIso, static_cast<float>(a.iso)) + a.exposure;
    Matrix3 user, M;
    Identity(user);
    BuildColourMatrix(M, user, a.kelvin, a.tint, a.saturation - 1, stops, 1, a.gains[0], a.gains[1],
                      a.gains[2], static_cast<uint32_t>(a.colourCode), a.ignored, a.sensorType,
                      a.pipelineVersion);
    float mix = 1;
    // Hands the matrix limit's inverse to the tone table: a factor of 0.5 gives a mix of 2.
    if (a.normalise) mix = 1 / NormaliseMatrix(M);
    float o, q;
    BlackAndPedestal(a.blackOffset, a.pedestal, a.scaleType, o, q);
    // With colour off the matrix carries only the stops: 2 stops put 4 on the diagonal.
    if (a.colourFlag == 0) {
        const float s = Exp2(stops);
        M = Matrix3{};
        M.m[0] = M.m[4] = M.m[8] = s;
    }
    Translated(results, M, o, q);
    WhiteBalanceLevels(maxima[0], maxima[1], maxima[2], a.kelvin, a.tint,
                       static_cast<uint32_t>(a.colourCode), a.ignored, a.sensorType, a.pipelineVersion);
    LegacyToneParams p;
    p.mix = mix;
    p.pivot = a.pedestal / 4095;
    p.c = a.c, p.d = a.d, p.e = a.e, p.f = a.f, p.g = a.g;
    p.type = a.curveCode;
    p.shoulder = a.contrast;
    p.shoulderPower = 2.0f;
    p.rollOff = a.brightness;
    p.rollOffPower = 0.5f;
    p.black = 0;
    p.userCurve = a.lumaCurve;
    p.power = 2.2f;
    // The flag counts only when a curve is given; a null lumaCurve turns it off.
    p.userCurveFlag = a.userCurveFlag && a.lumaCurve;
    BuildLegacyToneTable(table, p, a.count);
}

bool BuildZadevOruviv(const ZadevOruvivSections& s, float exposureFactor, float stopsOver,
                      float bias, const ColorBuildArgs& args) {
    if (!MotionBlendTables(s.V, s.T0, exposureFactor, stopsOver)) return false;
    // These two codes need only V and T0; the other sections are left as they were.
    if (args.curveCode == 254 || args.curveCode == 15) return true;
    LogBlendTable(s.T1, bias);

    // The neutral colour tables: the block's white balance and camera, everything else at the
    // defaults, ISO 800 and no curve.
    ColorBuildArgs neutral = args;
    const ColorBuildArgs defaults;
    const size_t resetBytes = offsetof(ColorBuildArgs, exposureStops);
    // Resets only the fields before exposureStops, so the step matrices, decode type and pipeline
    // version stay those of `args`. A new field's place in the struct therefore decides whether it
    // is reset here.
    std::memcpy(static_cast<void*>(&neutral), &defaults, resetBytes);
    neutral.kelvin = args.kelvin;
    neutral.tint = args.tint;
    neutral.iso = 800;
    neutral.curveCode = 15;
    ColorSetupResult neutralSetup;
    ColorSetup(neutral, neutralSetup);
    std::unique_ptr<uint32_t[]> exposure(new (std::nothrow) uint32_t[kHalfTableSize]);
    std::unique_ptr<float[]> tones(new (std::nothrow) float[3 * size_t{kHalfTableSize}]);
    // V, T0 and T1 are already filled when this fails.
    if (!exposure || !tones) return false;
    ExposureCodeTable(exposure.get(), neutralSetup.gain * kStopOffsetFactor, neutralSetup.black);
    ColorBuildArgs real = args;
    ColorSetupResult setup;
    float* r = tones.get();
    float* g = r + kHalfTableSize;
    float* b = g + kHalfTableSize;
    BuildToneTablesThree(setup, r, g, b, kHalfTableSize, false, real);
    for (uint32_t i = 0; i < kHalfTableSize; ++i) {
        // Chains the neutral exposure and the real tone curve into one lookup: if exposure[5] is
        // 9, D[5] is r[9] as a half. Each exposure entry must therefore be below kHalfTableSize.
        const uint32_t j = exposure[i];
        s.D[i] = FloatToHalf(r[j]);
        s.E[i] = FloatToHalf(g[j]);
        s.F[i] = FloatToHalf(b[j]);
    }
    FillQuantizedIdentityTable(s.T2);
    return true;
}

}  // namespace V3DSDK
