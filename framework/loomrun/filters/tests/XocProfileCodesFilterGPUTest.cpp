// The profile-codes colour filter on llvmpipe: its inner colour filter made through the node
// registry, the transform rebuilt once per change of a code and given back, the conversion
// checked against the sRGB curve, and the fallback for a code the engine does not know.
#include <gtest/gtest.h>

#include "framework/loomrun/filters/XocProfileCodesFilterGPU.h"
#include "framework/loomrun/tests/ColourTestSupport.h"

using namespace loomrun_test;
using Qor::PositionExtentInPixelSpace;
using Qor::XocProfileCodesFilterGPU;

namespace {

// The tests share a fixture that has a current OpenGL context and a registered colour node before
// each body runs.
class XocProfileCodesFilterGPUTest : public ColourGlTest {
protected:
    void SetUp() override {
        ColourGlTest::SetUp();
        // The filter's constructor fetches its inner colour filter from the node registry and
        // throws when the entry is absent. Registering per test also undoes the clearing done by
        // the last test.
        registerColourTransformNode();
    }
};

// Reads the pointer stored in the inner filter's own parameter, so a test can compare it with the
// one the outer filter holds.
XocTransform* innerTransform(const XocProfileCodesFilterGPU& filter) {
    return filter.innerFilter()->parameters().getParameter(Qor::QorString("Transform"))->typedValue<XocTransform*>();
}

// One row in which texel x holds x / 255 in red, green and blue, so each of the 256 8-bit values
// occurs once and is stored without rounding.
ImageGPU* ramp() {
    return makeImageGPU(PositionExtentInPixelSpace({0, 0}, {256, 1}), ImageGPU::PIXEL_FORMAT_RGBA8, [](int x, int) {
        const float v = float(x) / 255.0f;
        return Rgba{v, v, v, 1.0f};
    });
}

}  // namespace

TEST_F(XocProfileCodesFilterGPUTest, ConvertsBetweenTheNamedProfiles) {
    XocProfileCodesFilterGPU filter;
    EXPECT_EQ(filter.srcProfile()->value(), kXocProfileSRGB);
    EXPECT_EQ(filter.dstProfile()->value(), kXocProfileSRGB);
    // The transform for the first codes reaches the inner filter at the first pre-process.
    EXPECT_EQ(innerTransform(filter), nullptr);
    GpuChain chain(filter, ramp(), *context_);
    ImageGPU* identity = chain.run(rect(0, 0, 256, 1));
    ASSERT_NE(identity, nullptr);
    ASSERT_NE(filter.heldTransform(), nullptr);
    // Both filters must refer to the same transform object, not to two equal ones.
    EXPECT_EQ(innerTransform(filter), filter.heldTransform());
    EXPECT_TRUE(filter.willRunInHardware());
    {
        const PixelsGPU pixels(*identity);
        // The tolerance is far below one 8-bit step (about 0.0039), so with equal profiles each
        // value has to come back unchanged.
        for (int x = 0; x < 256; ++x) ASSERT_NEAR(pixels.at(x, 0)[1], x / 255.0f, 1e-6f) << x;
    }

    filter.dstProfile()->setValue(kXocProfileLinearSRGB);
    chain.controller.flushGraph();
    ImageGPU* linear = chain.run(rect(0, 0, 256, 1));
    ASSERT_NE(linear, nullptr);
    const PixelsGPU pixels(*linear);
    for (int x = 0; x < 256; ++x) {
        const Rgba p = pixels.at(x, 0);
        // The bound is just over one 8-bit step. For x = 128 the curve gives about 0.216, which is
        // 55 of 255, so 54 and 56 still pass and 53 fails.
        ASSERT_NEAR(p[0], to8Bit(srgbToLinear(x / 255.0)), 1.01 / 255.0) << x;
        EXPECT_EQ(p[3], 1.0f);
    }
}

TEST_F(XocProfileCodesFilterGPUTest, ACodeChangeReplacesTheTransformOnce) {
    XocProfileCodesFilterGPU filter;
    GpuChain chain(filter, ramp(), *context_);
    auto run = [&] {
        chain.controller.flushGraph();
        chain.run(rect(0, 0, 256, 1));
    };
    run();
    XocTransform* first = filter.heldTransform();
    // This counts objects, not references: two holders of one transform still make one.
    EXPECT_EQ(Xoc::liveTransforms(), 1u);
    run();
    EXPECT_EQ(filter.heldTransform(), first);

    filter.dstProfile()->setValue(kXocProfileWideRGB);
    run();
    XocTransform* second = filter.heldTransform();
    EXPECT_NE(second, first);
    // The first one was given back by both holders.
    EXPECT_EQ(Xoc::liveTransforms(), 1u);
    // One reference belongs to the filter and one to its inner filter.
    EXPECT_EQ(Xoc::referenceCount(second), 2);
    // Setting the value it already has must not count as a change, so the same transform stays.
    filter.dstProfile()->setValue(kXocProfileWideRGB);
    run();
    EXPECT_EQ(filter.heldTransform(), second);
    // One unknown code is enough for a null result, even when the other is known.
    EXPECT_EQ(XocProfileCodesFilterGPU::buildXocTransformFromCodes(XocFourCC('n', 'o', 'n', 'e'), kXocProfileSRGB),
              nullptr);
}

TEST_F(XocProfileCodesFilterGPUTest, AnUnknownCodeDrawsTheFallback) {
    XocProfileCodesFilterGPU filter;
    filter.srcProfile()->setValue(XocFourCC('n', 'o', 'n', 'e'));
    GpuChain chain(filter,
                   makeImageGPU(PositionExtentInPixelSpace({0, 0}, {32, 32}), ImageGPU::PIXEL_FORMAT_RGBA8,
                                [](int, int) { return Rgba{0.2f, 0.4f, 0.6f, 1.0f}; }),
                   *context_);
    ImageGPU* result = chain.run(rect(0, 0, 32, 32));
    ASSERT_NE(result, nullptr);
    // No transform can be built, yet the run above still delivered an image.
    EXPECT_EQ(filter.heldTransform(), nullptr);
    const PixelsGPU pixels(*result);
    // Pixels 5 and 6 of the row are opaque red while pixel 7 keeps the input's blue of 0.6, so the
    // fallback is a pattern over the image and not a solid fill.
    EXPECT_EQ(pixels.at(5, 5), (Rgba{1, 0, 0, 1}));
    EXPECT_EQ(pixels.at(6, 5), (Rgba{1, 0, 0, 1}));
    EXPECT_NEAR(pixels.at(7, 5)[2], 0.6f, 0.5f / 255.0f);
}

TEST_F(XocProfileCodesFilterGPUTest, RefusesWhatItCannotWork) {
    {
        // This part must come before the registry is cleared, because constructing the filter
        // needs the registered node.
        XocProfileCodesFilterGPU filter;
        Qor::Tidewire::Controller plain;
        EXPECT_EQ(thrownText([&] { filter.setController(plain); }), "pControllerGPU");
    }
    Qor::Tidewire::NodeLibrarian::Instance().clearAll();
    EXPECT_EQ(thrownText([] { XocProfileCodesFilterGPU filter; }), "Enforce node != NULL");
}
