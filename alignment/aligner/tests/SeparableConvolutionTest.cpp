// Separable convolution of every kernel length class against a brute-force 2-D sum with edge
// replication, computed here; the shifted kernel tables the host reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "alignment/aligner/SeparableConvolution.h"
#include "alignment/aligner/tests/PhotoViews.h"

namespace panora::test {
namespace {

// The convolution takes its row filters from the host tables, so they're installed afresh before
// each test.
class SeparableConvolution : public testing::Test {
protected:
  void SetUp() override { install_stand_in(); }
};

// out(x, y) = sum over j, k of kernel[j] kernel[k] in(clamp(x + k - n), clamp(y + j - n)).
std::vector<double> brute_force(const std::vector<float>& in, std::int64_t w, std::int64_t h,
                                const std::vector<float>& kernel, std::int64_t anchor) {
  // The kernel isn't flipped, and `anchor` is the tap that lies on the output pixel: with 5 taps,
  // anchor 0 reads x to x + 4 and anchor 4 reads x - 4 to x. Every output pixel costs len * len
  // reads, which is affordable only for small images.
  std::vector<double> out(std::size_t(w * h));
  const std::int64_t len = std::int64_t(kernel.size());
  for (std::int64_t y = 0; y < h; ++y)
    for (std::int64_t x = 0; x < w; ++x) {
      // Summing in double keeps the reference's own rounding far below the tolerances used on the
      // float results.
      double s = 0;
      for (std::int64_t j = 0; j < len; ++j)
        for (std::int64_t k = 0; k < len; ++k) {
          // With w = 23 and anchor 0, tap 4 at x = 22 asks for column 26 and gets column 22.
          const std::int64_t sx = std::clamp<std::int64_t>(x + k - anchor, 0, w - 1);
          const std::int64_t sy = std::clamp<std::int64_t>(y + j - anchor, 0, h - 1);
          s += double(kernel[j]) * kernel[k] * in[std::size_t(sx + sy * w)];
        }
      out[std::size_t(x + y * w)] = s;
    }
  return out;
}

TEST_F(SeparableConvolution, EveryLengthClassMatchesTheBruteForceSum) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> value(0, 1), tap(-0.2f, 1.0f);
  const std::int64_t w = 23, h = 17, stride_floats = 29;  // rows padded beyond their width
  std::vector<float> image(std::size_t(w * h));
  for (float& v : image) v = value(rng);
  // The padding holds -7, outside the image's range of 0 to 1, so a read past a row's end would
  // disturb the result instead of blending in.
  std::vector<float> source(std::size_t(stride_floats * h), -7.0f);
  for (std::int64_t y = 0; y < h; ++y)
    std::copy_n(&image[std::size_t(y * w)], w, &source[std::size_t(y * stride_floats)]);
  // 1: scale; 2-5, 6-9, 10-13, 14-17: the host's row filters; 19 and 25: the generic routine
  // (25 taps exceed the 23-pixel rows).
  for (std::int64_t length : {1, 2, 5, 6, 9, 10, 13, 14, 17, 19, 25}) {
    std::vector<float> kernel(static_cast<std::size_t>(length));
    for (float& t : kernel) t = tap(rng);
    // First, middle and last tap, so the kernel reaches entirely to one side, to both, or entirely
    // to the other.
    for (std::int64_t anchor : {std::int64_t(0), length / 2, length - 1}) {
      SCOPED_TRACE(testing::Message() << "length " << length << " anchor " << anchor);
      std::vector<float> dst(std::size_t(w * h), 99.0f);
      // Strides are in bytes: 29 floats make 116 for the padded source, 23 make 92 for the packed
      // result.
      separable_convolve(source.data(), w, h, stride_floats * 4, kernel.data(), length, anchor,
                         dst.data(), w * 4);
      const std::vector<double> expect =
          length == 1 ? std::vector<double>(image.begin(), image.end()) : brute_force(image, w, h, kernel, anchor);
      double worst = 0;
      for (std::size_t k = 0; k < dst.size(); ++k) {
        // A single tap is applied once along the rows and once along the columns, hence its
        // square.
        const double e = length == 1 ? expect[k] * kernel[0] * kernel[0] : expect[k];
        worst = std::max(worst, std::fabs(dst[k] - e));
      }
      // The taps aren't normalised, so sums and their rounding grow with the kernel; the bound
      // grows too, from 4e-5 at 2 taps to 5e-4 at 25.
      EXPECT_LT(worst, 2e-5 * double(length));
      // The host path and the aligner's own routine give the same image.
      if (length >= 2 && length <= 17) {
        std::vector<float> generic(std::size_t(w * h));
        separable_convolve_generic(source.data(), w, h, stride_floats * 4, kernel.data(), length,
                                   anchor, generic.data(), w * 4);
        for (std::size_t k = 0; k < dst.size(); ++k) ASSERT_NEAR(dst[k], generic[k], 1e-5);
      }
    }
  }
}

TEST_F(SeparableConvolution, ConstantImageStaysConstantAndInPlaceWorks) {
  // The taps sum to 1, which is what preserves a constant. The two trailing zeros raise the length
  // to 7, and anchor 2 sits on the 0.4 tap.
  const std::vector<float> kernel = {0.1f, 0.2f, 0.4f, 0.2f, 0.1f, 0.0f, 0.0f};
  std::vector<float> image(40 * 30, 0.625f);
  separable_convolve(image.data(), 40, 30, 160, kernel.data(), 7, 2, image.data(), 160);
  for (float v : image) ASSERT_NEAR(v, 0.625f, 1e-6);
}

TEST_F(SeparableConvolution, ShiftedTablesHoldTheKernelAtEveryOffset) {
  struct row { std::uint64_t length, width; };
  // Each row must hold the kernel shifted by up to 3 places, so its width is length + 3 rounded up
  // to a multiple of 4: 6 gives 9, hence 12, while 9 gives exactly 12.
  for (const row r : {row{2, 8}, row{5, 8}, row{6, 12}, row{9, 12}, row{13, 16}, row{17, 20}}) {
    std::vector<float> kernel(r.length);
    // Taps count from 1, so none can be mistaken for the zeros around them.
    for (std::uint64_t k = 0; k < r.length; ++k) kernel[k] = float(k + 1);
    const shifted_kernel_table t(kernel.data(), r.length);
    EXPECT_EQ(t.row_length(), r.width);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(t.table()) % 16, 0u);
    for (std::uint64_t p = 0; p < 4; ++p)
      for (std::uint64_t i = 0; i < r.width; ++i) {
        // Row p starts with p zeros: 5 taps at p = 2 give 0 0 1 2 3 4 5 0. Testing i >= p first
        // matters because i - p is unsigned and would wrap.
        const float expect = i >= p && i - p < r.length ? float(i - p + 1) : 0.0f;
        ASSERT_EQ(t.table()[p * r.width + i], expect) << r.length << " " << p << " " << i;
      }
  }
  const float one = 1;
  // 17 taps are the longest accepted. The pointer covers one float, so the length must be refused
  // before the taps are read.
  EXPECT_THROW(shifted_kernel_table(&one, 18), std::invalid_argument);
  EXPECT_THROW(shifted_kernel_table(&one, 0), std::invalid_argument);
}

TEST_F(SeparableConvolution, MissingHostEntryIsAClearError) {
  // host_suites() hands out the shared tables themselves, so a copy is kept to undo the change.
  // EXPECT_THROW, unlike ASSERT_THROW, carries on after a failure and so still reaches the
  // restoring line.
  host_suite_tables saved = host_suites();
  host_suites().filt[195] = nullptr;
  const std::vector<float> kernel = {0.25f, 0.5f, 0.25f};
  std::vector<float> image(8 * 8, 1.0f), out(8 * 8);
  EXPECT_THROW(separable_convolve(image.data(), 8, 8, 32, kernel.data(), 3, 1, out.data(), 32),
               std::runtime_error);
  host_suites() = saved;
}

}  // namespace
}  // namespace panora::test
