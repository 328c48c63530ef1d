// Image files as the panora-align program takes them: PNG (through libpng) and binary PGM,
// read into 8-bit gray. Colour becomes gray by the Rec. 601 weights,
// (299 R + 587 G + 114 B) / 1000 rounded; transparency is laid over black.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace panora {

struct gray_image {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> pixels;  // packed rows
};

// The largest image taken, in pixels.
inline constexpr std::uint64_t kLargestImagePixels = std::uint64_t(1) << 28;

// A binary PGM ("P5", width, height and maximum value 1-65535 separated by blanks, '#'
// comments in the header, one blank, then the samples, two bytes big-endian each when the
// maximum exceeds 255), scaled to 0-255. Anything else throws std::invalid_argument naming
// what is wrong.
gray_image read_pgm(std::string_view bytes);
// A PNG of any colour type and depth.
gray_image read_png(std::string_view bytes);
// The file's contents by their signature (PNG or PGM); an unreadable file or another format
// throws std::runtime_error / std::invalid_argument naming the file.
gray_image read_gray_image(const std::string& path);

}  // namespace panora
