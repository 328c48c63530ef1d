// The detector's base level from 8-bit images: plain conversion, row copies and the 2x
// enlargement, checked sample by sample against values worked out by hand. Destinations start
// filled with -1 so that samples left alone show.
#include <cstdint>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "alignment/features/ImageConversion.h"

namespace panora {
namespace {

dense_matrix<float> filled(std::uint64_t rows, std::uint64_t cols) {
  dense_matrix<float> m(rows, cols);
  for (std::uint64_t i = 0; i < rows * cols; ++i) m.data()[i] = -1;
  return m;
}

// Rows of expected values; -1 marks a sample that must not be written.
void expect_image(const dense_matrix<float>& m, const std::vector<std::vector<float>>& rows) {
  ASSERT_EQ(m.rows(), rows.size());
  for (std::uint64_t y = 0; y < m.rows(); ++y) {
    ASSERT_EQ(m.cols(), rows[y].size());
    for (std::uint64_t x = 0; x < m.cols(); ++x)
      EXPECT_EQ(m(y, x), rows[y][x]) << "row " << y << " column " << x;
  }
}

TEST(ImageConversion, GrayToFloatAndRowCopies) {
  const std::uint8_t pixels[6] = {0, 7, 255, 128, 1, 2};
  const gray_image_view src{3, 2, pixels};
  dense_matrix<float> dst = filled(3, 4);
  gray_to_float(src, dst);
  expect_image(dst, {{0, 7, 255, -1}, {128, 1, 2, -1}, {-1, -1, -1, -1}});

  dense_matrix<float> wide = filled(3, 6);
  copy_rows(dst, wide);
  expect_image(wide, {{0, 7, 255, -1, -1, -1}, {128, 1, 2, -1, -1, -1}, {-1, -1, -1, -1, -1, -1}});

  dense_matrix<float> small = filled(2, 2);
  EXPECT_THROW(gray_to_float(src, small), std::invalid_argument);
  EXPECT_THROW(copy_rows(dst, small), std::invalid_argument);
  expect_image(small, {{-1, -1}, {-1, -1}});
  const gray_image_view missing{2, 2, nullptr};
  EXPECT_THROW(gray_to_float(missing, dst), std::invalid_argument);
}

TEST(ImageConversion, DoublingSmallSources) {
  {
    // 1 x 1: only the last row's first sample.
    const std::uint8_t p[1] = {9};
    dense_matrix<float> d = filled(3, 2);
    double_gray_to_float({1, 1, p}, d);
    expect_image(d, {{-1, -1}, {-1, -1}, {9, -1}});
  }
  {
    // Height 1: the single row expands into the last row.
    const std::uint8_t p[3] = {10, 21, 40};
    dense_matrix<float> d = filled(2, 6);
    double_gray_to_float({3, 1, p}, d);
    expect_image(d, {{-1, -1, -1, -1, -1, -1}, {10, 15, 21, 30, 40, -1}});
  }
  {
    // 3 x 2 into 4 x 6: rows 0 and 1 from step one, the last row (3) from the last source row;
    // row 2 and column 5 are not written. The diagonal samples are the floor of the mean of
    // four: (10 + 21 + 100 + 151) / 4 = 70.5 -> 70, (21 + 40 + 151 + 255) / 4 = 116.75 -> 116.
    const std::uint8_t p[6] = {10, 21, 40, 100, 151, 255};
    dense_matrix<float> d = filled(4, 6);
    double_gray_to_float({3, 2, p}, d);
    expect_image(d, {{10, 15, 21, 30, 40, -1},
                     {55, 70, 86, 116, 147, -1},
                     {-1, -1, -1, -1, -1, -1},
                     {100, 125, 151, 203, 255, -1}});
  }
  {
    // Empty sources write nothing; destinations below 2W - 1 by 2H - 1 are refused untouched.
    const std::uint8_t p[6] = {1, 2, 3, 4, 5, 6};
    dense_matrix<float> d = filled(2, 2);
    double_gray_to_float({0, 5, p}, d);
    double_gray_to_float({5, 0, p}, d);
    EXPECT_THROW(double_gray_to_float({2, 2, p}, d), std::invalid_argument);
    expect_image(d, {{-1, -1}, {-1, -1}});
    dense_matrix<float> tight = filled(3, 3);
    EXPECT_NO_THROW(double_gray_to_float({2, 2, p}, tight));
    EXPECT_THROW(double_gray_to_float({3, 2, p}, tight), std::invalid_argument);
  }
}

TEST(ImageConversion, DoublingStaysWithinTheSourceRange) {
  // A checkerboard of 0 and 255 and an all-white image: no sample above 255 (a diagonal that
  // added a pixel to a mean would reach 510).
  for (int pattern = 0; pattern < 2; ++pattern) {
    SCOPED_TRACE(pattern);
    std::vector<std::uint8_t> p(7 * 5);
    for (std::uint64_t y = 0; y < 5; ++y)
      for (std::uint64_t x = 0; x < 7; ++x)
        p[y * 7 + x] = pattern == 0 ? ((x + y) % 2 ? 255 : 0) : 255;
    dense_matrix<float> d = filled(10, 14);
    double_gray_to_float({7, 5, p.data()}, d);
    for (std::uint64_t i = 0; i < 10 * 14; ++i) EXPECT_LE(d.data()[i], 255.0f);
    if (pattern == 1) EXPECT_EQ(d(1, 1), 255.0f);
    else EXPECT_EQ(d(1, 1), 127.0f);  // (0 + 255 + 255 + 0) / 4 = 127.5
  }
}

}  // namespace
}  // namespace panora
