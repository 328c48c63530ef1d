// The grouping steps of MultiViewAligner: the view graphs of the accepted pairs become groups
// with a reference frame each, solved as homography groups or rotation groups.
#include "alignment/aligner/MultiViewAligner.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>

#include "alignment/aligner/GroupSolvers.h"
#include "alignment/geometry/RotationMath.h"

namespace panora {
namespace {

// Splits the frames into connected components of accepted pairs, chains the pair motions into a
// motion per frame, and hands each component to a solver as one group. ChooseReferenceFrame first
// moves the group's reference to a preferred frame where there is one. If rotations are supplied,
// the widest view angle decides between the homography and the rotation solver; otherwise
// homographies are used throughout. AlignGroupRotation refines a rotation group, orients it and
// picks a cylindrical or spherical projection. Results are appended to the shared lists in
// options, where per-group and per-frame entries are matched only by order, so both must grow in
// step.
constexpr double kPi = 3.141592653589793;

// Factor from working pixels to full-resolution pixels, 2^level: level 3 gives 8. Zero and
// negative levels give 1, so coordinates are never scaled down.
double scale_of_level(std::int16_t level) { return level < 1 ? 1.0 : std::ldexp(1.0, level); }

// A frame beyond the end of marks counts as unmarked, so marks may be empty or shorter than the
// frame list.
bool marked(const std::vector<bool>& marks, std::uint64_t frame) {
  return frame < marks.size() && marks[frame];
}

// The rotations of a group's motions as the orientation steps take them (camera rays into
// common coordinates): each motion's rotation transposed.
std::vector<double> camera_to_common(const component_motion<camera_pose>& group) {
  // Nine values per frame in group order, so the matrix of frame k starts at 9 * k.
  std::vector<double> out(9 * group.motions.size());
  for (std::uint64_t k = 0; k < group.motions.size(); ++k)
    matrix3x3_transpose(group.motions[k].rotation, &out[9 * k]);
  return out;
}

}  // namespace

// Takes and returns positions within the group, not frame numbers. With frame_indices {4, 7, 9},
// current 0 and marks on 7 and 9, it returns 1, the first marked position. If current is itself
// marked, or no member is, current comes back unchanged.
std::uint64_t MultiViewAligner::ChooseReferenceFrame(const std::vector<bool>& marks,
                                                     std::uint64_t current,
                                                     std::span<const std::uint64_t> frame_indices) {
  const bool current_marked =
      current < frame_indices.size() && marked(marks, frame_indices[current]);
  std::uint64_t count = 0;
  std::uint64_t taken = std::numeric_limits<std::uint64_t>::max();
  for (std::uint64_t k = 0; k < frame_indices.size(); ++k) {
    if (!marked(marks, frame_indices[k])) continue;
    ++count;
    // The largest integer means "nothing taken yet". The loop goes on after the first hit because
    // count has to cover the whole group.
    if (!current_marked && taken == std::numeric_limits<std::uint64_t>::max()) taken = k;
  }
  // Sticky across groups: once a group held more than one marked frame, a later group with one or
  // none cannot clear the flag.
  if (!options->several_preferred_in_group) options->several_preferred_in_group = count > 1;
  return taken == std::numeric_limits<std::uint64_t>::max() ? current : taken;
}

// Common body of the three homography entry points. A null rotations pointer switches off the
// rotation graph and the angle test; a null mode selects this class's own solvers instead of the
// free functions that take a mode. If rotations is given, rotation_accepted must be given too,
// since it is dereferenced without a test.
void MultiViewAligner::solve_homography_groups(std::span<const IntRect> rects,
                                               const std::vector<bool>& marks,
                                               const homography_table& homographies,
                                               const acceptance_table& homography_accepted,
                                               const rotation_table* rotations,
                                               const acceptance_table* rotation_accepted,
                                               const std::int32_t* mode) {
  nview_manager h_graph(frames, pairs, homography_accepted);
  std::vector<h_matrix_2d> h_motions;
  nview_manager::compute_motion(h_graph, h_motions, homographies,
                                h_matrix_2d(settings.homography_type));
  std::unique_ptr<nview_manager> r_graph;
  std::vector<camera_pose> r_motions;
  if (rotations) {
    r_graph = std::make_unique<nview_manager>(frames, pairs, *rotation_accepted);
    nview_manager::compute_motion(*r_graph, r_motions, *rotations, camera_pose());
  }

  // Sized for the largest possible component, which is all frames, so that one buffer serves every
  // pass of the loop.
  std::vector<std::uint64_t> members(frames.size());
  for (std::uint64_t c = 0; c < h_graph.number_of_components(); ++c) {
    std::uint64_t count = 0;
    h_graph.frames_in_component(c, count, members.data());
    if (count == 0) continue;
    // Solves component c by homographies. A null frame means that no reference has been chosen
    // yet; otherwise frame is the global number of the one chosen in the rotation group and must
    // be translated into a position here, because the two groups may list their frames in
    // different orders.
    const auto homography_way = [&](const view_graph_type& graph, const std::uint64_t* frame) {
      component_motion<h_matrix_2d> group;
      nview_manager::component_with_motion<h_matrix_2d>(h_graph, c, h_motions, group);
      if (frame) {
        // The reference chosen in the rotation component, which holds the same frames.
        const auto at = std::find(group.frame_indices.begin(), group.frame_indices.end(), *frame);
        // If the frame is not in this group, the reference set by component_with_motion stays.
        if (at != group.frame_indices.end())
          group.reference = std::uint64_t(at - group.frame_indices.begin());
      } else {
        group.reference = ChooseReferenceFrame(marks, group.reference, group.frame_indices);
      }
      if (mode)
        solve_homography_group(*this, graph, rects, group, *mode);
      else
        BuildGroupTransforms(rects, group);
    };

    // The rotation result is usable only if rotation pairs connect all members of this homography
    // component. One member lying in another rotation component sends the whole group the
    // homography way.
    bool one_rotation_component = r_graph != nullptr;
    for (std::uint64_t k = 1; one_rotation_component && k < count; ++k)
      one_rotation_component = r_graph->component_of(members[k]) == r_graph->component_of(members[0]);
    if (!one_rotation_component) {
      // Without a common rotation component the homography component's own graph is passed on, and
      // the lambda chooses the reference itself.
      homography_way(h_graph.get_component_graph(c), nullptr);
      continue;
    }

    const std::uint64_t r = r_graph->component_of(members[0]);
    component_motion<camera_pose> group;
    nview_manager::component_with_motion<camera_pose>(*r_graph, r, r_motions, group);
    if (group.frames.empty()) continue;
    // Must come before the angle is measured, since widest_view_angle takes the reference.
    group.reference = ChooseReferenceFrame(marks, group.reference, group.frame_indices);
    const double widest = widest_view_angle(camera_to_common(group), group.reference);
    const view_graph_type& graph = r_graph->get_component_graph(r);
    // The limit is held in degrees and the angle in radians: a limit of 90 would compare against
    // 90 / 180 * pi, about 1.571. Groups strictly below the limit are treated as planar; a group
    // exactly at it is solved by rotations.
    if (widest < max_planar_angle_degrees / 180 * kPi) {
      // Passes the rotation component's graph, together with the global number of the reference
      // already chosen there.
      homography_way(graph, &group.frame_indices[group.reference]);
    } else if (mode) {
      solve_rotation_group(*this, graph, rects, group, *mode);
    } else {
      AlignGroupRotation(graph, rects, group, 0);
    }
  }
}

void MultiViewAligner::SolveHomographyGroups(std::span<const IntRect> rects,
                                             const std::vector<bool>& marks,
                                             const homography_table& homographies,
                                             const acceptance_table& homography_accepted,
                                             const rotation_table& rotations,
                                             const acceptance_table& rotation_accepted) {
  solve_homography_groups(rects, marks, homographies, homography_accepted, &rotations,
                          &rotation_accepted, nullptr);
}

// With no rotations there is no angle to test, so each non-empty component is solved by
// homographies however wide it is.
void MultiViewAligner::SolveHomographyGroupsOnly(std::span<const IntRect> rects,
                                                 const std::vector<bool>& marks,
                                                 const homography_table& homographies,
                                                 const acceptance_table& homography_accepted) {
  solve_homography_groups(rects, marks, homographies, homography_accepted, nullptr, nullptr,
                          nullptr);
}

void MultiViewAligner::SolveHomographyGroupsWithMode(
    std::span<const IntRect> rects, const std::vector<bool>& marks,
    const homography_table& homographies, const acceptance_table& homography_accepted,
    const rotation_table& rotations, const acceptance_table& rotation_accepted, std::int32_t mode) {
  solve_homography_groups(rects, marks, homographies, homography_accepted, &rotations,
                          &rotation_accepted, &mode);
}

// Solves each component by rotations without the planar test, so narrow groups get a cylindrical
// or spherical projection here too.
void MultiViewAligner::SolveRotationGroups(std::span<const IntRect> rects,
                                           const std::vector<bool>& marks,
                                           const rotation_table& rotations,
                                           const acceptance_table& rotation_accepted) {
  nview_manager r_graph(frames, pairs, rotation_accepted);
  std::vector<camera_pose> motions;
  nview_manager::compute_motion(r_graph, motions, rotations, camera_pose());
  for (std::uint64_t c = 0; c < r_graph.number_of_components(); ++c) {
    component_motion<camera_pose> group;
    nview_manager::component_with_motion<camera_pose>(r_graph, c, motions, group);
    if (group.frames.empty()) continue;
    group.reference = ChooseReferenceFrame(marks, group.reference, group.frame_indices);
    AlignGroupRotation(r_graph.get_component_graph(c), rects, group, 1);
  }
}

// Follows the same steps as SolveRotationGroups up to the solver, which gets the lens and an empty
// span in place of rectangles.
void MultiViewAligner::SolveFisheyeRotationGroups(const std::vector<bool>& marks,
                                                  const rotation_table& rotations,
                                                  const acceptance_table& rotation_accepted,
                                                  const talvo_vxt::mvg::fisheye_equidist5& lens) {
  nview_manager r_graph(frames, pairs, rotation_accepted);
  std::vector<camera_pose> motions;
  nview_manager::compute_motion(r_graph, motions, rotations, camera_pose());
  for (std::uint64_t c = 0; c < r_graph.number_of_components(); ++c) {
    component_motion<camera_pose> group;
    nview_manager::component_with_motion<camera_pose>(r_graph, c, motions, group);
    if (group.frames.empty()) continue;
    group.reference = ChooseReferenceFrame(marks, group.reference, group.frame_indices);
    solve_fisheye_rotation_group(*this, r_graph.get_component_graph(c), {}, group, lens);
  }
}

// Everything that can refuse the group runs before the first append, so a group rejected by the
// checks or a solver step leaves the lists in options as they were.
void MultiViewAligner::AlignGroupRotation(const view_graph_type& graph,
                                          std::span<const IntRect> rects,
                                          const component_motion<camera_pose>& group,
                                          std::int32_t mode) {
  if (mode < 0 || mode > 2)
    throw std::runtime_error("MultiViewAligner::AlignGroupRotation(): unknown input mode");
  check_group("AlignGroupRotation", group, rects);
  const std::uint64_t m = group.frame_indices.size();
  // The orientation steps walk this graph along with arrays of m entries, so the two sizes must
  // agree.
  if (boost::num_vertices(graph) != m)
    throw std::invalid_argument(
        "MultiViewAligner::AlignGroupRotation(): the graph is not the group's");
  const std::uint64_t q = group.reference;
  const std::int32_t reference_sheet = frame_sheet_ids[group.frame_indices[q]];
  // A lone frame has nothing to be aligned to. It still gets a header and one entry in each
  // per-frame list, with a null transform marked not renderable, so that later groups stay at the
  // right offsets.
  if (m == 1) {
    append_group_header(group.edge_rows, 1, reference_sheet, 1);
    options->sheet_ids.push_back(reference_sheet);
    options->renderable.push_back(false);
    options->transforms.push_back(nullptr);
    return;
  }

  const group_correspondences problem = build_group_correspondences(group, pairs);
  std::vector<double> rotations;
  std::vector<camera_parameters> cameras;
  // Both lists start empty, so after the call frame k has its camera at k and its camera-to-common
  // rotation at 9 * k.
  RefineRotationGroup(problem, group.motions, q, rotations, cameras);
  // Makes the reference's rotation the identity, or a levelled one if straightening is on, before
  // the orientation is chosen.
  ReReferenceRotations(q, rotations);
  std::vector<image_extent> sizes;
  for (const auto& f : group.frames) sizes.push_back({f->width, f->height});
  std::vector<double> oriented(9 * m);
  std::vector<placement_bounds> bounds(m);
  std::vector<bool> placed;
  ChooseGroupOrientation(graph, m, q, cameras, sizes, rotations, oriented, bounds, placed);

  // Stays true only if every frame was placed. The first unplaced frame ends the loop, and the
  // partial extent is then not used.
  bool all_placed = placed.size() == m;
  placement_bounds extent{};
  for (std::uint64_t k = 0; all_placed && k < m; ++k) {
    all_placed = placed[k];
    extent = k == 0 ? bounds[0] : union_bounds(extent, bounds[k]);
  }
  // Elements 0 and 2 of extent are the horizontal angles at its two ends. A group that spans too
  // wide an angle, or has an unplaced frame, falls to the spherical branch.
  const bool cylindrical =
      all_placed && extent[2] - extent[0] < projection_extent_limit * kPi;

  std::vector<std::unique_ptr<PixelTransform>> transforms(m);
  std::vector<bool> renderable(m, true);
  if (cylindrical) {
    // Output pixels per radian and per unit of height: the reference camera's focal lengths at
    // full resolution; the group's placement starts at output pixel (0, 0).
    const double jq = scale_of_level(frame_scale_levels[group.frame_indices[q]]);
    const double scale_x = cameras[q].fx * jq, scale_y = cameras[q].fy * jq;
    // Middle of the horizontal span. For angles from -0.5 to 0.7 and scale_x 1000 the phase is 0.1
    // and the horizontal offset below is 500, which brings the left end to pixel 0.
    const double phase = (extent[0] + extent[2]) / 2;
    for (std::uint64_t k = 0; k < m; ++k) {
      const double j = scale_of_level(frame_scale_levels[group.frame_indices[k]]);
      const camera_parameters& c = cameras[k];
      // Focal lengths and centre are in working pixels and grow by j; k1 and k2 are passed on
      // unscaled.
      const SimpleCameraParameters camera(c.fx * j, c.fy * j, c.cx * j, c.cy * j, c.k1, c.k2);
      transforms[k] = std::make_unique<CylindricalTransform>(
          camera, &oriented[9 * k], scale_x, scale_y, phase, -extent[0] * scale_x,
          -extent[1] * scale_y);
    }
  } else {
    // NaN marks a frame without an azimuth. Whatever unwrap_group_azimuths leaves as NaN becomes
    // not renderable below.
    std::vector<double> azimuths(m, std::numeric_limits<double>::quiet_NaN());
    unwrap_group_azimuths(graph, q, sizes, oriented, cameras, azimuths);
    for (std::uint64_t k = 0; k < m; ++k) {
      transforms[k] = std::make_unique<SphericalTransform>();
      renderable[k] = !std::isnan(azimuths[k]);
    }
  }

  // From here on only appends follow: one header, then m entries in each per-frame list in group
  // order. Type 1 goes with the cylindrical transforms, 2 with the spherical ones.
  append_group_header(group.edge_rows, m, reference_sheet, cylindrical ? 1 : 2);
  for (std::uint64_t k = 0; k < m; ++k) {
    options->sheet_ids.push_back(frame_sheet_ids[group.frame_indices[k]]);
    options->transforms.push_back(std::move(transforms[k]));
    options->renderable.push_back(renderable[k]);
  }
}

}  // namespace panora
