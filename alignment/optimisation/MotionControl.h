// Parameter counts of the motion-control types 0-29: how many values each type estimates per
// frame and how many once for all frames of an adjustment. Each count is the sum of three
// sub-counts in block order: focal values (2: fx and fy; 1: one focal for both), principal
// point (2), distortion (2; the shared block of types 20 and 21 holds k1 alone).
#pragma once

#include <cstdint>

namespace panora {

// Every count is 0 for a type outside 0-29.
std::uint64_t per_frame_focal_count(std::int32_t type);
std::uint64_t per_frame_principal_point_count(std::int32_t type);
std::uint64_t per_frame_distortion_count(std::int32_t type);
std::uint64_t shared_focal_count(std::int32_t type);
std::uint64_t shared_principal_point_count(std::int32_t type);
std::uint64_t shared_distortion_count(std::int32_t type);

std::uint64_t per_frame_parameter_count(std::int32_t type);
std::uint64_t shared_parameter_count(std::int32_t type);

}  // namespace panora
