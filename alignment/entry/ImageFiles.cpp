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
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace panora {
namespace {

bool blank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Where a reader takes the bytes of an image from: a block in memory, or a regular file of a
// known length read a window at a time (by position, so the descriptor's own offset is never
// used). Either way the reader holds at most one window of the file.
class byte_source {
public:
  explicit byte_source(std::string_view bytes)
      : size_(bytes.size()), window_(bytes.data()), window_size_(bytes.size()) {}
  byte_source(int fd, std::uint64_t size, const std::string& path)
      : fd_(fd), path_(&path), size_(size), buffer_(kWindow) {}
  byte_source(const byte_source&) = delete;
  byte_source& operator=(const byte_source&) = delete;

  std::uint64_t size() const { return size_; }
  std::uint64_t position() const { return at_; }
  std::uint64_t remaining() const { return size_ - at_; }
  void seek(std::uint64_t at) { at_ = std::min(at, size_); }

  // Up to count bytes from the position on; fewer only at the end. A file that cannot be read
  // throws std::runtime_error naming it; one that became shorter ends where it now ends.
  std::size_t read(void* to, std::size_t count) {
    auto* out = static_cast<char*>(to);
    std::size_t done = 0;
    while (done < count && at_ < size_) {
      if ((at_ < window_start_ || at_ >= window_start_ + window_size_) && !fill()) break;
      const std::size_t n =
          std::size_t(std::min<std::uint64_t>(count - done, window_start_ + window_size_ - at_));
      std::memcpy(out + done, window_ + (at_ - window_start_), n);
      done += n;
      at_ += n;
    }
    return done;
  }
  // The next byte (-1 at the end), taken or only looked at.
  int get() {
    unsigned char c = 0;
    return read(&c, 1) == 1 ? c : -1;
  }
  int peek() {
    const int c = get();
    if (c >= 0) --at_;
    return c;
  }

private:
  static constexpr std::size_t kWindow = 1 << 16;

  bool fill() {
    const std::size_t want = std::size_t(std::min<std::uint64_t>(kWindow, size_ - at_));
    ssize_t n;
    do {
      n = ::pread(fd_, buffer_.data(), want, off_t(at_));
    } while (n < 0 && errno == EINTR);
    if (n < 0) throw std::runtime_error(*path_ + ": cannot be read (" + std::strerror(errno) + ")");
    if (n == 0) {
      size_ = at_;
      return false;
    }
    window_ = buffer_.data();
    window_start_ = at_;
    window_size_ = std::size_t(n);
    return true;
  }

  int fd_ = -1;
  const std::string* path_ = nullptr;
  std::uint64_t size_ = 0;
  std::uint64_t at_ = 0;
  std::vector<char> buffer_;
  const char* window_ = nullptr;  // bytes window_start_ ... of the source
  std::uint64_t window_start_ = 0;
  std::size_t window_size_ = 0;
};

// A header field of a PGM: blanks and '#' comments skipped, then decimal digits.
std::uint64_t pgm_field(byte_source& in, const char* what) {
  for (;;) {
    while (blank(in.peek())) in.get();
    if (in.peek() == '#') {
      for (int c = in.peek(); c >= 0 && c != '\n' && c != '\r'; c = in.peek()) in.get();
      continue;
    }
    break;
  }
  bool any = false;
  std::uint64_t v = 0;
  for (int c = in.peek(); c >= '0' && c <= '9'; c = in.peek()) {
    v = v * 10 + std::uint64_t(c - '0');
    if (v > 0xFFFFFFFFu) throw std::invalid_argument(std::string("PGM: the ") + what + " is too large");
    in.get();
    any = true;
  }
  if (!any) throw std::invalid_argument(std::string("PGM: the ") + what + " is missing");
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
// w h b / 8 / 1032 bytes. Chunks are walked by their lengths, from after the signature up to
// the end chunk (their contents are passed over, not read); what the file lacks counts as
// missing data. Anything else wrong is left to libpng. The source is left where it was.
void check_png_data(byte_source& in) {
  const std::uint64_t start = in.position();
  std::uint64_t p = 8;  // after the signature
  std::uint64_t width = 0, height = 0, bits = 0, data = 0;
  while (p + 8 <= in.size()) {
    unsigned char chunk[8 + 13];
    in.seek(p);
    if (in.read(chunk, 8) != 8) break;
    const std::uint64_t length = big_endian32(chunk);
    const std::string_view type(reinterpret_cast<const char*>(chunk + 4), 4);
    const std::uint64_t present = std::min<std::uint64_t>(length, in.size() - (p + 8));
    if (type == "IHDR" && present >= 13 && in.read(chunk + 8, 13) == 13) {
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
    if (length > in.size() - (p + 8)) break;
    p += 8 + length + 4;
  }
  in.seek(start);
  if (width == 0 || height == 0 || bits == 0) return;  // libpng names the fault
  check_size(width, height, "PNG");
  const std::uint64_t least = width * height * bits / 8 / 1032;
  if (data < least)
    throw std::invalid_argument("PNG: the file holds " + std::to_string(data) +
                                " bytes of image data, too few for " + std::to_string(width) +
                                " x " + std::to_string(height) + " pixels");
}

// ---- PNG ------------------------------------------------------------------------------------

// Where libpng reads the file's bytes from, the text of the fault it stopped at, and a read
// failure of the file (passed on as it is once libpng has stopped).
struct png_source {
  byte_source* in = nullptr;
  std::exception_ptr failure;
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
  std::size_t got = 0;
  try {
    got = source->in->read(out, count);
  } catch (...) {
    source->failure = std::current_exception();
  }
  // libpng stops by a long jump, which must not leave from inside the handler above.
  if (source->failure) png_error(png, "the file cannot be read");
  if (got != count) png_error(png, "the file is cut short");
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
  explicit png_decoder(byte_source& in) {
    source_.in = &in;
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

  // The image into out; false when libpng stopped at a fault (message(), or a read failure of
  // the file, failure()).
  bool decode(gray_image& out);
  const char* message() const { return source_.message; }
  const std::exception_ptr& failure() const { return source_.failure; }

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

namespace {

gray_image read_pgm(byte_source& in) {
  if (in.get() != 'P' || in.get() != '5') throw std::invalid_argument("PGM: not a binary PGM (\"P5\")");
  if (!blank(in.peek()) && in.peek() != '#')
    throw std::invalid_argument("PGM: a blank must follow \"P5\"");
  const std::uint64_t width = pgm_field(in, "width");
  const std::uint64_t height = pgm_field(in, "height");
  const std::uint64_t maximum = pgm_field(in, "maximum value");
  if (maximum == 0 || maximum > 65535)
    throw std::invalid_argument("PGM: the maximum value must lie within 1-65535");
  check_size(width, height, "PGM");
  if (!blank(in.get())) throw std::invalid_argument("PGM: a blank must follow the maximum value");
  const std::uint64_t count = width * height, sample = maximum > 255 ? 2 : 1;
  const auto cut_short = [] { return std::invalid_argument("PGM: the file ends before its last sample"); };
  if (in.remaining() / sample < count) throw cut_short();
  gray_image out;
  out.width = std::int32_t(width);
  out.height = std::int32_t(height);
  out.pixels.grow(count, count);
  // The samples a block at a time; whatever follows the last one is not read.
  unsigned char block[1 << 15];
  for (std::uint64_t k = 0; k < count;) {
    const std::size_t samples = std::size_t(std::min<std::uint64_t>(count - k, sizeof block / 2));
    const std::size_t bytes = samples * std::size_t(sample);
    if (in.read(block, bytes) != bytes) throw cut_short();
    for (std::size_t i = 0; i < samples; ++i, ++k) {
      std::uint64_t v = sample == 2 ? (std::uint64_t(block[2 * i]) << 8) | block[2 * i + 1] : block[i];
      if (v > maximum) v = maximum;  // a sample above the maximum counts as the maximum
      out.pixels[k] = std::uint8_t((v * 255 + maximum / 2) / maximum);
    }
  }
  return out;
}

gray_image read_png(byte_source& in) {
  check_png_data(in);
  png_decoder decoder(in);
  gray_image out;
  if (!decoder.decode(out)) {
    if (decoder.failure()) std::rethrow_exception(decoder.failure());
    throw std::invalid_argument(std::string("PNG: ") + decoder.message());
  }
  return out;
}

bool png_signature(const unsigned char* head, std::size_t n) {
  return n >= 8 && std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0;
}
bool pgm_signature(const unsigned char* head, std::size_t n) {
  return n >= 2 && head[0] == 'P' && head[1] == '5';
}

// What a file that is not a regular one is, for its refusal.
const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a pipe or FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

}  // namespace

gray_image read_pgm(std::string_view bytes) {
  byte_source in(bytes);
  return read_pgm(in);
}

gray_image read_png(std::string_view bytes) {
  byte_source in(bytes);
  return read_png(in);
}

// ---- image_file -------------------------------------------------------------------------------

image_file::image_file(std::string path) : path_(std::move(path)) {
  const auto refuse_kind = [&](mode_t mode) {
    throw not_a_regular_file(path_, kind_of(mode));
  };
  // Anything but a regular file is refused before it is opened: opening a FIFO waits for a
  // writer, and a device may never end.
  struct stat about {};
  if (::stat(path_.c_str(), &about) == 0 && !S_ISREG(about.st_mode)) refuse_kind(about.st_mode);
  fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd_ < 0) throw std::runtime_error(path_ + ": cannot be opened (" + std::strerror(errno) + ")");
  try {
    if (::fstat(fd_, &about) != 0)
      throw std::runtime_error(path_ + ": cannot be read (" + std::strerror(errno) + ")");
    if (!S_ISREG(about.st_mode)) refuse_kind(about.st_mode);  // changed since it was looked at
    size_ = std::uint64_t(about.st_size);
    byte_source in(fd_, size_, path_);
    unsigned char head[24];
    const std::size_t n = in.read(head, sizeof head);
    if (png_signature(head, n)) {
      png_ = true;
      if (n == sizeof head && std::memcmp(head + 12, "IHDR", 4) == 0)
        announced_ = std::uint64_t(big_endian32(head + 16)) * big_endian32(head + 20);
    } else if (pgm_signature(head, n)) {
      in.seek(2);
      try {
        const std::uint64_t width = pgm_field(in, "width");
        announced_ = width * pgm_field(in, "height");
      } catch (const std::invalid_argument&) {
        announced_ = 0;  // decoding names the fault
      }
    } else {
      throw std::invalid_argument(path_ + ": neither a PNG nor a binary PGM");
    }
  } catch (...) {
    ::close(fd_);
    throw;
  }
}

image_file::image_file(image_file&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      size_(other.size_),
      png_(other.png_),
      announced_(other.announced_) {}

image_file& image_file::operator=(image_file other) noexcept {
  std::swap(path_, other.path_);
  std::swap(fd_, other.fd_);
  std::swap(size_, other.size_);
  std::swap(png_, other.png_);
  std::swap(announced_, other.announced_);
  return *this;
}

image_file::~image_file() {
  if (fd_ >= 0) ::close(fd_);
}

gray_image image_file::decode() {
  byte_source in(fd_, size_, path_);
  try {
    return png_ ? read_png(in) : read_pgm(in);
  } catch (const std::invalid_argument& e) {
    throw std::invalid_argument(path_ + ": " + e.what());
  }
}

gray_image read_gray_image(const std::string& path) { return image_file(path).decode(); }

}  // namespace panora
