/*
 * Maps each colour space to its channel count and its name; the stream operator prints that name.
 */
#include "outside/qor_core/ColorSpace.h"

#include <ostream>

namespace Qor {

int32_t getNumChannels(ColorSpace space) {
    switch (space) {
        case ColorSpace::RGBA: return 4;
        case ColorSpace::CMYK: return 4;
        case ColorSpace::RGB: return 3;
        case ColorSpace::LAB: return 3;
        case ColorSpace::GRAY_ALPHA: return 2;
        case ColorSpace::GRAY: return 1;
        case ColorSpace::NONE: return 0;
    }
    // Neither switch has a default label, so compilers that check enum switches can report an
    // enumerator left out. This return serves integers cast to the enum, such as 7.
    return 0;
}

const char* colorSpaceName(ColorSpace space) {
    switch (space) {
        case ColorSpace::RGBA: return "RGBA";
        case ColorSpace::CMYK: return "CMYK";
        case ColorSpace::RGB: return "RGB";
        case ColorSpace::LAB: return "LAB";
        case ColorSpace::GRAY_ALPHA: return "GRAY_ALPHA";
        case ColorSpace::GRAY: return "GRAY";
        case ColorSpace::NONE: return "NONE";
    }
    return "UNKNOWN";
}

std::ostream& operator<<(std::ostream& os, ColorSpace space) { return os << colorSpaceName(space); }

}  // namespace Qor
