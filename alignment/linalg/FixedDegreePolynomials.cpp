#include "alignment/linalg/FixedDegreePolynomials.h"

#include <cmath>
#include <stdexcept>

#include "alignment/linalg/PolynomialRealRoots.h"

namespace panora {

int quintic_roots(const double* coefficients, double* real, double* imag) {
  // Highest power first for the finder; its outputs start zeroed so that unfilled slots read
  // as 0 + 0i.
  double highest_first[6];
  for (int i = 0; i < 6; ++i) highest_first[i] = coefficients[5 - i];
  double roots_real[5] = {}, roots_imag[5] = {};
  polynomial_real_roots finder(highest_first, 5, roots_real, roots_imag);
  for (int i = 0; i < 5; ++i) {
    real[i] = roots_real[i];
    imag[i] = roots_imag[i];
  }
  return 5;
}

double inverse_angle_polynomial(double r, const double* coefficients) {
  const double c0 = coefficients[0], c1 = coefficients[1], c2 = coefficients[2];
  double t = r / c2;
  for (int step = 0; step < 5; ++step) {
    const double b = c0 * t + c1;
    t = (r - t * t * b) / c2;
  }
  return t;
}

int quadratic_roots_real(const double* coefficients, double* real, double* imag) {
  constexpr double kEpsilon = 2.220446049250313e-16;
  const double c0 = coefficients[0], c1 = coefficients[1], c2 = coefficients[2];
  if (!(std::fabs(c2) >= kEpsilon))
    throw std::runtime_error("quadratic_roots_real(): the coefficient of the highest power is zero");
  if (std::fabs(c0) < kEpsilon) {
    real[0] = 0;
    real[1] = -(c1 / c2);
    imag[0] = imag[1] = 0;
    return 2;
  }
  const double d = c1 * c1 - 4 * c2 * c0;
  if (d < 0) {
    const double s = std::sqrt(-d);
    real[0] = real[1] = -(c1 / (2 * c2));
    imag[0] = s / (2 * c2);
    imag[1] = -(s / (2 * c2));
    return 0;
  }
  // q takes the sign of c1 so that c1 and the root of the discriminant never cancel.
  double s = std::sqrt(d);
  if (c1 < 0) s = -s;
  const double q = -0.5 * (c1 + s);
  real[0] = q / c2;
  real[1] = c0 / q;
  imag[0] = imag[1] = 0;
  return 2;
}

}  // namespace panora
