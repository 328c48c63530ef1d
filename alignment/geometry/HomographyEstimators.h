// Estimates of an `h_matrix_2d` from point correspondences: the minimal solvers (one to four
// correspondences) that the robust homography estimation calls once per sample, the
// least-squares refit over an inlier mask, the symmetric transfer error that scores a model,
// and the size checks of the nonlinear refinement.
//
// A point list is a sequence of pointers to 2-D points (x then y). The destination list is
// the one the estimate maps onto: destination ~ H(source). An inlier mask is a packed bit
// vector, bit i in word i / 32 at position i mod 32. The record's type, chosen by the caller,
// selects the model; types 2 and 3 have no estimator. Every estimator returns true when it
// wrote the record's parameters and false, with the record untouched, for degenerate or
// unsupported input (too short lists or masks included).
#pragma once

#include <cstdint>
#include <span>

#include "alignment/geometry/HMatrix2d.h"
#include "alignment/linalg/PointNormalisation.h"

namespace panora {

using point_list = std::span<const double* const>;
using inlier_mask = std::span<const std::uint32_t>;

inline bool mask_bit(inlier_mask mask, std::uint64_t i) {
  return (mask[i / 32] >> (i % 32)) & 1u;
}

// Centroid and isotropic scale over the masked points (the first points.size() bits):
// scale = sqrt(2) m / sum of distances from the centroid. m = 0 gives false with both means 0
// and scale untouched; a distance sum below 1e-8 gives false with the sum left in scale.
// A mask shorter than the list throws std::invalid_argument.
bool normalize_point_list(point_list points, inlier_mask mask, double& mean_x, double& mean_y,
                          double& scale);

// Dispatches on number_of_minimum_points of the record's type (a type outside 1-7 throws its
// error) and uses exactly that many first entries of both lists.
bool estimate_h_matrix_minimal(point_list destination, point_list source, h_matrix_2d& h);
bool estimate_translation_minimal(point_list destination, point_list source, h_matrix_2d& h);
bool estimate_rigid_similarity_minimal(point_list destination, point_list source, h_matrix_2d& h);
bool estimate_affine_minimal(point_list destination, point_list source, h_matrix_2d& h);
bool estimate_projective_minimal(point_list destination, point_list source, h_matrix_2d& h);

// Least squares over the masked correspondences (the first destination.size() bits). Needs
// 1 inlier for type 1, 2 for types 4 and 5, 3 for type 6 and 4 for type 7.
bool estimate_h_matrix_least_squares(point_list destination, point_list source, inlier_mask mask,
                                     h_matrix_2d& h);

// errors[i] = |H(source i) - destination i|^2 + |H^-1(destination i) - source i|^2 for every
// entry of the destination list; every entry is fill when the record is not invertible.
// A source list or error array shorter than the destination list throws std::invalid_argument.
void symmetric_transfer_errors(point_list destination, point_list source, const h_matrix_2d& h,
                               double fill, std::span<double> errors);

// out = adj(m), the transposed cofactor matrix of a row-major 3 x 3 matrix: m adj(m) = det(m) I.
void adjugate_3x3(const double* m, double* out);
// Every element of a 2 x 2 (four values) or 3 x 3 (nine values) matrix divided by s, in place.
void divide_matrix2x2(double* m, double s);
void divide_matrix3x3(double* m, double s);

// Runs the Levenberg-Marquardt driver on a homography refinement problem when the vectors fit
// it: x must hold problem.parameter_count values, f problem.residual_count, and there must be
// at least as many residuals as parameters; otherwise false and nothing runs. Sets xtol 1e-8,
// maxfev 400 n, ftol 1e-10, gtol 1e-5 and calls levenberg_marquardt(options, problem, x, f),
// the driver instance found beside the problem's type. True when the problem has not failed.
template <class Options, class Problem, class Vector>
bool refine_h_matrix(Options& options, Problem& problem, Vector& x, Vector& f) {
  const std::uint64_t n = problem.parameter_count;
  const std::uint64_t m = problem.residual_count;
  if (x.size() != n || f.size() != m || m < n) return false;
  options.xtol = 1e-8;
  options.maxfev = 400 * n;
  options.ftol = 1e-10;
  options.gtol = 1e-5;
  levenberg_marquardt(options, problem, x, f);
  return !problem.failed;
}

}  // namespace panora
