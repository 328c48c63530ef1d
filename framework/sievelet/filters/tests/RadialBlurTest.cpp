// The compound radial blur: the spin node linked at construction, one relink when "blur_type"
// changes, a bad type refused before anything is unlinked (a later valid type then works), the
// kernel's "boundary" taken from the incoming domain by `changed`, and a dot blurred by spin and
// zoom in a host graph on llvmpipe against the radial kernels' references.
#include <gtest/gtest.h>

#include <string>

#include "framework/sievelet/filters/RadialBlur.h"
#include "framework/sievelet/filters/tests/CompoundFilterTestSupport.h"
#include "framework/sievelet/kernels/tests/RadialBlurReference.h"

using namespace sievelet_test;
using Qor::float2;
using Qor::float4;
using Qor::ImageFilter;

namespace {

class RadialBlurTest : public SieveletStartedTest {};

bool linked(ImageFilter* node) {
    return node->imageInput(0)->connectedOutput() != nullptr;
}

float4 boundaryOf(ImageFilter* node) {
    auto* p = dynamic_cast<Qor::Tidewire::Parameter<float4>*>(node->parameter(Qor::QorString("boundary")));
    EXPECT_NE(p, nullptr);
    return p == nullptr ? float4() : p->value();
}

// A bright, half-transparent dot of 2 x 2 pixels on an opaque dark ground.
TestImage dotImage() {
    return TestImage::generate(20, 16, [](int x, int y) {
        if ((x == 13 || x == 14) && (y == 5 || y == 6)) return Pixel{1.0f, 0.9f, 0.3f, 0.6f};
        return Pixel{0.1f, 0.2f, 0.15f, 1.0f};
    });
}

}  // namespace

TEST_F(RadialBlurTest, SpinLinkedAtStartAndTheBoundaryFromChanged) {
    FilterPtr filter = createFilter("TLVO Radial Blur");
    auto* blur = dynamic_cast<Qor::RadialBlur*>(filter.get());
    ASSERT_NE(blur, nullptr);
    EXPECT_EQ(createFilter("TLVO Radial Blur", false), nullptr);
    EXPECT_STREQ(blur->name().c_str(), "CompoundRadialBlur");
    EXPECT_NE(blur->imageInput(Qor::QorString("src")), nullptr);
    EXPECT_STREQ(blur->imageOutput()->name().c_str(), "dst");
    EXPECT_EQ(blur->currentBlurType(), 0);
    EXPECT_TRUE(linked(blur->blurFilter(0)));
    EXPECT_FALSE(linked(blur->blurFilter(1)));

    blur->changed(rect(3, 4, 10, 20), "src", {});
    EXPECT_EQ(boundaryOf(blur->blurFilter(0)), float4(3, 4, 13, 24));
    // needed asks the spin kernel, whose region is its boundary, and changes nothing.
    const Qor::PositionExtentInWorldSpace r = blur->needed(rect(5, 5, 2, 2), "src", {});
    EXPECT_EQ(r, rect(3, 4, 10, 20));
    EXPECT_EQ(boundaryOf(blur->blurFilter(0)), float4(3, 4, 13, 24));
}

TEST_F(RadialBlurTest, SpinAndZoomOfADotAndTheTypeSwitches) {
    FilterPtr filter = createFilter("TLVO Radial Blur");
    auto* blur = dynamic_cast<Qor::RadialBlur*>(filter.get());
    ASSERT_NE(blur, nullptr);
    blur->outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_16F);
    const TestImage src = dotImage();
    const TestImage premultipliedSrc = premultipliedImage(src);
    const float4 domain(0, 0, 20, 16);
    GpuHostRun run(*blur, {{"src", src}}, *context_);

    auto expectBlur = [&](const Result& out, int type, float amount, float2 centre) {
        expectImage(out, 0, 0, 20, 16,
                    [&](int x, int y) {
                        const float px = float(x) + 0.5f, py = float(y) + 0.5f;
                        return type == 0 ? radial_reference::radial(premultipliedSrc, px, py, amount, centre, domain, false)
                                         : radial_reference::radialZoom(premultipliedSrc, px, py, amount, centre, domain);
                    },
                    5e-3f);
    };

    setParam(*blur, "amount", 30.0f);
    setParam(*blur, "center", float2(10, 8));
    expectBlur(run.run(rect(0, 0, 20, 16)), 0, 30.0f, float2(10, 8));

    // Zoom: one relink, the spin node out of the chain.
    setParam(*blur, "blur_type", 1);
    setParam(*blur, "amount", 200.0f);
    expectBlur(run.run(rect(0, 0, 20, 16)), 1, 200.0f, float2(10, 8));
    EXPECT_EQ(blur->currentBlurType(), 1);
    EXPECT_TRUE(linked(blur->blurFilter(1)));
    EXPECT_FALSE(linked(blur->blurFilter(0)));

    // A host's "boundary" is not the kernels' and changes nothing.
    setParam(*blur, "boundary", float4(100, 100, 200, 200));
    expectBlur(run.run(rect(0, 0, 20, 16)), 1, 200.0f, float2(10, 8));

    // Type 2: refused before anything is unlinked.
    setParam(*blur, "blur_type", 2);
    EXPECT_EQ(thrownText([&] { blur->needed(rect(0, 0, 4, 4), "src", {}); }), "pFilter");
    EXPECT_EQ(thrownText([&] { blur->changed(rect(0, 0, 4, 4), "src", {}); }), "pFilter");
    EXPECT_EQ(thrownText([&] { run.run(rect(0, 0, 20, 16)); }), "pFilter");
    EXPECT_EQ(blur->currentBlurType(), 1);
    EXPECT_TRUE(linked(blur->blurFilter(1)));
    run.controller.flushGraph();

    // Back to spin: the chain works again.
    setParam(*blur, "blur_type", 0);
    setParam(*blur, "amount", 45.0f);
    setParam(*blur, "center", float2(6, 9));
    expectBlur(run.run(rect(0, 0, 20, 16)), 0, 45.0f, float2(6, 9));
    EXPECT_EQ(blur->currentBlurType(), 0);
    EXPECT_TRUE(linked(blur->blurFilter(0)));
    EXPECT_FALSE(linked(blur->blurFilter(1)));
}
