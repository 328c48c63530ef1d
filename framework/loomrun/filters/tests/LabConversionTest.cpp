// The Lab conversion nodes: the conversions against the textbook formulas evaluated in double
// precision here, the stored values after the writer's clamping, and runs in row slices.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "framework/loomrun/controllers/LoomrunController.h"
#include "framework/loomrun/filters/LABToRGBCPU.h"
#include "framework/loomrun/filters/LabColor.h"
#include "framework/loomrun/filters/RGBToLABCPU.h"
#include "framework/loomrun/sources/ImageCPUInput.h"
#include "framework/loomrun/sources/ImageCPUOutput.h"
#include "framework/loomrun/tests/LoomrunTestSupport.h"
#include "framework/tidewire/Connector.h"

using namespace loomrun_test;
using Qor::float4;
using Qor::ImageCPUInput;
using Qor::ImageCPUOutput;
using Qor::LoomrunController;
using Qor::PositionExtentInPixelSpace;
using Qor::Tidewire::Connect;

namespace {

class LabConversionTest : public LoomrunTest {};

// sRGB (D65) to L*a*b* / 100 as the textbook writes it, in double precision, for values in
// [0, 1].
std::array<double, 3> referenceLab(double r, double g, double b) {
    auto decode = [](double v) { return v > 0.04045 ? std::pow((v + 0.055) / 1.055, 2.4) : v / 12.92; };
    r = decode(r), g = decode(g), b = decode(b);
    // X and Z are divided by the white point's values. The white point's Y is 1, so y below needs
    // no division.
    const double x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047;
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    const double z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883;
    // The straight piece replaces the cube root near 0, where its slope grows without bound. At t
    // = 0 it gives 16/116, which makes L exactly the 116 * 16/116 - 16 = 0 that black needs.
    auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0; };
    return {(116.0 * f(y) - 16.0) / 100.0, 500.0 * (f(x) - f(y)) / 100.0, 200.0 * (f(y) - f(z)) / 100.0};
}

// CPU source -> converter(s) -> CPU sink over `image`, for the world region `roi`.
struct ConversionGraph {
    // The image and the converters stay the caller's and must outlive the graph. The whole chain
    // is connected and the sink set before the regions are computed.
    ConversionGraph(ImageCPU& image, std::initializer_list<ImageFilter*> converters, const PositionExtentInWorldSpace& roi)
        : nodes(converters) {
        source.setImageCPUWithNoOwnership(&image);
        // The output that the next node reads from. It moves along with the loop, so the
        // converters run in list order and the sink is joined to the last one.
        Qor::Tidewire::OutputConnector* previous = source.imageOutput();
        controller.addNode(&source);
        for (ImageFilter* f : nodes) {
            Connect(*previous, *f->imageInput(0));
            previous = f->imageOutput();
            controller.addNode(f);
        }
        Connect(*previous, *sink.imageInput(0));
        controller.addNode(&sink);
        controller.setImageSink(sink);
        controller.computeRegions(roi);
    }
    // The result is reached through the sink, so the tests read or copy what they need before they
    // flush the graph or let it go.
    const ImageCPU* run() {
        source.emit();
        controller.process();
        return sink.getImageCPU();
    }
    ImageCPUInput source;
    std::vector<ImageFilter*> nodes;
    ImageCPUOutput sink;
    // Declared last and so destroyed first, while the source and sink it was given still exist.
    LoomrunController controller;
};

// Builds an image one row high with a column per pixel. The flat index i * 4 + c relies on that
// single row, since no row stride enters into it.
ImageCPU rgba8(const std::vector<std::array<uint8_t, 4>>& pixels) {
    ImageCPU image(ImageCPU::PIXEL_FORMAT_RGBA8, PositionExtentInPixelSpace({0, 0}, {int32_t(pixels.size()), 1}), {1, 1});
    for (std::size_t i = 0; i < pixels.size(); ++i)
        for (int c = 0; c < 4; ++c) image.pixels()[i * 4 + c] = pixels[i][c];
    return image;
}

}  // namespace

TEST_F(LabConversionTest, ConversionsFollowTheFormulas) {
    // White, black, the primaries and a few mixed colours against the double-precision formulas.
    const float samples[][3] = {{1, 1, 1}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1},
                                {0.5f, 0.25f, 0.75f}, {0.02f, 0.03f, 0.01f}, {0.9f, 0.6f, 0.1f}};
    // The sample (0.02, 0.03, 0.01) lies wholly below 0.04045 and so takes the linear branch of
    // the decoding; the others reach the power branch or its ends. Alpha is 0.5 throughout and
    // must come through both conversions exactly.
    for (const auto& s : samples) {
        const float4 lab = Qor::convertRGBToLAB(float4(s[0], s[1], s[2], 0.5f));
        const auto expected = referenceLab(s[0], s[1], s[2]);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(lab[c], expected[c], 2e-4) << s[0] << " " << s[1] << " " << s[2];
        EXPECT_EQ(lab[3], 0.5f);
        // The unclamped round trip returns the colour; the two matrices, given to four decimals,
        // are inverses only to about 2e-5, which the encoding's slope of 12.92 near 0 enlarges.
        const float4 back = Qor::convertLABToRGB(lab);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(back[c], s[c], 4e-4) << s[0] << " " << s[1] << " " << s[2];
        EXPECT_EQ(back[3], 0.5f);
    }
    const float4 red = Qor::convertRGBToLAB(float4(1, 0, 0, 1));
    // Fixed numbers for red, independent of referenceLab, so a mistake made in both the conversion
    // and the reference would still show.
    EXPECT_NEAR(red[0], 0.53233f, 1e-4);
    EXPECT_NEAR(red[1], 0.80109f, 1e-4);
    EXPECT_NEAR(red[2], 0.67220f, 1e-4);

    // Negative inputs mirror their absolute values, component by component, both ways.
    for (const float4 v : {float4(0.3f, 0.6f, 0.9f, 1), float4(0.01f, 0.5f, 0.02f, 1)}) {
        // Alpha keeps its sign; the mirroring concerns the three colour components. The
        // comparisons below are exact because a change of sign costs no precision.
        const float4 negative(-v[0], -v[1], -v[2], v[3]);
        const float4 a = Qor::convertRGBToLAB(v), b = Qor::convertRGBToLAB(negative);
        const float4 c = Qor::convertLABToRGB(a), d = Qor::convertLABToRGB(float4(-a[0], -a[1], -a[2], a[3]));
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(b[i], -a[i]) << i;
            EXPECT_EQ(d[i], -c[i]) << i;
        }
    }
}

TEST_F(LabConversionTest, StoredValuesAreClampedInEveryOutputPrecision) {
    // The alphas 128 and 7 differ from full opacity, so an output that simply wrote 1 would fail.
    ImageCPU image = rgba8({{255, 255, 255, 255}, {0, 0, 0, 128}, {255, 0, 0, 255}, {0, 255, 0, 7}, {0, 0, 255, 255}});
    for (auto hint : {ImageFilter::OUTPUT_PRECISION_8, ImageFilter::OUTPUT_PRECISION_16F, ImageFilter::OUTPUT_PRECISION_32F}) {
        SCOPED_TRACE(hint);
        Qor::RGBToLABCPU toLab;
        EXPECT_EQ(toLab.name(), Qor::QorString("Qor::RGBToLABCPU"));
        toLab.outputPrecisionHintParameter()->setValue(hint);
        ConversionGraph graph(image, {&toLab}, infiniteRegion());
        const ImageCPU* lab = graph.run();
        ASSERT_NE(lab, nullptr);
        // Truncation to 8 bits loses less than one step of 1/255, which is the tolerance there.
        // The floating-point outputs get a tighter one.
        const float tolerance = hint == ImageFilter::OUTPUT_PRECISION_8 ? 1.0f / 255.0f : 1e-3f;
        auto expectPixel = [&](int x, float4 expected) {
            const float4 v = loadPixel(*lab, x, 0);
            for (int c = 0; c < 4; ++c) EXPECT_NEAR(v[c], expected[c], tolerance) << "pixel " << x << " channel " << c;
        };
        expectPixel(0, float4(1, 0, 0, 1));
        expectPixel(1, float4(0, 0, 0, 128 / 255.0f));
        // Green's negative a and blue's negative b are stored as 0.
        const float4 green = Qor::convertRGBToLAB(float4(0, 1, 0, 1)), blue = Qor::convertRGBToLAB(float4(0, 0, 1, 1));
        // Makes sure that the unclamped values are far below 0, so that the zeros expected next
        // can come from clamping and not from the tolerance.
        EXPECT_LT(green[1], -0.86f);
        EXPECT_LT(blue[2], -1.07f);
        expectPixel(3, float4(green[0], 0, std::min(green[2], 1.0f), 7 / 255.0f));
        expectPixel(4, float4(blue[0], std::min(blue[1], 1.0f), 0, 1));
        // Red is pixel 2, bytes 8 to 11. Its components give 0.53233 * 255 = 135.7, 0.80109 * 255
        // = 204.3 and 0.67220 * 255 = 171.4. The first tells truncation from rounding, which would
        // store 136.
        if (hint == ImageFilter::OUTPUT_PRECISION_8) {
            // Red as stored: each component times 255, truncated.
            EXPECT_EQ(std::vector<uint8_t>(lab->pixels() + 8, lab->pixels() + 12),
                      (std::vector<uint8_t>{135, 204, 171, 255}));
        }
        graph.controller.flushGraph();
    }
}

TEST_F(LabConversionTest, FormatsTheReaderDoesNotHandleAreRefused) {
    for (auto format : {ImageCPU::PIXEL_FORMAT_LUMINANCE8, ImageCPU::PIXEL_FORMAT_RGBA16}) {
        ImageCPU image(format, PositionExtentInPixelSpace({0, 0}, {2, 2}), {1, 1});
        image.initializeToTransparentBlack();
        Qor::LABToRGBCPU toRgb;
        // Built outside thrownText: connecting the nodes and computing regions has to succeed for
        // these formats, and the refusal comes when the graph runs.
        ConversionGraph graph(image, {&toRgb}, infiniteRegion());
        // The slices' failure reaches the caller with the reader's text.
        EXPECT_THAT(thrownText([&] { graph.run(); }), ::testing::EndsWith("Invalid input image type"));
        graph.controller.flushGraph();
    }
}

TEST_F(LabConversionTest, RegionsOffTheOriginReadAndWriteTheirOwnPixels) {
    // A 6 x 4 float image at (10, 20); the output covers only (12, 21)-(14, 23).
    ImageCPU image(ImageCPU::PIXEL_FORMAT_RGBA32F, PositionExtentInPixelSpace({10, 20}, {6, 4}), {1, 1});
    // Red varies with x and green with y, so a pixel read from the wrong place has the wrong
    // colour. The output's first pixel, (12, 21), holds 2/6 and 1/4.
    for (int y = 20; y < 24; ++y)
        for (int x = 10; x < 16; ++x) storePixel(image, x, y, float4((x - 10) / 6.0f, (y - 20) / 4.0f, 0.5f, 1.0f));
    Qor::RGBToLABCPU toLab;
    ConversionGraph graph(image, {&toLab}, rect(12, 21, 2, 2));
    const ImageCPU* lab = graph.run();
    ASSERT_NE(lab, nullptr);
    // The result keeps its place in the world instead of starting at 0, which is why the loop
    // below can load from both images with the same x and y.
    EXPECT_EQ(lab->positionExtent(), PositionExtentInPixelSpace({12, 21}, {2, 2}));
    for (int y = 21; y < 23; ++y)
        for (int x = 12; x < 14; ++x) {
            float4 expected = Qor::convertRGBToLAB(loadPixel(image, x, y));
            // The conversion itself does not clamp but the writer does, so the expected value is
            // clamped before the exact comparison.
            for (int c = 0; c < 4; ++c) expected[c] = std::clamp(expected[c], 0.0f, 1.0f);
            EXPECT_EQ(loadPixel(*lab, x, y), expected) << x << "," << y;
        }
    graph.controller.flushGraph();
}

TEST_F(LabConversionTest, SlicedRunsEqualTheSingleSliceRun) {
    ImageCPU image(ImageCPU::PIXEL_FORMAT_RGBA8, PositionExtentInPixelSpace({-3, 5}, {37, 29}), {1, 1});
    // The product wraps modulo 256 and i / 7 shifts the pattern along, so rows and slices differ.
    // Byte 7, for example, is 259 + 1 = 260, stored as 4. Alpha varies too.
    for (uint64_t i = 0; i < image.byteSize(); ++i) image.pixels()[i] = uint8_t(i * 37 + i / 7);
    // Converters and graph are built anew for each run, so nothing carries over between them. The
    // pixels are returned by value because the result image goes away with the graph.
    auto runOnce = [&](bool singleSlice) {
        Qor::RGBToLABCPU toLab;
        Qor::LABToRGBCPU toRgb;
        // Float values between the two converters keep small differences that truncation to 8 bits
        // could hide.
        toLab.outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_32F);
        ConversionGraph graph(image, {&toLab, &toRgb}, infiniteRegion());
        graph.controller.setSingleThreadMode(singleSlice);
        // A static setting, not one of this controller. Both runs set the same value, so the
        // single-thread mode is the one thing that differs between them.
        Qor::Tidewire::Controller::setMinimumGrainSize(1);
        const ImageCPU* result = graph.run();
        // The pixels only: the padding of float rows holds whatever the memory held.
        std::vector<float4> pixels;
        for (int y = 5; y < 34; ++y)
            for (int x = -3; x < 34; ++x) pixels.push_back(loadPixel(*result, x, y));
        graph.controller.flushGraph();
        return pixels;
    };
    const std::vector<float4> sliced = runOnce(false);
    // The comparison is exact, with no tolerance: how the rows are divided must not change a
    // single value.
    EXPECT_EQ(sliced, runOnce(true));
}
