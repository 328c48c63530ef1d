// Small geometric routines of the estimators: the isotropic normalisation that precedes a
// linear homography estimate, the mapping of a fisheye image point onto the plane z = 1 of its
// ray, and a row vector times a 3 x 3 matrix.
#pragma once

#include <span>

namespace panora {

// points: references to 2-D points (each two doubles, x then y), not modified. Writes the
// centroid (cx, cy) and the scale that makes the mean distance from it sqrt(2); a normalised
// point is (scale (x - cx), scale (y - cy)). False for an empty sequence (nothing written) and
// for coincident points, whose distance sum below 1e-8 is then left in scale.
bool normalize_points(std::span<const double* const> points, double& cx, double& cy,
                      double& scale);

// The same routine under the name the homography estimators use for the unmasked form.
inline bool normalize_point_list(std::span<const double* const> points, double& cx, double& cy,
                                 double& scale) {
  return normalize_points(points, cx, cy, scale);
}

// The point where the ray of fisheye pixel (x, y) meets the plane at unit distance along the
// optical axis. coefficients (c0, c1, c2) of r = c0 t^3 + c1 t^2 + c2 t; centre (cx, cy); the
// incidence angle is limited to max_angle. A point within 0.001 of the centre in both
// coordinates maps to (0, 0).
void fisheye_unproject(double x, double y, const double* coefficients, const double* centre,
                       double& out_x, double& out_y, double max_angle);

// out = v^T M for a 3-vector v and a row-major 3 x 3 matrix M.
void vector_times_matrix3(const double* v, const double* m, double* out);

}  // namespace panora
