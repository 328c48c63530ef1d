// The colour-science set-up between the settings and the tables: ISO and exposure as stops and
// gains, the colour matrix with its black offset and pedestal, matrix coefficients kept within
// range, per-curve parameter overrides of the tone stages, and the builders of the older
// pipeline, the newer pipeline and the Zadev Oruviv blend tables.
#pragma once

#include <cstdint>

#include "reelgate/v3dsdk/colour/ColorPipeline.h"
#include "reelgate/v3dsdk/colour/ColourMatrix.h"

namespace V3DSDK {

inline constexpr float kReferenceIso = 320;
inline constexpr float kMatrixLimit = 7.9f;
inline constexpr float kStopOffset = 0.7187139f;       // bits 0x3F37FDA2
inline constexpr float kStopOffsetFactor = 1.6457143f;  // 2 to the stop offset
inline constexpr float kWhiteOverride = 13.539062f;     // bits 0x41589FFF

// Limits every row's coefficients and sum to 7.9 in magnitude by one common factor, applied in
// place; returns the factor (1 when nothing exceeds the limit).
float NormaliseMatrix(Matrix3& m);
// The tone stages' parameter overrides by number, keyed by the block's curve code; true when
// the lookup is set for this code and number.
bool CurveParameter(const ColorBuildArgs& args, int number, float& value);
// Kelvin and tint of a neutral's camera RGB, kelvin limited to 1800..100000 and tint to
// -50..50.
void KelvinTintFromRgb(float red, float green, float blue, float& kelvin, float& tint,
                       int32_t decodeType, int32_t pipelineVersion);

struct ColorSetupResult {
    float matrix4[16];  // T(+pedestal) × W × T(-black), row-major
    Matrix3 matrix3;    // W, normalised
    float levels[3];    // the white-balance levels of red, green, blue
    float shoulder;
    float logGain;
    float gain;
    float black;
    float threshold;
};
// The newer pipeline's set-up (the block's exposureStops is set to 0 on the way).
void ColorSetup(ColorBuildArgs& args, ColorSetupResult& out);

// The three-table builder: `count` entries per channel, floats or (integer) uint32 values.
void BuildToneTablesThree(ColorSetupResult& setup, void* red, void* green, void* blue,
                          uint32_t count, bool integer, ColorBuildArgs& args);
// The single-table builder of half-float output: 16-bit half codes, or widened to 32 bits.
void BuildToneTableSingle(ColorSetupResult& setup, void* table, uint32_t count, bool integer,
                          ColorBuildArgs& args);

struct LegacyTableArgs {
    bool normalise = true;
    int32_t colourFlag = 1;
    float kelvin = 5600, tint = 0, saturation = 1, exposure = 0;
    int32_t iso = 320;
    float gains[3] = {1, 1, 1};
    int32_t colourCode = 11;
    int32_t ignored = 4337;
    int32_t sensorType = 0;
    int32_t pipelineVersion = 2;
    float blackOffset = 50;
    float pedestal = 50;
    int32_t scaleType = 3;
    float contrast = 0, brightness = 0;
    bool userCurveFlag = false;
    const float* lumaCurve = nullptr;  // ten floats
    float c = 1, d = 0.001f, e = 95, f = 685, g = 50;
    int32_t curveCode = 8;
    uint32_t count = 4096;
};
// The older pipeline: results (4 × 4, row-major), maxima and one tone table of `count` floats.
void BuildLegacyTables(const LegacyTableArgs& args, float* results, float* maxima, float* table);

struct ZadevOruvivSections {
    float* V;
    uint16_t *T0, *T1, *T2, *D, *E, *F;
};
// The Zadev Oruviv tables; false (nothing more written) when its work tables cannot be made.
bool BuildZadevOruviv(const ZadevOruvivSections& sections, float exposureFactor, float stopsOver,
                      float bias, const ColorBuildArgs& args);

}  // namespace V3DSDK
