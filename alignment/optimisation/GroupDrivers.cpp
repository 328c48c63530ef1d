/*
 * Starts a group adjustment relative to a reference camera and averages camera intrinsics into a
 * starting shared record. The motion-control type selects which fields are averaged; the others
 * keep the record's defaults.
 */
#include "alignment/optimisation/GroupDrivers.h"

namespace panora {

void run_reference_group_adjustment(sparse_bundle_adjuster& adjuster,
                                    const feature_tracks& tracks, const camera_intrinsics& shared,
                                    const std::vector<camera_model>& cameras,
                                    std::uint64_t reference, std::int32_t adjuster_option) {
  // Both settings must be in place before adjust runs, and the outcome is left in the adjuster.
  adjuster.adjuster_option = adjuster_option;
  adjuster.reference_frame = reference;
  const track_observations source(tracks, nullptr);
  adjuster.adjust(cameras, shared, source);
}

camera_intrinsics average_group_intrinsics(std::span<const camera_intrinsics> cameras,
                                           std::int32_t type) {
  camera_intrinsics out;
  out.type = type;
  // Returns before the division by a zero count; the type is already stored.
  if (cameras.empty()) return out;
  const double n = double(cameras.size());
  const auto mean = [&](double camera_intrinsics::*field) {
    double s = 0;
    for (const camera_intrinsics& c : cameras) s += c.*field;
    return s / n;
  };
  const auto common_focal = [&] {
    // Mean fx 1000 and mean fy 1010 give 1005 for both.
    out.fx = out.fy = (mean(&camera_intrinsics::fx) + mean(&camera_intrinsics::fy)) / 2;
  };
  const auto pair = [&](double camera_intrinsics::*a, double camera_intrinsics::*b) {
    out.*a = mean(a);
    out.*b = mean(b);
  };
  using ci = camera_intrinsics;
  // Cases that fall together share the same fields here; an unlisted type averages nothing.
  switch (type) {
    case 2: case 3: pair(&ci::cx, &ci::cy); break;
    case 4: pair(&ci::fx, &ci::fy); pair(&ci::cx, &ci::cy); break;
    case 5: common_focal(); pair(&ci::cx, &ci::cy); break;
    case 8: pair(&ci::fx, &ci::fy); break;
    case 9: common_focal(); break;
    case 18: case 20: pair(&ci::fx, &ci::fy); pair(&ci::k1, &ci::k2); break;
    case 19: case 21: common_focal(); pair(&ci::k1, &ci::k2); break;
    case 26: case 27: case 28: case 29: pair(&ci::k1, &ci::k2); break;
    default: break;
  }
  return out;
}

}  // namespace panora
