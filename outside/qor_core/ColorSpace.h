// Colour spaces of images and kernels.
#pragma once

#include <cstdint>
#include <iosfwd>

namespace Qor {

enum class ColorSpace : int32_t {
    RGBA = 0,
    CMYK = 1,
    RGB = 2,
    LAB = 3,
    GRAY_ALPHA = 4,
    GRAY = 5,
    NONE = 6,
};

// Channels of a colour space: RGBA 4, CMYK 4, RGB 3, LAB 3, GRAY_ALPHA 2, GRAY 1, NONE 0.
// A value outside the enumeration has 0.
int32_t getNumChannels(ColorSpace space);

// The name of a colour space ("RGBA", ..., "NONE"); "UNKNOWN" for other values.
const char* colorSpaceName(ColorSpace space);

// Writes the name.
std::ostream& operator<<(std::ostream& os, ColorSpace space);

}  // namespace Qor
