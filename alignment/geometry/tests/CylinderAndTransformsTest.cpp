/*
 * Checks the mapping of pixels and rectangles onto a cylinder of unit radius, and the pixel
 * transforms, against hand-worked values and a brute-force scan. A typical case builds a rotation
 * with rodrigues, hands it to image_rect_to_cylinder_bounds or to a transform, and compares the
 * outcome with image_to_cylinder at single pixels or with the scaled bounds. Rectangle structures
 * are written top, left, bottom, right, while image_rect_to_cylinder_bounds takes x before y.
 * Printed text is tested too, so standard streams and the debugger sink are redirected for a
 * while; a stream capture has to be ended before the same stream is captured again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "alignment/geometry/CylinderMapping.h"
#include "alignment/geometry/PixelTransform.h"
#include "alignment/geometry/RotationMath.h"

namespace panora {
namespace {

constexpr double kPi = 3.141592653589793;
// Passed as -kFar and kFar, the two ends of the angle window, where a case does not want the
// window to matter.
const double kFar = std::numeric_limits<double>::max();

// Collects what the debugger channel receives while it lives.
std::string debugger_text;
// Puts the earlier sink back on destruction, so a test that returns early still leaves the channel
// as it found it. The text sits in a namespace-scope string because the sink is a lambda without
// captures; two instances alive at once would share, and clear, the same text.
class debugger_capture {
public:
  debugger_capture() : previous_(set_debugger_sink([](const char* t) { debugger_text += t; })) {
    debugger_text.clear();
  }
  ~debugger_capture() { set_debugger_sink(previous_); }
  // Empties the buffer while returning it, so a second call yields just what arrived after the
  // first.
  std::string take() { return std::exchange(debugger_text, {}); }

private:
  debugger_sink previous_;
};

// Brute force: the cylinder heights and the corner angles over a dense walk of the boundary.
void boundary_heights(const double* r, double x0, double y0, double x1, double y1, double f,
                      double cx, double cy, double& hmin, double& hmax) {
  // The range starts inside out, so the first sample replaces both ends.
  hmin = 1e300, hmax = -1e300;
  const int steps = 4000;
  for (int i = 0; i <= steps; ++i) {
    // i runs up to and including steps, so s reaches exactly 1 and the far corners are sampled
    // too.
    const double s = static_cast<double>(i) / steps;
    // One point per edge for the same s, in the order top, right, bottom, left. Corners are
    // visited twice, which is harmless for a minimum and a maximum.
    const double xs[4] = {x0 + s * (x1 - x0), x1, x0 + s * (x1 - x0), x0};
    const double ys[4] = {y0, y0 + s * (y1 - y0), y1, y0 + s * (y1 - y0)};
    for (int e = 0; e < 4; ++e) {
      double t, h;
      image_to_cylinder(r, xs[e], ys[e], f, f, cx, cy, t, h);
      hmin = std::min(hmin, h);
      hmax = std::max(hmax, h);
    }
  }
}

TEST(CylinderMapping, PixelsToCylinderCoordinates) {
  const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  double t, h;
  // With unit focal length and the centre at 0, pixel (1, 0) is the ray (1, 0, 1): angle atan(1 /
  // 1) = pi/4, height 0. Pixel (0, 1) further down is the ray (0, 1, 1), straight ahead at height
  // 1.
  image_to_cylinder(identity, 1, 0, 1, 1, 0, 0, t, h);
  EXPECT_DOUBLE_EQ(kPi / 4, t);
  EXPECT_EQ(0, h);
  image_to_cylinder(identity, 0, 1, 1, 1, 0, 0, t, h);
  EXPECT_EQ(0, t);
  EXPECT_EQ(1, h);
  double angles[3];
  rotation_to_euler_angles(identity, angles);
  EXPECT_EQ(0, angles[0]);
  EXPECT_EQ(0, angles[1]);
  EXPECT_EQ(0, angles[2]);
}

TEST(CylinderMapping, BoundsHeightsMatchABruteForceWalkOfTheBoundary) {
  // Tilted cameras whose horizon crosses the image: the extremes of h lie inside edges.
  for (double pitch : {0.3, -0.5, 0.9}) {
    for (double roll : {0.0, 0.2}) {
      const double rv[3] = {pitch, 0.4, roll};
      double r[9];
      rodrigues(rv, r);
      const double f = 800, cx = 512, cy = 384;
      const CylinderBounds b =
          image_rect_to_cylinder_bounds(0, 0, 1024, 768, r, f, f, cx, cy, -kFar, kFar);
      // Without bounds there are no heights to compare, so such a combination of pitch and roll
      // asserts nothing.
      if (!b.ok) continue;
      double hmin, hmax;
      boundary_heights(r, 0, 0, 1024, 768, f, cx, cy, hmin, hmax);
      // The walk can miss an extremum by half a step, at most 0.128 pixel or 1.6e-4 focal lengths.
      // Heights are flat around an extremum, so the error goes with the square of that, far below
      // 1e-6.
      EXPECT_NEAR(hmin, b.h_min, 1e-6) << pitch << " " << roll;
      EXPECT_NEAR(hmax, b.h_max, 1e-6) << pitch << " " << roll;
      EXPECT_LT(b.theta_max - b.theta_min, 2 * kPi);
    }
  }
}

TEST(CylinderMapping, InteriorEdgeExtremumWidensTheHeights) {
  // Looking down by 0.6 rad: along the top edge h peaks in the middle, above both corners.
  const double rv[3] = {-0.6, 0, 0};
  double r[9];
  rodrigues(rv, r);
  const CylinderBounds b = image_rect_to_cylinder_bounds(0, 0, 1000, 500, r, 400, 400, 500, 250,
                                                         -kFar, kFar);
  ASSERT_TRUE(b.ok);
  double t, h_corner, h_middle;
  image_to_cylinder(r, 0, 0, 400, 400, 500, 250, t, h_corner);
  image_to_cylinder(r, 500, 0, 400, 400, 500, 250, t, h_middle);
  // Here the middle of the edge gives about 0.0414 and the corner about 0.0284, so extreme is
  // h_middle. Bounds taken from the corners alone would miss it.
  const double extreme = std::fabs(h_middle) > std::fabs(h_corner) ? h_middle : h_corner;
  EXPECT_TRUE(b.h_min <= std::min(h_corner, h_middle) && b.h_max >= std::max(h_corner, h_middle));
  EXPECT_NE(extreme, h_corner);
}

TEST(CylinderMapping, AxisInsideTheRectangleHasNoBounds) {
  // Looking almost straight up: the cylinder's axis projects near the image centre.
  const double rv[3] = {1.45, 0, 0};
  double r[9];
  rodrigues(rv, r);
  const double f = 500, cx = 320, cy = 240;
  // (r[3], r[4], r[5]) is the cylinder's axis in camera coordinates, because the transpose of R
  // carries (0, 1, 0) back into the camera. Dividing by r[5] projects it: for this pitch the pixel
  // is about (320, 179.3).
  const double ax = cx + f * r[3] / r[5], ay = cy + f * r[4] / r[5];
  EXPECT_FALSE(image_rect_to_cylinder_bounds(ax - 10, ay - 10, ax + 10, ay + 10, r, f, f, cx, cy,
                                             -kFar, kFar)
                   .ok);
  // Within the 50-pixel margin still counts as inside.
  EXPECT_FALSE(image_rect_to_cylinder_bounds(ax + 40, ay, ax + 60, ay + 5, r, f, f, cx, cy, -kFar,
                                             kFar)
                   .ok);
  // The nearest edge is now 60 pixels from the axis, beyond the margin. Together with the 40-pixel
  // case this brackets the margin from both sides.
  EXPECT_TRUE(image_rect_to_cylinder_bounds(ax + 60, ay, ax + 80, ay + 5, r, f, f, cx, cy, -kFar,
                                            kFar)
                  .ok);
}

TEST(CylinderMapping, AngleRangeStaysContinuousAcrossTheBackAndFollowsTheWindow) {
  const double back[3] = {0, kPi, 0};  // turned by half a turn about the vertical axis
  double r[9];
  rodrigues(back, r);
  const CylinderBounds b =
      image_rect_to_cylinder_bounds(0, 0, 640, 480, r, 500, 500, 320, 240, -kPi, kPi);
  ASSERT_TRUE(b.ok);
  // The edges lie atan(320 / 500) = 0.569 rad either side of pi. Reduced separately to -pi..pi
  // they would be 2.57 and -2.57, a false width of 5.14; the continuous width is 1.14.
  EXPECT_LT(b.theta_max - b.theta_min, kPi);
  const CylinderBounds moved =
      image_rect_to_cylinder_bounds(0, 0, 640, 480, r, 500, 500, 320, 240, kPi, 3 * kPi);
  // Moving the window by a full turn moves both angles by exactly that turn. The heights do not
  // depend on the window, hence the exact comparison for them.
  EXPECT_NEAR(b.theta_min + 2 * kPi, moved.theta_min, 1e-12);
  EXPECT_NEAR(b.theta_max + 2 * kPi, moved.theta_max, 1e-12);
  EXPECT_EQ(b.h_min, moved.h_min);
  EXPECT_EQ(b.h_max, moved.h_max);
}

TEST(CylinderMapping, WrapWithinPiKeepsBothWindowEnds) {
  EXPECT_DOUBLE_EQ(3.5 - 2 * kPi, wrap_angle_within_pi(3.5, 0));
  EXPECT_EQ(kPi, wrap_angle_within_pi(kPi, 0));
  EXPECT_EQ(-kPi, wrap_angle_within_pi(-kPi, 0));
  // A million turns are removed. The tolerance is needed because doubles near 6.3e6 are about 1e-9
  // apart, so the 1 is already rounded on input.
  EXPECT_NEAR(1, wrap_angle_within_pi(1 + 2e6 * kPi, 0), 1e-6);
  // An infinite angle has no reduced value and comes back infinite; the call has to return for it
  // all the same.
  EXPECT_TRUE(std::isinf(wrap_angle_within_pi(INFINITY, 0)));
}

TEST(PixelTransforms, KindsAndBaseBehaviour) {
  std::unique_ptr<PixelTransform> base = std::make_unique<SphericalTransform>();
  EXPECT_EQ(14, base->kind);
  EXPECT_EQ(14, SphericalFisheyeTransform().kind);
  double x = 7, y = 8;
  testing::internal::CaptureStdout();
  // Kind 14 is served by the base getOffset, which prints a message and leaves both arguments as
  // they were; 7 and 8 would reveal a write.
  base->getOffset(x, y);
  EXPECT_EQ("Transform kind: 14 has no getOffset\n", testing::internal::GetCapturedStdout());
  EXPECT_EQ(7, x);
  EXPECT_EQ(8, y);
  debugger_capture debugger;
  testing::internal::CaptureStderr();
  base->debugPrint();
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
  EXPECT_EQ("No debug print\n", debugger.take());
  const double m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, xf[6] = {480, 640, 320, 240, 0.01, -0.002};
  DistortRd2Transform rd2(m, xf);
  EXPECT_EQ(11, rd2.kind);
  rd2.debugPrint();
  // The text is compared exactly, including the double spaces and the mix of three and five
  // decimals, so any change of format shows up here.
  EXPECT_EQ(
      "rd2_mat = [1.000 0.000 0.000; 0.000 1.000 0.000; 0.000 0.000 1.000];\n"
      "rd2_xform = [ 480.000 640.000;  320.000 240.00000; 0.01000 -0.00200];\n",
      debugger.take());
}

TEST(DistortTransform, IdentityQuadAndTheAffineBranch) {
  debugger_capture debugger;
  testing::internal::CaptureStderr();
  {
    // The corners follow as x, y pairs around the rectangle from its top left: (0, 0), (200, 0),
    // (200, 100), (0, 100). They equal the source corners, which makes the map the identity.
    DistortTransform same(RealRect{0, 0, 100, 200}, 0, 0, 200, 0, 200, 100, 0, 100);
    EXPECT_EQ(2, same.kind);
    EXPECT_EQ((IntRect{10, 20, 50, 60}), same.transformRect(IntRect{10, 20, 50, 60}));
    double x = 3, y = 4;
    same.getOffset(x, y);
    EXPECT_EQ(3, x);
    same.debugPrint();

    // A parallelogram (sigma = 0 exactly): corners map linearly.
    DistortTransform shear(RealRect{0, 0, 10, 10}, 0, 0, 20, 0, 30, 10, 10, 10);
    EXPECT_EQ((IntRect{0, 0, 10, 30}), shear.transformRect(IntRect{0, 0, 10, 10}));
    // The corner (5, 5) is u = v = 0.5, which gives x = 0.5 * 20 + 0.5 * 10 = 15 and y = 0.5 * 10
    // = 5. The result is the box around the mapped corners, not the parallelogram.
    EXPECT_EQ((IntRect{0, 0, 5, 15}), shear.transformRect(IntRect{0, 0, 5, 5}));

    // A degenerate quadrilateral collapses to the rounded zero corners.
    DistortTransform flat(RealRect{0, 0, 10, 10}, 0, 0, 1, 0, 2, 0, 0, 0);
    EXPECT_EQ((IntRect{0, 0, 0, 0}), flat.transformRect(IntRect{0, 0, 10, 10}));
  }
  // debugPrint goes to standard error; the destructors' trace only to the debugger channel.
  EXPECT_EQ("rd2_mat = [0.000 0.000; 200.000 0.000; 200.000 100.000; 0.000 100.000];\n",
            testing::internal::GetCapturedStderr());
  // One line for each of the three objects; the inner block exists so that they are destroyed
  // before this check.
  EXPECT_EQ("Nuke distort\nNuke distort\nNuke distort\n", debugger.take());
}

TEST(DistortTransform, ProjectiveQuadMapsCornersAndKeepsLinesStraight) {
  const RealPoint quad[4] = {{10, 20}, {250, 5}, {300, 220}, {-20, 160}};
  for (int i = 0; i < 4; ++i) {
    // Corners run around the square: (0, 0), (1, 0), (1, 1), (0, 1) for i = 0 to 3.
    const double u = (i == 1 || i == 2) ? 1 : 0, v = i >= 2 ? 1 : 0;
    const RealPoint p = mapSquareToQuad(quad, u, v);
    EXPECT_NEAR(quad[i].x, p.x, 1e-9);
    EXPECT_NEAR(quad[i].y, p.y, 1e-9);
  }
  // Points of the square's top edge stay on the line through corners 0 and 1.
  for (double u : {0.25, 0.5, 0.8}) {
    const RealPoint p = mapSquareToQuad(quad, u, 0);
    // This is the edge length, about 240, times the distance of p from the line, so the tolerance
    // of 1e-7 allows roughly 4e-10 pixel.
    const double cross = (quad[1].x - quad[0].x) * (p.y - quad[0].y) -
                         (quad[1].y - quad[0].y) * (p.x - quad[0].x);
    EXPECT_NEAR(0, cross, 1e-7);
  }
  testing::internal::CaptureStderr();
  {
    DistortTransform t(RealRect{0, 0, 100, 100}, quad[0].x, quad[0].y, quad[1].x, quad[1].y,
                       quad[2].x, quad[2].y, quad[3].x, quad[3].y);
    // The extreme corners round outward; the projective division may leave a corner a hair
    // below its exact value, which then floors one lower.
    const IntRect out = t.transformRect(IntRect{0, 0, 100, 100});
    EXPECT_NEAR(5, out.top, 1);
    EXPECT_NEAR(-20, out.left, 1);
    EXPECT_NEAR(220, out.bottom, 1);
    EXPECT_NEAR(300, out.right, 1);
    // The checks above allow one pixel either way; these two also demand that the box does not
    // shrink inside the exact corners.
    EXPECT_LE(out.top, 5);
    EXPECT_GE(out.right, 300);
  }
  // Ends the capture and drops the text; left open, it would make the next capture of standard
  // error abort.
  testing::internal::GetCapturedStderr();
}

TEST(CylindricalTransform, RectangleOffsetsAndFocalLength) {
  const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const SimpleCameraParameters camera(500, 500, 320, 240, 0, 0);
  CylindricalTransform t(camera, identity, 500, 500, 0, 1000, 800);
  EXPECT_EQ(7, t.kind);
  EXPECT_EQ(500, t.focalLength());
  double x = 1, y = 1;
  // Starting from 1 distinguishes writing zero from leaving the arguments alone.
  t.getOffset(x, y);
  EXPECT_EQ(0, x);
  EXPECT_EQ(0, y);

  const IntRect r{0, 0, 480, 640};
  const CylinderBounds b =
      image_rect_to_cylinder_bounds(0, 0, 640, 480, identity, 500, 500, 320, 240, -kFar, kFar);
  const IntRect out = t.transformRect(r);
  // Low edges round up and high edges round down, plus one because right and bottom are exclusive.
  // For theta = -0.569 and 0.569 that gives 715.3 -> 716 on the left and 1284.7 -> 1285 on the
  // right.
  EXPECT_EQ(static_cast<int>(std::ceil(b.theta_min * 500 + 1000)), out.left);
  EXPECT_EQ(static_cast<int>(std::ceil(b.h_min * 500 + 800)), out.top);
  EXPECT_EQ(static_cast<int>(std::floor(b.theta_max * 500 + 1000)) + 1, out.right);
  EXPECT_EQ(static_cast<int>(std::floor(b.h_max * 500 + 800)) + 1, out.bottom);

  // With distortion every rectangle maps as the single point (0, 0).
  CylindricalTransform distorted(SimpleCameraParameters(500, 500, 320, 240, 1e-5, 0), identity,
                                 500, 500, 0, 1000, 800);
  EXPECT_EQ(distorted.transformRect(IntRect{0, 0, 480, 640}),
            distorted.transformRect(IntRect{5, 5, 50, 70}));
  EXPECT_EQ(distorted.transformRect(IntRect{0, 0, 0, 0}),
            t.transformRect(IntRect{0, 0, 0, 0}) );

  // Huge scales saturate without overflowing the exclusive edge.
  CylindricalTransform huge(camera, identity, 1e12, 1e12, 0, 0, 0);
  const IntRect saturated = huge.transformRect(r);
  EXPECT_EQ(std::numeric_limits<std::int32_t>::max(), saturated.right);
  EXPECT_EQ(std::numeric_limits<std::int32_t>::min(), saturated.left);
}

TEST(CylindricalTransform, EndsWrapIndependentlyAroundThePhase) {
  const double back[3] = {0, kPi, 0};
  double r[9];
  rodrigues(back, r);
  CylindricalTransform t(SimpleCameraParameters(500, 500, 320, 240, 0, 0), r, 100, 100, 0, 0, 0);
  // The image straddles theta = +-pi: relative to phase 0 its two ends wrap apart.
  const IntRect out = t.transformRect(IntRect{0, 0, 480, 640});
  // The left end at 2.572 rad becomes 258 and the right end at -2.572 rad becomes -257. Code that
  // uses the rectangle must expect left > right when the image crosses the back.
  EXPECT_GT(out.left, out.right);
  // Axis inside the image: no bounds, the empty rectangle.
  const double up[3] = {1.5, 0, 0};
  double ru[9];
  rodrigues(up, ru);
  CylindricalTransform sky(SimpleCameraParameters(500, 500, 320, 240, 0, 0), ru, 100, 100, 0, 0, 0);
  // With a pitch of 1.5 the axis projects to about (320, 204.5), well within the image.
  EXPECT_EQ((IntRect{0, 0, 0, 0}), sky.transformRect(IntRect{0, 0, 480, 640}));
  testing::internal::CaptureStderr();
  t.debugPrint();
  const std::string printed = testing::internal::GetCapturedStderr();
  // Position 0 ties this text to the start of the output; the later searches accept any position,
  // so the printed angles themselves are not fixed.
  EXPECT_EQ(0u, printed.find("-------\nangles = ["));
  EXPECT_NE(std::string::npos, printed.find("focal_length = [500.00000 500.00000];\n"));
  EXPECT_NE(std::string::npos, printed.find("phase_range = 0.000\n"));
  EXPECT_NE(std::string::npos, printed.find("xform_rect = ["));
}

}  // namespace
}  // namespace panora
