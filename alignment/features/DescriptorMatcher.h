// The aligner's own descriptor matching: brute force over 128-byte descriptors by L1 distance,
// a ratio test in both directions, and a score for each accepted match.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace panora {

inline constexpr std::size_t kDescriptorSize = 128;

// One accepted match: feature index_a of the first set with feature index_b of the second.
struct FeatureMatch {
  std::uint64_t index_a = 0;
  std::uint64_t index_b = 0;
  float score = 0;
};
static_assert(sizeof(FeatureMatch) == 24);

// Sum of |a_i - b_i| over the 128 bytes, as four interleaved partial sums (byte position
// modulo 4) added at the end.
std::uint32_t descriptor_l1_distance(const std::uint8_t* a, const std::uint8_t* b);

// A matching job over two feature sets' descriptor arrays (128 bytes per feature, in feature
// order; an empty set has none). Matches are appended to `output`; `match_count` receives their
// number.
struct descriptor_match_job {
  std::span<const std::uint8_t> descriptors_a;
  std::span<const std::uint8_t> descriptors_b;
  std::vector<FeatureMatch>* output = nullptr;
  float ratio = 1.35f;
  std::uint32_t match_count = 0;
};

// For each feature i of A in order: its nearest unmatched feature c of B at distance e must beat
// the second nearest (d) by the ratio, and no feature of A that is not matched may be strictly
// nearer to c than e, while the nearest of them (g) must be beyond e times the ratio. An
// accepted match scores 2e / (d + g) (0 for identical descriptors) and takes c out of B. With
// one feature on each side the pair matches with score 0. Arrays whose size is not a multiple
// of 128, or a missing output, throw std::invalid_argument.
void match_descriptors(descriptor_match_job& job);

}  // namespace panora
