/*
 * Implements what CPU and GPU images share: construction with a checked pixel size, the pixel
 * count and the text dump.
 */
#include "framework/pixelhost/ImageBase.h"

#include <ostream>

#include "outside/qor_core/Exceptions.h"

namespace Qor {

ImageBase::ImageBase() = default;

ImageBase::ImageBase(const PositionExtentInPixelSpace& positionExtent,
                     const PixelExtentInWorldSpace& pixelExtent)
    : positionExtent_(positionExtent), pixelExtent_(pixelExtent) {
    QOR_CHECK(pixelExtent.width > 0.0f && pixelExtent.height > 0.0f,
              "pixelExtent.pixelExtent().extentAsFloat2().x > 0.0f && "
              "pixelExtent.pixelExtent().extentAsFloat2().y > 0.0f");
}

uint64_t ImageBase::numberOfPixels() const {
    const ExtentInPixelSpace& e = extent();
    // Testing before the casts keeps a negative side from turning into a huge unsigned number.
    if (e.width <= 0 || e.height <= 0) return 0;
    // Widening first matters: 65536 x 65536 gives 2^32, which 32-bit arithmetic would wrap to 0.
    return uint64_t(uint32_t(e.width)) * uint64_t(uint32_t(e.height));
}

void ImageBase::doWrite(std::ostream& os) const {
    os << "Image address : " << static_cast<const void*>(this) << "\n";
    os << "Image extent : " << extent() << "\n";
    os << "Image position : " << position() << "\n";
    os << "Image # pixels : " << numberOfPixels() << "\n";
    os << "Image capacity : " << capacityExtent() << "\n";
    os << "Image pixel extent : " << pixelExtent() << "\n";
}

std::ostream& operator<<(std::ostream& os, const ImageBase& image) {
    // A virtual call, so a derived image adds its own lines to the dump.
    image.doWrite(os);
    return os;
}

}  // namespace Qor
