// Images whose pixels lie in main memory, owned (allocated 64-byte aligned) or borrowed from the
// host; the CPU pixel formats with their facts and the pixel structures.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>

#include "framework/pixelhost/ImageBase.h"
#include "outside/qor_core/ValueTypes.h"

namespace Qor {

// Pixel structures: one pixel's channels, packed, in stored order.
#pragma pack(push, 1)
struct PixelBGR8 { uint8_t b, g, r; };
struct PixelBGRA8 { uint8_t b, g, r, a; };
struct PixelRGB8 { uint8_t r, g, b; };
struct PixelRGBA8 { uint8_t r, g, b, a; };
struct PixelRGB16F { half r, g, b; };
struct PixelRGBA16F { half r, g, b, a; };
struct PixelRGB32F { float r, g, b; };
struct PixelRGBA32F { float r, g, b, a; };
struct PixelLuminance8 { uint8_t l; };
struct PixelLuminance16F { half l; };
struct PixelLuminance32F { float l; };
struct PixelLuminanceAlpha8 { uint8_t l, a; };
struct PixelLuminanceAlpha16F { half l, a; };
struct PixelLuminanceAlpha32F { float l, a; };
#pragma pack(pop)
static_assert(sizeof(PixelBGR8) == 3 && sizeof(PixelRGB16F) == 6 && sizeof(PixelRGB32F) == 12);
static_assert(sizeof(PixelRGBA32F) == 16 && sizeof(PixelLuminanceAlpha16F) == 4);

class ImageCPU : public ImageBase {
public:
    enum tePixelFormat : uint32_t {
        PIXEL_FORMAT_BGR8 = 1, PIXEL_FORMAT_BGRA8, PIXEL_FORMAT_RGB8, PIXEL_FORMAT_RGBA8,
        PIXEL_FORMAT_RGB16, PIXEL_FORMAT_RGBA16, PIXEL_FORMAT_RGB32F, PIXEL_FORMAT_RGBA32F,
        PIXEL_FORMAT_LUMINANCE8, PIXEL_FORMAT_LUMINANCE16, PIXEL_FORMAT_LUMINANCE32F,
        PIXEL_FORMAT_LUMINANCE_ALPHA8, PIXEL_FORMAT_LUMINANCE_ALPHA16,
        PIXEL_FORMAT_LUMINANCE_ALPHA32F, PIXEL_FORMAT_RGB16F, PIXEL_FORMAT_RGBA16F,
        PIXEL_FORMAT_LUMINANCE16F, PIXEL_FORMAT_LUMINANCE_ALPHA16F, PIXEL_FORMAT_UNDEFINED
    };

    ImageCPU();
    // Owned memory of the capacity (the extent when the capacity is undefined or 0 wide),
    // 64-byte aligned, not cleared.
    ImageCPU(tePixelFormat format, const PositionExtentInPixelSpace& positionExtent,
             const PixelExtentInWorldSpace& pixelExtent, ExtentInPixelSpace capacity = {});
    // Borrowed memory: the host's bytes, laid out with the capacity's row length; not copied.
    ImageCPU(tePixelFormat format, void* pixels, const PositionExtentInPixelSpace& positionExtent,
             const PixelExtentInWorldSpace& pixelExtent, ExtentInPixelSpace capacity = {});
    // Copies own a copy of the bytes.
    ImageCPU(const ImageCPU& other);
    ImageCPU& operator=(const ImageCPU& other);
    ~ImageCPU() override;

    ExtentInPixelSpace capacityExtent() const override { return capacity_; }
    void doWrite(std::ostream& os) const override;

    tePixelFormat pixelFormat() const { return pixelFormat_; }
    uint64_t byteSize() const { return byteSize_; }
    bool ownsMemory() const { return ownsMemory_; }
    // Bytes from one row to the next.
    uint64_t rowStride() const;

    void initializeToTransparentBlack();
    bool isInSIMDOptimizedFormat() const;

    // Pixel rows of at most the capacity, counted from the start of the memory.
    void writeImageData(std::ostream& os) const;
    void writeImageData(std::ostream& os, uint32_t maximumWidth, uint32_t maximumHeight) const;
    void writeFull(std::ostream& os) const;

    // Typed views of the memory; they never test the format.
    virtual uint8_t* pixels() { return pixels_; }
    virtual const uint8_t* pixels() const { return pixels_; }
#define QOR_PIXEL_GETTER(Name)                                                                 \
    virtual Pixel##Name* pixels_##Name() { return reinterpret_cast<Pixel##Name*>(pixels_); }   \
    virtual const Pixel##Name* pixels_##Name() const { return reinterpret_cast<const Pixel##Name*>(pixels_); }
    QOR_PIXEL_GETTER(BGR8)
    QOR_PIXEL_GETTER(BGRA8)
    QOR_PIXEL_GETTER(RGB8)
    QOR_PIXEL_GETTER(RGBA8)
    QOR_PIXEL_GETTER(RGB16F)
    QOR_PIXEL_GETTER(RGBA16F)
    QOR_PIXEL_GETTER(RGB32F)
    QOR_PIXEL_GETTER(RGBA32F)
    QOR_PIXEL_GETTER(Luminance8)
    QOR_PIXEL_GETTER(Luminance16F)
    QOR_PIXEL_GETTER(Luminance32F)
    QOR_PIXEL_GETTER(LuminanceAlpha8)
    QOR_PIXEL_GETTER(LuminanceAlpha16F)
    QOR_PIXEL_GETTER(LuminanceAlpha32F)
#undef QOR_PIXEL_GETTER

private:
    // Sets capacity and byte size; the extent stands in for an undefined or 0-wide capacity.
    void init_stride(ExtentInPixelSpace capacity);
    void freeMemory() noexcept;

    uint8_t* pixels_ = nullptr;
    bool ownsMemory_ = false;
    ExtentInPixelSpace capacity_;
    uint64_t byteSize_ = 0;
    tePixelFormat pixelFormat_ = PIXEL_FORMAT_UNDEFINED;
};

uint64_t nChannels(ImageCPU::tePixelFormat format);
uint64_t channelSizeBits(ImageCPU::tePixelFormat format);
uint64_t pixelSizeBytes(ImageCPU::tePixelFormat format);
bool isInt(ImageCPU::tePixelFormat format);
bool isFloat(ImageCPU::tePixelFormat format);
std::ostream& operator<<(std::ostream& os, ImageCPU::tePixelFormat format);

using PixelExtentMap = std::map<std::string, PixelExtentInWorldSpace>;

struct InputOutputImagePixelExtentSet {
    PixelExtentMap inputImages;
    PixelExtentMap outputImages;
};

std::ostream& operator<<(std::ostream& os, const PixelExtentMap& extents);
std::ostream& operator<<(std::ostream& os, const InputOutputImagePixelExtentSet& set);

}  // namespace Qor
