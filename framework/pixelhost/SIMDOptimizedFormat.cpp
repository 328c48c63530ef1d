#include "framework/pixelhost/SIMDOptimizedFormat.h"

#include <cmath>
#include <cstring>

#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Memory.h"

namespace Qor::Pixelhost {
namespace {

// One rule per direction and channel size, the same for every element of a row: the vector
// loop and its scalar remainder must never disagree on a pixel.
constexpr float kOneOver255 = 1.0f / 255.0f;  // 0.003921568859368563
constexpr float kOneOver32768 = 1.0f / 32768.0f;

inline uint8_t floatToByte(float f) {
    const float scaled = f * 255.0f;
    if (!(scaled > 0.0f)) return 0;  // also NaN
    if (scaled >= 255.0f) return 255;
    return static_cast<uint8_t>(std::nearbyint(scaled));
}

inline uint16_t floatToShort(float f) {
    const float scaled = f * 32768.0f;
    if (!(scaled > 0.0f)) return 0;
    if (scaled >= 32768.0f) return 32768;
    return static_cast<uint16_t>(std::nearbyint(scaled));
}

bool isAligned(const void* p, uintptr_t boundary) {
    return reinterpret_cast<uintptr_t>(p) % boundary == 0;
}

void checkRanges(const ImageCPU& inputImage, const ImageCPU* pOutputImage, int beginX, int endX,
                 int beginY, int endY) {
    QOR_CHECK(beginX >= inputImage.position().x, "beginX >= inputImage.position().x()");
    QOR_CHECK(endX <= int64_t(inputImage.position().x) + inputImage.extent().width,
              "endX <= int( inputImage.position().x() + inputImage.extent().width() )");
    QOR_CHECK(beginX >= pOutputImage->position().x, "beginX >= pOutputImage->position().x()");
    QOR_CHECK(endX <= int64_t(pOutputImage->position().x) + pOutputImage->extent().width,
              "endX <= int( pOutputImage->position().x() + pOutputImage->extent().width() )");
    QOR_CHECK(beginY >= inputImage.position().y, "beginY >= inputImage.position().y()");
    QOR_CHECK(endY <= int64_t(inputImage.position().y) + inputImage.extent().height,
              "endY <= int( inputImage.position().y() + inputImage.extent().height() )");
    QOR_CHECK(beginY >= pOutputImage->position().y, "beginY >= pOutputImage->position().y()");
    QOR_CHECK(endY <= int64_t(pOutputImage->position().y) + pOutputImage->extent().height,
              "endY <= int( pOutputImage->position().y() + pOutputImage->extent().height() )");
}

// Both sides must have the same channels, and the float side must hold 32-bit channels: rows
// are copied element by element.
void checkChannels(const ImageCPU& integerSide, const ImageCPU& floatSide, const ImageCPU& input,
                   const ImageCPU& output) {
    QOR_CHECK(nChannels(input.pixelFormat()) == nChannels(output.pixelFormat()),
              "nChannels( inputImage.pixelFormat() ) == nChannels( pOutputImage->pixelFormat() )");
    QOR_CHECK(channelSizeBits(floatSide.pixelFormat()) == 32 && isFloat(floatSide.pixelFormat()),
              "the SIMD-optimised side must have 32-bit float channels");
    (void)integerSide;
}

// Element offset of pixel (x, y) of an image, in elements of its channels.
uint64_t elementOffset(const ImageCPU& image, int x, int y, uint64_t channels) {
    return (uint64_t(int64_t(y) - image.position().y) * uint64_t(image.capacityExtent().width) +
            uint64_t(int64_t(x) - image.position().x)) * channels;
}

}  // namespace

ImageCPU::tePixelFormat simdFloatFormat(int channels) {
    switch (channels) {
    case 1: return ImageCPU::PIXEL_FORMAT_LUMINANCE32F;
    case 2: return ImageCPU::PIXEL_FORMAT_LUMINANCE_ALPHA32F;
    case 3: return ImageCPU::PIXEL_FORMAT_RGB32F;
    case 4: return ImageCPU::PIXEL_FORMAT_RGBA32F;
    default: QOR_ASSERT(false);
    }
    return ImageCPU::PIXEL_FORMAT_UNDEFINED;
}

ImageCPU* getBlankSIMDOptimized32FFormat(int channels, const ExtentInPixelSpace& extent,
                                         const PixelExtentInWorldSpace& pixelExtent,
                                         const PositionInPixelSpace& position) {
    const ImageCPU::tePixelFormat format = simdFloatFormat(channels);
    QOR_CHECK(extent.isDefined(), "extent.isDefined()");
    const uint64_t bytes = pixelSizeBytes(format);
    const uint64_t boundary = channels == 3 ? 192 : 64;
    const uint64_t rowBytes = incrementToBoundary(uint64_t(extent.width) * bytes, boundary);
    QOR_CHECK(rowBytes / bytes <= uint64_t(INT32_MAX), "row of the SIMD-optimised image too wide");
    const ExtentInPixelSpace capacity(int32_t(rowBytes / bytes), extent.height);
    ImageCPU* image = QOR_NEW ImageCPU(format, PositionExtentInPixelSpace(position, extent),
                                       pixelExtent, capacity);
    if (!image->isInSIMDOptimizedFormat()) {
        deleteTagged(image);
        QOR_THROW("pOutputImage->isInSIMDOptimizedFormat()");
    }
    return image;
}

ImageCPU* getBlankSIMDOptimized32FFormat(ImageCPU::tePixelFormat format, const ExtentInPixelSpace& extent,
                                         const PixelExtentInWorldSpace& pixelExtent,
                                         const PositionInPixelSpace& position) {
    return getBlankSIMDOptimized32FFormat(int(nChannels(format)), extent, pixelExtent, position);
}

ImageCPU* getBlankSIMDOptimized32FFormat(const ImageCPU& like) {
    return getBlankSIMDOptimized32FFormat(like.pixelFormat(), like.extent(), like.pixelExtent(),
                                          like.position());
}

void convertImageToSIMDOptimized32FFormat(const ImageCPU& inputImage, ImageCPU* pOutputImage,
                                          int beginX, int endX, int beginY, int endY) {
    QOR_ENFORCE_NOT_NULL(pOutputImage);
    checkRanges(inputImage, pOutputImage, beginX, endX, beginY, endY);
    QOR_CHECK(int64_t(pOutputImage->capacityExtent().width) >=
                  int64_t(incrementToBoundary(uint64_t(pOutputImage->extent().width), 4)),
              "int( pOutputImage->capacityExtent().width() ) >= incrementToBoundary( int( "
              "pOutputImage->extent().width() ), 4 )");
    QOR_CHECK(isAligned(pOutputImage->pixels(), 16), "isAligned( pOutputImage->pixels(), 16 )");
    checkChannels(inputImage, *pOutputImage, inputImage, *pOutputImage);
    if (endX <= beginX || endY <= beginY) return;

    const uint64_t n = nChannels(inputImage.pixelFormat());
    const uint64_t bits = channelSizeBits(inputImage.pixelFormat());
    QOR_CHECK(bits == 8 || bits == 16 || bits == 32, "false");
    const uint64_t elements = uint64_t(endX - beginX) * n;
    for (int y = beginY; y < endY; ++y) {
        float* dst = reinterpret_cast<float*>(pOutputImage->pixels()) +
                     elementOffset(*pOutputImage, beginX, y, n);
        const uint64_t src = elementOffset(inputImage, beginX, y, n);
        if (bits == 8) {
            const uint8_t* s = inputImage.pixels() + src;
            for (uint64_t i = 0; i < elements; ++i) dst[i] = float(s[i]) * kOneOver255;
        } else if (bits == 16) {
            const auto* s = reinterpret_cast<const uint16_t*>(inputImage.pixels()) + src;
            for (uint64_t i = 0; i < elements; ++i) dst[i] = float(s[i]) * kOneOver32768;
        } else {
            std::memcpy(dst, reinterpret_cast<const float*>(inputImage.pixels()) + src, elements * 4);
        }
    }
}

void convertImageToSIMDOptimized32FFormat(const ImageCPU& inputImage, ImageCPU* pOutputImage) {
    QOR_ENFORCE_NOT_NULL(pOutputImage);
    const PositionInPixelSpace& p = pOutputImage->position();
    const ExtentInPixelSpace& e = pOutputImage->extent();
    convertImageToSIMDOptimized32FFormat(inputImage, pOutputImage, p.x, p.x + e.width, p.y, p.y + e.height);
}

ImageCPU* convertImageToSIMDOptimized32FFormat(const ImageCPU& inputImage) {
    ImageCPU* output = getBlankSIMDOptimized32FFormat(inputImage);
    try {
        convertImageToSIMDOptimized32FFormat(inputImage, output);
    } catch (...) {
        deleteTagged(output);
        throw;
    }
    return output;
}

void convertImageFromSIMDOptimized32FFormat(const ImageCPU& inputImage, ImageCPU* pOutputImage,
                                            int beginX, int endX, int beginY, int endY) {
    QOR_ENFORCE_NOT_NULL(pOutputImage);
    checkRanges(inputImage, pOutputImage, beginX, endX, beginY, endY);
    checkChannels(*pOutputImage, inputImage, inputImage, *pOutputImage);
    if (endX <= beginX || endY <= beginY) return;

    const uint64_t n = nChannels(inputImage.pixelFormat());
    const uint64_t bits = channelSizeBits(pOutputImage->pixelFormat());
    QOR_CHECK(bits == 8 || bits == 16 || bits == 32, "false");
    const uint64_t elements = uint64_t(endX - beginX) * n;
    for (int y = beginY; y < endY; ++y) {
        const float* src = reinterpret_cast<const float*>(inputImage.pixels()) +
                           elementOffset(inputImage, beginX, y, n);
        const uint64_t dst = elementOffset(*pOutputImage, beginX, y, n);
        if (bits == 8) {
            uint8_t* d = pOutputImage->pixels() + dst;
            for (uint64_t i = 0; i < elements; ++i) d[i] = floatToByte(src[i]);
        } else if (bits == 16) {
            auto* d = reinterpret_cast<uint16_t*>(pOutputImage->pixels()) + dst;
            for (uint64_t i = 0; i < elements; ++i) d[i] = floatToShort(src[i]);
        } else {
            std::memcpy(reinterpret_cast<float*>(pOutputImage->pixels()) + dst, src, elements * 4);
        }
    }
}

void convertImageFromSIMDOptimized32FFormat(const ImageCPU& inputImage, ImageCPU* pOutputImage) {
    QOR_ENFORCE_NOT_NULL(pOutputImage);
    const PositionInPixelSpace& p = pOutputImage->position();
    const ExtentInPixelSpace& e = pOutputImage->extent();
    convertImageFromSIMDOptimized32FFormat(inputImage, pOutputImage, p.x, p.x + e.width, p.y, p.y + e.height);
}

ImageCPU* convertImageFromSIMDOptimized32FFormat(const ImageCPU& inputImage,
                                                 ImageCPU::tePixelFormat format) {
    ImageCPU* output = QOR_NEW ImageCPU(format, inputImage.positionExtent(), inputImage.pixelExtent(),
                                        inputImage.capacityExtent());
    try {
        convertImageFromSIMDOptimized32FFormat(inputImage, output);
    } catch (...) {
        deleteTagged(output);
        throw;
    }
    return output;
}

}  // namespace Qor::Pixelhost
