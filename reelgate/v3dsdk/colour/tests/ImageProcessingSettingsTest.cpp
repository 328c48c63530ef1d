/*
 * Checks the settings record: its defaults and memory layout, the limits CheckBounds applies, and
 * the lookup of curve and colour codes. Most tests start from a default record, spoil one or more
 * fields, call CheckBounds and look at what is left. CheckBounds corrects in place and reports
 * nothing, so the field values are the only evidence. Codes it leaves alone, such as an unknown
 * gamma space, are turned down later by the lookup functions.
 */
#include "reelgate/v3dsdk/colour/ImageProcessingSettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <limits>

using namespace V3DSDK;

namespace {

// Compares raw bytes, so a change from 0 to -0 would count as a difference, and two NaNs with the
// same bits would not.
bool SameBits(const ImageProcessingSettings& a, const ImageProcessingSettings& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Five points as x, y pairs on the diagonal, the state a curve has by default and after a reset.
void ExpectIdentity(const ToneCurve& c) {
    const float want[10] = {0, 0, 0.25f, 0.25f, 0.5f, 0.5f, 0.75f, 0.75f, 1, 1};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(c.Values()[i], want[i]) << i;
}

}  // namespace

TEST(ImageProcessingSettings, DefaultsInTheRecordsOrder) {
    const ImageProcessingSettings s;
    // The plug-in converts the record field by field: the order and offsets are fixed.
    EXPECT_EQ(offsetof(ImageProcessingSettings, iso), 11u * 4);
    // A curve is ten 4-byte values, so detail follows at 17 + 10 = 27, and three curves from 32
    // end at 62. A field added or resized in between moves all the later ones.
    EXPECT_EQ(offsetof(ImageProcessingSettings, lumacurve), 17u * 4);
    EXPECT_EQ(offsetof(ImageProcessingSettings, detail), 27u * 4);
    EXPECT_EQ(offsetof(ImageProcessingSettings, redcurve), 32u * 4);
    EXPECT_EQ(offsetof(ImageProcessingSettings, liftgammagain), 62u * 4);
    EXPECT_EQ(s.version, 2);
    EXPECT_EQ(s.kelvin, 5600);
    EXPECT_EQ(s.gain.red, 1);
    EXPECT_EQ(s.gain.blue, 1);
    EXPECT_EQ(s.saturation, 1);
    EXPECT_EQ(s.iso, 320u);
    EXPECT_EQ(s.gammaspace, 10);
    EXPECT_EQ(s.colorspace, 6);
    EXPECT_EQ(s.blacklevel, 95u);
    EXPECT_EQ(s.whitelevel, 685u);
    EXPECT_EQ(s.tonegamma, 0.6f);
    EXPECT_EQ(s.detail, 2);
    EXPECT_EQ(s.sharpness, 0);
    EXPECT_EQ(s.denoise, 0);
    for (const ToneCurve* c : {&s.lumacurve, &s.redcurve, &s.greencurve, &s.bluecurve})
        ExpectIdentity(*c);
    for (const LiftGammaGain& c : s.liftgammagain) {
        EXPECT_EQ(c.lift, 0);
        EXPECT_EQ(c.gamma, 1);
        EXPECT_EQ(c.gain, 1);
    }
    // The defaults must already lie within every limit, with an ISO from the table and rising
    // curves, or CheckBounds would alter an untouched record.
    ImageProcessingSettings checked = s;
    checked.CheckBounds();
    EXPECT_TRUE(SameBits(checked, s));

    const HdrBlendSettings blend;
    EXPECT_EQ(blend.blendAlgorithm, 0x48445253u);
    EXPECT_EQ(blend.bias, 0);
}

TEST(ImageProcessingSettings, CheckBoundsLimitsEachField) {
    using Edit = std::function<void(ImageProcessingSettings&)>;
    using Check = std::function<bool(const ImageProcessingSettings&)>;
    struct Case {
        const char* what;
        Edit edit;
        Check check;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Most cases go past one limit and expect the limit itself. NaN passes through, as it compares
    // false with both bounds. Black level ends at 511 at most and white level at 512 at least, so
    // black stays below white whatever was set.
    const Case cases[] = {
        {"kelvin low", [](auto& s) { s.kelvin = 1000; }, [](auto& s) { return s.kelvin == 1700; }},
        {"kelvin high", [](auto& s) { s.kelvin = 2e5f; }, [](auto& s) { return s.kelvin == 100000; }},
        {"kelvin NaN", [&](auto& s) { s.kelvin = nan; }, [](auto& s) { return std::isnan(s.kelvin); }},
        {"tint", [](auto& s) { s.tint = 150; }, [](auto& s) { return s.tint == 100; }},
        {"exposure", [](auto& s) { s.exposurecompensation = -9; },
         [](auto& s) { return s.exposurecompensation == -7; }},
        {"gain", [](auto& s) { s.gain = {-1, 11, 5}; },
         [](auto& s) { return s.gain.red == 0 && s.gain.green == 10 && s.gain.blue == 5; }},
        {"saturation", [](auto& s) { s.saturation = 5; }, [](auto& s) { return s.saturation == 4; }},
        {"contrast", [](auto& s) { s.contrast = -2; }, [](auto& s) { return s.contrast == -1; }},
        {"brightness", [](auto& s) { s.brightness = 11; }, [](auto& s) { return s.brightness == 10; }},
        {"drx", [](auto& s) { s.drx = 1.5f; }, [](auto& s) { return s.drx == 1; }},
        {"blacklevel", [](auto& s) { s.blacklevel = 600; }, [](auto& s) { return s.blacklevel == 511; }},
        {"whitelevel low", [](auto& s) { s.whitelevel = 100; },
         [](auto& s) { return s.whitelevel == 512; }},
        {"whitelevel high", [](auto& s) { s.whitelevel = 2000; },
         [](auto& s) { return s.whitelevel == 1023; }},
        // A negative level is a large unsigned number and ends at the high bound.
        {"negative levels", [](auto& s) { s.blacklevel = s.whitelevel = static_cast<uint32_t>(-5); },
         [](auto& s) { return s.blacklevel == 511 && s.whitelevel == 1023; }},
        {"tonegamma", [](auto& s) { s.tonegamma = 3; }, [](auto& s) { return s.tonegamma == 2.2f; }},
        {"shadow", [](auto& s) { s.shadow = -3; }, [](auto& s) { return s.shadow == -2; }},
        {"flut", [](auto& s) { s.flut = 9; }, [](auto& s) { return s.flut == 8; }},
        {"lift gamma gain",
         [](auto& s) { s.liftgammagain[1] = {-2, 5, 3}; },
         [](auto& s) {
             // Changes the middle one of the three entries; lift, gamma and gain each have their
             // own upper or lower limit.
             const auto& c = s.liftgammagain[1];
             return c.lift == -1 && c.gamma == 4 && c.gain == 2;
         }},
        {"untouched fields",
         [](auto& s) { s.version = 9, s.gammaspace = 6, s.colorspace = 42, s.detail = 7,
                       s.sharpness = -1, s.denoise = 12; },
         [](auto& s) {
             // These values must survive as they are, even the colour space 42 and the negative
             // sharpness.
             return s.version == 9 && s.gammaspace == 6 && s.colorspace == 42 && s.detail == 7 &&
                    s.sharpness == -1 && s.denoise == 12;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh record for each case, so no edit leaks into the next.
        ImageProcessingSettings s;
        c.edit(s);
        s.CheckBounds();
        EXPECT_TRUE(c.check(s));
    }
}

TEST(ImageProcessingSettings, CurvesResetUnlessTheirXRisesStrictly) {
    ImageProcessingSettings s;
    s.lumacurve.toex = 0.5f;  // toe x equals mid x
    s.greencurve.blacky = 0.9f;  // y values fall, x values rise: kept
    s.greencurve.whitey = 0.1f;
    // 1.3 and 1.6 do rise as given; it is the limiting that makes them equal. The test for rising
    // x must therefore run after the limits, or this curve would be kept with two points at x = 1.
    s.redcurve.kneex = 1.3f;  // both limited to 1: no longer rising
    s.redcurve.whitex = 1.6f;
    s.bluecurve.midy = -0.5f;  // limited to 0, curve kept
    s.CheckBounds();
    ExpectIdentity(s.lumacurve);
    ExpectIdentity(s.redcurve);
    EXPECT_EQ(s.greencurve.blacky, 0.9f);
    EXPECT_EQ(s.greencurve.whitey, 0.1f);
    // A reset would have put 0.5 back here, so 0 shows that the y value was limited and the curve
    // kept. Each curve is judged by itself: luma and red are reset while green and blue are not.
    EXPECT_EQ(s.bluecurve.midy, 0.0f);
    EXPECT_EQ(s.bluecurve.midx, 0.5f);
}

TEST(ImageProcessingSettings, IsoSnapsToTheTable) {
    // Each pair is the ISO set and the ISO expected. 10000 goes to 12800, 2800 away, and not to
    // 6400, 3600 away; 90 goes down to 80. Very large numbers do not end at the top: 1000999 gives
    // 12800, but 2000000 gives 50, and so does -100, which is 4294967196 as unsigned.
    const uint32_t cases[][2] = {{320, 320},   {90, 80},    {7000, 6400}, {10000, 12800},
                                 {0, 50},      {2000000, 50}, {1100, 1000}, {12800, 12800},
                                 {1000999, 12800}, {static_cast<uint32_t>(-100), 50}};
    for (const auto& c : cases) {
        ImageProcessingSettings s;
        s.iso = c[0];
        s.CheckBounds();
        EXPECT_EQ(s.iso, c[1]) << c[0];
    }
}

TEST(ImageProcessingSettings, GammaAndColourCodes) {
    int32_t code = 0;
    // Pairs of gamma space and curve code. The code comes back by reference and success as the
    // return value, because -1 is itself a valid code, that of gamma space 0.
    const int32_t gamma[][2] = {{10, 34}, {7, 11}, {9, 30}, {0, -1}, {1, 1}, {8, 2},
                                {4, 5},   {5, 4},  {2, 8},  {3, 7},  {6, 6}};
    for (const auto& g : gamma) {
        ASSERT_TRUE(CurveCodeOfGammaSpace(g[0], code)) << g[0];
        EXPECT_EQ(code, g[1]);
    }
    // Just outside the accepted range of 0 to 10, on either side.
    EXPECT_FALSE(CurveCodeOfGammaSpace(11, code));
    EXPECT_FALSE(CurveCodeOfGammaSpace(-1, code));
    ImageProcessingSettings s;
    s.gammaspace = 11;  // kept by CheckBounds; refused by a decode
    s.CheckBounds();
    EXPECT_EQ(s.gammaspace, 11);
    // Colour space 6 is the default of the record, and 7 is the first one refused above it.
    ASSERT_TRUE(ColorCodeOfColorSpace(6, code));
    EXPECT_EQ(code, 19);
    ASSERT_TRUE(ColorCodeOfColorSpace(0, code));
    EXPECT_EQ(code, 9);
    EXPECT_FALSE(ColorCodeOfColorSpace(7, code));
    EXPECT_STREQ(kGammaSpaces[0].name, "ZAZiduvo2");
    EXPECT_STREQ(kColorSpaces[4].name, "Talvo 1998");
}
