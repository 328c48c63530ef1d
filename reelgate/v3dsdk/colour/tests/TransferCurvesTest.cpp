/*
 * Checks scalar transfer curves against closed-form values worked out in double precision, then
 * checks the half-float lookup tables filled from those curves. The table test sends every fill
 * through one shared argument struct and reuses two buffers, so a tone gamma set for one step
 * stays in force for later ones and the order of the fills matters. Table entries are addressed by
 * the bit pattern of a half-precision number, so an input has to be rounded to half before a
 * direct call can be compared with its entry.
 */
#include "reelgate/v3dsdk/colour/TransferCurves.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "reelgate/v3dsdk/colour/ColorPipeline.h"
#include "reelgate/v3dsdk/colour/HalfTables.h"

using namespace V3DSDK;

TEST(TransferCurves, ScalarFunctions) {
    // A tolerance of 0 demands exact equality; rows use it where a curve clamps, passes its input
    // through or lands on an end point. The other rows leave room for single-precision rounding.
    struct Case {
        const char* what;
        float got;
        double want;
        double tolerance;
    };
    // The roll-off row has to use this base rather than e: with e the expected value would move by
    // about 1.2e-5, well past the row's 1e-6 tolerance.
    const double k = 2.7179999351501465;  // the curves' single-precision 2.718
    // Exponents such as 0.44999998807907104 are the float constants widened to double, so both
    // sides raise to the same power. In the toe rows, an input of 0.05 under a toe of 0.1 lies on
    // the straight line to sqrt(0.1), giving 0.5 * sqrt(0.1), while 0.25 is past the toe and gives
    // its square root, 0.5.
    const Case cases[] = {
        {"709 at 0.018", Rec709Encode(0.018f), 1.099 * std::pow(0.018, 0.44999998807907104) - 0.099, 1e-6},
        {"709 toe", Rec709Encode(0.01f), 0.045, 1e-7},
        {"709 above 1", Rec709Encode(1.5f), 1, 0},
        {"709 at 0", Rec709Encode(0.0f), 0, 0},
        {"709 unlimited, negative", Rec709EncodeUnlimited(-0.1f), -0.45, 1e-7},
        {"709 unlimited, above 1", Rec709EncodeUnlimited(4.0f), 1.099 * std::pow(4.0, 0.44999998807907104) - 0.099, 1e-5},
        {"sRGB toe", SrgbEncode(0.002f), 12.92 * 0.002, 1e-7},
        {"sRGB", SrgbEncode(0.5f), 1.055 * std::pow(0.5, 0.4166666567325592) - 0.055, 1e-6},
        {"sRGB above 1", SrgbEncode(2.0f), 1, 0},
        {"sRGB unlimited", SrgbEncodeUnlimited(2.0f), 1.055 * std::pow(2.0, 0.4166666567325592) - 0.055, 1e-6},
        {"power with toe, below", PowerWithLinearToe(2, 0.1f, 0.05f), 0.5 * std::sqrt(0.1), 1e-6},
        {"power with toe", PowerWithLinearToe(2, 0.1f, 0.25f), 0.5, 1e-6},
        {"power, negative gamma", PowerWithLinearToe(-2, 0, 0.25f), 1, 0},
        {"power above 1", PowerWithLinearToe(2, 0.1f, 3), 1, 0},
        {"signed power", SignedPower(-4, 0.5f), -2, 1e-6},
        {"log at 1", LogEncode(1, 0.5f), 1, 1e-6},
        {"log at -1", LogEncode(-1, 0.5f), -1, 1e-6},
        {"log at 0", LogEncode(0, 0.5f), 0, 0},
        {"log film at 1", LogFilmEncode(1, 95, 685, 0.6f), 685.0 / 1023, 1e-6},
        {"log film below", LogFilmEncode(-1, 95, 685, 0.6f), -1, 0},
        {"PDlog at 0", PdlogEncode(0, 0.6f, 85, 685, 50), 0, 0},
        {"PDlog at 1", PdlogEncode(1, 0.6f, 85, 685, 50),
         (685 + std::log10(1 + std::pow(10, -2.0) - 50.0 / 4095) * 300) / 1023, 1e-5},
        {"PDlog above", PdlogEncode(100, 0.6f, 85, 685, 50), 1, 0},
        {"scaled log at 0", ScaledLogEncode(0, true, 512), 0, 0},
        {"scaled log at 1", ScaledLogEncode(1, true, 512), 1, 0},
        {"scaled log at 1, b 100", ScaledLogEncode(1, true, 100), 1, 0},
        {"scaled log, not full", ScaledLogEncode(0.5f, false, 512),
         512 / std::log(10) * std::log(std::pow(10, 1023.0 / 512) / 65534 * 32767) / 1023, 1e-5},
        {"shoulder 0", ShoulderCurve(0, 2, 0.5f), 0.5, 1e-6},
        {"shoulder 1", ShoulderCurve(1, 2, 0.5f), 0.5625, 1e-6},
        {"shoulder ends", ShoulderCurve(0.5f, 2, 1.5f) + ShoulderCurve(0.5f, 2, -1), 1, 0},
        {"roll-off off", ExponentialRollOff(0.0005f, 2, 0.3f), 0.3f, 0},
        {"roll-off", ExponentialRollOff(1, 1, 0.5f), (1 - 1 / std::pow(k, 0.5)) / (1 - 1 / k), 1e-6},
        {"black remap", BlackRemap(0.5f, 0.75f), 0.5, 1e-7},
        {"black remap at 1", BlackRemap(1, 0.995f), 0, 0},
        {"black remap below", BlackRemap(0.2f, 0.1f), 0, 0},
        {"lift gamma gain", LiftGammaGain(0.5f, 0.1f, 2, 1.2f), std::sqrt(0.7), 1e-6},
        {"gamma 0 is power 10", LiftGammaGain(0.5f, 0, 0, 1), std::pow(0.5, 10), 1e-9},
    };
    for (const Case& c : cases) EXPECT_NEAR(c.got, c.want, c.tolerance) << c.what;
    // Comparing bit patterns pins the constants to the exact float, which a decimal comparison
    // with a tolerance would not.
    EXPECT_EQ(std::bit_cast<uint32_t>(kRollOffBase), 0x402DF3B6u);
    EXPECT_EQ(std::bit_cast<uint32_t>(kSrgbExponent), std::bit_cast<uint32_t>(0.4166666567325592f));
}

TEST(TransferCurves, CurveCodeTables) {
    std::vector<float> table(kHalfTableSize), other(kHalfTableSize);
    ColorBuildArgs args;
    // Changes only the curve code in the shared args, so toneGamma carries over from the previous
    // step. The result is the table's reported passing point, which is 1 for the plain function
    // codes below.
    const auto fill = [&](int32_t code, std::vector<float>& t) {
        args.curveCode = code;
        return FillCurveCodeTable(t.data(), args);
    };
    using Fn = std::function<float(float)>;
    const std::pair<int32_t, Fn> functions[] = {
        {1, Rec709EncodeUnlimited}, {2, SrgbEncodeUnlimited}, {4, Pdlog985}, {5, Pdlog685},
        {7, Dozaru},                {30, RizaviZazo}};
    for (const auto& [code, f] : functions) {
        EXPECT_EQ(fill(code, table), 1.0f);
        for (float x : {-0.5f, 0.0f, 0.01f, 0.18f, 0.5f, 1.0f, 4.0f}) {
            // Most of these inputs have no exact half form, so the function is evaluated at the
            // rounded value that the table index stands for. That is what allows exact equality
            // here.
            const uint16_t c = FloatToHalf(x);
            EXPECT_EQ(table[c], f(HalfToFloat(c))) << code << " at " << x;
        }
    }
    // With a tone gamma of 0.5 the exponent is 1 / 0.5 = 2, so 0.5 maps to 0.25.
    args.toneGamma = 0.5f;
    fill(0, table);
    EXPECT_EQ(table[FloatToHalf(0.5f)], 0.25f);
    fill(-1, table);
    EXPECT_EQ(table[FloatToHalf(0.3f)], HalfToFloat(FloatToHalf(0.3f)));
    // A code with no curve of its own must fill the same identity table as -1. The comparison is
    // by bytes because NaN entries would never compare equal as floats.
    fill(99, other);
    EXPECT_EQ(0, std::memcmp(table.data(), other.data(), table.size() * sizeof(float)));  // identity
    args.toneGamma = 0.6f;
    fill(6, table);
    EXPECT_EQ(table[FloatToHalf(1.0f)], PdlogEncode(1, 0.6f, 95, 685, 50));

    // Code 33 at the default levels is code 30, and reports where it passes 1.
    const float passes = fill(33, table);
    fill(30, other);
    EXPECT_EQ(0, std::memcmp(table.data(), other.data(), table.size() * sizeof(float)));
    EXPECT_EQ(passes, FirstValueAboveOne(table.data()));
    EXPECT_GT(passes, 1.0f);

    // The spline-defined curves: VEDspace at 1 is the 709 curve of the spline's end, and the
    // log-based ones pass their log curve through the spline.
    fill(8, table);
    EXPECT_NEAR(table[FloatToHalf(1.0f)], 1.0f, 1e-3f);
    EXPECT_NEAR(table[FloatToHalf(0.0f)], 0.0f, 1e-9f);
    EXPECT_LT(table[FloatToHalf(0.18f)], table[FloatToHalf(0.5f)]);
    fill(11, table);
    std::vector<float> spline(kHalfTableSize);
    // Five control points stored as x, y pairs.
    const float zaziduvo[10] = {0, 0, 0.25f, 0.09f, 0.5f, 0.3f, 0.75f, 0.75f, 1, 1};
    CurveTableFromPoints(spline.data(), 5, zaziduvo);
    // The log result is itself rounded to half to index the spline table, so the expected value
    // needs two roundings: one of the input and one of the log output.
    EXPECT_EQ(table[FloatToHalf(0.2f)], spline[FloatToHalf(Dozaru(HalfToFloat(FloatToHalf(0.2f))))]);
    fill(34, table);
    const float zaziduvo2[10] = {0, 0, 0.25f, 0.12f, 0.5f, 0.46f, 0.75f, 0.96f, 1, 1};
    CurveTableFromPoints(spline.data(), 5, zaziduvo2);
    // 1.0 is exact in half precision, so the input needs no round trip here.
    EXPECT_EQ(table[FloatToHalf(1.0f)], spline[FloatToHalf(RizaviZazo(1.0f))]);
    // 0x7E00 is a quiet NaN in half precision.
    EXPECT_TRUE(std::isnan(table[0x7E00]));  // codes that are not finite keep the identity
}
