// The CPU source and sink (no OpenGL): wrapping caller memory without a copy, the formats of the
// wrappers, ownership modes and release, and what the sink keeps after a run.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "framework/loomrun/controllers/LoomrunController.h"
#include "framework/loomrun/sources/ImageCPUInput.h"
#include "framework/loomrun/sources/ImageCPUOutput.h"
#include "framework/loomrun/tests/LoomrunTestSupport.h"
#include "framework/tidewire/Connector.h"

using namespace loomrun_test;
using Qor::ImageCPUInput;
using Qor::ImageCPUOutput;
using Qor::LoomrunController;
using Qor::PositionExtentInPixelSpace;
using Qor::Tidewire::Connect;

namespace {

class CpuSourceSinkTest : public LoomrunTest {};

// Six pixels of at most four channels make 24 elements, so the 64-element buffers below cover
// every layout. The non-zero position makes a lost offset show up when rectangles are compared.
const PositionExtentInPixelSpace kRect({1, 2}, {3, 2});

// The test owns the returned image until a source takes it over; one that stays with or returns to
// the test is freed with Qor::deleteTagged.
ImageCPU* newImage() { return QOR_NEW ImageCPU(ImageCPU::PIXEL_FORMAT_RGBA8, kRect, {1.0f, 1.0f}); }

}  // namespace

TEST_F(CpuSourceSinkTest, LoadsWrapTheCallersRows) {
    ImageCPUInput source;
    // Sized for the wider of the two loads: 480 rows of 1024 floats.
    std::vector<float> rows(1024 * 480, 0.5f);
    const PositionExtentInPixelSpace region({0, 0}, {640, 480});
    source.load32BitFloatImageData(rows.data(), region, {1, 1}, Qor::PIXEL_FORMAT_LUMINANCE, 0);
    const ImageCPU* image = source.getImageCPU();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->pixelFormat(), ImageCPU::PIXEL_FORMAT_LUMINANCE32F);
    // Equal addresses prove that no pixels were copied, so the rows must stay alive while the
    // wrapper is read.
    EXPECT_EQ(image->pixels(), reinterpret_cast<const uint8_t*>(rows.data()));
    EXPECT_FALSE(image->ownsMemory());
    // Row length 0 means the region's width: 640 floats of 4 bytes give a stride of 2560.
    EXPECT_EQ(image->rowStride(), 640u * 4u);
    EXPECT_EQ(source.size(), Qor::ExtentInPixelSpace(640, 480));
    source.load32BitFloatImageData(rows.data(), region, {1, 1}, Qor::PIXEL_FORMAT_LUMINANCE, 1024);
    // The stride follows the row length, 1024 * 4 = 4096 bytes, while the extent stays at 640
    // pixels.
    EXPECT_EQ(source.getImageCPU()->rowStride(), 4096u);
    EXPECT_EQ(source.getImageCPU()->extent(), Qor::ExtentInPixelSpace(640, 480));
}

TEST_F(CpuSourceSinkTest, WrapperFormatsFollowLayoutAndDepth) {
    using F = ImageCPU;
    struct Case {
        Qor::tePixelFormat layout;
        ImageCPU::tePixelFormat f8, f16, f32;
    };
    // Only the 8-bit column tells BGRA from RGBA; at 16 and 32F both layouts expect the same
    // wrapper format, so pixelFormat() no longer shows the channel order.
    const Case cases[] = {
        {Qor::PIXEL_FORMAT_BGRA, F::PIXEL_FORMAT_BGRA8, F::PIXEL_FORMAT_RGBA16, F::PIXEL_FORMAT_RGBA32F},
        {Qor::PIXEL_FORMAT_RGBA, F::PIXEL_FORMAT_RGBA8, F::PIXEL_FORMAT_RGBA16, F::PIXEL_FORMAT_RGBA32F},
        {Qor::PIXEL_FORMAT_RGB, F::PIXEL_FORMAT_RGB8, F::PIXEL_FORMAT_RGB16, F::PIXEL_FORMAT_RGB32F},
        {Qor::PIXEL_FORMAT_LUMINANCE, F::PIXEL_FORMAT_LUMINANCE8, F::PIXEL_FORMAT_LUMINANCE16,
         F::PIXEL_FORMAT_LUMINANCE32F},
    };
    std::vector<uint8_t> bytes(64);
    std::vector<uint16_t> shorts(64);
    std::vector<float> floats(64);
    ImageCPUInput source;
    for (const Case& c : cases) {
        source.load8BitUnsignedImageData(bytes.data(), kRect, {1, 1}, c.layout, 0);
        EXPECT_EQ(source.getImageCPU()->pixelFormat(), c.f8) << c.layout;
        // The channel count depends on the layout and not on the depth, so one check per layout is
        // enough.
        EXPECT_EQ(source.getNumChannelsOutput(), c.layout == Qor::PIXEL_FORMAT_RGB         ? 3u
                                                 : c.layout == Qor::PIXEL_FORMAT_LUMINANCE ? 1u
                                                                                           : 4u);
        source.load16BitUnsignedImageData(shorts.data(), kRect, {1, 1}, c.layout, 0);
        EXPECT_EQ(source.getImageCPU()->pixelFormat(), c.f16) << c.layout;
        source.load32BitFloatImageData(floats.data(), kRect, {1, 1}, c.layout, 0);
        EXPECT_EQ(source.getImageCPU()->pixelFormat(), c.f32) << c.layout;
    }
    // Refused loads keep the image.
    const ImageCPU* kept = source.getImageCPU();
    // 4 is the first value past PIXEL_FORMAT_LUMINANCE.
    EXPECT_EQ(thrownText([&] {
                  source.load8BitUnsignedImageData(bytes.data(), kRect, {1, 1}, static_cast<Qor::tePixelFormat>(4), 0);
              }),
              "Invalid pixel format.");
    // A row length of 2 is less than the 3-pixel width of kRect.
    EXPECT_EQ(thrownText([&] {
                  source.load8BitUnsignedImageData(bytes.data(), kRect, {1, 1}, Qor::PIXEL_FORMAT_RGBA, 2);
              }),
              "capacityExtent() must not be smaller than extent()");
    // Layout and row length are valid here, so the refusal comes from the half-float type alone.
    EXPECT_EQ(thrownText([&] {
                  source.load16BitFloatImageData(shorts.data(), kRect, {1, 1}, Qor::PIXEL_FORMAT_RGBA, 0);
              }),
              "load16BitFloatImageData not supported for the CPU input connector");
    EXPECT_EQ(source.getImageCPU(), kept);
}

TEST_F(CpuSourceSinkTest, OwnershipModesAndRelease) {
    ImageCPUInput source;
    EXPECT_EQ(source.releaseImageCPU(), nullptr);
    // Unlike the release, which answers null, the accessors throw on an empty source, each with
    // its own text.
    EXPECT_EQ(thrownText([&] { source.getNumChannelsOutput(); }), "im");
    EXPECT_EQ(thrownText([&] { source.width(); }), "No ImageCPU set yet.");

    // Releasable: replacing it is refused until it is released.
    ImageCPU* a = newImage();
    ImageCPU* b = newImage();
    source.setImageCPU(a);
    // A refused set takes nothing over: b still belongs to the test and can be set further down.
    EXPECT_EQ(thrownText([&] { source.setImageCPU(b); }), "ImageCPU already set on input");
    std::vector<uint8_t> bytes(64);
    EXPECT_EQ(thrownText([&] { source.load8BitUnsignedImageData(bytes.data(), kRect, {1, 1}, Qor::PIXEL_FORMAT_RGBA, 0); }),
              "ImageCPU already set on input");
    EXPECT_EQ(source.getImageCPU(), a);
    // Releasing returns a to the test and also lifts the refusal, so b can follow.
    EXPECT_EQ(source.releaseImageCPU(), a);
    source.setImageCPU(b);
    EXPECT_EQ(source.releaseImageCPU(), b);

    // Regular ownership: replaceable, not releasable; the node frees it.
    source.setImageCPUWithRegularOwnership(a);
    EXPECT_EQ(thrownText([&] { source.releaseImageCPU(); }), "Enforce deleter != NULL");
    EXPECT_EQ(source.getImageCPU(), a);
    // The caller's image, borrowed: nobody frees it.
    source.setImageCPUWithNoOwnership(b);
    EXPECT_EQ(thrownText([&] { source.releaseImageCPU(); }), "Enforce deleter != NULL");
    source.clear();
    EXPECT_EQ(source.getImageCPU(), nullptr);
    // Deleted only after clear(), since the source would otherwise keep a pointer to a freed
    // image.
    Qor::deleteTagged(b);

    // Every set and load call raises the changed flag once.
    EXPECT_TRUE(source.hasBufferChanged());
    EXPECT_FALSE(source.hasBufferChanged());
    source.load8BitUnsignedImageData(bytes.data(), kRect, {1, 1}, Qor::PIXEL_FORMAT_RGBA, 0);
    EXPECT_TRUE(source.hasBufferChanged());
    source.setImageCPUWithRegularOwnership(newImage());
    EXPECT_TRUE(source.hasBufferChanged());
    // Accepted although an image is held: the refusal depends on how the held image is owned, and
    // this one is under regular ownership.
    source.setImageCPU(newImage());
    EXPECT_TRUE(source.hasBufferChanged());

    // Shared with the output of a run: the node lets go without handing it out.
    source.emit();
    source.process();
    // The call throws and still empties the node, which leaves the output as the holder until the
    // flush.
    EXPECT_EQ(thrownText([&] { source.releaseImageCPU(); }), "wasReleased");
    EXPECT_EQ(source.getImageCPU(), nullptr);
    source.flush();
}

TEST_F(CpuSourceSinkTest, SinkKeepsItsOwnCopyUntilReleased) {
    std::vector<uint8_t> bytes(3 * 2 * 4);
    // The largest value is 23 * 9 = 207, so no byte wraps or repeats and a swapped row or channel
    // would show.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 9);
    ImageCPUInput source;
    source.load8BitUnsignedImageData(bytes.data(), kRect, {1, 1}, Qor::PIXEL_FORMAT_RGBA, 0);
    ImageCPUOutput sink;
    Connect(*source.imageOutput(), *sink.imageInput(0));
    LoomrunController controller;
    controller.addNode(&source);
    controller.addNode(&sink);
    controller.setImageSink(sink);
    controller.computeRegions(infiniteRegion());
    EXPECT_EQ(sink.getImageCPU(), nullptr);
    // The arrow reads the output and not the held image, so it refuses before a run even though a
    // wrapper is loaded.
    EXPECT_EQ(thrownText([&] { (void)source->pixelFormat(); }), "Enforce spData_.get() != NULL");

    // Not emitted: nothing runs.
    controller.process();
    EXPECT_EQ(sink.getImageCPU(), nullptr);
    source.emit();
    controller.process();
    // The source still holds the wrapper, so the sink received a deep copy of its own.
    ImageCPU* result = sink.getImageCPU();
    ASSERT_NE(result, nullptr);
    EXPECT_NE(result, source.getImageCPU());
    EXPECT_TRUE(result->ownsMemory());
    EXPECT_EQ(result->positionExtent(), kRect);
    // Comparing one block of 24 bytes relies on the copy's rows being packed, 3 * 4 = 12 bytes
    // apart.
    EXPECT_EQ(std::vector<uint8_t>(result->pixels(), result->pixels() + bytes.size()), bytes);
    EXPECT_EQ(sink.getImageCPU(), result);
    // One emit() pays for one run; another needs a new emit().
    EXPECT_FALSE(source.isReady());

    EXPECT_EQ(sink.releaseImageCPU(), result);
    EXPECT_EQ(sink.getImageCPU(), nullptr);
    EXPECT_EQ(sink.releaseImageCPU(), nullptr);
    // The sink gave up its hold, so the test frees the result, and the later flush does not
    // involve it.
    Qor::deleteTagged(result);
    controller.flushGraph();
}

TEST_F(CpuSourceSinkTest, MemberAccessGivesTheImageOfTheLastRun) {
    ImageCPUInput source;
    ImageCPU* image = newImage();
    source.setImageCPUWithRegularOwnership(image);
    source.emit();
    source.process();
    // The same address shows that the run shares the held image with the output instead of copying
    // it.
    EXPECT_EQ(source.operator->(), image);
    EXPECT_EQ(source->extent(), kRect.extent);
    // The flush empties the output, so the arrow refuses again although nobody cleared the source.
    source.flush();
    EXPECT_EQ(thrownText([&] { (void)source->extent(); }), "Enforce spData_.get() != NULL");
}
