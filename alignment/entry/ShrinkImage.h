// Image intake: the gray copy the aligner works on, halved until it fits.
#pragma once

#include <cstdint>
#include <vector>

namespace panora {

struct shrunk_image {
  std::vector<std::uint8_t> pixels;  // packed rows
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int16_t scale_level = 0;  // the number of halvings
};

// An 8-bit gray copy of the image (rows row_bytes apart; 0 means width), halved while its
// width or height exceeds 760 pixels: each sample the rounded mean of a 2 x 2 block, an odd
// last row or column dropped. An image one pixel wide or high is not halved further. Sizes
// that are not positive, rows closer than the width or no pixels throw std::invalid_argument.
shrunk_image ShrinkImage(const std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                         std::int32_t row_bytes);

}  // namespace panora
