/*
 * Compares the whole mask byte with the named values, so bits above w are never stripped: 17 is
 * not taken for x but counts as several components.
 */
#include "framework/kernforge/jit/codegen/ComponentMask.h"

#include "framework/kernforge/jit/core/VordaException.h"

namespace WGFShaderCompiler {

namespace {
constexpr int32_t kNotOneComponent = -3;
}

bool ComponentMask::IsSingle(uint8_t mask) {
    if (mask == None) throw VordaException(kNotOneComponent);
    return mask == X || mask == Y || mask == Z || mask == W;
}

int32_t ComponentMask::GetIndex(uint8_t mask) {
    switch (mask) {
        case X: return 0;
        case Y: return 1;
        case Z: return 2;
        case W: return 3;
        default: throw VordaException(kNotOneComponent);
    }
}

int32_t ComponentMask::GetSelector(uint8_t mask) {
    switch (mask) {
        case None: return 0;
        case X: return 1;
        case Y: return 2;
        case Z: return 3;
        case W: return 4;
        // Two or more components, such as x and z (5), end here.
        default: return 5;
    }
}

}  // namespace WGFShaderCompiler
