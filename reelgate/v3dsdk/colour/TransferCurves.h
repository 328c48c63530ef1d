// Transfer functions from linear light to code value, the three spline-defined curves, and the
// half-indexed table of a curve code for the newer pipeline. Arithmetic is single precision;
// powers and logarithms are evaluated in double precision and stored in single precision.
#pragma once

#include <cstdint>

namespace V3DSDK {

struct ColorBuildArgs;

// The single-precision constants the curves use bit for bit.
inline constexpr float kRollOffBase = 2.718f;      // 2.7179999351501465, not e
inline constexpr float kSrgbExponent = 1.0f / 2.4f;  // 0.4166666567325592
inline constexpr float kRec709Exponent = 0.45f;     // 0.44999998807907104

float Rec709Encode(float x);
float Rec709EncodeUnlimited(float x);
float SrgbEncode(float x);
float SrgbEncodeUnlimited(float x);
float PowerWithLinearToe(float gamma, float toe, float x);
float SignedPower(float x, float p);
float LogEncode(float x, float b);
float LogFilmEncode(float x, float black, float white, float gamma);
float PdlogEncode(float x, float gamma, float black, float white, float offset);
float ScaledLogEncode(float x, bool full, float b);
float ShoulderCurve(float s, float g, float x);
float ExponentialRollOff(float k, float g, float x);
float BlackRemap(float c, float x);
float LiftGammaGain(float x, float lift, float gamma, float gain);

// The preset log curves.
float Pdlog685(float x);
float Pdlog985(float x);
float Dozaru(float x);
float RizaviZazo(float x);

// Half-indexed tables of the spline-defined curves (every entry written; the finite codes get
// the curve).
void FillVedspaceTable(float* table);
void FillZaziduvoTable(float* table);
void FillZaziduvo2Table(float* table);

// Fills the 65536-entry table for the block's curve code (with its tone gamma, black and white
// levels and curve offset). Returns 1, or for code 33 the first input level the curve lifts
// above 1.
float FillCurveCodeTable(float* table, const ColorBuildArgs& args);

}  // namespace V3DSDK
