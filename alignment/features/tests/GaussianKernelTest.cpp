// Integrated Gaussian kernels against their sizes and a brute-force integration of the normal
// density over every bin (Simpson's rule in long double).
#include <cmath>
#include <stdexcept>

#include <gtest/gtest.h>

#include "alignment/features/GaussianKernel.h"

namespace panora {
namespace {

// Mass of N(0, sigma^2) over [lo, hi].
long double brute_mass(long double sigma, long double lo, long double hi) {
  constexpr int kSteps = 2000;
  const long double h = (hi - lo) / kSteps;
  const auto density = [&](long double x) { return expl(-x * x / (2 * sigma * sigma)); };
  long double s = density(lo) + density(hi);
  for (int k = 1; k < kSteps; ++k) s += density(lo + k * h) * (k % 2 ? 4 : 2);
  return s * h / 3 / (sigma * sqrtl(2 * 3.14159265358979323846264338327950288L));
}

TEST(GaussianKernel, SizesFollowTheRadius) {
  struct Case {
    float sigma;
    std::uint64_t taps;
  };
  const Case cases[] = {{0.1f, 1}, {0.14f, 1}, {0.15f, 3}, {1.0f, 9}, {1.6f, 13}, {4.0f, 29}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sigma);
    gaussian_kernel k;
    EXPECT_EQ(&make_gaussian_kernel(k, c.sigma), &k);
    ASSERT_EQ(k.tap_count, c.taps);
    if (c.taps == 1) {
      EXPECT_EQ(k.taps[0], 1.0f);
    }
  }
}

TEST(GaussianKernel, TapsAreTheNormalisedBinMasses) {
  // 0.8485281 and 1.4142135 put i b at 2.5 (to rounding) for i = 3 and 5: the complementary form
  // takes over there.
  for (float sigma : {0.3f, 0.8485281f, 1.0f, 1.4142135f, 1.6f, 2.26f, 6.0f}) {
    SCOPED_TRACE(sigma);
    gaussian_kernel k;
    make_gaussian_kernel(k, sigma);
    const std::uint64_t r = (k.tap_count - 1) / 2;
    long double total = 0;
    std::vector<long double> mass(k.tap_count);
    for (std::uint64_t i = 0; i < k.tap_count; ++i) {
      const long double o = static_cast<long double>(i) - static_cast<long double>(r);
      mass[i] = brute_mass(sigma, o - 0.5L, o + 0.5L);
      total += mass[i];
    }
    float sum = 0;
    for (std::uint64_t i = 0; i < k.tap_count; ++i) {
      EXPECT_EQ(k.taps[i], k.taps[k.tap_count - 1 - i]);
      EXPECT_NEAR(k.taps[i], double(mass[i] / total), 2e-6 * double(mass[i] / total));
      sum += k.taps[i];
    }
    EXPECT_NEAR(sum, 1.0f, 4 * k.tap_count * 6e-8f);
  }
}

TEST(GaussianKernel, RefusesSigmaThatIsNotPositive) {
  gaussian_kernel k;
  make_gaussian_kernel(k, 1.0f);
  for (float sigma : {0.0f, -1.0f, std::nanf(""), INFINITY}) {
    SCOPED_TRACE(sigma);
    EXPECT_THROW(make_gaussian_kernel(k, sigma), std::invalid_argument);
    EXPECT_EQ(k.tap_count, 9u);  // the kernel is left as it was
  }
  EXPECT_THROW(make_gaussian_kernel(k, 1e38f), std::bad_alloc);
  EXPECT_EQ(k.tap_count, 9u);
}

}  // namespace
}  // namespace panora
