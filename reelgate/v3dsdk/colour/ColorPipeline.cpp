/*
 * Sets the defaults of colour records and argument blocks, compares records, and expands a record
 * into the block the table builders take. RemapCodes comes first on that path: BuildColorBuildArgs
 * takes its two codes and tone gamma as arguments and does no remapping of its own. The record
 * itself is never changed, so it can go on serving as a cache key with its codes as they were set.
 */
#include "reelgate/v3dsdk/colour/ColorPipeline.h"

#include <bit>
#include <cstring>
#include <initializer_list>

namespace V3DSDK {

namespace {

// Five points with y equal to x, from (0, 0) to (1, 1).
constexpr float kIdentityCurve[10] = {0, 0, 0.25f, 0.25f, 0.5f, 0.5f, 0.75f, 0.75f, 1, 1};

// With == a NaN would not match itself, so a record holding one could never be found again.
bool SameBits(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }

template <size_t N>
bool SameBits(const float (&a)[N], const float (&b)[N]) {
    for (size_t i = 0; i < N; ++i)
        if (!SameBits(a[i], b[i])) return false;
    return true;
}

// Widens a record's ten floats to the block's twelve, so `out` needs room for 12. The x range is
// always 0 to 1 here.
void SetCurve(float* out, const float* curve) {
    std::memcpy(out, curve, 10 * sizeof(float));
    out[10] = 0;
    out[11] = 1;
}

}  // namespace

ColorPipelineParams::ColorPipelineParams() {
    // Whatever is not set below stays zero, including kelvin, saturation, iso and the gains, so a
    // default record is not a neutral setting until the caller fills those.
    std::memset(static_cast<void*>(this), 0, sizeof *this);
    curveCode = 255;
    colourCode = 255;
    std::memcpy(lumaCurve, kIdentityCurve, sizeof lumaCurve);
    std::memcpy(redCurve, kIdentityCurve, sizeof redCurve);
    std::memcpy(greenCurve, kIdentityCurve, sizeof greenCurve);
    std::memcpy(blueCurve, kIdentityCurve, sizeof blueCurve);
    colourFlag = 1;
    blackLevel = 95;
    whiteLevel = 685;
    toneGamma = 0.6f;
    for (int c = 0; c < 3; ++c) {
        liftGammaGain[3 * c] = 0;
        liftGammaGain[3 * c + 1] = 1;
        liftGammaGain[3 * c + 2] = 1;
    }
}

// Goes field by field because the bytes of padding after the uint8_t members may differ between
// equal records. A field added to the struct must be added here too, or two records that differ
// only in it would share one set of tables.
bool ColorPipelineParams::Equals(const ColorPipelineParams& o) const {
    return curveCode == o.curveCode && colourCode == o.colourCode && SameBits(contrast, o.contrast) &&
           SameBits(brightness, o.brightness) && SameBits(lumaCurve, o.lumaCurve) &&
           SameBits(redCurve, o.redCurve) && SameBits(greenCurve, o.greenCurve) &&
           SameBits(blueCurve, o.blueCurve) && SameBits(kelvin, o.kelvin) &&
           SameBits(tint, o.tint) && SameBits(saturation, o.saturation) &&
           SameBits(exposureCompensation, o.exposureCompensation) && SameBits(gains, o.gains) &&
           blackOffset == o.blackOffset && iso == o.iso && SameBits(drx, o.drx) &&
           sensorType == o.sensorType && pipelineVersion == o.pipelineVersion &&
           colourFlag == o.colourFlag && blackLevel == o.blackLevel &&
           whiteLevel == o.whiteLevel && SameBits(toneGamma, o.toneGamma) &&
           SameBits(shadow, o.shadow) && SameBits(flut, o.flut) &&
           SameBits(liftGammaGain, o.liftGammaGain) && legalRange == o.legalRange &&
           kneeSelect == o.kneeSelect && SameBits(hdrBias, o.hdrBias) &&
           SameBits(hdrStopsOver, o.hdrStopsOver);
}

ColorBuildArgs::ColorBuildArgs() {
    std::memset(static_cast<void*>(this), 0, sizeof *this);
    colourFlag = 1;
    kelvin = 5600;
    tint = 0;
    saturation = 1;
    exposure = 0;
    iso = 320;
    gainRed = gainGreen = gainBlue = 1;
    colourCode = 14;
    blackOffset = 50.0f;
    shadow = 0;
    blackScaleType = 3;
    for (float* c : {lumaCurve, redCurve, greenCurve, blueCurve}) SetCurve(c, kIdentityCurve);
    rescaleCurves = 0;
    toneGamma = 0.6f;
    blackLevel = 95.0f;
    whiteLevel = 685.0f;
    curveOffset = 50.0f;
    curveCode = 11;
    applyLiftGammaGain = 0;
    for (int c = 0; c < 3; ++c) {
        liftGammaGain[3 * c] = 0;
        liftGammaGain[3 * c + 1] = 1;
        liftGammaGain[3 * c + 2] = 1;
    }
    knee = 0.75f;
    legalRange = 0;
    // The memset left both step matrices all zero; identity makes them steps that change nothing.
    Identity(xyzStepMatrix);
    Identity(cameraStepMatrix);
}

// Code 255 is resolved before the version check, so an unset code follows the same path as an
// explicit 8 or 11. For example, a version 2 record with curve 30 and colour 255 gives curve 7 and
// colour 11.
RemappedCodes RemapCodes(const ColorPipelineParams& r) {
    RemappedCodes out{r.curveCode, r.colourCode, 1.0f};
    if (out.curveCode == 255) out.curveCode = 8;
    if (out.colourCode == 255) out.colourCode = 11;
    if (r.pipelineVersion < 3) {
        if (out.curveCode == 11 || out.curveCode == 34) out.curveCode = 8;
        else if (out.curveCode == 30) out.curveCode = 7;
        else if (out.curveCode == 33) out.curveCode = 6;
        if (out.colourCode == 14 || out.colourCode == 19) out.colourCode = 11;
    }
    // Tests the record's own code, not the remapped one: curve 33 at version 2 becomes 6 and still
    // carries the record's gamma.
    if (r.curveCode == 6 || r.curveCode == 33) out.toneGamma = r.toneGamma;
    return out;
}

void BuildColorBuildArgs(const ColorPipelineParams& r, int32_t colourCode, int32_t curveCode,
                         float toneGamma, ColorBuildArgs& b) {
    // Starts from the defaults so that nothing in a reused block survives. The record's drx,
    // hdrBias and hdrStopsOver are not carried over, although Equals compares them.
    b = ColorBuildArgs();
    b.colourFlag = r.colourFlag;
    b.kelvin = r.kelvin;
    b.tint = r.tint;
    b.saturation = r.saturation;
    b.exposure = r.exposureCompensation;
    b.iso = r.iso;
    b.gainRed = r.gains[0];
    b.gainGreen = r.gains[1];
    b.gainBlue = r.gains[2];
    b.colourCode = colourCode;
    b.blackOffset = static_cast<float>(r.blackOffset);
    b.shadow = r.shadow;
    // Type 3 makes ColorSetup multiply the black offset and pedestal by 16, so an offset of 50
    // becomes 800.
    b.blackScaleType = 3;
    b.contrast = r.contrast;
    b.brightness = r.brightness;
    b.flut = r.flut;
    SetCurve(b.lumaCurve, r.lumaCurve);
    SetCurve(b.redCurve, r.redCurve);
    SetCurve(b.greenCurve, r.greenCurve);
    SetCurve(b.blueCurve, r.blueCurve);
    b.rescaleCurves = 1;
    b.toneGamma = toneGamma;
    b.blackLevel = static_cast<float>(r.blackLevel);
    b.whiteLevel = static_cast<float>(r.whiteLevel);
    b.curveOffset = 50.0f;
    b.curveCode = curveCode;
    b.applyLiftGammaGain = 1;
    std::memcpy(b.liftGammaGain, r.liftGammaGain, sizeof b.liftGammaGain);
    b.knee = r.kneeSelect == 1 ? 0.25f : 0.75f;
    // Reduced to exactly 0 or 1 because BuildToneTablesThree tests for 1; a record value of 2
    // would otherwise read as off.
    b.legalRange = r.legalRange != 0 ? 1 : 0;
    b.exposureStops = 0;
    b.xyzStepFlag = 0;
    Identity(b.xyzStepMatrix);
    b.cameraStepFlag = 0;
    Identity(b.cameraStepMatrix);
    b.ignoredWord = 4337;
    b.decodeType = r.sensorType;
    b.pipelineVersion = r.pipelineVersion;
}

}  // namespace V3DSDK
