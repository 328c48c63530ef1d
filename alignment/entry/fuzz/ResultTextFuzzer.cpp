// Feeds arbitrary text to the result-text reader. Besides never failing other than by its
// std::invalid_argument, whatever it accepts keeps the result's invariants: one entry per
// image in the per-image lists, one per group in the per-group lists, square connectivity
// matrices of the group's size, and group counts that add up to the images.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "alignment/entry/ResultText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const panora::alignment_result r =
        panora::read_result_text(std::string_view(reinterpret_cast<const char*>(data), size));
    std::size_t total = 0;
    if (r.renderable.size() != r.sheet_ids.size() || r.transforms.size() != r.sheet_ids.size())
      std::abort();
    if (r.connectivity.size() != r.group_counts.size()) std::abort();
    for (std::size_t g = 0; g < r.group_counts.size(); ++g) {
      if (r.group_counts[g] < 1 || r.connectivity[g].size() != std::size_t(r.group_counts[g]))
        std::abort();
      for (const auto& row : r.connectivity[g])
        if (row.size() != r.connectivity[g].size()) std::abort();
      total += std::size_t(r.group_counts[g]);
    }
    if (total != r.sheet_ids.size()) std::abort();
  } catch (const std::invalid_argument&) {
  }
  return 0;
}
