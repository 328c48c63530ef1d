// CPU images, their formats, text dumps and accessors; pixel arithmetic.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <vector>

#include "framework/pixelhost/ImageAccessor.h"
#include "framework/pixelhost/ImageCPU.h"
#include "framework/pixelhost/PixelArithmetic.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Memory.h"

using Qor::ImageCPU;

namespace {

// Checks CPU images from allocation to pixel access, without an OpenGL context. Images are built
// with a rectangle and an optional larger capacity, and the capacity decides byte size, row stride
// and where a pixel lies in memory. Refusals are compared by the exact text of the raised
// exception, so rewording a checked condition in the library breaks these tests. Accessor tests
// write raw bytes and read floats, or the reverse, to pin channel order, limiting and rounding.
Qor::PositionExtentInPixelSpace rect(int x, int y, int w, int h) { return {{x, y}, {w, h}}; }

// Turns a raised LocatedException into its text and a normal return into a marker that matches no
// expected text. Exceptions of other types pass through and fail the test.
std::string raisedText(const std::function<void()>& f) {
    try {
        f();
    } catch (const Qor::LocatedException& e) {
        return e.text();
    }
    return "<nothing raised>";
}

TEST(ImageCPUTest, SizesFollowCapacityAndAreChecked) {
    // Block counts are compared with this starting value, so pixel memory that was already live
    // does not matter.
    const std::size_t before = Qor::Memory::liveBlocks(Qor::kMemoryTypePixel);
    {
        ImageCPU a(ImageCPU::PIXEL_FORMAT_RGBA8, rect(0, 0, 10, 5), {});
        EXPECT_EQ(a.byteSize(), 200u);
        EXPECT_EQ(a.capacityExtent(), Qor::ExtentInPixelSpace(10, 5));
        // A capacity with a zero side falls back to the image's own extent: 10 x 5 x 4 = 200
        // bytes, not 0 x 7.
        ImageCPU b(ImageCPU::PIXEL_FORMAT_RGBA8, rect(0, 0, 10, 5), {}, {0, 7});
        EXPECT_EQ(b.byteSize(), 200u);
        // Size and stride follow the 16 pixel capacity, not the 10 pixel width: 16 x 12 = 192
        // bytes a row, and 5 rows make 960.
        ImageCPU c(ImageCPU::PIXEL_FORMAT_RGB32F, rect(0, 0, 10, 5), {}, {16, 5});
        EXPECT_EQ(c.byteSize(), 960u);
        EXPECT_EQ(c.rowStride(), 192u);
        EXPECT_EQ(c.targetPlatform(), Qor::TARGET_PLATFORM_CPU);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(c.pixels()) % 64, 0u);
        // 64-bit sizes: 40000 x 40000 RGBA32F pixels are 25.6 GB, beyond any 32-bit count.
        uint8_t dummy[16];
        // The image only wraps dummy, which holds 16 bytes, so nothing here may touch its pixels.
        ImageCPU huge(ImageCPU::PIXEL_FORMAT_RGBA32F, dummy, rect(0, 0, 40000, 40000), {});
        EXPECT_EQ(huge.byteSize(), 40000ull * 40000ull * 16ull);
        EXPECT_EQ(huge.numberOfPixels(), 1600000000ull);
        // Three blocks for a, b and c; huge borrows its memory and adds none.
        EXPECT_EQ(Qor::Memory::liveBlocks(Qor::kMemoryTypePixel), before + 3);
    }
    EXPECT_EQ(Qor::Memory::liveBlocks(Qor::kMemoryTypePixel), before);
    // Memory smaller than the image, and formats without a size, are refused before allocation.
    EXPECT_THROW(ImageCPU(ImageCPU::PIXEL_FORMAT_RGBA8, rect(0, 0, 10, 5), {}, {8, 5}), Qor::InternalException);
    EXPECT_EQ(raisedText([] { ImageCPU(ImageCPU::PIXEL_FORMAT_UNDEFINED, rect(0, 0, 1, 1), {}); }),
              "!\"PIXEL_FORMAT_UNDEFINED\"");
    // A pixel extent needs both sides above zero, so a width of 0.0 is enough to be refused.
    EXPECT_EQ(raisedText([] { ImageCPU(ImageCPU::PIXEL_FORMAT_RGBA8, rect(0, 0, 1, 1), {0.0f, 1.0f}); }),
              "pixelExtent.pixelExtent().extentAsFloat2().x > 0.0f && "
              "pixelExtent.pixelExtent().extentAsFloat2().y > 0.0f");
    // The refused constructions above must not leave a pixel block behind.
    EXPECT_EQ(Qor::Memory::liveBlocks(Qor::kMemoryTypePixel), before);
}

TEST(ImageCPUTest, CopiesOwnTheirBytes) {
    std::vector<uint8_t> host(4 * 2 * 3, 7);
    ImageCPU borrowed(ImageCPU::PIXEL_FORMAT_RGB8, host.data(), rect(1, 2, 4, 2), {2.0f, 3.0f});
    EXPECT_FALSE(borrowed.ownsMemory());
    // Copying an image that borrows memory allocates a buffer of its own, so the 99 written below
    // cannot reach host.
    ImageCPU copy(borrowed);
    EXPECT_TRUE(copy.ownsMemory());
    EXPECT_NE(copy.pixels(), borrowed.pixels());
    copy.pixels()[0] = 99;
    EXPECT_EQ(host[0], 7);
    EXPECT_EQ(copy.position(), Qor::PositionInPixelSpace(1, 2));
    EXPECT_EQ(copy.pixelExtent(), Qor::PixelExtentInWorldSpace(2.0f, 3.0f));

    // Starts as a single one-byte pixel, so the assignment has to replace format and buffer to
    // hold the 24 bytes of borrowed.
    ImageCPU assigned(ImageCPU::PIXEL_FORMAT_LUMINANCE8, rect(0, 0, 1, 1), {});
    assigned = borrowed;
    EXPECT_TRUE(assigned.ownsMemory());
    EXPECT_EQ(assigned.pixelFormat(), ImageCPU::PIXEL_FORMAT_RGB8);
    EXPECT_EQ(0, std::memcmp(assigned.pixels(), host.data(), host.size()));
    const uint8_t* before = assigned.pixels();
    auto& self = assigned;
    // Self-assignment must keep the buffer; freeing it before copying would lose the pixels.
    assigned = self;
    EXPECT_EQ(assigned.pixels(), before);
    assigned.initializeToTransparentBlack();
    // Byte 5 was 7 after the assignment, so a zero shows that the clear reached it.
    EXPECT_EQ(assigned.pixels()[5], 0);
}

TEST(ImageCPUTest, FormatFacts) {
    EXPECT_EQ(Qor::nChannels(ImageCPU::PIXEL_FORMAT_LUMINANCE_ALPHA32F), 2u);
    EXPECT_EQ(Qor::pixelSizeBytes(ImageCPU::PIXEL_FORMAT_RGBA16F), 8u);
    EXPECT_EQ(Qor::channelSizeBits(ImageCPU::PIXEL_FORMAT_LUMINANCE_ALPHA16F), 16u);
    // An undefined format answers as float and not as int instead of raising, unlike the size
    // queries below.
    EXPECT_TRUE(Qor::isFloat(ImageCPU::PIXEL_FORMAT_UNDEFINED));
    EXPECT_FALSE(Qor::isInt(ImageCPU::PIXEL_FORMAT_UNDEFINED));
    EXPECT_TRUE(Qor::isInt(ImageCPU::PIXEL_FORMAT_LUMINANCE_ALPHA16));
    // Support differs by query: RGB16F has no channel count here, yet pixelSizeBytes accepts it in
    // the accessor test.
    EXPECT_EQ(raisedText([] { Qor::nChannels(ImageCPU::PIXEL_FORMAT_RGB16F); }),
              "Pixel format not supported by Qor in CPU mode");
    EXPECT_EQ(raisedText([] { Qor::pixelSizeBytes(ImageCPU::PIXEL_FORMAT_LUMINANCE16F); }),
              "Not implemented: ePixelFormat in pixelSizeBytes().");
    EXPECT_EQ(raisedText([] { Qor::channelSizeBits(ImageCPU::PIXEL_FORMAT_UNDEFINED); }),
              "Not implemented: ePixelFormat in channelSizeBits().");
    std::ostringstream names;
    names << ImageCPU::PIXEL_FORMAT_BGRA8 << "," << static_cast<ImageCPU::tePixelFormat>(42);
    EXPECT_EQ(names.str(), "PIXEL_FORMAT_BGRA8,UNKNOWN");
}

TEST(ImageCPUTest, TextDumps) {
    ImageCPU image(ImageCPU::PIXEL_FORMAT_RGBA8, rect(0, 0, 1, 1), {});
    const uint8_t pixel[4] = {255, 0, 0, 128};
    std::memcpy(image.pixels(), pixel, 4);
    std::ostringstream data;
    // The limits of 100 exceed the 1 x 1 image, so the dump stops at the image's edge. A space
    // follows each channel, another each pixel, and a newline each row.
    image.writeImageData(data, 100, 100);
    EXPECT_EQ(data.str(), "255 0 0 128  \n");

    ImageCPU floats(ImageCPU::PIXEL_FORMAT_RGB32F, rect(0, 0, 2, 1), {});
    const float values[6] = {0.5f, 1.0f, 0.25f, 2.0f, 3.0f, 4.125f};
    std::memcpy(floats.pixels(), values, sizeof values);
    std::ostringstream floatData;
    floats.writeImageData(floatData);
    // Floats print with two decimals; 4.125 is an exact tie and comes out as 4.12.
    EXPECT_EQ(floatData.str(), "0.50 1.00 0.25  2.00 3.00 4.12  \n");

    ImageCPU other(ImageCPU::PIXEL_FORMAT_LUMINANCE8, rect(0, 0, 1, 1), {});
    std::ostringstream unhandled;
    other.writeImageData(unhandled);
    // A format the dump cannot print yields a message in the stream, not an exception.
    EXPECT_EQ(unhandled.str(), "Image format not handled\n");

    std::ostringstream dump;
    image.doWrite(dump);
    EXPECT_NE(dump.str().find("Pixel format : PIXEL_FORMAT_RGBA8\n"), std::string::npos);
    EXPECT_NE(dump.str().find("isInSIMDOptimizedFormat 0\n"), std::string::npos);
    EXPECT_NE(dump.str().find("Image # pixels : 1\n"), std::string::npos);

    // A default-constructed image cannot be dumped: doWrite raises.
    ImageCPU blank;
    std::ostringstream sink;
    EXPECT_THROW(blank.doWrite(sink), Qor::InternalException);

    Qor::InputOutputImagePixelExtentSet set;
    std::ostringstream empty;
    empty << set;
    EXPECT_EQ(empty.str(), "Input images:\n\nOutput images:\n\n");
    set.inputImages["src"] = {1.0f, 2.0f};
    std::ostringstream one;
    one << set;
    std::ostringstream expected;
    // The extent is printed with its own operator, so this test does not depend on how an extent
    // is formatted.
    expected << "Input images:\n  src  " << Qor::PixelExtentInWorldSpace(1.0f, 2.0f) << "\n\nOutput images:\n\n";
    EXPECT_EQ(one.str(), expected.str());
}

// One pixel as it lies in memory, and the RGBA value the read accessor must make of it.
struct ReadCase {
    ImageCPU::tePixelFormat format;
    std::vector<uint8_t> bytes;
    Qor::float4 expected;
};

TEST(ImageAccessorTest, ReadsEveryHandledFormat) {
    auto floats = [](std::vector<float> f) {
        std::vector<uint8_t> b(f.size() * 4);
        std::memcpy(b.data(), f.data(), b.size());
        return b;
    };
    auto halves = [](std::vector<float> f) {
        std::vector<uint8_t> b;
        for (float v : f) {
            // Stores the low byte first, the order in which a little-endian host reads a 16-bit
            // value.
            uint16_t h = Qor::half(v).bits();
            b.push_back(uint8_t(h & 0xff));
            b.push_back(uint8_t(h >> 8));
        }
        return b;
    };
    // Integer channels are divided by 255, so 51 reads as 0.2. BGR formats take red from the third
    // byte, formats without alpha read as alpha 1, and float values such as -1 and 7 come back
    // unlimited.
    const ReadCase cases[] = {
        {ImageCPU::PIXEL_FORMAT_RGB8, {255, 128, 0}, {1.0f, 128 / 255.0f, 0.0f, 1.0f}},
        {ImageCPU::PIXEL_FORMAT_BGR8, {255, 128, 0}, {0.0f, 128 / 255.0f, 1.0f, 1.0f}},
        {ImageCPU::PIXEL_FORMAT_BGRA8, {0, 51, 255, 102}, {1.0f, 0.2f, 0.0f, 0.4f}},
        {ImageCPU::PIXEL_FORMAT_RGBA8, {0, 51, 255, 102}, {0.0f, 0.2f, 1.0f, 0.4f}},
        {ImageCPU::PIXEL_FORMAT_RGB32F, floats({0.5f, -1.0f, 7.0f}), {0.5f, -1.0f, 7.0f, 1.0f}},
        {ImageCPU::PIXEL_FORMAT_RGBA32F, floats({0.5f, -1.0f, 7.0f, 0.25f}), {0.5f, -1.0f, 7.0f, 0.25f}},
        {ImageCPU::PIXEL_FORMAT_RGB16F, halves({0.5f, 2.0f, 0.125f}), {0.5f, 2.0f, 0.125f, 1.0f}},
        {ImageCPU::PIXEL_FORMAT_RGBA16F, halves({0.5f, 2.0f, 0.125f, 3.0f}), {0.5f, 2.0f, 0.125f, 3.0f}},
    };
    for (const ReadCase& c : cases) {
        // Pixel (11, 21) of an image at (10, 20) with a capacity of 3 x 2: index 3 + 1 = 4.
        ImageCPU image(c.format, rect(10, 20, 2, 2), {}, {3, 2});
        std::memcpy(image.pixels() + 4 * Qor::pixelSizeBytes(c.format), c.bytes.data(), c.bytes.size());
        Qor::ImageCPUReadAccessor reader(image);
        EXPECT_EQ(reader.getRGBAFloat4PixelAt(11, 21), c.expected) << c.format;
        // The accessor reports the capacity width of 3, not the image width of 2; row offsets
        // depend on it.
        EXPECT_EQ(reader.physicalWidth(), 3);
    }
    // A valid image whose format the accessors do not handle; reading and writing raise the same
    // text.
    ImageCPU luminance(ImageCPU::PIXEL_FORMAT_LUMINANCE32F, rect(0, 0, 1, 1), {});
    EXPECT_EQ(raisedText([&] { Qor::ImageCPUReadAccessor(luminance).getRGBAFloat4PixelAt(0, 0); }),
              "Invalid input image type");
    EXPECT_EQ(raisedText([&] { Qor::ImageCPUWriteAccessor(luminance).writeRGBAFloatPixel4At({}, 0, 0); }),
              "Invalid input image type");
}

TEST(ImageAccessorTest, WritesLimitedValues) {
    ImageCPU rgba(ImageCPU::PIXEL_FORMAT_RGBA8, rect(0, 0, 10, 5), {}, {16, 5});
    Qor::ImageCPUWriteAccessor writer(rgba);
    EXPECT_EQ(writer.physicalWidth(), 16);
    // Values are limited to 0..1, scaled by 255 and truncated: 0.5 gives 127.5 and stores 127, 1.5
    // stores 255, -0.2 stores 0, and 0.999 gives 254.7 and stores 254.
    writer.writeRGBAFloatPixel4At({0.5f, 1.5f, -0.2f, 0.999f}, 1, 1);
    // Pixel (1, 1) lies one capacity row of 16 plus one pixel in, at byte 68.
    const uint8_t* p = rgba.pixels() + (16 + 1) * 4;
    EXPECT_EQ(std::vector<int>(p, p + 4), (std::vector<int>{127, 255, 0, 254}));

    ImageCPU f(ImageCPU::PIXEL_FORMAT_RGBA32F, rect(0, 0, 1, 1), {});
    // Float formats are limited on writing too, so 2.0 is stored as 1.0.
    Qor::ImageCPUWriteAccessor(f).writeRGBAFloatPixel4At({2.0f, 0.5f, 0.25f, 1.0f}, 0, 0);
    EXPECT_EQ(Qor::ImageCPUReadAccessor(f).getRGBAFloat4PixelAt(0, 0), Qor::float4(1.0f, 0.5f, 0.25f, 1.0f));

    ImageCPU bgr(ImageCPU::PIXEL_FORMAT_BGR8, rect(0, 0, 1, 1), {});
    // Red 0.3 gives 76.5 and stores 76. The alpha of 0.2 has no channel to go to, so it reads back
    // as 1.
    Qor::ImageCPUWriteAccessor(bgr).writeRGBAFloatPixel4At({0.3f, 1.7f, 0.6f, 0.2f}, 0, 0);
    EXPECT_EQ(bgr.pixels()[0], 153);  // blue 0.6 x 255 = 153
    EXPECT_EQ(Qor::ImageCPUReadAccessor(bgr).getRGBAFloat4PixelAt(0, 0),
              Qor::float4(76 / 255.0f, 1.0f, 153 / 255.0f, 1.0f));

    ImageCPU h(ImageCPU::PIXEL_FORMAT_RGB16F, rect(0, 0, 1, 1), {});
    Qor::ImageCPUWriteAccessor(h).writeRGBAFloatPixel4At({0.5f, 4.0f, -1.0f, 0.5f}, 0, 0);
    EXPECT_EQ(Qor::ImageCPUReadAccessor(h).getRGBAFloat4PixelAt(0, 0), Qor::float4(0.5f, 1.0f, 0.0f, 1.0f));
}

TEST(PixelArithmeticTest, FloatFirstChangesItsOperand) {
    Qor::PixelRGBA32F p{1, 2, 3, 4};
    // With the float on the right the result is a new pixel and p keeps its values.
    Qor::PixelRGBA32F q = p * 2.0f;
    EXPECT_EQ(p.r, 1.0f);
    EXPECT_EQ(q.a, 8.0f);
    // With the float on the left p itself is scaled to {2, 4, 6, 8} and returned by reference.
    Qor::PixelRGBA32F& r = 2.0f * p;
    EXPECT_EQ(&r, &p);
    EXPECT_EQ(p.b, 6.0f);
    p += q;
    // p.a is 8 after the scaling, and q.a adds another 8.
    EXPECT_EQ(p.a, 16.0f);
    Qor::PixelLuminanceAlpha32F la{1, 2};
    la *= 3.0f;
    Qor::PixelLuminanceAlpha32F sum = la + Qor::PixelLuminanceAlpha32F{1, 1};
    EXPECT_EQ(sum.l, 4.0f);
    EXPECT_EQ(sum.a, 7.0f);
}

}  // namespace
