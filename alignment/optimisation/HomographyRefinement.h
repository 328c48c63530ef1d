// `homography_refinement`: the least-squares refinement of a homography over the inlier pairs
// of an image pair, in which both measured points of a pair carry error. The variables are the
// homography's p parameters and a corrected position of every source point (the points the
// homography maps); the residuals are each corrected point minus its measurement, then each
// mapped corrected point minus its partner's measurement. In the form the Levenberg-Marquardt
// driver asks for: the Jacobian is kept in blocks (one dense 2N x p block for the homography,
// one 2 x 2 block per point; the identity of the first residuals is implicit) and damped steps
// are solved by eliminating the point blocks (a Schur complement) and factorising the p x p
// system by QR with column pivoting.
//
// `refine_homography` builds and runs one.
#pragma once

#include <cstdint>
#include <memory>

#include "alignment/geometry/HMatrix2d.h"
#include "alignment/geometry/HomographyEstimators.h"
#include "alignment/linalg/DenseMatrix.h"
#include "alignment/linalg/DenseVector.h"

namespace panora {

class homography_refinement {
public:
  // The masked pairs of source and destination (destination ~ h(source)), in order; h gives
  // the type and the starting parameters. The lists and the mask must cover each other (as
  // for the estimators); a type outside 1-7 throws the parameter-count error. When the point
  // blocks cannot be allocated, failed is set and nothing else is built.
  homography_refinement(point_list source, point_list destination, inlier_mask mask,
                        const h_matrix_2d& h);
  homography_refinement(const homography_refinement&) = delete;
  homography_refinement& operator=(const homography_refinement&) = delete;

  std::uint64_t pair_count = 0;
  bool failed = false;
  std::uint64_t parameter_count = 0;  // n = p + 2N
  std::uint64_t residual_count = 0;   // m = 4N
  std::uint64_t point_count = 0;
  std::uint64_t homography_size = 0;  // p
  std::int32_t homography_type = 7;
  dense_vector<double> parameters;    // homography parameters, then the corrected points
  dense_vector<double> residuals;
  dense_vector<double> measurements;  // the N source points, then the N destination points
  dense_matrix<double> J_homography;        // 2N x p
  dense_matrix<double> U_homography;        // p x p
  dense_matrix<double> W_point_homography;  // 2N x p
  dense_matrix<double> reduced_matrix;      // p x p, then its QR factors
  dense_matrix<double> Y_point_homography;  // 2N x p
  double* J_point = nullptr;  // 4 per point: d H(x) / d x, row-major
  double* V_point = nullptr;  // 4 per point: J_point^T J_point + I
  double* V_inv = nullptr;    // 4 per point: the inverse of the damped V_point
  dense_vector<double> quadratic_form_work;
  dense_vector<std::uint64_t> ipvt;
  dense_vector<double> rdiag;
  dense_vector<double> wa;

  bool is_failed() const { return failed; }

  // The driver's operations (Levenberg-Marquardt driver and damping search).
  void evaluate(const dense_vector<double>& x, dense_vector<double>& fvec);
  void compute_jacobian(const dense_vector<double>& x);
  void compute_jacobian(const dense_vector<double>& x, const dense_vector<double>&) {
    compute_jacobian(x);
  }
  void build_normal_equations();
  void column_norms(dense_vector<double>& norms) const;
  void gradient(const dense_vector<double>& fvec, dense_vector<double>& g) const;
  double jacobian_norm_squared(const dense_vector<double>& d) const;
  double lm_parameter(const dense_vector<double>& diag, const dense_vector<double>& g,
                      double delta, double& par, dense_vector<double>& step);
  // damping: n values added to the diagonal of J^T J.
  void set_damping(const dense_vector<double>& damping);
  // out = (J^T J + diag(damping))^-1 g for the damping of the last set_damping.
  void solve(const dense_vector<double>& g, dense_vector<double>& out);
  double inverse_quadratic_form(const dense_vector<double>& v);
  void plus(const dense_vector<double>& x, const dense_vector<double>& p,
            dense_vector<double>& trial) const;
  bool has_full_rank() const;
  void factor_reduced_matrix();
  // v (p values) solved in place with the factors of factor_reduced_matrix.
  void solve_reduced_matrix(double* v);

  // The homography of the current parameters.
  h_matrix_2d refined_homography() const;

private:
  std::unique_ptr<double[]> point_blocks_;  // J_point, V_point, V_inv; freed first
};

struct homography_refinement_result {
  bool failed = true;
  h_matrix_2d homography;
};

// Refines h (of type 6 or 7, mapping destination ~ h(source)) over the masked pairs: builds a
// homography_refinement and runs the driver with xtol 1e-8, maxfev 400 n, ftol 1e-10,
// gtol 1e-5 when there are at least as many residuals as parameters (2N >= p). The result
// fails when the run did not happen or the problem failed; every exception becomes a failure.
homography_refinement_result refine_homography(point_list source, point_list destination,
                                               inlier_mask mask, const h_matrix_2d& h);

}  // namespace panora
