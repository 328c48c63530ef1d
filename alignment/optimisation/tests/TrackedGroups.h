// Feature-track groups made from known scenes, for the tests of the group problems and their
// drivers: pixels of scene points through known homographies or cameras, and the tracks that
// pairwise inlier matches of those pixels give.
#pragma once

#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "alignment/linalg/SphericalAngles.h"
#include "alignment/optimisation/FeatureTracks.h"
#include "alignment/optimisation/tests/SyntheticBundles.h"

namespace panora::test {

// seen[i][p]: the pixel of scene point p in image i, or NaN when image i does not see it.
using pixel_table = std::vector<std::vector<std::array<double, 2>>>;

// A group of images whose features are the observations of scene points: image i holds one
// unmatched feature first, then one feature per point it sees. Every pair of images matches
// the points both see (inliers), so every point seen twice or more becomes a track.
struct tracked_group {
  std::vector<std::vector<feature_position>> features;
  std::vector<feature_pointer_list> lists;
  std::vector<std::vector<std::int64_t>> feature_of;  // [image][point], -1 when not seen
  std::unique_ptr<feature_tracks> tracks;

  explicit tracked_group(const pixel_table& seen) {
    const std::size_t frames = seen.size(), points = seen[0].size();
    features.resize(frames);
    lists.resize(frames);
    feature_of.assign(frames, std::vector<std::int64_t>(points, -1));
    for (std::size_t i = 0; i < frames; ++i) {
      features[i].push_back({-5000, -5000});
      for (std::size_t p = 0; p < points; ++p) {
        if (std::isnan(seen[i][p][0])) continue;
        feature_of[i][p] = std::int64_t(features[i].size());
        features[i].push_back({seen[i][p][0], seen[i][p][1]});
      }
      for (const feature_position& f : features[i]) lists[i].push_back(&f);
    }
    std::vector<const feature_pointer_list*> sets;
    for (const auto& l : lists) sets.push_back(&l);
    tracks = std::make_unique<feature_tracks>(sets);
    for (std::size_t i = 0; i < frames; ++i)
      for (std::size_t k = i + 1; k < frames; ++k) {
        std::vector<feature_match> m;
        for (std::size_t p = 0; p < points; ++p)
          if (feature_of[i][p] >= 0 && feature_of[k][p] >= 0)
            m.push_back({std::uint64_t(feature_of[i][p]), std::uint64_t(feature_of[k][p]), 0, 1});
        tracks->set_pair_matches(i, k, m);
      }
    tracks->build_track_ids();
  }
};

// Images 0-3 of 80 points of a plane in [-extent, extent]^2 through frame_homography, with
// noise (noise_pixels at extent 100, scaled with the extent); the radial kinds (extent 1)
// distort about (0.03, -0.02) with k = (0.05, -0.01). Every fifth point is missed by image 3;
// with outliers four observations of image 2 are moved by 5 Huber thresholds.
inline pixel_table plane_pixels(double extent, bool radial, bool outliers, std::uint32_t seed,
                                double noise_pixels = 0.02) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> spread(-extent, extent);
  std::normal_distribution<double> noise(0, noise_pixels * extent / 100);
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
        const double r2 = uv[0] * uv[0] + uv[1] * uv[1], g = 1 + 0.05 * r2 - 0.01 * r2 * r2;
        uv[0] = uv[0] * g + 0.03;
        uv[1] = uv[1] * g - 0.02;
      }
      seen[i][p] = {uv[0] + noise(rng), uv[1] + noise(rng)};
      if (i == 3 && p % 5 == 0) seen[i][p] = {NAN, NAN};
      if (outliers && i == 2 && p % 20 == 1) seen[i][p][0] += 0.1 * extent;
    }
  }
  return seen;
}

struct rotation_scene {
  std::vector<double> rotations;  // camera 0 is the identity
  std::vector<double> points;     // (azimuth, elevation) in camera 0's frame
};

// Four cameras 0.4 rad apart; camera 0's frame is the common frame.
inline rotation_scene make_rotation_scene(std::uint64_t frames, std::uint64_t count) {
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
    cartesian_to_spherical(w[0], w[1], w[2], el, az);
    out.points.push_back(az);
    out.points.push_back(el);
  }
  return out;
}

inline pixel_table sphere_pixels(const rotation_scene& s, double k1, double k2, double noise,
                          std::uint32_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> n(0, noise);
  const std::size_t frames = s.rotations.size() / 9, points = s.points.size() / 2;
  pixel_table seen(frames, std::vector<std::array<double, 2>>(points));
  for (std::size_t i = 0; i < frames; ++i)
    for (std::size_t p = 0; p < points; ++p) {
      double uv[2], depth;
      pinhole(&s.rotations[9 * i], 800, 800, 4, -3, k1, k2, &s.points[2 * p], uv, &depth);
      const double x = (uv[0] - 4) / 800, y = (uv[1] + 3) / 800;
      if (depth > 0.3 && std::fabs(x) < 0.8 && std::fabs(y) < 0.8)
        seen[i][p] = {uv[0] + n(rng), uv[1] + n(rng)};
      else
        seen[i][p] = {NAN, NAN};
    }
  return seen;
}

// The start of camera i: turned a little and with focal length 808.
inline void perturbed_rotation(const rotation_scene& s, std::uint64_t i, double* r) {
  if (i == 0) {
    std::copy_n(&s.rotations[0], 9, r);
    return;
  }
  double turn[9];
  const double v[3] = {0.01, -0.015, 0.008};
  rodrigues(v, turn);
  matrix3x3_multiply(turn, &s.rotations[9 * i], r);
}

inline double rotation_gap(const double* a, const double* b) {
  double worst = 0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0;
      for (int k = 0; k < 3; ++k) s += a[3 * k + i] * b[3 * k + j];
      worst = std::max(worst, std::fabs(s - (i == j ? 1 : 0)));
    }
  return worst;
}

// The fisheye lens r = -5 t^3 + 10 t^2 + 700 t about (3, -2), written out here; rays more than
// 1.2 rad off the axis, or nearly sideways, are not seen.
inline pixel_table fisheye_pixels(const rotation_scene& s) {
  const std::size_t frames = s.rotations.size() / 9, points = s.points.size() / 2;
  pixel_table seen(frames, std::vector<std::array<double, 2>>(points));
  for (std::size_t i = 0; i < frames; ++i)
    for (std::size_t p = 0; p < points; ++p) {
      double d[3], X[3];
      direction(&s.points[2 * p], d);
      const double* r = &s.rotations[9 * i];
      for (int a = 0; a < 3; ++a) X[a] = r[3 * a] * d[0] + r[3 * a + 1] * d[1] + r[3 * a + 2] * d[2];
      const double rho = std::hypot(X[0], X[1]), t = std::atan2(rho, X[2]);
      if (X[2] <= 0.2 || t > 1.2) {
        seen[i][p] = {NAN, NAN};
        continue;
      }
      const double q = -5 * t * t * t + 10 * t * t + 700 * t;
      seen[i][p] = {X[0] / rho * q + 3, X[1] / rho * q - 2};
    }
  return seen;
}

}  // namespace panora::test
