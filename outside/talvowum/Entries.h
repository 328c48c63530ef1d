// The entries of the stand-in's suites, shared between its source files.
#pragma once

#include "outside/talvowum/TalvoWum.h"

namespace talvowum {

std::int32_t batch_size();
void histogram(const std::uint8_t* pixels, std::int32_t height, std::int32_t width,
               std::int32_t row_bytes, std::uint64_t* bins);
std::uint32_t descriptor_distance(const std::uint8_t* a, const std::uint8_t* b);
std::int32_t row_filter(const float* row, std::int64_t length, const float* table,
                        std::int64_t kernel_length, std::int64_t anchor, float* out);
std::int32_t transpose(const TwFloatMatrix* in, TwFloatMatrix* out);
std::int32_t match_batch(const TwList* requests);
std::int32_t detect(const TwList* detectors);
std::int32_t describe(const TwList* detectors, const TwList* slots);

// Element count of a list of T, or -1 when its pointers are not ordered or not whole elements.
template <class T> std::int64_t list_size(const TwList& l) {
  const auto* f = static_cast<const char*>(l.first);
  const auto* e = static_cast<const char*>(l.last);
  if (!f) return e ? -1 : 0;
  if (e < f || (e - f) % sizeof(T)) return -1;
  return (e - f) / std::int64_t(sizeof(T));
}
template <class T> std::int64_t list_capacity(const TwList& l) {
  const auto* f = static_cast<const char*>(l.first);
  const auto* c = static_cast<const char*>(l.end);
  if (!f) return 0;
  if (c < f) return -1;
  return (c - f) / std::int64_t(sizeof(T));
}

}  // namespace talvowum
