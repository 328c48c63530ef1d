/*
 * Evaluates erf and erfc in double precision from ratios of polynomials, with the range of |x|
 * picking the coefficient set. Up to 0.46875 the ratio gives erf(x) directly; beyond that it gives
 * erfc(|x|), and the sign of x is applied at the end. Both public functions run through one
 * routine, which converts to the requested function last.
 */
#include "alignment/linalg/ErrorFunction.h"

#include <cmath>
#include <stdexcept>

namespace panora {

namespace {

constexpr double kThreshold = 0.46875;
constexpr double kSmall = 5.96e-8;
constexpr double kMiddle = 4.0;
constexpr double kLarge = 9.194;
constexpr double kInverseSqrtPi = 0.5641895835477563;

// Cody's coefficient sets: erf on [0, 0.46875] (a / b), erfc on (0.46875, 4] (c / d) and on
// (4, inf) (p / q).
constexpr double a[5] = {3.16112374387056560e00, 1.13864154151050156e02, 3.77485237685302021e02,
                         3.20937758913846947e03, 1.85777706184603153e-1};
constexpr double b[4] = {2.36012909523441209e01, 2.44024637934444173e02, 1.28261652607737228e03,
                         2.84423683343917062e03};
constexpr double c[9] = {5.64188496988670089e-1, 8.88314979438837594e00, 6.61191906371416295e01,
                         2.98635138197400131e02, 8.81952221241769090e02, 1.71204761263407058e03,
                         2.05107837782607147e03, 1.23033935479799725e03, 2.15311535474403846e-8};
constexpr double d[8] = {1.57449261107098347e01, 1.17693950891312499e02, 5.37181101862009858e02,
                         1.62138957456669019e03, 3.29079923573345963e03, 4.36261909014324716e03,
                         3.43936767414372164e03, 1.23033935480374942e03};
constexpr double p[6] = {3.05326634961232344e-1, 3.60344899949804439e-1, 1.25781726111229246e-1,
                         1.60837851487422766e-2, 6.58749161529837803e-4, 1.63153871373020978e-2};
constexpr double q[5] = {2.56852019228982242e00, 1.87295284992346725e00, 5.27905102951428412e-1,
                         6.05183413124413191e-2, 2.33520497626869185e-3};

// exp(-y^2) without the rounding of y^2 itself: exp(-s^2) exp(-(y - s)(y + s)), s = y to 1/16.
double exp_minus_square(double y) {
  // s is a multiple of 1/16 with few bits, so s * s is exact. For y = 2.3, s = 2.25 and the
  // exponents 5.0625 and 0.05 * 4.55 = 0.2275 add up to 5.29.
  const double s = std::trunc(y * 16) / 16;
  return std::exp(-s * s) * std::exp(-(y - s) * (y + s));
}

}  // namespace

// kind 0 selects erf and 1 erfc; a NaN x fails each range test, reaches the last branch and comes
// out as NaN.
double erf_kind(double x, int kind) {
  if (kind != 0 && kind != 1) throw std::invalid_argument("erf_kind(): kind must be 0 or 1");
  const double y = std::fabs(x);
  if (y <= kThreshold) {
    const double z = y > kSmall ? y * y : 0;
    double num = a[4] * z, den = z;
    // Horner's scheme: the numerator's leading coefficient is stored last, the denominator's is an
    // implied 1, and the constant terms join after the loop.
    for (int i = 0; i < 3; ++i) {
      num = (num + a[i]) * z;
      den = (den + b[i]) * z;
    }
    const double r = x * (num + a[3]) / (den + b[3]);
    return kind == 0 ? r : 1 - r;
  }
  double r;  // erfc(y)
  if (y <= kMiddle) {
    double num = c[8] * y, den = y;
    for (int i = 0; i < 7; ++i) {
      num = (num + c[i]) * y;
      den = (den + d[i]) * y;
    }
    r = (num + c[7]) / (den + d[7]) * exp_minus_square(y);
  } else if (y >= kLarge) {
    // Infinities end here too, giving erf = 1 or -1.
    r = 0;
  } else {
    const double z = 1 / (y * y);
    double num = p[5] * z, den = z;
    for (int i = 0; i < 4; ++i) {
      num = (num + p[i]) * z;
      den = (den + q[i]) * z;
    }
    r = (kInverseSqrtPi - z * (num + p[4]) / (den + q[4])) / y * exp_minus_square(y);
  }
  if (kind == 0) {
    r = (0.5 - r) + 0.5;
    return x < 0 ? -r : r;
  }
  // erfc(-y) = 2 - erfc(y): x = -1 gives 2 - 0.1573 = 1.8427.
  return x < 0 ? 2 - r : r;
}

double erf(double x) { return erf_kind(x, 0); }

// Not formed as 1 - erf(x), which would round to 0 at x = 6, where erfc is about 2e-17.
double erfc(double x) { return erf_kind(x, 1); }

}  // namespace panora
