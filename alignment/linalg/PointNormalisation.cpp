/*
 * Moves points between image and normalised coordinates for the estimators and applies a 3 x 3
 * matrix from the left, with results going to caller-owned outputs.
 */
#include "alignment/linalg/PointNormalisation.h"

#include <cmath>

#include "alignment/linalg/FixedDegreePolynomials.h"

namespace panora {

bool normalize_points(std::span<const double* const> points, double& cx, double& cy,
                      double& scale) {
  if (points.empty()) return false;
  double sum_x = 0, sum_y = 0;
  for (const double* p : points) {
    sum_x += p[0];
    sum_y += p[1];
  }
  const double count = static_cast<double>(points.size());
  cx = sum_x / count;
  cy = sum_y / count;
  scale = 0;
  for (const double* p : points) {
    const double dx = p[0] - cx, dy = p[1] - cy;
    scale += std::sqrt(dx * dx + dy * dy);
  }
  // Coincident points cannot be scaled; the caller must not normalise then. The negated test
  // also refuses a sum that is not a number.
  if (!(scale >= 1e-8)) return false;
  // sqrt(2) over the mean distance: (0, 0) and (2, 0) have centroid (1, 0) and distance sum 2,
  // giving scale 1.414.
  scale = 1.4142135623730951 * count / scale;
  return true;
}

void fisheye_unproject(double x, double y, const double* coefficients, const double* centre,
                       double& out_x, double& out_y, double max_angle) {
  const double dx = x - centre[0], dy = y - centre[1];
  // Returning here also keeps r at 0.001 or more, so the division by r below cannot be by zero.
  if (std::fabs(dx) < 0.001 && std::fabs(dy) < 0.001) {
    out_x = out_y = 0;
    return;
  }
  const double r = std::sqrt(dx * dx + dy * dy);
  double t = inverse_angle_polynomial(r, coefficients);
  if (t > max_angle) t = max_angle;
  // Stretches the offset from length r to tan(t): offset (3, 4) with tan(t) = 0.5 gives k = 0.1
  // and (0.3, 0.4).
  const double k = std::tan(t) / r;
  out_x = dx * k;
  out_y = dy * k;
}

void vector_times_matrix3(const double* v, const double* m, double* out) {
  for (int j = 0; j < 3; ++j) {
    double sum = 0;
    for (int i = 0; i < 3; ++i) sum += v[i] * m[i * 3 + j];
    // Written while v is still needed for later columns, so out must not overlap v.
    out[j] = sum;
  }
}

}  // namespace panora
