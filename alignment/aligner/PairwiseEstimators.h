// The estimators and refinements the pairwise steps of the aligner run on every image pair:
// the robust homography and rotation estimates over the pair's matches, and the refinements of
// a pair's two cameras and their rotation by the two-view bundle adjuster.
//
// Points are the pair's matched positions, A side (the lower frame) and B side, as point lists
// (pointers to x, y). A pair's homography maps B onto A (A ~ H(B)); a pair's rotation carries
// rays of camera B into rays of camera A. Inlier bits are packed: bit i in word i / 32.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "alignment/aligner/CameraParameters.h"
#include "alignment/aligner/ImagePair.h"
#include "alignment/geometry/HMatrix2d.h"
#include "alignment/geometry/HomographyEstimators.h"

namespace panora {

// The matched positions of a pair, copied: the A-side and B-side point lists over storage the
// record owns.
struct pair_points {
  explicit pair_points(const matched_point_lists& lists);
  pair_points(const pair_points&) = delete;
  pair_points& operator=(const pair_points&) = delete;

  std::uint64_t size() const { return a.size(); }

  std::vector<double> coordinates;  // the A points, then the B points
  std::vector<const double*> a;
  std::vector<const double*> b;
};

// The options of the robust homography estimate.
struct ransac_options {
  bool enabled = true;  // kept with the record; the estimators do not read it
  std::uint64_t max_iterations = 1500;
  double confidence = 0.99;
  double residual_threshold = 8.0;  // on the symmetric transfer error, 2 d^2
  bool weighted_score = true;

  ransac_options() = default;
  // The options for an inlier distance d: threshold 2 d^2, the rest as above.
  explicit ransac_options(double inlier_distance);
};

// Scores residuals: r < threshold makes an inlier (bit set; r / threshold added when the score
// is weighted), anything else an outlier (bit cleared; 1 added). Lower is better. inlier_count
// receives the number of inliers. bits must hold residuals.size() bits.
double score_residuals(const ransac_options& options, std::span<const double> residuals,
                       std::uint32_t* bits, std::uint64_t& inlier_count);

// The result of a robust estimate: a failure flag and the inlier bits of point_count points.
struct robust_estimate {
  bool failed = true;
  std::vector<std::uint32_t> inliers;
  std::uint64_t point_count = 0;
  std::uint64_t inlier_count = 0;
};

// inlier_count = the number of set bits among the first point_count.
void count_inliers(robust_estimate& estimate);

// The homography of h's type (1, 4, 5, 6 or 7; the minimal solvers' types) that maps the B
// points onto the A points, by RANSAC over minimal samples (every sample in order when there
// are no more than max_iterations of them, else random ones from a fixed seed), scored by
// score_residuals on the symmetric transfer error (a model that cannot be inverted makes every
// match an outlier); the best model is fitted again by least squares over its inliers and the
// refit kept when it scores lower. True on success, with h and one inlier bit per match
// filled; on failure h is left as it was. A type outside 1-7 throws the type tables' error.
bool estimate_homography_ransac(const ransac_options& options, point_list a_side,
                                point_list b_side, std::vector<std::uint32_t>& inliers,
                                h_matrix_2d& h);

struct rotation_estimate {
  std::int32_t failure = 1;  // 0 on success
  std::vector<std::uint32_t> inliers;
  std::uint64_t inlier_count = 0;
  double rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // rays of B into rays of A
  double focal_a = 0;
  double focal_b = 0;
};

// The rotation and both focal lengths of two cameras turning about one centre, by RANSAC over
// three-match samples (the minimal rotation solver, normalised by the initial focal lengths;
// at most 1000 iterations) with residual threshold 2 d^2 on the symmetric transfer error. One
// image centre serves both cameras.
rotation_estimate estimate_rotation_ransac(point_list a_side, point_list b_side, double focal_a,
                                           double focal_b, const double* centre,
                                           double inlier_distance, double confidence);

// The refined cameras of a pair and their rotation (rays of B into rays of A).
struct camera_pair_refinement {
  bool failed = true;
  camera_parameters first;
  camera_parameters second;
  double rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
};

// Refines both cameras (motion-control type `type`, 0-9; the pairwise steps use 7, one focal
// length per camera) and the rotation over the masked matches by the two-view bundle adjuster,
// the robust form with Huber threshold `threshold`. Fails when the adjustment fails (too few
// inliers included) or leaves a focal length that is not positive; never throws.
camera_pair_refinement refine_camera_pair(point_list a_side, point_list b_side, inlier_mask mask,
                                          const camera_parameters& first,
                                          const camera_parameters& second,
                                          const double* rotation, std::int32_t type);
camera_pair_refinement refine_camera_pair_robust(point_list a_side, point_list b_side,
                                                 inlier_mask mask, const camera_parameters& first,
                                                 const camera_parameters& second,
                                                 const double* rotation, std::int32_t type,
                                                 double threshold);
// refine_camera_pair under the name and argument order of the homography step.
camera_pair_refinement refine_pairwise_rotation(point_list a_side, point_list b_side,
                                                inlier_mask mask, const double* rotation,
                                                const camera_parameters& first,
                                                const camera_parameters& second,
                                                std::int32_t type);

struct rotation_pair_refinement {
  bool succeeded = false;
  pairwise_rotation rotation;
};

// refine_camera_pair of type 7 for cameras {f, f, centre, 0, 0} made from two focal lengths
// and the frames' own centres.
rotation_pair_refinement refine_rotation_pair(point_list a_side, point_list b_side,
                                              inlier_mask mask, const double* rotation,
                                              double focal_a, double focal_b,
                                              const double* centre_a, const double* centre_b);

}  // namespace panora
