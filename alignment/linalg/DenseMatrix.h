// `dense_matrix`: a row count, a column count and an owned heap array stored by rows (element
// (i, j) at index i*cols + j). The LAPACK wrappers convert to LAPACK's column-major layout on
// the way in and out; the QR factorisation with column pivoting works in place on the rows.
//
// The record is 32 bytes in this order: rows, columns, element address, and a word the host's
// image routines neither set nor read (here it says whether the array is owned). The feature
// detector's float images travel to the host in this form, with rows = the image width and
// columns = its height, pixel (x, y) at element x + y * width.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include "alignment/linalg/DenseStorage.h"
#include "alignment/linalg/DenseVector.h"

namespace panora {

// Permutes a row-major rows x cols array in place into its row-major cols x rows transpose by
// following the cycles of k -> (k mod cols)*rows + k / cols; no second array.
template <class T> void transpose_row_major_in_place(T* a, std::uint64_t rows, std::uint64_t cols) {
  if (rows < 2 || cols < 2) return;
  const std::uint64_t last = rows * cols - 1;
  auto destination = [&](std::uint64_t k) { return (k % cols) * rows + k / cols; };
  for (std::uint64_t i = 1; i < last; ++i) {
    // Rotate each cycle once, from its smallest index.
    std::uint64_t j = destination(i);
    while (j > i) j = destination(j);
    if (j != i) continue;
    T carried = a[i];
    for (j = destination(i); j != i; j = destination(j)) std::swap(carried, a[j]);
    a[i] = carried;
  }
}

template <class T> class dense_matrix {
public:
  dense_matrix() = default;

  // rows x cols elements, zero-filled; no array when either count is 0.
  dense_matrix(std::uint64_t rows, std::uint64_t cols)
      : rows_(rows), cols_(cols),
        data_(dense_detail::allocate_zeroed<T>(dense_detail::checked_count<T>(rows, cols))) {}

  dense_matrix(const dense_matrix& other)
      : rows_(other.rows_), cols_(other.cols_),
        data_(dense_detail::allocate_zeroed<T>(other.element_count())) {
    std::copy_n(other.data_, element_count(), data_);
  }

  dense_matrix(dense_matrix&& other) noexcept
      : rows_(std::exchange(other.rows_, 0)), cols_(std::exchange(other.cols_, 0)),
        data_(std::exchange(other.data_, nullptr)), owned_(std::exchange(other.owned_, true)) {}

  // Equal shapes copy into the existing array; otherwise a fresh array of the new shape is
  // filled before the old one is freed. A view cannot change its shape and refuses.
  dense_matrix& operator=(const dense_matrix& other) { return assign(other); }

  // A 64-bit integer matrix assigned to a 32-bit one keeps the low 32 bits of each element.
  template <class U>
    requires(std::same_as<T, std::int32_t> && std::same_as<U, std::int64_t>)
  dense_matrix& operator=(const dense_matrix<U>& other) {
    return assign(other);
  }

  dense_matrix& operator=(dense_matrix&& other) noexcept {
    if (this != &other) {
      free();
      data_ = std::exchange(other.data_, nullptr);
      rows_ = std::exchange(other.rows_, 0);
      cols_ = std::exchange(other.cols_, 0);
      owned_ = std::exchange(other.owned_, true);
    }
    return *this;
  }

  ~dense_matrix() { free(); }

  // A view over rows x cols elements at data that this record does not own.
  static dense_matrix view(T* data, std::uint64_t rows, std::uint64_t cols) {
    dense_matrix m;
    m.data_ = data;
    m.rows_ = rows;
    m.cols_ = cols;
    m.owned_ = false;
    return m;
  }

  // Hands the array back without freeing it; the record is left empty.
  T* release() {
    rows_ = cols_ = 0;
    owned_ = true;
    return std::exchange(data_, nullptr);
  }

  std::uint64_t rows() const { return rows_; }
  std::uint64_t cols() const { return cols_; }
  std::uint64_t element_count() const { return rows_ * cols_; }
  bool owns_data() const { return owned_; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator()(std::uint64_t i, std::uint64_t j) { return data_[i * cols_ + j]; }
  const T& operator()(std::uint64_t i, std::uint64_t j) const { return data_[i * cols_ + j]; }

  // Gives the matrix rows x cols elements. The same shape keeps the array as it is; another
  // shape replaces it by a fresh array whose contents are not set (the old one is freed only
  // once the new one exists). A view cannot change its shape and refuses.
  void resize(std::uint64_t rows, std::uint64_t cols) {
    if (rows == rows_ && cols == cols_) return;
    if (!owned_) throw std::invalid_argument("dense_matrix::resize(): borrowed array");
    const std::uint64_t count = dense_detail::checked_count<T>(rows, cols);
    T* fresh = nullptr;
    if (count) {
      if (count > dense_detail::max_elements<T>()) throw std::bad_alloc();
      fresh = new T[static_cast<std::size_t>(count)];
    }
    delete[] data_;
    data_ = fresh;
    rows_ = rows;
    cols_ = cols;
  }

  // Writes values[i] into element (i, j) for every row i; values holds rows() entries. A
  // column index beyond the matrix throws std::out_of_range.
  void set_column(std::uint64_t j, const T* values) {
    if (j >= cols_) throw std::out_of_range("dense_matrix::set_column(): no such column");
    for (std::uint64_t i = 0; i < rows_; ++i) data_[i * cols_ + j] = values[i];
  }

  // The products and forms of the bundle adjusters' block arithmetic over this matrix A (double
  // only; defined beside the kernels in alignment/optimisation/DenseKernels.cpp). Each checks
  // the shapes of its operands, outputs included, and throws std::invalid_argument before
  // anything is written when they do not fit; none allocates. Outputs are overwritten.
  // y (rows) = A x, x (cols).
  void times_vector(const dense_vector<T>& x, dense_vector<T>& y) const
    requires std::same_as<T, double>;
  // c (rows x m) = A b, b (cols x m).
  void times_matrix(const dense_matrix& b, dense_matrix& c) const
    requires std::same_as<T, double>;
  // y (cols) = A^T v, v (rows).
  void transpose_times_vector(const dense_vector<T>& v, dense_vector<T>& y) const
    requires std::same_as<T, double>;
  // c (cols x m) = A^T b, b (rows x m).
  void transpose_times_matrix(const dense_matrix& b, dense_matrix& c) const
    requires std::same_as<T, double>;
  // s (cols x cols) = A^T A, exactly symmetric.
  void gram(dense_matrix& s) const
    requires std::same_as<T, double>;
  // w^T A x, w (rows), x (cols).
  T bilinear_form(const dense_vector<T>& w, const dense_vector<T>& x) const
    requires std::same_as<T, double>;
  // v^T A v for a square A, reading its diagonal and upper triangle only; v (rows).
  T quadratic_form(const dense_vector<T>& v) const
    requires std::same_as<T, double>;

  // The matrix becomes its transpose: the array is re-ordered by rows and the counts swap.
  void transpose_in_place() {
    transpose_row_major_in_place(data_, rows_, cols_);
    std::swap(rows_, cols_);
  }

  // LAPACK solvers (float and double). Each leaves this matrix A unchanged and returns true
  // when LAPACK reports success; false when it reports a singular or indefinite matrix or an
  // illegal argument, and when the shapes do not fit (nothing is then written).
  // Square A x = b (?GESV); x has n elements.
  bool solve(const dense_vector<T>& b, dense_vector<T>& x) const;
  // Square A X = B, one system per column of B; X takes B's shape.
  bool solve(const dense_matrix& b, dense_matrix& x) const;
  // Symmetric A (upper triangle read), ?SYSV.
  bool solve_symmetric(const dense_vector<T>& b, dense_vector<T>& x) const;
  bool solve_symmetric(const dense_matrix& b, dense_matrix& x) const;
  // Symmetric positive definite A (upper triangle read), ?POSV.
  bool solve_positive_definite(const dense_vector<T>& b, dense_vector<T>& x) const;
  bool solve_positive_definite(const dense_matrix& b, dense_matrix& x) const;
  // Least squares by QR (?GELS); x must hold max(m, n) elements, the solution is its first n.
  bool solve_least_squares_qr(const dense_vector<T>& b, dense_vector<T>& x) const;
  // Minimum-norm least squares by SVD (?GELSS); x holds n elements and is written whatever
  // LAPACK reports, rank receives the effective rank. rcond -1 selects machine precision.
  // Allocation failure gives false.
  bool solve_least_squares(const dense_vector<T>& b, dense_vector<T>& x, std::int32_t& rank,
                           T rcond) const;
  // Least squares by complete orthogonal factorisation (?GELSY, rank cut at machine
  // precision); x must hold max(m, n) elements.
  bool solve_least_squares_pivoted(const dense_vector<T>& b, dense_vector<T>& x,
                                   std::int32_t& rank) const;

  // Bunch-Kaufman factorisation of this symmetric n x n matrix in place (?SYTRF); upper picks
  // the triangle LAPACK reads. pivots must hold n entries. True on success.
  bool factor_symmetric(bool upper, dense_vector<std::int32_t>& pivots);
  // Solves A X = B with the factor left by factor_symmetric (same upper, same pivots); b is
  // overwritten with X, one right-hand side per column. True on success.
  bool solve_symmetric_factored(bool upper, const dense_vector<std::int32_t>& pivots,
                                dense_matrix& b) const;

  // Householder QR with column pivoting in the manner of MINPACK's qrfac (A P = Q R). The
  // matrix is overwritten with R above the diagonal and the Householder vectors below; rdiag
  // receives R's diagonal; ipvt, rdiag and wa hold at least n entries.
  void qr_factorize(dense_vector<std::uint64_t>& ipvt, dense_vector<T>& rdiag,
                    dense_vector<T>& wa);
  // Least-squares solve with the factors of qr_factorize; b has m entries, x n entries (x may
  // be b), wa at least max(m, n). Components from the first zero of rdiag on are 0.
  void qr_solve(const dense_vector<std::uint64_t>& ipvt, const dense_vector<T>& rdiag,
                const dense_vector<T>& b, dense_vector<T>& x, dense_vector<T>& wa) const;

private:
  template <class U> friend class dense_matrix;

  template <class U> dense_matrix& assign(const dense_matrix<U>& other) {
    if (static_cast<const void*>(this) == static_cast<const void*>(&other)) return *this;
    const std::uint64_t count = other.element_count();
    if (rows_ == other.rows_ && cols_ == other.cols_) {
      for (std::uint64_t i = 0; i < count; ++i) data_[i] = static_cast<T>(other.data_[i]);
      return *this;
    }
    if (!owned_)
      throw std::invalid_argument("dense_matrix::operator=(): shape mismatch on a borrowed array");
    T* fresh = dense_detail::allocate_zeroed<T>(count);
    for (std::uint64_t i = 0; i < count; ++i) fresh[i] = static_cast<T>(other.data_[i]);
    delete[] data_;
    data_ = fresh;
    rows_ = other.rows_;
    cols_ = other.cols_;
    return *this;
  }

  void free() {
    if (owned_) delete[] data_;
    data_ = nullptr;
    rows_ = cols_ = 0;
    owned_ = true;
  }

  std::uint64_t rows_ = 0;
  std::uint64_t cols_ = 0;
  T* data_ = nullptr;
  alignas(8) bool owned_ = true;
};

static_assert(sizeof(dense_matrix<float>) == 32 && sizeof(dense_matrix<double>) == 32);

}  // namespace panora
