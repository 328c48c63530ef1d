/*
 * Reads and writes single pixels of an ImageCPU as red, green, blue and alpha floats, whatever
 * their order and type in memory. Both directions switch on the pixel format, find the address
 * from pixelIndex and the pixel size, and throw for a format they don't handle. Reading returns
 * float and half values as stored, while writing limits them to [0, 1] first, so a value of 2 can
 * be read but not written back.
 */
#include "framework/pixelhost/ImageAccessor.h"

#include <algorithm>
#include <cstring>

#include "outside/qor_core/Exceptions.h"

namespace Qor {
namespace {

// Counts pixels from the image's position, with the capacity width as row length, not the visible
// one. At position (10, 20) and capacity width 64, pixel (12, 21) gives 1 * 64 + 2 = 66. A
// coordinate before the position wraps to a huge index.
uint64_t pixelIndex(const ImageCPU& image, int x, int y) {
    return uint64_t(int64_t(y) - image.position().y) * uint64_t(image.capacityExtent().width) +
           uint64_t(int64_t(x) - image.position().x);
}

// Copied bytewise, since p need not be aligned for a float. The index counts channels, not bytes.
float loadFloat(const uint8_t* p, int i) {
    float f;
    std::memcpy(&f, p + 4 * i, 4);
    return f;
}

float loadHalf(const uint8_t* p, int i) {
    uint16_t bits;
    std::memcpy(&bits, p + 2 * i, 2);
    return half::toFloat(bits);
}

}  // namespace

float4 ImageCPUReadAccessor::getRGBAFloat4PixelAt(int x, int y) const {
    const ImageCPU::tePixelFormat format = image_->pixelFormat();
    // Rejects other formats before an address is formed. The second switch relies on this: its
    // default can only be RGBA16F.
    switch (format) {
    case ImageCPU::PIXEL_FORMAT_BGR8: case ImageCPU::PIXEL_FORMAT_BGRA8:
    case ImageCPU::PIXEL_FORMAT_RGB8: case ImageCPU::PIXEL_FORMAT_RGBA8:
    case ImageCPU::PIXEL_FORMAT_RGB32F: case ImageCPU::PIXEL_FORMAT_RGBA32F:
    case ImageCPU::PIXEL_FORMAT_RGB16F: case ImageCPU::PIXEL_FORMAT_RGBA16F:
        break;
    default:
        QOR_THROW("Invalid input image type");
    }
    const uint8_t* p = image_->pixels() + pixelIndex(*image_, x, y) * pixelSizeBytes(format);
    switch (format) {
    case ImageCPU::PIXEL_FORMAT_BGR8: return float4(p[2] / 255.0f, p[1] / 255.0f, p[0] / 255.0f, 1.0f);
    case ImageCPU::PIXEL_FORMAT_BGRA8: return float4(p[2] / 255.0f, p[1] / 255.0f, p[0] / 255.0f, p[3] / 255.0f);
    case ImageCPU::PIXEL_FORMAT_RGB8: return float4(p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, 1.0f);
    case ImageCPU::PIXEL_FORMAT_RGBA8: return float4(p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f);
    case ImageCPU::PIXEL_FORMAT_RGB32F: return float4(loadFloat(p, 0), loadFloat(p, 1), loadFloat(p, 2), 1.0f);
    case ImageCPU::PIXEL_FORMAT_RGBA32F:
        return float4(loadFloat(p, 0), loadFloat(p, 1), loadFloat(p, 2), loadFloat(p, 3));
    case ImageCPU::PIXEL_FORMAT_RGB16F: return float4(loadHalf(p, 0), loadHalf(p, 1), loadHalf(p, 2), 1.0f);
    default: return float4(loadHalf(p, 0), loadHalf(p, 1), loadHalf(p, 2), loadHalf(p, 3));
    }
}

void ImageCPUWriteAccessor::writeRGBAFloatPixel4At(const float4& value, int x, int y) {
    const ImageCPU::tePixelFormat format = image_->pixelFormat();
    float v[4];
    // Not a number is limited to 0, as below 0: every stored value is one of [0, 1].
    for (int i = 0; i < 4; ++i) v[i] = value[i] > 0.0f ? std::min(value[i], 1.0f) : 0.0f;
    // Cuts off instead of rounding: 0.5 gives 127.5 and is stored as 127.
    auto byte = [&](int i) { return static_cast<uint8_t>(v[i] * 255.0f); };
    uint8_t out[16];
    // Holds the number of bytes to copy: 3 for BGR8, but 12 for RGB32F and 8 for RGBA16F. Formats
    // without alpha drop the fourth value.
    int channels = 0;
    switch (format) {
    case ImageCPU::PIXEL_FORMAT_BGR8: out[0] = byte(2); out[1] = byte(1); out[2] = byte(0); channels = 3; break;
    case ImageCPU::PIXEL_FORMAT_BGRA8:
        out[0] = byte(2); out[1] = byte(1); out[2] = byte(0); out[3] = byte(3); channels = 4; break;
    case ImageCPU::PIXEL_FORMAT_RGB8: out[0] = byte(0); out[1] = byte(1); out[2] = byte(2); channels = 3; break;
    case ImageCPU::PIXEL_FORMAT_RGBA8:
        out[0] = byte(0); out[1] = byte(1); out[2] = byte(2); out[3] = byte(3); channels = 4; break;
    case ImageCPU::PIXEL_FORMAT_RGB32F: std::memcpy(out, v, 12); channels = 12; break;
    case ImageCPU::PIXEL_FORMAT_RGBA32F: std::memcpy(out, v, 16); channels = 16; break;
    case ImageCPU::PIXEL_FORMAT_RGB16F:
    case ImageCPU::PIXEL_FORMAT_RGBA16F: {
        const int n = format == ImageCPU::PIXEL_FORMAT_RGB16F ? 3 : 4;
        for (int i = 0; i < n; ++i) {
            const uint16_t bits = half(v[i]).bits();
            std::memcpy(out + 2 * i, &bits, 2);
        }
        channels = 2 * n;
        break;
    }
    default:
        QOR_THROW("Invalid input image type");
    }
    uint8_t* p = image_->pixels() + pixelIndex(*image_, x, y) * pixelSizeBytes(format);
    std::memcpy(p, out, channels);
}

}  // namespace Qor
