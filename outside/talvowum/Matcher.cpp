// filt 196: the batch matcher. Each request with an output pairs the features of A and B that
// are each other's nearest by descriptor distance, when at least one of the two passes the
// ratio test (its second-nearest lies beyond ratio x the nearest). The rule treats A and B
// alike, so two images give the same pairs in either order. The per-feature state lives in
// the matcher's own memory; the slot's scratch is left as it is. The requests, and the
// features of A within one, are shared out over the machine's threads; the matches are the
// same however they are shared.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include <tbb/parallel_for.h>

#include "outside/talvowum/Entries.h"

namespace talvowum {

namespace {

bool usable(const TwMatchRequest& r) {
  if (!r.output) return false;
  if (r.count_a == 0 || r.count_b == 0) return false;
  return r.descriptors_a && r.descriptors_b;
}

// Appends within the reserved capacity; false when it is full.
bool append(TwList& list, const TwRawMatch& m) {
  if (static_cast<char*>(list.last) + sizeof(TwRawMatch) > static_cast<char*>(list.end))
    return false;
  std::memcpy(list.last, &m, sizeof m);
  list.last = static_cast<char*>(list.last) + sizeof(TwRawMatch);
  return true;
}

// The best and second-best distance of one feature over the other set, and the best's index.
struct nearest {
  std::uint32_t best = std::numeric_limits<std::uint32_t>::max();
  std::uint32_t second = std::numeric_limits<std::uint32_t>::max();
  std::uint32_t index = 0;

  void offer(std::uint32_t d, std::uint32_t i) {
    if (d < best) {
      second = best;
      best = d;
      index = i;
    } else if (d < second) {
      second = d;
    }
  }
  // The nearest over this feature's distances and then those of `later`, as if they had been
  // offered one after another: the lower index keeps a tie.
  void merge(const nearest& later) {
    if (later.best < best) {
      second = std::min(best, later.second);
      best = later.best;
      index = later.index;
    } else {
      second = std::min(second, later.best);
    }
  }
  // Distinct: the second is beyond ratio x the best (no second counts as infinitely far).
  bool distinct(float ratio) const {
    return best != std::numeric_limits<std::uint32_t>::max() &&
           (second == std::numeric_limits<std::uint32_t>::max() ||
            double(second) > double(ratio) * double(best));
  }
};

// Features of A per share of a request's distances.
constexpr std::uint32_t kShareRows = 64;

// A pair (a, b) matches when each is the other's nearest and at least one of them is distinct
// by the ratio: the same pairs whichever set comes first (a feature matched in one order is
// matched in the other). One pass over all distances fills both sides: each share of A's
// features its own record for every feature of B, merged afterwards in A's order, so that B's
// nearest are those of one pass through A.
void match_one(const TwMatchRequest& r) {
  const std::uint32_t shares = (r.count_a + kShareRows - 1) / kShareRows;
  std::vector<nearest> of_a(r.count_a);
  std::vector<std::vector<nearest>> of_b_by_share(shares);
  tbb::parallel_for(std::uint32_t(0), shares, [&](std::uint32_t share) {
    std::vector<nearest>& of_b = of_b_by_share[share];
    of_b.resize(r.count_b);
    const std::uint32_t end = std::min(r.count_a, (share + 1) * kShareRows);
    for (std::uint32_t a = share * kShareRows; a < end; ++a) {
      const std::uint8_t* da = r.descriptors_a + 128 * std::uint64_t(a);
      for (std::uint32_t b = 0; b < r.count_b; ++b) {
        const std::uint32_t d = descriptor_distance(da, r.descriptors_b + 128 * std::uint64_t(b));
        of_a[a].offer(d, b);
        of_b[b].offer(d, a);
      }
    }
  });
  std::vector<nearest>& of_b = of_b_by_share[0];
  for (std::uint32_t share = 1; share < shares; ++share)
    for (std::uint32_t b = 0; b < r.count_b; ++b) of_b[b].merge(of_b_by_share[share][b]);
  for (std::uint32_t a = 0; a < r.count_a; ++a) {
    const nearest& n = of_a[a];
    const nearest& m = of_b[n.index];
    if (n.best == std::numeric_limits<std::uint32_t>::max() || m.index != a) continue;
    if (!n.distinct(r.ratio) && !m.distinct(r.ratio)) continue;
    if (!append(*r.output, TwRawMatch{a, n.index, n.best, 0})) return;
  }
}

}  // namespace

std::int32_t match_batch(const TwList* requests) {
  if (!requests) return TW_BAD_ARGUMENT;
  const std::int64_t n = list_size<TwMatchRequest>(*requests);
  if (n < 0) return TW_BAD_ARGUMENT;
  const auto* r = static_cast<const TwMatchRequest*>(requests->first);
  // Each request writes its own output list only.
  tbb::parallel_for(std::int64_t(0), n, [&](std::int64_t k) {
    if (usable(r[k])) match_one(r[k]);
  });
  return TW_OK;
}

}  // namespace talvowum
