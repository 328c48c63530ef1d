/*
 * Works on the rotations of one group: places its images on the output cylinder, levels the group
 * by an estimated vertical, picks an orientation from placement counts and unwraps azimuths.
 * Placement and unwrapping share one pattern, a breadth-first walk from the reference in which
 * each image takes its angle branch from its parent, so neighbours do not jump by a full turn.
 * Both levelling routes estimate a vertical and turn every rotation by one common matrix, which
 * leaves the relative rotations unchanged. Levelling reports trouble through its failed flag,
 * while placement and unwrapping throw when there are fewer records than images.
 */
#include "alignment/aligner/GroupOrientation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include <boost/graph/breadth_first_search.hpp>

#include "alignment/geometry/CylinderMapping.h"
#include "alignment/geometry/Ransac.h"
#include "alignment/geometry/RobustProblems.h"
#include "alignment/geometry/RotationMath.h"
#include "alignment/linalg/DenseMatrix.h"
#include "alignment/linalg/PointNormalisation.h"
#include "alignment/linalg/SphericalAngles.h"
#include "alignment/linalg/Svd.h"
#include "alignment/optimisation/PlaneFits.h"

namespace panora {
namespace {

constexpr double kPi = 3.141592653589793;

// Calls f(parent, child) on every tree edge of a breadth-first walk from root.
template <class F> struct tree_edge_visitor : boost::default_bfs_visitor {
  // Held by pointer because the graph library passes visitors by value; every copy then calls the
  // same function object.
  F* f = nullptr;
  template <class Edge, class Graph> void tree_edge(Edge e, const Graph& g) const {
    (*f)(std::uint64_t(boost::source(e, g)), std::uint64_t(boost::target(e, g)));
  }
};

// An edge is reported when its child is discovered, before the child's own edges are examined.
// Callbacks can therefore rely on the parent's result being final. A root outside the graph makes
// no calls.
template <class F> void walk_tree(const view_graph_type& g, std::uint64_t root, F f) {
  if (root >= boost::num_vertices(g)) return;
  tree_edge_visitor<F> visitor;
  visitor.f = &f;
  boost::breadth_first_search(g, boost::vertex(root, g), boost::visitor(visitor));
}

const double* rotation_of(std::span<const double> rotations, std::uint64_t k) {
  return rotations.data() + 9 * k;
}

// Row-major r^T v.
void transpose_times(const double* r, const double* v, double* out) {
  // Dots v with each column of r. As r is a rotation, its transpose is its inverse, so this takes
  // a group direction back into camera coordinates.
  for (int i = 0; i < 3; ++i) out[i] = r[i] * v[0] + r[3 + i] * v[1] + r[6 + i] * v[2];
}

void check_sizes(std::uint64_t n, std::span<const image_extent> sizes,
                 std::span<const double> rotations, std::uint64_t per_image, const char* what) {
  if (sizes.size() < n || rotations.size() < 9 * n || per_image < n)
    throw std::invalid_argument(std::string(what) + "(): fewer records than images");
}

// C R_i for every rotation.
std::vector<double> turned(const double* c, std::span<const double> rotations) {
  std::vector<double> out(rotations.size());
  for (std::uint64_t i = 0; i < rotations.size() / 9; ++i)
    matrix3x3_multiply(c, rotations.data() + 9 * i, out.data() + 9 * i);
  return out;
}

// Cameras panned at a constant tilt have viewing directions on a cone, whose tips lie in a plane
// across the cone's axis. The plane's normal therefore gives the vertical even when the cameras
// look up or down.
levelled_rotations level_by_plane(std::span<const double> rotations, std::uint64_t reference,
                                  double threshold) {
  levelled_rotations result;
  try {
    const std::uint64_t n = rotations.size() / 9;
    // Three points are the fewest that fix a plane.
    if (n <= 2 || reference >= n) return result;
    std::vector<point3> directions(n);
    for (std::uint64_t i = 0; i < n; ++i) {
      const double* r = rotation_of(rotations, i);
      directions[i] = {r[2], r[5], r[8]};
    }
    const plane_problem robust = fit_plane_robust(directions, threshold, 0.995, 1e-6);
    if (robust.failed) return result;
    std::vector<point3> inliers;
    for (std::uint64_t i = 0; i < n; ++i)
      if (test_bit(robust.inliers.data(), i)) inliers.push_back(directions[i]);
    // The refit uses inliers only, so outlying directions cannot pull it. If it fails, the robust
    // plane's normal stays in use.
    const plane_fit refined = fit_plane(inliers);
    double v[3] = {robust.a, robust.b, robust.c};
    if (!refined.failed) {
      v[0] = refined.a;
      v[1] = refined.b;
      v[2] = refined.c;
    }
    const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // Only the normal's direction matters here, so it is scaled to unit length before the turn is
    // computed.
    for (double& x : v) x /= length;
    double c[9];
    rotation_onto_reference_up(c, n, rotations.data(), reference, v);
    result.rotations = turned(c, rotations);
    result.failed = false;
  } catch (...) {
    result.failed = true;
  }
  return result;
}

// The azimuth walk: project the child's viewing direction into the parent's image, clamp,
// back-project, and take the child's azimuth near the parent's through that point.
template <class Project, class Unproject>
void unwrap_azimuths(const view_graph_type& graph, std::uint64_t reference,
                     std::span<const image_extent> sizes, std::span<const double> rotations,
                     std::span<double> azimuths, Project project, Unproject unproject) {
  const std::uint64_t n = boost::num_vertices(graph);
  if (reference >= n) return;
  if (sizes.size() < n || rotations.size() < 9 * n || azimuths.size() < n)
    throw std::invalid_argument("unwrap_group_azimuths(): fewer records than images");
  const double* r = rotation_of(rotations, reference);
  double az;
  double elevation;
  cartesian_to_spherical(r[8], r[2], r[5], elevation, az);
  while (az + kPi < 0) az += 2 * kPi;
  while (az - kPi >= 0) az -= 2 * kPi;
  // The reference fixes the branch: every other azimuth is unwrapped relative to this one along
  // the tree.
  azimuths[reference] = az;
  walk_tree(graph, reference, [&](std::uint64_t u, std::uint64_t v) {
    const double* ru = rotation_of(rotations, u);
    const double* rv = rotation_of(rotations, v);
    const double d[3] = {rv[2], rv[5], rv[8]};
    double in_u[3];
    // The child's viewing direction in the parent's camera coordinates.
    transpose_times(ru, d, in_u);
    double pixel[2];
    project(u, in_u, pixel);
    pixel[0] = std::clamp(pixel[0], 0.0, sizes[u].width);
    pixel[1] = std::clamp(pixel[1], 0.0, sizes[u].height);
    double ray[3], back[3];
    unproject(u, pixel, ray);
    matrix3x3_times_vector(ru, ray, back);
    // Goes in two steps through a point inside the parent's image. With a parent azimuth of 3.0, a
    // point at -3.0 becomes 3.283, and a child at -2.8 then becomes 3.483 instead of falling a
    // turn behind.
    const double through = wrap_angle_near(std::atan2(back[0], back[2]), azimuths[u]);
    azimuths[v] = wrap_angle_near(std::atan2(d[0], d[2]), through);
  });
}

}  // namespace

placement_bounds union_bounds(const placement_bounds& a, const placement_bounds& b) {
  return {std::min(a[0], b[0]), std::min(a[1], b[1]), std::max(a[2], b[2]), std::max(a[3], b[3])};
}

void place_child_image(std::uint64_t parent, std::uint64_t child,
                       std::span<const image_extent> sizes, std::span<const double> rotations,
                       std::span<const camera_parameters> intrinsics,
                       std::span<placement_bounds> bounds, std::vector<bool>& placed) {
  // An unplaced parent has no bounds to unwrap against, so the failure passes down its whole
  // subtree.
  if (!placed[parent]) {
    placed[child] = false;
    return;
  }
  const camera_parameters& cp = intrinsics[parent];
  const double* rp = rotation_of(rotations, parent);
  const double* rc = rotation_of(rotations, child);
  // The point of the parent image towards the child's viewing direction.
  const double d[3] = {rc[2], rc[5], rc[8]};
  double x[3];
  transpose_times(rp, d, x);
  // The principal point stands when the direction is exactly opposite to the parent's view and so
  // favours no side.
  double ax = cp.cx, ay = cp.cy;
  if (x[2] > 0) {
    ax = cp.fx * x[0] / x[2] + cp.cx;
    ay = cp.fy * x[1] / x[2] + cp.cy;
  } else if (x[0] != 0 || x[1] != 0) {
    // Behind the parent: towards the side where the direction leaves its image.
    const double far = 1e9;
    // The perspective division would mirror a point behind the camera, so the sideways components
    // are scaled up instead and the clamp below brings them to the border. For x = (0.5, 0, -0.8),
    // ax ends at the right edge and ay starts from cy.
    ax = cp.cx + far * x[0];
    ay = cp.cy + far * x[1];
  }
  // The last pixel is width - 1, and std::clamp needs its upper bound not below the lower, so both
  // image sides must be at least 1.
  ax = std::clamp(ax, 0.0, sizes[parent].width - 1);
  ay = std::clamp(ay, 0.0, sizes[parent].height - 1);
  double theta, h;
  image_to_cylinder(rp, ax, ay, cp.fx, cp.fy, cp.cx, cp.cy, theta, h);
  // Puts the angle on the parent's branch. With a parent theta_min of 3.0, an angle of -3.1
  // becomes 3.183, and the child's window below is centred there.
  theta = wrap_angle_within_pi(theta, bounds[parent][0]);
  const camera_parameters& cc = intrinsics[child];
  const CylinderBounds b = image_rect_to_cylinder_bounds(
      0, 0, sizes[child].width - 1, sizes[child].height - 1, rc, cc.fx, cc.fy, cc.cx, cc.cy,
      theta - kPi, theta + kPi);
  // The child's bounds entry is left untouched here, so entries are meaningful only where the flag
  // is set.
  if (!b.ok) {
    placed[child] = false;
    return;
  }
  bounds[child] = {b.theta_min, b.h_min, b.theta_max, b.h_max};
  placed[child] = true;
}

std::uint64_t count_placed_images(const view_graph_type& graph, std::uint64_t reference,
                                  std::span<const image_extent> sizes,
                                  std::span<const double> rotations,
                                  std::span<const camera_parameters> intrinsics,
                                  std::span<placement_bounds> bounds, std::vector<bool>& placed) {
  const std::uint64_t n = boost::num_vertices(graph);
  // The smaller of the two counts is passed, so one check covers both the intrinsics and the
  // bounds.
  check_sizes(n, sizes, rotations, std::min<std::uint64_t>(intrinsics.size(), bounds.size()),
              "count_placed_images");
  placed.assign(n, false);
  if (reference >= n) return 0;
  const camera_parameters& c = intrinsics[reference];
  constexpr double kLargest = std::numeric_limits<double>::max();
  // There is no parent angle to stay near, so the window is left open; the branch found here is
  // the one the others follow.
  const CylinderBounds b = image_rect_to_cylinder_bounds(
      0, 0, sizes[reference].width - 1, sizes[reference].height - 1,
      rotation_of(rotations, reference), c.fx, c.fy, c.cx, c.cy, -kLargest, kLargest);
  if (!b.ok) return 0;
  bounds[reference] = {b.theta_min, b.h_min, b.theta_max, b.h_max};
  placed[reference] = true;
  walk_tree(graph, reference, [&](std::uint64_t parent, std::uint64_t child) {
    place_child_image(parent, child, sizes, rotations, intrinsics, bounds, placed);
  });
  // Images in parts of the graph the walk does not reach still carry the false set at the start,
  // so they are not counted.
  return std::uint64_t(std::count(placed.begin(), placed.end(), true));
}

// A camera held without roll keeps its x axis horizontal however it pans or tilts. The x axes of
// such a group lie in one plane through the origin, and the normal of that plane is the vertical.
levelling_result level_by_x_axes(std::span<const double> rotations, std::uint64_t reference,
                                 double threshold) {
  levelling_result result;
  result.threshold = threshold;
  try {
    const std::uint64_t n = rotations.size() / 9;
    if (n <= 1 || reference >= n) return result;
    great_circle_problem problem;
    problem.threshold = threshold;
    for (std::uint64_t i = 0; i < n; ++i) {
      const double* r = rotation_of(rotations, i);
      // Column 0 of the row-major matrix, the camera's x axis in group coordinates.
      result.x_axes.push_back({r[0], r[3], r[6]});
      problem.directions.push_back({r[0], r[3], r[6]});
    }
    ransac<great_circle_problem> engine;
    engine.max_iterations = 1000;
    engine.confidence = 0.995;
    // One bit per image, packed into words; the vector must be sized before the run.
    engine.inliers.assign(bit_words(n), 0);
    // A true return means failure. The result then keeps its failed flag but already carries the x
    // axes and the threshold.
    if (engine.run(problem)) return result;
    result.inliers = engine.inliers;
    dense_matrix<double> scatter(3, 3);
    for (std::uint64_t i = 0; i < n; ++i) {
      if (!test_bit(result.inliers.data(), i)) continue;
      const auto& v = result.x_axes[i];
      // Sums v v^T over the inliers. The direction in which this sum is smallest is the one most
      // nearly perpendicular to all of them.
      for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) scatter(a, b) += v[a] * v[b];
    }
    const svd<double> decomposition(scatter);
    double* vertical = result.vertical;
    // A tiny second singular value means the inlier axes lie almost along one line, which leaves
    // the normal undetermined. Two axes of (1, 0, 0) give singular values 2, 0, 0, so the robust
    // model's vertical is used instead.
    if (decomposition.failed || decomposition.s[1] < 1e-4) {
      for (int a = 0; a < 3; ++a) vertical[a] = engine.model[a];
    } else {
      for (int a = 0; a < 3; ++a) vertical[a] = decomposition.vt(2, a);
    }
    double c[9];
    rotation_onto_reference_up(c, n, rotations.data(), reference, vertical);
    result.rotations = turned(c, rotations);
    result.failed = false;
  } catch (...) {
    result.failed = true;
  }
  return result;
}

levelled_rotations level_by_viewing_directions(std::span<const double> rotations,
                                               std::uint64_t reference) {
  return level_by_plane(rotations, reference, 0.1);
}

levelled_rotations level_rotations_robust(std::span<const double> rotations,
                                          std::uint64_t reference, double threshold) {
  return level_by_plane(rotations, reference, threshold);
}

// Counts (5, 5, 5) give 1, (5, 4, 6) give 2, and (5, -1, 5) give 2, since a failed first
// hypothesis leaves the choice at 0.
int choose_orientation(std::uint64_t unlevelled, std::int64_t first, std::int64_t second) {
  int choice = 0;
  std::int64_t best = std::int64_t(unlevelled);
  if (first >= 0 && first >= best) {
    choice = 1;
    best = first;
  }
  if (second >= 0 && (second > best || (second == best && choice == 0))) choice = 2;
  return choice;
}

void unwrap_group_azimuths(const view_graph_type& graph, std::uint64_t reference,
                           std::span<const image_extent> sizes, std::span<const double> rotations,
                           std::span<const camera_parameters> intrinsics,
                           std::span<double> azimuths) {
  // Checked here because the lambdas index intrinsics directly; the shared walk checks the other
  // arrays.
  if (intrinsics.size() < boost::num_vertices(graph))
    throw std::invalid_argument("unwrap_group_azimuths(): fewer records than images");
  unwrap_azimuths(
      graph, reference, sizes, rotations, azimuths,
      [&](std::uint64_t u, const double* x, double* pixel) {
        const camera_parameters& c = intrinsics[u];
        pixel[0] = c.fx * x[0] / x[2] + c.cx;
        pixel[1] = c.fy * x[1] / x[2] + c.cy;
      },
      [&](std::uint64_t u, const double* pixel, double* ray) {
        const camera_parameters& c = intrinsics[u];
        ray[0] = (pixel[0] - c.cx) / c.fx;
        ray[1] = (pixel[1] - c.cy) / c.fy;
        // The ray is not normalised, since only the ratio of its components enters the azimuth.
        ray[2] = 1;
      });
}

void unwrap_fisheye_group_azimuths(const view_graph_type& graph, std::uint64_t reference,
                                   std::span<const image_extent> sizes,
                                   std::span<const double> rotations,
                                   std::span<const fisheye_lens> lenses,
                                   std::span<double> azimuths) {
  if (lenses.size() < boost::num_vertices(graph))
    throw std::invalid_argument("unwrap_fisheye_group_azimuths(): fewer records than images");
  unwrap_azimuths(
      graph, reference, sizes, rotations, azimuths,
      [&](std::uint64_t u, const double* x, double* pixel) { lens_project(lenses[u].lens, x, pixel); },
      [&](std::uint64_t u, const double* pixel, double* ray) {
        // The angle limit stays below a right angle, so the ray can be written with a third
        // component of 1 and finite first two.
        fisheye_unproject(pixel[0], pixel[1], lenses[u].lens, lenses[u].lens + 3, ray[0], ray[1],
                          1.5697963267949);
        ray[2] = 1;
      });
}

double widest_view_angle(std::span<const double> rotations, std::uint64_t reference) {
  const std::uint64_t n = rotations.size() / 9;
  if (reference >= n) return 0;
  const double* r = rotation_of(rotations, reference);
  double widest = 0;
  for (std::uint64_t k = 0; k < n; ++k) {
    if (k == reference) continue;
    const double* q = rotation_of(rotations, k);
    // The dot product of the two viewing directions, which is the cosine of the angle between
    // them.
    const double c = r[2] * q[2] + r[5] * q[5] + r[8] * q[8];
    // Rounding can push the cosine slightly past 1 or -1, where acos gives NaN. std::max would
    // then keep the old value, and a view opposite to the reference could be lost.
    widest = std::max(widest, std::acos(std::clamp(c, -1.0, 1.0)));
  }
  return widest;
}

}  // namespace panora
