/*
 * Checks the conversions between XYZ white points and temperature with tint, the sensor
 * calibration lookup and default matrices, and the search that recovers a temperature from camera
 * RGB. Results come back through reference arguments, and many checks run a conversion out and
 * back, so their tolerances bound the combined error of both directions. The camera RGB checks
 * build their input by undoing the matrix and gains by hand, which ties them to the order in which
 * the measured function applies the two.
 */
#include "reelgate/v3dsdk/colour/WhiteBalance.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace V3DSDK;

TEST(WhiteBalance, RobertsonTemperatures) {
    float k = 0, t = 0;
    XYZToKelvinTint(0.9505f, 1.0f, 1.089f, k, t);
    EXPECT_NEAR(k, 6503, 10);
    EXPECT_NEAR(t, -3.2f, 0.3f);
    // This white has a Y of 72.06 rather than 1, so the result must depend on the proportions of
    // X, Y and Z and not on their scale. The return value is in mireds, a million divided by
    // kelvin: about 350 for 2856 K.
    const float mired = XYZToKelvinTint(78.91f, 72.06f, 24.86f, k, t);
    EXPECT_NEAR(k, 2856, 5);
    EXPECT_NEAR(mired, 1e6f / k, 1e-2f);
    // Zero kelvin has no reciprocal, so -1 marks it.
    EXPECT_EQ(KelvinToMired(0), -1.0f);
    EXPECT_FLOAT_EQ(KelvinToMired(5000), 200);
    EXPECT_FLOAT_EQ(MiredToKelvin(200), 5000);
}

TEST(WhiteBalance, KelvinTintRoundTrips) {
    const float cases[][2] = {{2000, 0}, {3200, 5}, {5600, -10}, {9000, 3}, {20000, 0}};
    for (const auto& c : cases) {
        Vector3 w;
        KelvinTintToXYZ(w, c[0], c[1]);
        EXPECT_FLOAT_EQ(w.y, 1.0f);
        float k = 0, t = 0;
        XYZToKelvinTint(w.x, w.y, w.z, k, t);
        // The temperature tolerance is relative, 6 K at 2000 K and 60 K at 20000 K, while the tint
        // tolerance is absolute.
        EXPECT_NEAR(k, c[0], c[0] * 0.003f) << c[0];
        EXPECT_NEAR(t, c[1], 0.2f) << c[0];
    }
    // Outside the table the temperature is taken at its end and stays finite.
    Vector3 w;
    KelvinTintToXYZ(w, 1000, 0);
    EXPECT_TRUE(std::isfinite(w.x) && std::isfinite(w.z));
    // A negative temperature must not leak an infinity or NaN into the white point either.
    KelvinTintToXYZ(w, -5, 0);
    EXPECT_TRUE(std::isfinite(w.x) && std::isfinite(w.z));
}

TEST(WhiteBalance, BradfordMapsSourceWhiteToDestination) {
    Vector3 d65{0.9505f, 1.0f, 1.089f}, d50{0.9642f, 1.0f, 0.8249f}, out;
    Matrix3 m;
    BradfordAdaptation(m, d65, d50);
    Transform(out, d65, m);
    EXPECT_NEAR(out.x, d50.x, 2e-4f);
    EXPECT_NEAR(out.y, d50.y, 2e-4f);
    EXPECT_NEAR(out.z, d50.z, 2e-4f);
    // The floor applies to each component by itself: -1 is raised, while 0.5 is already above it
    // and stays.
    Vector3 v{-1, 0.5f, 0};
    RaiseToAtLeast(v, 0.0001f);
    EXPECT_EQ(v.x, 0.0001f);
    EXPECT_EQ(v.y, 0.5f);
}

TEST(WhiteBalance, CalibrationInterpolatesByTemperature) {
    const SensorCalibration* c = CalibrationRecord(3);
    ASSERT_NE(c, nullptr);
    float k, t;
    // The mired value of the record's second white is turned back into kelvin below, so the
    // request lands on that illuminant and must return its stored gains and matrix without a
    // visible blend.
    const float m2 = XYZToKelvinTint(c->white[1].x, c->white[1].y, c->white[1].z, k, t);
    Matrix3 m;
    Vector3 g;
    ASSERT_TRUE(CalibrationFor(3, 3, MiredToKelvin(m2), 0, m, g));
    EXPECT_FLOAT_EQ(g.x, 1.36558f);
    EXPECT_FLOAT_EQ(m.m[0], 0.49548f);
    // 10000 K and 2000 K are compared exactly, so stored values must come back there with no
    // interpolation residue.
    ASSERT_TRUE(CalibrationFor(3, 3, 10000, 0, m, g));
    EXPECT_EQ(g.x, 1.34095f);
    EXPECT_EQ(m.m[0], 0.54501f);
    ASSERT_TRUE(CalibrationFor(3, 3, 2000, 0, m, g));
    EXPECT_EQ(g.x, 1.37703f);
    EXPECT_EQ(m.m[0], 0.3681f);
    // Lookups without calibration data report false: here the second argument is 1 instead of 3,
    // and below the index is 8.
    EXPECT_FALSE(CalibrationFor(3, 1, 5000, 0, m, g));
    EXPECT_FALSE(CalibrationFor(8, 3, 5000, 0, m, g));
    EXPECT_EQ(CalibrationRecord(-1), nullptr);
    EXPECT_FLOAT_EQ(CalibrationRecord(5)->white[0].x, 1.09211f);

    // The second argument is a flat margin at both ends: 0.05 lies under 0.1 and gives 0, 0.95
    // lies over 0.9 and gives 1, and the midpoint maps to itself.
    EXPECT_EQ(Ease(0.05f, 0.1f), 0.0f);
    EXPECT_EQ(Ease(0.95f, 0.1f), 1.0f);
    EXPECT_FLOAT_EQ(Ease(0.5f, 0.1f), 0.5f);
}

TEST(WhiteBalance, DefaultsOutsidePipelineThree) {
    Matrix3 m;
    DefaultWhiteBalance(m, 0, 0, 1, 5600, 0);
    EXPECT_EQ(m.m[0], 1.1004071f);
    EXPECT_EQ(m.m[8], 0.69664395f);
    DefaultWhiteBalance(m, 0, 2, 1, 5600, 0);
    EXPECT_EQ(m.m[0], 1.205f);
    EXPECT_EQ(m.m[8], 1.485f);
    EXPECT_EQ(m.m[1], 0.0f);
    CameraToXYZ(m, 4, 1, 5600, 0);
    EXPECT_EQ(m.m[0], 0.4702351f);
    Matrix3 inverse, product;
    XYZToCamera(inverse, 4, 1, 5600, 0);
    Multiply(product, inverse, m);
    // The product of the two directions must be the identity, checked on one diagonal and one
    // off-diagonal element.
    EXPECT_NEAR(product.m[0], 1.0f, 1e-5f);
    EXPECT_NEAR(product.m[1], 0.0f, 1e-5f);
}

TEST(WhiteBalance, CameraRgbMeasurement) {
    float k = 0, t = 0;
    // A zero channel gives no usable ratio, so a fixed temperature and tint are expected instead
    // of a search result.
    CameraRgbToKelvinTint(0, 1, 1, k, t, 0, 3, 3);
    EXPECT_EQ(k, 6502);
    EXPECT_EQ(t, -2.3f);
    CameraRgbToKelvinTint(1, 1, 1, k, t, 0, 9, 3);
    EXPECT_EQ(k, 0);

    // A neutral under 10000 K seen through calibration 3's third illuminant: the iteration
    // finds that temperature again.
    const SensorCalibration* c = CalibrationRecord(3);
    Matrix3 cameraToXyz = c->matrix[2], inverse;
    ASSERT_TRUE(Invert(inverse, cameraToXyz));
    Vector3 white, balanced;
    KelvinTintToXYZ(white, 10000, 0);
    Transform(balanced, white, inverse);
    // The balanced colour is divided by the gains because the function applies them before the
    // matrix; without the division they would count twice.
    CameraRgbToKelvinTint(balanced.x / c->gains[2].x, balanced.y / c->gains[2].y,
                          balanced.z / c->gains[2].z, k, t, 0, 3, 3);
    EXPECT_NEAR(k, 10000, 40);
    EXPECT_NEAR(t, 0, 0.2f);

    // Pipeline 1: the default balance and matrix, inverted by hand.
    Matrix3 wb, m;
    DefaultWhiteBalance(wb, 0, 0, 1, 0, 0);
    CameraToXYZ(m, 0, 1, 0, 0);
    Matrix3 mInverse;
    ASSERT_TRUE(Invert(mInverse, m));
    KelvinTintToXYZ(white, 4000, 2);
    Transform(balanced, white, mInverse);
    // Only red and blue are divided, by the first and last diagonal elements; green is taken at
    // unit gain.
    CameraRgbToKelvinTint(balanced.x / wb.m[0], balanced.y, balanced.z / wb.m[8], k, t, 0, 0, 1);
    EXPECT_NEAR(k, 4000, 15);
    EXPECT_NEAR(t, 2, 0.2f);
}

TEST(WhiteBalance, LegacyConversion) {
    // 3200.5 must also pass through unchanged, so the match with 3200 is not an exact comparison.
    // The odd tint of 7 shows that tint is left alone too.
    for (float k : {3200.0f, 5600.0f, 3200.5f}) {
        float kelvin = k, tint = 7;
        ConvertLegacyWhiteBalance(kelvin, tint, 1);
        EXPECT_EQ(kelvin, k);
        EXPECT_EQ(tint, 7);
    }
    // Any other temperature is converted, so only a change within plausible bounds is checked.
    float kelvin = 4300, tint = 0;
    ConvertLegacyWhiteBalance(kelvin, tint, 1);
    EXPECT_TRUE(std::isfinite(kelvin));
    EXPECT_NE(kelvin, 4300);
    EXPECT_GT(kelvin, 1700);
    EXPECT_LT(kelvin, 100000);
}
