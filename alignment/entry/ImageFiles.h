// Image files as the panora-align program takes them: PNG (through libpng) and binary PGM,
// read into 8-bit gray.
//
// The gray rule: samples are read as the file stores them, whatever its gamma, colour-space
// or significant-bit chunks say; a 16-bit sample s becomes round(s x 255 / 65535) first, and
// samples of fewer bits are spread over 0-255 (a palette gives its entries' colours). Colour
// becomes gray by the Rec. 601 weights, (299 R + 587 G + 114 B) / 1000; transparency is laid
// over black on the stored values, gray x alpha / 255 (a palette's or a colour key's
// transparency counts as alpha); one rounding at the end, halves up. So a file of 16-bit
// samples v x 257 reads exactly as the 8-bit file of samples v.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace panora {

// 8-bit samples in one block from malloc that grows by realloc: the C library moves a large
// block by remapping its pages, so a block that grows as rows arrive never holds two copies of
// itself, and memory follows the samples it holds.
class sample_buffer {
public:
  sample_buffer() = default;
  sample_buffer(const sample_buffer& other);
  sample_buffer(sample_buffer&& other) noexcept;
  sample_buffer& operator=(sample_buffer other) noexcept;
  ~sample_buffer();

  // count more samples at the end, their values unset; where they begin. The block at least
  // doubles when it grows, but never beyond `most` samples (when that is enough). Throws
  // std::bad_alloc when memory runs out; the buffer then stays as it was.
  std::uint8_t* grow(std::size_t count, std::size_t most);

  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::uint8_t& operator[](std::size_t k) { return data_[k]; }
  std::uint8_t operator[](std::size_t k) const { return data_[k]; }
  const std::uint8_t* begin() const { return data_; }
  const std::uint8_t* end() const { return data_ + size_; }

private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

struct gray_image {
  std::int32_t width = 0;
  std::int32_t height = 0;
  sample_buffer pixels;  // packed rows
};

// The largest image taken, in pixels.
inline constexpr std::uint64_t kLargestImagePixels = std::uint64_t(1) << 28;

// A binary PGM ("P5", width, height and maximum value 1-65535 separated by blanks, '#'
// comments in the header, one blank, then the samples, two bytes big-endian each when the
// maximum exceeds 255), scaled to 0-255. Anything else throws std::invalid_argument naming
// what is wrong.
gray_image read_pgm(std::string_view bytes);
// A PNG of any colour type, depth and interlacing, by the gray rule above. It is decoded row
// by row into the gray image, which grows as the rows arrive: a file costs memory for what it
// really holds (an interlaced one half as much again, its first six passes, until its last).
// A file whose image data cannot hold the pixels its header announces (deflate packs at most
// 1032 bytes into one) is refused before any is decoded. Anything wrong throws
// std::invalid_argument naming it.
gray_image read_png(std::string_view bytes);

// What image_file throws for a path that is not a regular file: what() names the file and its
// kind, kind() the kind alone ("a pipe or FIFO").
class not_a_regular_file : public std::invalid_argument {
public:
  not_a_regular_file(const std::string& path, std::string kind)
      : std::invalid_argument(path + ": " + kind + ", not an image file"), kind_(std::move(kind)) {}
  const std::string& kind() const { return kind_; }

private:
  std::string kind_;
};

// An image file opened for reading, read by the stream: what reading it costs follows the
// pixels of its image, not the file's length. Only a regular file is opened for reading (a
// folder, a device, a FIFO or a socket is refused by its kind, without reading or waiting for
// anything), and only a PNG or a binary PGM by its first bytes; a PNG is read up to its last
// image data, a PGM up to its last sample, whatever follows them.
class image_file {
public:
  // Opens the file and reads its signature and header. A file that cannot be opened or read
  // throws std::runtime_error; one that is not a regular file not_a_regular_file; one of
  // another format std::invalid_argument; each names the file.
  explicit image_file(std::string path);
  image_file(image_file&& other) noexcept;
  image_file& operator=(image_file other) noexcept;
  ~image_file();

  const std::string& path() const { return path_; }
  // The pixels its header announces (0 when it announces none that can be read).
  std::uint64_t announced_pixels() const { return announced_; }
  // The image, by the gray rule above. A bad image throws std::invalid_argument naming the
  // file, a read failure std::runtime_error; memory running out std::bad_alloc.
  gray_image decode();

private:
  std::string path_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  bool png_ = false;
  std::uint64_t announced_ = 0;
};

// image_file(path).decode().
gray_image read_gray_image(const std::string& path);

}  // namespace panora
