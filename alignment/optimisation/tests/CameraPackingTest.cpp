// Parameter counts and packing of the camera and plane records, and their inverse loads.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "alignment/geometry/RotationMath.h"
#include "alignment/optimisation/CameraRecords.h"
#include "alignment/optimisation/MotionControl.h"

namespace panora {
namespace {

// Checks how the motion-control type decides which values a record packs into the parameter
// vector. The counts per type are first held against a typed-in table; then get_parameters must
// write exactly as many entries as parameter_count reports, and set_parameters followed by
// get_parameters must return its input. The remaining tests cover values copied from the shared
// record into a frame, the handling of a common focal length and the rotation derivatives. Buffers
// are filled with a marker value, so that a write past the reported count shows up.
constexpr double kUnset = -12345.5;

TEST(MotionControl, ParameterCountsPerType) {
  // type: per frame focal, principal point, distortion; shared focal, principal point,
  // distortion (the table of the motion-control types, typed in by row).
  const std::uint64_t table[30][6] = {
      {2, 2, 0, 0, 0, 0}, {1, 2, 0, 0, 0, 0}, {2, 0, 0, 0, 2, 0}, {1, 0, 0, 0, 2, 0},
      {0, 0, 0, 2, 2, 0}, {0, 0, 0, 1, 2, 0}, {2, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0},
      {0, 0, 0, 2, 0, 0}, {0, 0, 0, 1, 0, 0}, {2, 2, 2, 0, 0, 0}, {1, 2, 2, 0, 0, 0},
      {2, 0, 2, 0, 2, 0}, {1, 0, 2, 0, 2, 0}, {0, 0, 0, 2, 2, 2}, {0, 0, 0, 1, 2, 2},
      {2, 0, 2, 0, 0, 0}, {1, 0, 2, 0, 0, 0}, {0, 0, 0, 2, 0, 2}, {0, 0, 0, 1, 0, 2},
      {0, 0, 0, 2, 0, 1}, {0, 0, 0, 1, 0, 1}, {0, 0, 2, 0, 0, 0}, {0, 2, 2, 0, 0, 0},
      {0, 0, 0, 0, 0, 2}, {0, 0, 0, 0, 2, 2}, {2, 0, 0, 0, 0, 2}, {1, 0, 0, 0, 0, 2},
      {2, 2, 0, 0, 0, 2}, {1, 2, 0, 0, 0, 2}};
  // The totals as listed beside them.
  const std::uint64_t totals[30][2] = {
      {4, 0}, {3, 0}, {2, 2}, {1, 2}, {0, 4}, {0, 3}, {2, 0}, {1, 0}, {0, 2}, {0, 1},
      {6, 0}, {5, 0}, {4, 2}, {3, 2}, {0, 6}, {0, 5}, {4, 0}, {3, 0}, {0, 4}, {0, 3},
      {0, 3}, {0, 2}, {2, 0}, {4, 0}, {0, 2}, {0, 4}, {2, 2}, {1, 2}, {4, 2}, {3, 2}};
  // The loop runs past both ends on purpose: -2, -1, 30 and 31 must give zero for every count. The
  // tables are indexed only when the type is known.
  for (std::int32_t t = -2; t < 32; ++t) {
    SCOPED_TRACE(t);
    const bool known = t >= 0 && t < 30;
    const std::uint64_t got[6] = {per_frame_focal_count(t), per_frame_principal_point_count(t),
                                  per_frame_distortion_count(t), shared_focal_count(t),
                                  shared_principal_point_count(t), shared_distortion_count(t)};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(got[k], known ? table[t][k] : 0u) << k;
    // These totals exclude the rotation. Type 5 gives 0 here, while a camera record of type 5 with
    // its rotation enabled counts 3.
    EXPECT_EQ(per_frame_parameter_count(t), known ? totals[t][0] : 0u);
    EXPECT_EQ(shared_parameter_count(t), known ? totals[t][1] : 0u);
  }
}

// Number of leading entries get_parameters wrote; nothing may be written after them.
template <class Record> std::uint64_t written(const Record& r) {
  // Larger than any packing tested here; the longest is 13 entries, for type 23 with its
  // homography.
  double out[32];
  std::fill(std::begin(out), std::end(out), kUnset);
  r.get_parameters(out);
  std::uint64_t n = 0;
  while (n < 32 && out[n] != kUnset) ++n;
  // The count stops at the first untouched entry, so a gap followed by further values fails here.
  for (std::uint64_t k = n; k < 32; ++k) EXPECT_EQ(out[k], kUnset);
  return n;
}

TEST(CameraPacking, CountsMatchWhatIsWrittenForEveryType) {
  for (std::int32_t t = 0; t < 30; ++t) {
    SCOPED_TRACE(t);
    camera_intrinsics shared{800, 810, 3, 4, 0.1, 0.01, t};
    if (shared.packing_defined()) {
      EXPECT_EQ(written(shared), shared.parameter_count());
    } else {
      EXPECT_EQ(written(shared), 0u);  // 12-15, 24, 25 have counts but no order
    }
    // Both states are tried because an enabled rotation adds three entries, and an enabled
    // homography nine.
    for (std::uint64_t rotation : {0u, 1u}) {
      if (t <= 9) {
        camera_model c;
        c.intrinsics.type = t;
        c.rotation_enabled = rotation;
        EXPECT_EQ(written(c), c.parameter_count());
      }
      // The radial camera is tried with 10, 11, 16, 17 and 26 to 29; the loop ends at 29, so the
      // last range needs no upper bound.
      if ((t >= 10 && t <= 11) || (t >= 16 && t <= 17) || t >= 26) {
        camera_model_rd2 c;
        c.intrinsics.type = t;
        c.rotation_enabled = rotation;
        EXPECT_EQ(written(c), c.parameter_count());
      }
      if (t == 22 || t == 23) {
        homography_frame_rd2 f;
        f.type = t;
        f.homography_enabled = rotation;
        EXPECT_EQ(written(f), f.parameter_count());
      }
    }
  }
  // The plain plane record has only its homography to pack: nothing by default, nine entries once
  // enabled.
  homography_frame p;
  EXPECT_EQ(p.parameter_count(), 0u);
  EXPECT_EQ(written(p), 0u);
  p.homography_enabled = 1;
  EXPECT_EQ(written(p), 9u);
}

TEST(CameraPacking, LoadThenPackGivesTheValuesBack) {
  // Up to six leading values, then a rotation vector from index 6; the final zeros are padding.
  const double values[12] = {900, 905, 12, -7, 0.02, -0.003, 0.3, -0.2, 0.1, 0, 0, 0};
  for (std::int32_t t = 0; t < 30; ++t) {
    SCOPED_TRACE(t);
    if (t <= 9) {
      camera_model c;
      c.intrinsics.type = t;
      c.rotation_enabled = 1;
      camera_intrinsics shared{1, 1, 0, 0, 0, 0, t};
      const std::uint64_t n = c.parameter_count();
      double in[12], out[12];
      // The rotation takes the last three entries. For type 1, n is 6 and the input is 900, 905,
      // 12, 0.3, -0.2, 0.1, so 905 serves as cx: only the round trip matters, not which field a
      // number suits.
      std::copy_n(values, n - 3, in);
      std::copy_n(values + 6, 3, in + n - 3);
      c.set_parameters(shared, in);
      c.get_parameters(out);
      for (std::uint64_t k = 0; k < n; ++k) EXPECT_DOUBLE_EQ(out[k], in[k]) << k;
    }
    if ((t >= 10 && t <= 11) || (t >= 16 && t <= 17) || t >= 26) {
      camera_model_rd2 c;
      c.intrinsics.type = t;
      c.rotation_enabled = 1;
      camera_intrinsics shared{1, 1, 0, 0, 0.5, 0.25, t};
      const std::uint64_t n = c.parameter_count();
      double in[12], out[12];
      std::copy_n(values, n - 3, in);
      std::copy_n(values + 6, 3, in + n - 3);
      c.set_parameters(shared, in);
      c.get_parameters(out);
      // Looser than for camera_model, because this record keeps its rotation as a matrix and the
      // vector has to be recovered from it.
      for (std::uint64_t k = 0; k < n; ++k) EXPECT_NEAR(out[k], in[k], 1e-12) << k;
      if (t >= 26) {
        EXPECT_EQ(c.intrinsics.k1, 0.5);  // the distortion pair comes from the shared record
        EXPECT_EQ(c.intrinsics.k2, 0.25);
      }
    }
    camera_intrinsics shared{1, 2, 3, 4, 5, 6, t};
    if (shared.packing_defined()) {
      // No type with a defined order packs more than four shared values, so the last two zeros are
      // filler.
      double in[6] = {700, 0.2, 0.3, 0.4, 0, 0}, out[6];
      shared.set_parameters(in);
      shared.get_parameters(out);
      for (std::uint64_t k = 0; k < shared.parameter_count(); ++k) EXPECT_EQ(out[k], in[k]);
    }
  }
}

TEST(CameraPacking, CommonFocalIsTheMeanForPinholeAndFxForRadial) {
  camera_model c;
  c.intrinsics.type = 1;
  c.intrinsics.fx = 1000;
  c.intrinsics.fy = 1010;
  double out[3];
  c.get_parameters(out);
  // The single focal entry is the mean, (1000 + 1010) / 2 = 1005.
  EXPECT_EQ(out[0], 1005);
  c.set_parameters(camera_intrinsics{}, out);
  // Loading writes the one value to both axes, so packing and loading again loses the original
  // difference between fx and fy.
  EXPECT_EQ(c.intrinsics.fx, 1005);
  EXPECT_EQ(c.intrinsics.fy, 1005);

  camera_model_rd2 r;
  r.intrinsics.type = 11;
  r.intrinsics.fx = 1000;
  r.intrinsics.fy = 1010;
  // One focal length, two principal point and two distortion entries fill the array; an enabled
  // rotation would need three more.
  double rout[5];
  r.get_parameters(rout);
  // The radial record packs fx alone, so fy = 1010 has no influence.
  EXPECT_EQ(rout[0], 1000);
}

TEST(CameraPacking, SharedGroupsAreCopiedIntoTheFrames) {
  camera_intrinsics shared{850, 860, 10, 20, 0, 0, 5};
  camera_model c;
  c.intrinsics.type = 5;
  c.rotation_enabled = 1;
  // Type 5 takes focal length and principal point from the shared record, which leaves only the
  // rotation per frame.
  EXPECT_EQ(c.parameter_count(), 3u);
  const double v[3] = {0, 0, 0};
  c.set_parameters(shared, v);
  EXPECT_EQ(c.intrinsics.fx, 850);
  // fy arrives as its own value, although type 5 counts one shared focal length.
  EXPECT_EQ(c.intrinsics.fy, 860);
  EXPECT_EQ(c.intrinsics.cx, 10);
  EXPECT_EQ(c.intrinsics.cy, 20);

  camera_intrinsics twenty{1, 2, 3, 4, 5, 6, 20};
  EXPECT_EQ(twenty.parameter_count(), 3u);
  const double in[3] = {7, 8, 9};
  twenty.set_parameters(in);
  // Type 20 packs two focal lengths and one distortion value, so the third entry, 9, goes to k1.
  EXPECT_EQ(twenty.k1, 9);
  EXPECT_EQ(twenty.k2, 6);  // stays fixed

  // These are the types with no shared parameters; loading must leave the record as it was,
  // whatever the input holds.
  for (std::int32_t t : {0, 1, 6, 7, 10, 11, 16, 17, 22, 23}) {
    camera_intrinsics s{1, 2, 3, 4, 5, 6, t};
    const double junk[6] = {9, 9, 9, 9, 9, 9};
    s.set_parameters(junk);
    EXPECT_EQ(s.fx, 1);
    EXPECT_EQ(s.k2, 6);
  }
}

TEST(CameraPacking, RotationDerivativesFollowTheUpdateRule) {
  // Incremental: at the identity the derivatives are the generators of the rotations.
  camera_model c;
  c.incremental_rotation = true;
  const double zero[3] = {0, 0, 0};
  c.set_rotation_vector(zero);
  // Entry R1 (row 0, column 1): derivative 0, 0, -1.
  EXPECT_EQ(c.rotation_jacobian[3 * 1 + 0], 0);
  EXPECT_EQ(c.rotation_jacobian[3 * 1 + 1], 0);
  EXPECT_EQ(c.rotation_jacobian[3 * 1 + 2], -1);
  // Both forms against central differences of their own update.
  const double v[3] = {0.4, -0.3, 0.2};
  for (bool incremental : {false, true}) {
    // The flag has to be set before set_rotation_vector, which fills the Jacobian for the rule in
    // force at that moment.
    c.incremental_rotation = incremental;
    c.set_rotation_vector(v);
    for (int k = 0; k < 3; ++k) {
      double step[3] = {0, 0, 0};
      step[k] = 1e-6;
      double rp[9], rm[9], sp[9], sm[9];
      if (incremental) {
        rodrigues(step, sp);
        step[k] = -1e-6;
        rodrigues(step, sm);
        // The incremental rule differentiates a small extra rotation applied from the left of the
        // current one.
        matrix3x3_multiply(sp, c.rotation, rp);
        matrix3x3_multiply(sm, c.rotation, rm);
      } else {
        // The other rule differentiates rodrigues by the vector's own components. The two agree at
        // the zero vector, so a non-zero v is needed to tell them apart.
        double a[3] = {v[0], v[1], v[2]}, b[3] = {v[0], v[1], v[2]};
        a[k] += 1e-6;
        b[k] -= 1e-6;
        rodrigues(a, rp);
        rodrigues(b, rm);
      }
      for (int e = 0; e < 9; ++e)
        EXPECT_NEAR(c.rotation_jacobian[3 * e + k], (rp[e] - rm[e]) / 2e-6, 1e-8);
    }
  }
}

TEST(CameraPacking, PlanarRecordsWithoutEstimationLeaveTheOutputAlone) {
  homography_frame_rd2 f;
  f.type = 23;
  f.cx = 1;
  f.cy = 2;
  f.k1 = 3;
  f.k2 = 4;
  double out[13];
  std::fill(std::begin(out), std::end(out), kUnset);
  f.get_parameters(out);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[3], 4);
  // Type 23 writes cx, cy, k1 and k2; with the homography disabled nothing may follow them.
  EXPECT_EQ(out[4], kUnset);
  f.homography_enabled = 1;
  const double in[13] = {5, 6, 7, 8, 1, 0, 0, 0, 2, 0, 0, 0, 1};
  f.set_parameters(in);
  EXPECT_EQ(f.cx, 5);
  // The homography starts after the four leading values, so its entry 4 is in[8], which is 2.
  EXPECT_EQ(f.homography[4], 2);
}

}  // namespace
}  // namespace panora
