#include "alignment/aligner/GroupTransforms.h"

#include "alignment/geometry/RotationMath.h"

namespace panora {

void homography_from_rotations(double* out, const double* r_ref, const double* r_j,
                               const double* focal_j, const double* centre_j,
                               const double* focal_ref, const double* centre_ref) {
  double rt[9], m[9];
  matrix3x3_transpose(r_ref, rt);
  matrix3x3_multiply(rt, r_j, m);
  // M K_j^-1: columns 0 and 1 over the focal lengths, column 2 less the centre's share.
  for (int i = 0; i < 3; ++i) {
    m[3 * i] /= focal_j[0];
    m[3 * i + 1] /= focal_j[1];
    m[3 * i + 2] -= centre_j[0] * m[3 * i] + centre_j[1] * m[3 * i + 1];
  }
  // K_ref M: rows 0 and 1 scaled and moved by the centre times row 2.
  for (int k = 0; k < 3; ++k) {
    out[k] = focal_ref[0] * m[k] + centre_ref[0] * m[6 + k];
    out[3 + k] = focal_ref[1] * m[3 + k] + centre_ref[1] * m[6 + k];
    out[6 + k] = m[6 + k];
  }
}

h_matrix_2d rescale_homography(const h_matrix_2d& h, double c, double g) {
  h_matrix_2d p;
  convert_h_matrix_2d(p, h, 7);
  double* e = p.params;
  e[0] *= c / g;
  e[1] *= c / g;
  e[2] *= c;
  e[3] *= c / g;
  e[4] *= c / g;
  e[5] *= c;
  e[6] /= g;
  e[7] /= g;
  return p;
}

}  // namespace panora
