// Builders of small bundle problems and a brute-force Jacobian oracle shared by the tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <type_traits>
#include <vector>

#include "alignment/linalg/DenseMatrix.h"
#include "alignment/optimisation/SparseBundleAdjuster.h"
#include "alignment/optimisation/tests/SyntheticBundles.h"

namespace panora::test {

// Yaw between neighbouring cameras of the sphere scenes.
constexpr double kSceneStep = 0.5;

// Motion-control types with one focal length for both axes.
inline bool single_focal(std::int32_t type) {
  switch (type) {
    case 1: case 3: case 5: case 7: case 9: case 11: case 13: case 15: case 17: case 19:
    case 21: case 27: case 29: return true;
    default: return false;
  }
}

// Sets the intrinsics and rotation of a camera record; rotation vector for camera_model.
inline void set_camera(camera_model& c, std::int32_t type, const double* r, double f) {
  c.intrinsics.type = type;
  c.intrinsics.fx = f;
  c.intrinsics.fy = f * 1.01;
  c.intrinsics.cx = 4;
  c.intrinsics.cy = -3;
  double v[3];
  rodrigues_inv(r, v);
  c.set_rotation_vector(v);
}
inline void set_camera(camera_model_rd2& c, std::int32_t type, const double* r, double f) {
  c.intrinsics.type = type;
  c.intrinsics.fx = f;
  c.intrinsics.fy = f * 1.01;
  c.intrinsics.cx = 4;
  c.intrinsics.cy = -3;
  c.intrinsics.k1 = 0.04;
  c.intrinsics.k2 = -0.01;
  std::copy_n(r, 9, c.rotation);
}

inline void set_camera(fisheye_lens_frame& c, std::int32_t type, const double* r, double f) {
  c.lens_type = type;
  const double lens[5] = {-4, 9, f * 0.875, 3.5, -2.5};
  std::copy_n(lens, 5, c.lens);
  std::copy_n(r, 9, c.rotation);
}

inline void fill_shared(camera_intrinsics& shared, std::int32_t type) {
  shared.type = type;
  shared.fx = 795;
  shared.fy = 803;
  shared.cx = 3;
  shared.cy = -2;
  shared.k1 = 0.03;
  shared.k2 = -0.005;
}
inline void fill_shared(fisheye_lens& shared, std::int32_t type) {
  shared.lens_type = type;
  const double lens[5] = {-3, 8, 695, 3, -2};
  std::copy_n(lens, 5, shared.lens);
}

// The scene's fisheye lens: radius ((-5 t + 10) t + 700) t about (3, -2), written out here.
inline bool fisheye_measure(const double* r, const double* point, double* uv) {
  double d[3], X[3];
  direction(point, d);
  for (int i = 0; i < 3; ++i) X[i] = r[3 * i] * d[0] + r[3 * i + 1] * d[1] + r[3 * i + 2] * d[2];
  const double rho = std::hypot(X[0], X[1]), t = std::atan2(rho, X[2]);
  if (X[2] <= 0.2 || t > 1.2) return false;
  const double q = -5 * t * t * t + 10 * t * t + 700 * t;
  uv[0] = X[0] / rho * q + 3;
  uv[1] = X[1] / rho * q - 2;
  return true;
}

// A spherical problem of `frames` cameras of one kind over `count` points; measurements by the
// hand-written pinhole of the scene with noise; the cameras start slightly off the scene.
// When fix_first is set the first camera's rotation is not estimated.
template <class Adjuster>
void build_sphere_problem(Adjuster& a, std::int32_t type, std::uint64_t frames,
                          std::uint64_t count, bool incremental, double noise, bool fix_first,
                          scene_observations& obs, std::uint32_t seed = 7) {
  using Frame = typename Adjuster::frame_type;
  sphere_scene scene = make_sphere_scene(frames, count, kSceneStep, seed);
  const double fy_truth = single_focal(type) ? 800 : 808;
  constexpr bool radial = std::is_base_of_v<camera_model_rd2, Frame>;
  const double k1_truth = radial ? 0.04 : 0, k2_truth = radial ? -0.01 : 0;
  std::mt19937_64 rng(seed + 1);
  std::normal_distribution<double> n(0, noise);
  std::vector<Frame> cams(frames);
  for (std::uint64_t i = 0; i < frames; ++i) {
    Frame& c = cams[i];
    if constexpr (requires { c.incremental_rotation; }) c.incremental_rotation = incremental;
    // Start 1 % off in focal length and a little off in rotation.
    double r[9], turn[9];
    const double v[3] = {0.01, -0.015, 0.005 * double(i)};
    rodrigues(v, turn);
    matrix3x3_multiply(turn, &scene.rotations[9 * i], r);
    set_camera(c, type, r, 808);
    c.rotation_enabled = (fix_first && i == 0) ? 0 : 1;
    if constexpr (requires { c.huber_threshold; }) c.huber_threshold = 2;
    for (std::uint64_t p = 0; p < count; ++p) {
      if constexpr (std::is_same_v<typename Adjuster::shared_type, fisheye_lens>) {
        double uv[2];
        if (fisheye_measure(&scene.rotations[9 * i], &scene.points[2 * p], uv))
          obs.add(std::int32_t(p), uv[0] + n(rng), uv[1] + n(rng));
        continue;
      }
      double uv[2], depth;
      pinhole(&scene.rotations[9 * i], 800, fy_truth, 4, -3, k1_truth, k2_truth, &scene.points[2 * p],
              uv, &depth);
      const double x = (uv[0] - 4) / 800, y = (uv[1] + 3) / fy_truth;
      if (depth > 0.3 && std::fabs(x) < 0.9 && std::fabs(y) < 0.9)
        obs.add(std::int32_t(p), uv[0] + n(rng), uv[1] + n(rng));
    }
    obs.end_frame();
  }
  obs.points = scene.points;
  for (std::uint64_t k = 0; k < obs.points.size(); ++k) obs.points[k] += (k % 2 ? 0.004 : -0.003);
  typename Adjuster::shared_type shared;
  fill_shared(shared, type);
  a.build(cams, shared, obs.source());
}

// A planar problem: frame 0 keeps the identity (not estimated), the others start near the
// scene's homographies; points of the plane in [-100, 100]^2.
template <class Adjuster>
void build_plane_problem(Adjuster& a, std::int32_t type, std::uint64_t frames,
                         std::uint64_t count, double noise, scene_observations& obs,
                         std::uint32_t seed = 11) {
  // Distortion works on normalised coordinates: the radial kinds use a plane of size 1.
  using Frame = typename Adjuster::frame_type;
  constexpr bool radial = requires(Frame f) { f.k1; };
  const double extent = radial ? 1.0 : 100.0;
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> spread(-extent, extent);
  std::normal_distribution<double> n(0, noise * extent / 100);
  std::vector<double> truth(2 * count);
  for (double& v : truth) v = spread(rng);
  std::vector<Frame> planes(frames);
  for (std::uint64_t i = 0; i < frames; ++i) {
    Frame& f = planes[i];
    double h[9];
    frame_homography(i, h, extent);
    for (std::uint64_t p = 0; p < count; ++p) {
      double uv[2];
      homography_map(h, &truth[2 * p], uv);
      if constexpr (requires { f.k1; }) {
        const double c[2] = {0.03, -0.02}, k[2] = {0.05, -0.01};
        const double r2 = uv[0] * uv[0] + uv[1] * uv[1], s = 1 + k[0] * r2 + k[1] * r2 * r2;
        uv[0] = uv[0] * s + c[0];
        uv[1] = uv[1] * s + c[1];
      }
      obs.add(std::int32_t(p), uv[0] + n(rng), uv[1] + n(rng));
    }
    obs.end_frame();
    if (i > 0) {
      h[2] += 0.015 * extent;
      h[5] -= 0.01 * extent;
      h[0] *= 1.003;
    }
    std::copy_n(h, 9, f.homography);
    f.homography_enabled = i > 0;
    if constexpr (requires { f.k1; }) {
      f.type = type;
      f.cx = 0.01;
      f.cy = -0.01;
      f.k1 = 0;
      f.k2 = 0;
    }
    if constexpr (requires { f.huber_threshold; }) f.huber_threshold = 0.02 * extent;
  }
  obs.points = truth;
  for (std::uint64_t k = 0; k < obs.points.size(); ++k)
    obs.points[k] += (k % 2 ? 0.005 : -0.004) * extent;
  a.build(planes, no_shared_camera{}, obs.source());
}

// Row r of the problem's Jacobian is the gradient of the unit residual vector e_r.
template <class Adjuster> dense_matrix<double> jacobian_rows(Adjuster& a) {
  const std::uint64_t n = a.parameter_count(), m = a.residual_count();
  dense_matrix<double> j(m, n);
  dense_vector<double> e(m), g(n);
  for (std::uint64_t r = 0; r < m; ++r) {
    e[r] = 1;
    a.gradient(e, g);
    e[r] = 0;
    for (std::uint64_t k = 0; k < n; ++k) j(r, k) = g[k];
  }
  return j;
}

// Central differences of evaluate along plus(x, +-h e_k): the brute-force oracle.
template <class Adjuster> dense_matrix<double> central_differences(Adjuster& a,
                                                                   const dense_vector<double>& x) {
  const std::uint64_t n = a.parameter_count(), m = a.residual_count();
  dense_matrix<double> j(m, n);
  dense_vector<double> step(n), xp(n), xm(n), fp(m), fm(m);
  for (std::uint64_t k = 0; k < n; ++k) {
    const double h = 1e-6 * std::max(1.0, std::fabs(x[k]));
    step[k] = h;
    a.plus(x, step, xp);
    step[k] = -h;
    a.plus(x, step, xm);
    step[k] = 0;
    a.evaluate(xp, fp);
    a.evaluate(xm, fm);
    for (std::uint64_t r = 0; r < m; ++r) {
      // The robust mapping turns a component at -a into +a: across that jump no difference
      // quotient exists, so such an entry is marked and left out of the comparison.
      const bool jump = fp[r] * fm[r] < 0 && std::fabs(fp[r] - fm[r]) > 1e-3;
      j(r, k) = jump ? std::nan("") : (fp[r] - fm[r]) / (2 * h);
    }
  }
  return j;
}

// Largest |a - b| / (1 + |b|) over the entries.
inline double relative_difference(const dense_matrix<double>& a, const dense_matrix<double>& b) {
  double worst = 0;
  for (std::uint64_t r = 0; r < a.rows(); ++r)
    for (std::uint64_t c = 0; c < a.cols(); ++c)
      if (!std::isnan(b(r, c)))
        worst = std::max(worst, std::fabs(a(r, c) - b(r, c)) / (1 + std::fabs(b(r, c))));
  return worst;
}

inline dense_vector<double> parameters_of(const double* p, std::uint64_t n) {
  dense_vector<double> x(n);
  std::copy_n(p, n, x.data());
  return x;
}

}  // namespace panora::test
