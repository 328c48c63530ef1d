// The fifth-degree equidistant fisheye: projection, its inverse and the cases at the axis, the
// angle limit and behind the camera, against values worked out here.
#include <cmath>

#include <gtest/gtest.h>

#include "alignment/geometry/FisheyeProjection.h"

namespace talvo_vxt::mvg {
namespace {

fisheye_equidist5 lens(double c0, double c1, double c2, double c3, double c4) {
  fisheye_equidist5 l(c0, c1, c2, c3, c4);
  l.center[0] = 320;
  l.center[1] = 240;
  return l;
}

TEST(FisheyeProjection, CentreAxisAndFocalLength) {
  const fisheye_equidist5 l = lens(-2, 5, -20, 3, 400);
  double x, y;
  const double near_axis[][3] = {{0, 0, 1}, {1e-6, -1e-6, 5}};
  for (const auto& ray : near_axis) {
    l.project(ray[0], ray[1], ray[2], x, y);
    EXPECT_EQ(x, 320);
    EXPECT_EQ(y, 240);
  }
  double X = 7, Y = 7;
  l.unproject(320.0009, 239.9991, X, Y, 1.5);
  EXPECT_EQ(X, 0);
  EXPECT_EQ(Y, 0);
  EXPECT_EQ(l.focal_length(), 400);
  EXPECT_EQ(l.incidence_angle(320, 240), 0);
}

TEST(FisheyeProjection, IdealEquidistantLensRoundTrips) {
  const fisheye_equidist5 l = lens(0, 0, 0, 0, 300);
  const double rays[][3] = {{0.3, -0.2, 1}, {2, 1, 1}, {-0.01, 0.5, 2}, {4, -3, 0.5}};
  for (const auto& r : rays) {
    SCOPED_TRACE(r[0]);
    double x, y;
    l.project(r[0], r[1], r[2], x, y);
    const double rho = std::hypot(r[0], r[1]), t = std::atan(rho / r[2]);
    EXPECT_NEAR(std::hypot(x - 320, y - 240), 300 * t, 1e-9);
    EXPECT_NEAR((x - 320) * r[1], (y - 240) * r[0], 1e-9);  // along the ray's direction
    double X, Y;
    l.unproject(x, y, X, Y, 3.0);
    EXPECT_NEAR(X, r[0] / r[2], 1e-9 * (1 + std::fabs(X)));
    EXPECT_NEAR(Y, r[1] / r[2], 1e-9 * (1 + std::fabs(Y)));
  }
}

TEST(FisheyeProjection, PolynomialLensInverseAndTheAngleLimit) {
  const fisheye_equidist5 l = lens(0.5, -1.5, -8, 4, 350);
  // radius by Horner's rule, written out
  const double t = 0.7;
  const double r = 0.5 * std::pow(t, 5) - 1.5 * std::pow(t, 4) - 8 * std::pow(t, 3) +
                   4 * t * t + 350 * t;
  EXPECT_NEAR(l.radius(t), r, 1e-12);
  // Five fixed-point steps from r / c4 converge here (the higher terms are small).
  EXPECT_NEAR(l.incidence_angle(320 + r * 0.6, 240 - r * 0.8), t, 1e-9);

  // A point at incidence angle 1.6 with a limit of 1.5 unprojects with tan(1.5).
  const fisheye_equidist5 ideal = lens(0, 0, 0, 0, 100);
  double X, Y;
  ideal.unproject(320 + 160 * 0.6, 240 + 160 * 0.8, X, Y, 1.5);
  EXPECT_NEAR(X, 0.6 * std::tan(1.5), 1e-9);
  EXPECT_NEAR(Y, 0.8 * std::tan(1.5), 1e-9);
}

TEST(FisheyeProjection, RaysBehindTheCameraTakeANegativeAngle) {
  const fisheye_equidist5 l = lens(0, 0, 0, 0, 100);
  double x, y;
  l.project(1, 0, -1, x, y);  // atan(1 / -1) = -pi/4: mirrored through the centre
  EXPECT_NEAR(x, 320 - 100 * M_PI / 4, 1e-9);
  EXPECT_NEAR(y, 240, 1e-12);
  l.project(0, 2, 0, x, y);  // Z = 0: pi/2
  EXPECT_NEAR(y, 240 + 100 * M_PI / 2, 1e-9);

  // A clone is the same model with the same centre.
  const std::unique_ptr<fisheye_projection_base> copy = l.clone();
  double cx, cy;
  copy->project(0, 2, 0, cx, cy);
  EXPECT_EQ(cx, x);
  EXPECT_EQ(cy, y);
  EXPECT_EQ(copy->focal_length(), 100);
}

}  // namespace
}  // namespace talvo_vxt::mvg
