// `MultiViewAligner`: the working record of one alignment run, with its settings, thresholds
// and the steps that turn usable images into frames with features and every pair of frames
// into an image pair with its matches. The keypoint search, the descriptors and the batch
// matching are the host's (HostSuites.h); everything runs on the caller's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "alignment/aligner/AlignmentRecords.h"
#include "alignment/aligner/CameraParameters.h"
#include "alignment/aligner/GroupOrientation.h"
#include "alignment/aligner/NViewManager.h"
#include "alignment/aligner/ImageFrame.h"
#include "alignment/aligner/ImagePair.h"
#include "alignment/geometry/HMatrix2d.h"
#include "alignment/geometry/Rectangles.h"

namespace panora {

// The pairwise outputs: n - 1 rows for n frames, row i holding one entry per pair (i, j),
// j > i, at column j - i - 1, accepted or not.
using homography_table = std::vector<std::vector<h_matrix_2d>>;
using rotation_table = std::vector<std::vector<pairwise_rotation>>;
using acceptance_table = std::vector<std::vector<bool>>;

class MultiViewAligner {
public:
  struct Settings {
    std::int32_t homography_type = 7;
    bool refine_groups = true;
    bool straighten_rotations = false;
    bool robust_refinement = false;
    bool estimate_distortion = false;
    bool per_frame_distortion_pair = false;
    bool shared_camera_parameters = false;
  };

  // Copies the settings and the rectangle and keeps the options record (not owned; null
  // throws std::invalid_argument). With robust refinement both inlier distances are 7 for
  // transformation type 11, else 5 with distortion, else 3, and the robust thresholds 2;
  // otherwise both inlier distances are 2.
  MultiViewAligner(const Settings& settings, const IntRect& reference_rect,
                   alignment_options* options);

  // Whether an 8-bit image (rows of width bytes) can take part; a mostly dark or mostly
  // bright image is rescaled in place so that the median of its levels moves to 127.
  bool IsImageUsable(std::int32_t height, std::int32_t width, std::uint8_t* pixels) const;

  // Makes one frame per usable image, with the host's features, in batches of the host's batch
  // size. Fewer than two images make nothing; an image without pixels, or with rows closer
  // than its width, throws std::invalid_argument before anything is made.
  void DetectFeatures(std::span<const alignment_image> images);

  // The pairs table from the host's batch matcher, B pairs per call.
  void MatchFeatures();
  // The same table through the frames' one-pair matcher.
  void MatchFeaturesEachPair();
  // The same table through one match work item per pair (the aligner's own matcher).
  void MatchFeaturesByWorkItems();

  // Pairwise estimation. Every step first resizes its outputs to n - 1 empty rows and then
  // appends one entry per pair; a pair is accepted when its robust estimate has more inliers
  // than 0.22 m + 5.9 (m its matches), and then its matches' inlier flags and its inlier
  // count are set from the estimate. A pairs table that does not match the frames throws
  // std::logic_error before anything is changed.
  //
  // A projective homography per pair (inlier distance homography_inlier_distance), refined;
  // for every accepted pair also the two cameras and rotation of the homography's camera pair,
  // refined, whose bit is cleared when either fails. Rejected pairs get the projective
  // identity and a zero rotation record.
  void EstimatePairwiseHomographies(homography_table& homographies,
                                    acceptance_table& homography_accepted,
                                    rotation_table& rotations, acceptance_table& rotation_accepted);
  // The same homographies of the given type (1-7; types 6 and 7 refined), without rotations.
  // A type outside 1-7 throws std::invalid_argument "h_matrix_2d_base::need_nonlinear_estimator():
  // Un-recognized homography type" first.
  void EstimatePairwiseHomographiesOfType(std::int32_t type, homography_table& homographies,
                                          acceptance_table& homography_accepted);
  // A rotation and two focal lengths per pair by three-match RANSAC (inlier distance
  // rotation_inlier_distance, the centre of frame j for both cameras), refined with each
  // frame's own centre; a pair whose refinement fails is rejected.
  void EstimatePairwiseRotations(rotation_table& rotations, acceptance_table& rotation_accepted);
  // The same, started from frame i's focal guess for both cameras and refined as two explicit
  // cameras: robustly (threshold rotation_robust_threshold) when robust_refinement is set.
  void EstimatePairwiseRotationsWithCameras(rotation_table& rotations,
                                            acceptance_table& rotation_accepted);

  std::uint64_t frame_count = 0;
  Settings settings;
  IntRect reference_rect;
  std::vector<std::shared_ptr<image_frame>> frames;
  // Row i holds the pairs (i, j), j > i, pair (i, j) at column j - i - 1.
  std::vector<std::vector<std::shared_ptr<image_pair>>> pairs;
  alignment_options* options = nullptr;
  std::vector<std::int32_t> frame_sheet_ids;
  std::vector<std::int16_t> frame_scale_levels;
  std::vector<IntRect> frame_rects;
  double homography_inlier_distance = 2.0;
  double homography_robust_threshold = 2.0;
  double rotation_inlier_distance = 2.0;
  double rotation_robust_threshold = 2.0;
  double max_planar_angle_degrees = 40.0;
  double projection_extent_limit = 2.0;
  double distortion_bound_first = 0.8;
  double distortion_bound_second = 1.5;

  // The orientation a rotation group keeps: its rotations as they are, placed on the output
  // cylinder by count_placed_images, or, with straighten_rotations, one of the two levelled
  // variants when choose_orientation prefers it. The outputs receive the chosen rotations
  // (they may be the input array), their placement bounds and placed flags.
  void ChooseGroupOrientation(const view_graph_type& graph, std::uint64_t count,
                              std::uint64_t reference, std::span<const camera_parameters> intrinsics,
                              std::span<const image_extent> sizes, std::span<const double> rotations,
                              std::span<double> output_rotations,
                              std::span<placement_bounds> bounds, std::vector<bool>& placed) const;

  // The result entries of a group whose images end with homographies from their pixels to the
  // reference's (images: the group's frame indices in order; reference: a position among
  // them; image_rects: the caller's rectangles by frame index). Each homography is expressed
  // relative to the reference's and, for an image whose rectangle differs from
  // reference_rect, taken to full resolution (2^scale level; 1 below level 1); the images are
  // chained from the reference over the view graph along the least distorted pairs
  // (two_way_distortion, capped at 40). Appends per image its sheet id, a DistortTransform of
  // its rectangle's corners (null for the reference) and a renderable bit (set). The
  // translation variant reduces each image to the offset chained from the pairs' shifts.
  // homographies (one per image) is rewritten by the first pass. Nothing is appended when a
  // step throws before the entries are made.
  void BuildHomographyGroupTransforms(const view_graph_type& graph,
                                      std::span<const IntRect> image_rects,
                                      std::span<const std::uint64_t> images,
                                      std::uint64_t reference,
                                      std::vector<h_matrix_2d>& homographies);
  void BuildTranslationGroupTransforms(const view_graph_type& graph,
                                       std::span<const IntRect> image_rects,
                                       std::span<const std::uint64_t> images,
                                       std::uint64_t reference,
                                       std::vector<h_matrix_2d>& homographies);

private:
  void build_group_transforms(bool translation, const view_graph_type& graph,
                              std::span<const IntRect> image_rects,
                              std::span<const std::uint64_t> images, std::uint64_t reference,
                              std::vector<h_matrix_2d>& homographies);
  std::shared_ptr<image_pair> store_pair(std::uint64_t i, std::uint64_t j);
  // The pair (i, j) of the pairs table; throws std::logic_error naming the step when the table
  // does not hold n - 1 rows of the right lengths for the frames.
  void check_pairs_table(const char* step) const;
  void estimate_homographies(std::int32_t type, homography_table& homographies,
                             acceptance_table& homography_accepted, rotation_table* rotations,
                             acceptance_table* rotation_accepted);
  void estimate_rotations(bool with_cameras, rotation_table& rotations,
                          acceptance_table& rotation_accepted);
};

}  // namespace panora
