/*
 * Computes scalar transfer curves and tabulates them for every finite half code.
 * FillCurveCodeTable picks a curve by the block's code and fills the table through FillFinite,
 * while three codes go through FillSplineCurve, which feeds an encoded input into a five-point
 * spline. The scalar functions keep no state, and their limits differ: some clamp to 0..1, others
 * run on above 1 or below 0.
 */
#include "reelgate/v3dsdk/colour/TransferCurves.h"

#include <cmath>
#include <vector>

#include "reelgate/v3dsdk/colour/ColorPipeline.h"
#include "reelgate/v3dsdk/colour/HalfTables.h"

namespace V3DSDK {

namespace {

float Pow(float x, float p) { return static_cast<float>(std::pow(static_cast<double>(x), static_cast<double>(p))); }
float Log10(float x) { return static_cast<float>(std::log10(static_cast<double>(x))); }
float Ln(float x) { return static_cast<float>(std::log(static_cast<double>(x))); }
float Exp10(float x) { return Pow(10.0f, x); }

constexpr float kOneOver2p2 = 1.0f / 2.2f;

// A table filled with `f` of every finite code's value (identity elsewhere).
template <typename F>
void FillFinite(float* table, F f) {
    // The identity goes in first so that codes which are not finite also have a defined entry.
    FillIdentityTable(table);
    for (uint32_t k = 0; k < kFiniteHalfCodes; ++k) {
        const uint16_t code = HalfCodeAt(k);
        table[code] = f(HalfToFloat(code));
    }
}

// The spline of five points, then `f` of every finite code's value.
template <typename F>
void FillSplineCurve(float* table, const float (&points)[10], F f) {
    std::vector<float> spline(kHalfTableSize);
    CurveTableFromPoints(spline.data(), 5, points);
    // The lambda borrows the local spline table, which is fine because FillFinite finishes before
    // the vector is destroyed.
    FillFinite(table, [&](float x) { return f(x, spline.data()); });
}

}  // namespace

float Rec709Encode(float x) {
    if (x > 1) return 1;
    if (x == 0) return 0;
    if (x < 0.018f) return 4.5f * x;
    return 1.099f * Pow(x, kRec709Exponent) - 0.099f;
}

// Has no ceiling, so highlights survive in tables that cover inputs above 1: x = 4 gives about
// 1.95, where Rec709Encode gives 1.
float Rec709EncodeUnlimited(float x) {
    if (x < 0.018f) return 4.5f * x;
    return 1.099f * Pow(x, kRec709Exponent) - 0.099f;
}

float SrgbEncode(float x) {
    if (x > 1) return 1;
    if (x < 0.0031308f) return 12.92f * x;
    return 1.055f * Pow(x, kSrgbExponent) - 0.055f;
}

float SrgbEncodeUnlimited(float x) {
    if (x < 0.0031308f) return 12.92f * x;
    return 1.055f * Pow(x, kSrgbExponent) - 0.055f;
}

float PowerWithLinearToe(float gamma, float toe, float x) {
    float p = 1.0f / gamma;
    if (p < 0) p = 0;
    if (x > 1) return 1;
    // The line from 0 meets the power curve at the toe. With gamma 2 and toe 0.25, x = 0.125 gives
    // 0.5 × 0.5 = 0.25 and both forms give 0.5 at the toe. A zero toe skips the division.
    if (x < toe && toe != 0) return (x / toe) * Pow(toe, p);
    return Pow(x, p);
}

// Mirroring the curve around 0 keeps negative inputs from producing NaN under a fractional
// exponent.
float SignedPower(float x, float p) { return x < 0 ? -Pow(-x, p) : Pow(x, p); }

float LogEncode(float x, float b) {
    const float sign = x > 0 ? 1.0f : x < 0 ? -1.0f : 0.0f;
    // The factor makes 1 map to 1 for any usable b. With b = 0.5 it is 99, so x = 1 gives 0.5 ×
    // log10(100) = 1.
    return b * sign * Log10(1 + (Exp10(1 / b) - 1) * std::fabs(x));
}

float LogFilmEncode(float x, float black, float white, float gamma) {
    const float e = Exp10((black - white) * 0.002f / gamma);
    // Mixing in e pins both ends: x = 0 gives black / 1023 and x = 1 gives white / 1023. Where v
    // is not positive the logarithm is undefined, and x is returned unchanged.
    const float v = e + (1 - e) * x;
    if (v > 0) return (white + Log10(v) * gamma / 0.002f) / 1023;
    return x;
}

float PdlogEncode(float x, float gamma, float black, float white, float offset) {
    if (!(gamma >= 0.001f)) gamma = 0.001f;
    // Unlike LogFilmEncode, this shifts x without rescaling it. For Pdlog685, e is 0.01, so black
    // level 85 is reached at x = 50 / 4095, not at 0. The floor of 0.001 keeps the logarithm
    // finite.
    float r = Exp10((black - white) * 0.002f / gamma) - offset / 4095 + x;
    if (!(r >= 0.001f)) r = 0.001f;
    const float v = (white + Log10(r) * gamma / 0.002f) / 1023;
    return v < 0 ? 0.0f : v > 1 ? 1.0f : v;
}

float ScaledLogEncode(float x, bool full, float b) {
    const float scaled = x * 65535;
    // Saturating first keeps the int32 conversion from overflowing on large inputs.
    const float e = scaled >= 2147483647.0f ? 2147483647.0f
                    : scaled <= -2147483648.0f ? -2147483648.0f
                                               : static_cast<float>(static_cast<int32_t>(scaled));
    const float m = Exp10(1023 / b) / 65534;
    float t, u;
    if (full) {
        t = 1 / m;
        u = 1023 / Ln(1 + 65534 * m);
    } else {
        t = 0;
        u = b / Ln(10.0f);
    }
    // Both modes reach 1023 at e = 65534. In full mode e = 0 gives ln(1) = 0; otherwise it gives
    // minus infinity, which the negated test below turns into 0, as it does NaN.
    float w = u * Ln(m * (e + t));
    if (!(w >= 0)) w = 0;
    if (w > 1023) w = 1023;
    return w / 1023;
}

float ShoulderCurve(float s, float g, float x) {
    if (s > 1) s = 1;
    if (x < 0) return 0;
    if (x >= 1) return 1;
    const float c = Pow(x, 1 / g);
    const float d = 1 - c * c;
    // With s = 0 this reduces to x. With s = 1, g = 1 and x = 0.5, d is 0.75 and the result 1 -
    // 0.5625 = 0.4375.
    const float v = Pow((1 - d * d) * s + c * (1 - s), g);
    return v > 0 ? v : 0.0f;
}

float ExponentialRollOff(float k, float g, float x) {
    // Near k = 0 the quotient below tends to 0 / 0, so the curve is taken as a straight line. For
    // k = 1, g = 1 and x = 0.5 it gives about 0.62.
    if (std::fabs(k) <= 0.001f) return x;
    const float a = Pow(kRollOffBase, k * Pow(x, 1 / g));
    return Pow((1 - 1 / a) / (1 - 1 / Pow(kRollOffBase, k)), g);
}

float BlackRemap(float c, float x) {
    // Replacing c from 1 upwards keeps the divisor positive.
    const float cc = c >= 1 ? 0.995f : c;
    const float v = (x - cc) / (1 - cc);
    return v > 0 ? v : 0.0f;
}

float LiftGammaGain(float x, float lift, float gamma, float gain) {
    // A gamma of zero or less uses exponent 10, the same as gamma 0.1.
    return SignedPower(gain * x + lift, gamma <= 0 ? 10.0f : 1 / gamma);
}

float Pdlog685(float x) { return PdlogEncode(x, 0.6f, 85, 685, 50); }
float Pdlog985(float x) { return PdlogEncode(x, 0.6f, 85, 985, 50); }
float Dozaru(float x) { return LogEncode(x, 0.5f); }
float RizaviZazo(float x) { return LogFilmEncode(x - 50.0f / 4095, 95, 685, 0.6f); }

void FillVedspaceTable(float* table) {
    static constexpr float kPoints[10] = {0, 0, 0.24f, 0.2f, 0.5f, 0.74f, 0.75f, 0.95f, 1, 1};
    FillSplineCurve(table, kPoints, [](float x, const float* spline) {
        // The spline works on values encoded with 1 / 2.2. Its result is made linear again before
        // the Rec. 709 encoding.
        const float v = spline[FloatToHalf(SignedPower(x, kOneOver2p2))];
        return Rec709EncodeUnlimited(SignedPower(v, 2.2f));
    });
}

void FillZaziduvoTable(float* table) {
    static constexpr float kPoints[10] = {0, 0, 0.25f, 0.09f, 0.5f, 0.3f, 0.75f, 0.75f, 1, 1};
    FillSplineCurve(table, kPoints,
                    [](float x, const float* spline) { return spline[FloatToHalf(Dozaru(x))]; });
}

void FillZaziduvo2Table(float* table) {
    static constexpr float kPoints[10] = {0, 0, 0.25f, 0.12f, 0.5f, 0.46f, 0.75f, 0.96f, 1, 1};
    FillSplineCurve(table, kPoints,
                    [](float x, const float* spline) { return spline[FloatToHalf(RizaviZazo(x))]; });
}

float FillCurveCodeTable(float* table, const ColorBuildArgs& a) {
    const float g = a.toneGamma, black = a.blackLevel, white = a.whiteLevel;
    switch (a.curveCode) {
    case 8: FillVedspaceTable(table); return 1;
    case 11: FillZaziduvoTable(table); return 1;
    case 34: FillZaziduvo2Table(table); return 1;
    case 0: FillFinite(table, [&](float x) { return Pow(x, 1 / g); }); return 1;
    case 1: FillFinite(table, Rec709EncodeUnlimited); return 1;
    case 2: FillFinite(table, SrgbEncodeUnlimited); return 1;
    case 4: FillFinite(table, Pdlog985); return 1;
    case 5: FillFinite(table, Pdlog685); return 1;
    case 6:
        FillFinite(table, [&](float x) { return PdlogEncode(x, g, black, white, a.curveOffset); });
        return 1;
    case 7: FillFinite(table, Dozaru); return 1;
    case 30: FillFinite(table, RizaviZazo); return 1;
    case 33:
        FillFinite(table, [&](float x) { return LogFilmEncode(x - 50.0f / 4095, black, white, g); });
        // This scans the finished table, so the fill must come first. BuildToneTables can use the
        // result as the white of its highlight curve.
        return FirstValueAboveOne(table);
    default: FillIdentityTable(table); return 1;
    }
}

}  // namespace V3DSDK
