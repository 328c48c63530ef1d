// The noise kernels of the library through the kernel-check harness: each row runs on llvmpipe
// and on the CPU against a plain C++ loop written from the kernel's formulas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "framework/sievelet/kernels/tests/TableNoiseReference.h"
#include "framework/sievelet/tests/KernelCheckHarness.h"

using namespace sievelet_test;

namespace {

using table_noise::TableSettings;

constexpr int kW = 24, kH = 16;

float clip(float v, float lo = 0.0f, float hi = 1.0f) { return std::min(std::max(v, lo), hi); }
float fractf(float v) { return v - std::floor(v); }

// A varied image whose channels are multiples of 1/16, kept exactly by the half-float textures
// of the GPU path: the hash depends on the pixel's level, so both targets must read the same one.
TestImage levelImage(int w, int h, int seed) {
    return TestImage::generate(w, h, [seed](int i, int j) {
        const auto level = [](int v) { return float(v % 17) / 16.0f; };
        return Pixel{level(i * 3 + j * 5 + seed), level(i * 7 + j + 2 * seed), level(i + j * 11 + seed),
                     level(i * 5 + j * 3 + 3 * seed + 8)};
    });
}

class NoiseKernelsTest : public KernelCheckTest {
protected:
    // Hash noises square numbers in the thousands before taking the fraction, twice over: the
    // first fraction's rounding is multiplied by some hundreds in the second square, so any
    // change in the order or fusing of the float operations gives another value. The CPU path
    // computes as the reference does and must match it except at few pixels (at most one in
    // twenty) where rounding moves a value across an integer. llvmpipe fuses and reorders the
    // arithmetic, so its noise is checked by what it must keep: alpha unchanged, every channel
    // within the amount of its input (after the clip or wrap of the row), and the three channels
    // moved alike without colour noise.
    void checkHashed(const KernelCase& row, float amount, int clipNoise, bool depth32, bool colour) {
        SCOPED_TRACE(row.what);
        const int w = row.width, h = row.height;
        const TestImage& src = row.inputs.at("src");
        for (bool gpu : {true, false}) {
            SCOPED_TRACE(gpu ? "GPU" : "CPU");
            const std::vector<Pixel> out = runKernel(row, gpu);
            ASSERT_EQ(out.size(), std::size_t(w * h));
            int apart = 0;
            for (int j = 0; j < h; ++j)
                for (int i = 0; i < w; ++i) {
                    const Pixel& g = out[std::size_t(j * w + i)];
                    const Pixel in = src.nearest(float(i) + 0.5f, float(j) + 0.5f);
                    if (!gpu) {
                        const Pixel e = row.reference(row.inputs, float(i) + 0.5f, float(j) + 0.5f);
                        bool ok = true;
                        for (std::size_t k = 0; k < 4; ++k) ok = ok && std::fabs(g[k] - e[k]) <= 1e-4f;
                        if (!ok) ++apart;
                        continue;
                    }
                    EXPECT_NEAR(g[3], in[3], 1e-3f) << i << ", " << j;
                    std::array<float, 3> moved{};
                    for (std::size_t k = 0; k < 3; ++k) {
                        const float tol = 2e-3f;
                        float v = g[k];
                        if (clipNoise != 0) {
                            EXPECT_GE(v, clip(in[k] - amount) - tol) << i << ", " << j << " channel " << k;
                            EXPECT_LE(v, clip(in[k] + amount) + tol) << i << ", " << j << " channel " << k;
                            continue;
                        }
                        // A wrapped channel is taken back by the 1 it moved.
                        if (!depth32 && v - in[k] > amount + tol) v -= 1.0f;
                        if (!depth32 && in[k] - v > amount + tol) v += 1.0f;
                        EXPECT_LE(std::fabs(v - in[k]), amount + tol) << i << ", " << j << " channel " << k;
                        moved[k] = v - in[k];
                    }
                    if (clipNoise == 0 && !colour) {
                        EXPECT_NEAR(moved[1], moved[0], 2e-3f) << i << ", " << j;
                        EXPECT_NEAR(moved[2], moved[0], 2e-3f) << i << ", " << j;
                    }
                }
            if (!gpu) {
                EXPECT_LE(apart * 20, w * h) << apart << " of " << w * h << " pixels differ";
            }
        }
    }
};

// ---- Noise ----------------------------------------------------------------------------------

struct NoiseSettings {
    int frame = 0;
    float amount = 0;
    int colour = 0, clipNoise = 1;
    bool depth32 = false;
};

// The three hash values of the kernel at (x, y) for the pixel p, times the amount.
std::array<float, 3> hashNoise(const NoiseSettings& s, const Pixel& p, float x, float y) {
    const float z = fractf(float(s.frame) / 512.0f) + s.amount;
    const float c = (p[0] + p[1] + p[2] + p[3]) / 4.0f;
    std::array<float, 3> n{};
    for (std::size_t k = 0; k < 3; ++k) {
        const float X = x + 100.0f * float(k), Y = y + 100.0f * float(k);
        float h1 = 0.0842056f * X + (19.97636831f + z * z * 30.87537605f + c * 30.87537605f);
        h1 = fractf(h1 * h1);
        h1 = 0.0842056f * Y + 88.3316f * h1 + (z * 84.2056f + c * 84.2056f + 19.97636831f);
        h1 = fractf(h1 * h1);
        float h2 = 0.0842056f * Y + (19.97636831f + z * 30.87537605f + c * 30.87537605f);
        h2 = fractf(h2 * h2);
        h2 = 0.0842056f * X + 88.3316f * h2 + (z * 84.2056f + c * 84.2056f + 19.97636831f);
        h2 = fractf(h2 * h2);
        n[k] = (h1 + h2 - 1.0f) * s.amount;
    }
    return n;
}

KernelCase noiseRow(const std::string& what, const NoiseSettings& s, const TestImage& src) {
    return KernelCase{what, "TLVO Noise Legacy",
                      {param("input_frame_time", s.frame), param("amount", s.amount), param("color_noise", s.colour),
                       param("clip_noise", s.clipNoise), param("depth32", s.depth32)},
                      {{"src", src}},
                      [=](const Inputs& in, float x, float y) {
                          Pixel p = in.at("src").nearest(x, y);
                          const std::array<float, 3> n = hashNoise(s, p, x, y);
                          for (std::size_t k = 0; k < 3; ++k) {
                              p[k] += s.colour != 0 ? n[k] : n[0];
                              if (s.clipNoise != 0) p[k] = clip(p[k]);
                              else if (!s.depth32) {
                                  if (p[k] > 1.005f) p[k] -= 1.0f;
                                  if (p[k] < 0.0f) p[k] += 1.0f;
                              }
                          }
                          return p;
                      },
                      src.width, src.height};
}

// Amount 0 adds nothing; without clipping and deep values, a channel at 1.2 wraps to 0.2 and
// one at -0.3 to 0.7, while depth32 keeps them.
TEST_F(NoiseKernelsTest, NoiseAtAmountZero) {
    const TestImage src = patternImage(kW, kH, 3);
    const TestImage over = TestImage::generate(kW, kH, [](int i, int j) {
        return Pixel{1.2f, -0.3f, 0.05f * float(i % 10), float(j % 2)};
    });
    NoiseSettings wrap;
    wrap.clipNoise = 0;
    NoiseSettings keep = wrap;
    keep.depth32 = true;
    NoiseSettings colour;
    colour.colour = 1;
    colour.frame = 77;
    checkAll({noiseRow("amount 0", {}, src), noiseRow("amount 0, colour noise, frame 77", colour, src),
              noiseRow("amount 0 wraps out-of-range channels", wrap, over),
              noiseRow("amount 0 keeps deep values", keep, over)});
    // The wrapped values by hand.
    const Pixel e = noiseRow("", wrap, over).reference({{"src", over}}, 0.5f, 0.5f);
    EXPECT_NEAR(e[0], 0.2f, 1e-6f);
    EXPECT_NEAR(e[1], 0.7f, 1e-6f);
}

TEST_F(NoiseKernelsTest, NoiseAddsTheHash) {
    const TestImage src = levelImage(kW, kH, 5);
    NoiseSettings grey;
    grey.amount = 0.4f;
    grey.frame = 12;
    NoiseSettings colour = grey;
    colour.colour = 1;
    NoiseSettings wrapped = colour;
    wrapped.clipNoise = 0;
    NoiseSettings deep = wrapped;
    deep.depth32 = true;
    deep.amount = 0.8f;
    NoiseSettings greyWrapped = grey;
    greyWrapped.clipNoise = 0;
    for (const NoiseSettings& s : {grey, colour, wrapped, deep, greyWrapped})
        checkHashed(noiseRow("amount " + std::to_string(s.amount) + ", colour " + std::to_string(s.colour) +
                                 ", clip " + std::to_string(s.clipNoise) + ", deep " + std::to_string(s.depth32),
                             s, src),
                    s.amount, s.clipNoise, s.depth32, s.colour != 0);
}

// The noise does vary: over the image, the grey noise at amount 0.5 moves some pixel by more
// than 0.1 and lies within the amount everywhere.
TEST_F(NoiseKernelsTest, NoiseStaysWithinTheAmount) {
    const TestImage src(kW, kH, Pixel{0.5f, 0.5f, 0.5f, 1.0f});
    NoiseSettings s;
    s.amount = 0.3f;
    s.frame = 400;
    const KernelCase row = noiseRow("grey 0.5", s, src);
    for (bool gpu : {true, false}) {
        SCOPED_TRACE(gpu ? "GPU" : "CPU");
        const std::vector<Pixel> out = runKernel(row, gpu);
        ASSERT_EQ(out.size(), std::size_t(kW * kH));
        bool moved = false;
        for (const Pixel& p : out) {
            EXPECT_LE(std::fabs(p[0] - 0.5f), 0.3f + 1e-3f);
            EXPECT_EQ(p[0], p[1]);
            EXPECT_EQ(p[0], p[2]);
            moved = moved || std::fabs(p[0] - 0.5f) > 0.1f;
        }
        EXPECT_TRUE(moved);
    }
}

// ---- TableBasedNoise ------------------------------------------------------------------------

KernelCase tableRow(const std::string& what, const TableSettings& s, const TestImage& src, const TestImage& table) {
    return KernelCase{what, "TLVO Qor Table Based Noise",
                      {param("tableSize", s.size), param("colorNoise", s.colour), param("offset", s.offset),
                       param("unClipNoise", s.unClip), param("clampNoise", s.clamp)},
                      {{"inputImage", src}, {"noiseTexture", table}},
                      [=](const Inputs& in, float x, float y) {
                          return table_noise::tableNoise(in.at("noiseTexture"), in.at("inputImage").nearest(x, y), x, y, s);
                      },
                      src.width, src.height};
}

// A table of byte values in its red channel (as a noise filter makes one), other channels
// different so that reading them instead shows.
TestImage noiseTable(int size) {
    return TestImage::generate(size, size, [](int i, int j) {
        return Pixel{float((i * 37 + j * 101 + 5) % 256) / 255.0f, 0.25f, 0.75f, 1.0f};
    });
}

TEST_F(NoiseKernelsTest, TableBasedNoiseLooksUpTheTable) {
    const TestImage src = patternImage(kW, kH, 7);
    const TestImage table = noiseTable(8);
    TableSettings grey;
    grey.offset = 0.5f;
    TableSettings colour = grey;
    colour.colour = true;
    TableSettings wrapped = colour;
    wrapped.unClip = true;
    TableSettings clamped = colour;
    clamped.clamp = true;
    TableSettings both = wrapped;
    both.clamp = true;
    both.offset = 0.1f;
    TableSettings greyClamped = grey;
    greyClamped.clamp = true;
    greyClamped.size = 5;
    checkAll({tableRow("grey noise, offset 0.5", grey, src, table), tableRow("colour noise", colour, src, table),
              tableRow("colour noise, wrapped", wrapped, src, table),
              tableRow("colour noise, clamped", clamped, src, table),
              tableRow("colour noise, wrapped then clamped", both, src, table),
              tableRow("grey noise, clamped, table of 5", greyClamped, src, noiseTable(5))});
}

// With clamping, a sum above 1 gives 1: a white input under any table value but 0.
TEST_F(NoiseKernelsTest, TableBasedNoiseClampsASumAboveOne) {
    const TestImage src(kW, kH, Pixel{1.0f, 1.0f, 1.0f, 1.0f});
    const TestImage table = TestImage::generate(8, 8, [](int i, int j) {
        return Pixel{float(1 + (i + 3 * j) % 200) / 255.0f, 0, 0, 1};
    });
    TableSettings s;
    s.clamp = true;
    s.colour = true;
    KernelCase row = tableRow("white plus noise", s, src, table);
    row.reference = [](const Inputs&, float, float) { return Pixel{1, 1, 1, 1}; };
    check(row);
}

}  // namespace
