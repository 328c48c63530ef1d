// `camera_pair_model`: whether a projective homography between two photographs can be
// explained by two pinhole cameras that share their centre and differ by a rotation, and if so
// with which focal lengths and rotation. `from_h_matrix_2d` centres the homography on the two
// images, decomposes it (a near-affine shortcut for rotations about the optical axis, else the
// focal decompositions of geometry/HomographyDecomposition.h), and refines the rotation and
// both focal lengths by the dense Levenberg-Marquardt driver; `failed` marks a homography that
// admits no such cameras.
//
// The record is also the driver's problem. x has five entries: the rotation vector r, then
// f_a and f_b. With M = (f_a^2 / f_b^2)^(1/3) K_a^-1 H K_b (K = diag(f, f, 1)), which is a
// rotation of determinant 1 when H has determinant 1 and is K_a R K_b^-1, the nine residuals
// are M - rodrigues(r), row-major. Focal lengths are stepped multiplicatively (f exp(p)), so
// they stay positive; with `incremental_rotation` a rotation step is composed in front.
#pragma once

#include <cstdint>

#include "alignment/aligner/CameraParameters.h"
#include "alignment/geometry/DenseLevenbergMarquardt.h"
#include "alignment/geometry/HMatrix2d.h"
#include "alignment/optimisation/LevenbergMarquardt.h"

namespace panora {

class camera_pair_model {
public:
  // The homography in image-centred coordinates (determinant 1 on the general path, divided
  // by its last entry on the near-affine one).
  h_matrix_2d homography;
  // Carries rays of camera B into rays of camera A.
  double rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  double rotation_vector[3] = {0, 0, 0};
  bool use_analytic_jacobian = true;
  bool failed = false;
  bool incremental_rotation = true;
  std::int32_t option = 0;

  // Fills result from h (type 7, mapping pixels of image B to image A) and the image centres
  // (x, y): steps `decompose` and `refine`. Never throws: any exception sets failed. Returns
  // result.
  static camera_pair_model& from_h_matrix_2d(camera_pair_model& result, const h_matrix_2d& h,
                                             const double* centre_a, const double* centre_b);

  // Sets the flags, stores the centred homography and finds the starting cameras and rotation:
  //  - |h8| <= 1e-6: the general decomposition;
  //  - |h2/h8|, |h5/h8| < 0.1 and |h6/h8|, |h7/h8| < 1e-6 (the centre hardly moves, no
  //    perspective): fails;
  //  - |h2/h8|, |h5/h8| < 1 and |h6/h8|, |h7/h8| < 1e-5: near-affine, the homography divided
  //    by h8 must be a scaled rotation within 0.05 (else fails); f_b = centre_b.x + centre_b.y,
  //    f_a = scale f_b, the rotation about the optical axis by its angle;
  //  - otherwise general: the determinant-1 homography through focal_rotation_from_homography
  //    from f = 2 (cx + cy) each, else through the closed form from the same start, else fails.
  // A homography that is not projective fails. Returns !failed. Exceptions pass through.
  bool decompose(const h_matrix_2d& h, const double* centre_a, const double* centre_b);
  // Refines rotation and focal lengths from the decomposition (xtol 1e-8, maxfev 2000,
  // ftol 1e-10, gtol 1e-5) and fails when a focal length is not positive. Returns !failed.
  bool refine();

  const camera_parameters& camera_a() const { return camera_a_; }
  const camera_parameters& camera_b() const { return camera_b_; }
  const double* rotation_matrix() const { return rotation; }
  bool is_failed() const { return failed; }

  // The driver's operations (x: five values, f: nine, J column-major with column stride ld).
  void evaluate(const double* x, double* f) const;
  void jacobian(const double* x, double* j, std::uint64_t ld) const;
  void apply_step(const double* x, const double* step, double* x_new) const;
  // Column c = (f(apply_step(x, h e_c)) - f(x)) / h with h = step |x_c| (step when that is 0).
  void forward_difference_jacobian(const double* x, const double* f, double* j, std::uint64_t ld,
                                   double step) const;

private:
  void scaled_homography(const double* x, double* m) const;

  camera_parameters camera_a_;
  camera_parameters camera_b_;
};

// The earlier name of the two-view rotation and focal fit.
using rotation_focal_problem = camera_pair_model;

// The dense driver on a camera pair: x (five values) refined in place, fvec the nine
// residuals. The Jacobian is the analytic one, or forward differences (relative step 1e-5)
// when the model's use_analytic_jacobian is clear. control's counters and info are filled.
void levenberg_marquardt_camera_pair(lm_control& control, camera_pair_model& problem,
                                     dense_vector<double>& x, dense_vector<double>& fvec);

}  // namespace panora
