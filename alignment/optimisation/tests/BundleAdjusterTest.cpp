// Bundle problems end to end: convergence to known ground truth from perturbed starts, the
// Schur-complement solve against a dense brute-force solve, the update rules and the build's
// refusals.
#include <cmath>

#include <gtest/gtest.h>

#include "alignment/optimisation/tests/BundleTestSupport.h"

namespace panora::test {
namespace {

// Largest entry of R_a^T R_b - I: how far two rotations lie apart.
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

double residual_rms(const double* r, std::uint64_t m) {
  double s = 0;
  for (std::uint64_t i = 0; i < m; ++i) s += r[i] * r[i];
  return std::sqrt(s / double(m));
}

TEST(BundleConvergence, PinholeCamerasReachGroundTruth) {
  // Type 7 (one focal per frame), exact measurements, first rotation held: both ways of
  // stepping the rotation reach the scene's focal length.
  for (bool incremental : {false, true}) {
    SCOPED_TRACE(incremental);
    sparse_bundle_adjuster2<camera_model> a;
    scene_observations obs;
    build_sphere_problem(a, 7, 4, 60, incremental, 0.0, true, obs);
    lm_control control = a.adjust(a.frames, a.shared_camera, obs.source());
    ASSERT_FALSE(a.failed);
    EXPECT_GE(control.info, 1);
    EXPECT_LE(control.info, 4);
    EXPECT_LT(residual_rms(a.residuals, a.residual_count()), 1e-6);
    for (const camera_model& f : a.frames) {
      EXPECT_NEAR(f.intrinsics.fx, 800, 1e-4);
      EXPECT_EQ(f.intrinsics.fx, f.intrinsics.fy);
    }
  }
}

TEST(BundleConvergence, PinholeFocalPairAndRotationsFromPerturbedStart) {
  sparse_bundle_adjuster2<camera_model> a;
  scene_observations obs;
  build_sphere_problem(a, 6, 4, 80, true, 0.0, true, obs);
  sphere_scene scene = make_sphere_scene(4, 80, kSceneStep, 7);
  std::vector<camera_model> start = a.frames;
  // Frame 0's rotation is held at its (perturbed) start; the truth is then the scene turned
  // by the same offset, so compare relative rotations R_i R_0^T.
  lm_control c = a.adjust(start, a.shared_camera, obs.source());
  EXPECT_GT(c.iter, 0u);
  ASSERT_FALSE(a.failed);
  EXPECT_LT(residual_rms(a.residuals, a.residual_count()), 1e-6);
  for (std::uint64_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(a.frames[i].intrinsics.fx, 800, 1e-4);
    EXPECT_NEAR(a.frames[i].intrinsics.fy, 808, 1e-4);
  }
  for (std::uint64_t i = 1; i < 4; ++i) {
    double rel_fit[9], rel_truth[9], t0[9], f0[9];
    matrix3x3_transpose(a.frames[0].rotation, f0);
    matrix3x3_transpose(&scene.rotations[0], t0);
    matrix3x3_multiply(a.frames[i].rotation, f0, rel_fit);
    matrix3x3_multiply(&scene.rotations[9 * i], t0, rel_truth);
    EXPECT_LT(rotation_gap(rel_fit, rel_truth), 1e-7);
  }
}

TEST(BundleConvergence, RadialCamerasRecoverDistortion) {
  sparse_bundle_adjuster2<huber_frame<camera_model_rd2>> a;
  scene_observations obs;
  build_sphere_problem(a, 10, 3, 80, true, 0.0, true, obs);
  std::vector<huber_frame<camera_model_rd2>> start = a.frames;
  for (auto& f : start) {
    f.intrinsics.k1 = 0;
    f.intrinsics.k2 = 0;
  }
  a.adjust(start, a.shared_camera, obs.source());
  ASSERT_FALSE(a.failed);
  EXPECT_LT(residual_rms(a.residuals, a.residual_count()), 1e-6);
  for (const auto& f : a.frames) {
    EXPECT_NEAR(f.intrinsics.fx, 800, 1e-3);
    EXPECT_NEAR(f.intrinsics.fy, 808, 1e-3);
    EXPECT_NEAR(f.intrinsics.cx, 4, 1e-3);
    EXPECT_NEAR(f.intrinsics.cy, -3, 1e-3);
    EXPECT_NEAR(f.intrinsics.k1, 0.04, 1e-6);
    EXPECT_NEAR(f.intrinsics.k2, -0.01, 1e-5);
  }
}

TEST(BundleConvergence, FisheyeLensesReachGroundTruth) {
  // Lens type 1 (everything per frame) and type 4 (everything shared).
  for (std::int32_t type : {1, 4}) {
    SCOPED_TRACE(type);
    sparse_bundle_adjuster2<huber_frame<fisheye_lens_frame>> a;
    scene_observations obs;
    build_sphere_problem(a, type, 3, 120, true, 0.0, true, obs);
    a.adjust(a.frames, a.shared_camera, obs.source());
    ASSERT_FALSE(a.failed);
    EXPECT_LT(residual_rms(a.residuals, a.residual_count()), 1e-6);
    const double truth[5] = {-5, 10, 700, 3, -2};
    for (const auto& f : a.frames)
      for (int k = 0; k < 5; ++k) EXPECT_NEAR(f.lens[k], truth[k], 1e-4 * (1 + std::fabs(truth[k])));
  }
}

TEST(BundleConvergence, SharedIntrinsicsAreEstimatedOnce) {
  // Type 4: focal pair and principal point shared by every frame.
  sparse_bundle_adjuster2<camera_model> a;
  scene_observations obs;
  build_sphere_problem(a, 4, 4, 80, true, 0.0, true, obs);
  a.adjust(a.frames, a.shared_camera, obs.source());
  ASSERT_FALSE(a.failed);
  EXPECT_EQ(a.shared_size, 4u);
  EXPECT_NEAR(a.shared_camera.fx, 800, 1e-4);
  EXPECT_NEAR(a.shared_camera.fy, 808, 1e-4);
  EXPECT_NEAR(a.shared_camera.cx, 4, 1e-4);
  EXPECT_NEAR(a.shared_camera.cy, -3, 1e-4);
  for (const auto& f : a.frames) EXPECT_EQ(f.intrinsics.fx, a.shared_camera.fx);
}

template <class Frame> void expect_planes_converge() {
  sparse_bundle_adjuster2<Frame> a;
  scene_observations obs;
  build_plane_problem(a, 23, 4, 40, 0.0, obs);
  a.adjust(a.frames, {}, obs.source());
  ASSERT_FALSE(a.failed);
  const double extent = requires(Frame f) { f.k1; } ? 1.0 : 100.0;
  EXPECT_LT(residual_rms(a.residuals, a.residual_count()), 1e-8 * extent);
  // The homography of frame 0 is held, so the points and the others are determined up to
  // the scale of each estimated matrix.
  for (std::uint64_t i = 1; i < 4; ++i) {
    double truth[9];
    frame_homography(i, truth, extent);
    for (int k = 0; k < 9; ++k)
      EXPECT_NEAR(a.frames[i].homography[k] / a.frames[i].homography[8], truth[k],
                  1e-6 * (1 + std::fabs(truth[k])));
  }
}

TEST(BundleConvergence, PlanarFramesReachGroundTruth) {
  expect_planes_converge<homography_frame>();
  expect_planes_converge<huber_frame<homography_frame>>();
  expect_planes_converge<huber_frame<homography_frame_rd2>>();
}

TEST(BundleConvergence, ReferenceRelativeAdjusterKeepsReferenceRotation) {
  sparse_bundle_adjuster a;
  a.reference_frame = 1;
  scene_observations obs;
  build_sphere_problem(a, 7, 3, 60, true, 0.0, false, obs);
  std::vector<camera_model> start = a.frames;
  // The points of this adjuster live in the reference camera's coordinates: give them as
  // directions the reference camera (at its start rotation) sees them.
  sphere_scene scene = make_sphere_scene(3, 60, kSceneStep, 7);
  for (std::uint64_t p = 0; p < 60; ++p) {
    double d[3], y[3];
    direction(&scene.points[2 * p], d);
    for (int i = 0; i < 3; ++i)
      y[i] = start[1].rotation[3 * i] * d[0] + start[1].rotation[3 * i + 1] * d[1] +
             start[1].rotation[3 * i + 2] * d[2];
    obs.points[2 * p] = std::atan2(y[1], y[0]) + 0.003;
    obs.points[2 * p + 1] = std::asin(y[2]) - 0.002;
  }
  lm_control control = a.adjust(start, a.shared_camera, obs.source());
  ASSERT_FALSE(a.failed);
  EXPECT_GT(control.iter, 0u);
  EXPECT_EQ(a.frames[1].rotation_enabled, 0u);
  EXPECT_EQ(a.frame_sizes[1], 1u);
  for (int k = 0; k < 9; ++k) EXPECT_EQ(a.frames[1].rotation[k], start[1].rotation[k]);
  // Exact measurements: the fit reproduces them.
  sparse_bundle_adjuster b;
  b.reference_frame = 1;
  b.build(start, a.shared_camera, obs.source());
  dense_vector<double> x0 = parameters_of(b.parameters, b.parameter_count()), f0(b.residual_count());
  b.evaluate(x0, f0);
  dense_vector<double> x1 = parameters_of(a.parameters, a.parameter_count()), f1(a.residual_count());
  a.evaluate(x1, f1);
  EXPECT_GT(residual_rms(f0.data(), f0.size()), 1);
  EXPECT_LT(residual_rms(f1.data(), f1.size()), 1e-6);
  for (const camera_model& f : a.frames) EXPECT_NEAR(f.intrinsics.fx, 800, 1e-4);
}

TEST(BundleConvergence, RobustCostResistsOutliers) {
  auto run = [](auto& a) {
    scene_observations obs;
    build_plane_problem(a, 0, 3, 40, 0.0, obs);
    // Spoil one measurement in seven by 30 units (never the same point in every frame).
    for (std::size_t s = 3; s < obs.index.size(); s += 7) obs.positions[2 * s] += 30;
    a.adjust(a.frames, {}, obs.source());
    double truth[9];
    frame_homography(2, truth);
    double worst = 0;
    for (int k = 0; k < 9; ++k)
      worst = std::max(worst, std::fabs(a.frames[2].homography[k] / a.frames[2].homography[8] -
                                        truth[k]) / (1 + std::fabs(truth[k])));
    return worst;
  };
  sparse_bundle_adjuster2<huber_frame<homography_frame>> robust;
  sparse_bundle_adjuster2<homography_frame> plain;
  const double robust_error = run(robust), plain_error = run(plain);
  ASSERT_FALSE(robust.failed);
  ASSERT_FALSE(plain.failed);
  EXPECT_LT(robust_error, 0.5 * plain_error);
}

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
