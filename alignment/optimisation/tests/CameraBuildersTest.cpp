// Camera builders, shared-value averaging and the sphere mapping of image points.
#include <cmath>
#include <stdexcept>

#include <gtest/gtest.h>

#include "alignment/geometry/RotationMath.h"
#include "alignment/optimisation/CameraBuilders.h"

namespace panora {
namespace {

// Builds camera records from rotation vectors and matrices and compares them with values obtained
// another way: rodrigues, central differences, a hand-written pinhole or numbers worked out by
// hand. The later tests turn pixels into sphere angles, average angles and points through running
// sums, and unwrap an azimuth. No state passes between the tests. Exact comparisons mark values
// that must be stored unchanged; tolerances mark values that go through a conversion.
constexpr double kPi = 3.141592653589793;

camera_intrinsics values(std::int32_t type = 0) { return {800, 810, 4, -3, 0.05, -0.01, type}; }

TEST(CameraBuilders, RecordsFromARotation) {
  const double omega[3] = {0.2, -0.3, 0.1};
  camera_model c;
  // The intrinsics carry type 0 and the separate argument is 3, so reading back 3 shows that the
  // argument wins.
  camera_model_from_rotation_vector(c, omega, values(0), 3, true);
  EXPECT_EQ(c.intrinsics.type, 3);
  EXPECT_EQ(c.intrinsics.fx, 800);
  EXPECT_EQ(c.intrinsics.fy, 810);
  EXPECT_EQ(c.intrinsics.k1, 0.05);
  EXPECT_EQ(c.rotation_vector[1], -0.3);
  double r[9];
  rodrigues(omega, r);
  for (int k = 0; k < 9; ++k) EXPECT_EQ(c.rotation[k], r[k]);
  EXPECT_TRUE(c.incremental_rotation);
  EXPECT_FALSE(c.reserved_flag);
  EXPECT_EQ(c.rotation_enabled, 1u);

  // The incremental Jacobian: d/d d_k of exp([d]x) R at 0, by central differences.
  for (int k = 0; k < 3; ++k) {
    double d[3] = {0, 0, 0}, plus[9], minus[9], e[9];
    d[k] = 1e-6;
    rodrigues(d, e);
    // The small rotation multiplies from the left. With the factors swapped the derivatives would
    // differ, because c.rotation is not the identity.
    matrix3x3_multiply(e, c.rotation, plus);
    d[k] = -1e-6;
    rodrigues(d, e);
    matrix3x3_multiply(e, c.rotation, minus);
    // The Jacobian holds three derivatives per matrix entry, so entry i with respect to component
    // k sits at 3 * i + k.
    for (int i = 0; i < 9; ++i)
      EXPECT_NEAR(c.rotation_jacobian[3 * i + k], (plus[i] - minus[i]) / 2e-6, 1e-8);
  }
  // From the identity: entry R1 moves by (0, 0, -1).
  camera_model id;
  const double zero[3] = {0, 0, 0};
  camera_model_from_rotation_vector(id, zero, values(), 0, false);
  // At the identity, exp([d]x) has -d[2] in row 0, column 1. Entry 1 starts at index 3, which
  // gives 0, 0, -1.
  EXPECT_EQ(id.rotation_jacobian[3], 0);
  EXPECT_EQ(id.rotation_jacobian[4], 0);
  EXPECT_EQ(id.rotation_jacobian[5], -1);
  // The last argument decides whether the rotation is estimated; the Jacobian above has its values
  // even with false.
  EXPECT_EQ(id.rotation_enabled, 0u);

  // From a matrix: kept as given, the vector from it.
  camera_model m;
  camera_model_from_rotation(m, r, values(), 1, true);
  for (int k = 0; k < 9; ++k) EXPECT_EQ(m.rotation[k], r[k]);
  // The vector is recovered from the matrix, hence the tolerance. It equals omega only because
  // omega is about 0.37 long, below pi.
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(m.rotation_vector[k], omega[k], 1e-12);
  // Three times the identity has orthogonal rows, but they are not of unit length, and its
  // determinant is 27. It must be refused, not normalised.
  const double not_a_rotation[9] = {3, 0, 0, 0, 3, 0, 0, 0, 3};
  EXPECT_THROW(camera_model_from_rotation(m, not_a_rotation, values(), 1, true),
               std::runtime_error);

  // Via a rotation: a vector longer than pi is stored as the matrix's own vector.
  const double turn[3] = {0, 0, 1.5 * kPi};
  huber_frame<camera_model> h;
  camera_model_via_rotation(h, turn, values(), 7, true, 2.5);
  // A turn of 1.5 pi about z gives the same matrix as 1.5 pi - 2 pi = -0.5 pi, and the matrix can
  // only return the shorter one.
  EXPECT_NEAR(h.rotation_vector[2], -0.5 * kPi, 1e-12);
  EXPECT_EQ(h.huber_threshold, 2.5);
  EXPECT_EQ(h.intrinsics.type, 7);

  huber_frame<camera_model_rd2> d;
  camera_model_rd2_from_rotation(d, r, values(0), 27, true, 1.5);
  EXPECT_EQ(d.intrinsics.type, 27);
  EXPECT_EQ(d.intrinsics.k2, -0.01);
  EXPECT_EQ(d.rotation[4], r[4]);
  EXPECT_EQ(d.rotation_enabled, 1u);
  EXPECT_EQ(d.huber_threshold, 1.5);
}

TEST(CameraBuilders, AverageSharedIntrinsics) {
  const camera_intrinsics a{1000, 1010, 10, 20, 0.1, 0.2, 0}, b{990, 1000, 30, 40, 0.3, 0.4, 0};
  // Which of fx, fy, cx, cy, k1, k2 each type averages.
  struct Case {
    std::int32_t type;
    // One flag per group: f for fx and fy, c for cx and cy, k for k1 and k2.
    bool f, c, k;
  };
  const Case cases[] = {{0, 0, 0, 0},  {1, 0, 0, 0},  {2, 0, 1, 0},  {3, 0, 1, 0},  {4, 1, 1, 0},
                        {5, 1, 1, 0},  {6, 0, 0, 0},  {7, 0, 0, 0},  {8, 1, 0, 0},  {9, 1, 0, 0},
                        {10, 0, 0, 0}, {17, 0, 0, 0}, {18, 1, 0, 1}, {19, 1, 0, 1}, {20, 1, 0, 1},
                        {21, 1, 0, 1}, {22, 0, 0, 0}, {26, 0, 0, 1}, {29, 0, 0, 1}, {30, 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // The -1 values show which fields were left alone, since no average of a and b is negative.
    // Type 99 must be replaced even when nothing is averaged, as for types 0 and 30.
    camera_intrinsics out{-1, -1, -1, -1, -1, -1, 99};
    average_shared_intrinsics(out, a, b, c.type);
    EXPECT_EQ(out.type, c.type);
    // For example, fx is (1000 + 990) / 2 = 995.
    EXPECT_EQ(out.fx, c.f ? 995 : -1);
    EXPECT_EQ(out.fy, c.f ? 1005 : -1);  // apart, even for one focal length
    EXPECT_EQ(out.cx, c.c ? 20 : -1);
    EXPECT_EQ(out.cy, c.c ? 30 : -1);
    EXPECT_DOUBLE_EQ(out.k1, c.k ? 0.2 : -1);
    EXPECT_DOUBLE_EQ(out.k2, c.k ? 0.3 : -1);
  }
}

TEST(CameraBuilders, ImageToSphere) {
  camera_model cam;
  const double zero[3] = {0, 0, 0};
  camera_model_from_rotation_vector(cam, zero, values(), 0, true);
  double out[2];
  // The principal point looks along (0, 0, 1). The returned angle is measured from the xy plane,
  // so it is pi / 2 there, and the azimuth is reported as 0.
  EXPECT_DOUBLE_EQ(image_to_sphere(cam, 4, -3, out, cam), kPi / 2);
  EXPECT_EQ(out[0], 0);
  const double x = 4 + 400;  // (x - cx) / fx = 0.5
  // The ray is (0.5, 0, 1) with length sqrt(1.25), so the sine of the angle is 1 / sqrt(1.25).
  EXPECT_DOUBLE_EQ(image_to_sphere(cam, x, -3, out, cam), std::asin(1 / std::sqrt(1.25)));
  EXPECT_EQ(out[0], 0);

  // Relative to another reference: the same scene direction from two cameras.
  const double w1[3] = {0.1, 0.2, -0.05}, w2[3] = {-0.3, 0.1, 0.2};
  camera_model a, b, ref;
  camera_model_from_rotation_vector(a, w1, values(), 0, true);
  camera_model_from_rotation_vector(b, w2, values(), 0, true);
  const double ref_omega[3] = {0.05, -0.1, 0.3};
  camera_model_from_rotation_vector(ref, ref_omega, values(), 0, true);
  // Scene direction v; its pixels in a and b by the pinhole.
  const double v[3] = {0.2, -0.1, 1};
  // Uses the focal lengths and principal point of values() but not its k1 and k2, so the agreement
  // below also shows that camera_model ignores distortion here.
  const auto pixel = [&](const camera_model& c, double* p) {
    double w[3];
    for (int i = 0; i < 3; ++i)
      w[i] = c.rotation[3 * i] * v[0] + c.rotation[3 * i + 1] * v[1] + c.rotation[3 * i + 2] * v[2];
    p[0] = 800 * w[0] / w[2] + 4;
    p[1] = 810 * w[1] / w[2] - 3;
  };
  double pa[2], pb[2], sa[2], sb[2];
  pixel(a, pa);
  pixel(b, pb);
  image_to_sphere(a, pa[0], pa[1], sa, ref);
  image_to_sphere(b, pb[0], pb[1], sb, ref);
  // Each pixel is taken back through its own camera's rotation and then into the frame of ref. The
  // cameras' own rotations must cancel, leaving one direction for both.
  EXPECT_NEAR(sa[0], sb[0], 1e-12);
  EXPECT_NEAR(sa[1], sb[1], 1e-12);
  double rv[3];
  for (int i = 0; i < 3; ++i)
    rv[i] = ref.rotation[3 * i] * v[0] + ref.rotation[3 * i + 1] * v[1] + ref.rotation[3 * i + 2] * v[2];
  EXPECT_NEAR(sa[0], std::atan2(rv[1], rv[0]), 1e-12);

  camera_model_rd2 d;
  camera_model_rd2_from_rotation(d, cam.rotation, values(), 11, true);
  // The result is the same as for the pinhole, although k1 is 0.05 and k2 is -0.01: the pixel is
  // not undistorted on the way to the sphere.
  EXPECT_DOUBLE_EQ(image_to_sphere(d, x, -3, out, d), std::asin(1 / std::sqrt(1.25)));
}

TEST(CameraBuilders, CircularMeansAcrossTheSeam) {
  double sums[2] = {0, 0};
  std::uint64_t count = 0;
  const double first[2] = {-3.1, 0.2}, second[2] = {3.1, 0.4};
  circular_mean_add(sums, count, first);
  circular_mean_add(sums, count, second);
  EXPECT_EQ(count, 2u);
  // 3.1 is added as 3.1 - 2 pi, about -3.183, so the sum is -2 pi and the mean -pi. A plain mean
  // would be 0, on the opposite side of the circle.
  EXPECT_NEAR(sums[0] / 2, -kPi, 1e-12);
  EXPECT_NEAR(sums[1] / 2, 0.3, 1e-15);
  // Returns the updated second sum. The count rises with each call, from 2 to 7.
  for (int k = 0; k < 5; ++k) EXPECT_EQ(circular_mean_add_more(sums, count, first), sums[1]);
  EXPECT_EQ(count, 7u);

  double same[2] = {0, 0};
  std::uint64_t n = 0;
  const double angle[2] = {2.9, -0.7};
  for (int k = 0; k < 10; ++k) circular_mean_add(same, n, angle);
  // The sum reaches 29, far beyond pi, and must not be wrapped itself, or dividing by the count
  // would not give 2.9.
  EXPECT_NEAR(same[0] / 10, 2.9, 1e-12);
  std::uint64_t none = 0;
  // With a count of zero there is no earlier mean to continue from, so the call is refused.
  EXPECT_THROW(circular_mean_add_more(same, none, angle), std::invalid_argument);

  double psum[2] = {1, 2};
  std::uint64_t pc = 1;
  const double p[2] = {3, 5};
  // Returns the new first sum, 1 + 3 = 4. Note that the count comes last here, after the point.
  EXPECT_EQ(point_sum_add(psum, p, pc), 4);
  EXPECT_EQ(psum[1], 7);
  EXPECT_EQ(pc, 2u);
}

TEST(CameraBuilders, UnwrappedAzimuthAndPlaneRotation) {
  const double v[3] = {0.5, 0.3, -0.8};  // atan2(0.5, -0.8)
  const double raw = std::atan2(0.5, -0.8);
  EXPECT_EQ(unwrapped_azimuth(v, raw), raw);
  // The result is the raw azimuth plus the whole number of turns that brings it closest to the
  // second argument; the extra 0.1 does not carry over.
  EXPECT_NEAR(unwrapped_azimuth(v, raw + 2 * kPi + 0.1), raw + 2 * kPi, 1e-12);
  EXPECT_NEAR(unwrapped_azimuth(v, raw - 2 * kPi), raw - 2 * kPi, 1e-12);

  double r[4];
  rotation_2d(kPi / 6, r);
  EXPECT_DOUBLE_EQ(r[0], std::cos(kPi / 6));
  // Row-major order with -sin in the upper right: sin(pi / 6) is 0.5.
  EXPECT_DOUBLE_EQ(r[1], -0.5);
  EXPECT_DOUBLE_EQ(r[2], 0.5);
  EXPECT_DOUBLE_EQ(r[3], std::cos(kPi / 6));
}

}  // namespace
}  // namespace panora
