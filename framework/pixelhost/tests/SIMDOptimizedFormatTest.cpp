// The padded float layout: shapes, conversions both ways, and their checks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "framework/pixelhost/SIMDOptimizedFormat.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Memory.h"

using Qor::ImageCPU;
namespace P = Qor::Pixelhost;

namespace {

// The conversion functions return raw pointers that the caller owns. This deleter sends them back
// through Qor::deleteTagged, so a plain delete never runs on them and a test that stops early
// still frees its images.
struct TaggedDelete {
    void operator()(ImageCPU* image) const { Qor::deleteTagged(image); }
};
using Owned = std::unique_ptr<ImageCPU, TaggedDelete>;

Qor::PositionExtentInPixelSpace rect(int x, int y, int w, int h) { return {{x, y}, {w, h}}; }

// Runs f and hands back the text of the LocatedException it raises. The fixed string at the end
// makes a call that raises nothing fail the comparison with a readable value. Exceptions of other
// types pass through to the test framework.
std::string raisedText(const std::function<void()>& f) {
    try {
        f();
    } catch (const Qor::LocatedException& e) {
        return e.text();
    }
    return "<nothing raised>";
}

// The widths in the table make each row a multiple of 16 floats. Ten pixels become 16, 32, 48 and
// 48 floats for one to four channels, which is why four channels need only 12 pixels where the
// others need 16. The height is not padded.
TEST(SIMDOptimizedFormatTest, BlankImagesArePadded) {
    struct Case {
        int channels;
        ImageCPU::tePixelFormat format;
        int capacityWidth;
    } cases[] = {{1, ImageCPU::PIXEL_FORMAT_LUMINANCE32F, 16},
                 {2, ImageCPU::PIXEL_FORMAT_LUMINANCE_ALPHA32F, 16},
                 {3, ImageCPU::PIXEL_FORMAT_RGB32F, 16},
                 {4, ImageCPU::PIXEL_FORMAT_RGBA32F, 12}};
    for (const Case& c : cases) {
        Owned image(P::getBlankSIMDOptimized32FFormat(c.channels, {10, 3}, {}, {5, 6}));
        EXPECT_EQ(image->pixelFormat(), c.format);
        EXPECT_EQ(image->capacityExtent(), Qor::ExtentInPixelSpace(c.capacityWidth, 3));
        EXPECT_EQ(image->position(), Qor::PositionInPixelSpace(5, 6));
        EXPECT_TRUE(image->isInSIMDOptimizedFormat());
    }
    // Five channels match no pixel format, so the call raises instead of returning an image; the
    // text of that exception is the word false.
    EXPECT_EQ(raisedText([] { P::getBlankSIMDOptimized32FFormat(5, {10, 3}, {}, {}); }), "false");
    // An explicit capacity of 10 pixels gives rows of 40 floats, which is no multiple of 16, so
    // the right element type alone does not qualify.
    ImageCPU unpadded(ImageCPU::PIXEL_FORMAT_RGBA32F, rect(0, 0, 10, 2), {}, {10, 2});
    EXPECT_FALSE(unpadded.isInSIMDOptimizedFormat());
    // The reverse case: 16 pixels would be wide enough, but the elements are bytes and not floats.
    ImageCPU bytes(ImageCPU::PIXEL_FORMAT_RGBA8, rect(0, 0, 16, 2), {});
    EXPECT_FALSE(bytes.isInSIMDOptimizedFormat());
}

// Every 8-bit value and every 16-bit value up to full intensity come back unchanged, in every
// column: the vectorised body and the scalar remainder of a row follow one rule.
TEST(SIMDOptimizedFormatTest, IntegerFormatsRoundTripExactly) {
    // The 780 bytes run through all 256 values three times. As 256 is 17 rows of 15 plus one, each
    // value returns one column further on, so it is met at three different places in a row.
    ImageCPU bytes(ImageCPU::PIXEL_FORMAT_RGB8, rect(0, 0, 5, 52), {});  // 15 elements a row
    for (uint64_t i = 0; i < bytes.byteSize(); ++i) bytes.pixels()[i] = uint8_t(i % 256);
    Owned floats(P::convertImageToSIMDOptimized32FFormat(bytes));
    const float* f = reinterpret_cast<const float*>(floats->pixels());
    EXPECT_EQ(f[0], 0.0f);
    EXPECT_EQ(f[1], 1.0f / 255.0f);
    Owned back(P::convertImageFromSIMDOptimized32FFormat(*floats, ImageCPU::PIXEL_FORMAT_RGB8));
    // The returned image has padded rows of 16 pixels while the input has tight rows of 15 bytes.
    // The comparison therefore goes row by row, each side with its own stride, and leaves the
    // padding out.
    EXPECT_EQ(back->capacityExtent().width, 16);
    for (int y = 0; y < 52; ++y)
        EXPECT_EQ(0, std::memcmp(back->pixels() + y * back->rowStride(), bytes.pixels() + y * 15, 15)) << y;

    // 7 x 2341 pixels of two channels are 32774 elements, just enough for the 32769 values 0 to
    // 32768; the few left over repeat 32768.
    ImageCPU shorts(ImageCPU::PIXEL_FORMAT_LUMINANCE_ALPHA16, rect(0, 0, 7, 2341), {});
    auto* s = reinterpret_cast<uint16_t*>(shorts.pixels());
    for (uint64_t i = 0; i < shorts.byteSize() / 2; ++i) s[i] = uint16_t(std::min<uint64_t>(i, 32768));
    Owned shortFloats(P::convertImageToSIMDOptimized32FFormat(shorts));
    ImageCPU shortsBack(ImageCPU::PIXEL_FORMAT_LUMINANCE_ALPHA16, rect(0, 0, 7, 2341), {});
    // This overload fills an image the caller supplies. It has the same shape as the source, so
    // one memcmp can cover the whole buffer.
    P::convertImageFromSIMDOptimized32FFormat(*shortFloats, &shortsBack);
    EXPECT_EQ(0, std::memcmp(shortsBack.pixels(), shorts.pixels(), shorts.byteSize()));
    const float* sf = reinterpret_cast<const float*>(shortFloats->pixels());
    // Full intensity of a 16-bit element is 32768 and not 65535, so the value 4 becomes 4 / 32768.
    EXPECT_EQ(sf[4], 4.0f / 32768.0f);

    ImageCPU f32(ImageCPU::PIXEL_FORMAT_RGBA32F, rect(2, 3, 3, 2), {});
    auto* fp = reinterpret_cast<float*>(f32.pixels());
    // The values run from -4.0 to 30.5, well outside 0..1. Between float formats they must be
    // copied as they are, with no limiting.
    for (int i = 0; i < 24; ++i) fp[i] = float(i) * 1.5f - 4.0f;
    Owned ff(P::convertImageToSIMDOptimized32FFormat(f32));
    Owned fb(P::convertImageFromSIMDOptimized32FFormat(*ff, ImageCPU::PIXEL_FORMAT_RGBA32F));
    for (int y = 0; y < 2; ++y)
        EXPECT_EQ(0, std::memcmp(fb->pixels() + y * fb->rowStride(), f32.pixels() + y * 48, 48));
}

// Floats outside 0..1 become the nearest integer in range in every column (the last pixels
// of a row included), and halves round to even.
TEST(SIMDOptimizedFormatTest, FloatsToIntegersRoundAndLimitInEveryColumn) {
    Owned floats(P::getBlankSIMDOptimized32FFormat(3, {5, 1}, {}, {}));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Five values repeated three times, so each stands at elements i, i + 5 and i + 10 of the row
    // and is met early and late in it.
    const float row[15] = {0.5f, 1.5f, -0.1f, 1e10f, nan, 0.5f, 1.5f, -0.1f, 1e10f, nan, 0.5f, 1.5f, -0.1f, 1e10f, nan};
    std::memcpy(floats->pixels(), row, sizeof row);
    ImageCPU bytes(ImageCPU::PIXEL_FORMAT_RGB8, rect(0, 0, 5, 1), {});
    P::convertImageFromSIMDOptimized32FFormat(*floats, &bytes);
    for (int i = 0; i < 15; i += 5) {
        EXPECT_EQ(bytes.pixels()[i], 128) << i;  // 127.5 to even
        EXPECT_EQ(bytes.pixels()[i + 1], 255) << i;
        EXPECT_EQ(bytes.pixels()[i + 2], 0) << i;
        // 1e10 scales to about 2.55e12, which no 32-bit integer holds, so the value has to be
        // limited before it becomes an integer.
        EXPECT_EQ(bytes.pixels()[i + 3], 255) << i;
        EXPECT_EQ(bytes.pixels()[i + 4], 0) << i;
    }
    ImageCPU shorts(ImageCPU::PIXEL_FORMAT_RGB16, rect(0, 0, 5, 1), {});
    P::convertImageFromSIMDOptimized32FFormat(*floats, &shorts);
    const auto* s = reinterpret_cast<const uint16_t*>(shorts.pixels());
    for (int i = 0; i < 15; i += 5) {
        EXPECT_EQ(s[i], 16384);
        // The limit is 32768 here too, although a uint16_t could hold more.
        EXPECT_EQ(s[i + 1], 32768);
        EXPECT_EQ(s[i + 2], 0);
        EXPECT_EQ(s[i + 3], 32768);
        EXPECT_EQ(s[i + 4], 0);
    }
}

// Plain statements of the element rules, the oracle of the row loops below.
float byteToFloat(uint8_t b) { return float(b) * (1.0f / 255.0f); }
// Dividing by a power of two is exact, and a float holds every 16-bit integer, so no rounding
// happens in this direction.
float shortToFloat(uint16_t v) { return float(v) / 32768.0f; }
// NaN needs its own test: it fails both comparisons and would otherwise reach the cast, whose
// result is undefined for it. The limits are applied to the scaled value, so infinities are
// settled before the cast as well.
uint8_t floatToByte(float f) {
    const float scaled = f * 255.0f;
    if (std::isnan(scaled) || scaled <= 0.0f) return 0;
    // nearbyint follows the current rounding mode, by default nearest with halves to even: 127.5
    // gives 128 and 254.5 gives 254.
    return scaled >= 255.0f ? 255 : uint8_t(std::nearbyint(scaled));
}
uint16_t floatToShort(float f) {
    const float scaled = f * 32768.0f;
    if (std::isnan(scaled) || scaled <= 0.0f) return 0;
    return scaled >= 32768.0f ? 32768 : uint16_t(std::nearbyint(scaled));
}

// Floats at the edges of the rules: NaN, both zeros, infinities, a denormal, values beyond the
// range, halves that round to even, and ordinary values.
std::vector<float> edgeFloats() {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> v = {nan, -nan, 0.0f, -0.0f, inf, -inf, 1e-40f, -1e-40f, 1e10f, -1e10f, 1.5f, -0.1f,
                            1.0f, 0.5f, 127.5f / 255.0f, 128.5f / 255.0f, 0.5f / 32768.0f, 1.5f / 32768.0f,
                            16384.5f / 32768.0f, 254.5f / 255.0f, 0.999999f, 1.0000001f};
    // A ramp from -0.1 to about 1.07 in steps of 1/256, so it passes both ends of the range.
    for (int i = 0; i < 300; ++i) v.push_back(float(i) / 256.0f - 0.1f);
    return v;
}

// The element bits of pixel (x, y) of an image, as a 32-bit value (bytes and shorts widened).
uint32_t elementAt(const ImageCPU& image, int x, int y, int c) {
    const uint64_t n = Qor::nChannels(image.pixelFormat());
    const uint8_t* row = image.pixels() + uint64_t(y - image.position().y) * image.rowStride();
    const uint64_t i = uint64_t(x - image.position().x) * n + uint64_t(c);
    switch (Qor::channelSizeBits(image.pixelFormat())) {
    case 8: return row[i];
    case 16: return reinterpret_cast<const uint16_t*>(row)[i];
    default: {
        // Floats are returned as raw bits, so that a NaN equals itself and the two zeros differ
        // when results are compared.
        uint32_t bits;
        std::memcpy(&bits, row + 4 * i, 4);
        return bits;
    }
    }
}

uint32_t bitsOf(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

// Every channel size and count, both directions, with ordinary and with streaming stores: a
// rectangle at an odd column and of an odd width (rows that start off every boundary and end
// in a partial group) converts each element by its rule, and no byte outside it changes.
TEST(SIMDOptimizedFormatTest, RowsConvertElementByElementWithEitherStores) {
    // The element functions above give the expected value of each converted element, and fill
    // patterns show whether anything else was written. Each format goes through both directions,
    // under both store settings.
    const std::vector<float> floats = edgeFloats();
    struct Format {
        ImageCPU::tePixelFormat format;
        int bits;
    };
    const Format formats[] = {
        {ImageCPU::PIXEL_FORMAT_LUMINANCE8, 8},        {ImageCPU::PIXEL_FORMAT_LUMINANCE_ALPHA8, 8},
        {ImageCPU::PIXEL_FORMAT_RGB8, 8},              {ImageCPU::PIXEL_FORMAT_BGRA8, 8},
        {ImageCPU::PIXEL_FORMAT_LUMINANCE16, 16},      {ImageCPU::PIXEL_FORMAT_LUMINANCE_ALPHA16, 16},
        {ImageCPU::PIXEL_FORMAT_RGB16, 16},            {ImageCPU::PIXEL_FORMAT_RGBA16, 16},
        {ImageCPU::PIXEL_FORMAT_LUMINANCE32F, 32},     {ImageCPU::PIXEL_FORMAT_LUMINANCE_ALPHA32F, 32},
        {ImageCPU::PIXEL_FORMAT_RGB32F, 32},           {ImageCPU::PIXEL_FORMAT_RGBA32F, 32}};
    // The setting is global to the library, so the value found here is put back at the end for the
    // tests that follow.
    const uint64_t streamingBefore = P::streamingStoreBytes();
    constexpr int kX = -3, kY = 2, kWidth = 71, kHeight = 5;  // the images
    // The ends are exclusive: the rectangle covers columns 1 to 68 of 71 and rows 1 to 3 of 5.
    // That leaves untouched pixels on all four sides, and rows start one pixel in, for example at
    // byte 3 for RGB8.
    constexpr int kBeginX = -2, kEndX = 66, kBeginY = 3, kEndY = 6;  // the rectangle converted
    for (const bool stream : {false, true}) {
        // A threshold of 0 selects streaming stores even for these small images; the largest
        // uint64_t is one they cannot reach.
        P::setStreamingStoreBytes(stream ? 0 : std::numeric_limits<uint64_t>::max());
        for (const Format& f : formats) {
            SCOPED_TRACE(testing::Message() << "format " << int(f.format) << (stream ? " streamed" : " cached"));
            const int n = int(Qor::nChannels(f.format));
            ImageCPU plain(f.format, rect(kX, kY, kWidth, kHeight), {});
            Owned simd(P::getBlankSIMDOptimized32FFormat(n, {kWidth, kHeight}, {}, {kX, kY}));
            // Into the layout: integers from a counter, floats from the edge values.
            for (uint64_t i = 0; i < plain.byteSize(); ++i) plain.pixels()[i] = uint8_t(i * 7 + i / 3);
            // For float formats the counter bytes are replaced by the edge values, so NaNs and
            // infinities go through the copy too.
            if (f.bits == 32)
                for (uint64_t i = 0; i < plain.byteSize() / 4; ++i)
                    std::memcpy(plain.pixels() + 4 * i, &floats[i % floats.size()], 4);
            // Each element starts as 0xA5A5A5A5, so a stray write shows up as a changed pattern.
            std::memset(simd->pixels(), 0xA5, simd->byteSize());
            P::convertImageToSIMDOptimized32FFormat(plain, simd.get(), kBeginX, kEndX, kBeginY, kEndY);
            // x runs to the capacity width and not just to the image's 71 columns, so a write into
            // the row padding is caught as well.
            for (int y = kY; y < kY + kHeight; ++y)
                for (int x = kX; x < simd->position().x + simd->capacityExtent().width; ++x)
                    for (int c = 0; c < n; ++c) {
                        const bool inside = x >= kBeginX && x < kEndX && y >= kBeginY && y < kEndY;
                        uint32_t expected = 0xA5A5A5A5u;
                        if (inside) {
                            const uint32_t in = elementAt(plain, x, y, c);
                            expected = f.bits == 8    ? bitsOf(byteToFloat(uint8_t(in)))
                                       : f.bits == 16 ? bitsOf(shortToFloat(uint16_t(in)))
                                                      : in;
                        }
                        ASSERT_EQ(elementAt(*simd, x, y, c), expected) << "to, x " << x << " y " << y << " c " << c;
                    }
            // Out of the layout: the edge values in every column of the float side.
            for (int y = 0; y < kHeight; ++y) {
                auto* row = reinterpret_cast<float*>(simd->pixels() + uint64_t(y) * simd->rowStride());
                // The list is shifted by five entries a row, so a column meets different values:
                // column 0 holds NaN in row 0 and minus infinity in row 1. The padding is filled
                // too.
                for (int i = 0; i < simd->capacityExtent().width * n; ++i) row[i] = floats[(i + 5 * y) % floats.size()];
            }
            std::memset(plain.pixels(), 0x5A, plain.byteSize());
            P::convertImageFromSIMDOptimized32FFormat(*simd, &plain, kBeginX, kEndX, kBeginY, kEndY);
            // elementAt widens bytes and shorts with zeros, so the fill pattern to expect depends
            // on the element size.
            const uint32_t untouched = f.bits == 8 ? 0x5Au : f.bits == 16 ? 0x5A5Au : 0x5A5A5A5Au;
            for (int y = kY; y < kY + kHeight; ++y)
                for (int x = kX; x < kX + kWidth; ++x)
                    for (int c = 0; c < n; ++c) {
                        const bool inside = x >= kBeginX && x < kEndX && y >= kBeginY && y < kEndY;
                        uint32_t expected = untouched;
                        if (inside) {
                            const uint32_t bits = elementAt(*simd, x, y, c);
                            float in;
                            std::memcpy(&in, &bits, 4);
                            // Only the integer formats round and limit; floats must keep their
                            // exact bits, NaNs included.
                            expected = f.bits == 8 ? floatToByte(in) : f.bits == 16 ? floatToShort(in) : bits;
                        }
                        ASSERT_EQ(elementAt(plain, x, y, c), expected) << "from, x " << x << " y " << y << " c " << c;
                    }
        }
    }
    P::setStreamingStoreBytes(streamingBefore);
    EXPECT_GT(streamingBefore, 0u);
}

// Input and output start at different positions, so each pixel must be found through its position
// and not through its index. The input pixel at index i holds 5 * i.
TEST(SIMDOptimizedFormatTest, ConvertsSubRectanglesAtPositions) {
    ImageCPU input(ImageCPU::PIXEL_FORMAT_LUMINANCE8, rect(10, 20, 8, 4), {});
    for (int i = 0; i < 32; ++i) input.pixels()[i] = uint8_t(i * 5);
    Owned output(P::getBlankSIMDOptimized32FFormat(1, {6, 3}, {}, {11, 21}));
    std::memset(output->pixels(), 0, output->byteSize());
    // The bounds are half-open: columns 12 to 14 and rows 21 and 22 are written.
    P::convertImageToSIMDOptimized32FFormat(input, output.get(), 12, 15, 21, 23);
    const float* f = reinterpret_cast<const float*>(output->pixels());
    // Output pixel (12, 21) is column 1 of row 0; input pixel (12, 21) is index 8 + 2.
    EXPECT_EQ(f[1], float(50) * (1.0f / 255.0f));
    // Pixel (11, 21) lies in the output but left of the rectangle, so it keeps the zero set
    // before.
    EXPECT_EQ(f[0], 0.0f);
    // Output column 3 of row 1 is pixel (14, 22), the last one converted. In the input it is row
    // 2, column 4, index 20, with the value 100. The 16 is the padded row width of the output.
    EXPECT_EQ(f[16 + 3], float(5 * (16 + 4)) * (1.0f / 255.0f));
    EXPECT_EQ(f[2 * 16 + 1], 0.0f);  // row 23 is outside [21, 23)
}

// The raised texts are the failed conditions themselves, so rewording a condition in the
// conversion code changes what this test has to expect.
TEST(SIMDOptimizedFormatTest, RefusesBadRectanglesAndMismatchedImages) {
    ImageCPU input(ImageCPU::PIXEL_FORMAT_RGBA8, rect(10, 20, 8, 4), {});
    Owned output(P::getBlankSIMDOptimized32FFormat(4, {8, 4}, {}, {10, 20}));
    std::memset(output->pixels(), 0, output->byteSize());
    EXPECT_EQ(raisedText([&] { P::convertImageToSIMDOptimized32FFormat(input, output.get(), 9, 12, 20, 21); }),
              "beginX >= inputImage.position().x()");
    // The image spans columns 10 to 17, so the exclusive end may be 18 at most and 19 is refused.
    EXPECT_EQ(raisedText([&] { P::convertImageToSIMDOptimized32FFormat(input, output.get(), 10, 19, 20, 21); }),
              "endX <= int( inputImage.position().x() + inputImage.extent().width() )");
    EXPECT_EQ(raisedText([&] { P::convertImageFromSIMDOptimized32FFormat(*output, &input, 10, 12, 19, 21); }),
              "beginY >= inputImage.position().y()");
    // Three channels into a four-channel float image: refused, nothing written.
    ImageCPU rgb(ImageCPU::PIXEL_FORMAT_RGB8, rect(10, 20, 8, 4), {});
    // The float image is all zeros, so a conversion that went ahead would turn these 255s into 0,
    // and in the other direction would leave 1.0 in the float image.
    std::memset(rgb.pixels(), 255, rgb.byteSize());
    EXPECT_THROW(P::convertImageToSIMDOptimized32FFormat(rgb, output.get()), Qor::InternalException);
    EXPECT_THROW(P::convertImageFromSIMDOptimized32FFormat(*output, &rgb), Qor::InternalException);
    EXPECT_EQ(rgb.pixels()[0], 255);
    // Bytes are no float side.
    ImageCPU bytesOut(ImageCPU::PIXEL_FORMAT_RGBA8, rect(10, 20, 8, 4), {}, {8, 4});
    EXPECT_THROW(P::convertImageToSIMDOptimized32FFormat(input, &bytesOut), Qor::InternalException);
    const float* f = reinterpret_cast<const float*>(output->pixels());
    // These 32 floats are the eight pixels of the first row, which the refused conversions into
    // this image all covered.
    for (int i = 0; i < 32; ++i) EXPECT_EQ(f[i], 0.0f);
    // Half-float images have no channel count here.
    ImageCPU halves(ImageCPU::PIXEL_FORMAT_RGBA16F, rect(10, 20, 8, 4), {});
    EXPECT_EQ(raisedText([&] { P::convertImageToSIMDOptimized32FFormat(halves); }),
              "Pixel format not supported by Qor in CPU mode");
}

}  // namespace
