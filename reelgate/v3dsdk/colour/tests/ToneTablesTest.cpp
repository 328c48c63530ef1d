// Tone tables of both pipelines.
#include "reelgate/v3dsdk/colour/ToneTables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "reelgate/v3dsdk/colour/ColorPipeline.h"
#include "reelgate/v3dsdk/colour/HalfTables.h"
#include "reelgate/v3dsdk/colour/LegacyToneTable.h"
#include "reelgate/v3dsdk/colour/TransferCurves.h"

using namespace V3DSDK;

namespace {

using Table = std::vector<float>;

Table Tab() { return Table(kHalfTableSize); }

// A table holding f of every finite code's value.
template <typename F>
Table Of(F f) {
    Table t = Tab();
    FillIdentityTable(t.data());
    for (uint32_t k = 0; k < kFiniteHalfCodes; ++k) {
        const uint16_t c = HalfCodeAt(k);
        t[c] = f(HalfToFloat(c));
    }
    return t;
}

float Q(float v) { return HalfToFloat(FloatToHalf(v)); }

}  // namespace

TEST(ToneTables, NeutralSettingsGiveTheHighlightRollOffInAllThreeChannels) {
    ColorBuildArgs args;
    args.curveCode = -1;  // linear
    args.contrast = 0;
    args.rescaleCurves = 1;
    Table r = Tab(), g = Tab(), b = Tab(), highlight = Tab();
    BuildToneTables(r.data(), g.data(), b.data(), args, 1.5f);
    HighlightCurveTable(highlight.data(), 1.5f, 0.75f, 1.0f, 0.05f);
    EXPECT_EQ(0, std::memcmp(r.data(), g.data(), r.size() * sizeof(float)));
    EXPECT_EQ(0, std::memcmp(r.data(), b.data(), r.size() * sizeof(float)));
    for (float x : {0.0f, 0.1f, 0.5f, 0.7f, 0.9f, 1.5f, 2.5f, 3.0f})
        EXPECT_NEAR(r[FloatToHalf(x)], highlight[FloatToHalf(x)], 2e-3f) << x;
    // The roll-off bends inputs above the knee below white.
    EXPECT_LT(r[FloatToHalf(2.0f)], 1.0f);

    // Lift, gamma and gain per channel; a gamma of 0 raises to the power 10.
    args.applyLiftGammaGain = 1;
    args.liftGammaGain[1 * 3 + 1] = 0;  // green gamma
    args.liftGammaGain[2 * 3 + 0] = 0.1f;  // blue lift
    Table r2 = Tab(), g2 = Tab(), b2 = Tab();
    BuildToneTables(r2.data(), g2.data(), b2.data(), args, 1.5f);
    for (float x : {0.2f, 0.5f, 0.8f}) {
        const uint16_t c = FloatToHalf(x);
        EXPECT_EQ(r2[c], r[c]);
        EXPECT_EQ(g2[c], SignedPower(r[c], 10));
        EXPECT_EQ(b2[c], LiftGammaGain(r[c], 0.1f, 1, 1));
    }
}

TEST(ToneTables, UserCurvesAndTheOrderOfComposition) {
    const float diagonal[10] = {0, 0, 0.1f, 0.1f, 0.3f, 0.3f, 0.6f, 0.6f, 1, 1};
    const float bent[10] = {0, 0, 0.25f, 0.4f, 0.5f, 0.6f, 0.75f, 0.8f, 1, 1};
    Table t = Tab();
    EXPECT_EQ(UserCurveTable(t.data(), diagonal, 0, 1, true), 1);
    EXPECT_EQ(UserCurveTable(t.data(), bent, 0, 1, false), 1);  // not rescaled: not used
    EXPECT_EQ(UserCurveTable(t.data(), bent, 0, 2, true), 0);
    EXPECT_NEAR(t[FloatToHalf(1.0f)], 0.6f, 2e-3f);  // x spread over 0..2: 1 is the middle point

    // Synthetic stages: curve 2x, highlight x + 1 (non-linear code: the highlight first), the
    // identity contrast; luma x + 10, red 3x, green x / 2, blue identity.
    const Table curve = Of([](float x) { return 2 * x; });
    const Table highlight = Of([](float x) { return x + 1; });
    const Table identity = Of([](float x) { return x; });
    const Table luma = Of([](float x) { return x + 10; });
    const Table red = Of([](float x) { return 3 * x; });
    const Table green = Of([](float x) { return x / 2; });
    ColorBuildArgs args;
    args.curveCode = 8;
    ToneStageTables stages{highlight.data(), curve.data(), identity.data(), luma.data(),
                           red.data(), green.data(), identity.data(), false, false, false, true};
    Table r = Tab(), g = Tab(), b = Tab();
    ComposeToneTables(r.data(), g.data(), b.data(), stages, args);
    const float x = 0.25f;
    const float base = Q(Q(Q(x + 1) * 2)) + 10;  // luma(contrast(curve(highlight(x))))
    EXPECT_EQ(b[FloatToHalf(x)], base);
    EXPECT_EQ(g[FloatToHalf(x)], Q(base) / 2);
    EXPECT_EQ(r[FloatToHalf(x)], Q(base) * 3);  // red applied after green and blue took theirs
    // A linear code applies the highlight after the curve.
    args.curveCode = -1;
    ComposeToneTables(r.data(), g.data(), b.data(), stages, args);
    EXPECT_EQ(b[FloatToHalf(x)], Q(Q(Q(2 * x) + 1)) + 10);
}

TEST(ToneTables, ResamplingAndHalfFloatOutput) {
    const Table identity = Of([](float x) { return x; });
    std::vector<float> f(4096);
    std::vector<uint32_t> u(4096);
    ResampleToneTable(f.data(), 4096, identity.data(), 1, 0, 0, true, false);
    EXPECT_EQ(f[0], 0.0627451f);
    EXPECT_EQ(f[4095], 0.0627451f + 0.85882354f);
    ResampleToneTable(u.data(), 4096, identity.data(), 1, 0, 0, true, true);
    EXPECT_EQ(u[0], 4112u);
    EXPECT_EQ(u[4095], 60395u);
    ResampleToneTable(u.data(), 4096, identity.data(), 1, 0, 0, false, true);
    EXPECT_EQ(u[4095], 65535u);
    EXPECT_EQ(u[2048], static_cast<uint32_t>(0.5f + 65535 * Q(2048.0f / 4095)));
    // Scale 2 above a threshold of 0.1 with an offset of 0.05; values limited to 0..1.
    ResampleToneTable(f.data(), 4096, identity.data(), 2, 0.1f, 0.05f, false, false);
    EXPECT_EQ(f[0], 0.0f);
    EXPECT_NEAR(f[2048], 2 * (2048.0f / 4095 - 0.1f) + 0.05f, 2e-3f);
    EXPECT_EQ(f[4095], 1.0f);

    std::vector<uint16_t> h(4096);
    HalfFloatOutputTable(h.data(), 4096, 1, 0, false);
    for (uint32_t i : {0u, 1u, 2000u, 4095u})
        EXPECT_EQ(h[i], FloatToHalf(static_cast<float>(i) / 4095)) << i;
    std::vector<uint32_t> wide(16);
    HalfFloatOutputTable(wide.data(), 16, 3, 0.5f, true);
    EXPECT_EQ(wide[0], FloatToHalf(-0.5f));
    EXPECT_EQ(wide[15], FloatToHalf(1.5f));
}

TEST(LegacyToneTable, TypesOnTheOutputIndex) {
    std::vector<float> t(4096);
    LegacyToneParams p;
    p.type = -2;
    p.mix = 0.3f;
    p.shoulder = 0.7f;
    BuildLegacyToneTable(t.data(), p, 4096);
    for (uint32_t i : {0u, 1u, 2047u, 4095u}) EXPECT_EQ(t[i], static_cast<float>(i) / 4095);

    p = LegacyToneParams{};
    p.type = 1;
    BuildLegacyToneTable(t.data(), p, 4096);
    for (uint32_t i = 0; i < 4096; i += 13)
        ASSERT_NEAR(t[i], Rec709Encode(static_cast<float>(i) / 4095), 2e-6f) << i;

    // Mix 0 about a pivot of 0.5: one value everywhere, the VEDspace sample at the middle.
    std::vector<float> samples(4096);
    LegacyRedspaceSamples(samples.data(), 4096);
    p.type = 8;
    p.mix = 0;
    p.pivot = 0.5f;
    BuildLegacyToneTable(t.data(), p, 4096);
    for (uint32_t i : {0u, 100u, 4095u}) EXPECT_EQ(t[i], samples[2047]) << i;
    EXPECT_NEAR(samples[4095], 1.0f, 1e-3f);
    EXPECT_NEAR(samples[0], 0.0f, 1e-7f);

    // A type outside the list writes nothing.
    std::fill(t.begin(), t.end(), -3.0f);
    p.type = 9;
    BuildLegacyToneTable(t.data(), p, 4096);
    EXPECT_EQ(t[0], -3.0f);
    EXPECT_EQ(t[4095], -3.0f);

    // The scaled log types run from 0 to 1; the user curve bends the table.
    p = LegacyToneParams{};
    p.type = 7;
    BuildLegacyToneTable(t.data(), p, 4096);
    EXPECT_EQ(t[0], 0.0f);
    EXPECT_EQ(t[4095], 1.0f);
    const float bent[10] = {0, 0, 0.25f, 0.4f, 0.5f, 0.6f, 0.75f, 0.8f, 1, 1};
    p.type = -1;
    p.d = 0;
    p.userCurve = bent;
    p.userCurveFlag = true;
    BuildLegacyToneTable(t.data(), p, 4096);
    std::vector<float> user(4096);
    UserCurveSamples(user.data(), bent, 4096);
    EXPECT_NEAR(user[2047], 0.6f, 2e-3f);
    for (uint32_t i : {500u, 2047u, 3500u}) {
        // Power 1 of q^2.2, q the user curve at the tone's index.
        const double v = i / 4095.0;
        const uint32_t index = static_cast<uint32_t>(4095 * std::pow(v, 1 / 2.2));
        EXPECT_NEAR(t[i], std::pow(user[index], 2.2), 2e-3) << i;
    }
}
