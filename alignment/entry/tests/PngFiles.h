// PNG files made for the tests: any colour type, depth, interlacing and gamma chunks through
// libpng's writer, and files made chunk by chunk whose header promises what their data does
// not hold, or holds only as zeros.
#pragma once

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace panora::test {

// ---- chunk by chunk ---------------------------------------------------------------------------

inline std::string be32(std::uint32_t v) {
  return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

inline std::string png_chunk(const std::string& type, const std::string& body) {
  const std::string typed = type + body;
  const auto crc = std::uint32_t(crc32(
      crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(typed.data()), uInt(typed.size())));
  return be32(std::uint32_t(body.size())) + typed + be32(crc);
}

// The signature and a header chunk (no interlacing unless asked), then the image data as one
// chunk and the end chunk.
inline std::string png_of(std::uint32_t width, std::uint32_t height, int depth, int colour,
                          const std::string& image_data, int interlace = 0) {
  const std::string header = be32(width) + be32(height) + char(depth) + char(colour) +
                             std::string(2, '\0') + char(interlace);
  return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", header) +
         png_chunk("IDAT", image_data) + png_chunk("IEND", "");
}

// 68 bytes that announce width x height pixels of 8-bit RGB; the image data is a 3-byte zlib
// stream (checksums right, so only the sizes are wrong).
inline std::string png_header_bomb(std::uint32_t width = 16384, std::uint32_t height = 16384) {
  return png_of(width, height, 8, 2,
                std::string("\x78\x9c\x63\x60\x60\x00\x00\x00\x03\x00\x01", 11));
}

// A file of about `bytes` bytes whose header announces width x height pixels (8-bit gray, or
// 16-bit RGBA with rgba16): its image data begins with a few valid rows of zeros, and random
// bytes follow them.
inline std::string lying_png(std::uint32_t width, std::uint32_t height, bool rgba16,
                             std::size_t bytes, int interlace = 0) {
  const std::size_t row = std::size_t(width) * (rgba16 ? 8 : 1) + 1;
  z_stream z{};
  deflateInit(&z, Z_BEST_COMPRESSION);
  const std::string rows(4 * row, '\0');
  std::string data(deflateBound(&z, uLong(rows.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(rows.data()));
  z.avail_in = uInt(rows.size());
  z.next_out = reinterpret_cast<Bytef*>(data.data());
  z.avail_out = uInt(data.size());
  deflate(&z, Z_SYNC_FLUSH);
  data.resize(data.size() - z.avail_out);
  deflateEnd(&z);
  std::mt19937 random(7);
  while (data.size() < bytes) data += char(random());
  return png_of(width, height, rgba16 ? 16 : 8, rgba16 ? 6 : 0, data, interlace);
}

// A valid 8-bit gray PNG of width x height zeros, compressed as far as deflate goes (16384 x
// 16384 takes some 261 kB).
inline std::string zero_png(std::uint32_t width, std::uint32_t height) {
  z_stream z{};
  deflateInit(&z, Z_BEST_COMPRESSION);
  const std::string rows(std::size_t(width + 1) * 64, '\0');  // filter byte 0, then the row
  std::string data;
  std::string out(1 << 16, '\0');
  for (std::uint32_t y = 0; y < height; y += 64) {
    const std::uint32_t count = std::min<std::uint32_t>(64, height - y);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(rows.data()));
    z.avail_in = uInt(std::size_t(width + 1) * count);
    const int flush = y + count == height ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = uInt(out.size());
      deflate(&z, flush);
      data.append(out.data(), out.size() - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return png_of(width, height, 8, 0, data);
}

// ---- through libpng's writer ------------------------------------------------------------------

struct png_layout {
  std::uint32_t width = 1, height = 1;
  int depth = 8;
  int colour = PNG_COLOR_TYPE_GRAY;
  bool interlaced = false;
  std::optional<double> gamma;  // a gAMA chunk of this file gamma
  bool srgb = false;            // an sRGB chunk
  // Palette entries (colour type 3), and the palette's alphas or the colour key (tRNS).
  std::vector<png_color> palette;
  std::vector<std::uint8_t> palette_alpha;
  std::optional<png_color_16> key;
  // The samples in order, row by row, one value of the file's depth per sample.
  std::vector<std::uint16_t> samples;
};

inline std::string png_file(const png_layout& layout) {
  const int channels = layout.colour == PNG_COLOR_TYPE_RGB          ? 3
                       : layout.colour == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
                       : layout.colour == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                  : 1;
  const std::size_t per_row = std::size_t(layout.width) * std::size_t(channels);
  std::vector<std::vector<png_byte>> rows(layout.height);
  std::vector<png_bytep> pointers;
  for (std::uint32_t y = 0; y < layout.height; ++y) {
    std::vector<png_byte>& row = rows[y];
    row.assign((per_row * std::size_t(layout.depth) + 7) / 8, 0);
    for (std::size_t i = 0; i < per_row; ++i) {
      const std::uint16_t v = layout.samples.at(std::size_t(y) * per_row + i);
      if (layout.depth == 16) {
        row[2 * i] = png_byte(v >> 8);
        row[2 * i + 1] = png_byte(v);
      } else if (layout.depth == 8) {
        row[i] = png_byte(v);
      } else {
        const std::size_t bit = i * std::size_t(layout.depth);
        row[bit / 8] |= png_byte(v << (8 - layout.depth - bit % 8));
      }
    }
    pointers.push_back(row.data());
  }
  std::string out;
  // Everything with a destructor lives above: libpng's faults jump back here.
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("libpng could not write the test file");
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, std::size_t n) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(data), n);
      },
      nullptr);
  png_set_IHDR(png, info, layout.width, layout.height, layout.depth, layout.colour,
               layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (layout.gamma) png_set_gAMA(png, info, *layout.gamma);
  if (layout.srgb) png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
  if (!layout.palette.empty()) png_set_PLTE(png, info, layout.palette.data(), int(layout.palette.size()));
  if (!layout.palette_alpha.empty())
    png_set_tRNS(png, info, layout.palette_alpha.data(), int(layout.palette_alpha.size()), nullptr);
  if (layout.key) png_set_tRNS(png, info, nullptr, 0, &*layout.key);
  png_write_info(png, info);
  if (layout.interlaced) png_set_interlace_handling(png);
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace panora::test
