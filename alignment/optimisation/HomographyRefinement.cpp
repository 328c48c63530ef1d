/*
 * Keeps the least-squares problem and the linear algebra that solves it in one object. The
 * constructor packs the masked pairs into one parameter vector; compute_jacobian then fills the
 * Jacobian blocks and their products at a point x, which the norms, the gradient and set_damping
 * read. set_damping derives the inverted point blocks, Y and the factored reduced system, and
 * solve reuses these for any number of right-hand sides. The order is therefore compute_jacobian,
 * set_damping, solve: after a new Jacobian the old factors are stale until set_damping runs again.
 */
#include "alignment/optimisation/HomographyRefinement.h"

#include <cmath>
#include <new>
#include <stdexcept>

#include "alignment/optimisation/DenseKernels.h"
#include "alignment/optimisation/LevenbergMarquardt.h"
#include "alignment/optimisation/LmParameter.h"

namespace panora {

homography_refinement::homography_refinement(point_list source, point_list destination,
                                             inlier_mask mask, const h_matrix_2d& h) {
  const std::uint64_t total = source.size();
  // Each mask word covers 32 pairs, so 100 pairs need 4 words, as 3 reach only 96. A longer
  // destination list is accepted and its tail ignored.
  if (destination.size() < total || mask.size() * 32 < total)
    throw std::invalid_argument(
        "homography_refinement::homography_refinement(): lists and mask do not cover each other");
  // The inliers are counted before anything is allocated because every size below depends on N.
  std::uint64_t count = 0;
  for (std::uint64_t i = 0; i < total; ++i) count += mask_bit(mask, i);
  const std::uint64_t p = std::uint64_t(h_matrix_2d_base::parameter_count(h.type));
  pair_count = point_count = count;
  homography_size = p;
  homography_type = h.type;
  parameter_count = p + 2 * count;
  residual_count = 4 * count;

  parameters = dense_vector<double>(parameter_count);
  residuals = dense_vector<double>(residual_count);
  measurements = dense_vector<double>(residual_count);
  J_homography = dense_matrix<double>(2 * count, p);
  U_homography = dense_matrix<double>(p, p);
  W_point_homography = dense_matrix<double>(2 * count, p);
  reduced_matrix = dense_matrix<double>(p, p);
  Y_point_homography = dense_matrix<double>(2 * count, p);
  quadratic_form_work = dense_vector<double>(parameter_count);
  ipvt = dense_vector<std::uint64_t>(p);
  rdiag = dense_vector<double>(p);
  wa = dense_vector<double>(p);
  try {
    // One zeroed block serves three arrays of 4 doubles per point. With 3 inliers it holds 36
    // doubles: J_point starts at 0, V_point at 12 and V_inv at 24.
    point_blocks_.reset(new double[12 * count]());
  } catch (const std::bad_alloc&) {
    // The parameters and measurements are still unfilled here and the block pointers null, so a
    // caller must test failed before using the object.
    failed = true;
    return;
  }
  J_point = point_blocks_.get();
  V_point = J_point + 4 * count;
  V_inv = V_point + 4 * count;

  for (std::uint64_t k = 0; k < p; ++k) parameters[k] = h.params[k];
  // j counts inliers while i walks all pairs, which closes the gaps left by masked-out pairs. Each
  // corrected point starts at its measurement, so the first 2N residuals are zero at the start.
  std::uint64_t j = 0;
  for (std::uint64_t i = 0; i < total; ++i) {
    if (!mask_bit(mask, i)) continue;
    parameters[p + 2 * j] = measurements[2 * j] = source[i][0];
    parameters[p + 2 * j + 1] = measurements[2 * j + 1] = source[i][1];
    measurements[2 * count + 2 * j] = destination[i][0];
    measurements[2 * count + 2 * j + 1] = destination[i][1];
    ++j;
  }
}

// Reads the parameters as they stand, so before a run this gives the starting homography.
h_matrix_2d homography_refinement::refined_homography() const {
  h_matrix_2d h;
  return h.from_parameters(homography_type, parameters.data());
}

void homography_refinement::evaluate(const dense_vector<double>& x, dense_vector<double>& f) {
  h_matrix_2d h;
  h.from_parameters(homography_type, x.data());
  const std::uint64_t p = homography_size, n = point_count;
  for (std::uint64_t i = 0; i < 2 * n; ++i) f[i] = x[p + i] - measurements[i];
  // The second half of f starts at 2N, matching the destination half of measurements; the
  // corrected point is mapped, not the measured one.
  for (std::uint64_t i = 0; i < n; ++i) {
    double mapped[2];
    h(&x[p + 2 * i], mapped);
    f[2 * n + 2 * i] = mapped[0] - measurements[2 * n + 2 * i];
    f[2 * n + 2 * i + 1] = mapped[1] - measurements[2 * n + 2 * i + 1];
  }
}

void homography_refinement::compute_jacobian(const dense_vector<double>& x) {
  h_matrix_2d h;
  h.from_parameters(homography_type, x.data());
  const std::uint64_t p = homography_size;
  // Each call writes two rows of p derivatives straight into J_homography and a 2 x 2 block into
  // J_point; p and 2 are the row strides.
  for (std::uint64_t i = 0; i < point_count; ++i)
    h(&x[p + 2 * i], &J_homography(2 * i, 0), p, J_point + 4 * i, 2);
  build_normal_equations();
}

void homography_refinement::build_normal_equations() {
  const std::uint64_t p = homography_size;
  gram_matrix(J_homography.data(), 2 * point_count, p, U_homography.data());
  for (std::uint64_t i = 0; i < point_count; ++i) {
    const double* j = J_point + 4 * i;
    double* v = V_point + 4 * i;
    // The added 1 comes from the residual of the corrected point against its own measurement,
    // whose derivative is the identity. A J_point of (2, 0, 0, 3) gives V_point (5, 0, 0, 10).
    v[0] = j[0] * j[0] + j[2] * j[2] + 1;
    v[1] = v[2] = j[0] * j[1] + j[2] * j[3];
    v[3] = j[1] * j[1] + j[3] * j[3] + 1;
    // No identity term enters here or in U_homography, because the first 2N residuals do not
    // depend on the homography.
    matrix_transpose_multiply(j, &J_homography(2 * i, 0), &W_point_homography(2 * i, 0), 2, 2, p);
  }
}

void homography_refinement::column_norms(dense_vector<double>& norms) const {
  const std::uint64_t p = homography_size;
  for (std::uint64_t c = 0; c < p; ++c) {
    double s = 0;
    for (std::uint64_t r = 0; r < 2 * point_count; ++r) s += J_homography(r, c) * J_homography(r, c);
    norms[c] = std::sqrt(s);
  }
  for (std::uint64_t i = 0; i < point_count; ++i) {
    const double* j = J_point + 4 * i;
    norms[p + 2 * i] = std::sqrt(j[0] * j[0] + j[2] * j[2] + 1);
    norms[p + 2 * i + 1] = std::sqrt(j[1] * j[1] + j[3] * j[3] + 1);
  }
}

void homography_refinement::gradient(const dense_vector<double>& f, dense_vector<double>& g) const {
  const std::uint64_t p = homography_size, n = point_count;
  matrix_transpose_vector_multiply(J_homography.data(), 2 * n, p, f.data() + 2 * n, g.data());
  for (std::uint64_t i = 0; i < n; ++i) {
    const double* j = J_point + 4 * i;
    const double* r = f.data() + 2 * n + 2 * i;
    g[p + 2 * i] = j[0] * r[0] + j[2] * r[1] + f[2 * i];
    g[p + 2 * i + 1] = j[1] * r[0] + j[3] * r[1] + f[2 * i + 1];
  }
}

// Expands |J d|^2 as d^T (J^T J) d over the blocks; the off-diagonal block occurs twice in the
// symmetric matrix, hence the factor 2. It reads only undamped blocks, which set_damping leaves
// untouched, so it stays valid after any damping.
double homography_refinement::jacobian_norm_squared(const dense_vector<double>& d) const {
  const std::uint64_t p = homography_size, n = point_count;
  double s = symmetric_quadratic_form(U_homography.data(), p, d.data());
  s += 2 * bilinear_form(W_point_homography.data(), 2 * n, p, d.data() + p, d.data());
  for (std::uint64_t i = 0; i < n; ++i) {
    const double* v = V_point + 4 * i;
    const double d0 = d[p + 2 * i], d1 = d[p + 2 * i + 1];
    s += d0 * d0 * v[0] + d1 * d1 * v[3] + 2 * d0 * d1 * v[1];
  }
  return s;
}

double homography_refinement::lm_parameter(const dense_vector<double>& diag,
                                           const dense_vector<double>& g, double delta,
                                           double& par, dense_vector<double>& step) {
  return lm_parameter_search(*this, diag, g, delta, par, step);
}

void homography_refinement::set_damping(const dense_vector<double>& damping) {
  const std::uint64_t p = homography_size, n = point_count;
  for (std::uint64_t i = 0; i < n; ++i) {
    const double* v = V_point + 4 * i;
    const double a = v[0] + damping[p + 2 * i], c = v[3] + damping[p + 2 * i + 1], b = v[1];
    // With non-negative damping the determinant is at least 1 in exact arithmetic, thanks to the
    // identity in V_point. Diagonals 5 and 10 with damping 1 give 6 * 11 = 66 and inverse entries
    // 1/6 and 1/11.
    const double det = a * c - b * b;
    double* w = V_inv + 4 * i;
    w[0] = c / det;
    w[1] = w[2] = -b / det;
    w[3] = a / det;
  }
  // Rebuilt from U_homography on every call, since the factorisation overwrites reduced_matrix.
  for (std::uint64_t r = 0; r < p; ++r)
    for (std::uint64_t c = 0; c < p; ++c)
      reduced_matrix(r, c) = U_homography(r, c) + (r == c ? damping[r] : 0.0);
  for (std::uint64_t i = 0; i < n; ++i) {
    matrix_multiply(V_inv + 4 * i, &W_point_homography(2 * i, 0), &Y_point_homography(2 * i, 0),
                    2, 2, p);
    // Subtracts W^T Y for this point as two row outer products, where Y is the damped inverse
    // times W.
    for (std::uint64_t r = 2 * i; r < 2 * i + 2; ++r)
      outer_product_subtract(reduced_matrix.data(), p, p, &W_point_homography(r, 0),
                             &Y_point_homography(r, 0));
  }
  factor_reduced_matrix();
}

void homography_refinement::factor_reduced_matrix() { reduced_matrix.qr_factorize(ipvt, rdiag, wa); }

void homography_refinement::solve_reduced_matrix(double* v) {
  dense_vector<double> view = dense_vector<double>::view(v, homography_size);
  reduced_matrix.qr_solve(ipvt, rdiag, view, view, wa);
  view.release();
}

// Solves for the homography part first, with right-hand side g_h - Y^T g_p, then recovers each
// point as V_inv g_p - Y x_h. g and out must be different vectors, because out is written while g
// is still needed.
void homography_refinement::solve(const dense_vector<double>& g, dense_vector<double>& out) {
  const std::uint64_t p = homography_size, n = point_count;
  matrix_transpose_vector_multiply(Y_point_homography.data(), 2 * n, p, g.data() + p, out.data());
  for (std::uint64_t j = 0; j < p; ++j) out[j] = g[j] - out[j];
  solve_reduced_matrix(out.data());
  // The tail of out holds Y x_h until the loop below replaces it with the point solution.
  matrix_vector_multiply(Y_point_homography.data(), out.data(), out.data() + p, 2 * n, p);
  for (std::uint64_t i = 0; i < n; ++i) {
    const double* w = V_inv + 4 * i;
    const double g0 = g[p + 2 * i], g1 = g[p + 2 * i + 1];
    out[p + 2 * i] = w[0] * g0 + w[1] * g1 - out[p + 2 * i];
    out[p + 2 * i + 1] = w[2] * g0 + w[3] * g1 - out[p + 2 * i + 1];
  }
}

// Computes v^T (J^T J + diag(damping))^-1 v for the last damping, overwriting quadratic_form_work.
double homography_refinement::inverse_quadratic_form(const dense_vector<double>& v) {
  solve(v, quadratic_form_work);
  double s = 0;
  for (std::uint64_t i = 0; i < parameter_count; ++i) s += v[i] * quadratic_form_work[i];
  return s;
}

// Plain addition is enough because no parameter here is a rotation.
void homography_refinement::plus(const dense_vector<double>& x, const dense_vector<double>& step,
                                 dense_vector<double>& trial) const {
  for (std::uint64_t i = 0; i < parameter_count; ++i) trial[i] = x[i] + step[i];
}

// Only the reduced system is tested, as the identity keeps the point blocks invertible. The
// comparison is exact, so a tiny nonzero pivot still counts as full rank.
bool homography_refinement::has_full_rank() const {
  for (std::uint64_t j = 0; j < homography_size; ++j)
    if (rdiag[j] == 0.0) return false;
  return true;
}

homography_refinement_result refine_homography(point_list source, point_list destination,
                                               inlier_mask mask, const h_matrix_2d& h) {
  // The result starts as failed and is cleared only after the homography has been stored, so each
  // early return reports failure.
  homography_refinement_result result;
  try {
    homography_refinement problem(source, destination, mask, h);
    if (problem.failed) return result;
    lm_control control;
    if (!refine_h_matrix(control, problem, problem.parameters, problem.residuals)) return result;
    result.homography = problem.refined_homography();
    result.failed = false;
  } catch (...) {
    result.failed = true;
  }
  return result;
}

}  // namespace panora
