// How strongly homographies deform the images they map: `one_way_distortion` rates one
// homography over an axis-aligned rectangle (1: area and extent unchanged; larger: stretched or
// shrunk; -1: the rectangle folds into a bow-tie or a non-convex shape), and
// `two_way_distortion` rates how far two homographies of a pair disagree over both images.
// A rectangle is four doubles x0, y0, x1, y1 (left, top, right, bottom).
#pragma once

#include "alignment/geometry/HMatrix2d.h"

namespace panora {

// The corners (x0, y0), (x1, y0), (x1, y1), (x0, y1) mapped by h: -1 when opposite edges cross
// or the quadrilateral is not convex; otherwise the larger of the quadrilateral's area ratio
// and its bounding box's area ratio to the rectangle, each ratio below 1 inverted. Throws the
// point map's error for a type outside 1-7.
double one_way_distortion(const h_matrix_2d& h, const double* rect);

// The larger of one_way_distortion(h1^-1 o h2, rect2) and one_way_distortion(h2^-1 o h1,
// rect1) (operands of different types promoted to their common type first), or -1 when
// either is negative.
double two_way_distortion(const h_matrix_2d& h1, const double* rect1, const h_matrix_2d& h2,
                          const double* rect2);

}  // namespace panora
