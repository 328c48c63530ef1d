// The host's analysis suites as the library keeps them: the 'core' suite (version 3, 15
// entries) and the 'filt' suite (version 9, 310 entries), tables of entry addresses copied
// once at start-up, and the calls the aligner makes through them. A call whose entry is
// missing throws std::runtime_error naming the suite and entry; otherwise the host's results
// are used as returned.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "alignment/aligner/HostList.h"
#include "alignment/linalg/DenseMatrix.h"

namespace panora {

class FeatureDetector;
struct image_feature;

inline constexpr std::uint32_t kCoreSuiteVersion = 3;
inline constexpr std::uint32_t kCoreSuiteEntries = 15;
inline constexpr std::uint32_t kFiltSuiteVersion = 9;
inline constexpr std::uint32_t kFiltSuiteEntries = 310;

using host_entry = void (*)();

struct host_suite_tables {
  std::array<host_entry, kCoreSuiteEntries> core{};
  std::array<host_entry, kFiltSuiteEntries> filt{};
};

// The library's tables (all entries null until installed).
host_suite_tables& host_suites();

// Copies the two suites' tables; a table of another length throws std::invalid_argument and
// changes nothing.
void install_host_suites(std::span<const host_entry> core, std::span<const host_entry> filt);

// One request of the host's batch matcher (48 bytes).
struct match_request {
  const std::uint8_t* descriptors_a = nullptr;
  const std::uint8_t* descriptors_b = nullptr;
  std::uint32_t count_a = 0;
  std::uint32_t count_b = 0;
  void* output = nullptr;   // the slot's host_list<raw_match>, null in a filler request
  void* scratch = nullptr;  // the slot's scratch area
  float ratio = 1.35f;
  std::uint32_t unused = 0;
};
static_assert(sizeof(match_request) == 48);

// One match as the host appends it (24 bytes): feature indices in A and B and the host's value
// (its descriptor distance).
struct raw_match {
  std::uint64_t index_a = 0;
  std::uint64_t index_b = 0;
  std::uint32_t value = 0;
  std::uint32_t unused = 0;
};
static_assert(sizeof(raw_match) == 24);

// core 14.
std::int32_t host_batch_size();
// filt 130: histogram (256 bins) of height rows of width pixels, row_bytes apart.
void host_histogram(const std::uint8_t* pixels, std::int32_t height, std::int32_t width,
                    std::int32_t row_bytes, std::uint64_t* histogram);
// filt 188.
std::uint32_t host_descriptor_distance(const std::uint8_t* a, const std::uint8_t* b);
// filt 191, 192, 193, 194: the row filters of the shifted kernel tables of rows of 8, 12, 16
// and 20 floats.
std::int32_t host_row_filter_8(const float* row, std::int64_t length, const float* table,
                               std::int64_t kernel_length, std::int64_t anchor, float* out);
std::int32_t host_row_filter_12(const float* row, std::int64_t length, const float* table,
                                std::int64_t kernel_length, std::int64_t anchor, float* out);
std::int32_t host_row_filter_16(const float* row, std::int64_t length, const float* table,
                                std::int64_t kernel_length, std::int64_t anchor, float* out);
std::int32_t host_row_filter_20(const float* row, std::int64_t length, const float* table,
                                std::int64_t kernel_length, std::int64_t anchor, float* out);
// filt 195: out (already of the transposed shape) = the transpose of in.
std::int32_t host_transpose(const dense_matrix<float>& in, dense_matrix<float>& out);
// filt 196.
std::int32_t host_match_batch(const host_list<match_request>& requests);
// filt 198.
std::int32_t host_detect(const host_list<FeatureDetector*>& detectors);
// filt 199.
std::int32_t host_describe(const host_list<FeatureDetector*>& detectors,
                           const host_list<host_list<image_feature>*>& slots);

}  // namespace panora
