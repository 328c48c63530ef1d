#include "framework/pixelhost/SIMDOptimizedFormat.h"

#include <emmintrin.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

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

// The same rules four lanes at a time (SSE2, so every x86-64 processor runs them): integers
// convert to floats exactly and one single-precision product follows, as above; floats are
// scaled by one product, limited (a NaN gives the lower bound: max takes its second operand
// when one is NaN, and -0 compares equal to it) and rounded to nearest, ties to even, by the
// conversion instruction in the rounding mode nearbyint uses.
const __m128 kOneOver255x4 = _mm_set1_ps(kOneOver255);
const __m128 kOneOver32768x4 = _mm_set1_ps(kOneOver32768);
const __m128 k255x4 = _mm_set1_ps(255.0f);
const __m128 k32768x4 = _mm_set1_ps(32768.0f);

// The size of a cache as the kernel writes it ("32768K"), 0 when it is not one.
uint64_t cacheSizeBytes(const std::string& text) {
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (end == text.c_str()) return 0;
    switch (*end) {
    case 'K': return uint64_t(value) << 10;
    case 'M': return uint64_t(value) << 20;
    case 'G': return uint64_t(value) << 30;
    case '\0': return uint64_t(value);
    default: return 0;
    }
}

// Destinations of at least this many bytes are written with streaming stores (see
// streamingStoreBytes): the highest-level data cache of the first processor as the kernel lists it
// (the cache that processor shares with the others listed with it). The C library's figure is
// taken only where the kernel lists none: on some processors it is the package's last-level
// caches together (256 MiB where the kernel lists 32 MiB), more than any one thread's cache
// holds.
uint64_t lastLevelCacheBytes() {
    uint64_t largest = 0;
    int largestLevel = 0;
    for (int index = 0;; ++index) {
        const std::string folder = "/sys/devices/system/cpu/cpu0/cache/index" + std::to_string(index) + "/";
        std::ifstream levelFile(folder + "level"), typeFile(folder + "type"), sizeFile(folder + "size");
        int level = 0;
        std::string type, size;
        if (!(levelFile >> level) || !(typeFile >> type) || !(sizeFile >> size)) break;
        const uint64_t bytes = cacheSizeBytes(size);
        if (type == "Instruction" || bytes == 0 || level < largestLevel) continue;
        largestLevel = level;
        largest = bytes;
    }
    if (largest > 0) return largest;
    for (int name : {_SC_LEVEL3_CACHE_SIZE, _SC_LEVEL2_CACHE_SIZE}) {
        const long bytes = sysconf(name);
        if (bytes > 0) return uint64_t(bytes);
    }
    return uint64_t{32} << 20;
}
std::atomic<uint64_t> gStreamingStoreBytes{lastLevelCacheBytes()};

// One row: `count` elements from `src` into `dst`. `one` converts an element, `group` the next
// 16 bytes of destination (16 / sizeof(D) elements) with the same results. With `stream` the
// groups are written with streaming stores, from the first 16-byte boundary of the destination
// on (a destination that is not even element-aligned takes ordinary stores).
template <typename D, typename S, typename One, typename Group>
inline void convertRow(D* dst, const S* src, uint64_t count, bool stream, One one, Group group) {
    constexpr uint64_t kGroup = 16 / sizeof(D);
    uint64_t i = 0;
    if (stream && reinterpret_cast<uintptr_t>(dst) % sizeof(D) == 0) {
        const uint64_t head = (16 - reinterpret_cast<uintptr_t>(dst) % 16) % 16 / sizeof(D);
        for (; i < head && i < count; ++i) dst[i] = one(src[i]);
        // A cache line at a time where the row allows, so each line's write combines whole.
        for (; i + 4 * kGroup <= count; i += 4 * kGroup) {
            const __m128i a = group(src + i), b = group(src + i + kGroup), c = group(src + i + 2 * kGroup),
                          d = group(src + i + 3 * kGroup);
            _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i), a);
            _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + kGroup), b);
            _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 2 * kGroup), c);
            _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 3 * kGroup), d);
        }
        for (; i + kGroup <= count; i += kGroup) _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i), group(src + i));
    } else {
        for (; i + kGroup <= count; i += kGroup) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), group(src + i));
    }
    for (; i < count; ++i) dst[i] = one(src[i]);
}

// The four-lane rules, each giving 16 bytes of destination.
inline __m128 bytesToFloats(uint32_t four) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i b = _mm_cvtsi32_si128(int(four));
    return _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(b, zero), zero)), kOneOver255x4);
}
inline __m128i floatsToInts(const float* src, __m128 scale, __m128 upper) {
    const __m128 scaled = _mm_mul_ps(_mm_loadu_ps(src), scale);
    return _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(scaled, _mm_setzero_ps()), upper));
}

void floatsFromBytes(float* dst, const uint8_t* src, uint64_t count, bool stream) {
    convertRow(dst, src, count, stream, [](uint8_t b) { return float(b) * kOneOver255; },
               [](const uint8_t* s) {
                   uint32_t four;
                   std::memcpy(&four, s, 4);
                   return _mm_castps_si128(bytesToFloats(four));
               });
}

void floatsFromShorts(float* dst, const uint16_t* src, uint64_t count, bool stream) {
    convertRow(dst, src, count, stream, [](uint16_t v) { return float(v) * kOneOver32768; },
               [](const uint16_t* s) {
                   const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s));
                   return _mm_castps_si128(
                       _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(v, _mm_setzero_si128())), kOneOver32768x4));
               });
}

void copyFloats(float* dst, const float* src, uint64_t count, bool stream) {
    if (!stream) {
        std::memcpy(dst, src, count * 4);
        return;
    }
    // Copied as bits: no float operation touches them (NaN payloads stay).
    auto* d = reinterpret_cast<uint32_t*>(dst);
    const auto* s = reinterpret_cast<const uint32_t*>(src);
    convertRow(d, s, count, true, [](uint32_t v) { return v; },
               [](const uint32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); });
}

void bytesFromFloats(uint8_t* dst, const float* src, uint64_t count, bool stream) {
    convertRow(dst, src, count, stream, floatToByte, [](const float* s) {
        const __m128i a = _mm_packs_epi32(floatsToInts(s, k255x4, k255x4), floatsToInts(s + 4, k255x4, k255x4));
        const __m128i b = _mm_packs_epi32(floatsToInts(s + 8, k255x4, k255x4), floatsToInts(s + 12, k255x4, k255x4));
        return _mm_packus_epi16(a, b);
    });
}

void shortsFromFloats(uint16_t* dst, const float* src, uint64_t count, bool stream) {
    convertRow(dst, src, count, stream, floatToShort, [](const float* s) {
        // 0..32768 does not fit the signed pack: it packs shifted down by 32768 and the top bit
        // puts it back.
        const __m128i bias = _mm_set1_epi32(32768);
        const __m128i lo = _mm_sub_epi32(floatsToInts(s, k32768x4, k32768x4), bias);
        const __m128i hi = _mm_sub_epi32(floatsToInts(s + 4, k32768x4, k32768x4), bias);
        return _mm_xor_si128(_mm_packs_epi32(lo, hi), _mm_set1_epi16(int16_t(0x8000)));
    });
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

// Whether rows written into `destination` take streaming stores.
bool streams(const ImageCPU& destination) {
    return destination.byteSize() >= gStreamingStoreBytes.load(std::memory_order_relaxed);
}

}  // namespace

uint64_t streamingStoreBytes() { return gStreamingStoreBytes.load(); }

void setStreamingStoreBytes(uint64_t bytes) { gStreamingStoreBytes.store(bytes); }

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
    const bool stream = streams(*pOutputImage);
    for (int y = beginY; y < endY; ++y) {
        float* dst = reinterpret_cast<float*>(pOutputImage->pixels()) +
                     elementOffset(*pOutputImage, beginX, y, n);
        const uint64_t src = elementOffset(inputImage, beginX, y, n);
        if (bits == 8) {
            floatsFromBytes(dst, inputImage.pixels() + src, elements, stream);
        } else if (bits == 16) {
            floatsFromShorts(dst, reinterpret_cast<const uint16_t*>(inputImage.pixels()) + src, elements, stream);
        } else {
            copyFloats(dst, reinterpret_cast<const float*>(inputImage.pixels()) + src, elements, stream);
        }
    }
    // Streamed rows are seen by the threads that read them next once the slice has ended.
    if (stream) _mm_sfence();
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
    const bool stream = streams(*pOutputImage);
    for (int y = beginY; y < endY; ++y) {
        const float* src = reinterpret_cast<const float*>(inputImage.pixels()) +
                           elementOffset(inputImage, beginX, y, n);
        const uint64_t dst = elementOffset(*pOutputImage, beginX, y, n);
        if (bits == 8) {
            bytesFromFloats(pOutputImage->pixels() + dst, src, elements, stream);
        } else if (bits == 16) {
            shortsFromFloats(reinterpret_cast<uint16_t*>(pOutputImage->pixels()) + dst, src, elements, stream);
        } else {
            copyFloats(reinterpret_cast<float*>(pOutputImage->pixels()) + dst, src, elements, stream);
        }
    }
    if (stream) _mm_sfence();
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
