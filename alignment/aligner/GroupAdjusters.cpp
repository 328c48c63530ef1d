/*
 * Adjusts the cameras or homographies of a whole image group together against its feature tracks
 * and returns one fixed-size record of doubles per image. The three rotation adjusters build
 * camera models from the starting poses, run a sparse bundle adjuster and read its frames back;
 * two of them work relative to the reference camera and undo that at the end. The three homography
 * adjusters differ in how they fill a frame and share homography_run, which scales, solves and
 * scales back. failed is cleared as the last step, so an early return or an exception leaves no
 * records.
 */
#include "alignment/aligner/GroupAdjusters.h"

#include <algorithm>
#include <cmath>

#include "alignment/geometry/RotationMath.h"
#include "alignment/optimisation/CameraBuilders.h"
#include "alignment/optimisation/GroupDrivers.h"
#include "alignment/optimisation/GroupProblems.h"

namespace panora {
namespace {

// reference < count also turns away an empty group, since no index is below 0, and makes
// motions[reference] valid in the callers.
bool fits(const group_correspondences& group, std::uint64_t count, std::uint64_t reference) {
  return count == group.frame_count() && group.tracks.image_count == count && reference < count;
}

camera_intrinsics intrinsics_of(const camera_parameters& c, std::int32_t type) {
  return camera_intrinsics{c.fx, c.fy, c.cx, c.cy, c.k1, c.k2, type};
}

// The adjusters that hold points as directions in common coordinates start them relative to
// the reference camera; they run on rotations re-expressed so that the reference's is the
// identity (R_k R_ref^T) and hand back R'_k R_ref.
std::vector<matrix3x3> relative_rotations(std::span<const camera_pose> motions,
                                          std::uint64_t reference) {
  double rt[9];
  matrix3x3_transpose(motions[reference].rotation, rt);
  std::vector<matrix3x3> out(motions.size());
  for (std::uint64_t k = 0; k < motions.size(); ++k)
    matrix3x3_multiply(motions[k].rotation, rt, out[k].data());
  return out;
}

// Undoes relative_rotations: (R_k R_ref^T) R_ref = R_k, so a rotation the adjuster left alone
// comes back as given, up to rounding.
void absolute_rotation(const double* relative, const double* reference_rotation, double* out) {
  double r[9];
  matrix3x3_multiply(relative, reference_rotation, r);
  std::copy_n(r, 9, out);
}

void put_camera(const camera_intrinsics& c, double* out) {
  const double values[6] = {c.fx, c.fy, c.cx, c.cy, c.k1, c.k2};
  std::copy_n(values, 6, out);
}

// False for NaN as well, so a diverged focal length is refused.
bool positive_focal(const camera_intrinsics& c) { return c.fx > 0 && c.fy > 0; }

// The homography kinds run in scaled pixel units (pixels times s, s the reciprocal of the
// largest feature coordinate): in plain pixels the distortion terms' columns of the Jacobian
// are some 1e11 times larger than the points', and the normal equations of the step would
// lose every digit of them. A matrix H becomes S H S^-1 (S = diag(s, s, 1)), a centre c
// becomes s c, the terms k1 / s^2 and k2 / s^4, the Huber threshold s a: the same
// minimisation, scaled. The results are taken back the same way.
struct scaled_tracks {
  // The members form a chain: tracks points to lists, and lists point into positions. A copy of
  // the object would still point into the original, so it is used in place.
  std::vector<std::vector<feature_position>> positions;
  std::vector<feature_pointer_list> lists;
  feature_tracks tracks;
  double s = 1;

  explicit scaled_tracks(const feature_tracks& original)
      : positions(original.image_count), lists(original.image_count), tracks(original) {
    double extent = 0;
    for (std::uint64_t i = 0; i < original.image_count; ++i)
      for (std::uint64_t j = 0; j < original.feature_count(i); ++j) {
        const feature_position& p = original.position(i, j);
        extent = std::max({extent, std::fabs(p.x), std::fabs(p.y)});
      }
    // With a largest coordinate of 4000, s is 0.00025 and (2000, -1000) becomes (0.5, -0.25). No
    // features, or an infinite extent, leaves s at 1.
    if (extent > 0 && std::isfinite(extent)) s = 1 / extent;
    for (std::uint64_t i = 0; i < original.image_count; ++i) {
      if (!original.feature_sets[i]) continue;
      for (std::uint64_t j = 0; j < original.feature_count(i); ++j) {
        const feature_position& p = original.position(i, j);
        positions[i].push_back({p.x * s, p.y * s});
      }
      // Addresses are taken after the last push_back, because growth of the vector would have
      // moved the earlier elements.
      for (const feature_position& p : positions[i]) lists[i].push_back(&p);
      tracks.feature_sets[i] = &lists[i];
    }
  }
};

// S H S^-1 (to scaled units) or S^-1 H S (back) for a row-major matrix.
void conjugate(double* h, double s) {
  // The factors cancel in the other five entries. At s = 0.001 a translation of 500 becomes 0.5
  // and a perspective term of 1e-5 becomes 0.01; calling again with 1 / s reverses it.
  h[2] *= s;
  h[5] *= s;
  h[6] /= s;
  h[7] /= s;
}

// Frame chooses the model and N the record width; N == 16 is the variant with centre and
// distortion. fill writes frame k in plain pixels, and the conversion to scaled units and back
// happens here, so callers must not scale.
template <class Frame, std::size_t N, class Fill>
group_adjustment<N> homography_run(const group_correspondences& group, std::size_t count,
                                   std::uint64_t reference, Fill fill) {
  group_adjustment<N> out;
  try {
    if (!fits(group, count, reference)) return out;
    // Has to outlive problem, whose tracks point into it.
    const scaled_tracks scaled(group.tracks);
    const double s = scaled.s;
    homography_group_problem<Frame> problem(scaled.tracks);
    for (std::uint64_t k = 0; k < count; ++k) {
      Frame f;
      fill(k, f);
      conjugate(f.homography, s);
      if constexpr (N == 16) {
        f.cx *= s;
        f.cy *= s;
        // The products k1 r^2 and k2 r^4 are unchanged by this: at s = 0.001, k1 = 1e-8 becomes
        // 0.01 and k2 = 1e-15 becomes 0.001.
        f.k1 /= s * s;
        f.k2 /= s * s * s * s;
      }
      if constexpr (Frame::robust) f.huber_threshold *= s;
      // The reference frame is the one whose matrix is not enabled for adjustment; the others are
      // found relative to it.
      f.homography_enabled = k != reference ? 1 : 0;
      problem.cameras.push_back(f);
    }
    problem.run();
    if (problem.failed) return out;
    out.records.assign(count, {});
    for (std::uint64_t k = 0; k < count; ++k) {
      const Frame& f = problem.cameras[k];
      double* r = out.records[k].data();
      std::copy_n(f.homography, 9, r);
      conjugate(r, 1 / s);
      if constexpr (N == 16) {
        // Entries 9-12 take centre and terms; the entries after them keep what assign gave them.
        r[9] = f.cx / s;
        r[10] = f.cy / s;
        r[11] = f.k1 * s * s;
        r[12] = f.k2 * s * s * s * s;
      }
    }
    out.failed = false;
  } catch (...) {
    // Drops records that may be partly filled, so a failed result carries none.
    out.records.clear();
    out.failed = true;
  }
  return out;
}

}  // namespace

group_adjustment<49> adjust_rotation_group_robust(const group_correspondences& group,
                                                  std::span<const camera_pose> motions,
                                                  std::uint64_t reference, double threshold) {
  group_adjustment<49> out;
  try {
    if (!fits(group, motions.size(), reference)) return out;
    const std::vector<matrix3x3> relative = relative_rotations(motions, reference);
    rotation_group_problem<huber_frame<camera_model>> problem(group.tracks, reference);
    problem.shared = camera_intrinsics{0, 0, 0, 0, 0, 0, 7};
    for (std::uint64_t k = 0; k < motions.size(); ++k) {
      huber_frame<camera_model> c;
      camera_model_from_rotation(c, relative[k].data(), intrinsics_of(motions[k].camera, 7), 7,
                                 k != reference);
      // The builder for this model is given no threshold, unlike the rd2 one below, so it is set
      // separately.
      c.huber_threshold = threshold;
      problem.cameras.push_back(c);
    }
    // Runs once all cameras are in place; the structure it leaves is handed to the adjuster as its
    // start.
    problem.init_structure();
    sparse_bundle_adjuster2<huber_frame<camera_model>> adjuster;
    run_group_adjustment(adjuster, group.tracks, problem.shared, problem.cameras,
                         problem.structure.data(), 0);
    if (adjuster.failed) return out;
    out.records.assign(motions.size(), {});
    for (std::uint64_t k = 0; k < motions.size(); ++k) {
      const camera_model& c = adjuster.frames[k];
      // One such camera discards the whole group, including records already written.
      if (!positive_focal(c.intrinsics)) {
        out.records.clear();
        return out;
      }
      // This record has the camera in entries 0-5 and the rotation in 10-18.
      put_camera(c.intrinsics, out.records[k].data());
      absolute_rotation(c.rotation, motions[reference].rotation, out.records[k].data() + 10);
    }
    out.failed = false;
  } catch (...) {
    out.records.clear();
    out.failed = true;
  }
  return out;
}

group_adjustment<18> adjust_rotation_group_distortion(const group_correspondences& group,
                                                      std::span<const camera_pose> motions,
                                                      std::int32_t type, std::uint64_t reference,
                                                      double threshold) {
  group_adjustment<18> out;
  try {
    if (!fits(group, motions.size(), reference)) return out;
    const std::vector<matrix3x3> relative = relative_rotations(motions, reference);
    // Kept in a list because they serve twice: averaged into the shared intrinsics, and as the
    // start of the individual cameras.
    std::vector<camera_intrinsics> values;
    for (const camera_pose& m : motions) values.push_back(intrinsics_of(m.camera, type));
    rotation_group_problem<huber_frame<camera_model_rd2>> problem(group.tracks, reference);
    problem.shared = average_group_intrinsics(values, type);
    for (std::uint64_t k = 0; k < motions.size(); ++k) {
      huber_frame<camera_model_rd2> c;
      camera_model_rd2_from_rotation(c, relative[k].data(), values[k], type, k != reference,
                                     threshold);
      problem.cameras.push_back(c);
    }
    problem.init_structure();
    sparse_bundle_adjuster2<huber_frame<camera_model_rd2>> adjuster;
    run_group_adjustment(adjuster, group.tracks, problem.shared, problem.cameras,
                         problem.structure.data(), 0);
    if (adjuster.failed) return out;
    out.records.assign(motions.size(), {});
    for (std::uint64_t k = 0; k < motions.size(); ++k) {
      const camera_model_rd2& c = adjuster.frames[k];
      if (!positive_focal(c.intrinsics)) {
        out.records.clear();
        return out;
      }
      // Here the rotation comes first, in 0-8, and the camera follows in 9-14, the reverse of the
      // other two rotation records.
      absolute_rotation(c.rotation, motions[reference].rotation, out.records[k].data());
      put_camera(c.intrinsics, out.records[k].data() + 9);
    }
    out.failed = false;
  } catch (...) {
    out.records.clear();
    out.failed = true;
  }
  return out;
}

group_adjustment<48> adjust_rotation_group(const group_correspondences& group,
                                           std::span<const camera_pose> motions,
                                           std::uint64_t reference) {
  group_adjustment<48> out;
  try {
    if (!fits(group, motions.size(), reference)) return out;
    std::vector<camera_model> cameras(motions.size());
    // The rotations go in as given, not relative to the reference; the driver is told the
    // reference index instead, so the results are copied back without a product.
    for (std::uint64_t k = 0; k < motions.size(); ++k)
      camera_model_from_rotation(cameras[k], motions[k].rotation,
                                 intrinsics_of(motions[k].camera, 7), 7, k != reference);
    sparse_bundle_adjuster adjuster;
    run_reference_group_adjustment(adjuster, group.tracks, camera_intrinsics{0, 0, 0, 0, 0, 0, 7},
                                   cameras, reference, 0);
    if (adjuster.failed) return out;
    out.records.assign(motions.size(), {});
    for (std::uint64_t k = 0; k < motions.size(); ++k) {
      const camera_model& c = adjuster.frames[k];
      if (!positive_focal(c.intrinsics)) {
        out.records.clear();
        return out;
      }
      put_camera(c.intrinsics, out.records[k].data());
      std::copy_n(c.rotation, 9, out.records[k].data() + 10);
    }
    out.failed = false;
  } catch (...) {
    out.records.clear();
    out.failed = true;
  }
  return out;
}

group_adjustment<11> adjust_homography_group_robust(const group_correspondences& group,
                                                    std::span<const matrix3x3> matrices,
                                                    std::uint64_t reference, double threshold) {
  // threshold is in plain pixels here; homography_run scales it. Capturing by reference is enough
  // because fill is called before this returns.
  return homography_run<huber_frame<homography_frame>, 11>(
      group, matrices.size(), reference, [&](std::uint64_t k, huber_frame<homography_frame>& f) {
        std::copy_n(matrices[k].data(), 9, f.homography);
        f.huber_threshold = threshold;
      });
}

group_adjustment<16> adjust_homography_group_distortion(
    const group_correspondences& group, std::span<const matrix3x3> matrices,
    std::span<const point2> centres, std::span<const point2> terms, std::int32_t type,
    std::uint64_t reference, double threshold) {
  // Checked before the run because the lambda indexes centres and terms by k, which is bounded by
  // the number of matrices.
  if (centres.size() != matrices.size() || terms.size() != matrices.size() ||
      (type != 22 && type != 23))
    return {};
  return homography_run<huber_frame<homography_frame_rd2>, 16>(
      group, matrices.size(), reference,
      [&](std::uint64_t k, huber_frame<homography_frame_rd2>& f) {
        std::copy_n(matrices[k].data(), 9, f.homography);
        f.cx = centres[k][0];
        f.cy = centres[k][1];
        f.k1 = terms[k][0];
        f.k2 = terms[k][1];
        f.type = type;
        f.huber_threshold = threshold;
      });
}

group_adjustment<10> adjust_homography_group(const group_correspondences& group,
                                             std::span<const matrix3x3> matrices,
                                             std::uint64_t reference) {
  // With N = 10 homography_run skips the centre and distortion steps, so the matrix is all that
  // fill supplies.
  return homography_run<homography_frame, 10>(
      group, matrices.size(), reference,
      [&](std::uint64_t k, homography_frame& f) { std::copy_n(matrices[k].data(), 9, f.homography); });
}

}  // namespace panora
