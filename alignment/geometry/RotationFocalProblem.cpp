/*
 * Least-squares refinement of a rotation and two focal lengths against a homography. The
 * constructor fixes the homography's scale; fit then passes the object itself to the
 * Levenberg-Marquardt driver along with a copy of the starting point. residuals and jacobian share
 * the same scaled homography, and trial_point defines the step that the derivatives refer to, so a
 * change to one of these must be matched in the others. The result fields are meaningful only
 * after fit has returned true.
 */
#include "alignment/geometry/RotationFocalProblem.h"

#include <cmath>
#include <stdexcept>

#include "alignment/geometry/RotationMath.h"

namespace panora {
namespace {

// Exponents of f1 and of f2 in the scaling of each entry of H.
constexpr double kF1Exponent[9] = {-1.0 / 3, -1.0 / 3, -1.0 / 3, -1.0 / 3, -1.0 / 3,
                                   -1.0 / 3, 2.0 / 3,  2.0 / 3,  2.0 / 3};
// The factor (f1 / f2)^(2/3) combines with a division of rows 0 and 1 by f1 and a multiplication
// of columns 0 and 1 by f2. Rows 0 and 1 thus carry f1^(-1/3), row 2 f1^(2/3), columns 0 and 1
// f2^(1/3), and column 2 f2^(-2/3).
constexpr double kF2Exponent[9] = {1.0 / 3, 1.0 / 3, -2.0 / 3, 1.0 / 3, 1.0 / 3,
                                   -2.0 / 3, 1.0 / 3, 1.0 / 3, -2.0 / 3};

}  // namespace

rotation_focal_problem::rotation_focal_problem(const h_matrix_2d& homography) {
  if (homography.type != 7)
    throw std::invalid_argument(
        "rotation_focal_problem::rotation_focal_problem(): the homography is not projective");
  h = homography;
  // The focal scaling itself has determinant 1, so the determinant set here holds for whatever
  // focal lengths are tried.
  h.normalize();
}

void rotation_focal_problem::scaled_homography(const double* x, double* m) const {
  const double a = std::cbrt(x[3]), b = std::cbrt(x[4]);
  // f^(1/3) and f^(2/3) from the cube roots; the focal lengths are positive.
  for (int i = 0; i < 9; ++i) {
    // The sign of the exponent is enough to choose the factor. With f1 = 8 and f2 = 27 the roots
    // are 2 and 3, so the last entry is scaled by 4 * 1/9 = (8/27)^(2/3).
    const double sa = kF1Exponent[i] < 0 ? 1 / a : a * a;
    const double sb = kF2Exponent[i] > 0 ? b : 1 / (b * b);
    m[i] = h.params[i] * sa * sb;
  }
}

void rotation_focal_problem::residuals(const double* x, double* f) const {
  double m[9], r[9];
  scaled_homography(x, m);
  rodrigues(x, r);
  for (int i = 0; i < 9; ++i) f[i] = m[i] - r[i];
}

void rotation_focal_problem::jacobian(const double* x, double* j, std::uint64_t ld) const {
  double m[9];
  scaled_homography(x, m);
  for (int i = 0; i < 9; ++i) {
    // A focal step multiplies f by exp(p), so the derivative of f^e at p = 0 is e f^e: the entry
    // times its exponent, with no division by f. Columns lie ld entries apart.
    j[3 * ld + i] = kF1Exponent[i] * m[i];
    j[4 * ld + i] = kF2Exponent[i] * m[i];
  }
  double r[9], dr[27];
  rodrigues(x, r, dr);
  for (int k = 0; k < 3; ++k) {
    if (incremental_rotation) {
      // d/dp_k of rodrigues(p) R at p = 0 is [e_k]x R; column k = -[e_k]x R.
      double e[3] = {0, 0, 0};
      e[k] = 1;
      const double ek[9] = {0, -e[2], e[1], e[2], 0, -e[0], -e[1], e[0], 0};
      double g[9];
      matrix3x3_multiply(ek, r, g);
      for (int i = 0; i < 9; ++i) j[k * ld + i] = -g[i];
    } else {
      for (int i = 0; i < 9; ++i) j[k * ld + i] = -dr[3 * i + k];
    }
  }
}

void rotation_focal_problem::trial_point(const double* x, const double* p, double* out) const {
  double rx[3] = {x[0], x[1], x[2]};
  if (incremental_rotation) {
    double rp[9], r[9], product[9];
    rodrigues(p, rp);
    rodrigues(rx, r);
    // The increment multiplies from the left, as the incremental branch of jacobian assumes.
    matrix3x3_multiply(rp, r, product);
    rodrigues_inv(product, out);
  } else {
    out[0] = rx[0] + p[0];
    out[1] = rx[1] + p[1];
    out[2] = rx[2] + p[2];
  }
  out[3] = x[3] * std::exp(p[3]);
  out[4] = x[4] * std::exp(p[4]);
}

void rotation_focal_problem::forward_difference_jacobian(const double* x, const double* f,
                                                         double* j, std::uint64_t ld,
                                                         double step) const {
  double trial[5], ft[9];
  for (int c = 0; c < 5; ++c) {
    double hstep = step * std::fabs(x[c]);
    // A zero parameter, such as a component of a zero rotation, would otherwise give a zero step
    // and a division by zero.
    if (hstep == 0) hstep = step;
    double p[5] = {0, 0, 0, 0, 0};
    p[c] = hstep;
    trial_point(x, p, trial);
    residuals(trial, ft);
    if (failed) return;
    for (int i = 0; i < 9; ++i) j[c * ld + i] = (ft[i] - f[i]) / hstep;
  }
}

bool rotation_focal_problem::fit(const double* x0) {
  failed = false;
  try {
    dense_vector<double> x(5), f(9);
    for (int i = 0; i < 5; ++i) x[i] = x0[i];
    // The record is rebuilt on each run, so settings placed in control beforehand have no effect.
    control = dense_lm_control{};
    control.xtol = 1e-8;
    control.maxfev = 2000;
    control.ftol = 1e-10;
    control.gtol = 1e-5;
    control.step = 1e-5;
    levenberg_marquardt_dense(control, *this, x, f);
    // The negated comparisons also reject focal lengths that are not numbers. A failed run leaves
    // the earlier rotation and focal lengths in place.
    if (failed || !(x[3] > 0) || !(x[4] > 0)) {
      failed = true;
      return false;
    }
    for (int i = 0; i < 3; ++i) rotation_vector[i] = x[i];
    rodrigues(rotation_vector, rotation);
    f1 = x[3];
    f2 = x[4];
  } catch (...) {
    // This also turns the exception that rodrigues_inv throws for a bad rotation product into an
    // ordinary failure.
    failed = true;
  }
  return !failed;
}

}  // namespace panora
