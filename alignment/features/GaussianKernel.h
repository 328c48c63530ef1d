// One-dimensional blur kernels of the feature detector's scale space: each tap is the mass of a
// zero-mean normal distribution over the unit pixel bin centred on the tap's offset (not the
// density at the offset), and the taps sum to one.
#pragma once

#include <cstdint>
#include <memory>

namespace panora {

struct gaussian_kernel {
  std::uint64_t tap_count = 0;     // 2r + 1
  std::unique_ptr<float[]> taps;   // tap i weighs offset i - r
};

// A kernel kept with the standard deviation it was made for.
struct sigma_gaussian_kernel {
  float sigma = 0;
  gaussian_kernel kernel;
};

// Fills the kernel for standard deviation sigma (positive and finite, else
// std::invalid_argument): radius r = floor(3.5 sigma + 0.5), bin masses from the error function
// (its complement once the bin lies 2.5 units of sigma sqrt 2 out, where erf has no digits left),
// normalised in single precision. Returns the kernel.
gaussian_kernel& make_gaussian_kernel(gaussian_kernel& kernel, float sigma);

}  // namespace panora
