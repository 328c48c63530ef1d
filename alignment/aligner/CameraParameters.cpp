/*
 * Fills rotation matrices and builds the camera records, copying rotations in as nine row-major
 * doubles.
 */
#include "alignment/aligner/CameraParameters.h"

#include <algorithm>

#include "alignment/geometry/RotationMath.h"

namespace panora {

void rotation_matrix_identity(double* rotation) {
  const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::copy_n(identity, 9, rotation);
}

void rotation_matrix_from_vector(const double* vector, double* rotation) {
  rodrigues(vector, rotation);
}

pairwise_rotation::pairwise_rotation(const camera_parameters& a, const camera_parameters& b,
                                     const double* r)
    : first(a), second(b) {
  // r has to point to nine doubles; they are copied, so the record keeps no pointer to the
  // caller's array.
  std::copy_n(r, 9, rotation);
}

camera_pose::camera_pose(const camera_parameters& c, const double* r) : camera(c) {
  std::copy_n(r, 9, rotation);
}

}  // namespace panora
