// Turns a power-of-two factor into a shift count.
#pragma once

#include <cstdint>

namespace WGFShaderCompiler {

// The exponent (0-63) of a power of two; 255 for 0 and for anything that is not a power of two.
constexpr uint8_t Log2OfPowerOfTwo(uint64_t value) {
    if (value == 0) return 255;
    uint8_t shifts = 0;
    while ((value & 1) == 0) {
        value >>= 1;
        ++shifts;
    }
    return value == 1 ? shifts : 255;
}

}  // namespace WGFShaderCompiler
