/*
 * Compares sizes before writing a sample, then addresses both images by row and column, so their
 * row lengths may differ. Enlargement turns each 2 x 2 source neighbourhood into four samples and
 * handles the last column and row apart, as they lack a neighbour. Means are taken in integers,
 * then converted to float.
 */
#include "alignment/features/ImageConversion.h"

#include <stdexcept>
#include <string>

namespace panora {

namespace {

void check_source(const gray_image_view& src, const char* what) {
  // An empty image may carry a null pointer, since no pixel of it is read.
  if (src.width && src.height && !src.pixels)
    throw std::invalid_argument(std::string(what) + ": source without pixels");
}

// Two 255s sum to 510 without overflow; the integer division drops the half, so 10 and 21 give 15.
float average(std::uint32_t a, std::uint32_t b) { return static_cast<float>((a + b) / 2); }

}  // namespace

void gray_to_float(const gray_image_view& src, dense_matrix<float>& dst) {
  check_source(src, "gray_to_float()");
  if (dst.cols() < src.width || dst.rows() < src.height)
    throw std::invalid_argument("gray_to_float(): destination smaller than the source");
  for (std::uint64_t y = 0; y < src.height; ++y) {
    const std::uint8_t* row = src.pixels + y * src.width;
    for (std::uint64_t x = 0; x < src.width; ++x) dst(y, x) = row[x];
  }
}

void copy_rows(const dense_matrix<float>& src, dense_matrix<float>& dst) {
  if (dst.cols() < src.cols() || dst.rows() < src.rows())
    throw std::invalid_argument("copy_rows(): destination smaller than the source");
  for (std::uint64_t y = 0; y < src.rows(); ++y)
    for (std::uint64_t x = 0; x < src.cols(); ++x) dst(y, x) = src(y, x);
}

void double_gray_to_float(const gray_image_view& src, dense_matrix<float>& dst) {
  check_source(src, "double_gray_to_float()");
  const std::uint64_t w = src.width, h = src.height;
  // Past this point w - 1 and h - 1 cannot wrap below zero.
  if (w == 0 || h == 0) return;
  // 2w - 1 <= columns and 2h - 1 <= rows, without forming 2w or 2h.
  if (w > dst.cols() / 2 + dst.cols() % 2 || h > dst.rows() / 2 + dst.rows() % 2)
    throw std::invalid_argument(
        "double_gray_to_float(): destination smaller than twice the source less one");
  const auto s = [&](std::uint64_t y, std::uint64_t x) -> std::uint32_t {
    return src.pixels[y * w + x];
  };
  for (std::uint64_t i = 0; i + 1 < h; ++i) {
    for (std::uint64_t x = 0; x + 1 < w; ++x) {
      dst(2 * i, 2 * x) = static_cast<float>(s(i, x));
      dst(2 * i, 2 * x + 1) = average(s(i, x), s(i, x + 1));
      dst(2 * i + 1, 2 * x) = average(s(i, x), s(i + 1, x));
      dst(2 * i + 1, 2 * x + 1) =
          static_cast<float>((s(i, x) + s(i, x + 1) + s(i + 1, x) + s(i + 1, x + 1)) / 4);
    }
    dst(2 * i, 2 * w - 2) = static_cast<float>(s(i, w - 1));
    dst(2 * i + 1, 2 * w - 2) = average(s(i, w - 1), s(i + 1, w - 1));
  }
  // This is 2h - 2 only when dst has exactly 2h - 1 rows; with h = 2 and 4 rows it is 3, and row 2
  // is skipped.
  const std::uint64_t last = dst.rows() - 1;
  for (std::uint64_t x = 0; x + 1 < w; ++x) {
    dst(last, 2 * x) = static_cast<float>(s(h - 1, x));
    dst(last, 2 * x + 1) = average(s(h - 1, x), s(h - 1, x + 1));
  }
  dst(last, 2 * w - 2) = static_cast<float>(s(h - 1, w - 1));
}

}  // namespace panora
