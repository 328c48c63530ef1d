#include "alignment/optimisation/MotionControl.h"

#include <initializer_list>

namespace panora {

namespace {
bool in(std::int32_t t, std::initializer_list<std::int32_t> set) {
  for (std::int32_t v : set)
    if (v == t) return true;
  return false;
}
}  // namespace

std::uint64_t per_frame_parameter_count(std::int32_t t) {
  std::uint64_t n = 0;
  if (in(t, {0, 2, 6, 10, 12, 16, 26, 28})) n += 2;
  if (in(t, {1, 3, 7, 11, 13, 17, 27, 29})) n += 1;
  if (in(t, {0, 1, 10, 11, 23, 28, 29})) n += 2;
  if (in(t, {10, 11, 12, 13, 16, 17, 22, 23})) n += 2;
  return n;
}

std::uint64_t shared_parameter_count(std::int32_t t) {
  std::uint64_t n = 0;
  if (in(t, {4, 8, 14, 18, 20})) n += 2;
  if (in(t, {5, 9, 15, 19, 21})) n += 1;
  if (in(t, {2, 3, 4, 5, 12, 13, 14, 15, 25})) n += 2;
  if (in(t, {14, 15, 18, 19, 24, 25, 26, 27, 28, 29})) n += 2;
  if (in(t, {20, 21})) n += 1;
  return n;
}

}  // namespace panora
