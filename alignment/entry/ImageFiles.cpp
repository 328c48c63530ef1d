#include "alignment/entry/ImageFiles.h"

#include <png.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace panora {
namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// A header field of a PGM: blanks and '#' comments skipped, then decimal digits.
std::uint64_t pgm_field(std::string_view bytes, std::size_t& p, const char* what) {
  for (;;) {
    while (p < bytes.size() && blank(bytes[p])) ++p;
    if (p < bytes.size() && bytes[p] == '#') {
      while (p < bytes.size() && bytes[p] != '\n' && bytes[p] != '\r') ++p;
      continue;
    }
    break;
  }
  const std::size_t start = p;
  std::uint64_t v = 0;
  while (p < bytes.size() && bytes[p] >= '0' && bytes[p] <= '9') {
    v = v * 10 + std::uint64_t(bytes[p] - '0');
    if (v > 0xFFFFFFFFu) throw std::invalid_argument(std::string("PGM: the ") + what + " is too large");
    ++p;
  }
  if (p == start) throw std::invalid_argument(std::string("PGM: the ") + what + " is missing");
  return v;
}

std::uint8_t rec601(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return std::uint8_t((299u * r + 587u * g + 114u * b + 500u) / 1000u);
}

void check_size(std::uint64_t width, std::uint64_t height, const char* format) {
  if (width == 0 || height == 0)
    throw std::invalid_argument(std::string(format) + ": the image has no pixels");
  if (width > 0x7FFFFFFF || height > 0x7FFFFFFF || width * height > kLargestImagePixels)
    throw std::invalid_argument(std::string(format) + ": the image is too large");
}

std::uint32_t big_endian32(const unsigned char* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// Refuses a PNG whose image data cannot hold the image its header announces, before anything
// of the image's size is allocated: deflate packs at most 1032 bytes into one (a run of 258
// coded in two bits), so the compressed data of w x h pixels of b bits each takes at least
// w h b / 8 / 1032 bytes. Chunks are walked by their lengths; what the file lacks counts as
// missing data. Anything else wrong is left to libpng.
void check_png_data(std::string_view bytes) {
  std::size_t p = 8;  // after the signature
  std::uint64_t width = 0, height = 0, bits = 0, data = 0;
  while (p + 8 <= bytes.size()) {
    const auto* chunk = reinterpret_cast<const unsigned char*>(bytes.data() + p);
    const std::uint64_t length = big_endian32(chunk);
    const std::string_view type = bytes.substr(p + 4, 4);
    const std::uint64_t present = std::min<std::uint64_t>(length, bytes.size() - (p + 8));
    if (type == "IHDR" && present >= 13) {
      width = big_endian32(chunk + 8);
      height = big_endian32(chunk + 12);
      const unsigned depth = chunk[16], colour = chunk[17];
      const unsigned channels = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
      bits = std::uint64_t(depth) * channels;
    } else if (type == "IDAT") {
      data += present;
    } else if (type == "IEND") {
      break;
    }
    if (length > bytes.size() - (p + 8)) break;
    p += 8 + std::size_t(length) + 4;
  }
  if (width == 0 || height == 0 || bits == 0) return;  // libpng names the fault
  check_size(width, height, "PNG");
  const std::uint64_t least = width * height * bits / 8 / 1032;
  if (data < least)
    throw std::invalid_argument("PNG: the file holds " + std::to_string(data) +
                                " bytes of image data, too few for " + std::to_string(width) +
                                " x " + std::to_string(height) + " pixels");
}

}  // namespace

gray_image read_pgm(std::string_view bytes) {
  if (bytes.size() < 2 || bytes[0] != 'P' || bytes[1] != '5')
    throw std::invalid_argument("PGM: not a binary PGM (\"P5\")");
  std::size_t p = 2;
  if (p >= bytes.size() || (!blank(bytes[p]) && bytes[p] != '#'))
    throw std::invalid_argument("PGM: a blank must follow \"P5\"");
  const std::uint64_t width = pgm_field(bytes, p, "width");
  const std::uint64_t height = pgm_field(bytes, p, "height");
  const std::uint64_t maximum = pgm_field(bytes, p, "maximum value");
  if (maximum == 0 || maximum > 65535)
    throw std::invalid_argument("PGM: the maximum value must lie within 1-65535");
  check_size(width, height, "PGM");
  if (p >= bytes.size() || !blank(bytes[p]))
    throw std::invalid_argument("PGM: a blank must follow the maximum value");
  ++p;
  const std::uint64_t count = width * height, sample = maximum > 255 ? 2 : 1;
  if ((bytes.size() - p) / sample < count)
    throw std::invalid_argument("PGM: the file ends before its last sample");
  gray_image out;
  out.width = std::int32_t(width);
  out.height = std::int32_t(height);
  out.pixels.resize(count);
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data() + p);
  for (std::uint64_t k = 0; k < count; ++k) {
    std::uint64_t v = sample == 2 ? (std::uint64_t(s[2 * k]) << 8) | s[2 * k + 1] : s[k];
    if (v > maximum) v = maximum;  // a sample above the maximum counts as the maximum
    out.pixels[k] = std::uint8_t((v * 255 + maximum / 2) / maximum);
  }
  return out;
}

gray_image read_png(std::string_view bytes) {
  check_png_data(bytes);
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
    throw std::invalid_argument(std::string("PNG: ") + image.message);
  struct release {
    png_image* i;
    ~release() { png_image_free(i); }
  } guard{&image};
  check_size(image.width, image.height, "PNG");
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image), 0);  // transparency over black
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr))
    throw std::invalid_argument(std::string("PNG: ") + image.message);
  gray_image out;
  out.width = std::int32_t(image.width);
  out.height = std::int32_t(image.height);
  out.pixels.resize(std::size_t(image.width) * image.height);
  for (std::size_t k = 0; k < out.pixels.size(); ++k)
    out.pixels[k] = rec601(rgb[3 * k], rgb[3 * k + 1], rgb[3 * k + 2]);
  return out;
}

gray_image read_gray_image(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(path + ": cannot be opened");
  std::ostringstream contents;
  contents << in.rdbuf();
  if (in.bad()) throw std::runtime_error(path + ": cannot be read");
  const std::string bytes = contents.str();
  try {
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), "\x89PNG\r\n\x1a\n", 8) == 0)
      return read_png(bytes);
    if (bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] == '5') return read_pgm(bytes);
  } catch (const std::invalid_argument& e) {
    throw std::invalid_argument(path + ": " + e.what());
  }
  throw std::invalid_argument(path + ": neither a PNG nor a binary PGM");
}

}  // namespace panora
