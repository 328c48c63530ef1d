// The one-byte mask of vector components (x 1, y 2, z 4, w 8) and its conversions.
#pragma once

#include <cstdint>

namespace WGFShaderCompiler {

struct ComponentMask {
    static constexpr uint8_t None = 0;
    static constexpr uint8_t X = 1;
    static constexpr uint8_t Y = 2;
    static constexpr uint8_t Z = 4;
    static constexpr uint8_t W = 8;
    static constexpr uint8_t All = 15;

    // True for a single component; false for several. The empty mask throws VordaException -3.
    static bool IsSingle(uint8_t mask);
    // 0-3 for the single components x-w; any other mask throws VordaException -3.
    static int32_t GetIndex(uint8_t mask);
    // The selector a register binding stores: 0 none, 1-4 one of x-w, 5 several.
    static int32_t GetSelector(uint8_t mask);
};

}  // namespace WGFShaderCompiler
