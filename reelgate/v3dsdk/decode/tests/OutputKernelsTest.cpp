// The output conversion kernels and the sharpening pre-pass, on small planes whose results
// are worked out by hand or by the formulas of each case.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "reelgate/v3dsdk/decode/DecodeCurve.h"
#include "reelgate/v3dsdk/decode/FilterWeights.h"
#include "reelgate/v3dsdk/decode/OutputFormat.h"
#include "reelgate/v3dsdk/decode/OutputKernels.h"

using namespace V3DSDK;

namespace {

const float kIdentity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};

// Float output curves v(i) = i / (n − 1), or a constant, and their half-float twin.
struct Curves {
    std::vector<float> ramp;
    std::vector<uint16_t> half;
    explicit Curves(bool sixteen, float constant = -1.0f) {
        const size_t n = sixteen ? 65536 : 4096;
        ramp.resize(n);
        half.resize(n);
        for (size_t i = 0; i < n; ++i) {
            ramp[i] = constant >= 0 ? constant : static_cast<float>(i) / static_cast<float>(n - 1);
            half[i] = static_cast<uint16_t>(i * 7 + 1);
        }
    }
};

KernelInputs Inputs(const Curves& c, int32_t format, bool sixteen) {
    KernelInputs in;
    in.format = format;
    in.sixteenBit = sixteen;
    std::memcpy(in.matrix, kIdentity, sizeof kIdentity);
    for (int k = 0; k < 3; ++k)
        in.curves[k] = format == RgbHalfFloat ? static_cast<const void*>(c.half.data())
                                              : static_cast<const void*>(c.ramp.data());
    return in;
}

std::vector<float> Curve(uint8_t mode) {
    std::vector<float> L(65536);
    FillDecodeCurveTable(L.data(), mode);
    return L;
}

// Three planes of one size; each sample given by a function of (x, y).
struct Planes3 {
    int32_t w, h;
    std::vector<uint16_t> dR, g, dB;
    Planes3(int32_t w_, int32_t h_) : w(w_), h(h_), dR(size_t(w_) * h_), g(dR.size()), dB(dR.size()) {}
    void Attach(KernelInputs& in) const {
        in.width = w, in.height = h;
        in.redDiff = dR.data(), in.green = g.data(), in.blueDiff = dB.data();
    }
};

}  // namespace

TEST(OutputKernels, PerPixelCases) {
    const std::vector<float> L16 = Curve(1), L12 = Curve(0);
    Curves c(true);
    KernelInputs in = Inputs(c, Bgra8, true);
    int32_t idx[3];
    // Equal differences of 32768: red and blue equal green before the curve.
    for (uint16_t g : {0, 1000, 40000, 65535}) {
        OutputIndices(in, L16.data(), g, 32768, 32768, idx);
        EXPECT_EQ(idx[0], idx[1]) << g;
        EXPECT_EQ(idx[2], idx[1]) << g;
        const double lin = double(g) / 65535 * g;  // (g / 65535)² × 65535
        EXPECT_NEAR(idx[1], std::trunc(lin), 1) << g;
    }
    // A red difference of 0 beside a green of 1000: 1000 − 65536 is cut at 0, black red.
    OutputIndices(in, L16.data(), 1000, 0, 32768, idx);
    EXPECT_EQ(idx[0], 0);
    // A 12-bit source: the codes are shifted by 4 before the curve, so g = 65535 reads L[4095]
    // = 65535, and the index is shifted back into 0..4095.
    in.sixteenBit = false;
    OutputIndices(in, L12.data(), 65535, 32768, 32768, idx);
    EXPECT_EQ(L12[4095], 65535.0f);
    EXPECT_EQ(idx[1], 4095);
    // Matrix results below 0 and above the maximum stay at the ends of the curve.
    in.sixteenBit = true;
    in.matrix[3] = -70000.0f;  // red row offset
    in.matrix[5] = 4.0f;       // green × 4
    OutputIndices(in, L16.data(), 50000, 32768, 32768, idx);
    EXPECT_EQ(idx[0], 0);
    EXPECT_EQ(idx[1], 65535);
    in.sixteenBit = false;
    OutputIndices(in, L12.data(), 50000, 32768, 32768, idx);
    EXPECT_EQ(idx[0], 0);
    EXPECT_EQ(idx[1], 4095);
}

TEST(OutputKernels, TopDownAndBottomUpBgraOfWidthTwo) {
    Curves c(true);
    Planes3 p(2, 3);
    for (size_t i = 0; i < p.g.size(); ++i) {
        p.g[i] = static_cast<uint16_t>(10000 * (i + 1));
        p.dR[i] = static_cast<uint16_t>(32768 + 1000 * i);
        p.dB[i] = 30000;
    }
    KernelInputs in = Inputs(c, Bgra8, true);
    p.Attach(in);
    std::vector<uint8_t> top(24 + 8, 0xEE), bottom(24 + 8, 0xEE);
    in.output = top.data();
    EXPECT_EQ(ConvertToBgra8(in, 0, 3), 1);
    in.output = bottom.data();
    in.format = Bgra8BottomUp;
    ConvertToBgra8BottomUp(in, 0, 3);
    for (int y = 0; y < 3; ++y) {
        // 8 bytes per row; the bottom-up rows reversed.
        EXPECT_EQ(0, std::memcmp(&top[8 * y], &bottom[8 * (2 - y)], 8)) << y;
        for (int x = 0; x < 2; ++x) {
            const size_t i = size_t(y) * 2 + x;
            auto channel = [](int64_t code) {
                code = std::clamp<int64_t>(code, 0, 65535);
                const float lin = static_cast<float>(static_cast<long double>(code) / 65535 * code / 65535 * 65535);
                const int32_t index = std::clamp(static_cast<int32_t>(lin), 0, 65535);
                return static_cast<uint8_t>(static_cast<int32_t>(255.0 * (index / 65535.0f)));
            };
            const uint8_t* px = &top[4 * i];
            EXPECT_EQ(px[0], channel(int64_t{p.g[i]} + 2 * p.dB[i] - 65536)) << i;
            EXPECT_EQ(px[1], channel(p.g[i])) << i;
            EXPECT_EQ(px[2], channel(int64_t{p.g[i]} + 2 * p.dR[i] - 65536)) << i;
            EXPECT_EQ(px[3], 255);
        }
    }
    for (size_t i = 24; i < top.size(); ++i) EXPECT_EQ(top[i], 0xEE);
}

TEST(OutputKernels, Bgr12WithCurvesOfOneGivesAllOnes) {
    Curves ones(true, 1.0f);
    Planes3 p(4, 2);
    KernelInputs in = Inputs(ones, Bgr12Packed, true);
    p.Attach(in);
    std::vector<uint8_t> out(2 * 18 + 4, 0);
    in.output = out.data();
    ConvertToBgr12(in, 0, 2);
    for (size_t i = 0; i < 36; ++i) EXPECT_EQ(out[i], 0xFF) << i;
    for (size_t i = 36; i < out.size(); ++i) EXPECT_EQ(out[i], 0);
}

// Odd widths: 14 and 15 write the last pixel on its own; 18 converts whole pairs only. The
// planes and the output are allocated at their exact sizes, so reading or writing past them is
// an error under AddressSanitizer; without it the guard bytes behind the output show it.
TEST(OutputKernels, OddWidthsStayInsideTheirBuffers) {
    struct Case {
        int32_t format;
        size_t rowBytes;   // the layout's bytes per row for width 5
        size_t lastPixel;  // offset of the last pixel's bytes in a row, 0 when none
    };
    const Case cases[] = {{Rgb16, 30, 24}, {RgbHalfFloat, 30, 24}, {Bgr12Packed, 18, 0}};
    Curves c(true);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.format);
        const int32_t w = 5, h = 3;
        auto dR = std::make_unique<uint16_t[]>(size_t(w) * h);
        auto g = std::make_unique<uint16_t[]>(size_t(w) * h);
        auto dB = std::make_unique<uint16_t[]>(size_t(w) * h);
        for (int i = 0; i < w * h; ++i) dR[i] = g[i] = dB[i] = 40000;
        const size_t bytes = k.rowBytes * h;
        auto out = std::make_unique<uint8_t[]>(bytes + 16);
        std::memset(out.get(), 0, bytes + 16);
        KernelInputs in = Inputs(c, k.format, true);
        in.width = w, in.height = h;
        in.redDiff = dR.get(), in.green = g.get(), in.blueDiff = dB.get();
        in.output = out.get();
        ConvertRows(in, 0, h);
        for (size_t i = bytes; i < bytes + 16; ++i) EXPECT_EQ(out[i], 0) << i;
        for (int y = 0; y < h; ++y) {
            const uint8_t* row = out.get() + size_t(y) * k.rowBytes;
            if (k.lastPixel) {
                // The lone pixel is written like the others.
                EXPECT_EQ(0, std::memcmp(row + k.lastPixel, row, 6)) << y;
                EXPECT_NE(row[k.lastPixel] | row[k.lastPixel + 1], 0);
            } else {
                EXPECT_EQ(0, std::memcmp(row + 9, row, 9)) << y;  // two pairs, no third
            }
        }
    }
}

TEST(OutputKernels, EachFormatsKernelWritesItsLayout) {
    // Every kernel against the layout writer of the same values.
    Curves c(true);
    Planes3 p(4, 3);
    for (size_t i = 0; i < p.g.size(); ++i) {
        p.g[i] = static_cast<uint16_t>(5000 * i + 300);
        p.dR[i] = static_cast<uint16_t>(30000 + 700 * i);
        p.dB[i] = static_cast<uint16_t>(36000 - 500 * i);
    }
    const std::vector<float> L = Curve(1);
    for (int32_t f : {8, 9, 10, 13, 14, 15, 16, 17, 18}) {
        SCOPED_TRACE(f);
        KernelInputs in = Inputs(c, f, true);
        p.Attach(in);
        const uint32_t pitch = f == 10 ? 4 : 6;  // pixels from one row to the next
        in.rowBytes = PackedRowBytes(f, pitch);
        std::vector<uint8_t> got(16 * pitch * 3 * 3, 0), want(got.size(), 0);
        in.output = got.data();
        for (int k = 0; k < 3; ++k) in.planes[k] = got.data() + k * 4 * 3 * 2;
        ConvertRows(in, 0, 3);
        OutputPlacement place;
        place.format = f;
        place.base = want.data();
        place.width = 4, place.height = 3, place.rowBytes = in.rowBytes;
        for (int k = 0; k < 3; ++k) place.planes[k] = want.data() + k * 4 * 3 * 2;
        for (uint32_t y = 0; y < 3; ++y) {
            OutputValues v[4];
            for (uint32_t x = 0; x < 4; ++x) {
                int32_t idx[3];
                const size_t i = y * 4 + x;
                OutputIndices(in, L.data(), p.g[i], p.dR[i], p.dB[i], idx);
                for (int k = 0; k < 3; ++k) {
                    v[x].v[k] = c.ramp[idx[k]];
                    v[x].half[k] = c.half[idx[k]];
                }
                if (f != 18) WriteOutputPixel(place, x, y, v[x]);
            }
            if (f == 18) {
                WriteBgr12Pair(place, 0, y, v[0], v[1]);
                WriteBgr12Pair(place, 1, y, v[2], v[3]);
            }
        }
        EXPECT_EQ(got, want);
    }
}

namespace {

// A green plane with a vertical step between columns 7 and 8.
std::vector<uint16_t> Step(int32_t w, int32_t h, uint16_t low, uint16_t high) {
    std::vector<uint16_t> g(size_t(w) * h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) g[size_t(y) * w + x] = x < 8 ? low : high;
    return g;
}

// Blurs the whole plane, then sharpens it in two bands.
std::vector<uint16_t> Sharpened(std::vector<uint16_t> g, int32_t w, int32_t h, int32_t amount,
                                std::vector<uint16_t>* blur = nullptr) {
    float k[25];
    FillNormalizedGaussian5x5(k, 0.6f);
    std::vector<uint16_t> scratch(size_t(w + 8) * (h + 8), 0);
    BlurGreen5x5(w, h, k, g.data(), scratch.data(), 0, h / 2);
    BlurGreen5x5(w, h, k, g.data(), scratch.data(), h / 2, h);
    SharpenGreen(w, h, amount, 1.0f, g.data(), scratch.data(), 0, h / 2);
    SharpenGreen(w, h, amount, 1.0f, g.data(), scratch.data(), h / 2, h);
    if (blur) *blur = scratch;
    return g;
}

}  // namespace

TEST(Sharpening, FlatPlanesAndSmallStepsAreUnchanged) {
    const int32_t w = 16, h = 10;
    for (uint16_t v : {0, 1234, 65535}) {
        const std::vector<uint16_t> flat(size_t(w) * h, v);
        std::vector<uint16_t> blur;
        EXPECT_EQ(Sharpened(flat, w, h, 5, &blur), flat);
        // The blur is the flat value everywhere, the second ring included (or one less where
        // the single-precision sum falls just below it before the truncation).
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const int b = blur[size_t(y + 4) * (w + 8) + x + 4];
                EXPECT_TRUE(b == v || b == v - 1) << b << " at " << x << "," << y;
            }
    }
    const std::vector<uint16_t> small = Step(w, h, 10000, 11500);
    EXPECT_EQ(Sharpened(small, w, h, 1), small);
}

TEST(Sharpening, StepsAboveTheThresholdAreSteepened) {
    const int32_t w = 16, h = 10;
    // Beside a step of 2000 the blur is about 336 away from the sample.
    const std::vector<uint16_t> step = Step(w, h, 20000, 22000);
    const std::vector<uint16_t> sharp = Sharpened(step, w, h, 1);
    for (int32_t y = 1; y < h - 1; ++y) {
        const size_t row = size_t(y) * w;
        EXPECT_NEAR(20000 - int(sharp[row + 7]), 336, 3) << y;
        EXPECT_NEAR(int(sharp[row + 8]) - 22000, 336, 3) << y;
        EXPECT_EQ(sharp[row + 4], 20000);  // two columns away the blur reaches ~5: unchanged
        // The outermost ring is never changed.
        EXPECT_EQ(sharp[row], 20000);
        EXPECT_EQ(sharp[row + w - 1], 22000);
    }
    // From a low side of 0 the drop stops at 0.
    const std::vector<uint16_t> fromBlack = Sharpened(Step(w, h, 0, 2000), w, h, 1);
    EXPECT_EQ(fromBlack[size_t(3) * w + 7], 0);
    // The outer ring of a noisy plane is kept whatever its neighbours.
    std::vector<uint16_t> noisy(size_t(w) * h);
    for (size_t i = 0; i < noisy.size(); ++i) noisy[i] = static_cast<uint16_t>((i * 7919) % 60000);
    const std::vector<uint16_t> after = Sharpened(noisy, w, h, 3);
    for (int32_t x = 0; x < w; ++x) {
        EXPECT_EQ(after[x], noisy[x]);
        EXPECT_EQ(after[size_t(h - 1) * w + x], noisy[size_t(h - 1) * w + x]);
    }
    for (int32_t y = 0; y < h; ++y) {
        EXPECT_EQ(after[size_t(y) * w], noisy[size_t(y) * w]);
        EXPECT_EQ(after[size_t(y) * w + w - 1], noisy[size_t(y) * w + w - 1]);
    }
}

TEST(Sharpening, AmountsAndTheLimit) {
    struct Case {
        int32_t amount;
        uint16_t want;
    };
    for (const Case c : {Case{1, 61000}, Case{10, 65535}}) {
        const int32_t w = 3, h = 3;
        std::vector<uint16_t> g(9, 60000), scratch(size_t(w + 8) * (h + 8), 60000);
        scratch[size_t(1 + 4) * (w + 8) + 1 + 4] = 59000;
        SharpenGreen(w, h, c.amount, 1.0f, g.data(), scratch.data(), 0, h);
        EXPECT_EQ(g[4], c.want) << c.amount;
        EXPECT_EQ(g[0], 60000);
    }
}

TEST(Sharpening, TheSecondRingBlursOverTheWindowInsideTheImage) {
    // A horizontal ramp G = 100 x: at column 1 the window holds columns 0..3, and the blur is
    // the Gaussian-weighted mean of 0, 100, 200 and 300 with offsets −1..2.
    const int32_t w = 12, h = 9;
    std::vector<uint16_t> g(size_t(w) * h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) g[size_t(y) * w + x] = static_cast<uint16_t>(100 * x);
    std::vector<uint16_t> blur;
    Sharpened(g, w, h, 1, &blur);
    auto e = [](double d) { return std::exp(-d * d / (2 * 0.36)); };
    const double mean = (0 * e(1) + 100 * e(0) + 200 * e(1) + 300 * e(2)) / (e(1) + e(0) + e(1) + e(2));
    EXPECT_NEAR(blur[size_t(4 + 4) * (w + 8) + 1 + 4], mean, 1.0);
    // Inside, the full window of a ramp gives the sample itself.
    EXPECT_NEAR(blur[size_t(4 + 4) * (w + 8) + 5 + 4], 500, 1.0);
}
