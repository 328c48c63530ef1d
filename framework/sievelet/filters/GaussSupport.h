// The half support, in pixels, of the single-direction Gaussian blur of a radius, and its
// sigma: sigma = 0.541231 sqrt(r) + 0.3040118 r, held within [0.01, 19.20755]; support =
// ceil(2.5 sigma), at least 2.
#pragma once

namespace Qor {

int computeGaussSupport(float radius, float& sigma);

}  // namespace Qor
