// The fast and directional blurs: regions from the fast blur's margins, the dimension choice
// and the boundary square; both made by client id after start-up and run in a host graph on
// llvmpipe against the composition of the premultiply and blur kernel references.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "framework/sievelet/filters/DirectionalBlur.h"
#include "framework/sievelet/filters/TwoPassFastBlur.h"
#include "framework/sievelet/filters/tests/CompoundFilterTestSupport.h"
#include "framework/tidewire/Controller.h"

using namespace sievelet_test;
using Qor::ImageFilter;

namespace {

class CompoundBlursTest : public SieveletStartedTest {};

}  // namespace

// Zero and negative radii give no margin. In between, the margin grows more slowly than the
// radius: from 1 to 10 it rises about 4.6 times, from 2.722578 to 12.543834. Radius 100 shows the
// cap of 57.
TEST(FastBlurMarginTest, ThreeSigmasUpTo57) {
    const struct {
        float radius, margin;
    } cases[] = {{0.0f, 0.0f}, {-1.0f, 0.0f}, {1.0f, 2.722578f}, {1.7114047f, 3.250570f}, {10.0f, 12.543834f},
                 {100.0f, 57.0f}};
    for (const auto& c : cases) EXPECT_NEAR(Qor::fastBlurMargin(c.radius), c.margin, 2e-5f) << c.radius;
}

TEST_F(CompoundBlursTest, FastBlurRegions) {
    FilterPtr blur = createFilter("TLVO Fast Blur");
    ASSERT_NE(blur, nullptr);
    EXPECT_NE(dynamic_cast<Qor::TwoPassFastBlur*>(blur.get()), nullptr);
    EXPECT_EQ(createFilter("TLVO Fast Blur", false), nullptr);
    EXPECT_STREQ(blur->imageInput(0)->name().c_str(), "InputImage");
    EXPECT_STREQ(blur->imageOutput()->name().c_str(), "OutputImage");
    // The margin of radius 1, as listed in the margin test above.
    const float m1 = 2.722578f;
    struct Case {
        float h, v;
        int dimensions;
        bool repeat;
        Qor::PositionExtentInWorldSpace expected;
    };
    // The input spans 10 to 20 on both axes. With radii 1 and 100 it grows by 2.722578 sideways
    // and by the capped 57 vertically: the top is 10 - 57 = -47 and the height 10 + 2 * 57 = 124.
    // With the boundary on, -47 to 77 is cut at 0, which leaves 0 to 77.
    const Case cases[] = {
        {0, 0, 0, false, rect(10, 10, 10, 10)},
        {1, 100, 0, false, rect(10 - m1, -47, 10 + 2 * m1, 124)},
        // Both radii count whatever the dimensions say.
        {1, 100, 1, false, rect(10 - m1, -47, 10 + 2 * m1, 124)},
        {1, 100, 2, false, rect(10 - m1, -47, 10 + 2 * m1, 124)},
        // The default boundary square limits the region.
        {100, 100, 0, true, rect(0, 0, 77, 77)},
        {0, 0, 0, true, rect(10, 10, 10, 10)},
    };
    // One filter goes through all cases, so each case sets all four parameters and none is
    // inherited from the case before. The boundary itself is never set and keeps its default.
    for (const Case& c : cases) {
        setParam(*blur, "HorizontalRadius", c.h);
        setParam(*blur, "VerticalRadius", c.v);
        setParam(*blur, "Blur_Dimensions", c.dimensions);
        setParam(*blur, "repeatEdgePixels", c.repeat);
        // The blur reaches equally far to both sides, so the area needed for an output and the
        // area changed by an input are expected to be the same.
        const auto n = blur->needed(rect(10, 10, 10, 10), "InputImage", {});
        const auto ch = blur->changed(rect(10, 10, 10, 10), "InputImage", {});
        for (const auto& r : {n, ch}) {
            EXPECT_NEAR(r.position().x, c.expected.position().x, 1e-4f) << c.h << " " << c.v;
            EXPECT_NEAR(r.position().y, c.expected.position().y, 1e-4f);
            EXPECT_NEAR(r.extent().width, c.expected.extent().width, 1e-4f);
            EXPECT_NEAR(r.extent().height, c.expected.extent().height, 1e-4f);
        }
    }
}

TEST_F(CompoundBlursTest, FastBlurOnLlvmpipeEqualsTheKernelComposition) {
    const TestImage src = patternImage(14, 9, 3);
    struct Case {
        std::string what;
        float h, v;
        int dimensions;
        bool repeat;
        Qor::float4 boundary;
    };
    // The single-direction cases keep a non-zero radius for the other axis, so they fail if the
    // dimension choice does not suppress it. The last boundary lies inside the 14 x 9 image,
    // leaving out two columns on the left and right and one row at the top and bottom.
    const Case cases[] = {
        {"both directions", 1.0f, 3.0f, 0, false, Qor::float4(0, 0, 512, 512)},
        {"horizontal only (vertical radius 0)", 4.0f, 3.0f, 1, false, Qor::float4(0, 0, 512, 512)},
        {"vertical only (horizontal radius 0)", 4.0f, 2.5f, 2, false, Qor::float4(0, 0, 512, 512)},
        {"edges repeated inside a boundary", 2.5f, 2.0f, 0, true, Qor::float4(2, 1, 12, 8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new filter and host for each case, so no parameter or graph state carries over.
        FilterPtr blur = createFilter("TLVO Fast Blur");
        ASSERT_NE(blur, nullptr);
        blur->outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_16F);
        setParam(*blur, "HorizontalRadius", c.h);
        setParam(*blur, "VerticalRadius", c.v);
        setParam(*blur, "Blur_Dimensions", c.dimensions);
        setParam(*blur, "repeatEdgePixels", c.repeat);
        setParam(*blur, "boundary", c.boundary);
        GpuHostRun run(*blur, {{"InputImage", src}}, *context_);
        // Asks for far more than the image and its margins, so the extent of the result is set by
        // the filter's regions and not by the request.
        const Result out = run.run(rect(-40, -40, 100, 100));

        // Dimension 1 is horizontal only and 2 vertical only. The reference still runs both passes
        // and gives the suppressed one radius 0.
        const float rh = c.dimensions == 2 ? 0.0f : c.h, rv = c.dimensions == 1 ? 0.0f : c.v;
        // A null box tells the reference passes that no edge is to be repeated.
        const Qor::float4* box = c.repeat ? &c.boundary : nullptr;
        auto pre = [&](int x, int y) { return premultiplied(src.texel(x, y)); };
        // The stages are nested functions, not stored images: each tap of the vertical pass
        // evaluates a horizontal pass, which premultiplies the texels it reads. The true flag goes
        // to the second pass alone, whose result is the filter's output.
        auto horizontal = [&](int x, int y) { return fastBlurPass(pre, x, y, rh, 0, box, false); };
        auto expected = [&](int x, int y) {
            // With repeated edges the blur does not spill over the boundary; everything outside it
            // is transparent black.
            if (c.repeat && !(x >= 2 && y >= 1 && x < 12 && y < 8)) return Pixel{0, 0, 0, 0};
            return fastBlurPass(horizontal, x, y, rv, 1, box, true);
        };
        expectImage(out, -25, -25, 40, 35, expected, 2e-3f);
        if (c.repeat) {
            // Every inner region lies in the boundary: so does the result.
            EXPECT_EQ(out.x0, 2);
            EXPECT_EQ(out.y0, 1);
            // The boundary holds left, top, right and bottom, so the width is 12 - 2 and the
            // height 8 - 1.
            EXPECT_EQ(out.w, 10);
            EXPECT_EQ(out.h, 7);
        }
    }
}

TEST_F(CompoundBlursTest, DirectionalBlurOnLlvmpipeEqualsTheKernelComposition) {
    TestImage src = patternImage(16, 10, 5);
    for (Pixel& p : src.pixels) p[3] = std::max(p[3], 0.25f);  // bilinear taps then unpremultiply
    // Has to follow the loop that raises alpha, or the reference would be built from other texels
    // than the filter's input.
    const TestImage pre = premultipliedImage(src);
    struct Case {
        std::string what;
        float direction, length, tolerance;
    };
    // Along an axis the taps stay in one row or column. At 30 degrees they fall between texels on
    // both axes, and that case gets five times the tolerance.
    const Case cases[] = {{"length 0", 0.0f, 0.0f, 2e-3f},
                          {"to the right", 0.0f, 4.0f, 2e-3f},
                          {"downwards", 90.0f, 3.0f, 2e-3f},
                          {"at 30 degrees", 30.0f, 5.0f, 0.01f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FilterPtr blur = createFilter("TLVO Motion Blur");
        ASSERT_NE(dynamic_cast<Qor::DirectionalBlur*>(blur.get()), nullptr);
        EXPECT_STREQ(blur->imageInput(0)->name().c_str(), "src");
        EXPECT_STREQ(blur->imageOutput()->name().c_str(), "dst");
        blur->outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_16F);
        setParam(*blur, "Direction", c.direction);
        setParam(*blur, "Blur_Length", c.length);
        // The regions are the kernel's own: the support along the direction (first run, new
        // values: the result already reaches that far).
        const int support = std::max(2, int(std::ceil(2.146 * std::clamp(double(c.length) * 0.4246609, 0.01, 42.46609))));
        // The support is never below 2. Length 0 is held at sigma 0.01, whose support of 1 is
        // raised to 2; length 5 gives sigma 2.12, then 4.56, rounded up to 5.
        GpuHostRun run(*blur, {{"src", src}}, *context_);
        const Result out = run.run(rect(-40, -40, 100, 100));
        const double t = c.direction * M_PI / 180.0;
        // The support extends both ways along the direction, hence the absolute value. At 30
        // degrees 5 * 0.866 = 4.33, so the left edge is -5. At 90 degrees the cosine is a tiny
        // non-zero number; without the added 1e-4 the floor would give -1 instead of 0.
        EXPECT_EQ(out.x0, int(std::floor(-std::fabs(support * std::cos(t)) + 1e-4)));
        // The reference takes positions, not indices, so half a pixel is added to reach the
        // pixel's centre.
        expectImage(out, -10, -10, 26, 20,
                    [&](int x, int y) { return motionBlur(pre, float(x) + 0.5f, float(y) + 0.5f, c.direction, c.length); },
                    c.tolerance);
    }
}

TEST_F(CompoundBlursTest, GpuCompoundsRefusePlainControllers) {
    for (const char* id : {"TLVO Fast Blur", "TLVO Motion Blur"}) {
        FilterPtr filter = createFilter(id);
        ASSERT_NE(filter, nullptr) << id;
        Qor::Tidewire::Controller plain;
        EXPECT_EQ(thrownText([&] { filter->setController(plain); }), "pControllerGPU") << id;
    }
}

// Without the library's kernels: each missing or incomplete inner kernel is named.
class CompoundBlursMissingKernelsTest : public SieveletGlTest {};

// Each registration lets the constructors get one step further, so the order of the lines matters:
// an expectation holds only until the kernel it names is registered.
TEST_F(CompoundBlursMissingKernelsTest, MissingInnerKernelsAreReported) {
    EXPECT_EQ(thrownText([] { Qor::TwoPassFastBlur blur; }), "(pFilter = apPremultiply_.get()) != NULL");
    EXPECT_EQ(thrownText([] { Qor::DirectionalBlur blur; }), "(pFilter = apPremultiply_.get()) != NULL");
    const auto copy = kernel(kernelText("copy", "input image4 src;\noutput pixel4 dst;\n"
                                                "void evaluatePixel() { dst = sampleNearest(src, outCoord()); }"));
    // Both compounds begin with this kernel, so one registration moves both on to their blur
    // kernels.
    registerKernelNode("TLVO Premultiply", copy);
    EXPECT_EQ(thrownText([] { Qor::TwoPassFastBlur blur; }), "(pFilter = apHorizBlur_.get()) != NULL");
    EXPECT_EQ(thrownText([] { Qor::DirectionalBlur blur; }), "(pFilter = apDirectionalBlur_.get()) != NULL");
    // The copy kernel has no direction parameter. The lookup of the kernel now succeeds, and the
    // parameter cast is what fails.
    registerKernelNode("TLVO Qor SinglePassFastBlur", copy);
    EXPECT_EQ(thrownText([] { Qor::TwoPassFastBlur blur; }),
              "(pIntParam = dynamic_cast<Parameter<GlintworkParameter::TypeINT> *>(apHorizBlur_->parameter(DirectionClientID_))) != NULL");
    // A motion blur without "Blur_Length".
    registerKernelNode("TLVO Qor Motion Blur",
                       kernel(kernelText("directionOnly", "input image4 src;\noutput pixel4 dst;\nparameter float Direction;\n"
                                                 "void evaluatePixel() { dst = sampleNearest(src, outCoord()); }")));
    // The failed condition does not say which parameter was null. The kernel declares Direction,
    // which leaves "Blur_Length" as the missing one.
    EXPECT_EQ(thrownText([] { Qor::DirectionalBlur blur; }), "pParam != NULL");
}
