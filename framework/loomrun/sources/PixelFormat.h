// The layout of the pixel rows a host hands to the load calls of the source nodes. It names the
// caller's data only; the images the sources make have formats of their own
// (ImageGPU::tePixelFormat, ImageCPU::tePixelFormat), which the sources choose by table.
#pragma once

#include <cstdint>

namespace Qor {

enum tePixelFormat : int32_t {
    PIXEL_FORMAT_BGRA = 0,
    PIXEL_FORMAT_RGBA = 1,
    PIXEL_FORMAT_RGB = 2,
    PIXEL_FORMAT_LUMINANCE = 3
};

}  // namespace Qor
