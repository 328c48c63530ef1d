// The two-pass blurs: the Gaussian support rule, the box supports, the regions each blur asks
// for, the controller hand-over, missing inner kernels, and impulse and step images blurred on
// llvmpipe against a separable convolution computed here with the kernels' weights.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "framework/loomrun/controllers/LoomrunController.h"
#include "framework/loomrun/sources/ImageGPUInput.h"
#include "framework/loomrun/sources/ImageGPUOutput.h"
#include "framework/sievelet/filters/GaussSupport.h"
#include "framework/sievelet/filters/TwoPassBoxBlur.h"
#include "framework/sievelet/filters/TwoPassGaussBlur.h"
#include "framework/sievelet/tests/SieveletTestSupport.h"
#include "framework/tidewire/Controller.h"
#include "framework/tidewire/Parameter.h"

using namespace sievelet_test;
using Qor::ImageFilter;
using Qor::LoomrunController;
using Qor::PositionExtentInWorldSpace;
using Qor::TwoPassBoxBlur;
using Qor::TwoPassGaussBlur;

namespace {

// The library's kernels the blurs create by client id, written here.
const std::string kPremultiply = kernelText("Premultiply",
    "input image4 src;\noutput pixel4 dst;\n"
    "void evaluatePixel() {\n"
    "  float4 s = sampleNearest(src, outCoord());\n"
    "  dst = float4(s.r * s.a, s.g * s.a, s.b * s.a, s.a);\n"
    "}");

// One direction of the Gaussian: weights exp(-i^2 / (2 sigma^2)) over the half support,
// normalised; sigma and support by the rule of computeGaussSupport.
const std::string kSingleBlur = kernelText("SingleBlur",
    "input image4 src;\noutput pixel4 dst;\n"
    "parameter float radius <minValue : 0.0; maxValue : 100.0; defaultValue : 0.0;>;\n"
    "parameter int direction <minValue : 0; maxValue : 1; defaultValue : 0;>;\n"
    "parameter bool doUnpremultiply;\n"
    "void evaluatePixel() {\n"
    "  float sigma = 0.5412309984495576 * sqrt(radius) + 0.30401179571822373 * radius;\n"
    "  sigma = clamp(sigma, 0.01, 19.20755);\n"
    "  float support = max(ceil(2.5 * sigma), 2.0);\n"
    "  float2 step = float2(1.0, 0.0);\n"
    "  if (direction == 1) { step = float2(0.0, 1.0); }\n"
    "  float4 sum = float4(0.0, 0.0, 0.0, 0.0);\n"
    "  float wsum = 0.0;\n"
    "  for (int i = -50; i <= 50; ++i) {\n"
    "    float x = float(i);\n"
    "    if (abs(x) <= support) {\n"
    "      float w = exp(-(x * x) / (2.0 * sigma * sigma));\n"
    "      sum = sum + w * sampleNearest(src, outCoord() + x * step);\n"
    "      wsum = wsum + w;\n"
    "    }\n"
    "  }\n"
    "  float4 c = sum / wsum;\n"
    "  if (doUnpremultiply && c.a > 0.0) { c = float4(c.r / c.a, c.g / c.a, c.b / c.a, c.a); }\n"
    "  dst = c;\n"
    "}");

// One direction of a box blur with the parameters of the library's kernel; the test only needs
// its interface (one iteration, no edge repeat in the runs).
const std::string kSingleBoxBlur = kernelText("SingleBoxBlur",
    "input image4 src;\noutput pixel4 dst;\n"
    "parameter int iteration <minValue : 1; maxValue : 25; defaultValue : 1;>;\n"
    "parameter float radius <minValue : 0.0; maxValue : 100.0; defaultValue : 0.0;>;\n"
    "parameter int direction <minValue : 0; maxValue : 1; defaultValue : 0;>;\n"
    "parameter float4 boundary;\n"
    "parameter bool repeatEdgePixels;\n"
    "parameter bool doUnpremultiply;\n"
    "void evaluatePixel() {\n"
    "  float2 step = float2(1.0, 0.0);\n"
    "  if (direction == 1) { step = float2(0.0, 1.0); }\n"
    "  float r = floor(radius);\n"
    "  float4 sum = float4(0.0, 0.0, 0.0, 0.0);\n"
    "  for (int i = -100; i <= 100; ++i) {\n"
    "    float x = float(i);\n"
    "    if (abs(x) <= r) { sum = sum + sampleNearest(src, outCoord() + x * step); }\n"
    "  }\n"
    "  float4 c = sum / (2.0 * r + 1.0);\n"
    "  if (doUnpremultiply && c.a > 0.0) { c = float4(c.r / c.a, c.g / c.a, c.b / c.a, c.a); }\n"
    "  dst = c;\n"
    "}");

// Fixture that registers nothing by itself. The blurs look up their inner kernels by client id
// while they are constructed, so a test must call registerKernels() before it declares a blur.
// MissingInnerKernelsAreReported depends on the opposite state: registrations made by earlier
// tests must not survive into it.
class TwoPassBlursTest : public SieveletGlTest {
protected:
    // Puts the three kernel texts above under the client ids that the blur constructors ask for.
    // Both blurs share the premultiply node; the other two are the single-direction passes of the
    // Gaussian and of the box.
    void registerKernels() {
        registerKernelNode("TLVO Premultiply", kernel(kPremultiply));
        registerKernelNode("TLVO Qor SingleBlur", kernel(kSingleBlur));
        registerKernelNode("TLVO Qor SingleBoxBlur", kernel(kSingleBoxBlur));
    }
};

// Fetches a parameter by its client id as the requested type. A wrong name or a T that does not
// match gives null and records a failure with the name, but the test goes on, so T has to agree
// with the declared type. An IntervalParameter can also be fetched as its Parameter base, as the
// tests do with "boundary" and "Iterations".
template <typename T>
T* param(ImageFilter& node, const char* name) {
    auto* p = dynamic_cast<T*>(node.parameter(Qor::QorString(name)));
    EXPECT_NE(p, nullptr) << name;
    return p;
}

using Pixel = std::array<float, 4>;

// A straight-colour image of w x h at (0, 0), zero outside.
struct Picture {
    int w, h;
    // Row by row from the top index, w * h entries; at() relies on that size because it checks
    // only the coordinates.
    std::vector<Pixel> pixels;
    // Reads outside the picture give transparent black, so the horizontal pass can run over the
    // borders with no special case.
    Pixel at(int x, int y) const {
        if (x < 0 || y < 0 || x >= w || y >= h) return {0, 0, 0, 0};
        return pixels[std::size_t(y * w + x)];
    }
};

// The blur as the kernels compute it: premultiply, the horizontal pass over the input's domain
// grown by sX, the vertical pass, unpremultiply; in double precision.
std::vector<Pixel> separableBlur(const Picture& in, const std::vector<double>& wx, const std::vector<double>& wy);

// Turns radii into weights and hands them to the overload on weight vectors, which is declared
// above because its definition follows. The supports are passed in separately from the radii so
// that a caller can switch an axis off with support 0.
std::vector<Pixel> separableBlur(const Picture& in, float rx, float ry, int sX, int sY) {
    // Only sigma is taken from computeGaussSupport; its returned support is ignored in favour of
    // the argument. Support 0 gives the single weight 1, an axis left as it is. Radius 0 with
    // support 2 has sigma 0.01, so the neighbours get exp(-5000), which is 0 in double, and the
    // weights are 0, 0, 1, 0, 0: the region grows but the pixels stay.
    auto weights = [](float radius, int support) {
        float sigma = 0.0f;
        Qor::computeGaussSupport(radius, sigma);
        std::vector<double> w;
        double sum = 0;
        for (int i = -support; i <= support; ++i) {
            w.push_back(std::exp(-double(i) * i / (2.0 * double(sigma) * sigma)));
            sum += w.back();
        }
        // Dividing by the sum keeps flat areas at their value although the Gaussian is cut off at
        // the support.
        for (double& v : w) v /= sum;
        return w;
    };
    return separableBlur(in, weights(rx, sX), weights(ry, sY));
}

// The same with given normalised weights (2 s + 1 of them per axis).
std::vector<Pixel> separableBlur(const Picture& in, const std::vector<double>& wx, const std::vector<double>& wy) {
    // The support is read back from the odd number of weights: 5 weights give 5 / 2 = 2. An even
    // count would have no centre and would break the indexing below.
    const int sX = int(wx.size() / 2), sY = int(wy.size() / 2);
    const int W = in.w + 2 * sX, H = in.h + 2 * sY;
    // Horizontal pass over x in [-sX, w + sX), y in [0, h).
    std::vector<std::array<double, 4>> hp(std::size_t(W * in.h));
    // Only the input's own rows are computed, since rows above and below it are transparent and
    // would stay zero.
    for (int y = 0; y < in.h; ++y)
        for (int x = -sX; x < in.w + sX; ++x) {
            std::array<double, 4> acc{};
            for (int i = -sX; i <= sX; ++i) {
                const Pixel p = in.at(x + i, y);
                const double a = p[3];
                // Weighting must use premultiplied colour, or faint pixels would tint the result
                // as much as opaque ones. In the box test's step at x = 5, red values 1, 1, 0.2,
                // 0.2, 0.2 with alpha 1, 1, 0.5, 0.5, 0.5 give premultiplied red 0.46 and alpha
                // 0.7, thus 0.657 after the division; a plain average would give 0.52.
                const double pm[4] = {p[0] * a, p[1] * a, p[2] * a, a};
                for (int c = 0; c < 4; ++c) acc[c] += wx[std::size_t(i + sX)] * pm[c];
            }
            // Column 0 of the buffer is x = -sX, hence the shift by sX; the vertical pass reads
            // with the same shift.
            hp[std::size_t(y * W + (x + sX))] = acc;
        }
    std::vector<Pixel> out(std::size_t(W * H));
    for (int y = -sY; y < in.h + sY; ++y)
        for (int x = -sX; x < in.w + sX; ++x) {
            std::array<double, 4> acc{};
            for (int j = -sY; j <= sY; ++j) {
                const int yy = y + j;
                // The buffer has no rows outside the input. Skipping them equals adding zeros, and
                // the weights are not normalised again, so alpha fades towards the top and bottom
                // as it does at the sides.
                if (yy < 0 || yy >= in.h) continue;
                for (int c = 0; c < 4; ++c) acc[c] += wy[std::size_t(j + sY)] * hp[std::size_t(yy * W + (x + sX))][c];
            }
            // Back to straight colour, as the second pass does with doUnpremultiply. Where alpha
            // is 0 the colour stays 0 instead of becoming 0 / 0.
            if (acc[3] > 0)
                for (int c = 0; c < 3; ++c) acc[c] /= acc[3];
            out[std::size_t((y + sY) * W + (x + sX))] = {float(acc[0]), float(acc[1]), float(acc[2]), float(acc[3])};
        }
    return out;
}

}  // namespace

// Checks the returned support together with the sigma written through the reference. For radius
// 10, sigma is 0.5412 x sqrt(10) + 0.3040 x 10 = 4.7517, and 2.5 x sigma = 11.88 rounds up to 12.
TEST(GaussSupportTest, SupportsAndSigmas) {
    struct Case {
        float radius;
        int support;
        float sigma;
    };
    // Radius 0 meets both lower limits, sigma 0.01 and support 2. Radius 100 would give sigma 35.8
    // and is held at 19.20755, so 48.02 rounds up to 49, and a larger radius changes nothing more.
    const Case cases[] = {{0.0f, 2, 0.01f}, {10.0f, 12, 4.7517f}, {100.0f, 49, 19.20755f}, {1000.0f, 49, 19.20755f}};
    for (const Case& c : cases) {
        // Starts at a value outside the valid range, so a sigma that was not written fails the
        // comparison.
        float sigma = -1.0f;
        EXPECT_EQ(Qor::computeGaussSupport(c.radius, sigma), c.support) << c.radius;
        EXPECT_NEAR(sigma, c.sigma, 1e-4f) << c.radius;
    }
}

TEST_F(TwoPassBlursTest, GaussRegionsFollowSupportsAndDimensions) {
    registerKernels();
    TwoPassGaussBlur blur;
    EXPECT_STREQ(blur.name().c_str(), "TwoPassGaussBlur");
    ASSERT_EQ(blur.numberOfImageInputs(), 1u);
    EXPECT_STREQ(blur.imageInput(0)->name().c_str(), "InputImage");
    EXPECT_STREQ(blur.imageOutput()->name().c_str(), "OutputImage");
    struct Case {
        float rx, ry;
        int dimensions;
        PositionExtentInWorldSpace expected;
    };
    // Each side grows by the support of its axis: radius 10 has support 12, so x starts at 10 - 12
    // = -2 and the width is 10 + 24 = 34; radius 100 has support 49, giving -39 and 108.
    // Dimensions 0 grows both axes, 1 only x and 2 only y. Out of range, -1 grows neither and 3
    // acts like 2.
    const Case cases[] = {
        {0, 0, 0, rect(8, 8, 14, 14)},
        {10, 100, 0, rect(-2, -39, 34, 108)},
        {10, 100, 1, rect(-2, 10, 34, 10)},
        {10, 100, 2, rect(10, -39, 10, 108)},
        {1000, 0, 0, rect(-39, 8, 108, 14)},
        {10, 10, -1, rect(10, 10, 10, 10)},
        {10, 10, 3, rect(10, -2, 10, 34)},
    };
    // One blur serves every row, so its regions must follow the current parameter values and not
    // those it had at construction.
    for (const Case& c : cases) {
        param<Qor::Tidewire::Parameter<float>>(blur, "RadiusX")->setValue(c.rx);
        param<Qor::Tidewire::Parameter<float>>(blur, "RadiusY")->setValue(c.ry);
        param<Qor::Tidewire::Parameter<int>>(blur, "Blur_Dimensions")->setValue(c.dimensions);
        EXPECT_EQ(blur.needed(rect(10, 10, 10, 10), "InputImage", {}), c.expected) << c.rx << " " << c.dimensions;
        // The kernel is symmetric, so the pixels a result needs and the pixels an input change
        // touches form the same grown rectangle.
        EXPECT_EQ(blur.changed(rect(10, 10, 10, 10), "InputImage", {}), c.expected);
    }
}

TEST_F(TwoPassBlursTest, BoxSupportsAndRegions) {
    registerKernels();
    TwoPassBoxBlur blur;
    struct Case {
        int iterations;
        float radius;
        float support;
        float zeroRadiusSupport;  // of the other axis, radius 0
    };
    // From five iterations on the support is the Gaussian's: radius 0 still reaches 2 pixels
    // (sqrt(6 / 3) x 0.5 x 2.146, rounded up).
    const Case cases[] = {{1, 150, 100, 0}, {2, 30, 60, 0}, {3, 40, 75, 0}, {4, 10, 40, 0}, {6, 10, 32, 2}};
    // Up to four iterations the support is iterations times a limited radius: 150 is held at 100
    // for one pass, and three passes at radius 40 reach 75 = 3 x 25, while 2 x 30 and 4 x 10 stay
    // unlimited. With six iterations radius 10 gives sqrt(6 / 3) x 10.5 x 2.146 = 31.9, rounded up
    // to 32.
    for (const Case& c : cases) {
        param<Qor::Tidewire::Parameter<int>>(blur, "Iterations")->setValue(c.iterations);
        param<Qor::Tidewire::Parameter<float>>(blur, "HorizontalRadius")->setValue(c.radius);
        param<Qor::Tidewire::Parameter<float>>(blur, "VerticalRadius")->setValue(0.0f);
        const PositionExtentInWorldSpace r = blur.needed(rect(0, 0, 10, 10), "InputImage", {});
        EXPECT_EQ(r, rect(-c.support, -c.zeroRadiusSupport, 10 + 2 * c.support, 10 + 2 * c.zeroRadiusSupport))
            << c.iterations << " " << c.radius;
    }
    // "Blur_Dimensions" does not shrink the region; "repeatEdgePixels" clips it to "boundary".
    param<Qor::Tidewire::Parameter<int>>(blur, "Iterations")->setValue(1);
    param<Qor::Tidewire::Parameter<float>>(blur, "HorizontalRadius")->setValue(5);
    param<Qor::Tidewire::Parameter<float>>(blur, "VerticalRadius")->setValue(3);
    param<Qor::Tidewire::Parameter<int>>(blur, "Blur_Dimensions")->setValue(1);
    // Radii 5 and 3 grow both axes even though only one dimension is selected: x runs from -5 to
    // 15 and y from -3 to 13.
    EXPECT_EQ(blur.needed(rect(0, 0, 10, 10), "InputImage", {}), rect(-5, -3, 20, 16));
    param<Qor::Tidewire::Parameter<bool>>(blur, "repeatEdgePixels")->setValue(true);
    // The four values are left, top, right and bottom edges, not a position and a size. Clipping
    // -5..15 to 0..12 and -3..13 to 0..11 leaves the 12 x 11 rectangle expected below.
    param<Qor::Tidewire::Parameter<Qor::float4>>(blur, "boundary")->setValue(Qor::float4(0, 0, 12, 11));
    EXPECT_EQ(blur.needed(rect(0, 0, 10, 10), "InputImage", {}), rect(0, 0, 12, 11));
}

TEST_F(TwoPassBlursTest, DefaultsOfTheBoxParameters) {
    registerKernels();
    TwoPassBoxBlur blur;
    // Fetched as an IntervalParameter because the upper bound is checked as well as the value.
    auto* boundary = param<Qor::Tidewire::IntervalParameter<Qor::float4>>(blur, "boundary");
    ASSERT_NE(boundary, nullptr);
    EXPECT_EQ(boundary->value(), Qor::float4(0, 0, 512, 512));
    EXPECT_EQ(boundary->upperBound(), Qor::float4(0, 0, 1000, 1000));
    EXPECT_EQ(param<Qor::Tidewire::IntervalParameter<int>>(blur, "Iterations")->value(), 1);
    EXPECT_FALSE(param<Qor::Tidewire::Parameter<bool>>(blur, "repeatEdgePixels")->value());
}

// The expected strings are the failing check expressions word for word, so renaming a variable
// inside a blur's constructor changes them too. The steps go from an empty registry to a partly
// filled one and depend on that order.
TEST_F(TwoPassBlursTest, MissingInnerKernelsAreReported) {
    EXPECT_EQ(thrownText([] { TwoPassGaussBlur blur; }), "(pFilter = apPremultiply_.get()) != NULL");
    EXPECT_EQ(thrownText([] { TwoPassBoxBlur blur; }), "Enforce pNode != NULL");
    // A single blur without "direction".
    registerKernelNode("TLVO Premultiply", kernel(kPremultiply));
    // The premultiply kernel takes the place of the single blur: the lookup by id succeeds, but
    // the node has no "direction" parameter, so construction gets as far as the parameter check.
    registerKernelNode("TLVO Qor SingleBlur", kernel(kPremultiply));
    EXPECT_EQ(thrownText([] { TwoPassGaussBlur blur; }),
              "(pIntParam = dynamic_cast<Parameter<GlintworkParameter::TypeINT> *>(apHorizBlur_->parameter(DirectionClientID_))) != NULL");
}

TEST_F(TwoPassBlursTest, ControllerMustBeAnImageGraphController) {
    registerKernels();
    TwoPassGaussBlur blur;
    Qor::Tidewire::Controller plain;
    EXPECT_EQ(thrownText([&] { blur.setController(plain); }), "pControllerGPU");
    // The refused controller must not be stored: the check has to come before the assignment.
    EXPECT_EQ(blur.controller(), nullptr);
}

// Runs source, blur and sink in a real graph and compares position, extent and pixels with
// separableBlur. The impulse shows the weights themselves; the step, whose halves differ in alpha,
// shows whether colour is premultiplied before it is averaged.
TEST_F(TwoPassBlursTest, GaussBlurOfImpulseAndStepEqualsSeparableConvolution) {
    registerKernels();
    const int w = 12, h = 9;
    Picture impulse{w, h, std::vector<Pixel>(std::size_t(w * h), Pixel{0, 0, 0, 0})};
    impulse.pixels[std::size_t(4 * w + 5)] = {0.8f, 0.4f, 0.2f, 1.0f};
    Picture step{w, h, {}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            step.pixels.push_back(x < 6 ? Pixel{1.0f, 0.5f, 0.25f, 1.0f} : Pixel{0.2f, 0.4f, 0.6f, 0.5f});
    struct Case {
        const Picture* picture;
        float rx, ry;
        int dimensions;
    };
    // Radius 0 gives the centre pixel all the weight; a disabled axis gets radius 0 and no outset.
    const Case cases[] = {{&impulse, 3, 2, 0}, {&step, 4, 1, 0}, {&impulse, 3, 5, 1}, {&step, 6, 2, 2}, {&step, 0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rx) + " " + std::to_string(c.ry) + " dims " + std::to_string(c.dimensions));
        float sigma = 0;
        const bool blurX = c.dimensions != 2, blurY = c.dimensions != 1;
        // A disabled axis has support 0, unlike radius 0 on an enabled axis, which still grows the
        // region by 2. The same supports size the expected image and the checked extent.
        const int sX = blurX ? Qor::computeGaussSupport(c.rx, sigma) : 0;
        const int sY = blurY ? Qor::computeGaussSupport(c.ry, sigma) : 0;
        const std::vector<Pixel> expected =
            separableBlur(*c.picture, blurX ? c.rx : 0.0f, blurY ? c.ry : 0.0f, sX, sY);

        std::vector<float> rgba;
        for (const Pixel& p : c.picture->pixels) rgba.insert(rgba.end(), p.begin(), p.end());
        Qor::ImageGPUInput source;
        loadFloatImage(source, rgba, 0, 0, w, h);
        TwoPassGaussBlur blur;
        // The tolerance below goes down to 1e-3, finer than the rounding error of 8-bit results
        // (about 2e-3), so the blur needs 16-bit float output.
        blur.outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_16F);
        param<Qor::Tidewire::Parameter<float>>(blur, "RadiusX")->setValue(c.rx);
        param<Qor::Tidewire::Parameter<float>>(blur, "RadiusY")->setValue(c.ry);
        param<Qor::Tidewire::Parameter<int>>(blur, "Blur_Dimensions")->setValue(c.dimensions);
        Qor::ImageGPUOutput sink;
        Qor::Tidewire::Connect(*source.imageOutput(), *blur.imageInput(0));
        Qor::Tidewire::Connect(*blur.imageOutput(), *sink.imageInput(0));
        // Declared after the nodes and therefore destroyed before them.
        LoomrunController controller;
        // The requested area reaches far beyond the largest support used here, 8 pixels for radius
        // 6, so the sink's extent comes from the blur's regions and not from the request.
        runGraph(controller, {&source, &blur, &sink}, *context_, rect(-60, -60, 200, 200));
        const Qor::ImageGPU* image = sink.getImageGPU();
        ASSERT_NE(image, nullptr);
        // For the first case radii 3 and 2 have supports 5 and 4, so the image starts at (-5, -4)
        // and measures 22 x 17.
        EXPECT_EQ(image->position(), Qor::PositionInPixelSpace(-sX, -sY));
        EXPECT_EQ(image->extent(), Qor::ExtentInPixelSpace(w + 2 * sX, h + 2 * sY));
        const Texels out = readTexels(*image);
        int mismatches = 0;
        for (int y = -sY; y < h + sY; ++y)
            for (int x = -sX; x < w + sX; ++x) {
                const Pixel& e = expected[std::size_t((y + sY) * (w + 2 * sX) + (x + sX))];
                for (int ch = 0; ch < 4; ++ch) {
                    // Straight colour is divided by alpha, which at 0.05 magnifies rounding errors
                    // twentyfold; alpha itself is still compared.
                    if (ch < 3 && e[3] < 0.05f) continue;  // colour of nearly transparent pixels
                    // A relative part plus an absolute floor: 3e-3 for an expected 1, 1e-3 for an
                    // expected 0.
                    const float tolerance = 2e-3f * std::fabs(e[ch]) + 1e-3f;
                    // Counts each mismatch but prints only the first seven; the count is checked
                    // after the loops.
                    if (std::fabs(out.at(x, y, ch) - e[ch]) > tolerance && ++mismatches < 8)
                        ADD_FAILURE() << "(" << x << "," << y << ")[" << ch << "] " << out.at(x, y, ch) << " vs " << e[ch];
                }
            }
        EXPECT_EQ(mismatches, 0);
    }
}

namespace {

// Opaque on the left, half-transparent on the right, with the edge at w / 2: for width 10, column
// 5 is the first of the right half.
Picture stepPicture(int w, int h) {
    Picture step{w, h, {}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            step.pixels.push_back(x < w / 2 ? Pixel{1.0f, 0.5f, 0.25f, 1.0f} : Pixel{0.2f, 0.4f, 0.6f, 0.5f});
    return step;
}

// Source -> blur -> GPU sink over the whole grown region; the sink's image.
struct BlurRun {
    // The whole graph runs inside the constructor, so the blur's parameters must be set before a
    // BlurRun is made. It links to the blur without owning it: the blur has to be declared first
    // so that it outlives the run.
    BlurRun(ImageFilter& blur, const Picture& picture, const Qor::OGL::Context& context) {
        std::vector<float> rgba;
        for (const Pixel& p : picture.pixels) rgba.insert(rgba.end(), p.begin(), p.end());
        loadFloatImage(source, rgba, 0, 0, picture.w, picture.h);
        Qor::Tidewire::Connect(*source.imageOutput(), *blur.imageInput(0));
        Qor::Tidewire::Connect(*blur.imageOutput(), *sink.imageInput(0));
        runGraph(controller, {&source, &blur, &sink}, context, rect(-60, -60, 200, 200));
    }
    Qor::ImageGPUInput source;
    Qor::ImageGPUOutput sink;
    // Last member, so it is destroyed before the sink and the source.
    LoomrunController controller;
};

}  // namespace

TEST_F(TwoPassBlursTest, BoxBlurOfAStepEqualsSeparableConvolution) {
    registerKernels();
    const Picture step = stepPicture(10, 7);
    TwoPassBoxBlur blur;
    blur.outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_16F);
    param<Qor::Tidewire::Parameter<float>>(blur, "HorizontalRadius")->setValue(2);
    param<Qor::Tidewire::Parameter<float>>(blur, "VerticalRadius")->setValue(1);
    BlurRun run(blur, step, *context_);
    const Qor::ImageGPU* image = run.sink.getImageGPU();
    ASSERT_NE(image, nullptr);
    // With the default single iteration the support equals the radius, 2 across and 1 down. These
    // are assertions because the pixel loops below use fixed bounds and a row length of 14.
    ASSERT_EQ(image->position(), Qor::PositionInPixelSpace(-2, -1));
    ASSERT_EQ(image->extent(), Qor::ExtentInPixelSpace(14, 9));
    // A box of radius r has 2r + 1 equal weights: five of 1/5 across and three of 1/3 down. The
    // vector lengths also tell separableBlur how far to grow the image.
    const std::vector<Pixel> expected = separableBlur(step, std::vector<double>(5, 0.2), std::vector<double>(3, 1.0 / 3.0));
    const Texels out = readTexels(*image);
    for (int y = -1; y < 8; ++y)
        for (int x = -2; x < 12; ++x) {
            const Pixel& e = expected[std::size_t((y + 1) * 14 + (x + 2))];
            for (int ch = 0; ch < 4; ++ch) {
                if (ch < 3 && e[3] < 0.05f) continue;
                EXPECT_NEAR(out.at(x, y, ch), e[ch], 2e-3f * std::fabs(e[ch]) + 1e-3f) << x << "," << y << "," << ch;
            }
        }
}

// The boundary equals the picture, so the result stays 10 x 7 at the origin where the same radii
// otherwise give 14 x 9 at (-2, -1). Only the region is compared: the box kernel written above
// declares "repeatEdgePixels" but does not read it, so its border pixels say nothing about
// repeated edges.
TEST_F(TwoPassBlursTest, RepeatedEdgesKeepTheInnerRegions) {
    registerKernels();
    const Picture step = stepPicture(10, 7);
    TwoPassBoxBlur blur;
    param<Qor::Tidewire::Parameter<float>>(blur, "HorizontalRadius")->setValue(2);
    param<Qor::Tidewire::Parameter<float>>(blur, "VerticalRadius")->setValue(1);
    param<Qor::Tidewire::Parameter<bool>>(blur, "repeatEdgePixels")->setValue(true);
    param<Qor::Tidewire::Parameter<Qor::float4>>(blur, "boundary")->setValue(Qor::float4(0, 0, 10, 7));
    BlurRun run(blur, step, *context_);
    const Qor::ImageGPU* image = run.sink.getImageGPU();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->position(), Qor::PositionInPixelSpace(0, 0));
    EXPECT_EQ(image->extent(), Qor::ExtentInPixelSpace(10, 7));
}
