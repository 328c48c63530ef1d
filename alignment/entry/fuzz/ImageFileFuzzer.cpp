// Feeds arbitrary bytes to the PGM and PNG readers. Besides never failing other than by their
// std::invalid_argument, an image they accept has a positive size within the limit and one
// sample per pixel.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "alignment/entry/ImageFiles.h"

namespace {

void check(const panora::gray_image& g) {
  if (g.width <= 0 || g.height <= 0 ||
      std::uint64_t(g.width) * std::uint64_t(g.height) > panora::kLargestImagePixels ||
      g.pixels.size() != std::size_t(g.width) * std::size_t(g.height))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    check(panora::read_pgm(bytes));
  } catch (const std::invalid_argument&) {
  }
  // PNG headers may announce large images; only small inputs go to libpng, so that a run
  // stays within the fuzzer's memory.
  if (size < 4096) {
    try {
      check(panora::read_png(bytes));
    } catch (const std::invalid_argument&) {
    }
  }
  return 0;
}
