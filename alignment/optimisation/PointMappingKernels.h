// Fixed-size pieces of the camera projections and their derivatives: two-coefficient radial
// distortion, the derivatives of a projective 3 x 3 mapping by its nine entries and by the
// point, and the small products that chain them. Straight-line code on caller storage.
#pragma once

#include <cstdint>

namespace panora {

// (x c, y c) with c = 1 + k1 r^2 + k2 r^4, r^2 = x^2 + y^2.
void radial_distortion(const double* point, const double* k, double* out);
// point_jacobian (2 x 2 by rows): c + 2 x^2 f, 2 x y f, 2 x y f, c + 2 y^2 f with
// f = k1 + 2 k2 r^2; coefficient_jacobian (2 x 2 by rows): x r^2, x r^4, y r^2, y r^4. Each is
// written only when given.
void radial_distortion_jacobians(const double* point, const double* k, double* point_jacobian,
                                 double* coefficient_jacobian);
// Derivatives of (u, v) = ((h0 x + h1 y + h2) / w, (h3 x + h4 y + h5) / w), w = h6 x + h7 y + h8,
// by the nine entries (2 x 9, row 1 one stride after row 0) and by the point (2 x 2, same
// rule). Either output may be null; nothing is written for it.
void projective_jacobians(const double* h, const double* point, double* entries,
                          std::uint64_t entries_stride, double* point_jacobian,
                          std::uint64_t point_stride);
// (a0 b0 + c0, a1 b1 + c1).
void scale_and_offset(const double* a, const double* b, const double* c, double* out);
// (x / z, y / z).
void perspective_divide(const double* ray, double* out);
// M v for a 2 x 3 M.
void multiply_2x3_vector(const double* m, const double* v, double* out);
// A M (2 x 3) for A (2 x 3), M (3 x 3).
void multiply_2x3_3x3(const double* a, const double* m, double* out);

}  // namespace panora
