// The feature detector's base level from an 8-bit gray image: converted as it is, or enlarged
// by two in both directions; and a row-wise copy between float images of different row
// lengths. Values are not scaled (the detector divides by 255 afterwards).
#pragma once

#include <cstdint>

#include "alignment/linalg/DenseMatrix.h"

namespace panora {

// An 8-bit gray image: `height` rows of `width` pixels, one after another.
struct gray_image_view {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  const std::uint8_t* pixels = nullptr;
};

// Float images are dense_matrix<float>: rows x columns, row-major, so the row length is the
// column count. A destination too small for what is written throws std::invalid_argument and
// is left untouched.

// dst(y, x) = src[y][x] for every source pixel; other samples of dst stay as they were.
void gray_to_float(const gray_image_view& src, dense_matrix<float>& dst);

// Copies each row of src into the same row of dst, whose rows may be longer.
void copy_rows(const dense_matrix<float>& src, dense_matrix<float>& dst);

// 2x enlargement of src (W x H) into dst (at least 2W - 1 wide and 2H - 1 high). Even samples
// copy the source, samples between two source pixels take the floor of their mean, and a sample
// between four the floor of their mean, so every sample stays within 0-255. The last source
// row fills dst's last row; column 2W - 1 and the rows between 2H - 2 and dst's last row are
// not written.
void double_gray_to_float(const gray_image_view& src, dense_matrix<float>& dst);

}  // namespace panora
