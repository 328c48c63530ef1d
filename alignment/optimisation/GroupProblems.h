// Group bundle-adjustment problems over a group's feature tracks.
//
// Homography groups model every image by a homography from the reference plane into the image
// (`homography_frame`, robust or plain, or `homography_frame_rd2`, robust); a track is a point
// of the reference plane. `run` starts every track at the mean of its observations mapped back
// into the plane and refines all homographies at once (the reference image's stays fixed); on
// success the refined records replace `cameras`, on failure they stay and `failed` is set.
//
// Rotation groups model every image by a rotation and intrinsics (`camera_model` or
// `camera_model_rd2`); a track is a direction (azimuth, elevation) relative to the reference
// camera. The drivers of GroupDrivers.h solve them.
#pragma once

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "alignment/geometry/RotationMath.h"
#include "alignment/optimisation/CameraBuilders.h"
#include "alignment/optimisation/FeatureTracks.h"
#include "alignment/optimisation/ObservationSource.h"
#include "alignment/optimisation/SparseBundleAdjuster.h"

namespace panora {

// H applied to p, minus q: ((h0 x + h1 y + h2) / w, (h3 x + h4 y + h5) / w) - q with
// w = h6 x + h7 y + h8.
inline void homography_residual(const double* h, const double* p, const double* q, double* out) {
  const double w = h[6] * p[0] + h[7] * p[1] + h[8];
  out[0] = (h[0] * p[0] + h[1] * p[1] + h[2]) / w - q[0];
  out[1] = (h[3] * p[0] + h[4] * p[1] + h[5]) / w - q[1];
}

// Frame: huber_frame<homography_frame>, huber_frame<homography_frame_rd2> or homography_frame.
template <class Frame> class homography_group_problem {
public:
  explicit homography_group_problem(const feature_tracks& group)
      : tracks(&group), structure(2 * group.track_count) {}

  const feature_tracks* tracks;
  std::vector<Frame> cameras;     // one per image of the tracks, in image order
  std::vector<double> structure;  // (x, y) per track in the reference plane
  std::int32_t adjuster_option = 0;
  bool failed = false;

  void run() {
    try {
      init_structure();
      solve();
    } catch (...) {
      failed = true;
    }
  }

  // Every track's point is the mean of its observations mapped into the reference plane by
  // the inverse of their image's homography (measured from (cx, cy) for the distortion kind).
  // A singular homography throws std::runtime_error.
  void init_structure() {
    if (cameras.size() != tracks->image_count)
      throw std::invalid_argument("homography_group_problem::init_structure(): one camera per image");
    std::vector<std::uint64_t> count(tracks->track_count, 0);
    std::fill(structure.begin(), structure.end(), 0.0);
    for (std::uint64_t i = 0; i < tracks->image_count; ++i) {
      double m[9];
      image_to_plane(cameras[i], m);
      for (std::uint64_t j = 0; j < tracks->feature_count(i); ++j) {
        std::uint64_t t;
        double p[2];
        if (!tracks->track_of(i, j, t, p)) continue;
        const double w = m[6] * p[0] + m[7] * p[1] + m[8];
        structure[2 * t] += (m[0] * p[0] + m[1] * p[1] + m[2]) / w;
        structure[2 * t + 1] += (m[3] * p[0] + m[4] * p[1] + m[5]) / w;
        ++count[t];
      }
    }
    for (std::uint64_t t = 0; t < count.size(); ++t) {
      if (count[t] == 0) continue;
      structure[2 * t] /= double(count[t]);
      structure[2 * t + 1] /= double(count[t]);
    }
  }

  // Refines copies of the cameras from the structure (the structure itself is not updated).
  void solve() {
    sparse_bundle_adjuster2<Frame> adjuster;
    adjuster.adjuster_option = adjuster_option;
    const track_observations source(*tracks, structure.data());
    adjuster.adjust(cameras, no_shared_camera{}, source);
    if (adjuster.failed) {
      failed = true;
      return;
    }
    cameras = adjuster.frames;
  }

private:
  static void image_to_plane(const Frame& f, double* m) {
    double det = 0;
    const double* h = f.homography;
    det = h[0] * (h[4] * h[8] - h[5] * h[7]) - h[1] * (h[3] * h[8] - h[5] * h[6]) +
          h[2] * (h[3] * h[7] - h[4] * h[6]);
    if (det == 0 || !std::isfinite(det))
      throw std::runtime_error("homography_group_problem::init_structure(): singular homography");
    matrix3x3_inverse(h, m);
    if constexpr (requires { f.cx; }) {
      // Pixels are first moved by (-cx, -cy): the third column becomes c3 - (cx c1 + cy c2).
      for (int r = 0; r < 3; ++r) m[3 * r + 2] -= f.cx * m[3 * r] + f.cy * m[3 * r + 1];
    }
  }
};

// Camera: huber_frame<camera_model>, huber_frame<camera_model_rd2> or camera_model.
template <class Camera> class rotation_group_problem {
public:
  rotation_group_problem(const feature_tracks& group, std::uint64_t reference)
      : tracks(&group), structure(2 * group.track_count), reference_index(reference) {}

  const feature_tracks* tracks;
  camera_intrinsics shared;
  std::vector<Camera> cameras;    // one per image of the tracks, in image order
  std::vector<double> structure;  // (azimuth, elevation) per track
  std::uint64_t reference_index = 0;
  std::int32_t adjuster_option = 0;
  bool failed = false;

  // Every track starts at the circular mean of its observations' sphere positions relative to
  // the reference camera.
  void init_structure() {
    if (cameras.size() != tracks->image_count || reference_index >= cameras.size())
      throw std::invalid_argument("rotation_group_problem::init_structure(): cameras do not fit");
    std::fill(structure.begin(), structure.end(), 0.0);
    std::vector<std::uint64_t> count(tracks->track_count, 0);
    for (std::uint64_t i = 0; i < tracks->image_count; ++i) {
      for (std::uint64_t j = 0; j < tracks->feature_count(i); ++j) {
        const std::int32_t t = tracks->track_id(i, j);
        if (t < 0) continue;
        double angles[2];
        observation_angles(*this, i, j, angles, cameras[reference_index]);
        circular_mean_add(&structure[2 * std::uint64_t(t)], count[std::uint64_t(t)], angles);
      }
    }
    for (std::uint64_t t = 0; t < count.size(); ++t) {
      if (count[t] == 0) continue;
      structure[2 * t] /= double(count[t]);
      structure[2 * t + 1] /= double(count[t]);
    }
  }
};

// The sphere position of feature j of image i through camera i relative to the reference
// camera; a feature without a track throws std::invalid_argument. Returns the elevation.
template <class Camera>
double observation_angles(const rotation_group_problem<Camera>& problem, std::uint64_t i,
                          std::uint64_t j, double* out, const Camera& reference) {
  std::uint64_t track;
  double p[2];
  if (!problem.tracks->track_of(i, j, track, p))
    throw std::invalid_argument("observation_angles(): the feature belongs to no track");
  return image_to_sphere(problem.cameras[i], p[0], p[1], out, reference);
}

}  // namespace panora
