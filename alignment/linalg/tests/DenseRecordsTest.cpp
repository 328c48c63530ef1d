// The dense vector and matrix records: allocation limits, copying, views and the in-place
// transposition, checked against an out-of-place transpose written here.
#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <stdexcept>
#include <vector>

#include "alignment/linalg/DenseMatrix.h"
#include "alignment/linalg/DenseVector.h"

namespace panora {
namespace {

// A size of 0 is represented by a null data pointer, and copy construction and assignment from
// such a vector must keep it null.
TEST(DenseVector, ZeroSizeHasNoArrayAndCopiesNothing) {
  dense_vector<double> empty(0);
  EXPECT_EQ(empty.size(), 0u);
  EXPECT_EQ(empty.data(), nullptr);
  dense_vector<double> copy(empty);
  EXPECT_EQ(copy.data(), nullptr);
  dense_vector<double> target(0);
  target = empty;
  EXPECT_EQ(target.data(), nullptr);
}

TEST(DenseVector, SizedVectorIsZeroFilledAndCopiesAreDeep) {
  dense_vector<std::int64_t> v(4);
  for (std::uint64_t i = 0; i < 4; ++i) EXPECT_EQ(v[i], 0);
  v[2] = 7;
  dense_vector<std::int64_t> copy(v);
  copy[2] = 9;
  EXPECT_EQ(v[2], 7);
  // Equal sizes copy into the existing array; another size takes a new one.
  dense_vector<std::int64_t> same(4);
  // Only the address can show that the array was reused, since the values would be equal after a
  // reallocation too, so it is saved before the assignment.
  std::int64_t* before = same.data();
  same = v;
  EXPECT_EQ(same.data(), before);
  EXPECT_EQ(same[2], 7);
  dense_vector<std::int64_t> other(2);
  other = v;
  EXPECT_EQ(other.size(), 4u);
  // Index 2 lies past the end of the old two-element array, so this read relies on the array
  // having been replaced.
  EXPECT_EQ(other[2], 7);
}

TEST(DenseVector, CountsBeyondTheAddressSpaceThrowBadAlloc) {
  // The byte counts overflow 64 bits: 2^61 doubles of 8 bytes, like 2^62 floats of 4 bytes, make
  // 2^64, which wraps to 0. Without a check on the count, the request would succeed with far too
  // little memory.
  EXPECT_THROW(dense_vector<double>(std::uint64_t{1} << 61), std::bad_alloc);
  EXPECT_THROW(dense_vector<float>(std::uint64_t{1} << 62), std::bad_alloc);
  EXPECT_THROW(dense_vector<std::int32_t>(~std::uint64_t{0}), std::bad_alloc);
}

TEST(DenseVector, ViewNeverFreesAndReleaseEmptiesTheRecord) {
  double storage[3] = {1, 2, 3};
  {
    dense_vector<double> view = dense_vector<double>::view(storage, 3);
    EXPECT_FALSE(view.owns_data());
    view[1] = 5;
    // Releasing returns the caller's own pointer and leaves the view with size 0 and a null array.
    EXPECT_EQ(view.release(), storage);
    EXPECT_EQ(view.size(), 0u);
    EXPECT_EQ(view.data(), nullptr);
  }
  {
    // Destroyed without release: still not freed (the storage lives on the stack).
    dense_vector<double> view = dense_vector<double>::view(storage, 3);
    dense_vector<double> longer(5);
    // A view cannot exchange its borrowed array for a longer one, so assigning five elements to a
    // view of three throws instead of reallocating.
    EXPECT_THROW(view = longer, std::invalid_argument);
  }
  // The 5 written through the first view is still in the caller's array after both views are gone.
  EXPECT_EQ(storage[1], 5);
}

TEST(DenseVector, SubtractAndDivide) {
  dense_vector<double> a(3), b(4);
  for (int i = 0; i < 3; ++i) a[i] = 10 * (i + 1);
  for (int i = 0; i < 4; ++i) b[i] = i;
  // The right-hand side may be longer, and its extra elements are ignored: (10, 20, 30) minus the
  // first three of (0, 1, 2, 3) gives (10, 19, 28). A shorter one throws.
  a.subtract(b);
  EXPECT_EQ(a[0], 10);
  EXPECT_EQ(a[2], 28);
  a.divide(2);
  EXPECT_EQ(a[1], 9.5);
  dense_vector<double> shorter(2);
  EXPECT_THROW(a.subtract(shorter), std::invalid_argument);
}

TEST(DenseMatrix, ShapeAllocationAndLimits) {
  dense_matrix<double> m(2, 3);
  EXPECT_EQ(m.rows(), 2u);
  EXPECT_EQ(m.cols(), 3u);
  for (std::uint64_t i = 0; i < 6; ++i) EXPECT_EQ(m.data()[i], 0.0);
  m(1, 2) = 4;
  // Storage is row by row, so element (1, 2) of a matrix with 3 columns sits at 1 * 3 + 2 = 5.
  EXPECT_EQ(m.data()[5], 4.0);
  EXPECT_EQ(dense_matrix<double>(0, 5).data(), nullptr);
  // The product of the counts overflowing 64 bits must not wrap to a small allocation.
  EXPECT_THROW(dense_matrix<double>(std::uint64_t{1} << 32, std::uint64_t{1} << 32),
               std::bad_alloc);
  // Here the element count 2^62 still fits in 64 bits, and only the multiplication by 4 bytes
  // overflows, so the byte size needs its own check.
  EXPECT_THROW(dense_matrix<float>(std::uint64_t{1} << 31, std::uint64_t{1} << 31), std::bad_alloc);
}

TEST(DenseMatrix, CopyAndAssignment) {
  dense_matrix<float> a(2, 2);
  a(0, 1) = 3;
  dense_matrix<float> copy(a);
  EXPECT_EQ(copy(0, 1), 3);
  EXPECT_NE(copy.data(), a.data());

  dense_matrix<float> same(2, 2);
  float* before = same.data();
  same = a;
  EXPECT_EQ(same.data(), before);
  EXPECT_EQ(same(0, 1), 3);

  // Three elements cannot hold four, so this assignment has to replace both the array and the
  // counts.
  dense_matrix<float> other(3, 1);
  other = a;
  EXPECT_EQ(other.rows(), 2u);
  EXPECT_EQ(other.cols(), 2u);
  EXPECT_EQ(other(0, 1), 3);

  // An empty shape keeps its counts and has no array.
  dense_matrix<float> empty(0, 3);
  dense_matrix<float> empty_copy(empty);
  EXPECT_EQ(empty_copy.rows(), 0u);
  EXPECT_EQ(empty_copy.cols(), 3u);
  EXPECT_EQ(empty_copy.data(), nullptr);
}

// Narrowing keeps the low 32 bits and does not saturate: 2^32 + 5 becomes 5, and the third value
// keeps just bit 31. That one is compared as unsigned because 0x80000000 is above the largest
// int32.
TEST(DenseMatrix, SixtyFourBitIntegersAssignedToThirtyTwoKeepTheLowBits) {
  dense_matrix<std::int64_t> wide(1, 3);
  wide(0, 0) = (std::int64_t{1} << 32) + 5;
  wide(0, 1) = -1;
  wide(0, 2) = (std::int64_t{3} << 40) | 0x80000000;
  dense_matrix<std::int32_t> narrow;
  narrow = wide;
  EXPECT_EQ(narrow(0, 0), 5);
  EXPECT_EQ(narrow(0, 1), -1);
  EXPECT_EQ(static_cast<std::uint32_t>(narrow(0, 2)), 0x80000000u);
}

TEST(DenseMatrix, TransposeOfTwoByThree) {
  dense_matrix<double> m(2, 3);
  for (int i = 0; i < 6; ++i) m.data()[i] = i + 1;
  m.transpose_in_place();
  ASSERT_EQ(m.rows(), 3u);
  ASSERT_EQ(m.cols(), 2u);
  // The rows (1, 2, 3) and (4, 5, 6) become (1, 4), (2, 5) and (3, 6).
  const double expected[6] = {1, 4, 2, 5, 3, 6};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(m.data()[i], expected[i]);
}

TEST(DenseMatrix, TransposeOfARowOnlySwapsTheCounts) {
  dense_matrix<float> m(1, 5);
  for (int i = 0; i < 5; ++i) m.data()[i] = static_cast<float>(i);
  m.transpose_in_place();
  EXPECT_EQ(m.rows(), 5u);
  EXPECT_EQ(m.cols(), 1u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(m.data()[i], static_cast<float>(i));
}

TEST(DenseMatrix, TransposeMatchesAnOutOfPlaceReference) {
  const std::uint64_t shapes[][2] = {{0, 4}, {1, 1}, {2, 2}, {3, 7}, {7, 3}, {5, 4},
                                     {6, 6}, {4, 9}, {9, 4}, {13, 11}, {2, 17}};
  for (const auto& shape : shapes) {
    const std::uint64_t rows = shape[0], cols = shape[1];
    dense_matrix<double> m(rows, cols);
    // Each index gets a different value, so a misplaced element shows up. These multiples of 1.5
    // are exact in a double, which allows comparison without a tolerance.
    for (std::uint64_t i = 0; i < rows * cols; ++i) m.data()[i] = static_cast<double>(i) * 1.5;
    std::vector<double> expected(rows * cols);
    // Element (i, j) moves from i * cols + j to j * rows + i. In the 3 x 7 shape, (1, 2) goes from
    // index 9 to index 7.
    for (std::uint64_t i = 0; i < rows; ++i)
      for (std::uint64_t j = 0; j < cols; ++j) expected[j * rows + i] = m(i, j);
    m.transpose_in_place();
    ASSERT_EQ(m.rows(), cols);
    ASSERT_EQ(m.cols(), rows);
    for (std::uint64_t i = 0; i < rows * cols; ++i)
      ASSERT_EQ(m.data()[i], expected[i]) << rows << " x " << cols << " at " << i;
    // Twice is the identity.
    m.transpose_in_place();
    for (std::uint64_t i = 0; i < rows * cols; ++i)
      ASSERT_EQ(m.data()[i], static_cast<double>(i) * 1.5);
  }
}

TEST(DenseMatrix, ViewHandsItsStorageBack) {
  double storage[6] = {1, 2, 3, 4, 5, 6};
  dense_matrix<double> view = dense_matrix<double>::view(storage, 2, 3);
  // The transposition works directly in the borrowed array, so the caller sees the 4 arrive at
  // index 1.
  view.transpose_in_place();
  EXPECT_EQ(storage[1], 4);
  dense_matrix<double> other(4, 4);
  EXPECT_THROW(view = other, std::invalid_argument);
  EXPECT_EQ(view.release(), storage);
  EXPECT_EQ(view.rows(), 0u);
}

}  // namespace
}  // namespace panora
