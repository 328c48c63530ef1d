// The colour, hue/saturation and keying kernels created by client id from the started library
// and run through the kernel-check harness (llvmpipe and CPU against C++ references): the edge
// cases of each.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "framework/sievelet/tests/KernelCheckHarness.h"

using namespace sievelet_test;

namespace {

// Even in both directions, so half the size is exactly 6 by 4 in the mip rows further down; the
// odd input there is made as 13 by 7.
constexpr int kW = 12, kH = 8;

float clip(float v, float lo = 0.0f, float hi = 1.0f) { return std::min(std::max(v, lo), hi); }

class CatalogueHarnessRowsTest : public KernelCheckTest {};

// Each row gives a label, the kernel's client id, the parameters it sets, the input images by name
// and a reference that computes the expected pixel at (x, y). Where a row sets no parameters, its
// reference holds only while the kernel's own defaults are neutral, so a changed default shows up
// here as a mismatch.
TEST_F(CatalogueHarnessRowsTest, ColourAndToneEdgeCases) {
    const TestImage src = patternImage(kW, kH, 3);
    Qor::Tidewire::FloatSequence identity;
    // Entry i holds i / 255, so interpolating between neighbouring entries gives the input back.
    for (int i = 0; i < 256; ++i) identity.push_back(float(i) / 255.0f);
    TestImage withOne = src;
    withOne.at(0, 0) = {1, 1, 1, 1};  // entries 254 and 255 with fraction 1
    checkAll({
        {"alpha levels, black 0.6 above white 0.4: both 0.5", "TLVO Alpha Levels3",
         {param("inBlackLevel", 0.6f), param("inWhiteLevel", 0.4f), param("outWhiteLevel", 0.8f), param("outBlackLevel", 0.3f),
          param("gamma", 1.0f)},
         {{"oImage", src}},
         [](const Inputs& in, float x, float y) {
             Pixel p = in.at("oImage").nearest(x, y);
             // The levels are crossed, so both become (0.6 + 0.4) / 2 = 0.5 and the ramp turns
             // into a step: alpha 0.5 takes the black output 0.3 and anything above it takes 0.8.
             p[3] = p[3] <= 0.5f ? 0.3f : 0.8f;
             return p;
         }},
        {"contrast 100 thresholds at 0.5", "TLVO Brightness & Contrast 2", {param("contrast", 100.0f)}, {{"oImage", src}},
         [](const Inputs& in, float x, float y) {
             Pixel p = in.at("oImage").nearest(x, y);
             for (std::size_t k = 0; k < 3; ++k) p[k] = p[k] > 0.5f ? 1.0f : 0.0f;
             return p;
         }},
        {"threshold 0: b 0, w 16/255", "TLVO Qor ChannelThreshold",
         {param("channel", 1), param("glowColor", 0), param("threshold", 0.0f)},
         {{"src", src}},
         [](const Inputs& in, float x, float y) {
             Pixel p = in.at("src").nearest(x, y);
             // The ramp runs from 0 to 16/255, so 8/255 becomes 0.5 and channels from 16/255
             // upwards become 1. Alpha is left as it was.
             for (std::size_t k = 0; k < 3; ++k) p[k] = clip(p[k], 0, 16.0f / 255.0f) / (16.0f / 255.0f);
             return p;
         }},
        {"zero balances return the input", "TLVO Color Balance 2", {}, {{"oImage", src}},
         [](const Inputs& in, float x, float y) { return in.at("oImage").nearest(x, y); }},
        {"identity curves", "TLVO CurvesCustom",
         {param("r", identity), param("g", identity), param("b", identity), param("a", identity)},
         {{"src", withOne}},
         [](const Inputs& in, float x, float y) { return in.at("src").nearest(x, y); }},
        {"exposure 1 doubles", "TLVO Exposure2", {param("exposure", Qor::float3(1, 1, 1))}, {{"src", src}},
         [](const Inputs& in, float x, float y) {
             Pixel p = in.at("src").nearest(x, y);
             // Two to the power 1. The result is not clipped, so 0.7 becomes 1.4.
             for (std::size_t k = 0; k < 3; ++k) p[k] *= 2;
             return p;
         }},
        {"full tint to a grey ramp", "TLVO Tint", {param("tint_amount", 1.0f)}, {{"oImage", src}},
         [](const Inputs& in, float x, float y) {
             Pixel p = in.at("oImage").nearest(x, y);
             // The weights add up to 1, so greys keep their value, while pure red becomes 0.299.
             const float l = 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
             return Pixel{l, l, l, p[3]};
         }},
        {"HLS balance neutral", "TLVO Color Balance (HLS)", {}, {{"oImage", src}},
         [](const Inputs& in, float x, float y) { return in.at("oImage").nearest(x, y); }, 0, 0, 4, 2e-5f},
    });
}

TEST_F(CatalogueHarnessRowsTest, HueSaturationChainNeutral) {
    const TestImage src = patternImage(kW, kH, 5);
    // Hue as a fraction of the full circle. For (0.2, 0.4, 0.6) blue is largest and d is 0.4, so h
    // = (0.2 - 0.4) / 0.4 + 4 = 3.5, and a sixth of that is about 0.583. Greys return 0 before the
    // division by d.
    auto hue = [](const Pixel& c) {
        const float lo = std::min({c[0], c[1], c[2]}), hi = std::max({c[0], c[1], c[2]}), d = hi - lo;
        if (d == 0) return 0.0f;
        float h = hi == c[0] ? (c[1] - c[2]) / d : hi == c[1] ? (c[2] - c[0]) / d + 2 : (c[0] - c[1]) / d + 4;
        h *= 0.1666666667f;
        // A negative hue arises when red is largest and blue exceeds green; adding 1 brings it
        // back into the circle.
        return h < 0 ? h + 1 : h;
    };
    // The encoding is computed here rather than taken from the entry kernel, so the exit and
    // repeat rows do not depend on the entry row's result.
    TestImage encoded = TestImage::generate(kW, kH, [&](int i, int j) {
        const Pixel p = src.texel(i, j);
        return Pixel{hue(p), 0.5f, 1.0f / 127.0f, 0.5f};
    });
    checkAll({
        {"entry with zero levels", "TLVO HUE SAT ENTRY NODE", {}, {{"oImage", src}},
         [&](const Inputs& in, float x, float y) {
             // Only the first channel depends on the pixel. The other three are constants, so the
             // source alpha does not survive in this image; the exit kernel gets it from oImage.
             return Pixel{hue(in.at("oImage").nearest(x, y)), 0.5f, 1.0f / 127.0f, 0.5f};
         }},
        {"exit of the neutral encoding returns the input", "TLVO HUE SAT EXIT NODE", {}, {{"oImage", src}, {"oImageRamp", encoded}},
         [](const Inputs& in, float x, float y) { return in.at("oImage").nearest(x, y); }, 0, 0, 4, 1e-5f},
        {"repeat with zero levels leaves the encoding", "TLVO HUE SAT REPEAT NODE", {}, {{"oImage", encoded}},
         [](const Inputs& in, float x, float y) { return in.at("oImage").nearest(x, y); }},
    });
}

TEST_F(CatalogueHarnessRowsTest, KeyingEdgeCases) {
    // The two images are built with different last arguments, so that a kernel reading colour or
    // alpha from the wrong input does not match its reference.
    const TestImage src = patternImage(kW, kH, 7);
    const TestImage blurred = patternImage(kW, kH, 8);
    checkAll({
        {"blue key, view 0", "TLVO Color Difference Key", {}, {{"src", src}},
         [](const Inputs& in, float x, float y) { return in.at("src").nearest(x, y); }},
        {"blue key, view 8: unrotated", "TLVO Color Difference Key", {param("view", 8)}, {{"src", src}},
         [](const Inputs& in, float x, float y) { return in.at("src").nearest(x, y); }},
        {"choke 0 passes the blurred alpha", "Qor Choke Alpha Remap", {param("choke", 0.0f)}, {{"src", src}, {"blurredSrc", blurred}},
         [](const Inputs& in, float x, float y) {
             Pixel p = in.at("src").nearest(x, y);
             // Colour comes from src and alpha from blurredSrc, which shows that choke 0 still
             // replaces the source alpha.
             p[3] = in.at("blurredSrc").nearest(x, y)[3];
             return p;
         }},
        {"keyer with zero controls", "TLVO Qor Keyer", {}, {{"foreGround", src}, {"reference", blurred}},
         [](const Inputs& in, float x, float y) {
             Pixel p = in.at("foreGround").nearest(x, y);
             // The foreground colour passes through and alpha becomes fully opaque; the reference
             // image does not affect the expected result.
             p[3] = 1;
             return p;
         }},
    });
}

// One mip level of the matte: output pixel (i, j) is the mean of four bilinear samples at twice
// its centre plus and minus one pixel on both axes, each held half a pixel inside `bounds`. The
// output is half the input's size (its region functions scale by 2 and 0.5).
TEST_F(CatalogueHarnessRowsTest, KeyerAlphaMipAtHalfSize) {
    // Builds the reference for one set of bounds. The returned lambda outlives this call, so the
    // bounds must be captured by value.
    auto mip = [](float bx0, float by0, float bx1, float by1) {
        return [=](const Inputs& in, float x, float y) {
            Pixel sum{0, 0, 0, 0};
            for (float dx : {-1.0f, 1.0f})
                for (float dy : {-1.0f, 1.0f}) {
                    // With bounds starting at 0, output centre 0.5 asks for 0 and 2, and the first
                    // is held at 0.5; centre 1.5 asks for 2 and 4. With the right bound at 9,
                    // centre 5.5 asks for 10 and 12 and both are held at 8.5. The bounds must span
                    // at least one pixel, because std::clamp needs its lower limit not to exceed
                    // the upper one.
                    const float px = std::clamp(2 * x + dx, bx0 + 0.5f, bx1 - 0.5f);
                    const float py = std::clamp(2 * y + dy, by0 + 0.5f, by1 - 0.5f);
                    const Pixel p = in.at("inputImage").linear(px, py);
                    for (std::size_t c = 0; c < 4; ++c) sum[c] += p[c] * 0.25f;
                }
            return sum;
        };
    };
    const TestImage matte = patternImage(kW, kH, 11);
    const TestImage odd = patternImage(kW + 1, kH - 1, 12);
    // The last two numbers of a row are the output size. For the 13 by 7 input it is 7 by 4; the
    // last column, centre 6.5, asks for 12 and 14, and the second is held at 12.5.
    checkAll({
        {"the whole input as bounds", "TLVO Qor Vantor Alpha Mip", {param("bounds", Qor::float4(0, 0, kW, kH))},
         {{"inputImage", matte}}, mip(0, 0, kW, kH), kW / 2, kH / 2},
        {"samples held inside smaller bounds", "TLVO Qor Vantor Alpha Mip", {param("bounds", Qor::float4(1, 2, kW - 3, kH - 1))},
         {{"inputImage", matte}}, mip(1, 2, kW - 3, kH - 1), kW / 2, kH / 2},
        // The output rounded up to cover the half-size domain: the needed region (twice the
        // output's) then holds every input pixel the last column samples.
        {"an odd-sized input", "TLVO Qor Vantor Alpha Mip", {param("bounds", Qor::float4(0, 0, kW + 1, kH - 1))},
         {{"inputImage", odd}}, mip(0, 0, kW + 1, kH - 1), (kW + 2) / 2, kH / 2},
    });
}

}  // namespace
