// Per-image transforms of a group from homographies: the map of a rotation pair into a
// homography between pixels, and the rescaling of a homography between working and full
// resolution. MultiViewAligner::BuildHomographyGroupTransforms and
// BuildTranslationGroupTransforms use them to emit the group's result entries.
#pragma once

#include "alignment/geometry/HMatrix2d.h"

namespace panora {

// out = K_ref R_ref^T R_j K_j^-1 (K = [[fx, 0, cx], [0, fy, cy], [0, 0, 1]]): the pixels of
// image j onto the pixels of the reference image, for rotations that carry camera rays into
// common coordinates. Nine doubles, row-major.
void homography_from_rotations(double* out, const double* r_ref, const double* r_j,
                               const double* focal_j, const double* centre_j,
                               const double* focal_ref, const double* centre_ref);

// diag(c, c, 1) H diag(1/g, 1/g, 1) for the projective form of h (a homography of another
// type is converted to type 7 first): from pixels of an image reduced by g to pixels of the
// reference's reduction c.
h_matrix_2d rescale_homography(const h_matrix_2d& h, double c, double g);

}  // namespace panora
