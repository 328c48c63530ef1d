// The colour record and its argument block, the colour matrix builder, the colour-science
// set-up and the table-set builders.
#include "reelgate/v3dsdk/colour/ColorScience.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "reelgate/v3dsdk/colour/ColorTableSets.h"
#include "reelgate/v3dsdk/colour/ColourMatrixBuilder.h"
#include "reelgate/v3dsdk/colour/HalfTables.h"
#include "reelgate/v3dsdk/colour/WhiteBalance.h"

using namespace V3DSDK;

namespace {

// Compares entry by entry with an absolute tolerance and prints the index of an entry that is off.
void ExpectNear(const Matrix3& a, const Matrix3& b, float tolerance) {
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(a.m[i], b.m[i], tolerance) << i;
}

// Takes the matrix by value because ScaleMatrix works in place; the caller's matrix stays as it
// was and can be compared again.
Matrix3 Scaled(Matrix3 m, float s) {
    ScaleMatrix(m, s);
    return m;
}

}  // namespace

// Default values are checked along with equality, since both records are left as constructed. A
// changed default shows up here before it shifts the results of the tests that set only a few
// fields.
TEST(ColorPipeline, RecordEqualityIsBitForBit) {
    const ColorPipelineParams a, b;
    EXPECT_TRUE(a.Equals(b));
    EXPECT_EQ(a.curveCode, 255);
    EXPECT_EQ(a.colourFlag, 1);
    EXPECT_EQ(a.whiteLevel, 685u);
    EXPECT_EQ(a.toneGamma, 0.6f);
    EXPECT_EQ(a.liftGammaGain[4], 1.0f);
    EXPECT_EQ(a.redCurve[3], 0.25f);
    // Edits one field of a fresh default record and asks both ways round, so a comparison that
    // skips the field or is not symmetric fails.
    const auto differs = [&](auto edit) {
        ColorPipelineParams c;
        edit(c);
        return !a.Equals(c) && !c.Equals(a);
    };
    EXPECT_TRUE(differs([](ColorPipelineParams& c) { c.kneeSelect = 1; }));
    EXPECT_TRUE(differs([](ColorPipelineParams& c) { c.hdrBias = 0.5f; }));
    EXPECT_TRUE(differs([](ColorPipelineParams& c) { c.hdrStopsOver = 2; }));
    // A float comparison would call -0 and 0 equal; only their sign bits differ.
    EXPECT_TRUE(differs([](ColorPipelineParams& c) { c.contrast = -0.0f; }));  // -0 is not 0
    EXPECT_TRUE(differs([](ColorPipelineParams& c) { c.blueCurve[9] = 0.5f; }));
    ColorPipelineParams n1, n2;
    // NaN compares unequal to itself as a float, so a field-by-field == would make a record
    // holding NaN differ from its own copy.
    n1.kelvin = n2.kelvin = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(n1.Equals(n2));  // the same bits
}

TEST(ColorPipeline, CodeRemappingAndTheArgumentBlock) {
    struct Case {
        int32_t version, curve, colour, wantCurve, wantColour;
        float wantGamma;
    };
    // Version 2 folds the newer codes into older ones: curves 34 and 11 become 8, 30 becomes 7 and
    // 33 becomes 6, while colours 19 and 14 become 11. Version 3 keeps 33, 34, 19 and 14. Code 255
    // becomes curve 8 or colour 11, and the negative code -2 passes through. The tone gamma
    // survives only where the resulting curve is 6 or 33; the other rows expect 1.
    const Case cases[] = {
        {2, 34, 19, 8, 11, 1}, {2, 11, 14, 8, 11, 1}, {2, 30, 3, 7, 3, 1},
        {2, 33, 9, 6, 9, 0.8f}, {3, 33, 19, 33, 19, 0.8f}, {3, 34, 14, 34, 14, 1},
        {3, 255, 255, 8, 11, 1}, {1, 6, 255, 6, 11, 0.8f}, {3, -2, 1, -2, 1, 1},
    };
    for (const Case& c : cases) {
        ColorPipelineParams r;
        r.pipelineVersion = c.version;
        r.curveCode = c.curve;
        r.colourCode = c.colour;
        // Differs from both the default 0.6 and the neutral 1, so a gamma that is passed on can be
        // told from one that is reset or never read.
        r.toneGamma = 0.8f;
        const RemappedCodes codes = RemapCodes(r);
        EXPECT_EQ(codes.curveCode, c.wantCurve) << c.version << "/" << c.curve;
        EXPECT_EQ(codes.colourCode, c.wantColour) << c.version << "/" << c.colour;
        EXPECT_EQ(codes.toneGamma, c.wantGamma) << c.curve;
    }

    // The block's defaults are not the record's: its curve code starts at 11, where the record
    // starts at 255.
    const ColorBuildArgs defaults;
    EXPECT_EQ(defaults.colourCode, 14);
    EXPECT_EQ(defaults.curveCode, 11);
    EXPECT_EQ(defaults.iso, 320);
    EXPECT_EQ(defaults.blackOffset, 50.0f);
    EXPECT_EQ(defaults.knee, 0.75f);
    EXPECT_EQ(defaults.rescaleCurves, 0);
    EXPECT_EQ(defaults.lumaCurve[11], 1.0f);

    ColorPipelineParams r;
    r.kelvin = 3200;
    r.gains[1] = 1.5f;
    r.blackOffset = 600;
    r.kneeSelect = 1;
    // Any non-zero value should reach the block as 1; 7 shows that the flag is normalised and not
    // copied.
    r.legalRange = 7;
    r.sensorType = 6;
    r.pipelineVersion = 3;
    r.greenCurve[4] = 0.4f;
    ColorBuildArgs b;
    // The codes come in as arguments and override the record's own: its curveCode is still the
    // default 255, yet the block must hold 34. This lets a caller pass codes that have already
    // been remapped.
    BuildColorBuildArgs(r, 19, 34, 1, b);
    EXPECT_EQ(b.kelvin, 3200);
    EXPECT_EQ(b.gainGreen, 1.5f);
    EXPECT_EQ(b.blackOffset, 600.0f);
    // kneeSelect 1 turns the block's default knee of 0.75 into 0.25.
    EXPECT_EQ(b.knee, 0.25f);
    EXPECT_EQ(b.legalRange, 1);
    EXPECT_EQ(b.decodeType, 6);
    EXPECT_EQ(b.pipelineVersion, 3);
    EXPECT_EQ(b.colourCode, 19);
    EXPECT_EQ(b.curveCode, 34);
    // Values keep their index on the way from record to block. Entries 10 and 11 must hold 0 and 1
    // whatever the record's curve says.
    EXPECT_EQ(b.greenCurve[4], 0.4f);
    EXPECT_EQ(b.greenCurve[10], 0.0f);
    EXPECT_EQ(b.greenCurve[11], 1.0f);
    EXPECT_EQ(b.rescaleCurves, 1);
    EXPECT_EQ(b.applyLiftGammaGain, 1);
    EXPECT_EQ(b.ignoredWord, 4337);
    EXPECT_EQ(b.blackScaleType, 3);
    EXPECT_EQ(b.curveOffset, 50.0f);
    EXPECT_EQ(b.xyzStepMatrix.m[4], 1.0f);
}

TEST(ColourMatrixBuilder, IdentityExposureAndSaturation) {
    // Pipeline version 2 takes the default camera matrix; code 9 is its inverse, adapted from E
    // to E: the product X × A × C is the identity and the result the white-balance step.
    Matrix3 user, out;
    Identity(user);
    const float kelvin = 5600, tint = 0;
    BuildColourMatrix(out, user, kelvin, tint, 0, 0, 1, 1, 1, 1, 9, 0, 1, 2);
    Matrix3 C, Ci, W;
    // Decode type 1 and version 2 have to match the last two arguments of the BuildColourMatrix
    // call above, or the expected matrix would belong to another camera matrix.
    CameraToXYZ(C, 1, 2, kelvin, tint);
    Invert(Ci, C);
    DefaultWhiteBalance(W, 0, 1, 2, kelvin, tint);
    Vector3 white, rgb;
    KelvinTintToXYZ(white, kelvin, tint);
    // Brings the white for this kelvin and tint into camera RGB, by way of the inverse camera
    // matrix.
    Transform(rgb, white, Ci);
    // Red and blue are scaled to meet green, which is the reference and keeps its entry. A camera
    // white of (0.5, 1, 0.8), for example, would scale the red entry by 1 / 0.5 = 2 and the blue
    // one by 1 / 0.8 = 1.25.
    W.m[0] = rgb.y * W.m[0] / rgb.x;
    W.m[8] = rgb.y * W.m[8] / rgb.z;
    ExpectNear(out, W, 2e-4f);

    // One stop of exposure doubles every entry.
    Matrix3 brighter;
    // The two calls differ only in the exposure argument, 1 against 0, so the ratio between the
    // results comes from the exposure alone.
    BuildColourMatrix(brighter, user, kelvin, tint, 0, 1, 1, 1, 1, 1, 3, 0, 1, 3);
    BuildColourMatrix(out, user, kelvin, tint, 0, 0, 1, 1, 1, 1, 3, 0, 1, 3);
    ExpectNear(brighter, Scaled(out, 2), 1e-5f);
    // Saturation offset -1: every row is the output space's luma row times the chain.
    BuildColourMatrix(out, user, 4000, 5, -1, 0, 1, 1.2f, 1, 0.8f, 1, 0, 1, 3);
    // Equal rows mean equal red, green and blue for whatever colour goes in, which is a pure grey.
    // The columns may still differ, so rows 1 and 2 are compared with row 0 column by column.
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(out.m[c], out.m[3 + c], 1e-5f);
        EXPECT_NEAR(out.m[c], out.m[6 + c], 1e-5f);
    }

    // The block form agrees with the explicit one, and its custom XYZ step sits in the chain.
    ColorBuildArgs b;
    b.kelvin = 4000;
    b.tint = 5;
    // The block stores saturation as a factor and the explicit form takes an offset from 1, so 1.3
    // here corresponds to 0.3 in the call below.
    b.saturation = 1.3f;
    b.gainRed = 1.2f;
    b.colourCode = 3;
    b.decodeType = 2;
    b.pipelineVersion = 3;
    b.exposureStops = 0.5f;
    Matrix3 fromBlock, explicitForm;
    BuildColourMatrixFromSettings(fromBlock, b);
    BuildColourMatrix(explicitForm, user, 4000, 5, 0.3f, 0.5f, 1, 1.2f, 1, 1, 3, 0, 2, 3);
    ExpectNear(fromBlock, explicitForm, 1e-5f);
    b.xyzStepFlag = 1;
    // Clears the off-diagonal entries before the diagonal is set, leaving three times the
    // identity. Such a matrix commutes with any other, so the whole product grows by exactly 3
    // wherever the step sits in the chain.
    b.xyzStepMatrix = Matrix3{};
    b.xyzStepMatrix.m[0] = b.xyzStepMatrix.m[4] = b.xyzStepMatrix.m[8] = 3;
    BuildColourMatrixFromSettings(out, b);
    ExpectNear(out, Scaled(explicitForm, 3), 1e-4f);
}

TEST(ColourMatrixBuilder, WhiteBalanceLevelsPeakAtOne) {
    for (float kelvin : {2500.0f, 5600.0f, 9000.0f})
        for (int32_t type : {0, 1, 5})
            for (int32_t version : {2, 3}) {
                float r = 0, g = 0, b = 0;
                WhiteBalanceLevels(r, g, b, kelvin, 3, 3, 0, type, version);
                // Compared exactly: the strongest channel must be 1 itself, with the other two
                // below or equal to it and, by the next check, above zero.
                EXPECT_EQ(std::max({r, g, b}), 1.0f) << kelvin << " " << type << " " << version;
                EXPECT_GT(std::min({r, g, b}), 0.0f);
            }
    ColorBuildArgs args;
    args.gainBlue = 3;  // the block form takes the gains as 1
    float r = 0, b = 0;
    // A null pointer skips a level the caller does not want; here green is left out.
    WhiteBalanceLevelsFromSettings(&r, nullptr, &b, args);
    float r2, g2, b2;
    // Repeats the call with the block's defaults spelled out, colour code 14 among them. Agreement
    // despite gainBlue = 3 shows that the gain was ignored.
    WhiteBalanceLevels(r2, g2, b2, args.kelvin, args.tint, 14, 0, 0, 0);
    EXPECT_NEAR(r, r2, 1e-5f);
    EXPECT_NEAR(b, b2, 1e-5f);
}

TEST(ColorScience, NormaliseMatrixAndCurveParameters) {
    Matrix3 m;
    // The row sum 15.8 - 9 - 3 = 3.8 is small, but the coefficient 15.8 is too large. The matrix
    // is scaled by 7.9 / 15.8 = 0.5, and that factor is returned so the caller can make up for it
    // elsewhere.
    const float rows[9] = {15.8f, -9, -3, 0.5f, 1, 0, 0, 0, 1};
    std::copy(rows, rows + 9, m.m);
    EXPECT_EQ(NormaliseMatrix(m), 0.5f);
    EXPECT_EQ(m.m[0], 7.9f);
    EXPECT_EQ(m.m[1], -4.5f);
    Matrix3 small;
    Identity(small);
    // A matrix already within the limit is left alone and reports a factor of 1.
    EXPECT_EQ(NormaliseMatrix(small), 1.0f);
    Matrix3 sum;
    const float bySum[9] = {4, 4, 7.8f, 1, 0, 0, 0, 1, 0};  // coefficients fine, row sum 15.8
    std::copy(bySum, bySum + 9, sum.m);
    EXPECT_EQ(NormaliseMatrix(sum), 0.5f);

    struct Case {
        int32_t code;
        int number;
        bool set;
        float value;
    };
    // A row holds the curve code, the parameter number, whether the parameter exists for that
    // code, and the value expected afterwards. In {33, 5, true, 1} and {-1, 1, true, 1} the value
    // equals the starting one, so only the return value tells them from a parameter that is not
    // set.
    const Case cases[] = {
        {34, 4, true, 13.539062f}, {30, 4, true, 13.539062f}, {33, 4, false, 1},
        {34, 6, true, 1.7187139f}, {33, 6, true, 1.7187139f}, {30, 0, true, 1.7187139f},
        {33, 5, true, 1},          {34, 5, false, 1},        {-1, 1, true, 1},
        {-1, 4, false, 1},         {8, 0, false, 1},          {34, 3, false, 1},
        {34, 7, false, 1},
    };
    for (const Case& c : cases) {
        ColorBuildArgs args;
        args.curveCode = c.code;
        // Starts at 1 so that a call returning false can be seen to leave the value untouched.
        float v = 1;
        EXPECT_EQ(CurveParameter(args, c.number, v), c.set) << c.code << " " << c.number;
        EXPECT_FLOAT_EQ(v, c.value) << c.code << " " << c.number;
    }
}

TEST(ColorScience, KelvinAndTintFromRgbStayInTheirRange) {
    // Besides neutral white these are extreme ratios, including a red of exactly zero, which push
    // the estimate towards its bounds.
    const float samples[][3] = {{1, 1, 1}, {1, 0.001f, 0.001f}, {0.001f, 0.001f, 1},
                                {0.2f, 1, 0.2f}, {1, 0.01f, 1}, {0, 1, 1}};
    for (const auto& s : samples)
        for (int32_t version : {2, 3}) {
            float k = 0, t = 0;
            KelvinTintFromRgb(s[0], s[1], s[2], k, t, 1, version);
            // Results have to stay within 1800 to 100000 kelvin and -50 to 50 of tint. A NaN would
            // fail these comparisons too.
            EXPECT_GE(k, 1800.0f);
            EXPECT_LE(k, 100000.0f);
            EXPECT_GE(t, -50.0f);
            EXPECT_LE(t, 50.0f);
        }
    float k = 0, t = 0;
    WhiteBalanceFromRgb(1, 1, 1, k, t, 1, 2);
    float k2 = 0, t2 = 0;
    KelvinTintFromRgb(1, 1, 1, k2, t2, 1, 2);
    // Exact equality, because both functions receive the same input and are expected to give the
    // same answer, not merely a close one.
    EXPECT_EQ(k, k2);
    EXPECT_EQ(t, t2);
}

TEST(ColorScience, SetupGainsBlackAndThreshold) {
    ColorBuildArgs args;
    // Switching colour off leaves the matrix out of the result, so the gains and offsets can be
    // checked by themselves. The same args object is carried through the whole test, and each
    // later step adds to the settings already made.
    args.colourFlag = 0;
    // One stop above the block's default ISO of 320, since 640 / 320 = 2.
    args.iso = 640;
    args.exposure = 1;
    args.curveCode = 8;
    ColorSetupResult s;
    ColorSetup(args, s);
    EXPECT_NEAR(s.gain, 4.0f, 1e-5f);     // 2^(1 stop of ISO + 1 of exposure)
    EXPECT_NEAR(s.logGain, 1.0f, 1e-5f);  // the ISO's stop alone
    EXPECT_NEAR(s.shoulder, 2.0f, 1e-5f);
    // Without colour the 4 × 4 result is the black offset and pedestal alone: 800 - 16 × 50.
    EXPECT_EQ(s.matrix4[0], 1.0f);
    EXPECT_EQ(s.matrix4[1], 0.0f);
    EXPECT_EQ(s.matrix4[3], 0.0f);
    EXPECT_EQ(s.matrix4[15], 1.0f);
    EXPECT_EQ(s.black, 50.0f / 4095);
    EXPECT_EQ(s.threshold, 50.0f / 4095);
    args.shadow = 0.1f;
    args.blackOffset = 100;
    ColorSetup(args, s);
    // With shadow 0 the threshold equalled the black offset. A shadow of 0.1 adds 2 × 0.1 × 100 =
    // 20 to the offset of 100, giving 120 / 4095, or about 0.0293.
    EXPECT_NEAR(s.threshold, (2 * 0.1f * 100 + 100) / 4095, 1e-6f);
    EXPECT_EQ(s.matrix4[3], 800.0f - 1600.0f);
    // The log curves add the stop offset to the exposure.
    args.curveCode = 34;
    ColorSetup(args, s);
    // The 2 in the exponent is the ISO's stop plus the stop of exposure set earlier.
    EXPECT_NEAR(s.gain, std::pow(2.0f, 2 + kStopOffset), 1e-4f);
    // With colour the matrix stays within the limit and the gain carries what was taken out.
    args.colourFlag = 1;
    args.curveCode = 8;
    ColorSetup(args, s);
    // Coefficients and row sums are both bounded, the two conditions that make NormaliseMatrix
    // scale a matrix down. The small allowance covers float rounding.
    for (int r = 0; r < 3; ++r) {
        float sum = 0;
        for (int c = 0; c < 3; ++c) {
            EXPECT_LE(std::fabs(s.matrix3.m[3 * r + c]), kMatrixLimit + 1e-4f);
            sum += s.matrix3.m[3 * r + c];
        }
        EXPECT_LE(std::fabs(sum), kMatrixLimit + 1e-4f);
    }
    EXPECT_EQ(std::max({s.levels[0], s.levels[1], s.levels[2]}), 1.0f);
}

TEST(ColorTableSets, FloatAndTwelveBitSets) {
    // The sets are too large for the stack and are reused by every case below, so each build must
    // overwrite what the one before it left.
    auto set = std::make_unique<ColorTables>();
    auto set12 = std::make_unique<ColorTables12>();
    ColorPipelineParams r;
    r.pipelineVersion = 3;
    r.kelvin = 5600;
    r.saturation = 1;
    r.iso = 800;
    r.gains[0] = r.gains[1] = r.gains[2] = 1;

    // Half-float output: one table of half codes serves all three channels.
    r.curveCode = 254;
    BuildColorTables(*set, r);
    // The three output pointers share one table here instead of each having its own.
    for (float* p : set->outputTables) EXPECT_EQ(p, set->tables[0]);
    // In this mode the float storage holds 16-bit half codes, so it must be read as uint16_t;
    // reading it as float would combine two codes into one value.
    const auto* halves = reinterpret_cast<const uint16_t*>(set->tables[0]);
    EXPECT_EQ(halves[0], 0);  // the record's black offset is 0: x - 0 at 0
    // Codes are converted before comparing, because the integer order of half codes matches the
    // order of their values only for positive numbers.
    EXPECT_GT(HalfToFloat(halves[65535]), HalfToFloat(halves[30000]));
    BuildColorTables12(*set12, r);
    EXPECT_EQ(0, std::memcmp(set12->tables[0], set12->tables[1], sizeof set12->tables[0]));
    // ASSERT stops at the first wrong entry rather than reporting thousands of them.
    for (int32_t v : set12->tables[3]) ASSERT_EQ(v, 0);

    // Curve code -2: ramps.
    r.curveCode = -2;
    BuildColorTables(*set, r);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(set->outputTables[c], set->tables[c]);
        EXPECT_EQ(set->tables[c][65535], 1.0f);
        EXPECT_EQ(set->tables[c][32768], 32768.0f / 65535);
        EXPECT_EQ(set->reciprocals[c], 1 / set->maxima[c]);
    }
    BuildColorTables12(*set12, r);
    // The ramp stretches 0..4095 over 0..65535: entry 1 is 65535 / 4095, about 16.004, stored as
    // 16.
    EXPECT_EQ(set12->tables[2][4095], 65535);
    EXPECT_EQ(set12->tables[2][1], 16);
    for (int32_t v : set12->tables[3]) ASSERT_EQ(v, 0);

    // The ordinary newer pipeline: rising tables within 0..1; the legal range narrows them.
    r.curveCode = 34;
    r.colourCode = 19;
    r.legalRange = 1;
    BuildColorTables12(*set12, r);
    // Every entry of the three channels is checked against the narrowed range, since a single
    // value outside it would break the legal range.
    for (int c = 0; c < 3; ++c)
        for (uint32_t i = 0; i < 4096; ++i) {
            ASSERT_GE(set12->tables[c][i], 4112) << c << " " << i;
            ASSERT_LE(set12->tables[c][i], 60395) << c << " " << i;
        }
    EXPECT_LT(set12->tables[1][100], set12->tables[1][3000]);
    r.legalRange = 0;
    BuildColorTables(*set, r);
    // The stride of 97 samples 676 of the 65536 entries, spread over the whole table.
    for (uint32_t i = 0; i < 65536; i += 97) {
        ASSERT_GE(set->tables[1][i], 0.0f);
        ASSERT_LE(set->tables[1][i], 1.0f);
    }
    EXPECT_FLOAT_EQ(set->reciprocals[0] * set->maxima[0], 1.0f);

    // The older pipeline: one tone table for all channels.
    r.pipelineVersion = 2;
    r.curveCode = 1;
    BuildColorTables(*set, r);
    for (float* p : set->outputTables) EXPECT_EQ(p, set->tables[0]);
    EXPECT_LT(set->tables[0][100], set->tables[0][4000]);
    BuildColorTables12(*set12, r);
    EXPECT_EQ(0, std::memcmp(set12->tables[0], set12->tables[2], sizeof set12->tables[0]));
    // The 12-bit entry is the float entry at the same index, scaled to 65535 and rounded to
    // nearest by adding 0.5 before the cast. A float of 0.5 would give 32767.5 + 0.5 = 32768.
    EXPECT_EQ(set12->tables[0][4095], static_cast<int32_t>(set->tables[0][4095] * 65535 + 0.5f));
}

TEST(ColorTableSets, ZadevOruvivSet) {
    auto set = std::make_unique<ZadevOruvivTables>();
    ColorPipelineParams r;
    r.pipelineVersion = 3;
    r.kelvin = 5600;
    r.saturation = 1;
    r.iso = 800;
    r.gains[0] = r.gains[1] = r.gains[2] = 1;
    r.hdrStopsOver = 2;
    r.hdrBias = 0.2f;
    // ASSERT rather than EXPECT, because the checks below read tables that are only meaningful
    // after a successful build.
    ASSERT_TRUE(BuildZadevOruvivTables(*set, r));
    std::vector<uint16_t> quantized(kHalfTableSize);
    FillQuantizedIdentityTable(quantized.data());
    // memcmp counts bytes, hence two for each 16-bit entry.
    EXPECT_EQ(0, std::memcmp(set->T2(), quantized.data(), quantized.size() * 2));
    EXPECT_EQ(set->T0()[0x9000], 0x9000);
    EXPECT_EQ(set->V()[FloatToHalf(0.0f)], 0.0f);
    // The neutral tables rise with the code.
    EXPECT_LT(HalfToFloat(set->E()[1000]), HalfToFloat(set->E()[20000]));
}
