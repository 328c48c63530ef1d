// The group steps of MultiViewAligner that refine a group and turn it into result entries:
// group refinement, the transforms of homography groups with their result lists, rotation
// re-referencing and the feature-position operations of the fisheye path.
#include "alignment/aligner/MultiViewAligner.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "alignment/aligner/GroupTransforms.h"
#include "alignment/geometry/RotationMath.h"

namespace panora {
namespace {

// Refines the motions of one group and writes the outcome as entries in the parallel result lists
// of options. The refinement methods first store the unrefined input and overwrite it only when an
// adjustment succeeds, so a failed step falls back to the last good result. BuildGroupTransforms
// runs the homography path from check to append: it refines, expresses each frame relative to the
// reference, rescales to full resolution and makes the pixel transforms. Rotations are refined and
// then re-referenced in separate calls, made in that order by AlignGroupRotation. The feature
// methods read or overwrite the positions stored in the shared frames, in one fixed order.
double scale_of_level(std::int16_t level) { return level < 1 ? 1.0 : std::ldexp(1.0, level); }

// Appends instead of assigning, so matrix k lies at 9 * k only if the list held whole matrices
// before. The local copy keeps the result apart from the growing vector.
void transpose_into(const double* r, std::vector<double>& out) {
  double t[9];
  matrix3x3_transpose(r, t);
  out.insert(out.end(), t, t + 9);
}

// The nine matrix values of a homography of any type.
matrix3x3 matrix_of(const h_matrix_2d& h) {
  // Type 7 is the form with nine free values. A conversion that does not arrive at that type is
  // refused, since the copy below reads nine parameters.
  h_matrix_2d p;
  convert_h_matrix_2d(p, h, 7);
  if (p.type != 7) throw std::invalid_argument("a homography without a projective form");
  matrix3x3 m;
  std::copy_n(p.params, 9, m.data());
  return m;
}

// Counterpart of matrix_of: nine values in row order become a type 7 homography.
h_matrix_2d projective(const double* values) {
  h_matrix_2d h;
  h.from_parameters(7, values);
  return h;
}

}  // namespace

// ---- refinement ------------------------------------------------------------------------

bool MultiViewAligner::DistortionWithinBounds(std::span<const std::array<double, 18>> records,
                                              double first_bound, double second_bound) {
  // Elements 13 and 14 are the values RefineRotationGroup stores as k1 and k2. The negated
  // comparison also rejects NaN, which a plain "greater than" test would let through. One bad
  // frame rejects the whole group; an empty list passes.
  for (const auto& r : records)
    if (!(std::fabs(r[13]) <= first_bound) || !(std::fabs(r[14]) <= second_bound)) return false;
  return true;
}

// Appends one camera and one transposed rotation per motion, then improves them in place. On entry
// rotations must hold nine values for each camera already present, because the same offset, first,
// indexes both lists.
void MultiViewAligner::RefineRotationGroup(const group_correspondences& problem,
                                           std::span<const camera_pose> motions,
                                           std::uint64_t reference, std::vector<double>& rotations,
                                           std::vector<camera_parameters>& cameras) const {
  const std::uint64_t first = cameras.size();
  for (const camera_pose& m : motions) {
    transpose_into(m.rotation, rotations);
    cameras.push_back(m.camera);
  }
  // The input motions are already stored here, so this return and the failure returns below still
  // leave complete output.
  if (!settings.refine_groups) return;
  // Overwrites entry k with an adjusted result. The adjustments give rotations in the direction of
  // the input motions, hence the transpose, which keeps the stored ones running from camera to
  // common coordinates.
  const auto store = [&](std::uint64_t k, const double* camera, const double* rotation) {
    camera_parameters& c = cameras[first + k];
    c.fx = camera[0];
    c.fy = camera[1];
    c.cx = camera[2];
    c.cy = camera[3];
    c.k1 = camera[4];
    c.k2 = camera[5];
    matrix3x3_transpose(rotation, &rotations[9 * (first + k)]);
  };
  if (settings.robust_refinement) {
    const group_adjustment<49> robust =
        adjust_rotation_group_robust(problem, motions, reference, rotation_robust_threshold);
    if (robust.failed) return;
    // The distortion step starts from the robust result, so working collects it with rotations in
    // the motions' own direction, not transposed as in the output list.
    std::vector<camera_pose> working(motions.size());
    for (std::uint64_t k = 0; k < motions.size(); ++k) {
      const auto& r = robust.records[k];
      // In these records the camera starts at element 0 and the rotation at element 10.
      store(k, r.data(), r.data() + 10);
      working[k].camera = cameras[first + k];
      std::copy_n(r.data() + 10, 9, working[k].rotation);
    }
    if (!settings.estimate_distortion) return;
    // The shared-camera setting chooses between the pairs 29/27 and 11/17, and the per-frame
    // distortion setting takes the first of the chosen pair.
    const std::int32_t type = settings.shared_camera_parameters
                                  ? (settings.per_frame_distortion_pair ? 29 : 27)
                                  : (settings.per_frame_distortion_pair ? 11 : 17);
    const group_adjustment<18> distortion = adjust_rotation_group_distortion(
        problem, working, type, reference, rotation_robust_threshold);
    // A failed or out-of-bounds distortion step is dropped for the whole group, never for single
    // frames, and the robust result stored above stays.
    if (distortion.failed ||
        !DistortionWithinBounds(distortion.records, distortion_bound_first,
                                distortion_bound_second))
      return;
    // The layout differs from the robust records: the rotation comes first, at element 0, and the
    // camera follows at element 9.
    for (std::uint64_t k = 0; k < motions.size(); ++k)
      store(k, distortion.records[k].data() + 9, distortion.records[k].data());
    return;
  }
  const group_adjustment<48> plain = adjust_rotation_group(problem, motions, reference);
  if (plain.failed) return;
  for (std::uint64_t k = 0; k < motions.size(); ++k)
    store(k, plain.records[k].data(), plain.records[k].data() + 10);
}

// Appends one homography per frame to output. The distortion lists grow only if both robust
// refinement and distortion estimation are on; otherwise they stay as they came, which
// BuildGroupTransforms detects by their being empty.
void MultiViewAligner::RefineHomographyGroup(const group_correspondences& problem,
                                             std::span<const h_matrix_2d> homographies,
                                             std::span<const point2> centres,
                                             std::uint64_t reference,
                                             std::vector<h_matrix_2d>& output,
                                             std::vector<point2>& distortion_centres,
                                             std::vector<point2>& distortion_terms) const {
  const bool distortion = settings.robust_refinement && settings.estimate_distortion;
  if (distortion && centres.size() != homographies.size())
    throw std::invalid_argument(
        "MultiViewAligner::RefineHomographyGroup(): one image centre per frame");
  const std::uint64_t n = homographies.size();
  std::vector<matrix3x3> working;
  for (const h_matrix_2d& h : homographies) working.push_back(matrix_of(h));
  // Separate offsets, since the homography list and the distortion lists may have different
  // lengths on entry.
  const std::uint64_t first = output.size(), first_distortion = distortion_centres.size();
  // Fallback values: the input homographies in their own type, and below each frame's image centre
  // with zero distortion. Entries replaced later are of type 7.
  for (const h_matrix_2d& h : homographies) output.push_back(h);
  if (distortion) {
    for (std::uint64_t k = 0; k < n; ++k) {
      distortion_centres.push_back(centres[k]);
      distortion_terms.push_back({0, 0});
    }
  }
  if (!settings.refine_groups) return;

  if (!settings.robust_refinement) {
    const group_adjustment<10> plain = adjust_homography_group(problem, working, reference);
    if (plain.failed) return;
    for (std::uint64_t k = 0; k < n; ++k) output[first + k] = projective(plain.records[k].data());
    return;
  }
  const group_adjustment<11> robust =
      adjust_homography_group_robust(problem, working, reference, homography_robust_threshold);
  if (robust.failed) return;
  for (std::uint64_t k = 0; k < n; ++k) {
    output[first + k] = projective(robust.records[k].data());
    // Updates the working matrices too, so that the distortion step starts from the robust
    // solution and not from the input.
    std::copy_n(robust.records[k].data(), 9, working[k].data());
  }
  if (!settings.estimate_distortion) return;

  // Each matrix is taken to pixels relative to its frame's centre: rows 0 and 1 lose the
  // centre times row 2.
  std::vector<point2> start_centres(centres.begin(), centres.end());
  std::vector<point2> start_terms(n, point2{0, 0});
  for (std::uint64_t k = 0; k < n; ++k)
    for (int c = 0; c < 3; ++c) {
      // Example: with centre x 320, row 0 (1, 0, 400) and row 2 (0, 0, 1), row 0 becomes (1, 0,
      // 80). Row 2 is only read, so the order of the columns does not matter.
      working[k][c] -= centres[k][0] * working[k][6 + c];
      working[k][3 + c] -= centres[k][1] * working[k][6 + c];
    }
  const group_adjustment<16> refined = adjust_homography_group_distortion(
      problem, working, start_centres, start_terms,
      settings.per_frame_distortion_pair ? 23 : 22, reference, homography_robust_threshold);
  // On failure the robust homographies remain, with the image centres and zero terms stored at the
  // start.
  if (refined.failed) return;
  for (std::uint64_t k = 0; k < n; ++k) {
    const auto& r = refined.records[k];
    double m[9];
    std::copy_n(r.data(), 9, m);
    for (int c = 0; c < 3; ++c) {
      // Undoes the shift with the refined centre, not the starting one: if the centre moved from
      // 320 to 322, the 80 of the example above becomes 402. Row 2 is again left alone.
      m[c] += r[9] * m[6 + c];
      m[3 + c] += r[10] * m[6 + c];
    }
    output[first + k] = projective(m);
    distortion_centres[first_distortion + k] = {r[9], r[10]};
    distortion_terms[first_distortion + k] = {r[11], r[12]};
  }
}

// ---- group transforms and result lists ---------------------------------------------------

void MultiViewAligner::AppendConnectivity(const std::vector<std::vector<bool>>& edge_rows) {
  // Row r holds the flags of frame r towards frames r + 1, r + 2 and so on, so the last frame has
  // no row and n is one more than the number of rows. No rows at all gives a 1 by 1 matrix, the
  // case of a lone frame.
  const std::uint64_t n = edge_rows.size() + 1;
  for (std::uint64_t r = 0; r < edge_rows.size(); ++r)
    if (edge_rows[r].size() > n - 1 - r)
      throw std::invalid_argument(
          "MultiViewAligner::AppendConnectivity(): an edge row is longer than the group");
  dense_matrix<std::int32_t> c(n, n);
  // Pairs that a short row leaves out count as connected. For three frames with rows {1, 0} and
  // {1}, only c(0, 2) and c(2, 0) become 0.
  std::fill(c.data(), c.data() + n * n, 1);
  for (std::uint64_t r = 0; r < edge_rows.size(); ++r)
    for (std::uint64_t b = 0; b < edge_rows[r].size(); ++b)
      c(r, r + 1 + b) = c(r + 1 + b, r) = edge_rows[r][b] ? 1 : 0;
  options->connectivity.push_back(std::move(c));
}

// Tests the area of the axis-aligned box around the four mapped corners against 16 times the
// frame's own area. A 100 by 50 frame has a limit of 80000, so a box of 800 by 100 is just
// refused.
bool MultiViewAligner::IsTransformRenderable(double width, double height, const h_matrix_2d& t) {
  const double corners[4][2] = {{0, 0}, {width, 0}, {width, height}, {0, height}};
  double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  for (int k = 0; k < 4; ++k) {
    double q[2];
    t(corners[k], q);
    // The box starts at the first mapped corner; starting from zero would wrongly draw the origin
    // into it.
    if (k == 0) {
      x0 = x1 = q[0];
      y0 = y1 = q[1];
    }
    x0 = std::min(x0, q[0]);
    x1 = std::max(x1, q[0]);
    y0 = std::min(y0, q[1]);
    y1 = std::max(y1, q[1]);
  }
  // A corner at infinity or not a number leaves no finite box: not renderable.
  return (x1 - x0) * (y1 - y0) < 16 * width * height;
}

template <class Motion>
void MultiViewAligner::check_group(const char* step, const component_motion<Motion>& group,
                                   std::span<const IntRect> rects, bool with_rects) const {
  const auto refuse = [&](const char* why) {
    throw std::invalid_argument(std::string("MultiViewAligner::") + step + "(): " + why);
  };
  // Later steps index by frame number and by group position without further tests, so all of those
  // ranges are established here. The size checks come before the loop because it reads
  // group.frames[k].
  const std::uint64_t m = group.frame_indices.size();
  if (m == 0) refuse("a group without frames");
  if (group.motions.size() != m || group.frames.size() != m)
    refuse("one frame and one motion per frame index");
  if (group.reference >= m) refuse("the reference is not a frame of the group");
  for (std::uint64_t k = 0; k < m; ++k) {
    const std::uint64_t f = group.frame_indices[k];
    if (f >= frames.size() || f >= frame_sheet_ids.size() || f >= frame_scale_levels.size() ||
        f >= frame_rects.size() || !group.frames[k])
      refuse("a frame the aligner does not hold");
    // Steps that work without rectangles pass with_rects as false and may then give an empty span.
    if (with_rects && f >= rects.size()) refuse("a frame without a rectangle");
  }
}

// The template is defined in this source file, so the motion types used from other sources need
// explicit instantiations; AlignGroupRotation uses the camera_pose one.
template void MultiViewAligner::check_group(const char*, const component_motion<h_matrix_2d>&,
                                            std::span<const IntRect>, bool) const;
template void MultiViewAligner::check_group(const char*, const component_motion<camera_pose>&,
                                            std::span<const IntRect>, bool) const;

// Adds one entry to each per-group list. The caller must then add exactly count entries to
// sheet_ids, transforms and renderable. AppendConnectivity goes first because it can refuse the
// edge rows, and nothing has been appended at that point.
void MultiViewAligner::append_group_header(const std::vector<std::vector<bool>>& edge_rows,
                                           std::uint64_t count, std::int32_t reference_sheet,
                                           std::int32_t transformation_type) {
  AppendConnectivity(edge_rows);
  options->group_counts.push_back(std::int32_t(count));
  options->reference_sheet_ids.push_back(reference_sheet);
  options->transform_types.push_back(transformation_type);
}

void MultiViewAligner::BuildGroupTransforms(std::span<const IntRect> rects,
                                            const component_motion<h_matrix_2d>& group) {
  check_group("BuildGroupTransforms", group, rects);
  const std::uint64_t m = group.frame_indices.size();
  const std::uint64_t q = group.reference;
  const bool distortion = settings.estimate_distortion;
  // Taken from the first motion's input type, before refinement turns the homographies into type
  // 7, and used for the whole group.
  const std::int32_t type = HomographyTypeToTransformationType(group.motions[0].type, distortion);

  // A lone frame is recorded with a null transform and as not renderable, which keeps the
  // per-frame lists in step with group_counts.
  if (m == 1) {
    append_group_header(group.edge_rows, 1, frame_sheet_ids[group.frame_indices[0]], type);
    options->sheet_ids.push_back(frame_sheet_ids[group.frame_indices[0]]);
    options->renderable.push_back(false);
    options->transforms.push_back(nullptr);
    return;
  }

  // Everything is made before anything is appended.
  const group_correspondences problem = build_group_correspondences(group, pairs);
  std::vector<point2> centres;
  for (const auto& f : group.frames) centres.push_back({f->centre[0], f->centre[1]});
  std::vector<h_matrix_2d> refined;
  std::vector<point2> distortion_centres, distortion_terms;
  RefineHomographyGroup(problem, group.motions, centres, q, refined, distortion_centres,
                        distortion_terms);

  // g is the inverse of the reference's homography. Composed with refined[k] in the loop it
  // cancels the common frame, so only the motion between reference and frame k is left.
  h_matrix_2d g(refined[q]);
  h_matrix_2d::inverse(g, refined[q]);
  const double big_k = scale_of_level(frame_scale_levels[group.frame_indices[q]]);
  std::vector<std::unique_ptr<PixelTransform>> transforms(m);
  std::vector<bool> renderable(m, true);
  for (std::uint64_t k = 0; k < m; ++k) {
    const std::uint64_t f = group.frame_indices[k];
    // Without distortion the reference needs no transform: its entry stays null and its renderable
    // flag true. With distortion it is handled like the others, because its own lens terms must
    // still be applied.
    if (k == q && !distortion) continue;
    // C takes the reference's pixels to frame k's, at full resolution: diag(J, J, 1) C
    // diag(1/K, 1/K, 1). Every frame is rescaled, also one whose working rectangle happens to
    // equal the run's: only the two scale levels say how the pixels relate.
    h_matrix_2d c;
    compose_with_promotion(c, refined[k], g);
    const double j = scale_of_level(frame_scale_levels[f]);
    // Example with j = 2 and big_k = 4: a translation of 10 becomes 20, and a diagonal entry of 1
    // becomes 1 * 2 / 4 = 0.5.
    c = rescale_homography(c, j, big_k);
    // The inverse runs from frame k to the reference, the direction the pixel transforms and the
    // renderable test take.
    h_matrix_2d t(c);
    h_matrix_2d::inverse(t, c);
    const IntRect& r = rects[f];
    // The frame is taken to span from (0, 0) to (right, bottom), so these two serve as its width
    // and height.
    const double width = double(r.right), height = double(r.bottom);
    if (distortion) {
      const matrix3x3 mt = matrix_of(t);
      // Without the robust refinement no distortion was estimated: the transform then holds
      // the frame's centre and no distortion.
      const point2 centre = distortion_centres.empty() ? centres[k] : distortion_centres[k];
      const point2 terms = distortion_terms.empty() ? point2{0, 0} : distortion_terms[k];
      // The centre is a pixel position and grows by j. The terms shrink by j^2 and j^4, so that
      // their products with r^2 and r^4 stay the same when radii grow by j: with j = 2 they are
      // divided by 4 and 16.
      const double xform[6] = {height,        width,           centre[0] * j,
                               centre[1] * j, terms[0] / (j * j), terms[1] / (j * j * j * j)};
      transforms[k] = std::make_unique<DistortRd2Transform>(mt.data(), xform);
    } else {
      // Corners run top left, top right, bottom right, bottom left, and the constructor call below
      // lists them in that order. Each is replaced by its position in the reference's pixels.
      double corners[4][2] = {{0, 0}, {width, 0}, {width, height}, {0, height}};
      for (auto& p : corners) t(p, p);
      transforms[k] = std::make_unique<DistortTransform>(
          RealRect{double(r.top), double(r.left), double(r.bottom), double(r.right)},
          corners[0][0], corners[0][1], corners[1][0], corners[1][1], corners[2][0],
          corners[2][1], corners[3][0], corners[3][1]);
    }
    renderable[k] = IsTransformRenderable(width, height, t);
  }

  append_group_header(group.edge_rows, m, frame_sheet_ids[group.frame_indices[q]], type);
  for (std::uint64_t k = 0; k < m; ++k) {
    options->sheet_ids.push_back(frame_sheet_ids[group.frame_indices[k]]);
    options->transforms.push_back(std::move(transforms[k]));
    options->renderable.push_back(renderable[k]);
  }
}

// Multiplies each rotation from the left by the transpose of rotation a, which makes entry a the
// identity and keeps the relative rotations. An empty list is refused, since no a is below zero
// entries.
void MultiViewAligner::ReReferenceRotations(std::uint64_t a, std::span<double> rotations) const {
  const std::uint64_t n = rotations.size() / 9;
  if (a >= n)
    throw std::invalid_argument(
        "MultiViewAligner::ReReferenceRotations(): the reference is not in the list");
  double at[9];
  // Taken out before the loop, because the loop overwrites entry a while later entries still need
  // its old value.
  matrix3x3_transpose(&rotations[9 * a], at);
  for (std::uint64_t i = 0; i < n; ++i) matrix3x3_multiply(at, &rotations[9 * i], &rotations[9 * i]);
  if (!settings.straighten_rotations) return;
  const levelled_rotations levelled =
      level_rotations_robust(std::span<const double>(rotations.data(), 9 * n), a, 0.1);
  // Levelling is optional: if it fails, the re-referenced rotations already in place are the
  // result.
  if (levelled.failed) return;
  std::copy_n(levelled.rotations.begin(), 9 * n, rotations.begin());
}

// ---- feature positions -------------------------------------------------------------------

namespace {

// Both position pairs of a feature: its position and the first 16 bytes of the host's data.
void set_both_pairs(image_feature& f, double x, double y) {
  // The position is stored twice in a feature, and both copies must change together or readers of
  // host_data would see old coordinates.
  f.position.x = x;
  f.position.y = y;
  const double pair[2] = {x, y};
  std::memcpy(f.host_data, pair, sizeof pair);
}

}  // namespace

// Lists positions frame by frame and in feature order, replacing whatever points held.
// SetFeaturePoints reads the same order, so the pair can save and restore positions as long as no
// frame or feature is added, removed or moved in between. The vector is sized by feature_count(),
// which must agree with the length of features.
void MultiViewAligner::CollectFeaturePoints(std::vector<point2>& points) const {
  std::uint64_t total = 0;
  for (const auto& f : frames) total += f->feature_count();
  points.resize(total);
  std::uint64_t next = 0;
  for (const auto& f : frames)
    for (const image_feature& feature : f->features)
      points[next++] = {feature.position.x, feature.position.y};
}

void MultiViewAligner::SetFeaturePoints(std::span<const point2> points) {
  std::uint64_t total = 0;
  for (const auto& f : frames) total += f->feature_count();
  // Checked before the first write, so a list of the wrong length changes no feature.
  if (points.size() != total)
    throw std::invalid_argument(
        "MultiViewAligner::SetFeaturePoints(): one point per feature of the frames");
  std::uint64_t next = 0;
  for (const auto& f : frames)
    for (image_feature& feature : f->features) {
      set_both_pairs(feature, points[next][0], points[next][1]);
      ++next;
    }
}

// Replaces each feature position by its unprojected one, in both copies. The old positions are
// lost and a second call would unproject the results again, so a caller who needs the originals
// must collect them first with CollectFeaturePoints.
void MultiViewAligner::UndistortFeatures(const talvo_vxt::mvg::fisheye_projection_base& lens) {
  constexpr double kAngleLimit = 1.4707963267949;
  for (const auto& f : frames)
    for (image_feature& feature : f->features) {
      double x = 0, y = 0;
      lens.unproject(feature.position.x, feature.position.y, x, y, kAngleLimit);
      set_both_pairs(feature, x, y);
    }
}

}  // namespace panora
