/*
 * Makes a packed gray copy of the caller's image, either row by row or by repeated 2 x 2 averaging
 * until it fits, and counts the halvings. Each round reads the previous round's pixels, so the
 * source pointer and stride move along with the result.
 */
#include "alignment/entry/ShrinkImage.h"

#include <cstring>
#include <stdexcept>

namespace panora {

namespace {
constexpr std::int32_t kLargestSide = 760;
}

shrunk_image ShrinkImage(const std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                         std::int32_t row_bytes) {
  if (row_bytes == 0) row_bytes = width;
  if (!pixels || width <= 0 || height <= 0 || row_bytes < width)
    throw std::invalid_argument("ShrinkImage(): an image needs pixels, a positive size and rows "
                                "at least as long as its width");
  shrunk_image out;
  out.width = width;
  out.height = height;
  const auto halving = [](std::int32_t w, std::int32_t h) {
    // Both sides must be at least 2, or a halved side would become 0.
    return (w > kLargestSide || h > kLargestSide) && w >= 2 && h >= 2;
  };
  if (!halving(width, height)) {
    out.pixels.resize(std::size_t(width) * std::size_t(height));
    for (std::int32_t y = 0; y < height; ++y)
      std::memcpy(&out.pixels[std::size_t(y) * std::size_t(width)],
                  pixels + std::size_t(y) * std::size_t(row_bytes), std::size_t(width));
    return out;
  }
  // The first halving reads the caller's rows where they lie, so that no full-size copy is
  // made; every further one reads the last.
  const std::uint8_t* from = pixels;
  std::size_t stride = std::size_t(row_bytes);
  // For example, 3000 x 2000 becomes 1500 x 1000, then 750 x 500, with scale_level 2.
  while (halving(out.width, out.height)) {
    const std::int32_t w = out.width / 2, h = out.height / 2;
    std::vector<std::uint8_t> half(std::size_t(w) * std::size_t(h));
    for (std::int32_t y = 0; y < h; ++y) {
      const std::uint8_t* a = from + std::size_t(2 * y) * stride;
      const std::uint8_t* b = a + stride;
      for (std::int32_t x = 0; x < w; ++x) {
        // Adding 2 before dividing rounds to nearest: 1, 2, 2, 2 sum to 7 and give 2.
        const unsigned sum = unsigned(a[2 * x]) + a[2 * x + 1] + b[2 * x] + b[2 * x + 1];
        half[std::size_t(y) * std::size_t(w) + std::size_t(x)] = std::uint8_t((sum + 2) / 4);
      }
    }
    out.pixels.swap(half);
    out.width = w;
    out.height = h;
    ++out.scale_level;
    // The swap left the old buffer in half, which is freed at the end of this round, so from must
    // move to the new one.
    from = out.pixels.data();
    stride = std::size_t(w);
  }
  return out;
}

}  // namespace panora
