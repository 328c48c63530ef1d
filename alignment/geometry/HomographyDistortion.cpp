/*
 * Maps the corners of a rectangle through a homography and rates the quadrilateral they form. The
 * crossing and convexity tests come first, since the diagonal formula for the area holds only for
 * edges that do not cross. The rating of a pair composes one inverse with the other map, in both
 * directions, and reuses the rating of a single map.
 */
#include "alignment/geometry/HomographyDistortion.h"

#include <algorithm>
#include <cmath>

namespace panora {
namespace {

struct point2 {
  double x, y;
};

// Segments P1P2 and P3P4 with parameters measured from their midpoints: they intersect when
// both parameters lie in [-1, 1] (ends included); parallel segments never do.
bool segments_intersect(point2 p1, point2 p2, point2 p3, point2 p4) {
  const double l = (p3.y - p4.y) * (p1.x - p2.x) - (p3.x - p4.x) * (p1.y - p2.y);
  if (l == 0) return false;
  const double m = (p1.y + p2.y) - (p3.y + p4.y);
  const double o = (p1.x + p2.x) - (p3.x + p4.x);
  // The midpoint sums and edge differences stay undivided because their halves cancel; s = 1 is p1
  // and s = -1 is p2.
  const double s = (m * (p3.x - p4.x) - o * (p3.y - p4.y)) / l;
  const double t = (m * (p1.x - p2.x) - o * (p1.y - p2.y)) / l;
  return s >= -1 && s <= 1 && t >= -1 && t <= 1;
}

// h1^-1 o h2, both brought to their common type first.
h_matrix_2d relative(const h_matrix_2d& h1, const h_matrix_2d& h2) {
  h_matrix_2d inverse(h1);
  h_matrix_2d::inverse(inverse, h1);
  h_matrix_2d out;
  return compose_with_promotion(out, inverse, h2);
}

}  // namespace

double one_way_distortion(const h_matrix_2d& h, const double* rect) {
  const double x0 = rect[0], y0 = rect[1], x1 = rect[2], y1 = rect[3];
  const double corners[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
  point2 c[4];
  for (int k = 0; k < 4; ++k) {
    double out[2];
    h(corners[k], out);
    c[k] = {out[0], out[1]};
  }
  if (segments_intersect(c[0], c[1], c[2], c[3])) return -1;
  if (segments_intersect(c[3], c[0], c[1], c[2])) return -1;
  bool first = false;
  for (int k = 0; k < 4; ++k) {
    const point2 p = c[(k + 3) % 4], q = c[k], n = c[(k + 1) % 4];
    // The turn at each corner is compared with that of corner 0, not with a fixed sign, so a
    // mirrored rectangle passes too.
    const bool test = (p.x - q.x) * (n.y - q.y) >= (n.x - q.x) * (p.y - q.y);
    if (k == 0)
      first = test;
    else if (test != first)
      return -1;
  }
  const double area = (x1 - x0) * (y1 - y0);
  const double dx1 = c[2].x - c[0].x, dy1 = c[2].y - c[0].y;
  const double dx2 = c[3].x - c[1].x, dy2 = c[3].y - c[1].y;
  double a = std::fabs(dx1 * dy2 - dy1 * dx2) * 0.5 / area;
  if (a < 1) a = 1 / a;
  double min_x = c[0].x, max_x = c[0].x, min_y = c[0].y, max_y = c[0].y;
  for (int k = 1; k < 4; ++k) {
    min_x = std::min(min_x, c[k].x);
    max_x = std::max(max_x, c[k].x);
    min_y = std::min(min_y, c[k].y);
    max_y = std::max(max_y, c[k].y);
  }
  // The box also reacts to rotation: a square turned by 45 degrees keeps its area ratio of 1 but
  // gets a box ratio of 2.
  double b = (max_x - min_x) * (max_y - min_y) / area;
  if (b < 1) b = 1 / b;
  return b > a ? b : a;
}

double two_way_distortion(const h_matrix_2d& h1, const double* rect1, const h_matrix_2d& h2,
                          const double* rect2) {
  const double a = one_way_distortion(relative(h1, h2), rect2);
  const double b = one_way_distortion(relative(h2, h1), rect1);
  // Must precede the maximum, which would hide a failure: max(-1, 3) is 3.
  if (a < 0 || b < 0) return -1;
  return std::max(a, b);
}

}  // namespace panora
