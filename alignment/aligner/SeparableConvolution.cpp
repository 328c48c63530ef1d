/*
 * Filters a float image with one kernel, first along its rows and then along its columns. The
 * kernel length picks the route: a single tap becomes a plain scaling, 2 to 17 taps go through the
 * host's row filters, and other lengths run a plain loop. Both filtering routes first copy a line
 * into a padded, aligned buffer, so the results may overwrite the line they came from. The host
 * filters work along rows only, so that route transposes the image between the passes and back
 * again, and writes the destination last.
 */
#include "alignment/aligner/SeparableConvolution.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "alignment/aligner/HostSuites.h"
#include "alignment/linalg/DenseMatrix.h"

namespace panora {

namespace {

// Strides count bytes, so the step is taken on a char pointer; adding y * stride to a float
// pointer would go four times too far.
float* row_at(float* base, std::uint64_t y, std::uint64_t stride) {
  return reinterpret_cast<float*>(reinterpret_cast<char*>(base) + y * stride);
}
const float* row_at(const float* base, std::uint64_t y, std::uint64_t stride) {
  return reinterpret_cast<const float*>(reinterpret_cast<const char*>(base) + y * stride);
}

// A line buffer of (length + max(width, height)) x 4 + 11 bytes, used from its first 16-byte
// boundary.
struct line_buffer {
  explicit line_buffer(std::uint64_t floats) {
    const std::uint64_t bytes = floats * 4 + 11;
    raw.reset(new (std::nothrow) std::uint8_t[bytes]);
    if (!raw) throw std::bad_alloc();
    // Adding 15 and clearing the low four bits rounds up: an address ending in 8 moves on by 8
    // bytes, one on a boundary stays. raw owns the memory and data only points into it. The floats
    // start uninitialised, so pad must run before a line is read.
    const auto address = reinterpret_cast<std::uintptr_t>(raw.get());
    data = reinterpret_cast<float*>((address + 15) & ~std::uintptr_t(15));
  }
  std::unique_ptr<std::uint8_t[]> raw;
  float* data = nullptr;
};

// n copies of the first value, the values, length - n - 1 copies of the last.
template <class Get>
void pad(float* line, std::uint64_t count, std::uint64_t length, std::uint64_t anchor, Get get) {
  // Fills count + length - 1 floats, so output x can read its taps from line[x] onwards with no
  // edge test. Values a b c with length 4 and anchor 1 give a a b c c c, and tap 1 of output 0
  // lands on a. count must be at least 1, since the first and last values may be read; callers
  // return early on empty images.
  for (std::uint64_t i = 0; i < anchor; ++i) line[i] = get(0);
  for (std::uint64_t i = 0; i < count; ++i) line[anchor + i] = get(i);
  // The bound is a sum because length - anchor - 1 would wrap round in unsigned arithmetic when
  // length is 0.
  for (std::uint64_t i = 0; i + anchor + 1 < length; ++i) line[anchor + count + i] = get(count - 1);
}

void check(std::uint64_t width, std::uint64_t height, std::uint64_t length, std::uint64_t anchor,
           const char* what) {
  // An anchor inside the kernel keeps a padded line to count + length - 1 floats, which fits the
  // length + max(width, height) floats of a line buffer.
  if (length && anchor >= length)
    throw std::invalid_argument(std::string(what) + ": anchor beyond the kernel");
  (void)width;
  (void)height;
}

using row_filter = std::int32_t (*)(const float*, std::int64_t, const float*, std::int64_t,
                                    std::int64_t, float*);

}  // namespace

shifted_kernel_table::shifted_kernel_table(const float* kernel, std::uint64_t length) {
  if (length == 0 || length > 17)
    throw std::invalid_argument("shifted_kernel_table::shifted_kernel_table(): kernel length");
  // Each class has room for its longest kernel at the largest shift of 3: 5 + 3 = 8, 9 + 3 = 12,
  // 13 + 3 = 16 and 17 + 3 = 20. No shifted row therefore loses a tap.
  row_length_ = length <= 5 ? 8 : length <= 9 ? 12 : length <= 13 ? 16 : 20;
  raw_.reset(new std::uint8_t[row_length_ * 16 + 15]());
  const auto address = reinterpret_cast<std::uintptr_t>(raw_.get());
  table_ = reinterpret_cast<float*>((address + 15) & ~std::uintptr_t(15));
  for (std::uint64_t p = 0; p < 4; ++p) {
    float* row = table_ + p * row_length_;
    std::fill(row, row + row_length_, 0.0f);
    for (std::uint64_t k = 0; k < length && p + k < row_length_; ++k) row[p + k] = kernel[k];
  }
}

void separable_convolve_generic(const float* source, std::uint64_t width, std::uint64_t height,
                                std::uint64_t source_stride, const float* kernel,
                                std::uint64_t length, std::uint64_t anchor, float* destination,
                                std::uint64_t destination_stride) {
  check(width, height, length, anchor, "separable_convolve_generic()");
  if (width == 0 || height == 0) return;
  const std::uint64_t span = length + std::max(width, height);
  line_buffer in(span), out(span);
  for (std::uint64_t y = 0; y < height; ++y) {
    const float* src = row_at(source, y, source_stride);
    // The whole source row is in the buffer before the destination row is written, which is what
    // allows filtering in place.
    pad(in.data, width, length, anchor, [&](std::uint64_t i) { return src[i]; });
    for (std::uint64_t x = 0; x < width; ++x) {
      float s = 0;
      for (std::uint64_t k = 0; k < length; ++k) s += kernel[k] * in.data[x + k];
      out.data[x] = s;
    }
    std::memcpy(row_at(destination, y, destination_stride), out.data, width * sizeof(float));
  }
  // This pass takes the filtered rows back out of the destination, so it can start only once every
  // row is written: even column 0 needs a value from each of them.
  for (std::uint64_t x = 0; x < width; ++x) {
    pad(in.data, height, length, anchor,
        [&](std::uint64_t i) { return row_at(destination, i, destination_stride)[x]; });
    for (std::uint64_t y = 0; y < height; ++y) {
      float s = 0;
      for (std::uint64_t k = 0; k < length; ++k) s += kernel[k] * in.data[y + k];
      out.data[y] = s;
    }
    for (std::uint64_t y = 0; y < height; ++y) row_at(destination, y, destination_stride)[x] = out.data[y];
  }
}

void separable_convolve_specialised(const float* source, std::uint64_t width,
                                    std::uint64_t height, std::uint64_t source_stride,
                                    const float* kernel, std::uint64_t length,
                                    std::uint64_t anchor, float* destination,
                                    std::uint64_t destination_stride,
                                    const convolution_scratch& scratch) {
  check(width, height, length, anchor, "separable_convolve_specialised()");
  if (width == 0 || height == 0) return;
  // Built after the empty-image return, so an empty image returns quietly even with a length that
  // would throw here.
  const shifted_kernel_table table(kernel, length);  // refuses lengths outside 1-17
  const row_filter filter = table.row_length() == 8    ? &host_row_filter_8
                            : table.row_length() == 12 ? &host_row_filter_12
                            : table.row_length() == 16 ? &host_row_filter_16
                                                       : &host_row_filter_20;
  const std::uint64_t span = length + std::max(width, height);
  // Rows into an image of width x height (rows = width, columns = height as the host reads it),
  // in the caller's scratch when it has room.
  const bool lent = scratch.across && scratch.transposed && scratch.floats / height >= width;
  // The room test divides instead of multiplying, so a huge width x height cannot overflow, and
  // height is already known to be nonzero. With 1000 floats and height 30, widths up to 33 borrow
  // the scratch; 34 would need 1020, so both images are allocated here.
  dense_matrix<float> across = lent ? dense_matrix<float>::view(scratch.across, width, height)
                                    : dense_matrix<float>(width, height);
  dense_matrix<float> transposed = lent
                                       ? dense_matrix<float>::view(scratch.transposed, height, width)
                                       : dense_matrix<float>(height, width);
  // Every row is filtered on its own, through a line buffer of its share: the rows are shared
  // out over the machine's threads, with the same result however they are shared.
  const auto for_lines = [&](std::uint64_t count, std::uint64_t line_floats, const auto& each) {
    // Aims at about 16384 floats of work per range: lines of 480 floats give a grain of 34, and
    // lines longer than 16384 fall back to 1.
    const std::uint64_t grain =
        std::max<std::uint64_t>(1, 16384 / std::max<std::uint64_t>(1, line_floats));
    tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, count, grain),
                      [&](const tbb::blocked_range<std::uint64_t>& range) {
                        // One buffer per range keeps threads apart and is reused from line to
                        // line. span covers the longer side, so it suits both passes.
                        line_buffer line(span);
                        for (std::uint64_t k = range.begin(); k < range.end(); ++k)
                          each(k, line.data);
                      });
  };
  for_lines(height, width, [&](std::uint64_t y, float* line) {
    const float* src = row_at(source, y, source_stride);
    pad(line, width, length, anchor, [&](std::uint64_t i) { return src[i]; });
    // The length passed is that of the padded line. Each row's results go to their own stretch of
    // across, so the ranges need no locking.
    filter(line, std::int64_t(width + length - 1), table.table(), std::int64_t(length),
           std::int64_t(anchor), across.data() + y * width);
  });
  // The columns are the rows of the transposed image.
  host_transpose(across, transposed);
  for_lines(width, height, [&](std::uint64_t x, float* line) {
    float* column = transposed.data() + x * height;
    pad(line, height, length, anchor, [&](std::uint64_t i) { return column[i]; });
    // The output replaces the column just read, which works because the filter's input is the
    // padded copy in line.
    filter(line, std::int64_t(height + length - 1), table.table(), std::int64_t(length),
           std::int64_t(anchor), column);
  });
  host_transpose(transposed, across);
  // Nothing is written to the destination before this point, so an exception from an earlier
  // allocation leaves it unchanged.
  for (std::uint64_t y = 0; y < height; ++y)
    std::memcpy(row_at(destination, y, destination_stride), across.data() + y * width,
                width * sizeof(float));
}

void separable_convolve(const float* source, std::uint64_t width, std::uint64_t height,
                        std::uint64_t source_stride, const float* kernel, std::uint64_t length,
                        std::uint64_t anchor, float* destination,
                        std::uint64_t destination_stride, const convolution_scratch& scratch) {
  // Both passes would multiply by the same tap, so a tap of 0.5 scales each value by 0.25. No
  // padding is needed, and the anchor is not looked at.
  if (length == 1) {
    const float f = kernel[0] * kernel[0];
    for (std::uint64_t y = 0; y < height; ++y) {
      const float* src = row_at(source, y, source_stride);
      float* dst = row_at(destination, y, destination_stride);
      for (std::uint64_t x = 0; x < width; ++x) dst[x] = src[x] * f;
    }
    return;
  }
  if (length >= 2 && length <= 17)
    separable_convolve_specialised(source, width, height, source_stride, kernel, length, anchor,
                                   destination, destination_stride, scratch);
  else
    separable_convolve_generic(source, width, height, source_stride, kernel, length, anchor,
                               destination, destination_stride);
}

}  // namespace panora
