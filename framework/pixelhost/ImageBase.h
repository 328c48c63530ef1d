// The common base of CPU and GPU images: where the image sits in pixel space, how large it is,
// and the world-space size of one pixel.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "outside/qor_core/Geometry.h"

namespace Qor {

// Where an image lives. Image filters start with TARGET_PLATFORM_UNSET until they state theirs.
enum TargetPlatform : uint32_t { TARGET_PLATFORM_GPU = 0, TARGET_PLATFORM_CPU = 1, TARGET_PLATFORM_UNSET = 4 };

class ImageBase {
public:
    // Empty rectangle, pixel extent 1 x 1.
    ImageBase();
    // Both components of the pixel extent must be above 0.
    ImageBase(const PositionExtentInPixelSpace& positionExtent, const PixelExtentInWorldSpace& pixelExtent);
    ImageBase(const ImageBase&) = default;
    ImageBase& operator=(const ImageBase&) = default;
    virtual ~ImageBase() = default;

    // The allocated size: at least the extent.
    virtual ExtentInPixelSpace capacityExtent() const = 0;
    // The text dump of the image.
    virtual void doWrite(std::ostream& os) const;

    const ExtentInPixelSpace& extent() const { return positionExtent_.extent; }
    const PositionInPixelSpace& position() const { return positionExtent_.position; }
    const PositionExtentInPixelSpace& positionExtent() const { return positionExtent_; }
    PixelExtentInWorldSpace pixelExtent() const { return pixelExtent_; }
    void setPixelExtent(const PixelExtentInWorldSpace& pixelExtent) { pixelExtent_ = pixelExtent; }
    TargetPlatform targetPlatform() const { return targetPlatform_; }
    // Extent width x height in 64 bits; an undefined extent has no pixels.
    uint64_t numberOfPixels() const;

protected:
    TargetPlatform targetPlatform_ = TARGET_PLATFORM_CPU;

private:
    PositionExtentInPixelSpace positionExtent_;
    PixelExtentInWorldSpace pixelExtent_;
};

std::ostream& operator<<(std::ostream& os, const ImageBase& image);

}  // namespace Qor
