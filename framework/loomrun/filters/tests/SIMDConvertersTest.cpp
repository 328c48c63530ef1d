// The SIMD layout converters in real graphs (CPU source -> converters -> CPU sink): the output
// columns of a fractional compute region, the padded float layout, the refused precisions and
// round trips of 8-, 16- and 32-bit images, checked against values computed here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "framework/loomrun/controllers/LoomrunController.h"
#include "framework/loomrun/filters/ConvertFromSIMDOptimized.h"
#include "framework/loomrun/filters/ConvertToSIMDOptimized.h"
#include "framework/loomrun/sources/ImageCPUInput.h"
#include "framework/loomrun/sources/ImageCPUOutput.h"
#include "framework/loomrun/tests/LoomrunTestSupport.h"
#include "framework/pixelhost/SIMDOptimizedFormat.h"
#include "framework/tidewire/Connector.h"

using namespace loomrun_test;
using Qor::ConvertFromSIMDOptimized;
using Qor::ConvertToSIMDOptimized;
using Qor::ImageCPUInput;
using Qor::ImageCPUOutput;
using Qor::LoomrunController;
using Qor::PositionExtentInPixelSpace;
using Qor::Tidewire::Connect;

namespace {

// Needs no OpenGL context: source, converters and sink all work on CPU images.
class SIMDConvertersTest : public LoomrunTest {};

// A source, the given converters in order and a sink, wired up under one controller. It owns
// neither the image nor the converters, so both must outlive it; the tests declare them first. The
// controller is the last member and so is destroyed first, while the source and sink it refers to
// still exist.
struct Chain {
    // The list is copied into a vector because the array behind an initializer_list does not live
    // on after the constructor call.
    Chain(ImageCPU& image, std::initializer_list<ImageFilter*> converters) : nodes(converters) {
        source.setImageCPUWithNoOwnership(&image);
        // The output to connect next; it moves on with each converter, so that the last one ends
        // up feeding the sink.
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
    }
    // Regions first, then the source's emit, then processing. Hints that should count must be set
    // before this call. The result is read from the sink, so callers fetch the pointer anew for
    // each run.
    const ImageCPU* run(const PositionExtentInWorldSpace& roi) {
        controller.computeRegions(roi);
        source.emit();
        controller.process();
        return sink.getImageCPU();
    }
    ImageCPUInput source;
    std::vector<ImageFilter*> nodes;
    ImageCPUOutput sink;
    LoomrunController controller;
};

// A w x h image of `format` whose channel c of pixel (x, y) holds a value that differs from
// every other channel's (as raw 8-bit, 16-bit or float storage).
ImageCPU pattern(ImageCPU::tePixelFormat format, int w, int h) {
    ImageCPU image(format, PositionExtentInPixelSpace({0, 0}, {w, h}), {1, 1});
    // Only channel sizes of 8, 16 and 32 bits are filled in below; 32 bits is taken to mean float.
    const uint64_t channels = Qor::nChannels(format), bits = Qor::channelSizeBits(format);
    for (int y = 0; y < h; ++y) {
        // Rows are found through the stride, which may be longer than the pixels it holds.
        uint8_t* row = image.pixels() + y * image.rowStride();
        for (int x = 0; x < w; ++x)
            for (uint64_t c = 0; c < channels; ++c) {
                // Numbers the channel values in scan order: in an RGB image 32 wide, pixel (10, 0)
                // starts at n = 30.
                const int n = (y * w + x) * int(channels) + int(c);
                // 7 shares no factor with 256, so a value returns only after 256 channels; n = 30
                // gives 210.
                if (bits == 8) row[x * channels + c] = uint8_t(n * 7 % 256);
                // Values run from 0 to 32768 and do not repeat within the images of these tests.
                if (bits == 16) reinterpret_cast<uint16_t*>(row)[x * channels + c] = uint16_t(n * 613 % 32769);
                // Quarter steps are exact in binary, so results can be compared for equality.
                // Starting at -3 and passing 1 at n = 16, the values would also reveal a limit to
                // [0, 1].
                if (bits == 32) reinterpret_cast<float*>(row)[x * channels + c] = float(n) * 0.25f - 3.0f;
            }
    }
    return image;
}

// Takes absolute pixel positions and subtracts the image's own: in an image that starts at x = 10,
// x = 20 reads column 10. The image must be in a float format, and nothing checks that the
// position lies inside it.
float floatAt(const ImageCPU& image, int x, int y, int c) {
    const uint64_t channels = Qor::nChannels(image.pixelFormat());
    const uint8_t* row = image.pixels() + (y - image.position().y) * image.rowStride();
    return reinterpret_cast<const float*>(row)[(x - image.position().x) * channels + c];
}

}  // namespace

TEST_F(SIMDConvertersTest, FractionalComputeRegionGivesWholeColumnsAndPaddedFloatRows) {
    ImageCPU input = pattern(ImageCPU::PIXEL_FORMAT_RGB8, 32, 4);
    ConvertToSIMDOptimized to;
    // The hint asks for 8 bits, yet the output expected below is float.
    to.outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_8);
    Chain chain(input, {&to});
    // The region runs from 10.5 to 20.2. Rounded outwards to whole columns that is 10 up to but
    // not including 21, so 11 columns starting at 10.
    const ImageCPU* out = chain.run(rect(10.5f, 0.0f, 9.7f, 4.0f));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->pixelFormat(), ImageCPU::PIXEL_FORMAT_RGB32F);
    EXPECT_EQ(out->position().x, 10);
    EXPECT_EQ(out->extent().width, 11);
    // 192 bytes are 16 RGB float pixels of 12 bytes and also three times 64. Together with the
    // aligned first pixel, every row therefore starts on a 64-byte boundary and holds whole
    // pixels; the 11 columns alone would need 132 bytes.
    EXPECT_EQ(out->rowStride() % 192, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(out->pixels()) % 64, 0u);
    EXPECT_TRUE(out->isInSIMDOptimizedFormat());
    // Every converted pixel is the input byte over 255 at the same absolute place.
    for (int y = 0; y < 4; ++y)
        for (int x = 10; x < 21; ++x)
            for (int c = 0; c < 3; ++c)
                EXPECT_FLOAT_EQ(floatAt(*out, x, y, c), float(input.pixels()[y * input.rowStride() + x * 3 + c]) / 255.0f)
                    << x << "," << y << "," << c;
}

TEST_F(SIMDConvertersTest, RowPaddingIsTransparentBlack) {
    // A 6 x 3 float input: its float rows are padded to 8 pixels. The output memory is not
    // zeroed whole before the copy, so a freed block full of ones of the same size is left for
    // the allocator to hand back.
    ImageCPU input = pattern(ImageCPU::PIXEL_FORMAT_RGBA32F, 6, 3);
    ConvertToSIMDOptimized to;
    to.outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_32F);
    Chain chain(input, {&to});
    for (int run = 0; run < 2; ++run) {
        {
            // 8 x 3 pixels of 16 bytes, the size of the padded output. The scope ends just before
            // the run, so the block is free when the converter allocates.
            ImageCPU dirty(ImageCPU::PIXEL_FORMAT_RGBA32F, PositionExtentInPixelSpace({0, 0}, {8, 3}), {1, 1});
            // Bytes of 0xff read as NaN floats, which never equal 0, so padding left unwritten
            // fails the comparison.
            std::memset(dirty.pixels(), 0xff, dirty.byteSize());
        }
        const ImageCPU* out = chain.run(rect(0.0f, 0.0f, 6.0f, 3.0f));
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(out->extent().width, 6);
        // Six pixels take 96 bytes, padded to 8 pixels or 128 bytes.
        ASSERT_EQ(out->rowStride(), 8u * 16u);
        for (int y = 0; y < 3; ++y) {
            const auto* row = reinterpret_cast<const float*>(out->pixels() + y * out->rowStride());
            for (int x = 0; x < 8; ++x)
                for (int c = 0; c < 4; ++c) {
                    // The formula of pattern() for the six real columns, zero in all four channels
                    // for columns 6 and 7.
                    const float expected = x < 6 ? float((y * 6 + x) * 4 + c) * 0.25f - 3.0f : 0.0f;
                    EXPECT_EQ(row[x * 4 + c], expected) << "run " << run << " at " << x << "," << y << "," << c;
                }
        }
    }
}

TEST_F(SIMDConvertersTest, RefusedPrecisions) {
    // The hint in place when the image is allocated: unspecified is refused by the converter,
    // half float by the image runtime's channel count.
    struct Case {
        ImageFilter::teOutputPrecisionHint hint;
        // Null when only the fact of an exception counts, not its wording.
        const char* text;
    };
    const Case cases[] = {
        {ImageFilter::OUTPUT_PRECISION_UNSPECIFIED, "Not implemented: Data type not supported in ImageFilter::allocateOutputImage()"},
        {ImageFilter::OUTPUT_PRECISION_16F, nullptr},
    };
    for (const Case& c : cases) {
        ImageCPU input = pattern(ImageCPU::PIXEL_FORMAT_RGBA8, 4, 4);
        ConvertToSIMDOptimized to;
        Chain chain(input, {&to});
        chain.controller.computeRegions(rect(0, 0, 4, 4));
        // Set only after the regions are computed, and the descriptor is worked out again for it,
        // so that the allocation meets exactly this hint.
        to.outputPrecisionHintParameter()->setValue(c.hint);
        to.computeImageDescriptorInfo(c.hint);
        // Called directly instead of through the controller; no pixels are needed, so the source
        // never emits.
        const std::string text = thrownText([&] { to.prepareForRender(); });
        if (c.text != nullptr)
            EXPECT_EQ(text, c.text);
        else
            EXPECT_FALSE(text.empty()) << int(c.hint);
    }
}

TEST_F(SIMDConvertersTest, SixteenBitHintMakesAFloatImageOfTheChannelCount) {
    ImageCPU input = pattern(ImageCPU::PIXEL_FORMAT_LUMINANCE_ALPHA8, 5, 3);
    // The hint decides only that the conversion is allowed: 16 bits gives float output just as 8
    // does, and the two channels come from the input.
    ConvertToSIMDOptimized to;
    to.outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_16);
    Chain chain(input, {&to});
    const ImageCPU* out = chain.run(rect(0, 0, 5, 3));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->pixelFormat(), ImageCPU::PIXEL_FORMAT_LUMINANCE_ALPHA32F);
    // Channel 1 of pixel (4, 2) is byte 4 * 2 + 1 = 9 of row 2.
    EXPECT_FLOAT_EQ(floatAt(*out, 4, 2, 1), float(input.pixels()[2 * input.rowStride() + 9]) / 255.0f);
}

TEST_F(SIMDConvertersTest, RoundTripsKeepEveryChannel) {
    struct Case {
        ImageCPU::tePixelFormat format;
        // Matches the channel size of the format, as ConvertFromSIMDOptimized needs it to return
        // to the input's format.
        ImageFilter::teOutputPrecisionHint backHint;
    };
    const Case cases[] = {
        {ImageCPU::PIXEL_FORMAT_RGBA8, ImageFilter::OUTPUT_PRECISION_8},
        {ImageCPU::PIXEL_FORMAT_RGB8, ImageFilter::OUTPUT_PRECISION_8},
        {ImageCPU::PIXEL_FORMAT_LUMINANCE8, ImageFilter::OUTPUT_PRECISION_8},
        {ImageCPU::PIXEL_FORMAT_RGBA16, ImageFilter::OUTPUT_PRECISION_16},
        {ImageCPU::PIXEL_FORMAT_LUMINANCE_ALPHA16, ImageFilter::OUTPUT_PRECISION_16},
        {ImageCPU::PIXEL_FORMAT_RGBA32F, ImageFilter::OUTPUT_PRECISION_32F},
        {ImageCPU::PIXEL_FORMAT_RGB32F, ImageFilter::OUTPUT_PRECISION_32F},
    };
    // Also with streaming stores, which an image of this size gets only when the threshold is
    // lowered: rows written by one task thread are read by the other in the next node. The
    // threshold and the grain size are given back to the tests after this one.
    struct RestoreStreaming {
        uint64_t bytes = Qor::Pixelhost::streamingStoreBytes();
        uint64_t grain = Qor::Tidewire::Controller::getMinimumGrainSize();
        ~RestoreStreaming() {
            Qor::Pixelhost::setStreamingStoreBytes(bytes);
            Qor::Tidewire::Controller::setMinimumGrainSize(grain);
        }
    } restore;
    for (const bool stream : {false, true}) {
        // With a threshold of 0 even these small images are streamed; the other pass uses the
        // value found at the start.
        Qor::Pixelhost::setStreamingStoreBytes(stream ? 0 : restore.bytes);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << int(c.format) << (stream ? " streamed" : ""));
            // 37 is no multiple of 4, 8 or 16, so each row ends in a partial group of pixels.
            ImageCPU input = pattern(c.format, 37, 9);
            ConvertToSIMDOptimized to;
            // The middle image is float for every case; only the way back differs.
            to.outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_32F);
            ConvertFromSIMDOptimized from;
            from.outputPrecisionHintParameter()->setValue(c.backHint);
            Chain chain(input, {&to, &from});
            Qor::Tidewire::Controller::setMinimumGrainSize(2);  // several slices
            const ImageCPU* out = chain.run(rect(0, 0, 37, 9));
            ASSERT_NE(out, nullptr);
            ASSERT_EQ(out->pixelFormat(), c.format);
            // Just the 37 real pixels, for RGBA16 37 * 8 = 296 bytes. The two images may have
            // different strides and padding, so rows are compared one at a time. memcmp() allows
            // no rounding: each integer must survive the trip through float.
            const uint64_t rowBytes = 37 * Qor::pixelSizeBytes(c.format);
            for (int y = 0; y < 9; ++y)
                EXPECT_EQ(std::memcmp(out->pixels() + y * out->rowStride(), input.pixels() + y * input.rowStride(),
                                      rowBytes),
                          0)
                    << "row " << y;
        }
    }
}

TEST_F(SIMDConvertersTest, ConvertFromProducesEightBitsUnlessItsHintSaysOtherwise) {
    ImageCPU input = pattern(ImageCPU::PIXEL_FORMAT_RGBA16, 3, 2);
    ConvertToSIMDOptimized to;
    to.outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_32F);
    // The hint stays untouched: the result is 8-bit although the source image had 16, so the
    // default does not follow the input.
    ConvertFromSIMDOptimized from;
    Chain chain(input, {&to, &from});
    const ImageCPU* out = chain.run(rect(0, 0, 3, 2));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->pixelFormat(), ImageCPU::PIXEL_FORMAT_RGBA8);
}

TEST_F(SIMDConvertersTest, BoundOutputIsTheTargetOfEveryRun) {
    ImageCPU input = pattern(ImageCPU::PIXEL_FORMAT_RGBA8, 6, 2);
    // The caller owns this image and deletes it at the end. Size, position and channel count match
    // the region computed below and the RGBA input.
    ImageCPU* bound = Qor::Pixelhost::getBlankSIMDOptimized32FFormat(4, {6, 2}, {1, 1}, {0, 0});
    ConvertToSIMDOptimized to;
    to.outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_8);
    ImageCPUInput source;
    source.setImageCPUWithNoOwnership(&input);
    LoomrunController controller;
    controller.addNode(&source);
    Connect(*source.imageOutput(), *to.imageInput(0));
    controller.addNode(&to);
    to.setBoundOutputImage(bound);
    // The converter itself is the sink, so its bound image is the end of the graph.
    controller.setImageSink(to);
    for (int run = 0; run < 2; ++run) {
        // Cleared before each run, so that the second run cannot pass on values left by the first.
        std::memset(bound->pixels(), 0, bound->byteSize());
        controller.computeRegions(rect(0, 0, 6, 2));
        source.emit();
        controller.process();
        // Channel 3 of pixel (5, 1) is byte 5 * 4 + 3 = 23 of row 1. pattern() stores 47 * 7 % 256
        // = 73 there, so a cleared target would not match.
        EXPECT_FLOAT_EQ(floatAt(*bound, 5, 1, 3), float(input.pixels()[input.rowStride() + 23]) / 255.0f) << run;
    }
    // Unbound before the delete, so that the converter is not left with a pointer to a freed
    // image.
    to.setBoundOutputImage(nullptr);
    Qor::deleteTagged(bound);
}
