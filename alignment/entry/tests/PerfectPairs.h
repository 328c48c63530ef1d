// Perfect pairs: graf1.png and a view of it warped here by a known homography, with nothing
// else changed, so that an alignment's answer can be held against the exact one.
//
// Coordinates are taken from the image's top-left corner: pixel (x, y) covers the square from
// (x, y) to (x + 1, y + 1) and its centre is (x + 0.5, y + 0.5). In these coordinates the
// corners of a w x h image are (0, 0), (w, 0), (w, h) and (0, h), and the result text's
// "corners" are compared with the exact homography's images of them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "alignment/aligner/tests/PhotoViews.h"
#include "alignment/entry/ResultText.h"

namespace panora::test {

struct homography3 {
  double m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

  void map(double x, double y, double* q) const {
    const double w = m[6] * x + m[7] * y + m[8];
    q[0] = (m[0] * x + m[1] * y + m[2]) / w;
    q[1] = (m[3] * x + m[4] * y + m[5]) / w;
  }
  homography3 operator*(const homography3& b) const {
    homography3 c;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        c.m[3 * i + j] = m[3 * i] * b.m[j] + m[3 * i + 1] * b.m[3 + j] + m[3 * i + 2] * b.m[6 + j];
    return c;
  }
  // The adjugate: the inverse up to scale, which a homography does not see.
  homography3 inverse() const {
    return {{m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
             m[5] * m[6] - m[3] * m[8], m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
             m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3]}};
  }
};

// The homography that takes the corners of a width x height rectangle at the origin to the
// four points q (x, y pairs in the order top-left, top-right, bottom-right, bottom-left): the
// unit square's map onto q (solved by hand), after the rectangle's scaling onto the square.
inline homography3 homography_from_corners(double width, double height, const double* q) {
  const double sx = q[0] - q[2] + q[4] - q[6], sy = q[1] - q[3] + q[5] - q[7];
  const double dx1 = q[2] - q[4], dx2 = q[6] - q[4], dy1 = q[3] - q[5], dy2 = q[7] - q[5];
  const double d = dx1 * dy2 - dx2 * dy1;
  const double g = (sx * dy2 - dx2 * sy) / d, h = (dx1 * sy - dy1 * sx) / d;
  const homography3 square{{q[2] - q[0] + g * q[2], q[6] - q[0] + h * q[6], q[0],
                            q[3] - q[1] + g * q[3], q[7] - q[1] + h * q[7], q[1], g, h, 1}};
  return square * homography3{{1 / width, 0, 0, 0, 1 / height, 0, 0, 0, 1}};
}

// The homography by which a result text of two width x height images places the second on the
// first (its distort transform's corners); false when the text holds no such transform.
inline bool second_image_homography(const alignment_result& result, double width, double height,
                                    homography3& h) {
  if (result.transforms.size() != 2 || !result.transforms[1] || result.transforms[1]->kind != 2)
    return false;
  h = homography_from_corners(width, height, result.transforms[1]->corners.data());
  return true;
}

// The mean distance between where two homographies put the corners of a width x height image.
inline double mean_corner_distance(const homography3& a, const homography3& b, double width,
                                   double height) {
  const double corners[4][2] = {{0, 0}, {width, 0}, {width, height}, {0, height}};
  double sum = 0;
  for (const auto& c : corners) {
    double p[2], q[2];
    a.map(c[0], c[1], p);
    b.map(c[0], c[1], q);
    sum += std::hypot(p[0] - q[0], p[1] - q[1]);
  }
  return sum / 4;
}

// A view of the photograph: the view's point u shows the photograph's point G u.
struct perfect_pair {
  std::string name;
  homography3 view_to_photo;
  std::int32_t width = 0, height = 0;

  // Each view pixel is the mean of 4 x 4 bilinear samples of the photograph spread over the
  // pixel's square, so that shrinking views are not aliased.
  std::vector<std::uint8_t> render(const gray_photo& photo) const {
    constexpr int n = 4;
    std::vector<std::uint8_t> out(std::size_t(width) * std::size_t(height));
    for (std::int32_t y = 0; y < height; ++y)
      for (std::int32_t x = 0; x < width; ++x) {
        double sum = 0;
        for (int j = 0; j < n; ++j)
          for (int i = 0; i < n; ++i) {
            double q[2];
            view_to_photo.map(x + (i + 0.5) / n, y + (j + 0.5) / n, q);
            sum += photo.sample(q[0] - 0.5, q[1] - 0.5);  // sample() counts from centres
          }
        out[std::size_t(y) * std::size_t(width) + std::size_t(x)] =
            std::uint8_t(std::lround(sum / (n * n)));
      }
    return out;
  }
};

// The view of the photographed wall (the plane z = 0, the photograph's pixels as units,
// centred on the origin) by a camera of focal length 1850 at distance d that looks at its
// centre, turned by the angle about the axis (ax, ay) in the wall's plane. A wall point maps to
// the view by K [r1 r2 t] (R the turn by Rodrigues' formula, t = (0, 0, d)); the
// view-to-photo map is its inverse.
inline homography3 wall_view_to_photo(double ax, double ay, double degrees, double d = 1150) {
  const double a = degrees * M_PI / 180, f = 1850, cx = 400, cy = 320;
  const double n = std::hypot(ax, ay), ux = ax / n, uy = ay / n;
  const double c = std::cos(a), s = std::sin(a), v = 1 - c;
  // Columns 1 and 2 of R for the unit axis (ux, uy, 0).
  const double r1[3] = {c + ux * ux * v, uy * ux * v, -uy * s};
  const double r2[3] = {ux * uy * v, c + uy * uy * v, ux * s};
  const homography3 k{{f, 0, 400, 0, f, 320, 0, 0, 1}};
  const homography3 wall_to_camera{{r1[0], r2[0], 0, r1[1], r2[1], 0, r1[2], r2[2], d}};
  const homography3 photo_to_wall{{1, 0, -cx, 0, 1, -cy, 0, 0, 1}};
  return (k * wall_to_camera * photo_to_wall).inverse();
}

// Five views of the 800 x 640 photograph, each inside it: turned by 5 degrees about the centre
// (seen 15 percent nearer), shrunk to 0.7 of its size, magnified 1.4 times about the centre,
// and the photographed wall seen by a camera looking at its centre, from 40 degrees to the
// side and, from nearer (700), turned 50 degrees about a diagonal.
inline std::vector<perfect_pair> perfect_pairs() {
  std::vector<perfect_pair> pairs;
  const double cx = 400, cy = 320;
  {
    const double a = 5 * M_PI / 180, z = 1.15, c = std::cos(a) / z, s = std::sin(a) / z;
    pairs.push_back({"turned 5 degrees",
                     homography3{{c, -s, cx - c * cx + s * cy, s, c, cy - s * cx - c * cy, 0, 0, 1}},
                     800, 640});
  }
  pairs.push_back({"shrunk to 0.7", homography3{{1 / 0.7, 0, 0, 0, 1 / 0.7, 0, 0, 0, 1}}, 560, 448});
  {
    const double m = 1 / 1.4;
    pairs.push_back(
        {"magnified 1.4", homography3{{m, 0, cx - m * cx, 0, m, cy - m * cy, 0, 0, 1}}, 800, 640});
  }
  pairs.push_back({"wall seen at 40 degrees", wall_view_to_photo(0, 1, 40), 800, 640});
  pairs.push_back(
      {"wall turned 50 degrees about a diagonal", wall_view_to_photo(1, 1, 50, 700), 800, 640});
  return pairs;
}

}  // namespace panora::test
