// The colour record of a decode or an HDRv blend, which keys the table caches; the argument
// block the colour-science and tone-table builders take; and the three table sets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "reelgate/v3dsdk/colour/ColourMatrix.h"

namespace V3DSDK {

// Everything the colour tables of a decode depend on. Two records are equal when every field
// is equal bit for bit (two NaNs of the same bits are equal; 0.0 and -0.0 are not).
struct ColorPipelineParams {
    int32_t curveCode;    // 255: not set
    int32_t colourCode;   // 255: not set
    float contrast;
    float brightness;
    float lumaCurve[10];
    float redCurve[10];
    float greenCurve[10];
    float blueCurve[10];
    float kelvin;
    float tint;
    float saturation;
    float exposureCompensation;
    float gains[3];
    int32_t blackOffset;  // the clip's black offset (tag23Value)
    int32_t iso;
    float drx;
    int32_t sensorType;       // 1 to 7, else 0
    int32_t pipelineVersion;  // below 3: the older 12-bit pipeline
    uint8_t colourFlag;
    uint32_t blackLevel;
    uint32_t whiteLevel;
    float toneGamma;
    float shadow;
    float flut;
    float liftGammaGain[9];  // red, green, blue; each lift, gamma, gain
    uint8_t legalRange;
    uint8_t kneeSelect;  // 1: knee 0.25; else 0.75
    float hdrBias;
    float hdrStopsOver;

    // Clears every byte, then sets the defaults.
    ColorPipelineParams();
    bool Equals(const ColorPipelineParams& other) const;
};

// The argument block of the builders: 32-bit fields at fixed offsets.
struct ColorBuildArgs {
    int32_t colourFlag;
    float kelvin, tint, saturation, exposure;
    int32_t iso;
    float gainRed, gainGreen, gainBlue;
    int32_t colourCode;
    float blackOffset;
    float shadow;
    int32_t blackScaleType;
    float contrast, brightness;
    float flut;
    // Each curve: ten floats (five points, x then y), then its x range low and high.
    float lumaCurve[12], redCurve[12], greenCurve[12], blueCurve[12];
    int32_t rescaleCurves;
    float toneGamma;
    float blackLevel, whiteLevel;
    float curveOffset;
    int32_t curveCode;
    int32_t applyLiftGammaGain;
    float liftGammaGain[9];
    float knee;
    int32_t legalRange;
    // From here on the default constructor sets nothing but the step matrices.
    float exposureStops;
    int32_t xyzStepFlag;
    Matrix3 xyzStepMatrix;
    int32_t cameraStepFlag;
    Matrix3 cameraStepMatrix;
    int32_t ignoredWord;
    int32_t decodeType;
    int32_t pipelineVersion;

    // The colour science's defaults (kelvin 5600, ISO 320, colour code 14, curve code 11, ...).
    ColorBuildArgs();
};
static_assert(offsetof(ColorBuildArgs, exposureStops) == 328);
static_assert(offsetof(ColorBuildArgs, xyzStepFlag) == 332);
static_assert(offsetof(ColorBuildArgs, xyzStepMatrix) == 336);
static_assert(offsetof(ColorBuildArgs, cameraStepFlag) == 372);
static_assert(offsetof(ColorBuildArgs, cameraStepMatrix) == 376);
static_assert(sizeof(ColorBuildArgs) == 424);

// The float set the software output kernels read.
struct ColorTables {
    float tables[3][65536];
    float results[16];  // 4 × 4, row-major; the kernels read the first three rows
    float maxima[3];
    float reciprocals[3];
    // The output tables of red, green and blue (pointers into `tables`).
    float* outputTables[3];
};

// The set the Odorir card receives; its layout is the card's.
struct ColorTables12 {
    int32_t tables[4][4096];  // red, green, blue; table 3 all zero
    float results[16];
};
static_assert(sizeof(ColorTables12) == 65600);

// The 1 MiB Zadev Oruviv table set of the HDRv blend, carved by byte offsets.
struct ZadevOruvivTables {
    static constexpr uint32_t kSize = 1u << 20;
    alignas(16) uint8_t block[kSize];

    uint16_t* T0() { return Section16(0x00000); }
    float* V() { return reinterpret_cast<float*>(block + 0x20000); }
    uint16_t* T1() { return Section16(0x60000); }
    uint16_t* T2() { return Section16(0x80000); }
    uint16_t* D() { return Section16(0xA0000); }
    uint16_t* E() { return Section16(0xC0000); }
    uint16_t* F() { return Section16(0xE0000); }

private:
    uint16_t* Section16(uint32_t at) { return reinterpret_cast<uint16_t*>(block + at); }
};
static_assert(sizeof(ZadevOruvivTables) == ZadevOruvivTables::kSize);

// The codes a record's curve and colour codes are built as: curve 255 becomes 8, colour 255
// becomes 11; below pipeline version 3 curves 11 and 34 become 8, 30 becomes 7, 33 becomes 6,
// and colours 14 and 19 become 11. The tone gamma passed on is the record's for curve codes 6
// and 33 (before remapping), else 1.
struct RemappedCodes {
    int32_t curveCode;
    int32_t colourCode;
    float toneGamma;
};
RemappedCodes RemapCodes(const ColorPipelineParams& record);

// Expands a record into the builders' argument block.
void BuildColorBuildArgs(const ColorPipelineParams& record, int32_t colourCode, int32_t curveCode,
                         float toneGamma, ColorBuildArgs& block);

}  // namespace V3DSDK
