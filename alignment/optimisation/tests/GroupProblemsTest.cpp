// Group problems over feature tracks, end to end: synthetic groups made here from known
// homographies, rotations, focal lengths and distortion, measured with noise (and outliers for
// the robust kinds), tracked through pairwise inlier matches, converge back from perturbed
// starts through each homography kind and each driver.
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "alignment/optimisation/CameraBuilders.h"
#include "alignment/optimisation/GroupDrivers.h"
#include "alignment/optimisation/GroupProblems.h"
#include "alignment/optimisation/tests/SyntheticBundles.h"

namespace panora::test {
namespace {

// A group of images whose features are the observations of scene points: image i holds one
// unmatched feature first, then one feature per point it sees. Every pair of images matches
// the points both see (inliers), so every point seen twice or more becomes a track.
struct tracked_group {
  // lists stores the addresses of these elements, so nothing may be added once the constructor has
  // filled lists: a reallocation would leave those pointers dangling.
  std::vector<std::vector<feature_position>> features;
  std::vector<feature_pointer_list> lists;
  // The unmatched feature takes index 0, so a seen point never maps to 0. If an image misses point
  // 0 and sees point 1, its row starts -1, 1.
  std::vector<std::vector<std::int64_t>> feature_of;  // [image][point], -1 when not seen
  std::unique_ptr<feature_tracks> tracks;

  // seen[i][p]: the pixel of point p in image i, or NaN.
  explicit tracked_group(const std::vector<std::vector<std::array<double, 2>>>& seen) {
    // The first row sets the number of points, so seen needs at least one image and rows of equal
    // length.
    const std::size_t frames = seen.size(), points = seen[0].size();
    features.resize(frames);
    lists.resize(frames);
    feature_of.assign(frames, std::vector<std::int64_t>(points, -1));
    for (std::size_t i = 0; i < frames; ++i) {
      features[i].push_back({-5000, -5000});
      for (std::size_t p = 0; p < points; ++p) {
        // Only x is tested, so a missing observation must carry NaN in its first value.
        if (std::isnan(seen[i][p][0])) continue;
        feature_of[i][p] = std::int64_t(features[i].size());
        features[i].push_back({seen[i][p][0], seen[i][p][1]});
      }
      // Addresses are collected after the last push_back for this image, because growing the
      // vector could move earlier elements.
      for (const feature_position& f : features[i]) lists[i].push_back(&f);
    }
    std::vector<const feature_pointer_list*> sets;
    for (const auto& l : lists) sets.push_back(&l);
    tracks = std::make_unique<feature_tracks>(sets);
    for (std::size_t i = 0; i < frames; ++i)
      for (std::size_t k = i + 1; k < frames; ++k) {
        // Both images number their features in point order, so the matches ascend in both. A pair
        // that shares no point still passes an empty set.
        std::vector<feature_match> m;
        for (std::size_t p = 0; p < points; ++p)
          if (feature_of[i][p] >= 0 && feature_of[k][p] >= 0)
            m.push_back({std::uint64_t(feature_of[i][p]), std::uint64_t(feature_of[k][p]), 0, 1});
        tracks->set_pair_matches(i, k, m);
      }
    // Track ids depend on the matches of all pairs, so this has to follow the last
    // set_pair_matches.
    tracks->build_track_ids();
  }
};

using pixel_table = std::vector<std::vector<std::array<double, 2>>>;

// ---- homography groups -------------------------------------------------------------------

// Images 0-3 of 80 points of a plane in [-extent, extent]^2 through frame_homography, with
// noise; the radial kinds (extent 1) distort about (0.03, -0.02) with k = (0.05, -0.01). Every
// fifth point is missed by image 3; with outliers four observations of image 2 are moved by 5
// Huber thresholds.
pixel_table plane_pixels(double extent, bool radial, bool outliers, std::uint32_t seed) {
  // One seeded generator supplies the points first and then the noise, so an extra draw anywhere
  // changes every value after it.
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> spread(-extent, extent);
  // The deviation follows the size of the region: 0.02 at extent 100 and 2e-4 at extent 1.
  std::normal_distribution<double> noise(0, 0.02 * extent / 100);
  const std::size_t points = 80;
  std::vector<double> truth(2 * points);
  for (double& v : truth) v = spread(rng);
  pixel_table seen(4, std::vector<std::array<double, 2>>(points));
  for (std::size_t i = 0; i < 4; ++i) {
    double h[9];
    frame_homography(i, h, extent);
    for (std::size_t p = 0; p < points; ++p) {
      double uv[2];
      homography_map(h, &truth[2 * p], uv);
      if (radial) {
        // Distortion acts about the origin of the mapped coordinates, and the centre is added
        // afterwards. At r2 = 1 the factor g is 1 + 0.05 - 0.01 = 1.04.
        const double r2 = uv[0] * uv[0] + uv[1] * uv[1], g = 1 + 0.05 * r2 - 0.01 * r2 * r2;
        uv[0] = uv[0] * g + 0.03;
        uv[1] = uv[1] * g - 0.02;
      }
      seen[i][p] = {uv[0] + noise(rng), uv[1] + noise(rng)};
      // The noise for a dropped point is already drawn, so dropping it does not shift the random
      // values of later points.
      if (i == 3 && p % 5 == 0) seen[i][p] = {NAN, NAN};
      // This picks points 1, 21, 41 and 61. None is a multiple of five, so image 3 sees them too.
      // At extent 100 the shift is 10, against the threshold of 2 set in start_frames.
      if (outliers && i == 2 && p % 20 == 1) seen[i][p][0] += 0.1 * extent;
    }
  }
  return seen;
}

// Image 0 gets the exact homography and is held, which fixes the plane's coordinates. With no
// image held, a change of plane coordinates could be absorbed by the homographies and the
// structure together, leaving the solution undetermined.
template <class Frame> void start_frames(homography_group_problem<Frame>& problem,
                                         double extent, std::int32_t type) {
  for (std::uint64_t i = 0; i < 4; ++i) {
    Frame f;
    frame_homography(i, f.homography, extent);
    if (i > 0) {
      f.homography[2] += 0.015 * extent;
      f.homography[5] -= 0.01 * extent;
      f.homography[0] *= 1.003;
    }
    f.homography_enabled = i > 0;
    if constexpr (requires { f.k1; }) {
      f.type = type;
      // Type 22 starts at the scene's true centre. Type 23 starts 0.02 off in x and 0.01 off in y,
      // so it has a centre error to remove as well. Both start without distortion.
      f.cx = 0.03;
      f.cy = -0.02;
      if (type == 23) {
        f.cx = 0.01;
        f.cy = -0.01;
      }
      f.k1 = f.k2 = 0;
    }
    // The threshold is 100 times the noise deviation, so ordinary noise stays in the quadratic
    // part of the Huber loss while the shifted observations fall in the linear part.
    if constexpr (Frame::robust) f.huber_threshold = 0.02 * extent;
    problem.cameras.push_back(f);
  }
}

// Largest distance, over images 1-3 and a grid over the plane's region, between where a model
// puts a plane point and where the scene does (the distortion kinds: after their distortion).
template <class Frame> double model_error(const std::vector<Frame>& frames, double extent) {
  // Positions are compared rather than coefficients, because different mixes of homography, centre
  // and distortion can map the region almost alike. The 9 by 9 grid reaches the region's corners.
  // Image 0 is skipped because it starts at the truth and is held.
  double worst = 0;
  for (std::uint64_t i = 1; i < frames.size(); ++i) {
    double truth[9];
    frame_homography(i, truth, extent);
    for (int a = -4; a <= 4; ++a)
      for (int b = -4; b <= 4; ++b) {
        const double x[2] = {extent * a / 4.0, extent * b / 4.0};
        double u[2], v[2];
        homography_map(frames[i].homography, x, u);
        homography_map(truth, x, v);
        if constexpr (requires { frames[i].k1; }) {
          const Frame& f = frames[i];
          // u is distorted with the model's own values and v with the constants used in
          // plane_pixels, so the constants in both places must change together.
          const double ru = u[0] * u[0] + u[1] * u[1], gu = 1 + f.k1 * ru + f.k2 * ru * ru;
          const double rv = v[0] * v[0] + v[1] * v[1], gv = 1 + 0.05 * rv - 0.01 * rv * rv;
          u[0] = u[0] * gu + f.cx;
          u[1] = u[1] * gu + f.cy;
          v[0] = v[0] * gv + 0.03;
          v[1] = v[1] * gv - 0.02;
        }
        worst = std::max(worst, std::hypot(u[0] - v[0], u[1] - v[1]));
      }
  }
  return worst;
}

// The limit is relative to the start: with a start error near 2 and a ratio of 0.25, the final
// error must be below about 0.5. Image 0 must come back exactly equal, not merely close.
template <class Frame>
void expect_homography_group_converges(double extent, std::int32_t type, bool outliers,
                                       double ratio) {
  const bool radial = requires(Frame f) { f.k1; };
  tracked_group g(plane_pixels(extent, radial, outliers, 21));
  homography_group_problem<Frame> problem(*g.tracks);
  start_frames(problem, extent, type);
  // run updates problem.cameras in place, so the start is copied first for the two comparisons
  // below.
  const std::vector<Frame> start = problem.cameras;
  problem.run();
  ASSERT_FALSE(problem.failed);
  EXPECT_LT(model_error(problem.cameras, extent), ratio * model_error(start, extent));
  for (int k = 0; k < 9; ++k) EXPECT_EQ(problem.cameras[0].homography[k], start[0].homography[k]);
}

TEST(HomographyGroups, EveryKindConvergesAndTheReferenceStays) {
  // The model error starts near 2 pixels (0.1 units at extent 1); noise is 0.02 (2e-4).
  {
    SCOPED_TRACE("robust homographies, outliers");
    expect_homography_group_converges<huber_frame<homography_frame>>(100, 0, true, 0.25);
  }
  {
    SCOPED_TRACE("plain homographies");
    // A squared loss has no protection against outliers, so this scene has none and the limit is
    // much tighter: 0.02 of a 2 pixel start is 0.04 pixels.
    expect_homography_group_converges<homography_frame>(100, 0, false, 0.02);
  }
  {
    SCOPED_TRACE("robust with distortion, type 22, outliers");
    expect_homography_group_converges<huber_frame<homography_frame_rd2>>(1, 22, true, 0.2);
  }
  {
    // A free centre trades against the homography's translation: only the distortion tells
    // them apart, and the grid's corners carry that uncertainty.
    SCOPED_TRACE("robust with distortion, type 23");
    expect_homography_group_converges<huber_frame<homography_frame_rd2>>(1, 23, false, 0.1);
  }
}

TEST(HomographyGroups, StructureStartsAtTheMeanOfTheMappedObservations) {
  // Identity homographies and zero centres: every track's point is the plain mean of its
  // observations' pixels. A shifted centre moves the mapped points by it.
  pixel_table seen(3, std::vector<std::array<double, 2>>(2));
  // Point 0 averages to ((1 + 3 + 5) / 3, (2 + 4 + 9) / 3) = (3, 5). Image 1 misses point 1, so
  // two observations count: ((10 + 14) / 2, (20 + 28) / 2) = (12, 24).
  seen[0] = {{{1, 2}}, {{10, 20}}};
  seen[1] = {{{3, 4}}, {{NAN, NAN}}};
  seen[2] = {{{5, 9}}, {{14, 28}}};
  tracked_group g(seen);
  homography_group_problem<huber_frame<homography_frame_rd2>> p(*g.tracks);
  p.cameras.resize(3);
  for (auto& c : p.cameras) c.type = 22;
  p.init_structure();
  ASSERT_EQ(p.structure.size(), 4u);
  // Feature 0 is the unmatched one, so points 0 and 1 are features 1 and 2 of image 0. Going
  // through track_id keeps the test independent of the order in which tracks are numbered.
  const std::uint64_t t0 = std::uint64_t(g.tracks->track_id(0, 1)),
                      t1 = std::uint64_t(g.tracks->track_id(0, 2));
  EXPECT_DOUBLE_EQ(p.structure[2 * t0], 3);
  EXPECT_DOUBLE_EQ(p.structure[2 * t0 + 1], 5);
  EXPECT_DOUBLE_EQ(p.structure[2 * t1], 12);
  EXPECT_DOUBLE_EQ(p.structure[2 * t1 + 1], 24);
  for (auto& c : p.cameras) {
    // The centre is taken off each pixel before the mapping back to the plane, so (1, -1) moves
    // the mean from (3, 5) to (2, 6).
    c.cx = 1;
    c.cy = -1;
  }
  p.init_structure();
  EXPECT_DOUBLE_EQ(p.structure[2 * t0], 2);
  EXPECT_DOUBLE_EQ(p.structure[2 * t0 + 1], 6);

  // A singular homography fails the run before anything changes.
  homography_group_problem<homography_frame> s(*g.tracks);
  s.cameras.resize(3);
  s.cameras[1].homography_enabled = 1;
  s.cameras[2].homography_enabled = 1;
  // Clearing the diagonal of the identity leaves the zero matrix, which has no inverse. Camera 1
  // stays invertible and is the one compared afterwards, so a result stored before the failure was
  // noticed would show.
  s.cameras[2].homography[4] = 0;
  s.cameras[2].homography[8] = 0;
  s.cameras[2].homography[0] = 0;
  const std::vector<homography_frame> before = s.cameras;
  s.run();
  EXPECT_TRUE(s.failed);
  for (int k = 0; k < 9; ++k) EXPECT_EQ(s.cameras[1].homography[k], before[1].homography[k]);
}

// The full case has 4 x 3 x 2 + 2 x 2 = 28 residuals against 18 + 5 x 2 = 28 parameters, so
// equality counts as enough. One observation less removes the whole fifth track, because a feature
// seen once makes no track: 24 residuals against 18 + 4 x 2 = 26.
TEST(HomographyGroups, RunsOnlyWithEnoughResiduals) {
  // Three images, the first held: 18 homography values plus 2 per track. Four tracks seen by
  // all three images and one by two give 28 residuals for 28 parameters: the run goes ahead.
  // Without the last track's second observation there is no fifth track: 24 < 26.
  for (bool enough : {true, false}) {
    SCOPED_TRACE(enough);
    pixel_table seen(3, std::vector<std::array<double, 2>>(5));
    for (std::size_t i = 0; i < 3; ++i)
      for (std::size_t p = 0; p < 5; ++p) {
        double h[9], uv[2];
        frame_homography(i, h);
        const double x[2] = {30.0 * double(p) - 60, 17.0 * double(p % 3) - 20};
        homography_map(h, x, uv);
        // The x offset grows with the image number, so the homographies used as the start do not
        // fit the pixels exactly and leave residuals to reduce.
        seen[i][p] = {uv[0] + 0.1 * double(i), uv[1] - 0.05 * double(p)};
      }
    seen[2][4] = {NAN, NAN};
    if (!enough) seen[1][4] = {NAN, NAN};
    tracked_group g(seen);
    homography_group_problem<homography_frame> problem(*g.tracks);
    for (std::uint64_t i = 0; i < 3; ++i) {
      homography_frame f;
      frame_homography(i, f.homography);
      f.homography_enabled = i > 0;
      problem.cameras.push_back(f);
    }
    problem.run();
    EXPECT_EQ(problem.failed, !enough);
  }
}

// ---- rotation groups and their drivers ---------------------------------------------------

struct rotation_scene {
  // Nine values per camera, row by row, taking a direction in the common frame to the camera's
  // frame.
  std::vector<double> rotations;  // camera 0 is the identity
  std::vector<double> points;     // (azimuth, elevation) in camera 0's frame
};

// Four cameras 0.4 rad apart; camera 0's frame is the common frame.
rotation_scene make_rotation_scene(std::uint64_t frames, std::uint64_t count) {
  // Each rotation becomes R_i R_0^T and each direction d becomes R_0 d. Since R_i R_0^T R_0 d =
  // R_i d, every camera still sees the points where it did before, while camera 0 turns into the
  // identity up to rounding.
  const sphere_scene s = make_sphere_scene(frames, count, 0.4, 5);
  rotation_scene out;
  const double* r0 = &s.rotations[0];
  out.rotations.resize(9 * frames);
  for (std::uint64_t i = 0; i < frames; ++i) {
    double r0t[9];
    matrix3x3_transpose(r0, r0t);
    matrix3x3_multiply(&s.rotations[9 * i], r0t, &out.rotations[9 * i]);
  }
  for (std::uint64_t p = 0; p < count; ++p) {
    double d[3], w[3], el, az;
    direction(&s.points[2 * p], d);
    for (int a = 0; a < 3; ++a) w[a] = r0[3 * a] * d[0] + r0[3 * a + 1] * d[1] + r0[3 * a + 2] * d[2];
    // The outputs come elevation first, whereas points are stored azimuth first, hence the order
    // of the two pushes.
    cartesian_to_spherical(w[0], w[1], w[2], el, az);
    out.points.push_back(az);
    out.points.push_back(el);
  }
  return out;
}

pixel_table sphere_pixels(const rotation_scene& s, double k1, double k2, double noise,
                          std::uint32_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> n(0, noise);
  const std::size_t frames = s.rotations.size() / 9, points = s.points.size() / 2;
  pixel_table seen(frames, std::vector<std::array<double, 2>>(points));
  for (std::size_t i = 0; i < frames; ++i)
    for (std::size_t p = 0; p < points; ++p) {
      double uv[2], depth;
      pinhole(&s.rotations[9 * i], 800, 800, 4, -3, k1, k2, &s.points[2 * p], uv, &depth);
      // Removing the centre and the focal length leaves coordinates in units of focal length,
      // distortion included. The bound 0.8 keeps pixels within 640 of the centre on each axis. The
      // depth test is needed too, since a point behind the camera can project inside those bounds.
      const double x = (uv[0] - 4) / 800, y = (uv[1] + 3) / 800;
      if (depth > 0.3 && std::fabs(x) < 0.8 && std::fabs(y) < 0.8)
        seen[i][p] = {uv[0] + n(rng), uv[1] + n(rng)};
      else
        seen[i][p] = {NAN, NAN};
    }
  return seen;
}

// The start of camera i: turned a little and with focal length 808.
void perturbed_rotation(const rotation_scene& s, std::uint64_t i, double* r) {
  // Camera 0 is copied unchanged: where it is held, a turned start would stay turned and carry
  // over to the other recovered rotations.
  if (i == 0) {
    std::copy_n(&s.rotations[0], 9, r);
    return;
  }
  double turn[9];
  // The vector is about 0.02 rad long, a little over one degree. Multiplying on the left turns
  // about the camera's own axes.
  const double v[3] = {0.01, -0.015, 0.008};
  rodrigues(v, turn);
  matrix3x3_multiply(turn, &s.rotations[9 * i], r);
}

// The result is the largest absolute entry of a^T b - I, which is 0 for equal rotations. A turn of
// 0.002 rad about one coordinate axis gives off-diagonal entries of sin 0.002, so a limit of 2e-3
// allows roughly that angle.
double rotation_gap(const double* a, const double* b) {
  double worst = 0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0;
      for (int k = 0; k < 3; ++k) s += a[3 * k + i] * b[3 * k + j];
      worst = std::max(worst, std::fabs(s - (i == j ? 1 : 0)));
    }
  return worst;
}

// The cameras start 1 percent too long in focal length and slightly turned. init_structure has to
// run before the driver, which is handed the structure's data. Results are read from the
// adjuster's frames, not from problem.cameras.
TEST(GroupDrivers, CameraGroupsConvergeAndTheReferenceStays) {
  const rotation_scene scene = make_rotation_scene(4, 80);
  tracked_group g(sphere_pixels(scene, 0, 0, 0.3, 8));
  const camera_intrinsics start_values{808, 808, 4, -3, 0, 0, 7};
  rotation_group_problem<huber_frame<camera_model>> problem(*g.tracks, 0);
  problem.shared = start_values;
  for (std::uint64_t i = 0; i < 4; ++i) {
    double r[9];
    perturbed_rotation(scene, i, r);
    huber_frame<camera_model> c;
    double omega[3];
    rodrigues_inv(r, omega);
    camera_model_via_rotation(c, omega, start_values, 7, i != 0, 2.0);
    problem.cameras.push_back(c);
  }
  problem.init_structure();
  sparse_bundle_adjuster2<huber_frame<camera_model>> a;
  run_group_adjustment(a, *g.tracks, problem.shared, problem.cameras, problem.structure.data(), 0);
  ASSERT_FALSE(a.failed);
  for (std::uint64_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(a.frames[i].intrinsics.fx, 800, 1.0);
    EXPECT_LT(rotation_gap(a.frames[i].rotation, &scene.rotations[9 * i]), 2e-3);
  }
  // The comparison is with the starting record, not the scene, because the matrix went through a
  // rotation vector and back and may have been rounded.
  for (int k = 0; k < 9; ++k) EXPECT_EQ(a.frames[0].rotation[k], problem.cameras[0].rotation[k]);
  EXPECT_EQ(problem.cameras[1].intrinsics.fx, 808);  // the caller's records stay as they were

  // Too few residuals: two observations left fail without a run.
  pixel_table few(4, std::vector<std::array<double, 2>>(1, {NAN, NAN}));
  // One point seen by two images gives four residuals, fewer than the nine values of the three
  // free rotations alone.
  few[0][0] = {1, 2};
  few[1][0] = {3, 4};
  tracked_group tiny(few);
  sparse_bundle_adjuster2<huber_frame<camera_model>> b;
  const double point[2] = {0, 0};
  run_group_adjustment(b, *tiny.tracks, problem.shared, problem.cameras, point, 0);
  EXPECT_TRUE(b.failed);
}

// The coefficients are read from shared_camera, the focal lengths from each frame. k1 starts at 0,
// ten times its limit of 0.004 away from 0.04, so its check passes only if the run moves it.
TEST(GroupDrivers, DistortionGroupRecoversTheSharedCoefficients) {
  const rotation_scene scene = make_rotation_scene(4, 90);
  tracked_group g(sphere_pixels(scene, 0.04, -0.01, 0.2, 9));
  const camera_intrinsics start_values{808, 808, 4, -3, 0, 0, 27};
  rotation_group_problem<huber_frame<camera_model_rd2>> problem(*g.tracks, 0);
  problem.shared = start_values;
  for (std::uint64_t i = 0; i < 4; ++i) {
    double r[9];
    perturbed_rotation(scene, i, r);
    huber_frame<camera_model_rd2> c;
    camera_model_rd2_from_rotation(c, r, start_values, 27, i != 0, 2.0);
    problem.cameras.push_back(c);
  }
  problem.init_structure();
  sparse_bundle_adjuster2<huber_frame<camera_model_rd2>> a;
  run_group_adjustment(a, *g.tracks, problem.shared, problem.cameras, problem.structure.data(), 0);
  ASSERT_FALSE(a.failed);
  EXPECT_NEAR(a.shared_camera.k1, 0.04, 4e-3);
  EXPECT_NEAR(a.shared_camera.k2, -0.01, 1e-2);
  for (const auto& c : a.frames) EXPECT_NEAR(c.intrinsics.fx, 800, 1.5);

  // A record of a type this kind does not map fails before sizing.
  std::vector<huber_frame<camera_model_rd2>> wrong = problem.cameras;
  // One bad record out of four is enough to fail the whole run.
  wrong[2].intrinsics.type = 3;
  sparse_bundle_adjuster2<huber_frame<camera_model_rd2>> b;
  run_group_adjustment(b, *g.tracks, problem.shared, wrong, problem.structure.data(), 0);
  EXPECT_TRUE(b.failed);
}

// All cameras are created free to turn, and the index 2 given to the driver selects the one that
// is held. That camera starts turned away from the scene and stays so, which means absolute
// rotations need not match the scene and only those relative to camera 2 are compared.
TEST(GroupDrivers, ReferenceGroupComputesItsStructureAndKeepsTheReference) {
  const rotation_scene scene = make_rotation_scene(4, 80);
  tracked_group g(sphere_pixels(scene, 0, 0, 0.0, 10));
  const camera_intrinsics values{808, 808, 4, -3, 0, 0, 7};
  std::vector<camera_model> cameras;
  for (std::uint64_t i = 0; i < 4; ++i) {
    double r[9];
    perturbed_rotation(scene, i, r);
    camera_model c;
    camera_model_from_rotation(c, r, values, 7, true);
    cameras.push_back(c);
  }
  sparse_bundle_adjuster a;
  run_reference_group_adjustment(a, *g.tracks, values, cameras, 2, 0);
  ASSERT_FALSE(a.failed);
  for (int k = 0; k < 9; ++k) EXPECT_EQ(a.frames[2].rotation[k], cameras[2].rotation[k]);
  for (const camera_model& c : a.frames) EXPECT_NEAR(c.intrinsics.fx, 800, 0.5);
  // Relative rotations R_i R_2^T match the scene's.
  for (std::uint64_t i = 0; i < 4; ++i) {
    double rel[9], truth[9], t2[9], r2[9];
    matrix3x3_transpose(a.frames[2].rotation, r2);
    matrix3x3_multiply(a.frames[i].rotation, r2, rel);
    // Offset 18 is 9 x 2, the start of camera 2's matrix. The relative form cancels a common turn
    // G: (R_i G)(R_2 G)^T = R_i R_2^T.
    matrix3x3_transpose(&scene.rotations[18], t2);
    matrix3x3_multiply(&scene.rotations[9 * i], t2, truth);
    EXPECT_LT(rotation_gap(rel, truth), 1e-4);
  }

  sparse_bundle_adjuster out_of_range;
  // Valid references for four cameras are 0 to 3, so 4 is the first index out of range.
  run_reference_group_adjustment(out_of_range, *g.tracks, values, cameras, 4, 0);
  EXPECT_TRUE(out_of_range.failed);
}

TEST(GroupDrivers, PairsRobustAndPlain) {
  const rotation_scene scene = make_rotation_scene(2, 40);
  const pixel_table seen = sphere_pixels(scene, 0, 0, 0.2, 11);
  // Keeps the points seen by both images, so that entry k of the structure and of both observation
  // arrays belongs to the same scene point, both[k].
  std::vector<std::size_t> both;
  for (std::size_t p = 0; p < 40; ++p)
    if (!std::isnan(seen[0][p][0]) && !std::isnan(seen[1][p][0])) both.push_back(p);
  ASSERT_GE(both.size(), 10u);
  const camera_intrinsics values{808, 808, 4, -3, 0, 0, 7};
  // Serves both problem types. It reads both[k] for k below problem.n, so a problem must be built
  // with both.size() points. The directions start 0.003 and 0.002 rad off, about 2.4 and 1.6
  // pixels near the image centre at focal length 800.
  const auto fill = [&](auto& problem) {
    const std::uint64_t n = problem.n;
    for (std::uint64_t k = 0; k < n; ++k) {
      problem.structure()[2 * k] = scene.points[2 * both[k]] + 0.003;
      problem.structure()[2 * k + 1] = scene.points[2 * both[k] + 1] - 0.002;
      problem.pair_observations()[2 * k] = seen[0][both[k]][0];
      problem.pair_observations()[2 * k + 1] = seen[0][both[k]][1];
      problem.second_observations()[2 * k] = seen[1][both[k]][0];
      problem.second_observations()[2 * k + 1] = seen[1][both[k]][1];
    }
  };
  double r1[9];
  perturbed_rotation(scene, 1, r1);
  {
    huber_frame<camera_model> c0, c1;
    const double zero[3] = {0, 0, 0};
    double omega[3];
    rodrigues_inv(r1, omega);
    camera_model_via_rotation(c0, zero, values, 7, false, 2.0);
    camera_model_via_rotation(c1, omega, values, 7, true, 2.0);
    pair_problem<huber_frame<camera_model>> problem(both.size(), values, c0, c1);
    fill(problem);
    // This has to come after fill, which would overwrite it. The robust loss limits the pull of
    // this observation, so the rotation limit can be the same 2e-3 as for the plain pair, which
    // has no outlier.
    problem.second_observations()[0] += 40;  // one outlier
    sparse_bundle_adjuster2<huber_frame<camera_model>> a;
    run_pair_adjustment(a, problem, 2);
    ASSERT_FALSE(a.failed);
    EXPECT_EQ(a.adjuster_option, 2);
    EXPECT_LT(rotation_gap(a.frames[1].rotation, &scene.rotations[9]), 2e-3);
  }
  {
    camera_model c0, c1;
    const double zero[3] = {0, 0, 0};
    camera_model_from_rotation_vector(c0, zero, values, 7, false);
    camera_model_from_rotation(c1, r1, values, 7, true);
    pair_problem<camera_model> problem(both.size(), values, c0, c1);
    fill(problem);
    sparse_bundle_adjuster2<camera_model> a;
    run_pair_adjustment(a, problem, 0);
    ASSERT_FALSE(a.failed);
    EXPECT_EQ(a.frame_count, 2u);
    // Each kept point is seen by both images and so counts as two observations.
    EXPECT_EQ(a.observation_total, 2 * both.size());
    EXPECT_LT(rotation_gap(a.frames[1].rotation, &scene.rotations[9]), 2e-3);
    EXPECT_NEAR(a.frames[1].intrinsics.fx, 800, 3);
  }
}

TEST(GroupDrivers, FisheyeGroupsConverge) {
  // Lens r = -5 t^3 + 10 t^2 + 700 t about (3, -2); rays within 1.2 rad of the axis.
  const rotation_scene scene = make_rotation_scene(3, 70);
  pixel_table seen(3, std::vector<std::array<double, 2>>(70));
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t p = 0; p < 70; ++p) {
      double d[3], X[3];
      direction(&scene.points[2 * p], d);
      const double* r = &scene.rotations[9 * i];
      for (int a = 0; a < 3; ++a) X[a] = r[3 * a] * d[0] + r[3 * a + 1] * d[1] + r[3 * a + 2] * d[2];
      // t is the angle between the ray and the optical axis, and q below is the pixel radius for
      // it: at t = 1, -5 + 10 + 700 = 705. Dividing by rho leaves only the direction in the image,
      // which q then scales.
      const double rho = std::hypot(X[0], X[1]), t = std::atan2(rho, X[2]);
      if (X[2] <= 0.2 || t > 1.2) {
        seen[i][p] = {NAN, NAN};
        continue;
      }
      const double q = -5 * t * t * t + 10 * t * t + 700 * t;
      seen[i][p] = {X[0] / rho * q + 3, X[1] / rho * q - 2};
    }
  tracked_group g(seen);
  for (std::int32_t type : {0, 3}) {
    SCOPED_TRACE(type);
    std::vector<huber_frame<fisheye_lens_frame>> frames(3);
    for (std::uint64_t i = 0; i < 3; ++i) {
      // The order is cubic, quadratic and linear coefficient, then the centre. The linear terms
      // start at 690, 693 and 696, so the images disagree with each other as well as with the true
      // 700.
      const double lens[5] = {-5, 10, 690.0 + 3.0 * double(i), 3, -2};
      std::copy_n(lens, 5, frames[i].lens);
      perturbed_rotation(scene, i, frames[i].rotation);
      frames[i].rotation_enabled = i != 0;
    }
    fisheye_group_problem<huber_frame<fisheye_lens_frame>> problem(*g.tracks);
    EXPECT_EQ(problem.adjuster_option, 2);
    ASSERT_TRUE(run_fisheye_group_adjustment(problem, frames, type, 2.0));
    for (std::uint64_t i = 0; i < 3; ++i) {
      EXPECT_NEAR(problem.frames[i].lens[2], 700, 1.0);
      EXPECT_LT(rotation_gap(problem.frames[i].rotation, &scene.rotations[9 * i]), 2e-3);
    }
    // With type 3 the linear coefficient is also read from the shared lens and has to reach the
    // same value there.
    if (type == 3) EXPECT_NEAR(problem.shared.lens[2], 700, 1.0);
  }
}

TEST(GroupDrivers, AveragedIntrinsicsAndLensValues) {
  const camera_intrinsics cams[2] = {{1000, 1010, 10, 20, 0.1, 0.2, 0},
                                     {990, 1000, 30, 40, 0.3, 0.4, 0}};
  const camera_intrinsics five = average_group_intrinsics(cams, 5);
  // Type 5 pools both axes of both images: (1000 + 1010 + 990 + 1000) / 4 = 1000, for fx and fy
  // alike.
  EXPECT_EQ(five.fx, 1000);
  EXPECT_EQ(five.fy, 1000);
  EXPECT_EQ(five.cx, 20);
  EXPECT_EQ(five.type, 5);
  const camera_intrinsics eight = average_group_intrinsics(cams, 8);
  // Type 8 averages each axis on its own: (1000 + 990) / 2 = 995 and (1010 + 1000) / 2 = 1005.
  EXPECT_EQ(eight.fx, 995);
  EXPECT_EQ(eight.fy, 1005);
  EXPECT_EQ(eight.cx, 0);  // not written
  const camera_intrinsics nineteen = average_group_intrinsics(cams, 19);
  EXPECT_EQ(nineteen.fx, 1000);
  // (0.2 + 0.4) / 2 can miss 0.3 by a rounding step, so an exact comparison would be too strict.
  EXPECT_DOUBLE_EQ(nineteen.k2, 0.3);
  const camera_intrinsics zero = average_group_intrinsics(cams, 0);
  EXPECT_EQ(zero.fx, 0);
  EXPECT_EQ(zero.type, 0);

  std::vector<fisheye_lens_frame> frames(2);
  const double a[5] = {1, 2, 700, 4, 5}, b[5] = {3, 4, 710, 6, 7};
  std::copy_n(a, 5, frames[0].lens);
  std::copy_n(b, 5, frames[1].lens);
  const fisheye_lens t4 = average_lens_values(frames, 4), t2 = average_lens_values(frames, 2),
                     t0 = average_lens_values(frames, 0);
  // Type 4 averages coefficients and centre, for example (700 + 710) / 2 = 705. Type 2 leaves
  // lens[0] at 0 but still averages the centre: (4 + 6) / 2 = 5.
  EXPECT_EQ(t4.lens[0], 2);
  EXPECT_EQ(t4.lens[2], 705);
  EXPECT_EQ(t4.lens[4], 6);
  EXPECT_EQ(t2.lens[0], 0);
  EXPECT_EQ(t2.lens[3], 5);
  for (double v : t0.lens) EXPECT_EQ(v, 0);
}

TEST(GroupDrivers, SizingPlacesEveryBlockAndFreshBuffersEachTime) {
  const rotation_scene scene = make_rotation_scene(3, 30);
  tracked_group g(sphere_pixels(scene, 0, 0, 0.0, 12));
  const camera_intrinsics values{800, 800, 4, -3, 0, 0, 3};  // one focal per image, shared centre
  std::vector<huber_frame<camera_model>> cameras(3);
  for (std::uint64_t i = 0; i < 3; ++i) {
    double omega[3];
    rodrigues_inv(&scene.rotations[9 * i], omega);
    camera_model_via_rotation(cameras[i], omega, values, 3, true, 2.0);
  }
  std::vector<double> points(2 * g.tracks->track_count, 0.0);
  sparse_bundle_adjuster2<huber_frame<camera_model>> a;
  a.build(cameras, values, track_observations(*g.tracks, points.data()));
  // S is the shared centre's two values. T is 3 images x (1 focal length + 3 rotation values) =
  // 12, as all rotations are free here. A counts every feature, including the unmatched one of
  // each image, so it is larger than O.
  const std::uint64_t S = 2, T = 12, P = g.tracks->track_count, A = g.tracks->feature_total;
  const std::uint64_t O = a.observation_total, n = S + T + 2 * P;
  ASSERT_EQ(a.parameter_count(), n);
  EXPECT_EQ(O, g.tracks->tracked_count);
  // Counts: observation counts, fixed counts, frame sizes, then the observation points.
  EXPECT_EQ(a.fixed_observation_counts, a.observation_counts + 3);
  EXPECT_EQ(a.frame_sizes, a.observation_counts + 6);
  EXPECT_EQ(a.observation_point, a.observation_counts + 9);
  // Parameters, current parameters, then observed, residual and scaled work of 2A each.
  EXPECT_EQ(a.current_parameters, a.parameters + n);
  EXPECT_EQ(a.observations, a.current_parameters + n);
  // Room is kept for all A features, two values each, not just for the O that belong to a track.
  EXPECT_EQ(a.residuals, a.observations + 2 * A);
  EXPECT_EQ(a.trial_residuals, a.residuals + 2 * A);
  // The work arrays in order; A1 = sum over images of n_j x observations.
  std::uint64_t a1 = 0;
  for (std::uint64_t i = 0; i < 3; ++i) a1 += a.frame_sizes[i] * a.observation_counts[i];
  // Each block starts where the one before it ends, so these checks fix the order as well as the
  // sizes. Two residual rows per observation times S columns give 2 x O x S.
  EXPECT_EQ(a.J_frame, a.J_shared + 2 * O * S);
  EXPECT_EQ(a.J_point, a.J_frame + 2 * a1);
  EXPECT_EQ(a.U_shared, a.J_point + 4 * O);
  EXPECT_EQ(a.W_frame_shared, a.U_shared + S * S);
  EXPECT_EQ(a.U_frame, a.W_frame_shared + S * T);
  // Three images with a 4 x 4 block each take 48 values.
  EXPECT_EQ(a.W_point_shared, a.U_frame + 3 * 4 * 4);
  EXPECT_EQ(a.W_frame_point, a.W_point_shared + 2 * P * S);
  EXPECT_EQ(a.V_point, a.W_frame_point + 2 * a1);
  EXPECT_EQ(a.X, a.V_point + 4 * P);
  // X spans the shared and frame parameters without the points: (2 + 12)^2 = 196 values, whatever
  // the number of tracks.
  EXPECT_EQ(a.Y_point_shared, a.X + (S + T) * (S + T));
  EXPECT_EQ(a.Y_frame_point, a.Y_point_shared + 2 * P * S);
  EXPECT_EQ(a.V_inv, a.Y_frame_point + 2 * a1);
  EXPECT_EQ(a.quadratic_form_work, a.V_inv + 4 * P);
  EXPECT_EQ(a.step_scratch, a.quadratic_form_work + S + T + 2 * P);

  // A homography group has no shared block: the shared arrays take no room.
  homography_group_problem<homography_frame> hp(*g.tracks);
  sparse_bundle_adjuster2<homography_frame> h;
  std::vector<homography_frame> frames(3);
  frames[1].homography_enabled = frames[2].homography_enabled = 1;
  h.build(frames, no_shared_camera{}, track_observations(*g.tracks, points.data()));
  // With S = 0 the sizes 2 x O x S, S x S and S x T all vanish, so the pointers of neighbouring
  // blocks coincide.
  EXPECT_EQ(h.shared_size, 0u);
  EXPECT_EQ(h.J_frame, h.J_shared);
  EXPECT_EQ(h.W_frame_shared, h.U_shared);
  EXPECT_EQ(h.U_frame, h.W_frame_shared);

  // Sizing again (a smaller problem) gives new buffers; nothing of the first stays in use.
  const double* first_parameters = a.parameters;
  const double* first_work = a.J_frame;
  const std::uint64_t* first_counts = a.observation_counts;
  // Two records are kept to match the two images behind g2's tracks.
  std::vector<huber_frame<camera_model>> two(cameras.begin(), cameras.begin() + 2);
  tracked_group g2(sphere_pixels(make_rotation_scene(2, 10), 0, 0, 0.0, 13));
  std::vector<double> points2(2 * g2.tracks->track_count, 0.0);
  a.build(two, values, track_observations(*g2.tracks, points2.data()));
  EXPECT_NE(a.parameters, first_parameters);
  EXPECT_NE(a.J_frame, first_work);
  EXPECT_NE(a.observation_counts, first_counts);
  EXPECT_EQ(a.frame_count, 2u);
}

}  // namespace
}  // namespace panora::test
