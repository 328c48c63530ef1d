// Planes fitted to points in space, as the levelling of rotation groups uses them on the
// cameras' viewing directions: `fit_plane` by least squares (the normal is the direction of
// least scatter about the centroid), `fit_plane_robust` by the `ransac` engine over
// three-point samples (`plane_problem`), and `fit_plane_from_points`, the minimal fit.
// A plane is a x + b y + c z + d = 0 with (a, b, c) of unit length.
//
// The levelling rotation that completes the levelling is `rotation_onto_reference_up`
// (geometry/RotationMath.h).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "alignment/geometry/Ransac.h"

namespace panora {

using point3 = std::array<double, 3>;

struct plane {
  double a = 0, b = 0, c = 0, d = 0;
};

struct plane_fit {
  std::uint64_t point_count = 0;
  bool failed = true;
  double a = 0, b = 0, c = 0, d = 0;  // written only on success
};

// Least squares: fails for two points or fewer and when the points lie near a line (the
// scatter matrix's second singular value below 1e-4) or the decomposition fails.
plane_fit fit_plane(std::span<const point3> points);

struct plane_problem {
  using item_type = point3;
  using model_type = plane;
  static constexpr std::uint64_t sample_size = 3;
  static constexpr std::uint64_t max_models = 1;

  double min_edge = 0;
  double inlier_threshold = 0;
  std::uint64_t point_count = 0;
  std::vector<point3> points;
  std::vector<std::uint32_t> inliers;  // of the best plane, bit i in word i / 32
  bool failed = true;
  double a = 0, b = 0, c = 0, d = 0;  // the best plane when not failed

  std::uint64_t size() const { return points.size(); }
  const item_type& item(std::uint64_t i) const { return points[i]; }
  // 1 plane through the sample, or 0 when a side is shorter than min_edge.
  std::uint64_t fit(const item_type* sample, model_type* models) const;
  // Point-to-plane distances: within inlier_threshold an inlier (bit set, the distance added
  // to the cost), beyond it an outlier (bit cleared, the threshold added).
  double score(const model_type& p, std::uint32_t* mask) const;
};

// 0 or 1 plane through three points: none when a side is shorter than min_edge; otherwise the
// normalised cross product of the two edges other than the shortest, and d = -normal . p0.
// Collinear points are not tested for.
std::uint64_t fit_plane_from_points(const plane_problem& problem, const point3& p0,
                                    const point3& p1, const point3& p2, plane& out);

// One robust run of the engine on a plane problem: the (problem, confidence) constructor caps
// the iterations at 1000, sizes the inlier bits to the problem and runs at once.
using plane_ransac_run = ransac<plane_problem>;

// The plane of most points within inlier_threshold, by RANSAC (at most 1000 iterations, the
// given confidence, samples with every side at least min_edge). Fails with fewer than three
// points, when no plane keeps three inliers, or when the budget runs out before the
// confidence is reached; the inlier bits are those of the best plane (all clear with fewer
// than three points). Allocation failures while building the record propagate.
plane_problem fit_plane_robust(std::span<const point3> points, double inlier_threshold,
                               double confidence, double min_edge);

}  // namespace panora
