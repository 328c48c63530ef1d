// Moving images between main memory and textures on a real llvmpipe context: every load of the
// GPU source read back through GPU2CPU, CPU2GPU with the CPU image's own row length, the
// read-back of a compute region into a larger host image, and the format tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "framework/loomrun/controllers/LoomrunController.h"
#include "framework/loomrun/filters/CPU2GPU.h"
#include "framework/loomrun/filters/GPU2CPU.h"
#include "framework/loomrun/sources/ImageCPUInput.h"
#include "framework/loomrun/sources/ImageCPUOutput.h"
#include "framework/loomrun/sources/ImageGPUInput.h"
#include "framework/loomrun/tests/LoomrunTestSupport.h"
#include "framework/tidewire/Connector.h"

using namespace loomrun_test;
using Qor::CPU2GPU;
using Qor::GPU2CPU;
using Qor::ImageCPUInput;
using Qor::ImageCPUOutput;
using Qor::ImageGPUInput;
using Qor::LoomrunController;
using Qor::PositionExtentInPixelSpace;
using Qor::Tidewire::Connect;

namespace {

// Builds small graphs of image sources, transfer filters and sinks, runs them on the fixture's GL
// context and compares the pixels that come back with values worked out on the CPU. A test links
// its nodes first, hands them to run with the sink last, and then reads the sink's image or the
// host image bound to GPU2CPU. The nodes belong to the test and not to run, so results can be
// inspected once the controller is gone. Graphs that must be refused are checked by the text of
// the exception that leaves run.
class TransferTest : public LoomrunGlTest {
protected:
    // Runs `nodes` (linked already, the last one the sink) for `roi` once.
    void run(std::initializer_list<ImageFilter*> nodes, const PositionExtentInWorldSpace& roi) {
        // The controller lives for one call while the nodes stay with the caller, so the same
        // nodes can go through run again with another region.
        LoomrunController controller;
        for (ImageFilter* f : nodes) controller.addNode(f);
        // The list must not be empty. Its last entry becomes the sink whatever its type, which
        // lets GPU2CPU itself end a graph when it writes into a bound image.
        controller.setImageSink(**(nodes.end() - 1));
        controller.setContextGPU(*context_);
        controller.computeRegions(roi);
        // Regions are worked out before anything is emitted, and all emitting nodes have had their
        // turn before process starts.
        for (ImageFilter* f : nodes)
            if (f->canEmit()) f->emit();
        controller.process();
    }
};

// GPU source -> GPU2CPU -> CPU sink.
struct ReadBackGraph {
    // The members are already constructed when this body runs, so they can be linked here even
    // though they are declared below.
    ReadBackGraph() {
        Connect(*source.imageOutput(), *readBack.imageInput(0));
        Connect(*readBack.imageOutput(), *sink.imageInput(0));
    }
    ImageGPUInput source;
    GPU2CPU readBack;
    ImageCPUOutput sink;
};

// The order matters: describe uses the numeric value as an index into its table of names.
enum class Depth { U8, U16, Half, Float };

// Channel c of element i of the caller's data as the value OpenGL takes it for: unsigned values
// are normalised, half and float are taken as they are.
struct LoadCase {
    Depth depth;
    Qor::tePixelFormat layout;
    // Selects the loader whose name ends in _DEPRECATED_2_0; both variants must give the same
    // pixels.
    bool deprecated;
    // Distance between the starts of two rows, in pixels and not in bytes; 0 means rows packed at
    // the width of the region.
    uint64_t rowLength;
};

std::string describe(const LoadCase& c) {
    static const char* depths[] = {"8", "16", "half", "float"};
    return std::string(depths[int(c.depth)]) + " layout " + std::to_string(c.layout) +
           (c.deprecated ? " deprecated" : " current") + " row length " + std::to_string(c.rowLength);
}

}  // namespace

TEST_F(TransferTest, EveryLoadReadsBackUnderOpenGLsConversionRules) {
    // The region starts away from the origin, so a result that lost its position fails as well as
    // one with wrong pixels.
    const PositionExtentInPixelSpace region({5, 7}, {3, 2});
    // Four depths, four layouts, two loader variants and two row lengths make 64 loads, each
    // through a graph of its own.
    for (Depth depth : {Depth::U8, Depth::U16, Depth::Half, Depth::Float})
        for (Qor::tePixelFormat layout :
             {Qor::PIXEL_FORMAT_BGRA, Qor::PIXEL_FORMAT_RGBA, Qor::PIXEL_FORMAT_RGB, Qor::PIXEL_FORMAT_LUMINANCE})
            for (bool deprecated : {false, true})
                for (uint64_t rowLength : {uint64_t(0), uint64_t(5)}) {
                    const LoadCase c{depth, layout, deprecated, rowLength};
                    // Adds the case to the message of any failure in this scope; without it the 64
                    // combinations could not be told apart.
                    SCOPED_TRACE(describe(c));
                    const int channels = layout == Qor::PIXEL_FORMAT_RGB ? 3 : layout == Qor::PIXEL_FORMAT_LUMINANCE ? 1 : 4;
                    const int stride = int(rowLength != 0 ? rowLength : 3);
                    // Covers the padding too: two RGBA rows of length 5 take 5 * 2 * 4 = 40
                    // elements, of which 24 belong to the region.
                    const std::size_t elements = std::size_t(stride) * 2 * channels;
                    // Element values: distinct per element, the padding of long rows set apart.
                    std::vector<uint8_t> u8(elements);
                    std::vector<uint16_t> u16(elements);
                    std::vector<float> f32(elements);
                    std::vector<float> normalised(elements);
                    for (std::size_t i = 0; i < elements; ++i) {
                        // i / channels is the pixel and its remainder by stride the column;
                        // columns from 3 on lie outside the region. With 4 channels and stride 5,
                        // element 13 is pixel 3, column 3, so padding. With stride 3 there is
                        // none.
                        const bool padding = int(i / channels) % stride >= 3;
                        // The formula must stay below the padding value and must not wrap. The
                        // last element used is i = 31 (stride 5, row 1, column 2, channel 3),
                        // giving 227 here and 63000 in the 16-bit line below.
                        u8[i] = padding ? 255 : uint8_t(10 + 7 * i);
                        u16[i] = padding ? 65535 : uint16_t(1000 + 2000 * i);
                        // Steps of 1/8 from -0.5 up to 3.375 are exact in half and in float, which
                        // is why those two depths can be compared with zero tolerance. Values
                        // below 0 and above 1 would show up any clamping on the way.
                        const float value = padding ? 9.0f : 0.125f * float(i) - 0.5f;
                        f32[i] = value;
                        switch (depth) {
                        case Depth::U8: normalised[i] = float(u8[i]) / 255.0f; break;
                        case Depth::U16: normalised[i] = float(u16[i]) / 65535.0f; break;
                        case Depth::Half:
                            // The half bits replace the integer stored above, because the 16-bit
                            // float loaders read the same u16 buffer.
                            u16[i] = Qor::half(value).bits();
                            normalised[i] = value;
                            break;
                        case Depth::Float: normalised[i] = value; break;
                        }
                    }
                    ReadBackGraph g;
                    // Only the buffer that matches the depth is passed on. The lambda refers to
                    // the locals of this iteration, so it must be called within it.
                    auto load = [&] {
                        switch (depth) {
                        case Depth::U8:
                            return deprecated ? g.source.load8BitUnsignedImageData_DEPRECATED_2_0(u8.data(), region, {1, 1}, layout, rowLength)
                                              : g.source.load8BitUnsignedImageData(u8.data(), region, {1, 1}, layout, rowLength);
                        case Depth::U16:
                            return deprecated ? g.source.load16BitUnsignedImageData_DEPRECATED_2_0(u16.data(), region, {1, 1}, layout, rowLength)
                                              : g.source.load16BitUnsignedImageData(u16.data(), region, {1, 1}, layout, rowLength);
                        case Depth::Half:
                            return deprecated ? g.source.load16BitFloatImageData_DEPRECATED_2_0(u16.data(), region, {1, 1}, layout, rowLength)
                                              : g.source.load16BitFloatImageData(u16.data(), region, {1, 1}, layout, rowLength);
                        case Depth::Float:
                            return deprecated ? g.source.load32BitFloatImageData_DEPRECATED_2_0(f32.data(), region, {1, 1}, layout, rowLength)
                                              : g.source.load32BitFloatImageData(f32.data(), region, {1, 1}, layout, rowLength);
                        }
                    };
                    load();
                    // The texture is as large as the region even when the rows are longer: a row
                    // length of 5 must still give a 3 x 2 texture.
                    ASSERT_EQ(g.source.getImageGPU()->capacityExtent(), region.extent);
                    run({&g.source, &g.readBack, &g.sink}, infiniteRegion());
                    const ImageCPU* result = g.sink.getImageCPU();
                    ASSERT_NE(result, nullptr);
                    // The request was infinite, so this also shows that it was cut down to the
                    // extent of the source.
                    ASSERT_EQ(result->positionExtent(), region);
                    // 8-bit texels hold multiples of 1/255, 16-bit data become half floats.
                    const float tolerance = depth == Depth::U8 ? 0.5f / 255.0f : depth == Depth::U16 ? 1e-3f : 0.0f;
                    for (int y = 0; y < 2; ++y)
                        for (int x = 0; x < 3; ++x) {
                            // Rows are stepped by stride, not by the region's width: with stride 5
                            // and 4 channels, pixel (2, 1) starts at element (5 + 2) * 4 = 28.
                            const float* p = &normalised[(std::size_t(y) * stride + x) * channels];
                            Qor::float4 expected;
                            switch (layout) {
                            // The read-back delivers red first, so the blue and red of a BGRA
                            // source change places. Layouts without alpha are expected to come
                            // back opaque, and luminance fills all three colours.
                            case Qor::PIXEL_FORMAT_BGRA: expected = Qor::float4(p[2], p[1], p[0], p[3]); break;
                            case Qor::PIXEL_FORMAT_RGBA: expected = Qor::float4(p[0], p[1], p[2], p[3]); break;
                            case Qor::PIXEL_FORMAT_RGB: expected = Qor::float4(p[0], p[1], p[2], 1.0f); break;
                            case Qor::PIXEL_FORMAT_LUMINANCE: expected = Qor::float4(p[0], p[0], p[0], 1.0f); break;
                            }
                            // The result is addressed in image coordinates, so the region's origin
                            // (5, 7) is added back.
                            const Qor::float4 actual = loadPixel(*result, 5 + x, 7 + y);
                            for (int ch = 0; ch < 4; ++ch)
                                EXPECT_NEAR(actual[ch], expected[ch], tolerance) << x << "," << y << " channel " << ch;
                        }
                    g.sink.flush();
                }
}

TEST_F(TransferTest, UploadPassesTheCpuRowLengthAndReadsBackUnchanged) {
    // 300 x 200 BGRA8 pixels in rows of 320.
    ImageCPU image(ImageCPU::PIXEL_FORMAT_BGRA8, PositionExtentInPixelSpace({-4, 9}, {300, 200}), {1, 1},
                   Qor::ExtentInPixelSpace(320, 200));
    // The 20 columns beyond the visible 300 are filled too. An upload that took rows to be 300
    // pixels long would slip by 20 pixels more on every row and read these columns as image data.
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) {
            uint8_t* p = image.pixels() + (std::size_t(y) * 320 + x) * 4;
            p[0] = uint8_t(x);
            p[1] = uint8_t(y);
            p[2] = uint8_t(x * 3 + y);
            p[3] = uint8_t(255 - x);
        }
    ImageCPUInput source;
    // The image stays a local of the test. It is declared before the source and therefore outlives
    // it.
    source.setImageCPUWithNoOwnership(&image);
    CPU2GPU upload;
    GPU2CPU readBack;
    ImageCPUOutput sink;
    Connect(*source.imageOutput(), *upload.imageInput(0));
    Connect(*upload.imageOutput(), *readBack.imageInput(0));
    Connect(*readBack.imageOutput(), *sink.imageInput(0));
    run({&source, &upload, &readBack, &sink}, infiniteRegion());

    const ImageCPU* result = sink.getImageCPU();
    ASSERT_NE(result, nullptr);
    // The texture had exactly the image's size; the read-back image is RGBA8 of the same place.
    EXPECT_EQ(result->pixelFormat(), ImageCPU::PIXEL_FORMAT_RGBA8);
    // The negative x origin must survive both transfers.
    EXPECT_EQ(result->positionExtent(), image.positionExtent());
    EXPECT_EQ(result->capacityExtent(), Qor::ExtentInPixelSpace(300, 200));
    // Mismatches are counted, so a broken transfer reports one number instead of up to 60000
    // messages.
    int wrong = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x) {
            // The two images step differently: 320 pixels per row in the input, 300 in the result.
            const uint8_t* in = image.pixels() + (std::size_t(y) * 320 + x) * 4;
            const uint8_t* out = result->pixels() + (std::size_t(y) * 300 + x) * 4;
            // BGRA went in and RGBA comes out. Pixel (2, 1) was written as 2, 1, 7, 253 and must
            // read 7, 1, 2, 253.
            if (out[0] != in[2] || out[1] != in[1] || out[2] != in[0] || out[3] != in[3]) ++wrong;
        }
    EXPECT_EQ(wrong, 0);
    sink.flush();
}

TEST_F(TransferTest, SixteenBitChannelsUploadAsHalfFloats) {
    ImageCPU image(ImageCPU::PIXEL_FORMAT_RGBA16, PositionExtentInPixelSpace({0, 0}, {2, 1}), {1, 1});
    // Each value is exact as a half, and 65504 is the largest finite one. The negative value and
    // those above 1 could not come back from an upload that normalised the channels as integers.
    const float values[8] = {0.25f, -1.5f, 3.0f, 1.0f, 0.0f, 0.5f, 65504.0f, 0.75f};
    auto* channels = reinterpret_cast<uint16_t*>(image.pixels());
    // The channels of an RGBA16 image carry the bit patterns of half floats here, not integer
    // intensities.
    for (int i = 0; i < 8; ++i) channels[i] = Qor::half(values[i]).bits();
    ImageCPUInput source;
    source.setImageCPUWithNoOwnership(&image);
    CPU2GPU upload;
    GPU2CPU readBack;
    ImageCPUOutput sink;
    Connect(*source.imageOutput(), *upload.imageInput(0));
    Connect(*upload.imageOutput(), *readBack.imageInput(0));
    Connect(*readBack.imageOutput(), *sink.imageInput(0));
    run({&source, &upload, &readBack, &sink}, infiniteRegion());
    const ImageCPU* result = sink.getImageCPU();
    ASSERT_NE(result, nullptr);
    // The format changes from RGBA16 to RGBA16F on the round trip while the bits below stay the
    // same.
    EXPECT_EQ(result->pixelFormat(), ImageCPU::PIXEL_FORMAT_RGBA16F);
    const auto* halves = reinterpret_cast<const uint16_t*>(result->pixels());
    // Bits are compared rather than values, so no rounding can hide.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(halves[i], channels[i]) << i;
    sink.flush();
}

TEST_F(TransferTest, ReadBackWritesTheComputeRegionAtItsPlaceInABoundImage) {
    // An 8 x 6 float texture at (0, 0) whose pixel (x, y) holds gradientAt(x, y).
    std::vector<float> rows(8 * 6 * 4);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x)
            for (int c = 0; c < 4; ++c) rows[(std::size_t(y) * 8 + x) * 4 + c] = gradientAt(x, y)[c];
    ImageGPUInput source;
    source.load32BitFloatImageData(rows.data(), PositionExtentInPixelSpace({0, 0}, {8, 6}), {1, 1},
                                   Qor::PIXEL_FORMAT_RGBA, 0);
    GPU2CPU readBack;
    Connect(*source.imageOutput(), *readBack.imageInput(0));
    // The host's image: larger than the texture, starting left of and below it.
    ImageCPU host(ImageCPU::PIXEL_FORMAT_RGBA32F, PositionExtentInPixelSpace({-2, -1}, {12, 10}), {1, 1});
    const Qor::float4 sentinel(-7.0f, -7.0f, -7.0f, -7.0f);
    // Every host pixel gets a value the gradient check can tell from written ones; the host spans
    // x from -2 to 9 and y from -1 to 8.
    for (int y = -1; y < 9; ++y)
        for (int x = -2; x < 10; ++x) storePixel(host, x, y, sentinel);
    readBack.setBoundOutputImage(&host);

    // No ImageCPUOutput is needed: GPU2CPU is the last node and so the sink. The region covers x 2
    // to 5 and y 1 to 3.
    run({&source, &readBack}, rect(2, 1, 4, 3));
    int wrong = 0;
    for (int y = -1; y < 9; ++y)
        for (int x = -2; x < 10; ++x) {
            const bool inside = x >= 2 && x < 6 && y >= 1 && y < 4;
            // Exact comparison works because texture and host both hold 32-bit floats. Exactly 12
            // pixels may differ from the sentinel.
            if (loadPixel(host, x, y) != (inside ? gradientAt(x, y) : sentinel)) ++wrong;
        }
    EXPECT_EQ(wrong, 0);

    // A compute region left of the host image, and one running past its end, are refused.
    ImageCPU small(ImageCPU::PIXEL_FORMAT_RGBA32F, PositionExtentInPixelSpace({3, 0}, {4, 4}), {1, 1});
    readBack.setBoundOutputImage(&small);
    // The region starts at x = 2 while the small image covers x from 3 to 6.
    EXPECT_EQ(thrownText([&] { run({&source, &readBack}, rect(2, 0, 2, 2)); }),
              "resultCPU_->position().x() <= computeRegion.position().x()");
    // The failed run's controller went with the exception but the nodes live on, so the filter is
    // flushed before it joins another run.
    readBack.flush();
    // This start is inside, but columns 5 to 7 reach one past the last column, 6; rows 2 and 3
    // fit.
    EXPECT_EQ(thrownText([&] { run({&source, &readBack}, rect(5, 2, 3, 2)); }), "computeRegion lies inside resultCPU_");
    readBack.flush();
    source.flush();
}

TEST_F(TransferTest, SixteenBitIntegerFormatsAreRefused) {
    {
        // RGB16 is refused, whereas RGBA16 passes as half floats in the test above.
        ImageCPU image(ImageCPU::PIXEL_FORMAT_RGB16, PositionExtentInPixelSpace({0, 0}, {2, 2}), {1, 1});
        ImageCPUInput source;
        source.setImageCPUWithNoOwnership(&image);
        CPU2GPU upload;
        GPU2CPU readBack;
        Connect(*source.imageOutput(), *upload.imageInput(0));
        Connect(*upload.imageOutput(), *readBack.imageInput(0));
        EXPECT_EQ(thrownText([&] { run({&source, &upload, &readBack}, infiniteRegion()); }),
                  "Not implemented: pixelFormat in CPU2GPU::internaProcess()");
        source.flush();
        upload.flush();
    }
    {
        ImageGPUInput source;
        // The texture image is made directly, because an RGBA16 image uploaded through CPU2GPU
        // ends up in a half-float texture and would not reach this refusal.
        source.setImageGPU(QOR_NEW ImageGPU(PositionExtentInPixelSpace({0, 0}, {2, 2}), ImageGPU::PIXEL_FORMAT_RGBA16,
                                            {1, 1}, true));
        GPU2CPU readBack;
        Connect(*source.imageOutput(), *readBack.imageInput(0));
        EXPECT_EQ(thrownText([&] { run({&source, &readBack}, infiniteRegion()); }),
                  "Not implemented: pixelFormat in GPU2CPU::internalProcess()");
        readBack.flush();
        source.flush();
    }
}

TEST_F(TransferTest, CpuToGpuFormatTables) {
    // Start values differ from the first expected ones, so a mapping that leaves an output
    // untouched is noticed. The variables are shared by all calls below, and the final checks
    // depend on what the last successful calls left in them.
    ImageGPU::tePixelFormat gpu = ImageGPU::PIXEL_FORMAT_UNDEFINED;
    GLenum glFormat = 0, glType = 0;
    Qor::OGL::Texture::Format format = Qor::OGL::Texture::FORMAT_RED;
    Qor::OGL::Texture::Type type = Qor::OGL::Texture::TYPE_BYTE;

    // MapImageCPUToGPU has two overloads, one giving plain GLenum values and one the enums of
    // OGL::Texture; they do not accept the same formats.
    Qor::MapImageCPUToGPU(ImageCPU::PIXEL_FORMAT_BGR8, gpu, glFormat, glType);
    EXPECT_EQ(gpu, ImageGPU::PIXEL_FORMAT_RGB8);
    EXPECT_EQ(glFormat, GLenum(GL_BGR));
    EXPECT_EQ(glType, GLenum(GL_UNSIGNED_BYTE));
    Qor::MapImageCPUToGPU(ImageCPU::PIXEL_FORMAT_LUMINANCE_ALPHA16, gpu, glFormat, glType);
    EXPECT_EQ(gpu, ImageGPU::PIXEL_FORMAT_LUMINANCE_ALPHA16F);
    EXPECT_EQ(glFormat, GLenum(GL_LUMINANCE_ALPHA));
    EXPECT_EQ(glType, GLenum(GL_HALF_FLOAT));
    Qor::MapImageCPUToGPU(ImageCPU::PIXEL_FORMAT_RGBA16F, gpu, format, type);
    EXPECT_EQ(gpu, ImageGPU::PIXEL_FORMAT_RGBA16F);
    EXPECT_EQ(format, Qor::OGL::Texture::FORMAT_RGBA);
    EXPECT_EQ(type, Qor::OGL::Texture::TYPE_HALF_FLOAT);
    // The texture format is RGBA8 although the data are BGRA8: the channel order is carried by the
    // transfer format alone.
    Qor::MapImageCPUToGPU(ImageCPU::PIXEL_FORMAT_BGRA8, gpu, format, type);
    EXPECT_EQ(gpu, ImageGPU::PIXEL_FORMAT_RGBA8);
    EXPECT_EQ(format, Qor::OGL::Texture::FORMAT_BGRA);
    EXPECT_EQ(type, Qor::OGL::Texture::TYPE_UNSIGNED_BYTE);

    // Refusals write nothing.
    const std::string notImplemented = "Not implemented: pixelFormat in CPU2GPU::internaProcess()";
    // The GLenum overload refuses RGBA16F, which the other overload mapped above.
    EXPECT_EQ(thrownText([&] { Qor::MapImageCPUToGPU(ImageCPU::PIXEL_FORMAT_RGBA16F, gpu, glFormat, glType); }),
              notImplemented);
    EXPECT_EQ(thrownText([&] { Qor::MapImageCPUToGPU(ImageCPU::PIXEL_FORMAT_RGB16, gpu, format, type); }),
              notImplemented);
    EXPECT_EQ(thrownText([&] { Qor::MapImageCPUToGPU(static_cast<ImageCPU::tePixelFormat>(77), gpu, format, type); }),
              notImplemented);
    // The undefined format fails with a text of its own, apart from formats that merely have no
    // mapping.
    EXPECT_EQ(thrownText([&] { Qor::MapImageCPUToGPU(ImageCPU::PIXEL_FORMAT_UNDEFINED, gpu, glFormat, glType); }),
              "!\"PIXEL_FORMAT_UNDEFINED\"");
    // These are the leftovers of the last successes: gpu and format from BGRA8, glFormat from
    // LUMINANCE_ALPHA16.
    EXPECT_EQ(gpu, ImageGPU::PIXEL_FORMAT_RGBA8);
    EXPECT_EQ(glFormat, GLenum(GL_LUMINANCE_ALPHA));
    EXPECT_EQ(format, Qor::OGL::Texture::FORMAT_BGRA);
}
