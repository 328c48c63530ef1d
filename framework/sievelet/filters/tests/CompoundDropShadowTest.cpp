// The drop shadow: its blur margin and offset, the regions it asks for and changes, and the
// filter made by client id after start-up in a host graph on llvmpipe against the composition of
// the Gaussian pass and shadow composite kernel references.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "framework/sievelet/filters/CompoundDropShadow.h"
#include "framework/sievelet/filters/tests/CompoundFilterTestSupport.h"
#include "framework/tidewire/Controller.h"

using namespace sievelet_test;
using Qor::ImageFilter;

namespace {

class CompoundDropShadowTest : public SieveletStartedTest {};

// The filter made by client id (null when it is not a drop shadow).
std::unique_ptr<Qor::CompoundDropShadow, Qor::QorDeleter> made() {
    // The tests need blurMargin() and shadowOffset(), which are called on the concrete type, so
    // the base pointer is cast.
    FilterPtr filter = createFilter("TLVO Drop Shadow");
    auto* shadow = dynamic_cast<Qor::CompoundDropShadow*>(filter.get());
    // Ownership moves only when the cast succeeds. On another type filter keeps the object and
    // destroys it on return, and the caller gets null, which each test asserts against.
    if (shadow != nullptr) filter.release();
    return std::unique_ptr<Qor::CompoundDropShadow, Qor::QorDeleter>(shadow);
}

}  // namespace

TEST_F(CompoundDropShadowTest, MarginOffsetAndRegions) {
    auto made_ = made();
    ASSERT_NE(made_, nullptr);
    Qor::CompoundDropShadow& shadow = *made_;
    EXPECT_EQ(createFilter("TLVO Drop Shadow", false), nullptr);
    // Softness 0 still widens by 2; softness 100 reaches the sigma limit, 49.
    EXPECT_EQ(shadow.blurMargin(), 2);
    setParam(shadow, "Softness", 100.0f);
    EXPECT_EQ(shadow.blurMargin(), 49);
    // Back to a margin of 2, which the region values below are computed with.
    setParam(shadow, "Softness", 0.0f);
    // Distance 0: both regions are the region widened by n.
    EXPECT_EQ(shadow.needed(rect(0, 0, 10, 10), "InputImage", {}), rect(-2, -2, 14, 14));
    EXPECT_EQ(shadow.changed(rect(0, 0, 10, 10), "InputImage", {}), rect(-2, -2, 14, 14));
    // Direction 90, distance 10: offset (10, 0).
    setParam(shadow, "Direction", 90.0f);
    setParam(shadow, "Distance", 10.0f);
    const Qor::float2 offset = shadow.shadowOffset();
    EXPECT_NEAR(offset.x, 10.0f, 1e-5f);
    EXPECT_NEAR(offset.y, 0.0f, 1e-5f);
    // The shadow at x comes from x - 10, so output 0 to 10 reads -10 to 0, widened by 2 to -12 to
    // 2. Joined with the region itself that is -12 to 10, a width of 22. Only the shadow's part is
    // widened.
    EXPECT_EQ(shadow.needed(rect(0, 0, 10, 10), "InputImage", {}), rect(-12, -2, 22, 14));
    // The opposite way round: a change in 0 to 10 moves its shadow to 10 to 20, widened to 8 to
    // 22. Together with the input drawn in place the result spans 0 to 22.
    EXPECT_EQ(shadow.changed(rect(0, 0, 10, 10), "InputImage", {}), rect(0, -2, 22, 14));
    // Direction 0 casts the shadow upwards.
    setParam(shadow, "Direction", 0.0f);
    EXPECT_NEAR(shadow.shadowOffset().x, 0.0f, 1e-5f);
    // y grows downwards, so a shadow cast upwards has a negative offset.
    EXPECT_NEAR(shadow.shadowOffset().y, -10.0f, 1e-5f);
}

TEST_F(CompoundDropShadowTest, ShadowOnLlvmpipeEqualsTheKernelComposition) {
    const TestImage src = patternImage(12, 8, 4);
    struct Case {
        std::string what;
        float direction, distance, softness, opacity;
        Qor::float3 colour;
        bool only;
    };
    // The directions are multiples of 90 degrees and the distances whole numbers, so every offset
    // is a whole number of pixels: (3, 0), (0, 2) and (0, 0). The reference can then index texels
    // without interpolating.
    const Case cases[] = {
        {"offset (3, 0), soft", 90.0f, 3.0f, 4.0f, 0.8f, Qor::float3(0.2f, 0.1f, 0.6f), false},
        {"straight down, shadow only", 180.0f, 2.0f, 1.0f, 1.0f, Qor::float3(0, 0, 0), true},
        {"no distance, hard", 0.0f, 0.0f, 0.0f, 0.5f, Qor::float3(1, 0, 0), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto made_ = made();
        ASSERT_NE(made_, nullptr);
        Qor::CompoundDropShadow& shadow = *made_;
        shadow.outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_16F);
        setParam(shadow, "Direction", c.direction);
        setParam(shadow, "Distance", c.distance);
        setParam(shadow, "Softness", c.softness);
        setParam(shadow, "Opacity", c.opacity);
        setParam(shadow, "Shadow_Color", c.colour);
        setParam(shadow, "Shadow_Only", c.only);
        GpuHostRun run(shadow, {{"InputImage", src}}, *context_);
        const Result out = run.run(rect(-40, -40, 100, 100));

        // Margin and offset are read from the filter under test, so this comparison relies on the
        // test above for their values.
        const int n = shadow.blurMargin();
        // Rounding removes the small error the angle functions leave, such as 2.9999998 for 3.
        const int ox = int(std::lround(shadow.shadowOffset().x)), oy = int(std::lround(shadow.shadowOffset().y));
        auto input = [&](int x, int y) { return src.texel(x, y); };
        // Evaluated on demand: each tap of the vertical pass below runs a whole horizontal pass.
        auto horizontal = [&](int x, int y) { return gaussPass(input, x, y, c.softness, 0); };
        // The composite covers the widened input moved by the offset, joined with the input.
        const int cx0 = std::min(-n + ox, 0), cy0 = std::min(-n + oy, 0);
        // The third case has margin 2 and no offset: x runs from -2 to 14 and y from -2 to 10, so
        // the result must be 16 x 12.
        const int cx1 = std::max(12 + n + ox, 12), cy1 = std::max(8 + n + oy, 8);
        EXPECT_EQ(out.x0, cx0);
        EXPECT_EQ(out.y0, cy0);
        EXPECT_EQ(out.w, cx1 - cx0);
        EXPECT_EQ(out.h, cy1 - cy0);
        auto expected = [&](int x, int y) -> Pixel {
            if (x < cx0 || y < cy0 || x >= cx1 || y >= cy1) return {0, 0, 0, 0};
            // Subtracting the offset looks back to where the shadow was cast from.
            const Pixel blurred = gaussPass(horizontal, x - ox, y - oy, c.softness, 1);
            // Only the alpha of the blurred input counts; the colour is the parameter's, whatever
            // the input's colours are.
            const Pixel s{c.colour[0], c.colour[1], c.colour[2], blurred[3] * c.opacity};
            // Shadow-only pixels keep the shadow colour even where their alpha is 0, so they are
            // not black inside the composite's area.
            if (c.only) return s;
            const Pixel o = src.texel(x, y);
            Pixel r;
            // The input lies over the shadow. With both alphas 0.5 the result has 1 - 0.5 * 0.5 =
            // 0.75, of which the shadow's colour weighs 0.25 and the input's 0.5.
            r[3] = 1 - (1 - o[3]) * (1 - s[3]);
            // Colours are divided by the joint alpha. Where that is 0 the division is skipped and
            // the expected colour is white with alpha 0.
            for (std::size_t k = 0; k < 3; ++k)
                r[k] = r[3] == 0 ? 1.0f : (s[k] * s[3] * (1 - o[3]) + o[k] * o[3]) / r[3];
            return r;
        };
        expectImage(out, -25, -25, 40, 35, expected, 2e-3f);
    }
}

TEST_F(CompoundDropShadowTest, RefusesPlainControllers) {
    auto made_ = made();
    ASSERT_NE(made_, nullptr);
    Qor::CompoundDropShadow& shadow = *made_;
    Qor::Tidewire::Controller plain;
    EXPECT_EQ(thrownText([&] { shadow.setController(plain); }), "pControllerGPU");
}

class CompoundDropShadowMissingKernelsTest : public SieveletGlTest {};

TEST_F(CompoundDropShadowMissingKernelsTest, MissingInnerKernelsAreReported) {
    EXPECT_EQ(thrownText([] { Qor::CompoundDropShadow shadow; }), "(pFilter = apHorizGauss_.get()) != NULL");
    // The kernel only copies, but it declares direction and doUnpremultiply. With this id
    // registered the constructor gets as far as the composite kernel, the next one reported.
    registerKernelNode("TLVO Qor SingleBlur",
                       kernel(kernelText("blurLike", "input image4 src;\noutput pixel4 dst;\nparameter int direction;\n"
                                                     "parameter bool doUnpremultiply;\n"
                                                     "void evaluatePixel() { dst = sampleNearest(src, outCoord()); }")));
    EXPECT_EQ(thrownText([] { Qor::CompoundDropShadow shadow; }), "(pFilter = apCompositeShadow_.get()) != NULL");
}
