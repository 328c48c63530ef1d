// `MultiViewAligner`: the working record of one alignment run, with its settings, thresholds
// and the steps that turn usable images into frames with features, every pair of frames into
// an image pair with its matches and its pairwise estimate, and the view graph of the accepted
// pairs into groups whose refined transforms and result entries go to the caller's options
// record. The keypoint search, the descriptors and the batch matching are the host's
// (HostSuites.h); everything runs on the caller's thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "alignment/entry/AlignmentRecords.h"
#include "alignment/aligner/CameraParameters.h"
#include "alignment/aligner/GroupAdjusters.h"
#include "alignment/aligner/GroupCorrespondences.h"
#include "alignment/aligner/GroupOrientation.h"
#include "alignment/aligner/NViewManager.h"
#include "alignment/aligner/ImageFrame.h"
#include "alignment/aligner/ImagePair.h"
#include "alignment/geometry/FisheyeProjection.h"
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

  // The fewest matches a pair can be accepted with (all of them inliers): an image with fewer
  // features than this can be aligned with no other.
  static std::uint64_t FewestMatchesAccepted();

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

  // ---- grouping ------------------------------------------------------------------------
  //
  // rects: the caller's rectangle per usable image ({0, 0, height, width} at full
  // resolution), indexed like the frames; marks: a preferred-reference mark per frame (missing
  // marks count as clear). The result entries of every group are appended to the options
  // record.

  // The reference position of a component (frame_indices: its frames in order, current: the
  // position it has now): the first marked frame when the current reference is not marked,
  // else the current one. Sets several_preferred_in_group when the component holds more than
  // one marked frame (the flag, once set, stays).
  std::uint64_t ChooseReferenceFrame(const std::vector<bool>& marks, std::uint64_t current,
                                     std::span<const std::uint64_t> frame_indices);

  // Homography mode: every component of the homography graph is a homography group
  // (BuildGroupTransforms), unless its frames form one component of the rotation graph whose
  // widest view angle around the reference reaches max_planar_angle_degrees: that one is a
  // rotation group (AlignGroupRotation, mode 0).
  void SolveHomographyGroups(std::span<const IntRect> rects, const std::vector<bool>& marks,
                             const homography_table& homographies,
                             const acceptance_table& homography_accepted,
                             const rotation_table& rotations,
                             const acceptance_table& rotation_accepted);
  // Rotation mode: every component of the rotation graph is a rotation group (mode 1).
  void SolveRotationGroups(std::span<const IntRect> rects, const std::vector<bool>& marks,
                           const rotation_table& rotations,
                           const acceptance_table& rotation_accepted);
  // Every component of the homography graph is a homography group.
  void SolveHomographyGroupsOnly(std::span<const IntRect> rects, const std::vector<bool>& marks,
                                 const homography_table& homographies,
                                 const acceptance_table& homography_accepted);
  // As SolveHomographyGroups, through solve_homography_group and solve_rotation_group with
  // the mode.
  void SolveHomographyGroupsWithMode(std::span<const IntRect> rects,
                                     const std::vector<bool>& marks,
                                     const homography_table& homographies,
                                     const acceptance_table& homography_accepted,
                                     const rotation_table& rotations,
                                     const acceptance_table& rotation_accepted, std::int32_t mode);
  // As SolveRotationGroups, through solve_fisheye_rotation_group with the lens (made for the
  // working resolution; its coefficients are read, its centre is not).
  void SolveFisheyeRotationGroups(const std::vector<bool>& marks, const rotation_table& rotations,
                                  const acceptance_table& rotation_accepted,
                                  const talvo_vxt::mvg::fisheye_equidist5& lens);

  // One rotation group (input mode 0-2; another throws std::runtime_error
  // "MultiViewAligner::AlignGroupRotation(): unknown input mode" before anything is appended):
  // refined (RefineRotationGroup), re-referenced to the group's reference, oriented
  // (ChooseGroupOrientation), then appended with cylindrical transforms ("transformType" 1)
  // when every image was placed and the placement spans less than projection_extent_limit x
  // pi, else with spherical ones ("transformType" 2; an image is renderable when the
  // azimuth walk reaches it). A one-image group is appended as BuildGroupTransforms does.
  void AlignGroupRotation(const view_graph_type& graph, std::span<const IntRect> rects,
                          const component_motion<camera_pose>& group, std::int32_t mode);

  // ---- refinement ----------------------------------------------------------------------

  // Appends per frame the transpose of its motion's rotation (nine doubles: camera rays into
  // common coordinates) and its camera; with refine_groups, overwrites them with the robust
  // adjustment (and, with estimate_distortion, the distortion adjustment when every frame's
  // |k1| <= distortion_bound_first and |k2| <= distortion_bound_second) or the plain one.
  // A failed adjustment leaves the previous stage's outputs.
  void RefineRotationGroup(const group_correspondences& problem,
                           std::span<const camera_pose> motions, std::uint64_t reference,
                           std::vector<double>& rotations,
                           std::vector<camera_parameters>& cameras) const;
  // Appends a copy of every homography and, with refine_groups, overwrites them with the
  // robust adjustment and then the distortion adjustment (robust_refinement and
  // estimate_distortion both set; the distortion centres, starting at `centres`, and terms,
  // starting at 0, are appended only then) or with the plain one.
  void RefineHomographyGroup(const group_correspondences& problem,
                             std::span<const h_matrix_2d> homographies,
                             std::span<const point2> centres, std::uint64_t reference,
                             std::vector<h_matrix_2d>& output,
                             std::vector<point2>& distortion_centres,
                             std::vector<point2>& distortion_terms) const;
  // Whether every record keeps |k1| (slot 13) and |k2| (slot 14) within the bounds.
  static bool DistortionWithinBounds(std::span<const std::array<double, 18>> records,
                                     double first_bound, double second_bound);

  // ---- group transforms and result lists -----------------------------------------------

  // A homography group (motions: homographies from common coordinates to each frame's
  // pixels): its connectivity, frame count, reference sheet id and transformation type; then
  // per frame its sheet id, a transform (null for the reference without distortion and for a
  // one-image group; else a DistortTransform of its rectangle's corners in the reference's
  // full-resolution pixels, or a DistortRd2Transform with distortion) and a renderable bit.
  // A group that does not fit the aligner's records throws std::invalid_argument before
  // anything is appended.
  void BuildGroupTransforms(std::span<const IntRect> rects,
                            const component_motion<h_matrix_2d>& group);
  // The group's n x n connectivity (1 on the diagonal, each pair's acceptance bit elsewhere).
  void AppendConnectivity(const std::vector<std::vector<bool>>& edge_rows);
  // Whether the bounding box of the four corners of a width x height image mapped by t covers
  // less than 16 times the image's area.
  static bool IsTransformRenderable(double width, double height, const h_matrix_2d& t);
  // R_i = R_a^T R_i for every rotation (nine doubles each), then, with straighten_rotations,
  // the robust levelling of the set. An index a outside the list throws std::invalid_argument.
  void ReReferenceRotations(std::uint64_t a, std::span<double> rotations) const;

  // ---- feature positions ---------------------------------------------------------------
  //
  // A feature begins with two position pairs: its position and a second pair the host writes
  // (the first 16 bytes of its data).

  // Every feature's position, frame after frame.
  void CollectFeaturePoints(std::vector<point2>& points) const;
  // Sets both pairs of every feature, in the same order; a list of another length throws
  // std::invalid_argument and changes nothing.
  void SetFeaturePoints(std::span<const point2> points);
  // Sets both pairs of every feature to its position unprojected through the lens (angles
  // limited to pi/2 - 0.1).
  void UndistortFeatures(const talvo_vxt::mvg::fisheye_projection_base& lens);

private:
  // The homography and rotation groups of the homography mode; with a mode, through the
  // group solvers.
  void solve_homography_groups(std::span<const IntRect> rects, const std::vector<bool>& marks,
                               const homography_table& homographies,
                               const acceptance_table& homography_accepted,
                               const rotation_table* rotations,
                               const acceptance_table* rotation_accepted, const std::int32_t* mode);
  friend void solve_fisheye_rotation_group(MultiViewAligner&, const view_graph_type&,
                                           std::span<const IntRect>,
                                           const component_motion<camera_pose>&,
                                           const talvo_vxt::mvg::fisheye_equidist5&);
  // Refuses a group whose frames the aligner's records (and, with_rects, the rectangles) do
  // not cover, or whose motions are not one per frame.
  template <class Motion>
  void check_group(const char* step, const component_motion<Motion>& group,
                   std::span<const IntRect> rects, bool with_rects = true) const;
  // The entries every group starts with: connectivity, frame count, reference sheet id and
  // transformation type.
  void append_group_header(const std::vector<std::vector<bool>>& edge_rows, std::uint64_t count,
                           std::int32_t reference_sheet, std::int32_t transformation_type);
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
