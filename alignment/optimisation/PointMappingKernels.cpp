/*
 * Computes the small steps from which projections and their derivatives are chained: radial
 * distortion, projective derivatives, the perspective divide and 2 x 3 products. The functions
 * share no state and write straight into caller arrays, so the output of one can feed the next.
 */
#include "alignment/optimisation/PointMappingKernels.h"

namespace panora {

void radial_distortion(const double* point, const double* k, double* out) {
  const double r2 = point[0] * point[0] + point[1] * point[1];
  // With point (1, 2) and k = (0.1, 0.01), r2 is 5 and c = 1 + 0.5 + 0.25 = 1.75, giving (1.75,
  // 3.5).
  const double c = 1 + k[0] * r2 + k[1] * r2 * r2;
  out[0] = point[0] * c;
  out[1] = point[1] * c;
}

void radial_distortion_jacobians(const double* point, const double* k, double* point_jacobian,
                                 double* coefficient_jacobian) {
  const double x = point[0], y = point[1];
  const double r2 = x * x + y * y;
  if (point_jacobian) {
    const double c = 1 + k[0] * r2 + k[1] * r2 * r2;
    // f is the derivative of c by r2. Since r2 changes by 2 x per unit of x, the product rule on x
    // * c gives c + 2 x^2 f, and the mixed terms are equal.
    const double f = k[0] + 2 * k[1] * r2;
    point_jacobian[0] = c + 2 * x * x * f;
    point_jacobian[1] = 2 * x * y * f;
    point_jacobian[2] = 2 * x * y * f;
    point_jacobian[3] = c + 2 * y * y * f;
  }
  if (coefficient_jacobian) {
    coefficient_jacobian[0] = x * r2;
    coefficient_jacobian[1] = x * r2 * r2;
    coefficient_jacobian[2] = y * r2;
    coefficient_jacobian[3] = y * r2 * r2;
  }
}

void projective_jacobians(const double* h, const double* point, double* entries,
                          std::uint64_t entries_stride, double* point_jacobian,
                          std::uint64_t point_stride) {
  if (!entries && !point_jacobian) return;
  const double x = point[0], y = point[1];
  const double w = h[6] * x + h[7] * y + h[8];
  const double u = (h[0] * x + h[1] * y + h[2]) / w;
  const double v = (h[3] * x + h[4] * y + h[5]) / w;
  // By the quotient rule the numerator entries contribute x / w, y / w and 1 / w, while h[6] to
  // h[8] act through w and so carry the factor -u or -v.
  if (entries) {
    double* r0 = entries;
    double* r1 = entries + entries_stride;
    r0[0] = x / w; r0[1] = y / w; r0[2] = 1 / w;
    r0[3] = 0;     r0[4] = 0;     r0[5] = 0;
    r0[6] = -u * x / w; r0[7] = -u * y / w; r0[8] = -u / w;
    r1[0] = 0;     r1[1] = 0;     r1[2] = 0;
    r1[3] = x / w; r1[4] = y / w; r1[5] = 1 / w;
    r1[6] = -v * x / w; r1[7] = -v * y / w; r1[8] = -v / w;
  }
  if (point_jacobian) {
    point_jacobian[0] = (h[0] - u * h[6]) / w;
    point_jacobian[1] = (h[1] - u * h[7]) / w;
    point_jacobian[point_stride] = (h[3] - v * h[6]) / w;
    point_jacobian[point_stride + 1] = (h[4] - v * h[7]) / w;
  }
}

void scale_and_offset(const double* a, const double* b, const double* c, double* out) {
  out[0] = a[0] * b[0] + c[0];
  out[1] = a[1] * b[1] + c[1];
}

void perspective_divide(const double* ray, double* out) {
  out[0] = ray[0] / ray[2];
  out[1] = ray[1] / ray[2];
}

// out must not overlap v, because out[0] is stored before v[0] is read for the second row.
void multiply_2x3_vector(const double* m, const double* v, double* out) {
  out[0] = m[0] * v[0] + m[1] * v[1] + m[2] * v[2];
  out[1] = m[3] * v[0] + m[4] * v[1] + m[5] * v[2];
}

// out must not overlap a or m, which are still read after the first store.
void multiply_2x3_3x3(const double* a, const double* m, double* out) {
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c)
      out[3 * r + c] = a[3 * r] * m[c] + a[3 * r + 1] * m[3 + c] + a[3 * r + 2] * m[6 + c];
}

}  // namespace panora
