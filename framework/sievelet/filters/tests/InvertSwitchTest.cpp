// The invert switch and the linear colour transform: kernel nodes that compile their own texts.
// The switch made by client id after start-up runs in a host graph on llvmpipe for every
// "channel" against C++ RGB, HSL and YIQ conversions written here; kernels are compiled once per
// colour space and a switch keeps the node's connections and parameters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "framework/sievelet/filters/InvertSwitch.h"
#include "framework/sievelet/filters/LinearColorTransformGPU.h"
#include "framework/sievelet/filters/tests/CompoundFilterTestSupport.h"
#include "framework/tidewire/IntervalParameter.h"

using namespace sievelet_test;
using Qor::ImageFilter;

namespace {

// Renders small images through the invert node and compares each pixel with a value worked out on
// the CPU in double precision. The reference path takes a straight-alpha pixel to HSL or YIQ when
// the channel calls for it, inverts one or more components, converts back, clamps, and mixes in
// the input. The GPU tests set parameters on a node, run the host graph and then read back pixels,
// constants and kernel counts. A node keeps the kernels it has compiled, so the expected counts
// hold only for the order in which the steps are written. The last test applies the same
// render-and-compare scheme to a 4x4 colour matrix.
class InvertSwitchTest : public SieveletStartedTest {};

// ---- C++ references of the three colour spaces ---------------------------------------------

using D3 = std::array<double, 3>;

// Hue comes out as a fraction of a full turn in [0, 1), not in degrees. For (0.2, 0.4, 0.6): l =
// 0.4, s = 0.4 / 0.8 = 0.5, and blue is largest, so h = ((0.2 - 0.4) / 0.4 + 4) / 6 = 0.5833.
D3 rgbToHsl(const D3& c) {
    const double lo = std::min({c[0], c[1], c[2]}), hi = std::max({c[0], c[1], c[2]});
    const double l = (hi + lo) * 0.5;
    double s = hi - lo, h = 0.0;
    // Greys keep h = 0 and s = 0. The guard also prevents a division by zero: hi - lo is zero for
    // every grey, and the saturation divisor is zero for black and for white.
    if (s != 0.0) {
        // The whole conditional is the divisor, which is why s can start as the plain spread hi -
        // lo.
        s /= l <= 0.5 ? hi + lo : 2.0 - hi - lo;
        // Exact comparison works because hi is a copy of one of the components. On a tie either
        // branch gives the same hue: with red and green both largest, both formulas yield 1.
        if (hi == c[0]) h = (c[1] - c[2]) / (hi - lo);
        else if (hi == c[1]) h = (c[2] - c[0]) / (hi - lo) + 2.0;
        else h = (c[0] - c[1]) / (hi - lo) + 4.0;
        h /= 6.0;
        // Hue is negative when red is largest and blue exceeds green: (0.9, 0.1, 0.3) gives -0.25
        // / 6 = -0.0417, which wraps to 0.9583.
        if (h < 0.0) h += 1.0;
    }
    return {h, s, l};
}

// Rounds down rather than towards zero, so negative hues wrap upwards: -0.25 becomes 0.75.
double fractOf(double x) { return x - std::floor(x); }

// One colour component as a function of hue, with p the lowest and q the highest value. Over six
// sixths of a turn it rises from p to q, stays at q for two, falls back to p, and stays there for
// two. Wrapping x first lets callers pass a hue plus an offset beyond 1.
double hueValue(double p, double q, double x) {
    x = fractOf(x) * 6.0;
    if (x < 1.0) return p + (q - p) * x;
    if (x < 3.0) return q;
    if (x < 4.0) return p + (q - p) * (4.0 - x);
    return p;
}

D3 hslToRgb(const D3& hsl) {
    const double h = hsl[0], s = hsl[1], l = hsl[2];
    if (s == 0.0) return {l, l, l};
    // m2 and m1 are the largest and smallest component. With s = 0.5 and l = 0.4 they are 0.6 and
    // 0.2, the extremes of (0.2, 0.4, 0.6), so this undoes rgbToHsl.
    const double m2 = l <= 0.5 ? (1.0 + s) * l : s + l - s * l, m1 = 2.0 * l - m2;
    return {hueValue(m1, m2, h + 1.0 / 3.0), hueValue(m1, m2, h), hueValue(m1, m2, h + 2.0 / 3.0)};
}

D3 rgbToYiq(const D3& c) {
    return {0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2], 0.596 * c[0] - 0.275 * c[1] - 0.321 * c[2],
            0.212 * c[0] - 0.523 * c[1] + 0.311 * c[2]};
}

// The inverse of the matrix above, computed here by Cramer's rule rather than taken from a text.
D3 yiqToRgb(const D3& v) {
    const double m[3][3] = {{0.299, 0.587, 0.114}, {0.596, -0.275, -0.321}, {0.212, -0.523, 0.311}};
    auto det = [](const double a[3][3]) {
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    // About -0.2534, well away from zero, so the divisions below are well defined.
    const double d = det(m);
    D3 out{};
    for (int k = 0; k < 3; ++k) {
        double a[3][3];
        // Cramer's rule: column k of the matrix is replaced by v, and the determinant ratio gives
        // component k.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) a[r][c] = c == k ? v[std::size_t(r)] : m[r][c];
        out[std::size_t(k)] = det(a) / d;
    }
    return out;
}

// The expected output of "channel" on a straight-alpha pixel, mixed with the input by `blend`.
Pixel invertReference(const Pixel& p, int channel, float blend) {
    const D3 rgb{p[0], p[1], p[2]};
    std::array<double, 4> out{p[0], p[1], p[2], p[3]};
    auto setRgb = [&](const D3& c) {
        for (std::size_t k = 0; k < 3; ++k) out[k] = c[k];
    };
    // Negative channels fall through with the pixel unchanged, yet still pass the clamp and the
    // mix below.
    if (channel < 0) {
    } else if (channel <= 3) {
        for (std::size_t k = 0; k < 3; ++k)
            if (channel == 0 || std::size_t(channel - 1) == k) out[k] = 1.0 - out[k];
    } else if (channel <= 7) {
        D3 hsl = rgbToHsl(rgb);
        // Hue is mirrored as 0.5 - h and not as 1 - h. A hue of 0.5833 gives -0.0833, which the
        // wrap after these cases turns into 0.9167.
        if (channel == 4) hsl = {0.5 - hsl[0], 1.0 - hsl[1], 1.0 - hsl[2]};
        if (channel == 5) hsl[0] = 0.5 - hsl[0];
        if (channel == 6) hsl[2] = 1.0 - hsl[2];
        if (channel == 7) hsl[1] = 1.0 - hsl[1];
        hsl[0] = fractOf(hsl[0]);
        setRgb(hslToRgb(hsl));
    } else if (channel <= 11) {
        D3 yiq = rgbToYiq(rgb);
        // Because of the row sums in rgbToYiq, this equals 1 - c on each RGB component, so channel
        // 8 should match channel 0 up to rounding.
        if (channel == 8) yiq = {1.0 - yiq[0], -yiq[1], -yiq[2]};
        if (channel == 9) yiq[0] = 1.0 - yiq[0];
        if (channel == 10) yiq[1] = -yiq[1];
        if (channel == 11) yiq[2] = -yiq[2];
        // The result can leave [0, 1]. Channel 9 on (0.9, 0.1, 0.3) has Y = 0.362 and adds 0.276
        // to every component, so red becomes 1.176.
        setRgb(yiqToRgb(yiq));
    } else {
        // Every channel above 11 lands here, so 13 inverts alpha just as 12 does.
        out[3] = 1.0 - out[3];
    }
    Pixel result{};
    for (std::size_t k = 0; k < 4; ++k) {
        // The clamp has to come before the mix: red 1.176 with blend 0.25 gives 1 + (0.9 - 1) *
        // 0.25 = 0.975, whereas mixing first would end at 1.
        const double v = std::clamp(out[k], 0.0, 1.0);
        // A blend of 0 is the full inversion and 1 the untouched input.
        result[k] = float(v + (double(p[k]) - v) * blend);
    }
    return result;
}

// The samples reach the separate branches of the conversions: each primary as the largest, a grey,
// a hue that wraps from below zero (the second) and a lightness above 0.5 (the last). One has zero
// alpha but non-zero colour.
TestImage invertSamples() {
    TestImage src(8, 1);
    src.pixels = {{0.2f, 0.4f, 0.6f, 0.5f}, {0.9f, 0.1f, 0.3f, 1.0f}, {0.15f, 0.7f, 0.35f, 0.8f},
                  {0.5f, 0.5f, 0.5f, 1.0f}, {0.8f, 0.65f, 0.05f, 0.25f}, {0.05f, 0.2f, 0.95f, 0.0f},
                  {0.6f, 0.3f, 0.45f, 1.0f}, {0.33f, 0.9f, 0.72f, 0.6f}};
    return src;
}

// The cast yields null both for an unknown name and for a parameter of another type. The failure
// is recorded without aborting, since gtest's ASSERT macros cannot be used in a function that
// returns a value.
Qor::float4 param4(Qor::Tidewire::Node& node, const char* name) {
    auto* p = dynamic_cast<Qor::Tidewire::Parameter<Qor::float4>*>(node.parameter(Qor::QorString(name)));
    EXPECT_NE(p, nullptr) << name;
    return p == nullptr ? Qor::float4() : p->value();
}

}  // namespace

TEST(InvertSwitchTextTest, ColourSpaceOfEveryChannelAndTheDefinitionLine) {
    // The rows sit on both sides of each change of space: 3 and 4, 7 and 8, 11 and 12. Values
    // outside the known channels map to space 0.
    const struct {
        int channel, space;
    } rows[] = {{-5, 0}, {-1, 0}, {0, 0}, {3, 0}, {4, 1}, {7, 1}, {8, 2}, {11, 2}, {12, 0}, {400, 0}};
    for (const auto& r : rows) EXPECT_EQ(Qor::InvertSwitch::colorSpaceOfChannel(r.channel), r.space) << r.channel;
    const std::string text = Qor::InvertSwitch::kernelText(2);
    // Searching backwards from position 0 can match only at the very start, so this is a "starts
    // with" test.
    EXPECT_EQ(text.rfind("#define COLOR_SPACE 2\n", 0), 0u);
    EXPECT_NE(text.find("kernel Invert"), std::string::npos);
}

class InvertTextTest : public SieveletGlTest {};

TEST_F(InvertTextTest, EveryColourSpaceCompilesToOneValidKernel) {
    for (int space = 0; space < 3; ++space) {
        SCOPED_TRACE("colour space " + std::to_string(space));
        const auto k = kernel(Qor::InvertSwitch::kernelText(space));
        ASSERT_NE(k, nullptr);
        EXPECT_EQ(k->name(), "Invert");
    }
}

TEST_F(InvertSwitchTest, NodeMadeByClientIdWithItsInterface) {
    FilterPtr filter = createFilter("TLVO Invert");
    auto* invert = dynamic_cast<Qor::InvertSwitch*>(filter.get());
    ASSERT_NE(invert, nullptr);
    EXPECT_EQ(createFilter("TLVO Invert", false), nullptr);
    EXPECT_STREQ(invert->name().c_str(), "InvertSwitch");
    // The RGB kernel and the HSL kernel of the hardware check.
    EXPECT_EQ(invert->numberOfKernels(), 2u);
    EXPECT_EQ(invert->colorSpace(), 0);
    auto* channel = dynamic_cast<Qor::Tidewire::Parameter<int>*>(invert->parameter(Qor::QorString("channel")));
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel->value(), 0);
    auto* blend = dynamic_cast<Qor::Tidewire::IntervalParameter<float>*>(invert->parameter(Qor::QorString("blend_with_original")));
    ASSERT_NE(blend, nullptr);
    EXPECT_EQ(blend->value(), 0.0f);
    EXPECT_EQ(blend->lowerBound(), 0.0f);
    EXPECT_EQ(blend->upperBound(), 1.0f);
    // The returned values are dropped; the calls check that both constants exist as float4
    // parameters.
    param4(*invert, "C0");
    param4(*invert, "C1");
    EXPECT_NE(invert->imageInput(Qor::QorString("src")), nullptr);
    EXPECT_STREQ(invert->imageOutput()->name().c_str(), "vOutputColor");
}

TEST_F(InvertSwitchTest, EveryChannelOnLlvmpipeAgainstTheConversions) {
    FilterPtr filter = createFilter("TLVO Invert");
    auto* invert = dynamic_cast<Qor::InvertSwitch*>(filter.get());
    ASSERT_NE(invert, nullptr);
    // Eight-bit output could be off by half a step, about 0.002, which is more than the 1e-3
    // tolerance used below.
    invert->outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_16F);
    const TestImage src = invertSamples();
    GpuHostRun run(*invert, {{"src", src}}, *context_);

    struct Step {
        int channel;
        float blend;
        std::size_t kernels;  // compiled after the run
    };
    // The counts are cumulative and depend on the order. Channel 8 is the first to need the YIQ
    // kernel and raises the count to 3; the closing returns to HSL and RGB must not compile
    // anything.
    const Step steps[] = {{0, 0.0f, 2},  {0, 1.0f, 2},  {-1, 0.0f, 2}, {1, 0.0f, 2}, {2, 0.0f, 2},  {3, 0.0f, 2},
                          {4, 0.0f, 2},  {5, 0.0f, 2},  {6, 0.0f, 2},  {7, 0.0f, 2}, {8, 0.0f, 3},  {9, 0.0f, 3},
                          {10, 0.0f, 3}, {11, 0.0f, 3}, {12, 0.0f, 3}, {13, 0.0f, 3}, {5, 0.25f, 3}, {0, 0.5f, 3}};
    for (const Step& s : steps) {
        SCOPED_TRACE("channel " + std::to_string(s.channel) + " blend " + std::to_string(s.blend));
        setParam(*invert, "channel", s.channel);
        setParam(*invert, "blend_with_original", s.blend);
        const Result out = run.run(rect(0, 0, 8, 1));
        EXPECT_EQ(invert->numberOfKernels(), s.kernels);
        EXPECT_EQ(invert->colorSpace(), Qor::InvertSwitch::colorSpaceOfChannel(s.channel));
        expectImage(out, 0, 0, 8, 1, [&](int x, int) { return invertReference(src.pixels[std::size_t(x)], s.channel, s.blend); },
                    1e-3f, 0.0f);
    }
}

// The expected values are literals, so a mistake in invertReference cannot hide one in the node.
TEST_F(InvertSwitchTest, ThePixelCasesByHand) {
    FilterPtr filter = createFilter("TLVO Invert");
    auto* invert = dynamic_cast<Qor::InvertSwitch*>(filter.get());
    ASSERT_NE(invert, nullptr);
    invert->outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_16F);
    TestImage src(1, 1, {0.2f, 0.4f, 0.6f, 0.5f});
    GpuHostRun run(*invert, {{"src", src}}, *context_);
    const struct {
        int channel;
        float blend;
        Pixel expected;
    } rows[] = {{0, 0.0f, {0.8f, 0.6f, 0.4f, 0.5f}},
                {0, 1.0f, {0.2f, 0.4f, 0.6f, 0.5f}},
                {12, 0.0f, {0.2f, 0.4f, 0.6f, 0.5f}},  // alpha 0.5 inverted is 0.5 ...
                {-1, 0.0f, {0.2f, 0.4f, 0.6f, 0.5f}}};
    for (const auto& r : rows) {
        setParam(*invert, "channel", r.channel);
        setParam(*invert, "blend_with_original", r.blend);
        const Result out = run.run(rect(0, 0, 1, 1));
        expectImage(out, 0, 0, 1, 1, [&](int, int) { return r.expected; }, 1e-3f, 0.0f);
    }
    // ... so channel 12 once more on an alpha of 0.2.
    TestImage faint(1, 1, {0.2f, 0.4f, 0.6f, 0.2f});
    // The image is handed over when the run is constructed, so another image needs a second run on
    // the same node.
    GpuHostRun second(*invert, {{"src", faint}}, *context_);
    setParam(*invert, "channel", 12);
    expectImage(second.run(rect(0, 0, 1, 1)), 0, 0, 1, 1, [](int, int) { return Pixel{0.2f, 0.4f, 0.6f, 0.8f}; }, 1e-3f,
                0.0f);
}

TEST_F(InvertSwitchTest, AFirstRunWithChannelMinusOneLeavesTheImage) {
    // -1 is also the switch's "no channel seen yet": the first run must still set C0 and C1
    // (left at zero, every pixel would come out transparent black).
    FilterPtr filter = createFilter("TLVO Invert");
    auto* invert = dynamic_cast<Qor::InvertSwitch*>(filter.get());
    ASSERT_NE(invert, nullptr);
    invert->outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_16F);
    setParam(*invert, "channel", -1);
    const TestImage src = invertSamples();
    GpuHostRun run(*invert, {{"src", src}}, *context_);
    expectImage(run.run(rect(0, 0, 8, 1)), 0, 0, 8, 1, [&](int x, int) { return src.pixels[std::size_t(x)]; }, 1e-3f, 0.0f);
    // C1 is the factor applied to each component, so ones leave the pixel as it is.
    EXPECT_EQ(param4(*invert, "C1"), Qor::float4(1.0f, 1.0f, 1.0f, 1.0f));
}

TEST_F(InvertSwitchTest, ASwitchKeepsConnectionsAndParametersAndTheSameChannelChangesNothing) {
    FilterPtr filter = createFilter("TLVO Invert");
    auto* invert = dynamic_cast<Qor::InvertSwitch*>(filter.get());
    ASSERT_NE(invert, nullptr);
    invert->outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_16F);
    const TestImage src = invertSamples();
    GpuHostRun run(*invert, {{"src", src}}, *context_);
    // Taken before any switch, so that the comparisons below test for the same connector objects
    // and not merely equal names.
    auto* input = invert->imageInput(Qor::QorString("src"));
    auto* output = invert->imageOutput();

    setParam(*invert, "channel", 1);
    setParam(*invert, "blend_with_original", 0.25f);
    run.run(rect(0, 0, 8, 1));
    // Holding the shared pointer keeps this kernel alive, so a different address later really
    // means a different kernel.
    const std::shared_ptr<Qor::Kernforge::Kernel> rgb = invert->kernel();

    setParam(*invert, "channel", 5);
    Result out = run.run(rect(0, 0, 8, 1));
    EXPECT_EQ(invert->colorSpace(), 1);
    EXPECT_NE(invert->kernel(), rgb);
    // Still 2, because the HSL kernel already exists from construction.
    EXPECT_EQ(invert->numberOfKernels(), 2u);
    EXPECT_EQ(invert->imageInput(Qor::QorString("src")), input);
    EXPECT_EQ(invert->imageOutput(), output);
    expectImage(out, 0, 0, 8, 1, [&](int x, int) { return invertReference(src.pixels[std::size_t(x)], 5, 0.25f); }, 1e-3f,
                0.0f);

    // The same channel again: the node leaves a C0 set from outside as it is, and keeps its kernel.
    const std::shared_ptr<Qor::Kernforge::Kernel> hsl = invert->kernel();
    // A zero C0 serves as a marker: channel 5 mirrors hue around an offset of 0.5, so a node that
    // set its constants again would overwrite it.
    setParam(*invert, "C0", Qor::float4(0.0f, 0.0f, 0.0f, 0.0f));
    setParam(*invert, "channel", 5);
    run.run(rect(0, 0, 8, 1));
    EXPECT_EQ(param4(*invert, "C0"), Qor::float4(0.0f, 0.0f, 0.0f, 0.0f));
    EXPECT_EQ(invert->kernel(), hsl);
    // A new channel in the same space sets C0 and C1 and keeps the kernel.
    setParam(*invert, "channel", 6);
    run.run(rect(0, 0, 8, 1));
    // The node computes C0 + C1 * component, so these constants give 1 - l for lightness and leave
    // the other three alone: l = 0.4 becomes 0.6.
    EXPECT_EQ(param4(*invert, "C0"), Qor::float4(0.0f, 0.0f, 1.0f, 0.0f));
    EXPECT_EQ(param4(*invert, "C1"), Qor::float4(1.0f, 1.0f, -1.0f, 1.0f));
    EXPECT_EQ(invert->kernel(), hsl);
}

TEST_F(InvertSwitchTest, LinearColorTransformMultipliesByItsMatrix) {
    Qor::LinearColorTransformGPU transform;
    EXPECT_STREQ(transform.name().c_str(), "ChannelSwizzle");
    ASSERT_NE(transform.imageInput(Qor::QorString("src")), nullptr);
    EXPECT_STREQ(transform.imageOutput()->name().c_str(), "dst");
    transform.outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_16F);
    // The framework's float4x4 is indexed (row, column): output channel r is the sum over c of
    // M(r, c) times input channel c.
    Qor::float4x4 m(0.0f);
    // The matrix is deliberately not symmetric, M(0, 1) = 0.125 against M(1, 0) = 0.3125, so
    // swapped rows and columns would show in the result.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m(r, c) = float(r * 4 + c + 1) / 16.0f - (r == c ? 0.5f : 0.0f);
    setParam(transform, "M", m);
    const TestImage src = invertSamples();
    GpuHostRun run(transform, {{"src", src}}, *context_);
    expectImage(run.run(rect(0, 0, 8, 1)), 0, 0, 8, 1,
                [&](int x, int) {
                    const Pixel& p = src.pixels[std::size_t(x)];
                    Pixel out{0, 0, 0, 0};
                    // No clamp here, unlike invertReference: the second sample gives an alpha of
                    // 1.6, and the output has to carry it.
                    for (int r = 0; r < 4; ++r)
                        for (int c = 0; c < 4; ++c) out[std::size_t(r)] += m(r, c) * p[std::size_t(c)];
                    return out;
                },
                1e-3f, 0.0f);
    // A channel swap (red and blue exchanged).
    Qor::float4x4 swap(0.0f);
    // This matrix equals its own transpose, so only the earlier one tests the index order. Reusing
    // the run also checks that a changed M takes effect.
    swap(0, 2) = swap(1, 1) = swap(2, 0) = swap(3, 3) = 1.0f;
    setParam(transform, "M", swap);
    expectImage(run.run(rect(0, 0, 8, 1)), 0, 0, 8, 1,
                [&](int x, int) {
                    const Pixel& p = src.pixels[std::size_t(x)];
                    return Pixel{p[2], p[1], p[0], p[3]};
                },
                1e-3f, 0.0f);
}
