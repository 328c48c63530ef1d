/*
 * Turns a colour record into lookup tables plus the matrix values that go with them. The float and
 * 12-bit builders take the same route: remap the record's codes, then use the older single-curve
 * builder below pipeline version 3, or fill a settings block and build one or three curves from
 * it. The Zadev Oruviv builder has no version branch and hands the sections of its set to its own
 * builder. The caller owns the set in each case, and the builders write into it in place.
 */
#include "reelgate/v3dsdk/colour/ColorTableSets.h"

#include <cmath>
#include <cstring>

#include "reelgate/v3dsdk/colour/ColorScience.h"
#include "reelgate/v3dsdk/colour/HalfTables.h"

namespace V3DSDK {

namespace {

// truncate(v × 65535 + 0.5) as a table entry; NaN and values below 0 give 0.
int32_t Code(float v) {
    // Adding 0.5 before truncation rounds to nearest: 0.5 gives 32768.0 and so 32768, and 1.0
    // gives 65535.5 and so 65535. The test below is written as a negated comparison because a
    // comparison with NaN is false, which sends NaN to 0.
    const float x = v * 65535 + 0.5f;
    if (!(x > 0)) return 0;
    // As a float the limit is 2^31, so whatever reaches the cast fits in an int32_t. Converting a
    // larger value would be undefined.
    return x >= 2147483647.0f ? 2147483647 : static_cast<int32_t>(x);
}

// The older pipeline's builder for a record.
void BuildLegacy(const ColorPipelineParams& r, const RemappedCodes& codes, float* results,
                 float* maxima, float* table) {
    LegacyTableArgs a;
    a.normalise = true;
    a.colourFlag = r.colourFlag;
    a.kelvin = r.kelvin;
    a.tint = r.tint;
    a.saturation = r.saturation;
    a.exposure = r.exposureCompensation;
    a.iso = r.iso;
    for (int c = 0; c < 3; ++c) a.gains[c] = r.gains[c];
    a.colourCode = codes.colourCode;
    a.ignored = 4337;
    a.sensorType = r.sensorType;
    a.pipelineVersion = r.pipelineVersion;
    a.blackOffset = static_cast<float>(r.blackOffset);
    a.pedestal = 50;
    a.scaleType = 3;
    a.contrast = r.contrast;
    a.brightness = r.brightness;
    // The curve counts as a user curve once one of its five points lies more than 1e-9 off the
    // diagonal.
    a.userCurveFlag = !IsIdentityCurve(r.lumaCurve);
    a.lumaCurve = r.lumaCurve;
    a.c = codes.toneGamma;
    a.d = 0.001f;
    a.e = static_cast<float>(r.blackLevel);
    a.f = static_cast<float>(r.whiteLevel);
    a.g = 50.0f;
    a.curveCode = codes.curveCode;
    // The 12-bit builder passes a local array of exactly 4096 floats, so this count and that array
    // must change together.
    a.count = 4096;
    BuildLegacyTables(a, results, maxima, table);
}

}  // namespace

// The entries of outputTables only refer to the set's own tables: all three to the first when one
// curve serves every channel, otherwise one each.
void BuildColorTables(ColorTables& t, const ColorPipelineParams& r) {
    const RemappedCodes codes = RemapCodes(r);
    if (r.pipelineVersion < 3) {
        for (float*& p : t.outputTables) p = t.tables[0];
        BuildLegacy(r, codes, t.results, t.maxima, t.tables[0]);
    } else {
        ColorBuildArgs args;
        BuildColorBuildArgs(r, codes.colourCode, codes.curveCode, codes.toneGamma, args);
        ColorSetupResult setup;
        // Tested on the remapped code, not on the record. One curve then serves all three
        // channels, with the shadow setting cleared and another curve code passed on.
        if (codes.curveCode == 254) {
            args.shadow = 0;
            args.curveCode = 15;
            BuildToneTableSingle(setup, t.tables[0], 65536, false, args);
            for (float*& p : t.outputTables) p = t.tables[0];
        } else {
            for (int c = 0; c < 3; ++c) t.outputTables[c] = t.tables[c];
            // The three-table builder still runs for code -2 because the matrix and levels come
            // from it. Its tables are then overwritten with a straight ramp from 0 at entry 0 to
            // 1.0 at entry 65535, so the ramp loop must stay after the call.
            if (codes.curveCode == -2) args.curveCode = -1;
            BuildToneTablesThree(setup, t.tables[0], t.tables[1], t.tables[2], 65536, false, args);
            if (codes.curveCode == -2)
                for (auto& table : t.tables)
                    for (uint32_t i = 0; i < 65536; ++i) table[i] = static_cast<float>(i) / 65535.0f;
        }
        std::memcpy(t.results, setup.matrix4, sizeof t.results);
        for (int c = 0; c < 3; ++c) t.maxima[c] = setup.levels[c];
    }
    // Must stay last, since both branches fill the maxima that are inverted here.
    for (int c = 0; c < 3; ++c) t.reciprocals[c] = 1 / t.maxima[c];
}

void BuildColorTables12(ColorTables12& t, const ColorPipelineParams& r) {
    const RemappedCodes codes = RemapCodes(r);
    if (r.pipelineVersion < 3) {
        float table[4096];
        // The older builder wants somewhere to put the maxima, but this path does not pass them
        // on.
        float maxima[3];
        BuildLegacy(r, codes, t.results, maxima, table);
        for (uint32_t i = 0; i < 4096; ++i)
            t.tables[0][i] = Code(table[i]);
        // Here the channels get real copies of the curve, where the float set shares one table
        // through pointers.
        std::memcpy(t.tables[1], t.tables[0], sizeof t.tables[0]);
        std::memcpy(t.tables[2], t.tables[0], sizeof t.tables[0]);
    } else {
        ColorBuildArgs args;
        BuildColorBuildArgs(r, codes.colourCode, codes.curveCode, codes.toneGamma, args);
        ColorSetupResult setup;
        if (codes.curveCode == 254) {
            args.shadow = 0;
            args.curveCode = 15;
            BuildToneTableSingle(setup, t.tables[0], 4096, true, args);
            std::memcpy(t.tables[1], t.tables[0], sizeof t.tables[0]);
            std::memcpy(t.tables[2], t.tables[0], sizeof t.tables[0]);
        } else {
            if (codes.curveCode == -2) args.curveCode = -1;
            BuildToneTablesThree(setup, t.tables[0], t.tables[1], t.tables[2], 4096, true, args);
            // The same ramp on the 16-bit scale, truncated where Code rounds: entry 2048 is
            // 32775.5 and becomes 32775, and entry 4095 is exactly 65535.
            if (codes.curveCode == -2)
                for (int c = 0; c < 3; ++c)
                    for (uint32_t i = 0; i < 4096; ++i)
                        t.tables[c][i] = static_cast<int32_t>(65535.0 * i / 4095);
        }
        std::memcpy(t.results, setup.matrix4, sizeof t.results);
    }
    // Neither branch writes the fourth table, so it is cleared here whatever the set held before.
    std::memset(t.tables[3], 0, sizeof t.tables[3]);
}

bool BuildZadevOruvivTables(ZadevOruvivTables& t, const ColorPipelineParams& r) {
    const RemappedCodes codes = RemapCodes(r);
    ColorBuildArgs args;
    BuildColorBuildArgs(r, codes.colourCode, codes.curveCode, codes.toneGamma, args);
    // Exposure is in stops, so the two stop values add in the exponent: a sum of 1 at ISO 800
    // gives a factor of 1600.
    const float factor = static_cast<float>(std::pow(2.0, static_cast<double>(r.flut + r.exposureCompensation))) *
                         static_cast<float>(r.iso);
    const ZadevOruvivSections s{t.V(), t.T0(), t.T1(), t.T2(), t.D(), t.E(), t.F()};
    return BuildZadevOruviv(s, factor, r.hdrStopsOver, r.hdrBias, args);
}

void WhiteBalanceFromRgb(float red, float green, float blue, float& kelvin, float& tint,
                         int32_t decodeType, int32_t pipelineVersion) {
    KelvinTintFromRgb(red, green, blue, kelvin, tint, decodeType, pipelineVersion);
}

}  // namespace V3DSDK
