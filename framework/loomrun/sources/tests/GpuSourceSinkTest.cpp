// The GPU source and sink on a real llvmpipe context: the emitting protocol, the changed-buffer
// flag, the generated region, the texture format of loads, ownership and release, and what the
// sink takes from a graph.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "framework/loomrun/controllers/LoomrunController.h"
#include "framework/loomrun/filters/CPU2GPU.h"
#include "framework/loomrun/sources/ImageCPUInput.h"
#include "framework/loomrun/sources/ImageGPUInput.h"
#include "framework/loomrun/sources/ImageGPUOutput.h"
#include "framework/loomrun/tests/LoomrunTestSupport.h"
#include "framework/tidewire/Connector.h"

using namespace loomrun_test;
using Qor::ImageGPUInput;
using Qor::ImageGPUOutput;
using Qor::LoomrunController;
using Qor::PixelExtentInWorldSpace;
using Qor::PositionExtentInPixelSpace;
using Qor::Tidewire::Connect;

namespace {

class GpuSourceSinkTest : public LoomrunGlTest {};

// The source with its protected parts open to the tests.
class TestGpuSource : public ImageGPUInput {
public:
    using ImageGPUInput::ConvertToPixelFormatGL;
    using ImageGPUInput::recommendedImageGPUPixelFormat;
    void setHint(ImageFilter::teOutputPrecisionHint hint) { outputPrecisionHintParameter()->setValue(hint); }
};

ImageGPU* newImage(const PositionExtentInPixelSpace& rect, PixelExtentInWorldSpace pixelExtent = {1.0f, 1.0f}) {
    return QOR_NEW ImageGPU(rect, ImageGPU::PIXEL_FORMAT_RGBA8, pixelExtent, true);
}

const PositionExtentInPixelSpace kRect({2, 3}, {4, 2});

}  // namespace

TEST_F(GpuSourceSinkTest, SourceIsReadyOncePerEmit) {
    ImageGPUInput source;
    EXPECT_TRUE(source.canEmit());
    EXPECT_FALSE(source.isReady());
    source.emit();
    // Armed but empty: the run refuses.
    EXPECT_TRUE(source.isReady());
    EXPECT_EQ(thrownText([&] { source.process(); }), "imageDataPtr_.hasData()");

    source.setImageGPU(newImage(kRect));
    source.process();
    // The output carries the held image itself, and the source is disarmed.
    ASSERT_TRUE(source.imageOutput()->hasData());
    EXPECT_EQ(source.imageOutput()->data(), source.getImageGPU());
    EXPECT_FALSE(source.isReady());
    source.flush();
    EXPECT_FALSE(source.isReady());
    source.emit();
    EXPECT_TRUE(source.isReady());
    source.process();
    // Armed again but the output still holds the last hand-out.
    source.emit();
    EXPECT_FALSE(source.isReady());
    source.flush();
    EXPECT_TRUE(source.isReady());
}

TEST_F(GpuSourceSinkTest, BufferChangedIsOneShotPerSetCall) {
    ImageGPUInput source;
    EXPECT_FALSE(source.hasBufferChanged());
    source.setImageGPU(newImage(kRect));
    EXPECT_TRUE(source.hasBufferChanged());
    EXPECT_FALSE(source.hasBufferChanged());
    ImageGPU borrowed(kRect, ImageGPU::PIXEL_FORMAT_RGBA8, {1.0f, 1.0f}, true);
    source.setImageGPUWithNoOwnership(&borrowed);
    EXPECT_TRUE(source.hasBufferChanged());
    EXPECT_FALSE(source.hasBufferChanged());
    // Loads and clear leave the flag alone.
    const std::vector<uint8_t> pixels(4 * 4 * 2, 7);
    source.load8BitUnsignedImageData(pixels.data(), kRect, {1.0f, 1.0f}, Qor::PIXEL_FORMAT_RGBA, 0);
    source.clear();
    EXPECT_FALSE(source.hasBufferChanged());
    EXPECT_EQ(source.getImageGPU(), nullptr);
}

TEST_F(GpuSourceSinkTest, GeneratedRegionFollowsTheImageUntilSet) {
    ImageGPUInput source;
    EXPECT_EQ(source.generated({}), PositionExtentInWorldSpace());
    source.setImageGPU(newImage(kRect, {0.5f, 2.0f}));
    EXPECT_EQ(source.generated({}), rect(1.0f, 6.0f, 2.0f, 4.0f));
    source.setImageGPU(newImage(PositionExtentInPixelSpace({0, 0}, {3, 3})));
    EXPECT_EQ(source.generated({}), rect(0, 0, 3, 3));
    EXPECT_EQ(source.width(), 3u);
    EXPECT_EQ(source.offset(), Qor::int2(0, 0));

    source.setGeneratedRegion(rect(10, 10, 1, 1));
    source.setImageGPU(newImage(kRect));
    EXPECT_EQ(source.generated({}), rect(10, 10, 1, 1));
    EXPECT_EQ(source.size(), Qor::int2(4, 2));
    EXPECT_EQ(source.offsetX(), 2);
    EXPECT_EQ(source.offsetY(), 3);
    EXPECT_EQ(source.height(), 2u);
}

TEST_F(GpuSourceSinkTest, AccessorsWithoutAnImageRefuse) {
    ImageGPUInput source;
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { source.width(); }, [&] { source.height(); }, [&] { source.size(); },
             [&] { source.offsetX(); }, [&] { source.offsetY(); }, [&] { source.offset(); }})
        EXPECT_EQ(thrownText(call), "No ImageGPU set yet.");
}

TEST_F(GpuSourceSinkTest, LoadsChooseTheTextureFormatByHint) {
    TestGpuSource source;
    const std::vector<uint16_t> data(4 * 4 * 2, 0x3c00);
    const std::vector<float> floats(4 * 4 * 2, 0.5f);
    auto formatAfter = [&](auto load) {
        load();
        return source.getImageGPU()->pixelFormat();
    };
    // Unspecified: each load's own format.
    EXPECT_EQ(formatAfter([&] { source.load16BitUnsignedImageData(data.data(), kRect, {1, 1}, Qor::PIXEL_FORMAT_RGBA, 0); }),
              ImageGPU::PIXEL_FORMAT_RGBA16F);
    EXPECT_EQ(formatAfter([&] { source.load32BitFloatImageData(floats.data(), kRect, {1, 1}, Qor::PIXEL_FORMAT_RGBA, 0); }),
              ImageGPU::PIXEL_FORMAT_RGBA32F);
    source.setHint(ImageFilter::OUTPUT_PRECISION_8);
    EXPECT_EQ(formatAfter([&] { source.load16BitUnsignedImageData(data.data(), kRect, {1, 1}, Qor::PIXEL_FORMAT_RGBA, 0); }),
              ImageGPU::PIXEL_FORMAT_RGBA8);
    EXPECT_EQ(formatAfter([&] { source.load32BitFloatImageData(floats.data(), kRect, {1, 1}, Qor::PIXEL_FORMAT_RGBA, 0); }),
              ImageGPU::PIXEL_FORMAT_RGBA8);
    source.setHint(ImageFilter::OUTPUT_PRECISION_16F);
    EXPECT_EQ(formatAfter([&] { source.load16BitFloatImageData(data.data(), kRect, {1, 1}, Qor::PIXEL_FORMAT_RGBA, 0); }),
              ImageGPU::PIXEL_FORMAT_RGBA16F);
    EXPECT_EQ(source.recommendedImageGPUPixelFormat(ImageGPU::PIXEL_FORMAT_RGBA32F), ImageGPU::PIXEL_FORMAT_RGBA16F);

    // Refused hints and layouts leave the node's image as it was.
    const ImageGPU* kept = source.getImageGPU();
    for (auto hint : {ImageFilter::OUTPUT_PRECISION_32F, ImageFilter::OUTPUT_PRECISION_16}) {
        source.setHint(hint);
        EXPECT_EQ(thrownText([&] {
                      source.load16BitUnsignedImageData(data.data(), kRect, {1, 1}, Qor::PIXEL_FORMAT_RGBA, 0);
                  }),
                  "Invalid output precision hint.");
        EXPECT_EQ(source.getImageGPU(), kept);
    }
    source.setHint(ImageFilter::OUTPUT_PRECISION_UNSPECIFIED);
    for (bool deprecated : {false, true}) {
        EXPECT_EQ(thrownText([&] {
                      if (deprecated) {
                          source.load32BitFloatImageData_DEPRECATED_2_0(floats.data(), kRect, {1, 1},
                                                                        static_cast<Qor::tePixelFormat>(4), 0);
                      } else {
                          source.load32BitFloatImageData(floats.data(), kRect, {1, 1}, static_cast<Qor::tePixelFormat>(4), 0);
                      }
                  }),
                  "Invalid pixel format.");
        // A row length below the width would read past the caller's rows.
        EXPECT_EQ(thrownText([&] {
                      if (deprecated) {
                          source.load32BitFloatImageData_DEPRECATED_2_0(floats.data(), kRect, {1, 1},
                                                                        Qor::PIXEL_FORMAT_RGBA, 3);
                      } else {
                          source.load32BitFloatImageData(floats.data(), kRect, {1, 1}, Qor::PIXEL_FORMAT_RGBA, 3);
                      }
                  }),
                  "srcWidth >= imageWidth");
        EXPECT_EQ(source.getImageGPU(), kept);
    }
    EXPECT_EQ(source.ConvertToPixelFormatGL(Qor::PIXEL_FORMAT_BGRA), GLenum(GL_BGRA));
    EXPECT_EQ(source.ConvertToPixelFormatGL(Qor::PIXEL_FORMAT_LUMINANCE), GLenum(GL_LUMINANCE));
    EXPECT_EQ(thrownText([&] { source.ConvertToPixelFormatGL(static_cast<Qor::tePixelFormat>(-1)); }),
              "Invalid pixel format.");
}

TEST_F(GpuSourceSinkTest, ReleaseFollowsOwnership) {
    ImageGPUInput source;
    EXPECT_EQ(source.releaseImageGPU(), nullptr);

    ImageGPU* owned = newImage(kRect);
    source.setImageGPU(owned);
    // Setting the image already held keeps one holder: nothing is freed twice.
    source.setImageGPU(owned);
    EXPECT_EQ(source.releaseImageGPU(), owned);
    EXPECT_EQ(source.getImageGPU(), nullptr);
    Qor::deleteTagged(owned);

    ImageGPU borrowed(kRect, ImageGPU::PIXEL_FORMAT_RGBA8, {1.0f, 1.0f}, true);
    source.setImageGPUWithNoOwnership(&borrowed);
    EXPECT_EQ(thrownText([&] { source.releaseImageGPU(); }), "Enforce deleter != NULL");
    EXPECT_EQ(source.getImageGPU(), &borrowed);

    // After a run the output still shares the image: the source lets go of it, and the output
    // frees it when it is flushed (the allocator counts confirm it).
    source.setImageGPU(newImage(kRect));
    source.emit();
    source.process();
    EXPECT_EQ(thrownText([&] { source.releaseImageGPU(); }), "wasReleased");
    EXPECT_EQ(source.getImageGPU(), nullptr);
    EXPECT_TRUE(source.imageOutput()->hasData());
    source.flush();
}

TEST_F(GpuSourceSinkTest, SinkTakesTheImageOfAGraphAndHandsItOver) {
    std::vector<float> pixels(4 * 2 * 4, 0.25f);
    Qor::ImageCPUInput source;
    source.load32BitFloatImageData(pixels.data(), kRect, {1, 1}, Qor::PIXEL_FORMAT_RGBA, 0);
    Qor::CPU2GPU upload;
    auto* sink = QOR_NEW ImageGPUOutput("Result", "In");
    EXPECT_EQ(sink->name(), Qor::QorString("Result"));
    EXPECT_NE(sink->imageInput(Qor::QorString("In")), nullptr);
    Connect(*source.imageOutput(), *upload.imageInput(0));
    Connect(*upload.imageOutput(), *sink->imageInput(0));
    LoomrunController controller;
    for (ImageFilter* f : {static_cast<ImageFilter*>(&source), static_cast<ImageFilter*>(&upload),
                           static_cast<ImageFilter*>(sink)})
        controller.addNode(f);
    controller.setImageSink(*sink);
    controller.setContextGPU(*context_);
    controller.computeRegions(infiniteRegion());
    EXPECT_EQ(sink->releaseImageGPU(), nullptr);

    source.emit();
    controller.process();
    ImageGPU* result = sink->getImageGPU();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->positionExtent(), kRect);
    EXPECT_EQ(readBack(*result)[0], 0.25f);
    // The image went from the upload's output into the sink without a copy, and left the input.
    EXPECT_FALSE(sink->imageInput(0)->hasData());

    // A second run replaces the unreleased result, which is then freed.
    source.emit();
    controller.process();
    EXPECT_NE(sink->getImageGPU(), nullptr);
    result = sink->releaseImageGPU();
    EXPECT_NE(result, nullptr);
    EXPECT_EQ(sink->releaseImageGPU(), nullptr);
    EXPECT_EQ(sink->getImageGPU(), nullptr);
    // Deleting the sink leaves the released image alone.
    controller.removeAllNodes();
    sink->disconnect();
    Qor::deleteTagged(sink);
    EXPECT_EQ(readBack(*result)[5], 0.25f);
    Qor::deleteTagged(result);
    source.flush();
}

TEST_F(GpuSourceSinkTest, SourceLinkedStraightToTheSinkIsRefused) {
    ImageGPUInput source;
    ImageGPUOutput sink;
    source.setImageGPU(newImage(kRect));
    Connect(*source.imageOutput(), *sink.imageInput(0));
    LoomrunController controller;
    controller.addNode(&source);
    controller.addNode(&sink);
    controller.setImageSink(sink);
    controller.setContextGPU(*context_);
    controller.computeRegions(infiniteRegion());
    source.emit();
    // The sink must own its image, but the source still holds it: the pull would copy a GPU
    // image, which the image runtime refuses.
    EXPECT_EQ(thrownText([&] { controller.process(); }), "Not implemented: no copying of ImageGPU allowed");
    EXPECT_EQ(sink.getImageGPU(), nullptr);
    controller.flushGraph();
}
