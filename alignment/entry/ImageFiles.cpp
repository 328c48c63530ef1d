#include "alignment/entry/ImageFiles.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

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

// ---- PNG ------------------------------------------------------------------------------------

// Where libpng reads the file's bytes from, and the text of the fault it stopped at.
struct png_source {
  std::string_view bytes;
  std::size_t at = 0;
  char message[256] = "";
};

[[noreturn]] void png_failed(png_structp png, png_const_charp text) {
  auto* source = static_cast<png_source*>(png_get_error_ptr(png));
  std::snprintf(source->message, sizeof source->message, "%s", text ? text : "unknown fault");
  png_longjmp(png, 1);
}

void png_warned(png_structp, png_const_charp) {}  // what libpng can mend it mends quietly

void png_read_bytes(png_structp png, png_bytep out, std::size_t count) {
  auto* source = static_cast<png_source*>(png_get_io_ptr(png));
  if (count > source->bytes.size() - source->at) png_error(png, "the file is cut short");
  std::memcpy(out, source->bytes.data() + source->at, count);
  source->at += count;
}

// The rows of a PNG after libpng's expansions: 1-4 samples a pixel (gray, gray and alpha,
// RGB, RGBA), of 8 or 16 bits.
struct png_row_layout {
  int channels = 1;
  bool wide = false;  // 16-bit samples
};

std::uint32_t stored_sample(const png_byte* p, bool wide) {
  if (!wide) return p[0];
  return ((std::uint32_t(p[0]) << 8 | p[1]) * 255u + 32767u) / 65535u;
}

// count pixels of a row as gray by the rule of ImageFiles.h: the colour's weighted sum in
// thousandths, times alpha over 255, rounded once, halves up.
void row_to_gray(const png_byte* row, std::size_t count, png_row_layout layout, std::uint8_t* out) {
  const std::size_t step = std::size_t(layout.wide ? 2 : 1),
                    pixel = step * std::size_t(layout.channels);
  for (std::size_t x = 0; x < count; ++x, row += pixel) {
    std::uint32_t weighted, alpha = 255;
    switch (layout.channels) {
      case 1: weighted = 1000 * stored_sample(row, layout.wide); break;
      case 2:
        weighted = 1000 * stored_sample(row, layout.wide);
        alpha = stored_sample(row + step, layout.wide);
        break;
      default:
        weighted = 299 * stored_sample(row, layout.wide) +
                   587 * stored_sample(row + step, layout.wide) +
                   114 * stored_sample(row + 2 * step, layout.wide);
        if (layout.channels == 4) alpha = stored_sample(row + 3 * step, layout.wide);
        break;
    }
    out[x] = std::uint8_t((2 * weighted * alpha + 255000u) / 510000u);
  }
}

// One PNG decode through libpng's row interface. libpng reports a fault by a long jump back
// into decode(); everything that must outlive one lives in this object, so the jump passes
// over no destructor.
class png_decoder {
public:
  explicit png_decoder(std::string_view bytes) {
    source_.bytes = bytes;
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source_, png_failed, png_warned);
    if (png_) info_ = png_create_info_struct(png_);
    if (!png_ || !info_) {
      png_destroy_read_struct(&png_, &info_, nullptr);
      throw std::bad_alloc();
    }
    png_set_read_fn(png_, &source_, png_read_bytes);
  }
  png_decoder(const png_decoder&) = delete;
  png_decoder& operator=(const png_decoder&) = delete;
  ~png_decoder() { png_destroy_read_struct(&png_, &info_, nullptr); }

  // The image into out; false when libpng stopped at a fault (message()).
  bool decode(gray_image& out);
  const char* message() const { return source_.message; }

private:
  // The next row of the file's current pass, count pixels wide, as gray into `to`.
  void next_row(std::size_t count, std::uint8_t* to) {
    png_read_row(png_, row_.data(), nullptr);
    row_to_gray(row_.data(), count, layout_, to);
  }
  // Row y (even) of an interlaced image, from the first six passes: every even row lies in
  // them, the odd rows are the seventh pass.
  void even_row(std::uint32_t width, std::uint32_t y, std::uint8_t* to) const {
    for (int p = 0; p < 6; ++p) {
      const std::uint32_t start = PNG_PASS_START_ROW(p), shift = PNG_PASS_ROW_SHIFT(p);
      if (y < start || ((y - start) & ((1u << shift) - 1)) != 0) continue;
      const std::size_t cols = PNG_PASS_COLS(width, p);
      const std::uint8_t* from = passes_[p].data() + std::size_t((y - start) >> shift) * cols;
      const std::uint32_t first = PNG_PASS_START_COL(p), col_shift = PNG_PASS_COL_SHIFT(p);
      for (std::size_t i = 0; i < cols; ++i) to[first + (i << col_shift)] = from[i];
    }
  }

  png_source source_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  png_row_layout layout_;
  std::vector<png_byte> row_;
  sample_buffer passes_[6];
};

bool png_decoder::decode(gray_image& out) {
  // Only objects without destructors live in this frame (the jump back passes over it).
  if (setjmp(png_jmpbuf(png_))) return false;
  png_read_info(png_, info_);
  const std::uint32_t width = png_get_image_width(png_, info_);
  const std::uint32_t height = png_get_image_height(png_, info_);
  check_size(width, height, "PNG");
  const int colour = png_get_color_type(png_, info_);
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png_);
  if (colour == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png_, info_) < 8)
    png_set_expand_gray_1_2_4_to_8(png_);
  if (png_get_valid(png_, info_, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png_);
  // Nothing else: no gamma, background or significant-bit transformation; 16-bit samples
  // come as they are stored.
  png_read_update_info(png_, info_);
  layout_.channels = png_get_channels(png_, info_);
  layout_.wide = png_get_bit_depth(png_, info_) == 16;
  if (layout_.channels < 1 || layout_.channels > 4) png_error(png_, "unexpected sample layout");
  row_.resize(png_get_rowbytes(png_, info_));
  out.width = std::int32_t(width);
  out.height = std::int32_t(height);
  const std::size_t total = std::size_t(width) * height;
  if (png_get_interlace_type(png_, info_) == PNG_INTERLACE_NONE) {
    for (std::uint32_t y = 0; y < height; ++y) next_row(width, out.pixels.grow(width, total));
    return true;
  }
  // Adam7, its passes as libpng gives them (each a small image of its own; empty ones are
  // skipped): the first six into buffers of their own, then the seventh's rows, the odd
  // ones, between the even rows assembled from those.
  for (int p = 0; p < 6; ++p) {
    const std::size_t cols = PNG_PASS_COLS(width, p), rows = PNG_PASS_ROWS(height, p);
    if (cols == 0 || rows == 0) continue;
    for (std::size_t r = 0; r < rows; ++r) next_row(cols, passes_[p].grow(cols, cols * rows));
  }
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* row = out.pixels.grow(width, total);
    if (y % 2 == 1)
      next_row(width, row);
    else
      even_row(width, y, row);
  }
  return true;
}

}  // namespace

// ---- sample_buffer ----------------------------------------------------------------------------

sample_buffer::sample_buffer(const sample_buffer& other) {
  if (other.size_ == 0) return;
  data_ = static_cast<std::uint8_t*>(std::malloc(other.size_));
  if (!data_) throw std::bad_alloc();
  std::memcpy(data_, other.data_, other.size_);
  size_ = capacity_ = other.size_;
}

sample_buffer::sample_buffer(sample_buffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

sample_buffer& sample_buffer::operator=(sample_buffer other) noexcept {
  std::swap(data_, other.data_);
  std::swap(size_, other.size_);
  std::swap(capacity_, other.capacity_);
  return *this;
}

sample_buffer::~sample_buffer() { std::free(data_); }

std::uint8_t* sample_buffer::grow(std::size_t count, std::size_t most) {
  if (count > capacity_ - size_) {
    const std::size_t needed = size_ + count;
    if (needed < size_) throw std::bad_alloc();
    std::size_t capacity = std::max<std::size_t>(capacity_ * 2, 4096);
    if (capacity > most) capacity = most;
    if (capacity < needed) capacity = needed;
    auto* fresh = static_cast<std::uint8_t*>(std::realloc(data_, capacity));
    if (!fresh) throw std::bad_alloc();
    data_ = fresh;
    capacity_ = capacity;
  }
  std::uint8_t* at = data_ + size_;
  size_ += count;
  return at;
}

// ---- readers ----------------------------------------------------------------------------------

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
  out.pixels.grow(count, count);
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
  png_decoder decoder(bytes);
  gray_image out;
  if (!decoder.decode(out)) throw std::invalid_argument(std::string("PNG: ") + decoder.message());
  return out;
}

// The whole file through one descriptor: opened, checked to be no folder, read.
std::string read_image_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(path + ": cannot be opened (" + std::strerror(errno) + ")");
  struct closer {
    int fd;
    ~closer() { ::close(fd); }
  } close_at_end{fd};
  struct stat about {};
  if (::fstat(fd, &about) != 0)
    throw std::runtime_error(path + ": cannot be read (" + std::strerror(errno) + ")");
  if (S_ISDIR(about.st_mode)) throw std::invalid_argument(path + ": a folder, not an image file");
  std::string bytes;
  // A regular file is read into a string of its size; anything else (a pipe) as it comes.
  if (S_ISREG(about.st_mode)) bytes.reserve(std::size_t(about.st_size));
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(path + ": cannot be read (" + std::strerror(errno) + ")");
    }
    bytes.append(chunk, std::size_t(n));
  }
  return bytes;
}

namespace {

bool png_signature(std::string_view bytes) {
  return bytes.size() >= 8 && std::memcmp(bytes.data(), "\x89PNG\r\n\x1a\n", 8) == 0;
}
bool pgm_signature(std::string_view bytes) {
  return bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] == '5';
}

}  // namespace

gray_image decode_image_file(const std::string& path, std::string_view bytes) {
  try {
    if (png_signature(bytes)) return read_png(bytes);
    if (pgm_signature(bytes)) return read_pgm(bytes);
  } catch (const std::invalid_argument& e) {
    throw std::invalid_argument(path + ": " + e.what());
  }
  throw std::invalid_argument(path + ": neither a PNG nor a binary PGM");
}

gray_image read_gray_image(const std::string& path) {
  return decode_image_file(path, read_image_file(path));
}

std::uint64_t announced_pixels(std::string_view bytes) {
  if (png_signature(bytes)) {
    if (bytes.size() < 24 || bytes.substr(12, 4) != "IHDR") return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    return std::uint64_t(big_endian32(p + 16)) * big_endian32(p + 20);
  }
  if (!pgm_signature(bytes)) return 0;
  try {
    std::size_t p = 2;
    const std::uint64_t width = pgm_field(bytes, p, "width");
    return width * pgm_field(bytes, p, "height");
  } catch (const std::invalid_argument&) {
    return 0;
  }
}

}  // namespace panora
