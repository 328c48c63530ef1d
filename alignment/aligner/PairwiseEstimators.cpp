/*
 * Estimates how two overlapping images relate from their matched points, first robustly and then
 * by refinement. The RANSAC entry points return a homography or a rotation together with a bit
 * mask of inliers, one bit per match in 32-bit words. Such a mask and a starting rotation feed
 * refine_pair, the template behind the camera refinements, which adjusts two cameras over the
 * marked matches. Results keep one direction: side b is carried onto side a, for points by the
 * homography and for rays by the rotation. Wrong list lengths throw in the RANSAC functions but
 * come back as a failed result from the refinements.
 */
#include "alignment/aligner/PairwiseEstimators.h"

#include <cmath>
#include <stdexcept>

#include "alignment/geometry/Ransac.h"
#include "alignment/geometry/RobustProblems.h"
#include "alignment/geometry/RotationMath.h"
#include "alignment/optimisation/CameraBuilders.h"
#include "alignment/optimisation/GroupDrivers.h"

namespace panora {
namespace {

// Samples of K matches for the minimal homography solvers, scored on the symmetric transfer
// error (a model that cannot be inverted makes every match an outlier).
template <std::uint64_t K> struct homography_sample_problem {
  // One match as two pointers to x, y pairs. The coordinates are not copied, so they must outlive
  // the problem.
  struct item_type {
    const double* a;
    const double* b;
  };
  using model_type = h_matrix_2d;
  static constexpr std::uint64_t sample_size = K;
  static constexpr std::uint64_t max_models = 1;

  // Both sides must have the same length, since b is indexed up to the size of a;
  // estimate_homography_ransac checks this first.
  homography_sample_problem(const ransac_options& o, point_list a_side, point_list b_side,
                            std::int32_t model_type_code)
      : options(o), a(a_side), b(b_side), type(model_type_code), errors(a_side.size()) {
    items.reserve(a.size());
    for (std::uint64_t i = 0; i < a.size(); ++i) items.push_back({a[i], b[i]});
  }

  std::uint64_t size() const { return items.size(); }
  const item_type& item(std::uint64_t i) const { return items[i]; }

  // Solves for the motion from side b (source) to side a (destination). Returns the number of
  // models written: 0 when the solver reports no solution for the sample, otherwise 1.
  std::uint64_t fit(const item_type* sample, model_type* models) const {
    const double* destination[K];
    const double* source[K];
    for (std::uint64_t i = 0; i < K; ++i) {
      destination[i] = sample[i].a;
      source[i] = sample[i].b;
    }
    // The model needs its type set before the solver runs, as the type decides which kind of
    // homography is wanted.
    models[0].identity(type);
    return estimate_h_matrix_minimal(destination, source, models[0]) ? 1 : 0;
  }

  double score(const model_type& h, std::uint32_t* mask) const {
    // A model that cannot be inverted gives every match the threshold: all outliers.
    symmetric_transfer_errors(a, b, h, options.residual_threshold, errors);
    std::uint64_t count = 0;
    return score_residuals(options, errors, mask, count);
  }

  // Held by reference, so the options must live as long as the problem.
  const ransac_options& options;
  point_list a, b;
  std::int32_t type;
  std::vector<item_type> items;
  // Scratch space that score reuses to avoid an allocation per model. As score overwrites it
  // although const, one problem object must not be scored from two threads at once.
  mutable std::vector<double> errors;
};

// On entry h supplies only the type to estimate. h and inliers are written at the very end, so a
// false return leaves both unchanged.
template <std::uint64_t K>
bool run_homography_ransac(const ransac_options& options, point_list a, point_list b,
                           std::vector<std::uint32_t>& inliers, h_matrix_2d& h) {
  const homography_sample_problem<K> problem(options, a, b, h.type);
  ransac<homography_sample_problem<K>> engine;
  engine.max_iterations = options.max_iterations;
  engine.confidence = options.confidence;
  engine.inliers.assign(bit_words(a.size()), 0);
  // run returns true when it fails, the opposite of this function's own result.
  if (engine.run(problem)) return false;
  h_matrix_2d best = engine.model;
  std::vector<std::uint32_t> bits = engine.inliers;
  // The best sample's model fitted again over all its inliers, kept when it scores lower.
  h_matrix_2d refit = best;
  if (estimate_h_matrix_least_squares(a, b, bits, refit)) {
    // The refit is scored into its own mask, so a rejected refit leaves best paired with the bits
    // that belong to it.
    std::vector<std::uint32_t> refit_bits(bits.size(), 0);
    if (problem.score(refit, refit_bits.data()) < engine.score) {
      best = refit;
      bits.swap(refit_bits);
    }
  }
  h = best;
  inliers.swap(bits);
  return true;
}

// The fixed orientation of camera A in the pair adjustment: its optical axis along the common
// frame's x axis, so that the structure points lie near the equator of their
// (longitude, latitude) parameters, away from the poles where longitude degenerates.
constexpr double kFirstCamera[9] = {0, 1, 0, 0, 0, 1, 1, 0, 0};

template <class Camera>
void make_camera(Camera& out, const double* rotation, const camera_parameters& c,
                 std::int32_t type, bool enabled, double threshold) {
  const camera_intrinsics values{c.fx, c.fy, c.cx, c.cy, c.k1, c.k2, type};
  camera_model_from_rotation(out, rotation, values, type, enabled);
  // The threshold is touched only for robust cameras, so a plain camera type needs no such member.
  if constexpr (Camera::robust) out.huber_threshold = threshold;
}

camera_parameters parameters_of(const camera_model& c) {
  camera_parameters p;
  p.fx = c.intrinsics.fx;
  p.fy = c.intrinsics.fy;
  p.cx = c.intrinsics.cx;
  p.cy = c.intrinsics.cy;
  p.k1 = c.intrinsics.k1;
  p.k2 = c.intrinsics.k2;
  return p;
}

// Adjusts both cameras and the rotation over the matches marked in mask. Failures are reported
// through the result and not thrown: an early return hands it back as constructed, and failed is
// cleared only after the other fields are written.
template <class Camera>
camera_pair_refinement refine_pair(point_list a, point_list b, inlier_mask mask,
                                   const camera_parameters& first,
                                   const camera_parameters& second, const double* rotation,
                                   std::int32_t type, double threshold) {
  camera_pair_refinement result;
  try {
    const std::uint64_t total = a.size();
    // The mask needs a bit for every match: 70 matches take 3 words, as 2 words hold only 64. Side
    // b may be longer than a; its extra points are ignored.
    if (b.size() < total || mask.size() * 32 < total) return result;
    std::uint64_t n = 0;
    // The problem is sized when it is constructed, so the marked matches are counted first; the
    // filling loop below then uses exactly n slots.
    for (std::uint64_t i = 0; i < total; ++i) n += mask_bit(mask, i);
    // Camera B's rotation carries common directions d to R^T Q d, so that its rays reach
    // camera A's through R.
    double rt[9], second_rotation[9];
    matrix3x3_transpose(rotation, rt);
    matrix3x3_multiply(rt, kFirstCamera, second_rotation);
    Camera c0, c1;
    // Camera A is passed as not enabled and B as enabled. Turning both cameras and the structure
    // together changes no projection, so one orientation has to be held still.
    make_camera(c0, kFirstCamera, first, type, false, threshold);
    make_camera(c1, second_rotation, second, type, true, threshold);
    // The shared block starts at the mean of what the type shares (nothing for type 7).
    camera_intrinsics shared;
    average_shared_intrinsics(shared, c0.intrinsics, c1.intrinsics, type);
    pair_problem<Camera> problem(n, shared, c0, c1);
    std::uint64_t k = 0;
    for (std::uint64_t i = 0; i < total; ++i) {
      if (!mask_bit(mask, i)) continue;
      // The direction of A's point: Q^T (u, v, 1) = (1, u, v) in the common frame.
      const double u = (a[i][0] - first.cx) / first.fx, v = (a[i][1] - first.cy) / first.fy;
      // Stores longitude and latitude. With focal length 1000 and centre (500, 500), the point
      // (1500, 500) gives u = 1, v = 0, hence longitude pi/4 and latitude 0. The distortion terms
      // k1 and k2 are not undone here, so this is only a starting value.
      problem.structure()[2 * k] = std::atan2(u, 1.0);
      problem.structure()[2 * k + 1] = std::asin(v / std::sqrt(1 + u * u + v * v));
      problem.pair_observations()[2 * k] = a[i][0];
      problem.pair_observations()[2 * k + 1] = a[i][1];
      problem.second_observations()[2 * k] = b[i][0];
      problem.second_observations()[2 * k + 1] = b[i][1];
      // k advances only for marked matches, keeping structure and both observation arrays dense
      // and aligned on the same match.
      ++k;
    }
    sparse_bundle_adjuster2<Camera> adjuster;
    run_pair_adjustment(adjuster, problem, Camera::robust ? 2 : 0);
    if (adjuster.failed || adjuster.frames.size() != 2) return result;
    const camera_model& r0 = adjuster.frames[0];
    const camera_model& r1 = adjuster.frames[1];
    // Written as !(x > 0) so that a NaN focal length is refused along with zero and negative ones.
    if (!(r0.intrinsics.fx > 0) || !(r0.intrinsics.fy > 0) || !(r1.intrinsics.fx > 0) ||
        !(r1.intrinsics.fy > 0))
      return result;
    result.first = parameters_of(r0);
    result.second = parameters_of(r1);
    // R = C_A C_B^T.
    double c1t[9];
    // With the starting rotations this product is Q (R^T Q)^T = R, so the refined rotation has the
    // same direction as the input: rays of B into rays of A.
    matrix3x3_transpose(r1.rotation, c1t);
    matrix3x3_multiply(r0.rotation, c1t, result.rotation);
    result.failed = false;
  } catch (...) {
    // An exception may come from the allocations or from the adjustment itself; callers see the
    // same failed flag as for a refused result.
    result.failed = true;
  }
  return result;
}

}  // namespace

// Copies the matches into one block, side a first, and builds the pointer lists over it. With 3
// matches a fills positions 0 to 5 and b 6 to 11, so b[1] points at position 8.
pair_points::pair_points(const matched_point_lists& lists) {
  const std::size_t n = lists.a.size();
  if (lists.b.size() != n)
    throw std::invalid_argument("pair_points::pair_points(): the two sides differ in length");
  coordinates.resize(4 * n);
  a.reserve(n);
  b.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    coordinates[2 * i] = lists.a[i]->x;
    coordinates[2 * i + 1] = lists.a[i]->y;
    coordinates[2 * n + 2 * i] = lists.b[i]->x;
    coordinates[2 * n + 2 * i + 1] = lists.b[i]->y;
  }
  // The pointers are taken once coordinates has its final size; resizing it later could move the
  // block and leave them dangling.
  for (std::size_t i = 0; i < n; ++i) {
    a.push_back(&coordinates[2 * i]);
    b.push_back(&coordinates[2 * n + 2 * i]);
  }
}

// Residuals are compared with twice the squared distance, so an inlier distance of 3 gives a
// threshold of 18.
ransac_options::ransac_options(double inlier_distance)
    : residual_threshold(2 * inlier_distance * inlier_distance) {}

double score_residuals(const ransac_options& options, std::span<const double> residuals,
                       std::uint32_t* bits, std::uint64_t& inlier_count) {
  double score = 0;
  inlier_count = 0;
  for (std::uint64_t i = 0; i < residuals.size(); ++i) {
    const double r = residuals[i];
    // The comparison is strict, so a residual equal to the threshold is an outlier;
    // homography_sample_problem::score depends on this for models without an inverse. A NaN
    // residual also lands in the outlier branch.
    if (r < options.residual_threshold) {
      assign_bit(bits, i, true);
      ++inlier_count;
      if (options.weighted_score) score += r / options.residual_threshold;
    } else {
      // Outlier bits are cleared explicitly, so a mask reused from an earlier model keeps no stale
      // inliers.
      assign_bit(bits, i, false);
      score += 1;
    }
  }
  return score;
}

// Recounts from the mask over the first point_count bits. A mask too short for the points, such as
// one word for 40, gives 0 and is not read.
void count_inliers(robust_estimate& estimate) {
  estimate.inlier_count =
      estimate.inliers.size() * 32 >= estimate.point_count
          ? count_bits(estimate.inliers.data(), estimate.point_count)
          : 0;
}

bool estimate_homography_ransac(const ransac_options& options, point_list a_side,
                                point_list b_side, std::vector<std::uint32_t>& inliers,
                                h_matrix_2d& h) {
  const unsigned k = h_matrix_2d_base::number_of_minimum_points(h.type);
  if (b_side.size() != a_side.size())
    throw std::invalid_argument(
        "estimate_homography_ransac(): the two point lists differ in length");
  // The sample size is a template parameter, so the number known at run time has to select one of
  // four instantiations; a value outside 1 to 3 takes the four-point one.
  switch (k) {
    case 1: return run_homography_ransac<1>(options, a_side, b_side, inliers, h);
    case 2: return run_homography_ransac<2>(options, a_side, b_side, inliers, h);
    case 3: return run_homography_ransac<3>(options, a_side, b_side, inliers, h);
    default: return run_homography_ransac<4>(options, a_side, b_side, inliers, h);
  }
}

// Estimates the rotation between two images that share one centre, and returns focal lengths read
// from the winning model, not the ones passed in.
rotation_estimate estimate_rotation_ransac(point_list a_side, point_list b_side, double focal_a,
                                           double focal_b, const double* centre,
                                           double inlier_distance, double confidence) {
  rotation_estimate result;
  if (b_side.size() != a_side.size())
    throw std::invalid_argument("estimate_rotation_ransac(): the two point lists differ in length");
  rotation_pair_problem problem;
  problem.correspondences.reserve(a_side.size());
  for (std::uint64_t i = 0; i < a_side.size(); ++i)
    problem.correspondences.push_back({a_side[i][0], a_side[i][1], b_side[i][0], b_side[i][1]});
  problem.length1 = focal_a;
  problem.length2 = focal_b;
  problem.centre1[0] = problem.centre2[0] = centre[0];
  problem.centre1[1] = problem.centre2[1] = centre[1];
  // The same rule as the ransac_options constructor, so one inlier distance means the same
  // threshold for both estimators.
  problem.threshold = 2 * inlier_distance * inlier_distance;
  ransac<rotation_pair_problem> engine;
  engine.max_iterations = 1000;
  engine.confidence = confidence;
  engine.inliers.assign(bit_words(a_side.size()), 0);
  engine.run(problem);
  // The mask is copied before the failure test, so the caller receives it even when no rotation
  // was found.
  result.inliers = engine.inliers;
  if (engine.failed) return result;
  result.failure = 0;
  result.inlier_count = engine.inlier_count;
  // The solver's rotation carries rays of A into rays of B.
  matrix3x3_transpose(engine.model.rotation, result.rotation);
  result.focal_a = engine.model.f1;
  result.focal_b = engine.model.f2;
  return result;
}

camera_pair_refinement refine_camera_pair(point_list a_side, point_list b_side, inlier_mask mask,
                                          const camera_parameters& first,
                                          const camera_parameters& second,
                                          const double* rotation, std::int32_t type) {
  // The final 0 fills the threshold parameter, which make_camera reads only for robust camera
  // types.
  return refine_pair<camera_model>(a_side, b_side, mask, first, second, rotation, type, 0);
}

// Same path as refine_camera_pair, with cameras that carry a Huber threshold so that matches with
// large residuals pull less on the solution.
camera_pair_refinement refine_camera_pair_robust(point_list a_side, point_list b_side,
                                                 inlier_mask mask, const camera_parameters& first,
                                                 const camera_parameters& second,
                                                 const double* rotation, std::int32_t type,
                                                 double threshold) {
  return refine_pair<huber_frame<camera_model>>(a_side, b_side, mask, first, second, rotation,
                                                type, threshold);
}

// Differs from refine_camera_pair only in taking the rotation before the two cameras.
camera_pair_refinement refine_pairwise_rotation(point_list a_side, point_list b_side,
                                                inlier_mask mask, const double* rotation,
                                                const camera_parameters& first,
                                                const camera_parameters& second,
                                                std::int32_t type) {
  return refine_camera_pair(a_side, b_side, mask, first, second, rotation, type);
}

rotation_pair_refinement refine_rotation_pair(point_list a_side, point_list b_side,
                                              inlier_mask mask, const double* rotation,
                                              double focal_a, double focal_b,
                                              const double* centre_a, const double* centre_b) {
  // One focal length serves both axes of a camera, so each value is doubled into an fx, fy pair.
  const double fa[2] = {focal_a, focal_a}, fb[2] = {focal_b, focal_b};
  const camera_parameters first(fa, centre_a), second(fb, centre_b);
  const camera_pair_refinement refined =
      refine_camera_pair(a_side, b_side, mask, first, second, rotation, 7);
  rotation_pair_refinement result;
  if (refined.failed) return result;
  result.succeeded = true;
  // The record keeps both refined cameras beside the rotation; chained and reference_motion in the
  // view graph code take a frame's camera from there.
  result.rotation = pairwise_rotation(refined.first, refined.second, refined.rotation);
  return result;
}

}  // namespace panora
