// Allocation shared by the dense vector and matrix records: zero-filled heap arrays whose
// element count is checked against what a 64-bit size can address before anything is changed.
#pragma once

#include <cstdint>
#include <limits>
#include <new>

namespace panora::dense_detail {

// The largest element count of T that a 64-bit byte size can describe (2^62 - 1 four-byte or
// 2^61 - 1 eight-byte elements).
template <class T> constexpr std::uint64_t max_elements() {
  return std::numeric_limits<std::uint64_t>::max() / sizeof(T);
}

// rows x cols, or a bad allocation when the product cannot be addressed.
template <class T> std::uint64_t checked_count(std::uint64_t rows, std::uint64_t cols) {
  if (rows != 0 && cols > max_elements<T>() / rows) throw std::bad_alloc();
  return rows * cols;
}

// A zero-filled array of count elements; null for zero. Throws bad allocation when the count
// is beyond the addressable or the heap refuses.
template <class T> T* allocate_zeroed(std::uint64_t count) {
  if (count == 0) return nullptr;
  if (count > max_elements<T>() || count > std::numeric_limits<std::size_t>::max() / sizeof(T))
    throw std::bad_alloc();
  return new T[static_cast<std::size_t>(count)]();
}

}  // namespace panora::dense_detail
