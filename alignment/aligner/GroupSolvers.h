// The group solvers: one group, handed over by the grouping steps with its component graph,
// the caller's rectangles and its motions, is solved and its result entries are appended to
// the aligner's options record.
#pragma once

#include <cstdint>
#include <span>

#include "alignment/aligner/MultiViewAligner.h"
#include "alignment/geometry/FisheyeProjection.h"

namespace panora {

// A homography group: MultiViewAligner::BuildGroupTransforms (the mode changes nothing).
void solve_homography_group(MultiViewAligner& aligner, const view_graph_type& graph,
                            std::span<const IntRect> rects,
                            const component_motion<h_matrix_2d>& group, std::int32_t mode);
// A rotation group: MultiViewAligner::AlignGroupRotation with the mode.
void solve_rotation_group(MultiViewAligner& aligner, const view_graph_type& graph,
                          std::span<const IntRect> rects,
                          const component_motion<camera_pose>& group, std::int32_t mode);
// A rotation group seen through a fisheye lens: with refine_groups, the frames' lens
// polynomials (the lens's three lowest coefficients, each frame's centre) and rotations are
// refined by the fisheye adjustment (robust with rotation_robust_threshold when
// robust_refinement is set); every image gets a SphericalFisheyeTransform, renderable when
// the azimuth walk reaches it ("transformType" 2). A one-image group is appended as
// BuildGroupTransforms does.
void solve_fisheye_rotation_group(MultiViewAligner& aligner, const view_graph_type& graph,
                                  std::span<const IntRect> rects,
                                  const component_motion<camera_pose>& group,
                                  const talvo_vxt::mvg::fisheye_equidist5& lens);

}  // namespace panora
