// The full-resolution demosaic, the colour noise reduction and the half-resolution
// reconstruction on planes whose answers are known: flat values, linear ramps and one colour
// edge, in both source depths and at each detail, noise and sharpness setting.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "reelgate/v3dsdk/decode/ColourNoise.h"
#include "reelgate/v3dsdk/decode/Demosaic.h"
#include "reelgate/v3dsdk/decode/FilterWeights.h"
#include "reelgate/v3dsdk/decode/HalfResolution.h"

using namespace V3DSDK;

namespace {

using Fn = std::function<double(int32_t y, int32_t x)>;

// A padded plane of w × h samples (border 2): the sample of cell (r, c) is fn at the
// full-resolution output position of the site (sy, sx) in that cell; borders repeat the edge
// samples, as the sinks fill them.
std::vector<uint16_t> Padded(int32_t w, int32_t h, int32_t sy, int32_t sx, const Fn& fn) {
    // Two border cells lie on each side, so r and c run over the padded plane while fn is asked
    // about unpadded cells.
    const int32_t W = w + 4, H = h + 4;
    std::vector<uint16_t> p(size_t(W) * H);
    for (int32_t r = 0; r < H; ++r)
        for (int32_t c = 0; c < W; ++c) {
            // Clamping maps the border onto the nearest real cell: with w = 12, columns 0, 1 and 2
            // give cell 0, and columns 13, 14 and 15 give cell 11.
            const int32_t rr = std::clamp(r, 2, h + 1) - 2, cc = std::clamp(c, 2, w + 1) - 2;
            // A cell spans two output rows and columns, so cell (3, 4) of the site (0, 1) samples
            // fn at (6, 9). fn has to stay within 0 to 65535, since the cast does not clamp.
            p[size_t(r) * W + c] = static_cast<uint16_t>(std::lround(fn(2 * rr + sy, 2 * cc + sx)));
        }
    return p;
}

Fn Flat(double v) {
    return [v](int32_t, int32_t) { return v; };
}

// Runs the demosaic (with optional noise reduction) over planes of w × h cells.
struct Demosaic {
    // Counted in cells without the border; each cell yields 2 × 2 output pixels.
    int32_t w, h;
    bool sixteen;
    // The four source planes include the border and the guide covers it at twice the resolution,
    // whereas the three outputs are 2w × 2h without one.
    std::vector<uint16_t> g1, g2, rd, bd, guide, outR, outG, outB;
    Demosaic(int32_t w_, int32_t h_, bool s) : w(w_), h(h_), sixteen(s) {}

    // Fill must come first, because Run reads the planes it makes. With denoise set, rd and bd are
    // filtered in place, so a second Run would start from the smoothed planes. A fixedGuide has to
    // hold 2W × 2H samples.
    void Run(int32_t detail, int32_t denoise = 0, const std::vector<uint16_t>* fixedGuide = nullptr) {
        const int32_t W = w + 4, H = h + 4;
        guide.assign(size_t(2 * W) * 2 * H, 0);
        outR.assign(size_t(2 * w) * 2 * h, 0);
        outG = outR, outB = outR;
        // The normalisers are state outside this object and follow the depth given here, so each
        // Run sets them again: factors left by a 16-bit run would be sixteen times too small for a
        // 12-bit one.
        PrepareDemosaic(W, H, guide.data(), sixteen);
        const int32_t maximum = sixteen ? 65535 : 4095;
        // Two bands, as the engine would split them.
        InterpolateGreen(W, H, g1.data(), g2.data(), guide.data(), 2, 2 + h / 2, maximum);
        // Rows count the border and the end row is exclusive: h = 10 gives the bands 2 to 7 and 7
        // to 12, which cover the ten real rows once.
        InterpolateGreen(W, H, g1.data(), g2.data(), guide.data(), 2 + h / 2, h + 2, maximum);
        // Swapped in after the green pass, which would otherwise overwrite it, and ahead of both
        // steps that read the guide.
        if (fixedGuide) guide = *fixedGuide;
        if (denoise) {
            float spatial[9], range[kRangeTableSize];
            FillGaussian1D(spatial, 9, 2.0f);
            const float S = NoiseStrength(denoise);
            // The strength enters squared: level 2 gives 500 and so a = 250000. A larger a makes
            // the weight fall off faster as guide values differ.
            FillRangeWeightTable(range, S * S, 1000.0f);
            // outR lends its memory as scratch and is written afresh by the upsampling below. Its
            // 2w × 2h samples cover a W × H plane as long as w and h are at least 4.
            ReduceColourNoise(W, H, rd.data(), bd.data(), guide.data(), outR.data(), maximum,
                              spatial, range);
        }
        float k[25], T[kRangeTableSize];
        FillNormalizedGaussian5x5(k, 0.9f);
        // Squared below, detail 1 gives a = 25, detail 2 gives a = 100 and other values give a =
        // 1, so a higher setting lets a smaller green difference cut off the colour average.
        const float x = detail == 1 ? 5.0f : detail == 2 ? 10.0f : 1.0f;
        FillRangeWeightTable(T, x * x, 10.0f);
        // The split at row 3 makes the first band a single row, so a very short band and the seam
        // after it are exercised too.
        UpsampleColour(W, H, k, T, rd.data(), g1.data(), bd.data(), g2.data(), guide.data(),
                       outR.data(), outG.data(), outB.data(), 2, 3, sixteen);
        UpsampleColour(W, H, k, T, rd.data(), g1.data(), bd.data(), g2.data(), guide.data(),
                       outR.data(), outG.data(), outB.data(), 3, h + 2, sixteen);
    }
    // Within a cell the sites are green 1 at (0, 0), red at (0, 1), blue at (1, 0) and green 2 at
    // (1, 1). Both green planes sample the same function, so one formula describes green at every
    // output pixel.
    void Fill(const Fn& green, const Fn& red, const Fn& blue) {
        g1 = Padded(w, h, 0, 0, green);
        g2 = Padded(w, h, 1, 1, green);
        rd = Padded(w, h, 0, 1, red);
        bd = Padded(w, h, 1, 0, blue);
    }
    // Coordinates are output positions. Two border cells are four guide samples, so −4 reaches the
    // first one stored.
    uint16_t Guide(int32_t y, int32_t x) const { return guide[size_t(y + 4) * (2 * w + 8) + x + 4]; }
    uint16_t At(const std::vector<uint16_t>& p, int32_t y, int32_t x) const { return p[size_t(y) * 2 * w + x]; }
};

}  // namespace

TEST(Demosaic, FlatGreenGivesAFlatGuideInTwelveBitScale) {
    for (bool sixteen : {false, true}) {
        SCOPED_TRACE(sixteen);
        Demosaic d(12, 10, sixteen);
        // Both depths must arrive at the same guide, as 48000 / 16 = 3000; one step less is
        // accepted for rounding.
        const double v = sixteen ? 48000 : 3000;
        d.Fill(Flat(v), Flat(sixteen ? 32768 : 2048), Flat(sixteen ? 32768 : 2048));
        d.Run(2);
        for (int32_t y = -4; y < 2 * d.h + 4; ++y)
            for (int32_t x = -4; x < 2 * d.w + 4; ++x) {
                const int g = d.Guide(y, x);
                if (y < 0 || x < 0 || y >= 2 * d.h || x >= 2 * d.w) {
                    // Run assigns zeros to the guide, so the 1023 in the four-sample margin comes
                    // from the calls under test and not from the fixture.
                    ASSERT_EQ(g, 1023) << y << "," << x;
                } else {
                    ASSERT_TRUE(g == 3000 || g == 2999) << g << " at " << y << "," << x;
                }
            }
    }
}

TEST(Demosaic, NormalisersFollowTheSourceDepth) {
    std::vector<uint16_t> guide(size_t(16) * 16);
    PrepareDemosaic(8, 8, guide.data(), false);
    // A copy, because the next PrepareDemosaic changes the current values.
    const DemosaicNormalisers twelve = CurrentDemosaicNormalisers();
    float even = 0, odd = 0;
    // The 25 taps split like a chessboard, 13 with an even dy + dx and 12 with an odd one. A
    // negative odd sum leaves −1, which is not 0 and so still counts as odd.
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) ((dy + dx) % 2 == 0 ? even : odd) += twelve.k[(dy + 2) * 5 + dx + 2];
    EXPECT_FLOAT_EQ(twelve.even, 1.0f / even);
    EXPECT_FLOAT_EQ(twelve.odd, 1.0f / odd);
    PrepareDemosaic(8, 8, guide.data(), true);
    // Multiplying by 0.0625, a sixteenth, is exact in binary floating point, so plain equality can
    // be asked for.
    EXPECT_EQ(CurrentDemosaicNormalisers().even, twelve.even * 0.0625f);
    EXPECT_EQ(CurrentDemosaicNormalisers().odd, twelve.odd * 0.0625f);
    EXPECT_TRUE(CurrentDemosaicNormalisers().sixteenBit);
    // Returning to 12 bits must restore the first factors, which shows that they are set afresh
    // and not scaled from the previous ones.
    PrepareDemosaic(8, 8, guide.data(), false);
    EXPECT_EQ(CurrentDemosaicNormalisers().even, twelve.even);
}

TEST(Demosaic, FlatPlanesComeOutFlatWhateverTheGuideHolds) {
    // Values whose 16-bit scale is a power of two divide out exactly.
    struct Case {
        bool sixteen;
        double green, red, blue;
        uint16_t wantGreen, wantRed, wantBlue;
    };
    // Outputs are on a 16-bit scale: 2048 × 16 = 32768 from a 12-bit source, while a 16-bit sample
    // of 32768 keeps its value. Both rows therefore expect the same results.
    const Case cases[] = {{false, 2048, 1024, 512, 32768, 16384, 8192},
                          {true, 32768, 16384, 8192, 32768, 16384, 8192}};
    for (const Case& c : cases)
        for (int32_t detail : {0, 1, 2}) {
            SCOPED_TRACE(testing::Message() << c.sixteen << " detail " << detail);
            Demosaic d(10, 8, c.sixteen);
            d.Fill(Flat(c.green), Flat(c.red), Flat(c.blue));
            // A guide of anything at all: the weights cancel.
            std::vector<uint16_t> guide(size_t(2 * 14) * 2 * 12);
            // The modulo keeps these values in the 12-bit range that the guide has for either
            // source depth.
            for (size_t i = 0; i < guide.size(); ++i) guide[i] = static_cast<uint16_t>((i * 2654435761u) % 4096);
            d.Run(detail, 0, &guide);
            for (int32_t y = 0; y < 2 * d.h; ++y)
                for (int32_t x = 0; x < 2 * d.w; ++x) {
                    ASSERT_EQ(d.At(d.outG, y, x), c.wantGreen) << y << "," << x;
                    // The 12-bit case has to be exact; the 16-bit case may round by one.
                    ASSERT_NEAR(d.At(d.outR, y, x), c.wantRed, c.sixteen ? 1 : 0) << y << "," << x;
                    ASSERT_NEAR(d.At(d.outB, y, x), c.wantBlue, c.sixteen ? 1 : 0) << y << "," << x;
                }
        }
    // The largest values: 4095 from a 12-bit source becomes 65520, 65535 from a 16-bit one stays.
    Demosaic top(6, 6, false);
    top.Fill(Flat(4095), Flat(4095), Flat(4095));
    top.Run(1);
    // The tolerance is one 12-bit step on the output scale, and a value that wrapped past 65535
    // would land far outside it.
    EXPECT_NEAR(top.At(top.outR, 5, 5), 65520, 16);
    Demosaic top16(6, 6, true);
    top16.Fill(Flat(65535), Flat(65535), Flat(65535));
    top16.Run(1);
    EXPECT_NEAR(top16.At(top16.outG, 5, 5), 65535, 1);
}

TEST(Demosaic, RampsComeThroughAtEverySite) {
    for (bool sixteen : {false, true})
        for (int32_t detail : {0, 1, 2}) {
            SCOPED_TRACE(testing::Message() << sixteen << " detail " << detail);
            const double scale = sixteen ? 16.0 : 1.0;
            // Each plane samples its ramp at its own site. Neighbours at opposite offsets then
            // have opposite guide differences and practically equal weights, so their average
            // stays at the centre value. At row 10, column 20 green is 1000 + 460 + 90 = 1550,
            // times the scale.
            const Fn green = [&](int32_t y, int32_t x) { return scale * (1000 + 23 * x + 9 * y); };
            const Fn red = [&](int32_t y, int32_t x) { return scale * (2048 + 11 * x - 7 * y); };
            const Fn blue = [&](int32_t y, int32_t) { return scale * (1500 + 5 * y); };
            Demosaic d(20, 16, sixteen);
            d.Fill(green, red, blue);
            d.Run(detail);
            // Brings both depths to one output scale: a ramp value of 1550 becomes 16 × 1550 =
            // 24800 from 12 bits, and 1 × 24800 from a sample already scaled by 16.
            const double C = sixteen ? 1.0 : 16.0;
            // Six output pixels on each side are left out, because the repeated border samples
            // bend the ramp there.
            for (int32_t y = 6; y < 2 * d.h - 6; ++y)
                for (int32_t x = 6; x < 2 * d.w - 6; ++x) {
                    ASSERT_NEAR(d.Guide(y, x), green(y, x) / scale, 1.5) << y << "," << x;
                    // On the 16-bit output scale 40 is two and a half 12-bit steps.
                    ASSERT_NEAR(d.At(d.outG, y, x), C * green(y, x), 40) << y << "," << x;
                    ASSERT_NEAR(d.At(d.outR, y, x), C * red(y, x), 40) << y << "," << x;
                    ASSERT_NEAR(d.At(d.outB, y, x), C * blue(y, x), 40) << y << "," << x;
                }
        }
}

TEST(Demosaic, AColourEdgeKeepsToAGreenEdgeAtTheSamePlace) {
    // The red difference steps between output columns 15 and 16 (cells 7 and 8).
    const Fn red = [](int32_t, int32_t x) { return x < 16 ? 1024.0 : 3072.0; };
    // Green steps by 2400 of 4095 at the same column as red. At detail 2 a full difference gets
    // the range weight (1 − 0.586) / 10 × 0.9, about 0.037, against 0.99 for equal guide values,
    // so the far side hardly counts.
    const Fn greenEdge = [](int32_t, int32_t x) { return x < 16 ? 800.0 : 3200.0; };
    // Large enough that the first detail setting passes the comparison; the −1 below likewise
    // marks that no flat result is stored yet.
    double previous = 1e9;
    double flatGuide = -1;
    for (int32_t detail : {0, 1, 2}) {
        Demosaic flat(16, 8, false), edge(16, 8, false);
        flat.Fill(Flat(2000), red, Flat(2048));
        edge.Fill(greenEdge, red, Flat(2048));
        flat.Run(detail);
        edge.Run(detail);
        // The red-difference site just left of the edge: how far it is pulled toward the other side.
        const double pullFlat = flat.At(flat.outR, 6, 15) - 16.0 * 1024;
        // Red sites lie at odd columns, so column 15 holds a stored 1024 and 16 × 1024 is its
        // value with no influence from the far side.
        const double pullEdge = edge.At(edge.outR, 6, 15) - 16.0 * 1024;
        EXPECT_GT(pullFlat, 0) << detail;
        EXPECT_LT(pullEdge, pullFlat) << detail;
        if (detail == 2) {
            EXPECT_LT(pullEdge, pullFlat / 10);
        }
        EXPECT_LE(pullEdge, previous) << detail;  // more detail, sharper colour edges
        previous = pullEdge;
        // Without a green edge the range weights are all alike and the detail does not matter.
        if (flatGuide >= 0) {
            EXPECT_EQ(pullFlat, flatGuide);
        }
        flatGuide = pullFlat;
        // Far from the edge the values are the plain ones.
        EXPECT_EQ(edge.At(edge.outR, 6, 4), 16 * 1024);
        // Column 28 is more than ten columns past the step, so its neighbourhood is flat at 3072
        // and the result is exact.
        EXPECT_EQ(edge.At(edge.outR, 6, 28), 16 * 3072);
    }
}

TEST(ColourNoise, FlatPlanesAreUnchangedAtEveryLevel) {
    for (bool sixteen : {false, true})
        for (int32_t level = 1; level <= 7; ++level) {
            SCOPED_TRACE(testing::Message() << sixteen << " level " << level);
            Demosaic d(14, 12, sixteen);
            const double v = sixteen ? 32768 : 2048;
            d.Fill(Flat(sixteen ? 40000 : 2500), Flat(v), Flat(v));
            // Kept for the comparison, since the filter overwrites both planes in place.
            const std::vector<uint16_t> rd = d.rd, bd = d.bd;
            // The guide spans the padded plane at twice its resolution: 14 + 4 = 18 cells across
            // and 12 + 4 = 16 down.
            std::vector<uint16_t> guide(size_t(2 * 18) * 2 * 16);
            for (size_t i = 0; i < guide.size(); ++i) guide[i] = static_cast<uint16_t>((i * 40503u) % 4096);
            float spatial[9], range[kRangeTableSize];
            FillGaussian1D(spatial, 9, 2.0f);
            FillRangeWeightTable(range, NoiseStrength(level) * NoiseStrength(level), 1000.0f);
            std::vector<uint16_t> scratch(rd.size());
            ReduceColourNoise(18, 16, d.rd.data(), d.bd.data(), guide.data(), scratch.data(),
                              sixteen ? 65535 : 4095, spatial, range);
            EXPECT_EQ(d.rd, rd);
            EXPECT_EQ(d.bd, bd);
        }
    // The strength does not rise with the level. A greater strength means narrower range weights
    // and so less smoothing; level 9, beyond the range looped over above, gives the same value as
    // level 1.
    EXPECT_EQ(NoiseStrength(2), 500.0f);
    EXPECT_EQ(NoiseStrength(6), 10.0f);
    EXPECT_EQ(NoiseStrength(1), 1000.0f);
    EXPECT_EQ(NoiseStrength(9), 1000.0f);
}

TEST(ColourNoise, EdgesWithAGreenCounterpartSurviveAndLowLevelsSmoothLess) {
    // Here W and H already include the border, unlike the w and h of the fixture.
    const int32_t W = 24, H = 14;
    float spatial[9];
    FillGaussian1D(spatial, 9, 2.0f);
    // rd is taken by value: the filter works in place on the copy, which is returned, so the same
    // input can serve several levels.
    auto filter = [&](int32_t level, const std::vector<uint16_t>& guide, std::vector<uint16_t> rd) {
        float range[kRangeTableSize];
        FillRangeWeightTable(range, NoiseStrength(level) * NoiseStrength(level), 1000.0f);
        std::vector<uint16_t> bd(rd.size(), 2048), scratch(rd.size());
        ReduceColourNoise(W, H, rd.data(), bd.data(), guide.data(), scratch.data(), 4095, spatial, range);
        return rd;
    };
    // A red-difference step between columns 11 and 12.
    std::vector<uint16_t> step(size_t(W) * H);
    for (int32_t r = 0; r < H; ++r)
        for (int32_t c = 0; c < W; ++c) step[size_t(r) * W + c] = c < 12 ? 1500 : 2500;
    // The guide has twice the resolution, so its step at x = 24 falls on cell 12, exactly where
    // the red difference steps.
    std::vector<uint16_t> flatGuide(size_t(2 * W) * 2 * H, 2000), edgeGuide = flatGuide;
    for (int32_t y = 0; y < 2 * H; ++y)
        for (int32_t x = 0; x < 2 * W; ++x) edgeGuide[size_t(y) * 2 * W + x] = x < 24 ? 1000 : 3000;
    const int32_t level = 2;
    const std::vector<uint16_t> a = filter(level, flatGuide, step), b = filter(level, edgeGuide, step);
    // The last sample on the low side of the step, in a middle row.
    const size_t at = size_t(7) * W + 11;
    EXPECT_GT(a[at], 1600);       // smoothed across the step
    // A guide difference of 2000 leaves a range weight of about (1 − 0.488) / 1000 = 0.0005, so
    // the step of 1000 can pull this sample by less than one.
    EXPECT_LT(b[at], 1500 + 10);  // kept
    // Rows and columns outside the written ranges keep their values.
    for (int32_t c = 0; c < W; ++c) {
        // The step crosses these rows too, so smoothing them would show at columns 11 and 12.
        EXPECT_EQ(a[size_t(1) * W + c], step[size_t(1) * W + c]);
        EXPECT_EQ(a[size_t(H - 2) * W + c], step[size_t(H - 2) * W + c]);
    }
    for (int32_t r = 0; r < H; ++r) EXPECT_EQ(a[size_t(r) * W + 2], step[size_t(r) * W + 2]);
    // Noise over a guide with small differences: level 6 (range 10) smooths most, the levels
    // of range 1000 least.
    std::vector<uint16_t> noisy(size_t(W) * H), rippled(size_t(2 * W) * 2 * H);
    for (size_t i = 0; i < noisy.size(); ++i) noisy[i] = static_cast<uint16_t>(2048 + ((i * 7919) % 201) - 100);
    for (size_t i = 0; i < rippled.size(); ++i) rippled[i] = static_cast<uint16_t>(2000 + (i * 31) % 80);
    // Sums the jumps between horizontal neighbours, leaving out the outer four rows and columns so
    // that unfiltered margins do not count.
    auto roughness = [&](const std::vector<uint16_t>& p) {
        double s = 0;
        for (int32_t r = 4; r < H - 4; ++r)
            for (int32_t c = 4; c < W - 5; ++c) s += std::abs(int(p[size_t(r) * W + c + 1]) - int(p[size_t(r) * W + c]));
        return s;
    };
    // For a guide difference of 10 the exponential part of the weight is about 0.999 at level 6,
    // 0.13 at level 2 and 0.0003 at level 1, which gives the order expected below.
    const double r6 = roughness(filter(6, rippled, noisy)), r2 = roughness(filter(2, rippled, noisy)),
                 r1 = roughness(filter(1, rippled, noisy));
    EXPECT_LT(r6, r2);
    EXPECT_LT(r2, r1);
    EXPECT_LT(r1, roughness(noisy));
}

namespace {

struct Half {
    int32_t w, h;
    std::vector<uint16_t> g1, g2, rd, bd, outR, outG, outB;
    Half(int32_t w_, int32_t h_, const Fn& green, const Fn& red, const Fn& blue)
        : w(w_), h(h_), g1(Padded(w_, h_, 0, 0, green)), g2(Padded(w_, h_, 1, 1, green)),
          rd(Padded(w_, h_, 0, 1, red)), bd(Padded(w_, h_, 1, 0, blue)) {}
    // Each cell gives one output pixel, so the outputs are w × h. m brings the samples to the
    // 16-bit scale: 16 for 12-bit planes and 1 for 16-bit ones. With h = 7 the bands are rows 2 to
    // 4 and 4 to 9, ends exclusive.
    void Run(int32_t sharpening, float m) {
        outR.assign(size_t(w) * h, 0);
        outG = outR, outB = outR;
        ReconstructHalfResolution(w + 4, h + 4, 1.5f, 0.1f, sharpening, rd.data(), g1.data(),
                                  g2.data(), bd.data(), outR.data(), outG.data(), outB.data(), 2,
                                  2 + h / 3, m);
        ReconstructHalfResolution(w + 4, h + 4, 1.5f, 0.1f, sharpening, rd.data(), g1.data(),
                                  g2.data(), bd.data(), outR.data(), outG.data(), outB.data(),
                                  2 + h / 3, h + 2, m);
    }
};

}  // namespace

TEST(HalfResolution, FlatPlanesGiveTheirValuesTimesM) {
    for (int32_t sharpness : {0, 1, 2, 3, 4, 5}) {
        Half twelve(9, 7, Flat(4095), Flat(2048), Flat(1024));
        // The six sharpness settings become sharpening amounts from 0 to 30. A flat plane must not
        // change with any of them.
        twelve.Run(6 * sharpness, 16.0f);
        Half sixteen(9, 7, Flat(40000), Flat(32768), Flat(100));
        sixteen.Run(6 * sharpness, 1.0f);
        for (size_t i = 0; i < twelve.outG.size(); ++i) {
            // 4095 × 16 = 65520, with one unit allowed for rounding in the green filter.
            ASSERT_NEAR(twelve.outG[i], 65520, 1) << sharpness;
            ASSERT_EQ(twelve.outR[i], 32768);
            ASSERT_EQ(twelve.outB[i], 16384);
            ASSERT_NEAR(sixteen.outG[i], 40000, 1) << sharpness;
            ASSERT_EQ(sixteen.outR[i], 32768);
            ASSERT_NEAR(sixteen.outB[i], 100, 1);
        }
    }
}

TEST(HalfResolution, RampsAreResampledToTheGreenSite) {
    // Linear planes: the symmetric windows give the value at the green-1 site of each cell.
    for (bool precise : {false, true})
        for (int32_t sharpness : {0, 1, 3, 5}) {
            SCOPED_TRACE(testing::Message() << precise << " sharpness " << sharpness);
            // scale × m is 16 in both cases, so the two depths are held to the same output values.
            const double scale = precise ? 16.0 : 1.0;
            const Fn green = [&](int32_t y, int32_t x) { return scale * (900 + 21 * x + 13 * y); };
            const Fn red = [&](int32_t y, int32_t x) { return scale * (2048 + 17 * x - 5 * y); };
            const Fn blue = [&](int32_t y, int32_t x) { return scale * (1800 - 9 * x + 19 * y); };
            Half p(24, 18, green, red, blue);
            const float m = precise ? 1.0f : 16.0f;
            p.Run(6 * sharpness, m);
            for (int32_t r = 3; r < p.h - 3; ++r)
                for (int32_t c = 3; c < p.w - 3; ++c) {
                    const size_t i = size_t(r) * p.w + c;
                    ASSERT_NEAR(p.outG[i], m * green(2 * r, 2 * c), m * 1.01) << r << "," << c;
                    // The red sample of cell c sits at column 2c + 1, but the output stands for
                    // column 2c. Taking the stored sample unchanged would be off by 17 source
                    // units, far beyond the tolerance of about one.
                    ASSERT_NEAR(p.outR[i], m * red(2 * r, 2 * c), m * 1.01) << r << "," << c;
                    ASSERT_NEAR(p.outB[i], m * blue(2 * r, 2 * c), m * 1.01) << r << "," << c;
                }
        }
}

TEST(HalfResolution, SharpenedEdgesAreLimitedToTheSampleRange) {
    // Cells 0 to 7 are black and cells 8 to 15 are at the 12-bit maximum in both green planes, so
    // any overshoot leaves the range.
    const Fn green = [](int32_t, int32_t x) { return x < 16 ? 0.0 : 4095.0; };
    Half p(16, 6, green, Flat(2048), Flat(2048));
    p.Run(6 * 5, 16.0f);
    bool low = false, high = false;
    for (int32_t r = 0; r < p.h; ++r) {
        const uint16_t* row = &p.outG[size_t(r) * p.w];
        // Overshoots stop at the ends instead of wrapping around.
        EXPECT_EQ(row[0], 0);
        // Far from the edge white stays at 4095 × 16 = 65520, short of the 16-bit limit.
        EXPECT_EQ(row[p.w - 1], 65520);
        for (int32_t c = 0; c < p.w; ++c) {
            low |= c >= 6 && c < 8 && row[c] == 0;
            // 65535 lies above the flat white of 65520, so reaching it proves an overshoot that
            // was clipped.
            high |= c >= 8 && c < 10 && row[c] == 65535;
        }
        // A negative value that wrapped around at cell 7 would come out near 65535 and break this
        // order.
        EXPECT_LE(row[7], row[8]);
    }
    EXPECT_TRUE(low);
    EXPECT_TRUE(high);
}
