// The image filter base: connectors, CPU output allocation, CPU runs in row slices, cloned
// outputs and the conversion between node target types and target platforms.
#include <gtest/gtest.h>

#include <sstream>

#include "framework/loomrun/controllers/LoomrunController.h"
#include "framework/loomrun/tests/LoomrunTestSupport.h"
#include "framework/pixelhost/SIMDOptimizedFormat.h"
#include "framework/tidewire/Connector.h"

using namespace loomrun_test;
using Qor::LoomrunController;
using Qor::Tidewire::Connect;

namespace {

class ImageFilterTest : public LoomrunTest {};

// A CPU filter whose precision and channel count a test sets, prepared for a compute region.
struct Allocation {
    Allocation(ImageFilter::teOutputPrecisionHint precision, uint64_t channels) : filter("F") {
        filter.setPlatforms(Qor::TARGET_PLATFORM_CPU, Qor::TARGET_PLATFORM_CPU);
        filter.outputPrecisionHintParameter()->setValue(precision);
        filter.setOutputChannels(channels);
        filter.computeRegionParameter()->setValue(rect(3, 4, 5, 2));
    }
    RegionFilter filter;
};

}  // namespace

TEST_F(ImageFilterTest, PrecisionAndChannelsChooseTheCpuFormat) {
    using F = ImageCPU;
    const ImageCPU::tePixelFormat expected[4][4] = {
        {F::PIXEL_FORMAT_LUMINANCE8, F::PIXEL_FORMAT_LUMINANCE16, F::PIXEL_FORMAT_LUMINANCE16F, F::PIXEL_FORMAT_LUMINANCE32F},
        {F::PIXEL_FORMAT_LUMINANCE_ALPHA8, F::PIXEL_FORMAT_LUMINANCE_ALPHA16, F::PIXEL_FORMAT_LUMINANCE_ALPHA16F,
         F::PIXEL_FORMAT_LUMINANCE_ALPHA32F},
        {F::PIXEL_FORMAT_RGB8, F::PIXEL_FORMAT_RGB16, F::PIXEL_FORMAT_RGB16F, F::PIXEL_FORMAT_RGB32F},
        {F::PIXEL_FORMAT_RGBA8, F::PIXEL_FORMAT_RGBA16, F::PIXEL_FORMAT_RGBA16F, F::PIXEL_FORMAT_RGBA32F},
    };
    for (uint64_t channels = 1; channels <= 4; ++channels) {
        for (int precision = 0; precision <= 3; ++precision) {
            SCOPED_TRACE(testing::Message() << channels << " channels, precision " << precision);
            Allocation a(ImageFilter::teOutputPrecisionHint(precision), channels);
            if (precision == 2 && channels <= 2) {
                // The image runtime keeps no CPU images of one or two half-float channels.
                EXPECT_EQ(thrownText([&] { a.filter.allocateOutputImage(); }),
                          "Not implemented: ePixelFormat in pixelSizeBytes().");
                EXPECT_EQ(a.filter.result(), nullptr);
                continue;
            }
            a.filter.allocateOutputImage();
            ASSERT_NE(a.filter.result(), nullptr);
            const ImageCPU& image = *a.filter.result();
            EXPECT_EQ(image.pixelFormat(), expected[channels - 1][precision]);
            EXPECT_EQ(image.positionExtent(), Qor::PositionExtentInPixelSpace({3, 4}, {5, 2}));
            // 32-bit float outputs come in the padded layout compiled kernels read.
            EXPECT_EQ(image.isInSIMDOptimizedFormat(), precision == 3);
        }
    }
    Allocation unspecified(ImageFilter::OUTPUT_PRECISION_UNSPECIFIED, 4);
    EXPECT_EQ(thrownText([&] { unspecified.filter.allocateOutputImage(); }),
              "Not implemented: Data type not supported in ImageFilter::allocateOutputImage()");
    Allocation noChannels(ImageFilter::OUTPUT_PRECISION_8, 0);
    EXPECT_EQ(thrownText([&] { noChannels.filter.allocateOutputImage(); }),
              "Not implemented: pixelFormat not supported in ImageFilter::allocateOutputImage()");
    // Only a CPU output is allocated; the pixel region is computed for every platform.
    Allocation gpu(ImageFilter::OUTPUT_PRECISION_8, 4);
    gpu.filter.setPlatforms(Qor::TARGET_PLATFORM_GPU, Qor::TARGET_PLATFORM_GPU);
    gpu.filter.computeRegionParameter()->setValue(rect(0.5f, 0, 2, 1));
    gpu.filter.allocateOutputImage();
    EXPECT_EQ(gpu.filter.result(), nullptr);
    EXPECT_EQ(gpu.filter.outputPixelRegion(), Qor::PositionExtentInPixelSpace({0, 0}, {3, 1}));
}

// Following the source: the first input image gives format and channels, a precision other than
// "unspecified" still decides the depth.
TEST_F(ImageFilterTest, OutputFollowsTheFirstInputImageWhenAsked) {
    struct Case {
        ImageCPU::tePixelFormat input;
        ImageFilter::teOutputPrecisionHint precision;
        uint64_t fixedChannels;
        ImageCPU::tePixelFormat output;
    };
    const Case cases[] = {
        {ImageCPU::PIXEL_FORMAT_RGB8, ImageFilter::OUTPUT_PRECISION_UNSPECIFIED, 0, ImageCPU::PIXEL_FORMAT_RGB8},
        {ImageCPU::PIXEL_FORMAT_RGB8, ImageFilter::OUTPUT_PRECISION_32F, 0, ImageCPU::PIXEL_FORMAT_RGB32F},
        {ImageCPU::PIXEL_FORMAT_BGRA8, ImageFilter::OUTPUT_PRECISION_UNSPECIFIED, 0, ImageCPU::PIXEL_FORMAT_BGRA8},
        {ImageCPU::PIXEL_FORMAT_LUMINANCE16, ImageFilter::OUTPUT_PRECISION_16, 4, ImageCPU::PIXEL_FORMAT_RGBA16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.input << " at precision " << int(c.precision));
        RegionFilter producer("P");
        RegionFilter f("F", 1);
        Connect(producer.out, f.in(0));
        f.setPlatforms(Qor::TARGET_PLATFORM_CPU, Qor::TARGET_PLATFORM_CPU);
        f.outputPrecisionHintParameter()->setValue(c.precision);
        f.setOutputChannels(c.fixedChannels);
        f.setImageDescInfoFromSource(true);
        f.computeRegionParameter()->setValue(rect(0, 0, 2, 2));
        producer.out.setData(QOR_NEW ImageCPU(c.input, Qor::PositionExtentInPixelSpace({0, 0}, {2, 2}), {}));
        f.in(0).preProcess();
        f.allocateOutputImage();
        EXPECT_EQ(f.result()->pixelFormat(), c.output);
        EXPECT_EQ(f.sourceChannels(), Qor::nChannels(c.output));
        f.flush();
    }
    // Without an input image the precision and channel count decide.
    RegionFilter lonely("L", 1);
    lonely.setPlatforms(Qor::TARGET_PLATFORM_CPU, Qor::TARGET_PLATFORM_CPU);
    lonely.setImageDescInfoFromSource(true);
    lonely.setOutputChannels(3);
    EXPECT_EQ(thrownText([&] { lonely.allocateOutputImage(); }),
              "Not implemented: Data type not supported in ImageFilter::allocateOutputImage()");
    lonely.outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_8);
    lonely.allocateOutputImage();
    EXPECT_EQ(lonely.result()->pixelFormat(), ImageCPU::PIXEL_FORMAT_RGB8);
}

// A bound CPU output is written in place: never replaced by an allocated image, never freed.
TEST_F(ImageFilterTest, BoundCpuOutputIsUsedAndNeverFreed) {
    const Qor::PositionExtentInPixelSpace region({2, 1}, {6, 3});
    ImageCPU host(ImageCPU::PIXEL_FORMAT_RGBA32F, region, {});
    host.initializeToTransparentBlack();
    GradientSource source(rect(2, 1, 6, 3));
    source.setBoundOutputImage(&host);
    LoomrunController controller;
    controller.addNode(&source);
    controller.setImageSink(source);
    controller.computeRegions(rect(0, 0, 100, 100));
    controller.process();
    controller.process();  // a second run writes the same image again
    ASSERT_EQ(source.resultImages.size(), 2u);
    EXPECT_EQ(source.resultImages[0], &host);
    EXPECT_EQ(source.resultImages[1], &host);
    for (int y = 1; y < 4; ++y)
        for (int x = 2; x < 8; ++x) EXPECT_EQ(loadPixel(host, x, y), gradientAt(x, y)) << x << "," << y;
    controller.flushGraph();
    EXPECT_EQ(source.out.data(), &host);
    // An image of the other platform cannot be bound to a CPU output.
    ImageGPU gpu;
    EXPECT_EQ(thrownText([&] { source.setBoundOutputImage(&gpu); }), "a CPU image output is bound to an ImageCPU");
}

// Rows split over the task threads give each pixel once; an empty compute region runs no slice;
// the image of an unlinked output is dropped after the run.
TEST_F(ImageFilterTest, CpuRunsSlicesOverTheComputeRegion) {
    GradientSource source(rect(0, 0, 7, 20));
    AffineFilter sink;
    ImageCPU host(ImageCPU::PIXEL_FORMAT_RGBA32F, Qor::PositionExtentInPixelSpace({0, 0}, {7, 20}), {});
    host.initializeToTransparentBlack();
    sink.setBoundOutputImage(&host);
    Connect(source.out, sink.in);
    LoomrunController controller;
    controller.addNode(&source);
    controller.addNode(&sink);
    controller.setImageSink(sink);
    Qor::Tidewire::Controller::setMinimumGrainSize(7 * 3);  // three rows a slice
    controller.computeRegions(rect(0, 2, 7, 16));
    controller.process();

    // The slices of the sink cover rows 0..15 of its compute region, each once, in grains of 3.
    std::vector<int> covered(16, 0);
    for (auto [begin, end] : sink.slices()) {
        EXPECT_LE(end - begin, 3u);
        for (uint64_t r = begin; r < end; ++r) ++covered[r];
    }
    EXPECT_EQ(covered, std::vector<int>(16, 1));
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 7; ++x) {
            const Qor::float4 expect = y >= 2 && y < 18 ? sink.apply(gradientAt(x, y)) : Qor::float4(0.0f);
            EXPECT_EQ(loadPixel(host, x, y), expect) << x << "," << y;
        }
    // The source's image went to the sink and was dropped after the run.
    EXPECT_FALSE(source.out.hasData());
    EXPECT_FALSE(sink.in.hasData());

    // An empty request leaves nothing to compute.
    source.flush();
    GradientSource empty(rect(0, 0, 4, 4), "Empty");
    LoomrunController other;
    other.addNode(&empty);
    other.setImageSink(empty);
    other.computeRegions(rect(10, 10, 2, 2));
    EXPECT_TRUE(empty.computeRegionParameter()->value().isEmpty());
    other.process();
    EXPECT_EQ(empty.runs(), 1);
    EXPECT_TRUE(empty.slices().empty());
    EXPECT_EQ(empty.rangeToProcess().width, 0u);
}

// Clones carry the main output's image after a run; the main output and each clone feed one
// consumer each.
TEST_F(ImageFilterTest, ClonedOutputsShareTheImage) {
    GradientSource source(rect(0, 0, 4, 4));
    EXPECT_EQ(source.numberOfImageOutputs_DEPRECATED_1_0(), 1u);
    Qor::Tidewire::OutputConnector* clone = source.cloneImageOutput();
    EXPECT_EQ(source.numberOfClonedImageOutputs(), 1u);
    EXPECT_EQ(source.clonedImageOutput(0), clone);
    EXPECT_EQ(clone->name(), source.out.name());
    EXPECT_EQ(clone->node(), &source);
    EXPECT_EQ(source.totalNumberOfAllImageOutputs(), 2u);
    EXPECT_EQ(source.numberOfOutputs(), 2u);
    EXPECT_EQ(thrownText([&] { source.clonedImageOutput(1); }),
              "Range error: iImageOutput < numberOfClonedImageOutputs()");
    EXPECT_EQ(thrownText([&] { source.imageInput(0); }), "Range error: iImageInput < numberOfImageInputs()");

    AffineFilter a("A", 1.0f, 0.0f), b("B", 2.0f, 0.0f);
    RegionFilter join("Join", 2, false);
    Connect(source.out, a.in);
    Connect(*clone, b.in);
    Connect(a.out, join.in(0));
    Connect(b.out, join.in(1));
    // Join only gathers: run the two consumers and look at what they read.
    LoomrunController controller;
    for (ImageFilter* f : std::initializer_list<ImageFilter*>{&source, &a, &b}) controller.addNode(f);
    controller.addNode(&join);
    controller.setImageSink(join);
    controller.computeRegions(rect(0, 0, 4, 4));
    controller.process();
    ASSERT_EQ(a.inputImages.size(), 1u);
    ASSERT_EQ(b.inputImages.size(), 1u);
    EXPECT_EQ(a.inputImages[0], b.inputImages[0]);
    EXPECT_EQ(a.inputImages[0], source.resultImages[0]);
    controller.flushGraph();

    RegionFilter noOutput("N", 0, false);
    EXPECT_EQ(noOutput.numberOfImageOutputs_DEPRECATED_1_0(), 0u);
    EXPECT_EQ(thrownText([&] { noOutput.cloneImageOutput(); }), "Enforce pImageOutput_ != NULL");
}

TEST_F(ImageFilterTest, ConstructionParametersAndPlatforms) {
    RegionFilter f("F", 1);
    EXPECT_EQ(f.name(), "F");
    EXPECT_EQ(f.getInputTargetPlatform(), Qor::TARGET_PLATFORM_UNSET);
    EXPECT_EQ(f.getOutputTargetPlatform(), Qor::TARGET_PLATFORM_UNSET);
    ASSERT_EQ(f.numberOfParameters(), 2u);
    EXPECT_EQ(f.parameter(0)->name(), "ComputeRegion");
    EXPECT_EQ(f.parameter(1)->name(), "OutputPrecisionHint");
    EXPECT_EQ(f.computeRegionParameter()->value(), PositionExtentInWorldSpace());
    EXPECT_EQ(f.outputPrecisionHint(), ImageFilter::OUTPUT_PRECISION_UNSPECIFIED);
    EXPECT_EQ(f.imageInput(Qor::QorString("in0")), &f.in(0));
    EXPECT_EQ(f.imageInput(Qor::QorString("missing")), nullptr);
    EXPECT_FALSE(f.willRunInHardware());
    EXPECT_EQ(f.loomrunController(), nullptr);
    LoomrunController controller;
    controller.addNode(&f);
    EXPECT_EQ(f.loomrunController(), &controller);

    // Node target types and target platforms mean the same with opposite numbers.
    EXPECT_EQ(Qor::targetPlatformOf(Qor::Tidewire::eNodeTargetGPU), Qor::TARGET_PLATFORM_GPU);
    EXPECT_EQ(Qor::targetPlatformOf(Qor::Tidewire::eNodeTargetCPU), Qor::TARGET_PLATFORM_CPU);
    EXPECT_EQ(Qor::nodeTargetTypeOf(Qor::TARGET_PLATFORM_GPU), Qor::Tidewire::eNodeTargetGPU);
    EXPECT_EQ(Qor::nodeTargetTypeOf(Qor::TARGET_PLATFORM_CPU), Qor::Tidewire::eNodeTargetCPU);
    EXPECT_THROW(Qor::nodeTargetTypeOf(Qor::TARGET_PLATFORM_UNSET), Qor::InternalException);

    std::ostringstream text;
    f.setRegionOfInterest(rect(1, 2, 3, 4));
    f.debugWrite(text);
    EXPECT_NE(text.str().find("  ROI: (1, 2) (3 x 4)\n  DOD: (0, 0) (0 x 0)\n  use the default output pixel extent\n"),
              std::string::npos)
        << text.str();
}
