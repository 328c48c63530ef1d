/*
 * Derives a clamped sigma from the blur radius, then the half support from that sigma.
 */
#include "framework/sievelet/filters/GaussSupport.h"

#include <cmath>

namespace Qor {

int computeGaussSupport(float radius, float& sigma) {
    sigma = 0.541231f * std::sqrt(radius) + 0.3040118f * radius;
    if (sigma > 19.20755f)
        sigma = 19.20755f;
    else if (sigma < 0.01f)
        sigma = 0.01f;
    // Radius 4 gives sigma 2.2985 and 5.75 here, so 6; the upper clamp limits it to 49.
    const int support = int(std::ceil(2.5f * sigma));
    return support < 2 ? 2 : support;
}

}  // namespace Qor
