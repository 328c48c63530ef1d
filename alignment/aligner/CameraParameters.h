// The camera records of pairwise estimation: a camera's focal lengths, principal point and two
// distortion coefficients; the two cameras of an image pair with the rotation between them;
// and one camera with its rotation. 3x3 rotations are nine doubles, row-major.
#pragma once

#include <cstdint>

namespace panora {

struct camera_parameters {
  double fx = 0, fy = 0, cx = 0, cy = 0, k1 = 0, k2 = 0;

  camera_parameters() = default;
  // Focal pair and principal point, no distortion.
  camera_parameters(const double* focal, const double* principal)
      : fx(focal[0]), fy(focal[1]), cx(principal[0]), cy(principal[1]) {}

  double* distortion() { return &k1; }
  const double* distortion() const { return &k1; }
};
static_assert(sizeof(camera_parameters) == 48);

// Writes the 3x3 identity.
void rotation_matrix_identity(double* rotation);
// The rotation matrix of a rotation vector (axis times angle).
void rotation_matrix_from_vector(const double* vector, double* rotation);

struct pairwise_rotation {
  camera_parameters first;
  camera_parameters second;
  double rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

  pairwise_rotation() = default;
  pairwise_rotation(const camera_parameters& a, const camera_parameters& b, const double* r);
};
static_assert(sizeof(pairwise_rotation) == 21 * 8);

struct camera_pose {
  camera_parameters camera;
  double rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

  camera_pose() = default;
  camera_pose(const camera_parameters& c, const double* r);
  double* rotation_data() { return rotation; }
};
static_assert(sizeof(camera_pose) == 15 * 8);

}  // namespace panora
