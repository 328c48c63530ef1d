// `dense_vector`: a size and an owned heap array of that many elements (float, double, 32- and
// 64-bit integers). A vector can also be laid as a view over storage it does not own (the
// optimiser's work arrays); a view never frees, and `release` hands the array back.
#pragma once

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include "alignment/linalg/DenseStorage.h"

namespace panora {

template <class T> class dense_vector {
public:
  dense_vector() = default;

  // size elements, zero-filled; no array for size 0.
  explicit dense_vector(std::uint64_t size)
      : size_(size), data_(dense_detail::allocate_zeroed<T>(size)) {}

  dense_vector(const dense_vector& other)
      : size_(other.size_), data_(dense_detail::allocate_zeroed<T>(other.size_)) {
    std::copy_n(other.data_, size_, data_);
  }

  dense_vector(dense_vector&& other) noexcept
      : size_(std::exchange(other.size_, 0)), data_(std::exchange(other.data_, nullptr)),
        owned_(std::exchange(other.owned_, true)) {}

  // Equal sizes copy into the existing array. An owning vector of another size takes a fresh
  // array of the new size; a view cannot change its size and refuses.
  dense_vector& operator=(const dense_vector& other) {
    if (this == &other) return *this;
    if (size_ == other.size_) {
      std::copy_n(other.data_, size_, data_);
      return *this;
    }
    if (!owned_)
      throw std::invalid_argument("dense_vector::operator=(): size mismatch on a borrowed array");
    T* fresh = dense_detail::allocate_zeroed<T>(other.size_);
    std::copy_n(other.data_, other.size_, fresh);
    delete[] data_;
    data_ = fresh;
    size_ = other.size_;
    return *this;
  }

  dense_vector& operator=(dense_vector&& other) noexcept {
    if (this != &other) {
      free();
      size_ = std::exchange(other.size_, 0);
      data_ = std::exchange(other.data_, nullptr);
      owned_ = std::exchange(other.owned_, true);
    }
    return *this;
  }

  ~dense_vector() { free(); }

  // A view over size elements at data that this record does not own.
  static dense_vector view(T* data, std::uint64_t size) {
    dense_vector v;
    v.data_ = data;
    v.size_ = size;
    v.owned_ = false;
    return v;
  }

  // Hands the array back without freeing it: the record is left empty (size 0, no array).
  T* release() {
    size_ = 0;
    owned_ = true;
    return std::exchange(data_, nullptr);
  }

  std::uint64_t size() const { return size_; }
  bool owns_data() const { return owned_; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](std::uint64_t i) { return data_[i]; }
  const T& operator[](std::uint64_t i) const { return data_[i]; }

  // this[i] -= other[i] for every element of this vector; other must be at least as long.
  void subtract(const dense_vector& other) {
    if (other.size_ < size_) throw std::invalid_argument("dense_vector::subtract(): other is shorter");
    for (std::uint64_t i = 0; i < size_; ++i) data_[i] -= other.data_[i];
  }

  // this[i] /= s for every element.
  void divide(T s) {
    for (std::uint64_t i = 0; i < size_; ++i) data_[i] /= s;
  }

private:
  void free() {
    if (owned_) delete[] data_;
    data_ = nullptr;
    size_ = 0;
    owned_ = true;
  }

  std::uint64_t size_ = 0;
  T* data_ = nullptr;
  bool owned_ = true;
};

}  // namespace panora
