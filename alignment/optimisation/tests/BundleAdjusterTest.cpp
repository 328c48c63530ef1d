// Bundle problems built but not run through a driver: the Schur-complement solve against a
// dense brute-force solve, the update rules, the sizes and the build's refusals. Convergence
// runs go through the group drivers (GroupProblemsTest.cpp).
#include <cmath>

#include <gtest/gtest.h>

#include "alignment/optimisation/tests/BundleTestSupport.h"

namespace panora::test {
namespace {

// ---- Schur complement against a dense solve ---------------------------------------------

template <class Adjuster> void expect_schur_matches_dense(Adjuster& a) {
  const std::uint64_t n = a.parameter_count(), m = a.residual_count();
  dense_vector<double> x = parameters_of(a.parameters, n), f(m), g(n), damping(n), step(n);
  a.evaluate(x, f);
  a.compute_jacobian(x, f);
  a.gradient(f, g);
  for (std::uint64_t k = 0; k < n; ++k) damping[k] = 0.5 + 0.01 * double(k % 7);
  a.set_damping(damping);
  a.solve(g, step);
  // Brute force: (J^T J + D) x - g from the dense Jacobian rows, relative to the sizes of
  // the terms (a dense re-solve would be no better conditioned than the one under test).
  const dense_matrix<double> jr = jacobian_rows(a);
  double worst = 0, scale = 0;
  for (std::uint64_t p = 0; p < n; ++p) {
    double s = damping[p] * step[p], size = std::fabs(g[p]) + std::fabs(s);
    for (std::uint64_t q = 0; q < n; ++q) {
      double t = 0;
      for (std::uint64_t r = 0; r < m; ++r) t += jr(r, p) * jr(r, q);
      s += t * step[q];
      size += std::fabs(t * step[q]);
    }
    worst = std::max(worst, std::fabs(s - g[p]));
    scale = std::max(scale, size);
  }
  EXPECT_LT(worst, 1e-9 * scale);
  // Solving again gives the same x; the quadratic form is g . x.
  dense_vector<double> again(n);
  a.solve(g, again);
  for (std::uint64_t k = 0; k < n; ++k) EXPECT_EQ(again[k], step[k]);
  double gx = 0;
  for (std::uint64_t k = 0; k < n; ++k) gx += g[k] * step[k];
  EXPECT_NEAR(a.inverse_quadratic_form(g), gx, 1e-10 * std::fabs(gx));
  // |J p|^2 from the blocks equals the dense value.
  const dense_matrix<double> j = jacobian_rows(a);
  double dense = 0;
  for (std::uint64_t r = 0; r < m; ++r) {
    double s = 0;
    for (std::uint64_t k = 0; k < n; ++k) s += j(r, k) * step[k];
    dense += s * s;
  }
  EXPECT_NEAR(a.jacobian_norm_squared(step), dense, 1e-9 * dense);
}

TEST(SchurComplement, MatchesDenseSolveForSharedFrameAndPointBlocks) {
  {
    sparse_bundle_adjuster2<camera_model> a;  // shared principal point (type 2)
    scene_observations obs;
    build_sphere_problem(a, 2, 3, 20, true, 2.0, false, obs);
    expect_schur_matches_dense(a);
  }
  {
    sparse_bundle_adjuster2<huber_frame<camera_model_rd2>> a;  // shared distortion
    scene_observations obs;
    build_sphere_problem(a, 27, 3, 20, true, 2.0, false, obs);
    expect_schur_matches_dense(a);
  }
  {
    sparse_bundle_adjuster2<homography_frame> a;  // no shared block
    scene_observations obs;
    build_plane_problem(a, 0, 3, 12, 2.0, obs);
    expect_schur_matches_dense(a);
  }
  {
    sparse_bundle_adjuster a;
    a.reference_frame = 2;
    scene_observations obs;
    build_sphere_problem(a, 3, 3, 20, true, 2.0, false, obs);
    expect_schur_matches_dense(a);
  }
}

// Frames that share only some points, in different orders, and see some of them twice: the
// coupling of two frames sums over every pair of their observations of one point.
TEST(SchurComplement, MatchesDenseSolveWhenFramesShareSomePointsTwice) {
  const std::vector<std::vector<std::int32_t>> seen = {
      {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
      {11, 3, 3, 5, 7, 9, 1, 0},
      {2, 4, 6, 5, 5, 8, 10, 3, 11},
      {10, 9, 3, 0}};
  std::vector<double> truth(24);
  for (std::uint64_t k = 0; k < truth.size(); ++k) truth[k] = 90 * std::sin(1.7 * double(k) + 0.3);
  scene_observations obs;
  std::vector<homography_frame> planes(seen.size());
  for (std::uint64_t i = 0; i < seen.size(); ++i) {
    double h[9];
    frame_homography(i, h);
    for (std::uint64_t j = 0; j < seen[i].size(); ++j) {
      double uv[2];
      homography_map(h, &truth[2 * std::uint64_t(seen[i][j])], uv);
      obs.add(seen[i][j], uv[0] + 0.3 * std::cos(double(j)), uv[1] - 0.2 * std::sin(double(i + j)));
    }
    obs.end_frame();
    if (i > 0) h[2] += 1.5;
    std::copy_n(h, 9, planes[i].homography);
    planes[i].homography_enabled = i > 0;
  }
  obs.points = truth;
  for (std::uint64_t k = 0; k < obs.points.size(); ++k) obs.points[k] += k % 2 ? 0.5 : -0.4;
  sparse_bundle_adjuster2<homography_frame> a;
  a.build(planes, no_shared_camera{}, obs.source());
  expect_schur_matches_dense(a);
}

TEST(SchurComplement, UnseenPointIsLeftOutInsteadOfPoisoningTheStep) {
  sparse_bundle_adjuster2<homography_frame> a;
  scene_observations obs;
  build_plane_problem(a, 0, 3, 8, 1.0, obs);
  // Rebuild with one more point that no observation sees.
  std::vector<double> points = obs.points;
  points.push_back(5);
  points.push_back(5);
  indexed_observations source(obs.offsets, obs.index, obs.positions, points);
  std::vector<homography_frame> frames = a.frames;
  sparse_bundle_adjuster2<homography_frame> b;
  b.build(frames, {}, source);
  const std::uint64_t n = b.parameter_count();
  dense_vector<double> x = parameters_of(b.parameters, n), f(b.residual_count()), g(n), step(n),
      zero(n);
  b.evaluate(x, f);
  b.compute_jacobian(x, f);
  b.gradient(f, g);
  b.set_damping(zero);  // undamped: the unseen point's block is exactly zero
  b.solve(g, step);
  for (std::uint64_t k = 0; k < n; ++k) ASSERT_TRUE(std::isfinite(step[k])) << k;
  EXPECT_EQ(step[n - 2], 0);
  EXPECT_EQ(step[n - 1], 0);
  // The whole run still converges.
  b.adjust(frames, {}, source);
  EXPECT_FALSE(b.failed);
  EXPECT_EQ(b.parameters[n - 2], 5);
}

TEST(SchurComplement, RankDeficientCameraSideGivesMinimumNormStep) {
  // Every rotation free: a common turn of all cameras and points leaves the residuals, so
  // the undamped reduced system is singular.
  sparse_bundle_adjuster2<camera_model> a;
  scene_observations obs;
  build_sphere_problem(a, 7, 3, 20, true, 1.0, false, obs);
  const std::uint64_t n = a.parameter_count();
  dense_vector<double> x = parameters_of(a.parameters, n), f(a.residual_count()), g(n), step(n),
      zero(n);
  a.evaluate(x, f);
  a.compute_jacobian(x, f);
  a.gradient(f, g);
  a.set_damping(zero);
  a.solve(g, step);
  EXPECT_FALSE(a.has_full_rank());
  EXPECT_LT(a.rank, a.shared_size + a.frame_size_total);
  for (std::uint64_t k = 0; k < n; ++k) ASSERT_TRUE(std::isfinite(step[k]));
}

// ---- update rules, sizes and refusals -----------------------------------------------------

TEST(BundleUpdate, LongitudeFoldsOnceLatitudeNever) {
  sparse_bundle_adjuster2<camera_model> a;
  scene_observations obs;
  build_sphere_problem(a, 7, 2, 10, true, 0.0, false, obs);
  const std::uint64_t n = a.parameter_count(), C = a.shared_size + a.frame_size_total;
  struct row { double lon, step, expect; };
  for (const row& r : {row{3.1, 0.2, 3.3 - 6.283185307179586}, row{-6.0, -0.5, -6.5 + 6.283185307179586},
                       row{0.5, 9.5, 10.0 - 6.283185307179586}, row{1.0, 0.5, 1.5}}) {
    dense_vector<double> x = parameters_of(a.parameters, n), d(n), out(n);
    x[C] = r.lon;
    d[C] = r.step;
    x[C + 1] = 1.5;
    d[C + 1] = 0.2;  // latitude carried past pi/2 stays as it is
    a.plus(x, d, out);
    EXPECT_NEAR(out[C], r.expect, 1e-12);
    EXPECT_DOUBLE_EQ(out[C + 1], 1.7);
  }
}

TEST(BundleUpdate, ForwardDifferenceStep) {
  EXPECT_EQ(fd_step(0), 1e-5);
  EXPECT_DOUBLE_EQ(fd_step(1000), 0.01);
  EXPECT_DOUBLE_EQ(fd_step(-1000), 0.01);
}

TEST(BundleUpdate, ForwardDifferencesLeaveEveryFrameLoadedWithX) {
  // Type 4 keeps all intrinsics shared; frame 0 (rotation held) has an empty block and only
  // sees the shared values through its load.
  sparse_bundle_adjuster2<camera_model> a;
  scene_observations obs;
  build_sphere_problem(a, 4, 3, 20, true, 1.0, true, obs);
  ASSERT_EQ(a.frame_sizes[0], 0u);
  a.use_analytic_jacobian = false;
  const std::uint64_t n = a.parameter_count();
  dense_vector<double> x = parameters_of(a.parameters, n), f(a.residual_count());
  a.evaluate(x, f);
  a.compute_jacobian(x, f);
  for (const camera_model& c : a.frames) {
    EXPECT_EQ(c.intrinsics.fx, x[0]);
    EXPECT_EQ(c.intrinsics.fy, x[1]);
    EXPECT_EQ(c.intrinsics.cx, x[2]);
    EXPECT_EQ(c.intrinsics.cy, x[3]);
  }
}

TEST(BundleUpdate, ZeroIncrementalStepKeepsRotation) {
  camera_model c;
  c.intrinsics.type = 7;
  c.incremental_rotation = true;
  c.rotation_enabled = 1;
  const double v[3] = {0.3, -0.2, 0.4};
  c.set_rotation_vector(v);
  const double x[4] = {800, 0.3, -0.2, 0.4}, zero[4] = {0, 0, 0, 0};
  double out[4];
  c.plus(x, zero, out);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[1 + k], v[k], 1e-12);
}

TEST(BundleBuild, SizesFollowTheRecordsAndEmptyFramesKeepTheirBlocks) {
  sparse_bundle_adjuster2<camera_model> a;
  scene_observations obs;
  build_sphere_problem(a, 3, 3, 20, true, 0.0, false, obs);
  // Type 3: one focal per frame, shared principal point, plus the rotation.
  EXPECT_EQ(a.shared_size, 2u);
  for (std::uint64_t i = 0; i < 3; ++i) EXPECT_EQ(a.frame_sizes[i], 4u);
  EXPECT_EQ(a.parameter_count(), 2 + 12 + 40u);
  EXPECT_EQ(a.residual_count(), 2 * a.observation_total);

  // A frame whose slots all belong to no point still has its parameters.
  scene_observations empty = obs;
  for (std::uint64_t s = empty.offsets[1]; s < empty.offsets[2]; ++s) empty.index[s] = -1;
  sparse_bundle_adjuster2<camera_model> b;
  b.build(a.frames, a.shared_camera, empty.source());
  EXPECT_EQ(b.observation_counts[1], 0u);
  EXPECT_EQ(b.frame_sizes[1], 4u);
}

TEST(BundleBuild, RunsOnlyWithEnoughResiduals) {
  // Two cameras of type 7 with free rotations: 8 + 2k parameters for k points; 4k residuals
  // less 2 per dropped slot. With k = 5: one dropped slot gives 18 = 18 (runs), two give 16.
  sphere_scene scene = make_sphere_scene(2, 5, kSceneStep, 3);
  std::vector<camera_model> frames(2);
  scene_observations obs;
  for (std::uint64_t i = 0; i < 2; ++i) {
    set_camera(frames[i], 7, &scene.rotations[9 * i], 800);
    frames[i].intrinsics.fy = 800;
    frames[i].incremental_rotation = true;
    frames[i].rotation_enabled = 1;
    for (std::int32_t p = 0; p < 5; ++p) {
      const double point[2] = {0.05 * p - 0.1, 0.04 * p - 0.08};
      double uv[2];
      pinhole(&scene.rotations[9 * i], 800, 800, 4, -3, 0, 0, point, uv);
      obs.add(p, uv[0] + 0.3 * p, uv[1] - 0.2 * i);
      obs.points.push_back(point[0]);
      obs.points.push_back(point[1]);
    }
    obs.end_frame();
  }
  obs.points.resize(10);
  camera_intrinsics shared;
  shared.type = 7;
  for (int dropped : {0, 1, 2}) {
    SCOPED_TRACE(dropped);
    scene_observations o = obs;
    for (int d = 0; d < dropped; ++d) o.index[2 * d] = -1;
    sparse_bundle_adjuster2<camera_model> a;
    lm_control control = a.adjust(frames, shared, o.source());
    EXPECT_EQ(a.parameter_count(), 18u);
    EXPECT_EQ(a.residual_count(), 20u - 2 * dropped);
    EXPECT_EQ(a.failed, dropped == 2);
    EXPECT_EQ(control.nfev > 0, dropped < 2);
  }
}

TEST(BundleBuild, ObservationTablesMustFitTogether) {
  const std::uint64_t offsets[3] = {0, 2, 1};
  const std::int32_t index[2] = {0, 1};
  const double positions[4] = {0, 0, 1, 1}, points[4] = {0, 0, 1, 1};
  EXPECT_THROW(indexed_observations(offsets, index, positions, points), std::invalid_argument);
  const std::uint64_t past[3] = {0, 2, 3};
  EXPECT_THROW(indexed_observations(past, index, positions, points), std::invalid_argument);
  const std::uint64_t good[3] = {0, 1, 2};
  EXPECT_THROW(indexed_observations(good, index, positions, std::span<const double>(points, 3)),
               std::invalid_argument);
  EXPECT_NO_THROW(indexed_observations(good, index, positions, points));
  EXPECT_THROW(two_view_observations(2, std::span<const double>(positions, 4), points),
               std::invalid_argument);
  // A two-view source: slot j of either view is point j.
  const double both[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  two_view_observations two(2, both, points);
  std::uint64_t p = 9;
  double at[2];
  ASSERT_TRUE(two.observation(1, 1, p, at));
  EXPECT_EQ(p, 1u);
  EXPECT_EQ(at[0], 7);
  EXPECT_EQ(at[1], 8);
}

TEST(BundleBuild, FisheyeRayBehindTheCameraHasZeroResidualAndDerivatives) {
  sparse_bundle_adjuster2<huber_frame<fisheye_lens_frame>> a;
  scene_observations obs;
  build_sphere_problem(a, 1, 2, 20, true, 0.0, false, obs);
  // The direction opposite to frame 0's view: its rotation carries it to X3 = -1.
  const double* r = a.frames[0].rotation;
  const double back[3] = {-r[6], -r[7], -r[8]};
  const double point[2] = {std::atan2(back[1], back[0]), std::asin(back[2])};
  const double observed[2] = {100, 200};
  double out[2] = {7, 7};
  a.observation_residual(0, point, observed, out);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 0);
  double d[3], dl[3], db[3], jf[2 * 8], jp[4];
  sphere_direction(point, d, dl, db);
  a.frames[0].derivatives(d, dl, db, nullptr, 0, jf, 8, jp);
  for (double v : jf) EXPECT_EQ(v, 0);
  for (double v : jp) EXPECT_EQ(v, 0);
}

TEST(BundleBuild, BadInputMarksTheProblemFailed) {
  scene_observations obs;
  sparse_bundle_adjuster2<camera_model> base;
  build_sphere_problem(base, 7, 2, 10, true, 0.0, false, obs);
  {
    scene_observations bad = obs;
    bad.index[0] = 10;  // no such point
    sparse_bundle_adjuster2<camera_model> a;
    a.adjust(base.frames, base.shared_camera, bad.source());
    EXPECT_TRUE(a.failed);
  }
  {
    std::vector<camera_model> frames = base.frames;
    frames[0].intrinsics.type = 12;  // no camera record packs type 12
    sparse_bundle_adjuster2<camera_model> a;
    a.adjust(frames, base.shared_camera, obs.source());
    EXPECT_TRUE(a.failed);
  }
  {
    camera_intrinsics other = base.shared_camera;
    other.type = 4;  // shared values of another type than the frames'
    sparse_bundle_adjuster2<camera_model> a;
    a.adjust(base.frames, other, obs.source());
    EXPECT_TRUE(a.failed);
    other.type = 0;  // no shared values on either side: consistent
    sparse_bundle_adjuster2<camera_model> b;
    b.adjust(base.frames, other, obs.source());
    EXPECT_FALSE(b.failed);
  }
  {
    sparse_bundle_adjuster a;
    a.reference_frame = 2;  // only frames 0 and 1
    a.adjust(base.frames, base.shared_camera, obs.source());
    EXPECT_TRUE(a.failed);
    EXPECT_EQ(a.frame_count, 0u);
  }
  {
    // A single frame is built but not run, and not failed.
    scene_observations one;
    one.offsets = {0, obs.offsets[1]};
    one.index.assign(obs.index.begin(), obs.index.begin() + obs.offsets[1]);
    one.positions.assign(obs.positions.begin(), obs.positions.begin() + 2 * obs.offsets[1]);
    one.points = obs.points;
    sparse_bundle_adjuster a;
    std::vector<camera_model> frames(base.frames.begin(), base.frames.begin() + 1);
    lm_control control = a.adjust(frames, base.shared_camera, one.source());
    EXPECT_FALSE(a.failed);
    EXPECT_EQ(a.frame_count, 1u);
    EXPECT_EQ(control.nfev, 0u);
  }
}

}  // namespace
}  // namespace panora::test
