// Separable filtering of float images: one kernel along the rows and then along the columns,
// each row or column padded at both ends by repeating its edge value. Kernels of 2 to 17 taps
// run through the host's row filters (a shifted kernel table per length class, the image
// transposed by the host between the two passes); a single tap scales by its square; other
// lengths use the aligner's own routine.
//
// Images are `height` rows of `width` floats, rows `stride` bytes apart. The kernel has
// `length` taps and an anchor n: output x takes tap k at input x + k - n.
#pragma once

#include <cstdint>
#include <memory>

namespace panora {

// The kernel laid out for the host's row filters: four rows of R floats, 16-byte aligned, row
// p holding p zeros, then the kernel, then zeros up to R. R is 8 for kernels of up to 5 taps,
// 12 up to 9, 16 up to 13 and 20 up to 17; other lengths throw std::invalid_argument.
class shifted_kernel_table {
public:
  shifted_kernel_table(const float* kernel, std::uint64_t length);

  std::uint64_t row_length() const { return row_length_; }
  const float* table() const { return table_; }

private:
  std::uint64_t row_length_ = 0;
  std::unique_ptr<std::uint8_t[]> raw_;  // R x 16 + 15 bytes
  float* table_ = nullptr;               // the first 16-byte boundary within raw_
};

// Room for the specialised routine's two intermediate images (the rows filtered, and their
// transposition): each at least width x height floats, written before they are read. A caller
// that filters many images of one size lends them, so that nothing is allocated per image;
// without them (or when they are too small) the routine allocates its own.
struct convolution_scratch {
  float* across = nullptr;
  float* transposed = nullptr;
  std::uint64_t floats = 0;  // the size of each
};

void separable_convolve(const float* source, std::uint64_t width, std::uint64_t height,
                        std::uint64_t source_stride, const float* kernel, std::uint64_t length,
                        std::uint64_t anchor, float* destination,
                        std::uint64_t destination_stride,
                        const convolution_scratch& scratch = {});

// The aligner's own routine for every length: rows, then the destination's columns in place,
// accumulated in float in increasing tap order. Source and destination may be the same image.
void separable_convolve_generic(const float* source, std::uint64_t width, std::uint64_t height,
                                std::uint64_t source_stride, const float* kernel,
                                std::uint64_t length, std::uint64_t anchor, float* destination,
                                std::uint64_t destination_stride);

// Kernels of 2 to 17 taps through the host's row filter of their length class.
void separable_convolve_specialised(const float* source, std::uint64_t width,
                                    std::uint64_t height, std::uint64_t source_stride,
                                    const float* kernel, std::uint64_t length,
                                    std::uint64_t anchor, float* destination,
                                    std::uint64_t destination_stride,
                                    const convolution_scratch& scratch = {});

}  // namespace panora
