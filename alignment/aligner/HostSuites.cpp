/*
 * Keeps one process-wide copy of the host's two function tables and turns calls by entry number
 * into typed calls. install_host_suites must fill the tables first; each wrapper then looks up its
 * entry through core or filt, which throw if the slot is null, and hands the host's return value
 * back unchanged. Nothing here locks the tables, so installation has to finish before other
 * threads make calls.
 */
#include "alignment/aligner/HostSuites.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace panora {

namespace {

// F must match the host function's real signature, since the cast hides any mismatch from the
// compiler. The index n is not range-checked, so it must be below the table's length.
template <class F> F entry(const char* suite, std::span<const host_entry> table, std::uint32_t n) {
  const host_entry e = table[n];
  if (!e)
    throw std::runtime_error(std::string("host_suites: ") + suite + " entry " + std::to_string(n) +
                             " is missing");
  return reinterpret_cast<F>(e);
}

template <class F> F core(std::uint32_t n) { return entry<F>("core", host_suites().core, n); }
template <class F> F filt(std::uint32_t n) { return entry<F>("filt", host_suites().filt, n); }

using row_filter = std::int32_t (*)(const float*, std::int64_t, const float*, std::int64_t,
                                    std::int64_t, float*);

}  // namespace

// A function-local static is built on first use, so the tables are ready even for callers that run
// during static initialisation.
host_suite_tables& host_suites() {
  static host_suite_tables tables;
  return tables;
}

void install_host_suites(std::span<const host_entry> core_table,
                         std::span<const host_entry> filt_table) {
  // Both lengths are checked before either copy, so a bad second table cannot leave the first one
  // replaced. Null entries are accepted here and reported only when called.
  if (core_table.size() != kCoreSuiteEntries || filt_table.size() != kFiltSuiteEntries)
    throw std::invalid_argument("install_host_suites(): a suite table of the wrong length");
  std::copy(core_table.begin(), core_table.end(), host_suites().core.begin());
  std::copy(filt_table.begin(), filt_table.end(), host_suites().filt.begin());
}

std::int32_t host_batch_size() { return core<std::int32_t (*)()>(14)(); }

void host_histogram(const std::uint8_t* pixels, std::int32_t height, std::int32_t width,
                    std::int32_t row_bytes, std::uint64_t* histogram) {
  filt<void (*)(const std::uint8_t*, std::int32_t, std::int32_t, std::int32_t, std::uint64_t*)>(
      130)(pixels, height, width, row_bytes, histogram);
}

std::uint32_t host_descriptor_distance(const std::uint8_t* a, const std::uint8_t* b) {
  return filt<std::uint32_t (*)(const std::uint8_t*, const std::uint8_t*)>(188)(a, b);
}

// The four row filters share one signature and differ only in the entry number, so a table passed
// to the wrong one would still compile.
std::int32_t host_row_filter_8(const float* row, std::int64_t length, const float* table,
                               std::int64_t kernel_length, std::int64_t anchor, float* out) {
  return filt<row_filter>(191)(row, length, table, kernel_length, anchor, out);
}
std::int32_t host_row_filter_12(const float* row, std::int64_t length, const float* table,
                                std::int64_t kernel_length, std::int64_t anchor, float* out) {
  return filt<row_filter>(192)(row, length, table, kernel_length, anchor, out);
}
std::int32_t host_row_filter_16(const float* row, std::int64_t length, const float* table,
                                std::int64_t kernel_length, std::int64_t anchor, float* out) {
  return filt<row_filter>(193)(row, length, table, kernel_length, anchor, out);
}
std::int32_t host_row_filter_20(const float* row, std::int64_t length, const float* table,
                                std::int64_t kernel_length, std::int64_t anchor, float* out) {
  return filt<row_filter>(194)(row, length, table, kernel_length, anchor, out);
}

std::int32_t host_transpose(const dense_matrix<float>& in, dense_matrix<float>& out) {
  return filt<std::int32_t (*)(const dense_matrix<float>*, dense_matrix<float>*)>(195)(&in, &out);
}

// The list is const, but each request carries pointers through which the host writes its output.
std::int32_t host_match_batch(const host_list<match_request>& requests) {
  return filt<std::int32_t (*)(const host_list<match_request>*)>(196)(&requests);
}

std::int32_t host_detect(const host_list<FeatureDetector*>& detectors) {
  return filt<std::int32_t (*)(const host_list<FeatureDetector*>*)>(198)(&detectors);
}

// The slots are pointers to feature lists, so the host can fill them despite the const outer list.
// It never allocates, so those lists need their elements or capacity beforehand.
std::int32_t host_describe(const host_list<FeatureDetector*>& detectors,
                           const host_list<host_list<image_feature>*>& slots) {
  return filt<std::int32_t (*)(const host_list<FeatureDetector*>*,
                               const host_list<host_list<image_feature>*>*)>(199)(&detectors,
                                                                                  &slots);
}

}  // namespace panora
