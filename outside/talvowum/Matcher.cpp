// filt 196: the batch matcher. Like a host that works a whole batch at once, it first prepares
// every request's state in that request's scratch (one 8-byte word per feature of B: whether
// the feature is used up), then matches the requests one after another. Each request's work
// therefore stays within the 8 x count_b bytes its slot owns.
#include <cstdint>
#include <cstring>
#include <limits>

#include "outside/talvowum/Entries.h"

namespace talvowum {

namespace {

bool usable(const TwMatchRequest& r) {
  if (!r.output) return false;
  if (r.count_a == 0 || r.count_b == 0) return false;
  return r.descriptors_a && r.descriptors_b && r.scratch;
}

// Appends within the reserved capacity; false when it is full.
bool append(TwList& list, const TwRawMatch& m) {
  if (static_cast<char*>(list.last) + sizeof(TwRawMatch) > static_cast<char*>(list.end))
    return false;
  std::memcpy(list.last, &m, sizeof m);
  list.last = static_cast<char*>(list.last) + sizeof(TwRawMatch);
  return true;
}

void match_one(const TwMatchRequest& r) {
  auto* used = static_cast<std::uint64_t*>(r.scratch);
  constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();
  for (std::uint32_t a = 0; a < r.count_a; ++a) {
    const std::uint8_t* da = r.descriptors_a + 128 * std::uint64_t(a);
    std::uint32_t best = none, second = none;
    std::uint64_t best_b = 0;
    for (std::uint32_t b = 0; b < r.count_b; ++b) {
      if (used[b]) continue;
      const std::uint32_t d = descriptor_distance(da, r.descriptors_b + 128 * std::uint64_t(b));
      if (d < best) {
        second = best;
        best = d;
        best_b = b;
      } else if (d < second) {
        second = d;
      }
    }
    if (best == none) return;  // every feature of B is used up
    // No second candidate counts as infinitely far.
    if (second != none && !(double(second) > double(r.ratio) * double(best))) continue;
    if (!append(*r.output, TwRawMatch{a, best_b, best, 0})) return;
    used[best_b] = 1;
  }
}

}  // namespace

std::int32_t match_batch(const TwList* requests) {
  if (!requests) return TW_BAD_ARGUMENT;
  const std::int64_t n = list_size<TwMatchRequest>(*requests);
  if (n < 0) return TW_BAD_ARGUMENT;
  const auto* r = static_cast<const TwMatchRequest*>(requests->first);
  for (std::int64_t k = 0; k < n; ++k)
    if (usable(r[k])) std::memset(r[k].scratch, 0, 8 * std::uint64_t(r[k].count_b));
  for (std::int64_t k = 0; k < n; ++k)
    if (usable(r[k])) match_one(r[k]);
  return TW_OK;
}

}  // namespace talvowum
