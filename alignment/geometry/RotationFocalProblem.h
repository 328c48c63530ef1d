// `rotation_focal_problem`: the two-view fit of a rotation and two focal lengths to a
// projective homography between two images taken from one centre. The parameter vector x has
// five entries: the rotation vector r, then f1 and f2. With M the homography scaled to
// (f1 / f2)^(2/3) K1^-1 H K2 (K = diag(f, f, 1)), which is a rotation of determinant 1 when H
// has determinant 1 and the model fits, the nine residuals are M - rodrigues(r), row-major.
// Focal lengths are stepped multiplicatively (f exp(p)), so they stay positive.
#pragma once

#include "alignment/geometry/DenseLevenbergMarquardt.h"
#include "alignment/geometry/HMatrix2d.h"

namespace panora {

class rotation_focal_problem {
public:
  // Stores a projective homography scaled to determinant 1; incremental_rotation is set.
  // Throws std::invalid_argument for a record that is not of type 7.
  explicit rotation_focal_problem(const h_matrix_2d& homography);

  h_matrix_2d h;
  bool incremental_rotation = true;
  bool failed = false;

  // Results of fit: rotation vector, rotation matrix and the two focal lengths.
  double rotation_vector[3] = {0, 0, 0};
  double rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  double f1 = 0;
  double f2 = 0;

  // Runs the dense driver from x0 (r, f1, f2) with xtol 1e-8, maxfev 2000, ftol 1e-10,
  // gtol 1e-5 and step 1e-5, and keeps the result when the fit did not fail and both focal
  // lengths are positive. Any exception of the run marks the fit failed. Returns !failed.
  bool fit(const double* x0);
  // The control record of the last fit.
  dense_lm_control control;

  // The driver's operations.
  void residuals(const double* x, double* f) const;
  void jacobian(const double* x, double* j, std::uint64_t ld) const;
  void trial_point(const double* x, const double* p, double* out) const;
  // Column j = (f(trial_point(x, h e_j)) - f(x)) / h with h = step |x_j| (step when that is 0);
  // returns at once when failed is set.
  void forward_difference_jacobian(const double* x, const double* f, double* j, std::uint64_t ld,
                                   double step) const;

private:
  void scaled_homography(const double* x, double* m) const;
};

}  // namespace panora
