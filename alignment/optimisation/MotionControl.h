// Parameter counts of the motion-control types 0-29: how many values each type estimates per
// frame and how many once for all frames of an adjustment (focal values, principal point,
// distortion).
#pragma once

#include <cstdint>

namespace panora {

// 0 for a type outside 0-29.
std::uint64_t per_frame_parameter_count(std::int32_t motion_type);
std::uint64_t shared_parameter_count(std::int32_t motion_type);

}  // namespace panora
