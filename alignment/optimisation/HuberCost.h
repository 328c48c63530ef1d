// The robust cost of the robust adjuster families. Each residual component r becomes
// sqrt(a (2|r| - a)) beyond the threshold a (its square is twice the Huber cost) and stays r
// within it; huber_derivative is the derivative of that mapping, sign included.
#pragma once

#include <cmath>
#include <cstdint>

namespace panora {

// out may be in. Components with r <= -a or r > a are mapped; others are copied.
inline void huber_residual(const double* in, double* out, double a) {
  for (int k = 0; k < 2; ++k) {
    const double r = in[k];
    if (r <= -a)
      out[k] = std::sqrt(-(2 * r + a) * a);
    else if (r > a)
      out[k] = std::sqrt((2 * r - a) * a);
    else
      out[k] = r;
  }
}

inline double huber_derivative(double a, double r) {
  if (r > a) return a / std::sqrt(a * (2 * r - a));
  if (r <= -a) return -a / std::sqrt(-(2 * r + a) * a);
  return 1;
}

// Scales each of the observation's two Jacobian rows (shared entries, frame entries and, when
// present, point entries) by the derivative of the robust mapping at that row's residual.
inline void huber_chain_rule(double a, const double* r, double* shared, std::uint64_t shared_size,
                             std::uint64_t shared_stride, double* frame, std::uint64_t frame_size,
                             std::uint64_t frame_stride, double* point) {
  for (int row = 0; row < 2; ++row) {
    const double w = huber_derivative(a, r[row]);
    if (shared)
      for (std::uint64_t k = 0; k < shared_size; ++k) shared[row * shared_stride + k] *= w;
    if (frame)
      for (std::uint64_t k = 0; k < frame_size; ++k) frame[row * frame_stride + k] *= w;
    if (point) {
      point[2 * row] *= w;
      point[2 * row + 1] *= w;
    }
  }
}

}  // namespace panora
