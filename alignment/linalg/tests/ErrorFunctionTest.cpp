// The error function against its defining cases and against a long-double reference written
// here: erf from its everywhere-positive series e^(-x^2) sum 2^n x^(2n+1) / (1 3 5 ... (2n+1)),
// erfc as 1 - erf up to 2 and from the continued fraction of Laplace beyond.
#include <cmath>
#include <stdexcept>

#include <gtest/gtest.h>

#include "alignment/linalg/ErrorFunction.h"

namespace panora {
namespace {

constexpr long double kTwoOverSqrtPi = 1.1283791670955125738961589031215452L;

long double reference_erf(long double x) {
  const long double y = fabsl(x);
  long double term = y, sum = y;
  for (int n = 1; n < 2000 && term > sum * 1e-22L; ++n) {
    term *= 2 * y * y / (2 * n + 1);
    sum += term;
  }
  const long double r = kTwoOverSqrtPi * expl(-y * y) * sum;
  return x < 0 ? -r : r;
}

// erfc(y) for y > 0.
long double reference_erfc_positive(long double y) {
  if (y <= 2) return 1 - reference_erf(y);
  // erfc(y) = e^(-y^2) / sqrt(pi) * 1 / (y + (1/2) / (y + 1 / (y + (3/2) / (y + ...)))),
  // evaluated from the far end.
  long double t = y;
  for (int k = 400; k >= 1; --k) t = y + (k / 2.0L) / t;
  return kTwoOverSqrtPi / 2 * expl(-y * y) / t;
}

long double reference_erfc(long double x) {
  if (x == 0) return 1;
  return x > 0 ? reference_erfc_positive(x) : 2 - reference_erfc_positive(-x);
}

TEST(ErrorFunction, DefiningCases) {
  EXPECT_EQ(erf(0.0), 0.0);
  EXPECT_EQ(erfc(0.0), 1.0);
  for (double x : {0.3, 0.46875, 0.5, 2.0, 3.999, 4.0, 4.5, 7.0}) {
    SCOPED_TRACE(x);
    EXPECT_EQ(erf(-x), -erf(x));
    EXPECT_EQ(erfc(-x), 2 - erfc(x));
  }
  EXPECT_DOUBLE_EQ(erfc(-1.0), 2 - erfc(1.0));
  EXPECT_EQ(erfc(9.2), 0.0);
  EXPECT_EQ(erfc(9.194), 0.0);
  EXPECT_GT(erfc(9.19), 0.0);
  EXPECT_LT(erfc(9.19), 1e-37);
  EXPECT_EQ(erf(9.2), 1.0);
  EXPECT_EQ(erf(-9.2), -1.0);
  EXPECT_EQ(erfc(-9.2), 2.0);
  // Below 5.96e-8 the first interval takes x^2 as 0: erf is x 2/sqrt(pi).
  EXPECT_NEAR(erf(1e-9), 1e-9 * double(kTwoOverSqrtPi), 5e-25);  // within two units in the last place
  // erf(5) = (0.5 - erfc(5)) + 0.5: 1 to double precision, erfc(5) still resolved.
  EXPECT_EQ(erf(5.0), (0.5 - erfc(5.0)) + 0.5);
  EXPECT_NEAR(erfc(5.0), double(reference_erfc(5.0L)), 1e-14 * erfc(5.0));
  EXPECT_EQ(error_function_core(0.7, 0), erf_kind(0.7, 0));
  EXPECT_EQ(error_function_core(0.7, 1), erf_kind(0.7, 1));
  EXPECT_THROW(erf_kind(1.0, 2), std::invalid_argument);
  EXPECT_THROW(erf_kind(1.0, -1), std::invalid_argument);
  EXPECT_TRUE(std::isnan(erf(std::nan(""))));
}

TEST(ErrorFunction, AgreesWithALongDoubleReference) {
  double worst_erf = 0, worst_erfc = 0;
  for (int k = -20000; k <= 20000; ++k) {
    const double x = k * 0.0005;
    const long double e = reference_erf(x);
    if (e != 0)
      worst_erf = std::max(worst_erf, double(fabsl((erf(x) - e) / e)));
    if (x < 9.19) {
      const long double c = reference_erfc(x);
      worst_erfc = std::max(worst_erfc, double(fabsl((erfc(x) - c) / c)));
    }
  }
  EXPECT_LT(worst_erf, 1e-14);
  EXPECT_LT(worst_erfc, 1e-14);
  // The interval edges and the tail cut.
  for (double x : {0.46875, std::nextafter(0.46875, 1.0), 4.0, std::nextafter(4.0, 5.0), 9.19,
                   -9.19, 1e-300, 5.96e-8, 6e-8}) {
    SCOPED_TRACE(x);
    EXPECT_NEAR(erf(x), double(reference_erf(x)), 1e-14 * std::fabs(double(reference_erf(x))));
    EXPECT_NEAR(erfc(x), double(reference_erfc(x)), 1e-14 * double(reference_erfc(x)));
  }
}

}  // namespace
}  // namespace panora
