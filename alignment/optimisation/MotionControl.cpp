/*
 * Looks up how many values a motion-control type estimates. Each sub-count goes through one
 * range-checked read of a constant 30 x 6 table; the totals add columns 0 to 2 (per frame) and 3
 * to 5 (shared). The derivative code uses the per-frame total as the column where rotation or
 * homography entries begin, so a table row and the columns written there for its type must change
 * together.
 */
#include "alignment/optimisation/MotionControl.h"

namespace panora {

namespace {

// Per type: per-frame focal, principal point, distortion; shared focal, principal point,
// distortion.
constexpr std::uint8_t kCounts[30][6] = {
    {2, 2, 0, 0, 0, 0}, {1, 2, 0, 0, 0, 0}, {2, 0, 0, 0, 2, 0}, {1, 0, 0, 0, 2, 0},
    {0, 0, 0, 2, 2, 0}, {0, 0, 0, 1, 2, 0}, {2, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0},
    {0, 0, 0, 2, 0, 0}, {0, 0, 0, 1, 0, 0}, {2, 2, 2, 0, 0, 0}, {1, 2, 2, 0, 0, 0},
    {2, 0, 2, 0, 2, 0}, {1, 0, 2, 0, 2, 0}, {0, 0, 0, 2, 2, 2}, {0, 0, 0, 1, 2, 2},
    {2, 0, 2, 0, 0, 0}, {1, 0, 2, 0, 0, 0}, {0, 0, 0, 2, 0, 2}, {0, 0, 0, 1, 0, 2},
    {0, 0, 0, 2, 0, 1}, {0, 0, 0, 1, 0, 1}, {0, 0, 2, 0, 0, 0}, {0, 2, 2, 0, 0, 0},
    {0, 0, 0, 0, 0, 2}, {0, 0, 0, 0, 2, 2}, {2, 0, 0, 0, 0, 2}, {1, 0, 0, 0, 0, 2},
    {2, 2, 0, 0, 0, 2}, {1, 2, 0, 0, 0, 2}};

// The type is tested before the read, so -1 or 30 yields 0; column is not tested and must be 0 to
// 5.
std::uint64_t count(std::int32_t type, int column) {
  return type >= 0 && type < 30 ? kCounts[type][column] : 0;
}

}  // namespace

std::uint64_t per_frame_focal_count(std::int32_t t) { return count(t, 0); }
std::uint64_t per_frame_principal_point_count(std::int32_t t) { return count(t, 1); }
std::uint64_t per_frame_distortion_count(std::int32_t t) { return count(t, 2); }
std::uint64_t shared_focal_count(std::int32_t t) { return count(t, 3); }
std::uint64_t shared_principal_point_count(std::int32_t t) { return count(t, 4); }
std::uint64_t shared_distortion_count(std::int32_t t) { return count(t, 5); }

// Type 11 gives 1 + 2 + 2 = 5.
std::uint64_t per_frame_parameter_count(std::int32_t t) {
  return per_frame_focal_count(t) + per_frame_principal_point_count(t) +
         per_frame_distortion_count(t);
}

std::uint64_t shared_parameter_count(std::int32_t t) {
  return shared_focal_count(t) + shared_principal_point_count(t) + shared_distortion_count(t);
}

}  // namespace panora
