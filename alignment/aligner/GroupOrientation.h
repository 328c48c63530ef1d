// The orientation of a rotation group: how many of its images can be laid on the output
// cylinder (`count_placed_images`, walking the view graph from the reference), the two
// levelling hypotheses that turn the whole group so that its estimated vertical becomes the
// reference camera's up (`level_by_x_axes`: the cameras' x axes on a great circle;
// `level_by_viewing_directions`: the viewing directions on one plane), the choice between them
// (`choose_orientation`, used by MultiViewAligner::ChooseGroupOrientation), azimuths continuous
// along the view graph, and the widest angle of a group around its reference.
//
// Rotations are row-major 3 x 3 matrices, nine doubles per image, that carry camera rays into
// group coordinates (columns: the camera's x axis, y axis and viewing direction). Images are
// the local vertices of the group's component graph, in order.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "alignment/aligner/CameraParameters.h"
#include "alignment/aligner/NViewManager.h"
#include "alignment/optimisation/FisheyeLensFrame.h"

namespace panora {

struct image_extent {
  double width = 0;
  double height = 0;
};

// theta_min, h_min, theta_max, h_max on the output cylinder.
using placement_bounds = std::array<double, 4>;

// (min a0 b0, min a1 b1, max a2 b2, max a3 b3).
placement_bounds union_bounds(const placement_bounds& a, const placement_bounds& b);

// The visitor's step along a tree edge parent -> child: when the parent is placed, the point
// of the parent image towards the child's viewing direction (clamped to the parent's
// rectangle) gives an angle on the cylinder, brought within pi of the parent's theta_min; the
// child's bounds for its full rectangle, with its angles in the window of pi around that
// angle, are stored and its flag set when they exist. In every other case the child's flag is
// cleared.
void place_child_image(std::uint64_t parent, std::uint64_t child,
                       std::span<const image_extent> sizes, std::span<const double> rotations,
                       std::span<const camera_parameters> intrinsics,
                       std::span<placement_bounds> bounds, std::vector<bool>& placed);

// Places the reference (its rectangle (0, 0)-(w - 1, h - 1) with no angle window), then every
// image the breadth-first walk of the graph reaches, through place_child_image. Returns the
// number of placed images; 0 with every flag clear when the reference cannot be placed (the
// cylinder's axis projects near it). placed is sized to the graph's vertices.
std::uint64_t count_placed_images(const view_graph_type& graph, std::uint64_t reference,
                                  std::span<const image_extent> sizes,
                                  std::span<const double> rotations,
                                  std::span<const camera_parameters> intrinsics,
                                  std::span<placement_bounds> bounds, std::vector<bool>& placed);

struct levelling_result {
  std::vector<double> rotations;          // 9 per image: C R_i
  std::vector<std::array<double, 3>> x_axes;
  std::vector<std::uint32_t> inliers;     // of the robust fit
  double vertical[3] = {0, 0, 0};
  bool failed = true;
  double threshold = 0;
};

// The great circle of the cameras' x axes (ransac, threshold t, 1000 iterations, confidence
// 0.995), refined by the smallest singular vector of the inliers' scatter (unless that is
// degenerate), is the vertical; C = rotation_onto_reference_up. Fails for fewer than two
// images or when the robust fit finds no circle.
levelling_result level_by_x_axes(std::span<const double> rotations, std::uint64_t reference,
                                 double threshold);

struct levelled_rotations {
  std::vector<double> rotations;
  bool failed = true;
};

// The plane of the viewing directions (fit_plane_robust: threshold 0.1, confidence 0.995,
// sides of at least 1e-6), refitted by least squares over its inliers, gives the vertical.
// Fails for two images or fewer or when the robust fit fails.
levelled_rotations level_by_viewing_directions(std::span<const double> rotations,
                                               std::uint64_t reference);
// The same with another distance threshold: the robust levelling of re-referenced rotations.
levelled_rotations level_rotations_robust(std::span<const double> rotations,
                                          std::uint64_t reference, double threshold);

// Which orientation a group keeps, from the placement counts of the unlevelled rotations and
// of the hypotheses that did not fail (negative: failed): 0 unlevelled, 1 or 2 a hypothesis.
// Hypothesis 1 replaces the unlevelled one when it places at least as many; hypothesis 2
// replaces the current choice when it places more, or as many while the choice is still the
// unlevelled one.
int choose_orientation(std::uint64_t unlevelled, std::int64_t first, std::int64_t second);

// The azimuth of every image the walk of the graph reaches from the reference: the reference's
// atan2(R02, R22) in [-pi, pi); along each tree edge the child's viewing direction projected
// into the parent's image (clamped to [0, width] x [0, height]) and back gives an azimuth near
// the parent's, and the child's own azimuth is taken within pi of it. Images not reached keep
// their entries.
void unwrap_group_azimuths(const view_graph_type& graph, std::uint64_t reference,
                           std::span<const image_extent> sizes, std::span<const double> rotations,
                           std::span<const camera_parameters> intrinsics,
                           std::span<double> azimuths);
// The same through fisheye lenses (incidence angles limited to pi/2 - 0.001 on the way back).
void unwrap_fisheye_group_azimuths(const view_graph_type& graph, std::uint64_t reference,
                                   std::span<const image_extent> sizes,
                                   std::span<const double> rotations,
                                   std::span<const fisheye_lens> lenses,
                                   std::span<double> azimuths);

// The largest angle between the reference's viewing direction and another image's:
// max acos((R_ref^T R_k)_22); 0 for one image.
double widest_view_angle(std::span<const double> rotations, std::uint64_t reference);

}  // namespace panora
