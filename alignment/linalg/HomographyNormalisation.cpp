/*
 * Rescales a homography's parameter slots in place or overwrites them with an identity, as the
 * type code selects; both functions reject an unknown code before they touch the slots.
 */
#include "alignment/linalg/HomographyNormalisation.h"

#include <cmath>
#include <stdexcept>

namespace panora {

void normalize_homography_parameters(std::int32_t type, double* parameters) {
  if (type < 1 || type > 7)
    throw std::invalid_argument("h_matrix_2d::normalize(): Un-recognized homography type");
  if (type != 7) return;
  const double* h = parameters;
  // Dividing a 3 x 3 matrix by s divides its determinant by s cubed, hence the cube root: twice
  // the identity has d = 8, so divisor 2.
  const double d = h[0] * (h[4] * h[8] - h[5] * h[7]) - h[1] * (h[3] * h[8] - h[5] * h[6]) +
                   h[2] * (h[3] * h[7] - h[4] * h[6]);
  double divisor;
  // std::pow of a negative base with a fractional exponent is NaN, so the root is taken of -d and
  // negated.
  if (d < 0)
    divisor = -std::pow(-d, 1.0 / 3.0);
  else if (d > 0)
    divisor = std::pow(d, 1.0 / 3.0);
  else
    return;  // singular or not a number: nothing to scale by
  for (int i = 0; i < 9; ++i) parameters[i] /= divisor;
}

void identity_homography_parameters(std::int32_t type, double* parameters) {
  static const double kIdentity[7][9] = {
      {0, 0},
      {1.0},
      {0},
      {0, 0, 0},
      {0, 0, 0, 1.0},
      {0, 0, 1.0, 0, 0, 1.0},
      {1, 0, 0, 0, 1, 0, 0, 0, 1},
  };
  static const int kCount[7] = {2, 1, 1, 3, 4, 6, 9};
  if (type < 1 || type > 7)
    throw std::invalid_argument("h_matrix_2d::identity(): Un-recognized homography type");
  for (int i = 0; i < kCount[type - 1]; ++i) parameters[i] = kIdentity[type - 1][i];
}

}  // namespace panora
