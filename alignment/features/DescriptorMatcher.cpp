/*
 * Pairs two descriptor sets greedily: a feature of A scans the free features of B, then its
 * candidate is checked backwards against the free features of A. Accepted pairs drop out of later
 * scans, so the order of A can change the result. Both scans measure with descriptor_l1_distance,
 * and results return through the job.
 */
#include "alignment/features/DescriptorMatcher.h"

#include <limits>
#include <stdexcept>

namespace panora {

// The largest possible sum is 128 * 255 = 32640, which a float holds exactly in the ratio tests.
std::uint32_t descriptor_l1_distance(const std::uint8_t* a, const std::uint8_t* b) {
  std::uint32_t s[4] = {0, 0, 0, 0};
  for (std::size_t i = 0; i < kDescriptorSize; i += 4)
    for (std::size_t k = 0; k < 4; ++k)
      s[k] += static_cast<std::uint32_t>(a[i + k] > b[i + k] ? a[i + k] - b[i + k]
                                                             : b[i + k] - a[i + k]);
  return s[0] + s[1] + s[2] + s[3];
}

void match_descriptors(descriptor_match_job& job) {
  if (!job.output) throw std::invalid_argument("match_descriptors(): no output list");
  if (job.descriptors_a.size() % kDescriptorSize || job.descriptors_b.size() % kDescriptorSize)
    throw std::invalid_argument("match_descriptors(): descriptor arrays of partial descriptors");
  constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  const std::size_t na = job.descriptors_a.size() / kDescriptorSize;
  const std::size_t nb = job.descriptors_b.size() / kDescriptorSize;
  const std::uint8_t* da = job.descriptors_a.data();
  const std::uint8_t* db = job.descriptors_b.data();
  // The count restarts for each job, while output keeps the entries it already had.
  job.match_count = 0;
  if (na == 0 || nb == 0) return;
  if (na == 1 && nb == 1) {
    job.output->push_back({0, 0, 0.0f});
    job.match_count = 1;
    return;
  }
  std::vector<bool> used_a(na, false), used_b(nb, false);
  const float ratio = job.ratio;
  for (std::size_t i = 0; i < na; ++i) {
    const std::uint8_t* a = da + i * kDescriptorSize;
    std::uint32_t e = kNone, d = kNone;
    std::size_t c = nb;  // none
    for (std::size_t j = 0; j < nb; ++j) {
      if (used_b[j]) continue;
      const std::uint32_t h = descriptor_l1_distance(a, db + j * kDescriptorSize);
      if (h < e) {
        d = e;
        e = h;
        c = j;
      } else if (h < d) {
        // A tie with e lands here too, so duplicates in B give d == e and fail a ratio of 1 or
        // more.
        d = h;
      }
    }
    // With e = 100 and ratio 1.35, d = 136 passes and 135 does not. If only one feature of B is
    // free, d stays kNone and passes.
    if (c == nb || !(static_cast<float>(d) > static_cast<float>(e) * ratio)) continue;

    // The reverse direction: no feature of A still free may be nearer to c than i is.
    used_a[i] = true;
    const std::uint8_t* candidate = db + c * kDescriptorSize;
    std::uint32_t g = kNone;
    bool closer = false;
    for (std::size_t k = 0; k < na; ++k) {
      if (used_a[k]) continue;
      const std::uint32_t h = descriptor_l1_distance(da + k * kDescriptorSize, candidate);
      if (h < e) {
        closer = true;
        break;
      }
      if (h < g) g = h;
    }
    if (closer || !(static_cast<float>(g) > static_cast<float>(e) * ratio)) {
      // The mark only kept i out of its own reverse scan; a rejected i must count as free for
      // later candidates.
      used_a[i] = false;
      continue;
    }
    // The two second-best distances are added in 64 bits: "none" (2^32 - 1) stays far away
    // instead of wrapping round to a small sum.
    const auto second = static_cast<float>(std::uint64_t{d} + std::uint64_t{g});
    // For e = 100, d = 200 and g = 300 the score is 200 / 500 = 0.4; lower is more distinctive.
    job.output->push_back({i, c, 2.0f * static_cast<float>(e) / second});
    used_b[c] = true;
    ++job.match_count;
  }
}

}  // namespace panora
