/*
 * Prepares a frame's features for matching and holds a greedy matcher for one pair of frames.
 * Pointers and packed descriptors are derived from the features list, so both have to be rebuilt
 * after it is resized.
 */
#include "alignment/aligner/ImageFrame.h"

#include <cstring>
#include <limits>

namespace panora {

namespace {

// Bytes to the next 16-byte boundary: an address ending in hex 8 gives 8, and an aligned one gives
// 0 thanks to the outer modulo.
std::uint64_t packed_offset(const std::uint8_t* buffer) {
  return (16 - reinterpret_cast<std::uintptr_t>(buffer) % 16) % 16;
}

}  // namespace

void image_frame::build_feature_pointers() {
  feature_pointers.resize(features.size());
  for (std::uint64_t k = 0; k < features.size(); ++k) feature_pointers[k] = &features[k].position;
}

const std::uint8_t* image_frame::pack_descriptors() {
  const std::uint64_t n = features.size();
  // The 16 spare bytes leave room for the alignment offset. Reassigning may move the buffer, so
  // earlier returned pointers become invalid.
  descriptor_buffer.assign(n * 128 + 16, 0);
  if (n == 0) return nullptr;
  std::uint8_t* start = descriptor_buffer.data() + packed_offset(descriptor_buffer.data());
  for (std::uint64_t k = 0; k < n; ++k) std::memcpy(start + 128 * k, features[k].descriptor, 128);
  return start;
}

const std::uint8_t* image_frame::packed_descriptors() const {
  // Detects a buffer too small for the current features, but not descriptors edited since packing.
  if (features.empty() || descriptor_buffer.size() < features.size() * 128 + 16) return nullptr;
  return descriptor_buffer.data() + packed_offset(descriptor_buffer.data());
}

void image_frame::match_pair(const image_frame& a, const image_frame& b,
                             std::vector<raw_match>& out, float ratio) {
  const std::uint64_t na = a.feature_count(), nb = b.feature_count();
  if (na == 0 || nb == 0) return;
  std::vector<bool> used(nb, false);
  constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();
  for (std::uint64_t i = 0; i < na; ++i) {
    std::uint32_t best = none, second = none;
    std::uint64_t best_j = 0;
    for (std::uint64_t j = 0; j < nb; ++j) {
      if (used[j]) continue;
      const std::uint32_t d =
          host_descriptor_distance(a.features[i].descriptor, b.features[j].descriptor);
      if (d < best) {
        second = best;
        best = d;
        best_j = j;
      } else if (d < second) {
        second = d;
      }
    }
    if (best == none) return;  // every feature of b is used up
    // With ratio 1.35 and best 100, a second of 140 passes and 130 fails. A rejected feature of a
    // leaves its candidate free for later ones.
    if (second != none && !(double(second) > double(ratio) * double(best))) continue;
    out.push_back(raw_match{i, best_j, best, 0});
    used[best_j] = true;
  }
}

}  // namespace panora
