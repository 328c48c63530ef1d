/*
 * Builds the taps in a local buffer, outward from the centre in mirrored pairs, and hands them to
 * the caller's kernel only once normalised, so an exception leaves that kernel as it was.
 */
#include "alignment/features/GaussianKernel.h"

#include <cmath>
#include <new>
#include <stdexcept>

#include "alignment/linalg/ErrorFunction.h"

namespace panora {

gaussian_kernel& make_gaussian_kernel(gaussian_kernel& kernel, float sigma) {
  // The negated comparison also catches NaN, for which sigma > 0 is false.
  if (!(sigma > 0) || !std::isfinite(sigma))
    throw std::invalid_argument("make_gaussian_kernel(): sigma must be positive and finite");
  const double s = sigma;
  // A radius whose taps could not be addressed is memory that cannot be had.
  if (3.5 * s + 0.5 >= 0x1p60) throw std::bad_alloc();
  const auto r = static_cast<std::uint64_t>(3.5 * s + 0.5);
  const std::uint64_t n = 2 * r + 1;
  auto taps = std::make_unique<float[]>(n);  // zero-filled
  const double b = 1 / (s * std::sqrt(2.0));
  double sum = 0;
  for (std::uint64_t i = 1; i <= r; ++i) {
    const double t = double(i) * b;
    const double f = t < 2.5 ? erf((double(i) + 0.5) * b) - erf((double(i) - 0.5) * b)
                             : erfc((double(i) - 0.5) * b) - erfc((double(i) + 0.5) * b);
    taps[r - i] = static_cast<float>(f);
    taps[r + i] = static_cast<float>(f);
    sum += f;
  }
  const double centre = erf(0.5 * b) - erf(-0.5 * b);
  taps[r] = static_cast<float>(centre);
  // The loop adds each mirrored pair once, hence the doubling; at sigma 0.1 r is 0, so the lone
  // centre tap is divided by itself.
  const auto total = static_cast<float>(centre + 2 * sum);
  for (std::uint64_t k = 0; k < n; ++k) taps[k] /= total;
  kernel.taps = std::move(taps);
  kernel.tap_count = n;
  return kernel;
}

}  // namespace panora
