// `host_list<T>`: the list the aligner shares with the host's analysis suites, 32 bytes: the
// first element, one past the last, the end of the reserved capacity and a word the host
// leaves alone. The host writes into elements that exist or into reserved capacity (moving
// `last`) and never allocates; everything else about the list is the aligner's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

namespace panora {

template <class T> class host_list {
public:
  host_list() = default;
  host_list(const host_list&) = delete;
  host_list& operator=(const host_list&) = delete;
  host_list(host_list&& other) noexcept
      : first_(std::exchange(other.first_, nullptr)), last_(std::exchange(other.last_, nullptr)),
        end_(std::exchange(other.end_, nullptr)) {}
  host_list& operator=(host_list&& other) noexcept {
    if (this != &other) {
      reset();
      first_ = std::exchange(other.first_, nullptr);
      last_ = std::exchange(other.last_, nullptr);
      end_ = std::exchange(other.end_, nullptr);
    }
    return *this;
  }
  ~host_list() { reset(); }

  static constexpr std::uint64_t max_size() {
    return std::uint64_t(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(T);
  }

  std::uint64_t size() const { return std::uint64_t(last_ - first_); }
  std::uint64_t capacity() const { return std::uint64_t(end_ - first_); }
  bool empty() const { return first_ == last_; }
  T* data() { return first_; }
  const T* data() const { return first_; }
  T* begin() { return first_; }
  T* end() { return last_; }
  const T* begin() const { return first_; }
  const T* end() const { return last_; }
  T& operator[](std::uint64_t i) { return first_[i]; }
  const T& operator[](std::uint64_t i) const { return first_[i]; }

  // Capacity for at least n elements; the elements keep their values (moved when the storage
  // changes).
  void reserve(std::uint64_t n) {
    if (n <= capacity()) return;
    if (n > max_size()) throw std::length_error("vector<T> too long");
    T* fresh = std::allocator<T>().allocate(static_cast<std::size_t>(n));
    const std::uint64_t count = size();
    for (std::uint64_t i = 0; i < count; ++i) {
      ::new (static_cast<void*>(fresh + i)) T(std::move(first_[i]));
      first_[i].~T();
    }
    if (first_) std::allocator<T>().deallocate(first_, capacity());
    first_ = fresh;
    last_ = fresh + count;
    end_ = fresh + n;
  }

  // Exactly n elements: new ones value-initialised (zero for plain records), extra ones
  // destroyed. The capacity grows to n when it must and never shrinks.
  void resize(std::uint64_t n) {
    if (n > max_size()) throw std::length_error("vector<T> too long");
    while (size() > n) (--last_)->~T();
    if (n > size()) {
      reserve(n);
      while (size() < n) {
        ::new (static_cast<void*>(last_)) T();
        ++last_;
      }
    }
  }

  void push_back(T value) {
    if (last_ == end_) reserve(capacity() ? 2 * capacity() : 4);
    ::new (static_cast<void*>(last_)) T(std::move(value));
    ++last_;
  }

  // No elements; the capacity stays.
  void clear() {
    while (last_ != first_) (--last_)->~T();
  }

  // No elements and no storage.
  void reset() {
    clear();
    if (first_) std::allocator<T>().deallocate(first_, capacity());
    first_ = last_ = end_ = nullptr;
  }

private:
  T* first_ = nullptr;
  T* last_ = nullptr;
  T* end_ = nullptr;
  std::uint64_t reserved_ = 0;
};

static_assert(sizeof(host_list<int>) == 32);

}  // namespace panora
