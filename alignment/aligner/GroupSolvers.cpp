/*
 * Solves one group of images and appends its entries to the aligner's options. Homography and
 * plain rotation groups go straight to a MultiViewAligner method. A fisheye group is solved here:
 * one frame per image is built from the shared lens and the motions, refined if the settings ask
 * for it, and used to walk the graph for azimuths. The walk's result decides which images are
 * renderable. The sheet_ids, renderable and transforms lists grow by one entry per image, so they
 * must be pushed together.
 */
#include "alignment/aligner/GroupSolvers.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "alignment/geometry/RotationMath.h"
#include "alignment/optimisation/GroupDrivers.h"

namespace panora {
namespace {

// The frames of a fisheye group: the lens's t^3, t^2 and t coefficients and the frame's
// centre, the motion's rotation, held for the reference.
template <class Frame>
std::vector<Frame> fisheye_frames(const component_motion<camera_pose>& group,
                                  const talvo_vxt::mvg::fisheye_equidist5& lens, double threshold) {
  std::vector<Frame> out(group.motions.size());
  for (std::uint64_t k = 0; k < out.size(); ++k) {
    Frame& f = out[k];
    const double values[5] = {lens.coefficients[2], lens.coefficients[3], lens.coefficients[4],
                              group.frames[k]->centre[0], group.frames[k]->centre[1]};
    std::copy_n(values, 5, f.lens);
    f.lens_type = 0;
    std::copy_n(group.motions[k].rotation, 9, f.rotation);
    // The reference keeps its rotation fixed, because turning all cameras together would leave
    // their relative rotations unchanged and the solution undetermined.
    f.rotation_enabled = k != group.reference ? 1 : 0;
    // Tested at compile time, so a frame type that is not robust needs no huber_threshold member.
    if constexpr (Frame::robust) f.huber_threshold = threshold;
  }
  return out;
}

// The refined frames (or the starting ones when refinement is off or fails).
template <class Frame>
std::vector<Frame> refine_fisheye(const MultiViewAligner& aligner,
                                  const component_motion<camera_pose>& group,
                                  const talvo_vxt::mvg::fisheye_equidist5& lens) {
  std::vector<Frame> frames = fisheye_frames<Frame>(group, lens, aligner.rotation_robust_threshold);
  if (!aligner.settings.refine_groups) return frames;
  const group_correspondences problem = build_group_correspondences(group, aligner.pairs);
  fisheye_group_problem<Frame> fisheye(problem.tracks);
  // The adjusted values are read from the problem object; a false return falls through to the
  // starting frames.
  if (run_fisheye_group_adjustment(fisheye, frames, 0, aligner.rotation_robust_threshold))
    return fisheye.frames;
  return frames;
}

}  // namespace

void solve_homography_group(MultiViewAligner& aligner, const view_graph_type&,
                            std::span<const IntRect> rects,
                            const component_motion<h_matrix_2d>& group, std::int32_t) {
  aligner.BuildGroupTransforms(rects, group);
}

void solve_rotation_group(MultiViewAligner& aligner, const view_graph_type& graph,
                          std::span<const IntRect> rects,
                          const component_motion<camera_pose>& group, std::int32_t mode) {
  aligner.AlignGroupRotation(graph, rects, group, mode);
}

void solve_fisheye_rotation_group(MultiViewAligner& aligner, const view_graph_type& graph,
                                  std::span<const IntRect> rects,
                                  const component_motion<camera_pose>& group,
                                  const talvo_vxt::mvg::fisheye_equidist5& lens) {
  aligner.check_group("solve_fisheye_rotation_group", group, rects, false);
  const std::uint64_t m = group.frame_indices.size();
  // The azimuth walk uses graph vertices and group positions as the same index, so the counts must
  // agree.
  if (boost::num_vertices(graph) != m)
    throw std::invalid_argument("solve_fisheye_rotation_group(): the graph is not the group's");
  const std::uint64_t q = group.reference;
  alignment_options& options = *aligner.options;
  const std::int32_t reference_sheet = aligner.frame_sheet_ids[group.frame_indices[q]];
  // A lone image has nothing to be aligned with, so it gets a null transform and is not
  // renderable, but still fills one entry in each list.
  if (m == 1) {
    aligner.append_group_header(group.edge_rows, 1, reference_sheet, 2);
    options.sheet_ids.push_back(reference_sheet);
    options.renderable.push_back(false);
    options.transforms.push_back(nullptr);
    return;
  }

  std::vector<fisheye_lens> lenses(m);
  std::vector<double> rotations(9 * m);
  // Generic because the robust and plain solvers return different frame types. Rotations are
  // stored transposed, nine doubles per image, so image 2 fills elements 18 to 26.
  const auto take = [&](const auto& frames) {
    for (std::uint64_t k = 0; k < m; ++k) {
      std::copy_n(frames[k].lens, 5, lenses[k].lens);
      lenses[k].lens_type = frames[k].lens_type;
      matrix3x3_transpose(frames[k].rotation, &rotations[9 * k]);
    }
  };
  if (aligner.settings.robust_refinement)
    take(refine_fisheye<huber_frame<fisheye_lens_frame>>(aligner, group, lens));
  else
    take(refine_fisheye<fisheye_lens_frame>(aligner, group, lens));

  std::vector<image_extent> sizes;
  for (const auto& f : group.frames) sizes.push_back({f->width, f->height});
  // NaN marks an image the walk has not reached, and the renderable test below relies on it.
  std::vector<double> azimuths(m, std::numeric_limits<double>::quiet_NaN());
  unwrap_fisheye_group_azimuths(graph, q, sizes, rotations, lenses, azimuths);

  // Appending starts only after refinement and the walk, so an exception from either leaves no
  // partial entries for this group.
  aligner.append_group_header(group.edge_rows, m, reference_sheet, 2);
  for (std::uint64_t k = 0; k < m; ++k) {
    options.sheet_ids.push_back(aligner.frame_sheet_ids[group.frame_indices[k]]);
    options.transforms.push_back(std::make_unique<SphericalFisheyeTransform>());
    options.renderable.push_back(!std::isnan(azimuths[k]));
  }
}

}  // namespace panora
