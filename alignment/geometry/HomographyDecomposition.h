// A projective homography between two photographs taken from one centre, H ~ K_a R K_b^-1
// (K = diag(f, f, 1) in image-centred pixels; H maps points of image B to image A), split into
// the two focal lengths and the rotation R that carries rays of camera B into rays of camera A.
// `centre_h_matrix_2d` moves a homography into image-centred coordinates first.
//
// Both decompositions work on G = diag(1/f_a, 1/f_a, 1) H diag(f_b, f_b, 1) for the caller's
// starting focal lengths and look for the factors that make diag(1/a, 1/a, 1) G diag(b, b, 1)
// a scaled rotation; the focal lengths come back multiplied by a and b. Matrices are nine
// doubles, row-major.
#pragma once

#include "alignment/geometry/HMatrix2d.h"

namespace panora {

// out = T(-centre_a) h T(centre_b), T(c) the translation by c: the third column becomes
// h (centre_b, 1), then rows 0 and 1 lose centre_a.x and centre_a.y times row 2. The type is
// copied (the nine entries are read as a projective matrix). out may be h. Returns out.
h_matrix_2d& centre_h_matrix_2d(h_matrix_2d& out, const h_matrix_2d& h, const double* centre_a,
                                const double* centre_b);

// From the orthogonality and equal length of the columns: six linear equations in 1/a^2, b^2
// and their product, solved by a singular value decomposition. False (f_a, f_b and rotation
// unchanged) when the decomposition fails or its smallest singular value is below 1e-6, when a
// squared factor is not positive, or when the nearest rotation cannot be formed; otherwise the
// focal lengths are scaled and rotation receives the nearest rotation (determinant +1) of the
// focal-normalised homography.
bool focal_rotation_from_homography(const double* h, double& f_a, double& f_b, double* rotation);

// The same from closed forms: each squared factor from the first of four expressions in the
// entries of G whose numerator and denominator have opposite signs (the orthogonality of rows
// 0 and 1, their equal length, the orthogonality of rows 0 and 2, of rows 1 and 2 for b; the
// same of the columns for a). False when no expression applies to one of them or when the
// orthonormalisation (smallest singular value below 1e-8 of the largest) fails.
bool focal_rotation_from_homography_closed_form(const double* h, double& f_a, double& f_b,
                                                double* rotation);

}  // namespace panora
