// Synthetic bundle-adjustment scenes with known ground truth for the optimiser's tests and
// benchmark: cameras turned about the vertical axis looking at directions on the unit sphere,
// and planar frames mapping points of a common plane by homographies.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "alignment/geometry/RotationMath.h"
#include "alignment/optimisation/ObservationSource.h"

namespace panora::test {

// Observations gathered frame by frame, ready for indexed_observations.
struct scene_observations {
  std::vector<std::uint64_t> offsets{0};
  std::vector<std::int32_t> index;
  std::vector<double> positions;
  std::vector<double> points;  // initial point values (two per point)

  void add(std::int32_t point, double u, double v) {
    index.push_back(point);
    positions.push_back(u);
    positions.push_back(v);
  }
  void end_frame() { offsets.push_back(index.size()); }
  indexed_observations source() const {
    return indexed_observations(offsets, index, positions, points);
  }
};

// Camera i looks along the world direction of longitude yaw_i (latitude 0): the base rotation
// takes the world x axis onto the camera's viewing axis z (camera x = world y, camera y =
// world z), and a turn about the camera's y axis by the yaw and a small tilt follow.
inline void camera_rotation(double yaw, double pitch, double* r) {
  const double base[9] = {0, 1, 0, 0, 0, 1, 1, 0, 0};
  const double v[3] = {pitch, -yaw, 0};
  double turn[9];
  rodrigues(v, turn);
  matrix3x3_multiply(turn, base, r);
}

struct sphere_scene {
  std::vector<double> rotations;  // 9 per frame
  std::vector<double> points;     // (lon, lat) per point
};

// frames cameras whose yaws differ by step radians; count directions spread over their views
// (longitude within the yaw range widened by 0.3, latitude within 0.3).
inline sphere_scene make_sphere_scene(std::uint64_t frames, std::uint64_t count, double step,
                                      std::uint32_t seed) {
  sphere_scene s;
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> jitter(-0.05, 0.05);
  s.rotations.resize(9 * frames);
  const double middle = double(frames - 1) / 2;
  for (std::uint64_t i = 0; i < frames; ++i)
    camera_rotation(step * (double(i) - middle), jitter(rng), &s.rotations[9 * i]);
  const double half_width = step * middle + 0.3;
  std::uniform_real_distribution<double> across(-half_width, half_width), up(-0.3, 0.3);
  for (std::uint64_t p = 0; p < count; ++p) {
    s.points.push_back(across(rng));
    s.points.push_back(up(rng));
  }
  return s;
}

inline void direction(const double* point, double* d) {
  d[0] = std::cos(point[1]) * std::cos(point[0]);
  d[1] = std::cos(point[1]) * std::sin(point[0]);
  d[2] = std::sin(point[1]);
}

}  // namespace panora::test

namespace panora::test {

// Hand-written projections used to make measurements (independent of the records' code).
inline void pinhole(const double* r, double fx, double fy, double cx, double cy, double k1,
                    double k2, const double* point, double* uv, double* depth = nullptr) {
  double d[3], X[3];
  direction(point, d);
  for (int i = 0; i < 3; ++i) X[i] = r[3 * i] * d[0] + r[3 * i + 1] * d[1] + r[3 * i + 2] * d[2];
  const double x = X[0] / X[2], y = X[1] / X[2];
  const double r2 = x * x + y * y, s = 1 + k1 * r2 + k2 * r2 * r2;
  uv[0] = fx * x * s + cx;
  uv[1] = fy * y * s + cy;
  if (depth) *depth = X[2];
}

inline void homography_map(const double* h, const double* p, double* uv) {
  const double w = h[6] * p[0] + h[7] * p[1] + h[8];
  uv[0] = (h[0] * p[0] + h[1] * p[1] + h[2]) / w;
  uv[1] = (h[3] * p[0] + h[4] * p[1] + h[5]) / w;
}

// A homography that turns, scales, shifts and tilts the plane a little, by frame index.
// extent is the size of the plane's region in use (points within [-extent, extent]).
inline void frame_homography(std::uint64_t i, double* h, double extent = 100) {
  const double a = 0.05 * double(i), s = 1 + 0.03 * double(i), e = extent / 100;
  const double m[9] = {s * std::cos(a), -s * std::sin(a), 20.0 * e * double(i),
                       s * std::sin(a), s * std::cos(a), -10.0 * e * double(i),
                       1e-4 / e * double(i), -5e-5 / e * double(i), 1};
  for (int k = 0; k < 9; ++k) h[k] = m[k];
}

}  // namespace panora::test
