// The drivers that refine camera groups, image pairs and fisheye groups by bundle adjustment:
// each builds a sparse bundle adjuster from the cameras and the observations, runs the
// Levenberg-Marquardt driver (xtol 1e-8, maxfev 400 n, ftol 1e-10, gtol 1e-5) when there are
// at least as many residuals as parameters, and on success leaves the refined shared values
// and cameras in the adjuster (`shared_camera`, `frames`). Every failure (too few residuals,
// a record of a type its kind does not map, an exception of the run) sets `failed`; the
// caller's records are never changed. A run that stops at its evaluation limit succeeds.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "alignment/linalg/PointNormalisation.h"
#include "alignment/linalg/SphericalAngles.h"
#include "alignment/optimisation/CameraRecords.h"
#include "alignment/optimisation/FeatureTracks.h"
#include "alignment/optimisation/FisheyeLensFrame.h"
#include "alignment/optimisation/ObservationSource.h"
#include "alignment/optimisation/SparseBundleAdjuster.h"

namespace panora {

// A two-image refinement: the two cameras, the shared values and n point pairs. pair_points
// holds 6n values: 2n structure values, then the 2n observed coordinates in image 1, then the
// 2n in image 2.
template <class Camera> struct pair_problem {
  Camera camera1, camera2;
  camera_intrinsics shared;
  std::vector<double> pair_points;
  std::uint64_t n = 0;

  pair_problem(std::uint64_t count, const camera_intrinsics& intrinsics, const Camera& first,
               const Camera& second)
      : camera1(first), camera2(second), shared(intrinsics), pair_points(6 * count), n(count) {}

  double* structure() { return pair_points.data(); }
  double* pair_observations() { return pair_points.data() + 2 * n; }
  double* second_observations() { return pair_points.data() + 4 * n; }
};

// Camera groups: huber_frame<camera_model> or huber_frame<camera_model_rd2>, one per image of
// the tracks; structure: (azimuth, elevation) per track.
template <class Camera>
void run_group_adjustment(sparse_bundle_adjuster2<Camera>& adjuster, const feature_tracks& tracks,
                          const camera_intrinsics& shared, const std::vector<Camera>& cameras,
                          const double* structure, std::int32_t adjuster_option) {
  adjuster.adjuster_option = adjuster_option;
  const track_observations source(tracks, structure);
  adjuster.adjust(cameras, shared, source);
}

// Bare camera_model records with points relative to camera `reference`, whose rotation is
// held; the structure is computed from the observations. A reference index not below the
// camera count fails at once; a single camera succeeds without a solve.
void run_reference_group_adjustment(sparse_bundle_adjuster& adjuster,
                                    const feature_tracks& tracks, const camera_intrinsics& shared,
                                    const std::vector<camera_model>& cameras,
                                    std::uint64_t reference, std::int32_t adjuster_option);

// The two cameras of a pair problem over its point pairs (robust with huber_frame cameras).
template <class Camera>
void run_pair_adjustment(sparse_bundle_adjuster2<Camera>& adjuster, pair_problem<Camera>& problem,
                         std::int32_t adjuster_option) {
  adjuster.adjuster_option = adjuster_option;
  const std::uint64_t n = problem.n;
  const two_view_observations source(
      n, std::span<const double>(problem.pair_observations(), 4 * n),
      std::span<const double>(problem.structure(), 2 * n));
  adjuster.adjust({problem.camera1, problem.camera2}, problem.shared, source);
}

// The mean over the cameras of the values the motion-control type shares (a common focal
// length is the mean of every fx and fy); the type is always stored.
camera_intrinsics average_group_intrinsics(std::span<const camera_intrinsics> cameras,
                                           std::int32_t type);

// ---- fisheye groups ----------------------------------------------------------------------

// Frame: fisheye_lens_frame or huber_frame<fisheye_lens_frame>.
template <class Frame> struct fisheye_group_problem {
  explicit fisheye_group_problem(const feature_tracks& group)
      : tracks(&group), structure(2 * group.track_count) {}

  const feature_tracks* tracks;
  std::vector<Frame> frames;
  std::vector<double> structure;  // (azimuth, elevation) per track
  fisheye_lens shared;
  std::int32_t adjuster_option = 2;
  bool failed = false;
};

// The shared lens record of a lens type: the coefficients averaged over the frames for types
// 3 and 4, the centre for types 2 and 4, every other value 0.
template <class Frame>
fisheye_lens average_lens_values(const std::vector<Frame>& frames, std::int32_t type) {
  fisheye_lens out;
  out.lens_type = type;
  for (double& v : out.lens) v = 0;
  if (frames.empty()) return out;
  const auto mean = [&](int k) {
    double s = 0;
    for (const Frame& f : frames) s += f.lens[k];
    out.lens[k] = s / double(frames.size());
  };
  if (type == 3 || type == 4)
    for (int k = 0; k < 3; ++k) mean(k);
  if (type == 2 || type == 4)
    for (int k = 3; k < 5; ++k) mean(k);
  return out;
}

// The fisheye rays' initial structure: each tracked observation unprojected through its
// frame's lens (angle limited to pi/2 - 0.1), turned into the common frame by the transpose of
// the frame's rotation, and averaged per track (azimuths by the circular running mean).
template <class Frame>
void fisheye_initial_structure(const feature_tracks& tracks, const std::vector<Frame>& frames,
                               std::vector<double>& structure) {
  constexpr double kAngleLimit = 1.4707963267949;
  structure.assign(2 * tracks.track_count, 0.0);
  std::vector<std::uint64_t> count(tracks.track_count, 0);
  for (std::uint64_t i = 0; i < tracks.image_count; ++i) {
    const double* lens = frames[i].lens;
    const double* r = frames[i].rotation;
    for (std::uint64_t j = 0; j < tracks.feature_count(i); ++j) {
      std::uint64_t t;
      double p[2];
      if (!tracks.track_of(i, j, t, p)) continue;
      double ray[3] = {0, 0, 1};
      fisheye_unproject(p[0], p[1], lens, lens + 3, ray[0], ray[1], kAngleLimit);
      double d[3];
      for (int a = 0; a < 3; ++a) d[a] = r[a] * ray[0] + r[3 + a] * ray[1] + r[6 + a] * ray[2];
      double angles[2];
      cartesian_to_spherical(d[0], d[1], d[2], angles[1], angles[0]);
      accumulate_spherical_mean(&structure[2 * t], angles, count[t]);
    }
  }
  for (std::uint64_t t = 0; t < count.size(); ++t) {
    if (count[t] == 0) continue;
    structure[2 * t] /= double(count[t]);
    structure[2 * t + 1] /= double(count[t]);
  }
}

// Refines a fisheye group: the shared lens values are averaged for the type, each frame takes
// them in place of its own where the type shares them, the type, its rotation and refined flag
// (rotation_enabled) and, robust, the threshold; the structure starts from the rays. On success
// problem.shared and problem.frames hold the refined values; the run fails when any frame's
// focal length (lens value 2) is not positive afterwards. Returns !problem.failed.
template <class Frame>
bool run_fisheye_group_adjustment(fisheye_group_problem<Frame>& problem,
                                  const std::vector<Frame>& frames, std::int32_t type,
                                  double threshold) {
  try {
    problem.failed = false;
    if (frames.size() != problem.tracks->image_count)
      throw std::invalid_argument("run_fisheye_group_adjustment(): one frame per image");
    problem.shared = average_lens_values(frames, type);
    problem.frames.clear();
    for (const Frame& f : frames) {
      Frame g = f;
      g.lens_type = type;
      if (type == 3 || type == 4)
        for (int k = 0; k < 3; ++k) g.lens[k] = problem.shared.lens[k];
      if (type == 2 || type == 4)
        for (int k = 3; k < 5; ++k) g.lens[k] = problem.shared.lens[k];
      if constexpr (Frame::robust) g.huber_threshold = threshold;
      problem.frames.push_back(g);
    }
    fisheye_initial_structure(*problem.tracks, problem.frames, problem.structure);
    sparse_bundle_adjuster2<Frame> adjuster;
    adjuster.adjuster_option = problem.adjuster_option;
    const track_observations source(*problem.tracks, problem.structure.data());
    adjuster.adjust(problem.frames, problem.shared, source);
    if (adjuster.failed) {
      problem.failed = true;
      return false;
    }
    problem.shared = adjuster.shared_camera;
    problem.frames = adjuster.frames;
    for (const Frame& f : problem.frames)
      if (!(f.lens[2] > 0)) problem.failed = true;
  } catch (...) {
    problem.failed = true;
  }
  return !problem.failed;
}

}  // namespace panora
