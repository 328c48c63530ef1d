// The second view of graf1.png that the program's test aligns with it: the
// plane seen turned about a vertical axis and from nearer, resampled bilinearly, darker and
// with noise.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "alignment/aligner/tests/PhotoViews.h"

namespace panora::test {

// A view of the photograph: view pixel u shows the photograph's point G u.
struct projective_view {
  double g[9];
  std::int32_t width, height;

  void to_photo(double x, double y, double* q) const {
    const double w = g[6] * x + g[7] * y + g[8];
    q[0] = (g[0] * x + g[1] * y + g[2]) / w;
    q[1] = (g[3] * x + g[4] * y + g[5]) / w;
  }
  // Bilinear samples, 0.85 of the brightness plus 12, Gaussian noise of 2 levels.
  std::vector<std::uint8_t> render(const gray_photo& photo) const {
    std::mt19937_64 rng(17);
    std::normal_distribution<double> noise(0, 2);
    std::vector<std::uint8_t> out(std::size_t(width) * std::size_t(height));
    for (std::int32_t y = 0; y < height; ++y)
      for (std::int32_t x = 0; x < width; ++x) {
        double q[2];
        to_photo(x, y, q);
        const double v = 0.85 * photo.sample(q[0], q[1]) + 12 + noise(rng);
        out[std::size_t(y) * std::size_t(width) + std::size_t(x)] =
            std::uint8_t(std::lround(std::fmin(std::fmax(v, 0.0), 255.0)));
      }
    return out;
  }
};

// 800 x 640; G in photograph pixels.
inline projective_view graf1_second_view() {
  return projective_view{{0.65, 0.1, 140, -0.15, 0.8, 90, -4.2e-4, -8e-5, 1}, 800, 640};
}

}  // namespace panora::test
