/*
 * Fits two focal lengths and a rotation to one homography in two stages. decompose classifies the
 * centred homography and finds starting values; refine packs them into x, runs the dense
 * Levenberg-Marquardt driver through a small adapter and unpacks x if the result is usable. The
 * adapter calls back into evaluate, jacobian and apply_step, which must agree on one
 * parametrisation: the Jacobian is taken by the step p, not by x. Failures are recorded in the
 * flag failed, which decompose clears.
 */
#include "alignment/aligner/CameraPairModel.h"

#include <cmath>

#include "alignment/geometry/HomographyDecomposition.h"
#include "alignment/geometry/RotationMath.h"

namespace panora {
namespace {

// Exponents of f_a and of f_b in the scaling of each entry of H.
constexpr double kFaExponent[9] = {-1.0 / 3, -1.0 / 3, -1.0 / 3, -1.0 / 3, -1.0 / 3,
                                   -1.0 / 3, 2.0 / 3,  2.0 / 3,  2.0 / 3};
constexpr double kFbExponent[9] = {1.0 / 3, 1.0 / 3, -2.0 / 3, 1.0 / 3, 1.0 / 3,
                                   -2.0 / 3, 1.0 / 3, 1.0 / 3, -2.0 / 3};

// The driver's view of a model: the analytic Jacobian, or forward differences.
struct camera_pair_driver_problem {
  camera_pair_model& model;
  bool failed = false;

  void evaluate(const double* x, double* f) { model.evaluate(x, f); failed = model.failed; }
  void apply_step(const double* x, const double* p, double* out) { model.apply_step(x, p, out); }
  void jacobian(const double* x, double* j, std::uint64_t ld) {
    if (model.use_analytic_jacobian) {
      model.jacobian(x, j, ld);
    } else {
      double f[9];
      model.evaluate(x, f);
      model.forward_difference_jacobian(x, f, j, ld, 1e-5);
    }
    failed = model.failed;
  }
};

}  // namespace

// The exponents cancel over rows and over columns, so det M = det H whatever the focal lengths,
// which must be nonzero. With f_a = 8 and f_b = 27 the roots are 2 and 3: entry 2 is scaled by 1/2
// * 1/9 = 1/18, entry 6 by 4 * 3 = 12.
void camera_pair_model::scaled_homography(const double* x, double* m) const {
  const double a = std::cbrt(x[3]), b = std::cbrt(x[4]);
  // f^(1/3) and f^(2/3) from the cube roots.
  for (int i = 0; i < 9; ++i) {
    const double sa = kFaExponent[i] < 0 ? 1 / a : a * a;
    const double sb = kFbExponent[i] > 0 ? b : 1 / (b * b);
    m[i] = homography.params[i] * sa * sb;
  }
}

void camera_pair_model::evaluate(const double* x, double* f) const {
  double m[9], r[9];
  scaled_homography(x, m);
  rodrigues(x, r);
  for (int i = 0; i < 9; ++i) f[i] = m[i] - r[i];
}

void camera_pair_model::jacobian(const double* x, double* j, std::uint64_t ld) const {
  double m[9];
  scaled_homography(x, m);
  // By log f: d m_i / d log f = exponent m_i.
  for (int i = 0; i < 9; ++i) {
    // Derivatives by log f fit apply_step, which multiplies f by exp(p); with additive focal steps
    // these columns would have to be divided by f.
    j[3 * ld + i] = kFaExponent[i] * m[i];
    j[4 * ld + i] = kFbExponent[i] * m[i];
  }
  double r[9], dr[27];
  rodrigues(x, r, dr);
  for (int k = 0; k < 3; ++k) {
    if (incremental_rotation) {
      // d/dp_k of rodrigues(p) R at p = 0 is [e_k]x R; column k = -[e_k]x R.
      double e[3] = {0, 0, 0};
      e[k] = 1;
      // The cross-product matrix of e_k. For k = 2 it is {0, -1, 0, 1, 0, 0, 0, 0, 0}, so g is
      // minus row 1 of R, then row 0, then zeros.
      const double ek[9] = {0, -e[2], e[1], e[2], 0, -e[0], -e[1], e[0], 0};
      double g[9];
      matrix3x3_multiply(ek, r, g);
      for (int i = 0; i < 9; ++i) j[k * ld + i] = -g[i];
    } else {
      // dr holds the three derivatives of a matrix entry side by side; the sign comes from the
      // residual being M - R.
      for (int i = 0; i < 9; ++i) j[k * ld + i] = -dr[3 * i + k];
    }
  }
}

void camera_pair_model::apply_step(const double* x, const double* p, double* out) const {
  const double rx[3] = {x[0], x[1], x[2]};
  if (incremental_rotation) {
    double rp[9], r[9], product[9];
    // The step's rotation goes on the left, as jacobian assumes; the other order would need
    // different columns.
    rodrigues(p, rp);
    rodrigues(rx, r);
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

void camera_pair_model::forward_difference_jacobian(const double* x, const double* f, double* j,
                                                    std::uint64_t ld, double step) const {
  double trial[5], ft[9];
  for (int c = 0; c < 5; ++c) {
    double h = step * std::fabs(x[c]);
    // A zero rotation component would otherwise lead to a division by zero below.
    if (h == 0) h = step;
    double p[5] = {0, 0, 0, 0, 0};
    p[c] = h;
    apply_step(x, p, trial);
    evaluate(trial, ft);
    if (failed) return;
    for (int i = 0; i < 9; ++i) j[c * ld + i] = (ft[i] - f[i]) / h;
  }
}

bool camera_pair_model::decompose(const h_matrix_2d& h, const double* centre_a,
                                  const double* centre_b) {
  use_analytic_jacobian = true;
  failed = false;
  incremental_rotation = true;
  option = 0;
  if (h.type != 7) return !(failed = true);
  centre_h_matrix_2d(homography, h, centre_a, centre_b);
  double* e = homography.params;
  double f_a = 0, f_b = 0;
  bool general = true;
  if (std::fabs(e[8]) > 1e-6) {
    const double r2 = std::fabs(e[2] / e[8]), r5 = std::fabs(e[5] / e[8]);
    const double r6 = std::fabs(e[6] / e[8]), r7 = std::fabs(e[7] / e[8]);
    // e[2] / e[8] and e[5] / e[8] are where B's centre lands relative to A's. The stricter test
    // comes first because whatever passes it would pass the next one too: without perspective, a
    // shift of 0.05 fails here, 0.5 is near-affine and 3 is general.
    if (r2 < 0.1 && r5 < 0.1 && r6 < 1e-6 && r7 < 1e-6) return !(failed = true);
    general = !(r2 < 1.0 && r5 < 1.0 && r6 < 1e-5 && r7 < 1e-5);
  }
  if (!general) {
    const double h8 = e[8];
    for (int i = 0; i < 9; ++i) e[i] /= h8;
    // A scaled rotation has e[0] = e[4] and e[1] = -e[3]. For 0.8, -0.6, 0.6, 0.8 the scale is 1
    // and the angle atan2(1.2, 1.6), about 0.644.
    if (std::fabs(e[0] - e[4]) > 0.05 || std::fabs(e[1] + e[3]) > 0.05) return !(failed = true);
    const double s = std::sqrt((e[0] * e[0] + e[1] * e[1] + e[3] * e[3] + e[4] * e[4]) * 0.5);
    f_b = centre_b[0] + centre_b[1];
    f_a = s * f_b;
    const double axis[3] = {0, 0, std::atan2(e[3] - e[1], e[0] + e[4])};
    rodrigues(axis, rotation);
  } else {
    homography.normalize();
    const double start_a = 2 * (centre_a[0] + centre_a[1]);
    const double start_b = 2 * (centre_b[0] + centre_b[1]);
    f_a = start_a;
    f_b = start_b;
    if (!focal_rotation_from_homography(e, f_a, f_b, rotation)) {
      // Restores the starting values, whatever the first attempt left in them.
      f_a = start_a;
      f_b = start_b;
      if (!focal_rotation_from_homography_closed_form(e, f_a, f_b, rotation))
        return !(failed = true);
    }
  }
  camera_a_ = camera_parameters{};
  camera_a_.fx = camera_a_.fy = f_a;
  camera_a_.cx = centre_a[0];
  camera_a_.cy = centre_a[1];
  camera_b_ = camera_parameters{};
  camera_b_.fx = camera_b_.fy = f_b;
  camera_b_.cx = centre_b[0];
  camera_b_.cy = centre_b[1];
  rodrigues_inv(rotation, rotation_vector);
  return true;
}

bool camera_pair_model::refine() {
  dense_vector<double> x(5), f(9);
  for (int i = 0; i < 3; ++i) x[i] = rotation_vector[i];
  x[3] = camera_a_.fx;
  x[4] = camera_b_.fx;
  // Steps scale the focal lengths, so a start that is not positive stays so: fail at once
  // rather than evaluate the model at a focal length of 0.
  if (!(x[3] > 0) || !(x[4] > 0)) return !(failed = true);
  lm_control control;
  control.xtol = 1e-8;
  control.maxfev = 2000;
  control.ftol = 1e-10;
  control.gtol = 1e-5;
  control.nfev = control.njev = 0;
  levenberg_marquardt_camera_pair(control, *this, x, f);
  // The negated comparisons refuse NaN too. control.info is not consulted, and on failure the
  // values from decompose stay in place.
  if (failed || !(x[3] > 0) || !(x[4] > 0)) return !(failed = true);
  camera_a_.fx = camera_a_.fy = x[3];
  camera_b_.fx = camera_b_.fy = x[4];
  for (int i = 0; i < 3; ++i) rotation_vector[i] = x[i];
  rodrigues(rotation_vector, rotation);
  return true;
}

camera_pair_model& camera_pair_model::from_h_matrix_2d(camera_pair_model& result,
                                                      const h_matrix_2d& h,
                                                      const double* centre_a,
                                                      const double* centre_b) {
  try {
    // refine starts from the cameras and rotation vector that decompose leaves; its own failure is
    // already recorded in result.failed.
    if (result.decompose(h, centre_a, centre_b)) result.refine();
  } catch (...) {
    result.failed = true;
  }
  return result;
}

void levenberg_marquardt_camera_pair(lm_control& control, camera_pair_model& problem,
                                     dense_vector<double>& x, dense_vector<double>& fvec) {
  // The dense driver has its own control record: limits go in here, counters and info come back
  // after the run.
  dense_lm_control dense;
  dense.xtol = control.xtol;
  dense.maxfev = control.maxfev;
  dense.ftol = control.ftol;
  dense.gtol = control.gtol;
  camera_pair_driver_problem driver{problem};
  levenberg_marquardt_dense(dense, driver, x, fvec);
  control.nfev = dense.nfev;
  control.njev = dense.njev;
  control.iter = dense.iter;
  control.info = std::int64_t(dense.info);
}

}  // namespace panora
