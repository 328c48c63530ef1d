// One match between a feature of image A and a feature of image B of an image pair, as the
// aligner keeps it: the two feature indices, the matcher's score and whether the pair's
// estimate counted the match as an inlier.
#pragma once

#include <cstdint>

namespace panora {

struct feature_match {
  std::uint64_t index_a = 0;
  std::uint64_t index_b = 0;
  float score = 0;
  std::int32_t inlier = 0;  // nonzero: an inlier of the pair's estimate
};
static_assert(sizeof(feature_match) == 24);

}  // namespace panora
