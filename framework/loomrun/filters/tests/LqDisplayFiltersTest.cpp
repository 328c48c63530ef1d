// The photo editor's display filters on llvmpipe: checkerboard, tone mapping and gamut-test
// composite, each against its per-pixel formula written out in the test.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "framework/loomrun/filters/LqCheckerBoardGPU.h"
#include "framework/loomrun/filters/LqGamutTestCompositeGPU.h"
#include "framework/loomrun/filters/LqToneMappingGPU.h"
#include "framework/loomrun/tests/ColourTestSupport.h"

using namespace loomrun_test;
using Qor::PositionExtentInPixelSpace;

namespace {

// Supplies context_, which the rendering tests hand to a GpuChain or a controller. The fixture
// after it derives from LoomrunTest instead, for the test that expects willRunInHardware() to be
// false.
class LqDisplayFiltersTest : public LoomrunGlTest {};
class LqDisplayFiltersWithoutGlTest : public LoomrunTest {};

// T must be the exact type the parameter was declared with: a double passed for a float parameter
// fails the dynamic_cast, as does a null pointer for an unknown name.
template <typename T>
void setParameter(ImageFilter& filter, const char* name, const T& value) {
    auto* p = dynamic_cast<Qor::Tidewire::Parameter<T>*>(filter.parameter(Qor::QorString(name)));
    // The assertion returns from this helper only; the calling test records the failure and goes
    // on with the parameter unchanged.
    ASSERT_NE(p, nullptr) << name;
    p->setValue(value);
}

// A tolerance of 0 demands equality, and a NaN channel fails at any tolerance.
void expectNear(const Rgba& actual, const Rgba& expected, float tolerance, const std::string& where) {
    for (size_t c = 0; c < 4; ++c) EXPECT_NEAR(actual[c], expected[c], tolerance) << where << " channel " << c;
}

// Premultiplied image over the checker, both premultiplied.
Rgba over(const Rgba& s, const Rgba& backDrop) {
    // The source colour already contains its alpha, so only the backdrop is weighted. The
    // half-covered block over a 0.8 cell gives red 0.4 + 0.4 * 0.8 = 0.72. The alpha line is
    // symmetric in both alphas.
    return {s[0] + (1 - s[3]) * backDrop[0], s[1] + (1 - s[3]) * backDrop[1], s[2] + (1 - s[3]) * backDrop[2],
            backDrop[3] + (1 - backDrop[3]) * s[3]};
}

// The composite in gamma space, written out from its definition.
Rgba overInGamma(Rgba c, Rgba checker, float gamma) {
    // Powers must act on the plain colour, not on colour times alpha. The zero test avoids 0/0,
    // whose NaN would pass through pow() into the expected value.
    auto unpremultiply = [](Rgba v) {
        if (v[3] == 0.0f) return Rgba{0, 0, 0, v[3]};
        return Rgba{v[0] / v[3], v[1] / v[3], v[2] / v[3], v[3]};
    };
    c = unpremultiply(c);
    checker = unpremultiply(checker);
    for (int i = 0; i < 3; ++i) {
        c[size_t(i)] = std::pow(c[size_t(i)], gamma);
        checker[size_t(i)] = std::pow(checker[size_t(i)], gamma);
    }
    // sa is the checker's alpha and ba the image's.
    const float sa = checker[3], ba = c[3];
    // The share of the checker in the mix; the divisor is the alpha of the composite. Over an
    // opaque checker it reduces to 1 - ba: 1 for a transparent pixel, 0.4 for alpha 0.6, 0 for an
    // opaque one. Both alphas being 0 would divide by zero, which the opaque checkers used here
    // rule out.
    const float f = (sa - sa * ba) / (sa + ba - sa * ba);
    for (int i = 0; i < 3; ++i) c[size_t(i)] = c[size_t(i)] + (checker[size_t(i)] - c[size_t(i)]) * f;
    c[3] = ba + (1 - ba) * sa;
    // Back from the power and premultiplied again by the new alpha. Red 0.4 at alpha 0.6 over a
    // white cell comes to about 0.82 with gamma 2.2, against 0.80 from over(), so the two formulas
    // differ by more than the test's tolerance.
    for (int i = 0; i < 3; ++i) c[size_t(i)] = c[3] * std::pow(c[size_t(i)], 1.0f / gamma);
    return c;
}

// Transparent, with an opaque and a half-covered block: the checker shows where it may.
Rgba checkerInput(int x, int y) {
    // Lies inside a single colorB cell (x 16 to 31, y 0 to 15).
    if (x >= 20 && x < 28 && y >= 4 && y < 12) return {0.2f, 0.4f, 0.6f, 1.0f};
    // Premultiplied, so no colour exceeds the alpha of 0.6. The block crosses from a colorB cell
    // into a colorA cell at y = 32, which tests the mix against both colours.
    if (x >= 36 && y >= 20) return {0.4f, 0.2f, 0.0f, 0.6f};
    return {0, 0, 0, 0};
}

}  // namespace

TEST_F(LqDisplayFiltersTest, CheckerBoardCompositesOverCellsCountedFromTheImageOrigin) {
    EXPECT_FALSE(Qor::LqCheckerBoardGPU::usesGammaProgram(1.0f));
    // Only exactly 1 selects the plain program: the very next float already counts as gamma, and
    // so does NaN, which compares unequal to 1.
    EXPECT_TRUE(Qor::LqCheckerBoardGPU::usesGammaProgram(std::nextafter(1.0f, 2.0f)));
    EXPECT_TRUE(Qor::LqCheckerBoardGPU::usesGammaProgram(std::numeric_limits<float>::quiet_NaN()));

    const Rgba a = {1, 1, 1, 1}, b = {0.8f, 0.8f, 0.8f, 1};
    // One pass for each program: 1.0 takes the plain one, 2.2 the gamma one.
    for (float gamma : {1.0f, 2.2f}) {
        Qor::LqCheckerBoardGPU filter;
        EXPECT_TRUE(filter.willRunInHardware());
        setParameter(filter, "compositeGamma", gamma);
        GpuChain chain(filter,
                       makeImageGPU(PositionExtentInPixelSpace({0, 0}, {48, 40}), ImageGPU::PIXEL_FORMAT_RGBA8, checkerInput),
                       *context_);
        ImageGPU* result = chain.run(rect(0, 0, 48, 40));
        ASSERT_NE(result, nullptr);
        const PixelsGPU pixels(*result);
        // The first row: 0 to 15 colorA, 16 to 31 colorB; the square at (16, 16) colorA again.
        expectNear(pixels.at(15, 0), a, 1e-6f, "(15, 0)");
        // 0.8 is 204/255, so half an 8-bit step is enough tolerance here.
        expectNear(pixels.at(16, 0), b, 0.5f / 255, "(16, 0)");
        expectNear(pixels.at(31, 0), b, 0.5f / 255, "(31, 0)");
        expectNear(pixels.at(16, 16), a, 1e-6f, "(16, 16)");
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 48; ++x) {
                Rgba in = checkerInput(x, y);
                // The input texture is RGBA8, so the formula has to start from the 8-bit value of
                // each channel rather than from the float given.
                for (float& v : in) v = float(to8Bit(v));
                // The parity of column plus row of the cell picks the colour: (31, 0) gives 1 + 0,
                // odd, so b; (16, 16) gives 1 + 1, even, so a.
                const Rgba checker = ((x / 16 + y / 16) % 2 == 0) ? a : b;
                const Rgba expected = gamma == 1.0f ? over(in, checker) : overInGamma(in, checker, gamma);
                // Just over one 8-bit step, since both the shader's arithmetic and the stored
                // result round.
                expectNear(pixels.at(x, y), expected, 1.01f / 255, std::to_string(x) + "," + std::to_string(y));
            }
    }

    // Larger cells and other colours.
    Qor::LqCheckerBoardGPU filter;
    // Cells 4 wide and 8 high, so a swap of x and y would show: (4, 7) is in cell (1, 0) and gets
    // colorB, (4, 8) is in cell (1, 1) and gets colorA. colorB is not set and keeps its default.
    setParameter(filter, "checkerSize", Qor::float2(4.0f, 8.0f));
    setParameter(filter, "colorA", Qor::float4(0, 0, 1, 1));
    GpuChain chain(filter,
                   makeImageGPU(PositionExtentInPixelSpace({0, 0}, {16, 16}), ImageGPU::PIXEL_FORMAT_RGBA8,
                                [](int, int) { return Rgba{0, 0, 0, 0}; }),
                   *context_);
    const PixelsGPU pixels(*chain.run(rect(0, 0, 16, 16)));
    expectNear(pixels.at(3, 7), {0, 0, 1, 1}, 1e-6f, "(3, 7)");
    expectNear(pixels.at(4, 7), b, 0.5f / 255, "(4, 7)");
    expectNear(pixels.at(4, 8), {0, 0, 1, 1}, 1e-6f, "(4, 8)");
}

TEST_F(LqDisplayFiltersTest, ToneMappingFollowsItsCurves) {
    // The expected values rest on luminance weights of 0.3 for red and 0.59 for green: red 4 alone
    // gives 1.2, and {0.59, -0.30, 0} gives 0.177 - 0.177 = 0. The simple curve scales the colour
    // by 1 / (1 + L), hence 3 * 1/4 = 0.75 for the grey of 3.
    struct Case {
        bool exposureGamma;
        float exposure, gamma;
        Rgba in, expected;
    } cases[] = {
        // The simple curve: luminance 1 -> half the colour; luminance 3 -> a quarter.
        {false, 0, 1, {1, 1, 1, 1}, {0.5f, 0.5f, 0.5f, 1}},
        {false, 0, 1, {3, 3, 3, 0.5f}, {0.75f, 0.75f, 0.75f, 0.5f}},
        {false, 0, 1, {4, 0, 0, 1}, {1, 0, 0, 1}},  // L 1.2: scale 1/2.2, red 1.82 limited to 1
        // Defaults: unchanged apart from the limiting to [0, 1], alpha included.
        {true, 0, 1, {0.2f, 0.5f, 2.0f, 1.5f}, {0.2f, 0.5f, 1.0f, 1.0f}},
        // Exposure and gamma: L 0.25 -> (0.25 * 2)^0.5.
        {true, 1, 0.5f, {0.25f, 0.25f, 0.25f, 1}, {0.70710678f, 0.70710678f, 0.70710678f, 1}},
        // Weighted luminance 0 keeps the colour.
        {true, 0, 1, {0.59f, -0.30f, 0.0f, 1}, {0.59f, 0.0f, 0.0f, 1}},
        {false, 0, 1, {0, 0, 0, 0.5f}, {0, 0, 0, 0.5f}},
    };
    for (const Case& c : cases) {
        Qor::LqToneMappingGPU filter;
        EXPECT_TRUE(filter.willRunInHardware());
        // The value's type picks the Parameter<T> looked up, so the case fields have to stay bool
        // and float.
        setParameter(filter, "exposureGammaOrHDRCompression", c.exposureGamma);
        setParameter(filter, "exposure", c.exposure);
        setParameter(filter, "gamma", c.gamma);
        // A float input is needed to carry values such as 4, 2 and -0.30 to the filter.
        GpuChain chain(filter,
                       makeImageGPU(PositionExtentInPixelSpace({0, 0}, {4, 4}), ImageGPU::PIXEL_FORMAT_RGBA32F,
                                    [&](int, int) { return c.in; }),
                       *context_);
        ImageGPU* result = chain.run(rect(0, 0, 4, 4));
        ASSERT_NE(result, nullptr);
        // A float result could hold values outside [0, 1], so the limits seen in the expected
        // colours come from the filter and not from the storage.
        EXPECT_EQ(result->pixelFormat(), ImageGPU::PIXEL_FORMAT_RGBA32F);
        // The input is uniform, so one pixel stands for the image.
        expectNear(PixelsGPU(*result).at(2, 1), c.expected, 1e-4f, "case");
    }
}

TEST_F(LqDisplayFiltersTest, GamutCompositePaintsTheWarningWhereTheTestFails) {
    auto image = [](int x, int y) { return Rgba{x / 8.0f, y / 8.0f, 0.5f, 1.0f}; };
    // 1 means the pixel passed and 0 that it failed; the left half passes.
    auto test = [](int x, int) { return x < 4 ? Rgba{1, 1, 1, 1} : Rgba{0, 0, 0, 0}; };
    const Rgba color = {0.0f, 1.0f, 0.0f, 1.0f};
    // At 0 even failed pixels keep the image, at 1 they take the warning colour. At 0.5 pixel (6,
    // 3) goes from {0.75, 0.375, 0.5, 1} to {0.375, 0.6875, 0.25, 1}.
    for (float opacity : {0.0f, 0.5f, 1.0f}) {
        Qor::LqGamutTestCompositeGPU composite;
        EXPECT_EQ(composite.numberOfImageInputs(), 2u);
        EXPECT_EQ(composite.imageInput(1)->name(), "GamutTestResultInputImage");
        setParameter(composite, "opacity", opacity);
        setParameter(composite, "color", Qor::float4(color[0], color[1], color[2], color[3]));
        Qor::ImageGPUInput source, result;
        Qor::ImageGPUOutput sink;
        source.setImageGPU(makeImageGPU(PositionExtentInPixelSpace({0, 0}, {8, 8}), ImageGPU::PIXEL_FORMAT_RGBA32F, image));
        result.setImageGPU(makeImageGPU(PositionExtentInPixelSpace({0, 0}, {8, 8}), ImageGPU::PIXEL_FORMAT_RGBA32F, test));
        // Input 0 is the picture, input 1 the test result. With two sources the graph is wired by
        // hand.
        Qor::Tidewire::Connect(*source.imageOutput(), *composite.imageInput(0));
        Qor::Tidewire::Connect(*result.imageOutput(), *composite.imageInput(1));
        Qor::Tidewire::Connect(*composite.imageOutput(), *sink.imageInput(0));
        Qor::LoomrunController controller;
        controller.setContextGPU(*context_);
        for (Qor::Tidewire::Node* n : std::initializer_list<Qor::Tidewire::Node*>{&sink, &composite, &source, &result})
            controller.addNode(n);
        controller.setImageSink(sink);
        // Regions come before processing, because a filter makes its output image from its region.
        controller.computeRegions(rect(0, 0, 8, 8));
        source.emit();
        result.emit();
        controller.process();
        ASSERT_NE(sink.getImageGPU(), nullptr);
        const PixelsGPU pixels(*sink.getImageGPU());
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                const Rgba b = image(x, y), g = test(x, y);
                Rgba expected;
                for (size_t c = 0; c < 4; ++c)
                    expected[c] = b[c] * g[c] + (1 - g[c]) * (b[c] * (1 - opacity) + color[c] * opacity);
                expectNear(pixels.at(x, y), expected, 1e-6f, std::to_string(x) + "," + std::to_string(y));
            }
        // At full opacity the image's share is multiplied by 0, so the colour must come out
        // exactly.
        if (opacity == 1.0f) expectNear(pixels.at(6, 3), color, 0.0f, "warning");
        // Units 0 and 1 are left with their default textures and unit 1 without 2D texturing.
        GLint bound = -1;
        // Both the binding query and glIsEnabled() answer for the active unit, so unit 1 is
        // selected first and unit 0 restored afterwards for the next pass.
        glActiveTexture(GL_TEXTURE1);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        EXPECT_EQ(bound, 0);
        EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
        glActiveTexture(GL_TEXTURE0);
        // The nodes are locals that refer to each other through their connections, so they are
        // taken apart while all of them still exist.
        controller.removeAllNodes();
        for (Qor::Tidewire::Node* n : std::initializer_list<Qor::Tidewire::Node*>{&sink, &composite, &source, &result})
            n->disconnect();
    }
}

// Constructing the filters and reading their parameters has to work without a context; only the
// hardware answer changes.
TEST_F(LqDisplayFiltersWithoutGlTest, WithoutAContextTheFiltersCannotRunInHardware) {
    Qor::LqCheckerBoardGPU checker;
    Qor::LqToneMappingGPU tone;
    Qor::LqGamutTestCompositeGPU composite;
    EXPECT_FALSE(checker.willRunInHardware());
    EXPECT_FALSE(tone.willRunInHardware());
    EXPECT_FALSE(composite.willRunInHardware());
    // The parameters are there all the same.
    EXPECT_NE(composite.parameter(Qor::QorString("opacity")), nullptr);
    // The default of 1 is the one value for which usesGammaProgram() is false.
    EXPECT_EQ(checker.parameter(Qor::QorString("compositeGamma"))->typedValue<float>(), 1.0f);
}
