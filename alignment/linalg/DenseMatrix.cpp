// The LAPACK solver wrappers of dense_matrix. Every wrapper copies A into a fresh column-major
// array (LAPACK overwrites its input, and A must stay unchanged), lets LAPACK overwrite the
// output in place and turns LAPACK's info code into a boolean. Shapes are checked before LAPACK
// is called, so a mismatch is a plain false rather than an out-of-bounds write.
#include "alignment/linalg/DenseMatrix.h"

#include <algorithm>
#include <limits>
#include <new>
#include <vector>

#include "alignment/linalg/LapackRoutines.h"

namespace panora {
namespace {

using lapack_detail::lapack;

constexpr std::uint64_t kIntMax = std::numeric_limits<int>::max();

bool fits_lapack_int(std::uint64_t value) { return value <= kIntMax; }

// LAPACK insists on leading dimensions of at least 1, also for empty systems.
int leading(std::uint64_t value) { return static_cast<int>(std::max<std::uint64_t>(value, 1)); }

template <class T> std::vector<T> column_major_copy(const dense_matrix<T>& a) {
  std::vector<T> out(a.element_count());
  const std::uint64_t m = a.rows(), n = a.cols();
  for (std::uint64_t j = 0; j < n; ++j)
    for (std::uint64_t i = 0; i < m; ++i) out[j * m + i] = a(i, j);
  return out;
}

// Runs a LAPACK call on X = B laid out column-major: B is copied into X (unless they are the
// same record), X is transposed in place to column-major, the call overwrites it, and X is
// transposed back. call(array, nrhs) returns LAPACK's success.
template <class T, class Call>
bool solve_columns(const dense_matrix<T>& b, dense_matrix<T>& x, std::uint64_t n, Call call) {
  if (b.rows() != n || !fits_lapack_int(b.cols())) return false;
  const int nrhs = static_cast<int>(b.cols());
  if (&x != &b) x = b;
  x.transpose_in_place();
  const bool ok = call(x.data(), nrhs);
  x.transpose_in_place();
  return ok;
}

// Square systems share their checks: A is n x n and n fits LAPACK's integers.
template <class T> bool square_fits(const dense_matrix<T>& a) {
  return a.rows() == a.cols() && fits_lapack_int(a.rows()) && fits_lapack_int(10 * a.rows());
}

template <class T> bool gesv(const dense_matrix<T>& a, T* rhs, int nrhs) {
  const int n = static_cast<int>(a.rows()), ld = leading(a.rows());
  std::vector<T> work_a = column_major_copy(a);
  std::vector<int> pivots(a.rows());
  int info = 0;
  lapack<T>::gesv(&n, &nrhs, work_a.data(), &ld, pivots.data(), rhs, &ld, &info);
  return info == 0;
}

template <class T> bool sysv(const dense_matrix<T>& a, T* rhs, int nrhs) {
  const int n = static_cast<int>(a.rows()), ld = leading(a.rows());
  const int lwork = leading(10 * a.rows());
  std::vector<T> work_a = column_major_copy(a);
  std::vector<int> pivots(a.rows());
  std::vector<T> work(static_cast<std::size_t>(lwork));
  int info = 0;
  const char uplo = 'U';
  lapack<T>::sysv(&uplo, &n, &nrhs, work_a.data(), &ld, pivots.data(), rhs, &ld, work.data(),
                  &lwork, &info);
  return info == 0;
}

template <class T> bool posv(const dense_matrix<T>& a, T* rhs, int nrhs) {
  const int n = static_cast<int>(a.rows()), ld = leading(a.rows());
  std::vector<T> work_a = column_major_copy(a);
  int info = 0;
  const char uplo = 'U';
  lapack<T>::posv(&uplo, &n, &nrhs, work_a.data(), &ld, rhs, &ld, &info);
  return info == 0;
}

// Copies b's n elements into x, the array LAPACK overwrites in place.
template <class T> bool load_vector_rhs(const dense_vector<T>& b, dense_vector<T>& x,
                                        std::uint64_t n) {
  if (b.size() < n || x.size() < n) return false;
  if (&x != &b) std::copy_n(b.data(), n, x.data());
  return true;
}

// Least-squares shapes: m, n and the work sizes fit LAPACK's integers.
template <class T> bool least_squares_fits(const dense_matrix<T>& a) {
  const std::uint64_t big = std::max(a.rows(), a.cols());
  return fits_lapack_int(a.rows()) && fits_lapack_int(a.cols()) && fits_lapack_int(20 * big + 20);
}

}  // namespace

template <class T> bool dense_matrix<T>::solve(const dense_vector<T>& b, dense_vector<T>& x) const {
  if (!square_fits(*this) || !load_vector_rhs(b, x, rows_)) return false;
  return gesv(*this, x.data(), 1);
}

template <class T> bool dense_matrix<T>::solve(const dense_matrix& b, dense_matrix& x) const {
  if (!square_fits(*this)) return false;
  return solve_columns(b, x, rows_, [&](T* rhs, int nrhs) { return gesv(*this, rhs, nrhs); });
}

template <class T>
bool dense_matrix<T>::solve_symmetric(const dense_vector<T>& b, dense_vector<T>& x) const {
  if (!square_fits(*this) || !load_vector_rhs(b, x, rows_)) return false;
  return sysv(*this, x.data(), 1);
}

template <class T>
bool dense_matrix<T>::solve_symmetric(const dense_matrix& b, dense_matrix& x) const {
  if (!square_fits(*this)) return false;
  return solve_columns(b, x, rows_, [&](T* rhs, int nrhs) { return sysv(*this, rhs, nrhs); });
}

template <class T>
bool dense_matrix<T>::solve_positive_definite(const dense_vector<T>& b, dense_vector<T>& x) const {
  if (!square_fits(*this) || !load_vector_rhs(b, x, rows_)) return false;
  return posv(*this, x.data(), 1);
}

template <class T>
bool dense_matrix<T>::solve_positive_definite(const dense_matrix& b, dense_matrix& x) const {
  if (!square_fits(*this)) return false;
  return solve_columns(b, x, rows_, [&](T* rhs, int nrhs) { return posv(*this, rhs, nrhs); });
}

template <class T>
bool dense_matrix<T>::solve_least_squares_qr(const dense_vector<T>& b, dense_vector<T>& x) const {
  const std::uint64_t big = std::max(rows_, cols_);
  if (!least_squares_fits(*this) || b.size() < rows_ || x.size() < big) return false;
  if (&x != &b) std::copy_n(b.data(), rows_, x.data());
  const int m = static_cast<int>(rows_), n = static_cast<int>(cols_), nrhs = 1;
  const int lda = leading(rows_), ldb = leading(big);
  // 10 n as chosen for the reduced systems, never below LAPACK's own minimum.
  const std::uint64_t minimum = std::min(rows_, cols_) * 2;
  const int lwork = leading(std::max(10 * cols_, minimum));
  std::vector<T> work_a = column_major_copy(*this);
  std::vector<T> work(static_cast<std::size_t>(lwork));
  int info = 0;
  const char trans = 'N';
  lapack<T>::gels(&trans, &m, &n, &nrhs, work_a.data(), &lda, x.data(), &ldb, work.data(), &lwork,
                  &info);
  return info == 0;
}

template <class T>
bool dense_matrix<T>::solve_least_squares(const dense_vector<T>& b, dense_vector<T>& x,
                                          std::int32_t& rank, T rcond) const {
  const std::uint64_t big = std::max(rows_, cols_), small = std::min(rows_, cols_);
  if (!least_squares_fits(*this) || b.size() < rows_ || x.size() < cols_) return false;
  try {
    const int m = static_cast<int>(rows_), n = static_cast<int>(cols_), nrhs = 1;
    const int lda = leading(rows_), ldb = leading(big);
    // 20 n doubles, raised to LAPACK's documented minimum
    // 3 min(m, n) + max(2 min(m, n), max(m, n), nrhs), which 20 n does not reach for tall
    // systems (more than about 17 rows per column).
    const std::uint64_t minimum = 3 * small + std::max<std::uint64_t>({2 * small, big, 1});
    const int lwork = leading(std::max(20 * cols_, minimum));
    std::vector<T> work_a = column_major_copy(*this);
    std::vector<T> work_b(big);
    std::copy_n(b.data(), rows_, work_b.data());
    std::vector<T> singular(std::max<std::uint64_t>(small, 1));
    std::vector<T> work(static_cast<std::size_t>(lwork));
    int info = 0, lapack_rank = 0;
    lapack<T>::gelss(&m, &n, &nrhs, work_a.data(), &lda, work_b.data(), &ldb, singular.data(),
                     &rcond, &lapack_rank, work.data(), &lwork, &info);
    std::copy_n(work_b.data(), cols_, x.data());
    rank = lapack_rank;
    return info == 0;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

template <class T>
bool dense_matrix<T>::solve_least_squares_pivoted(const dense_vector<T>& b, dense_vector<T>& x,
                                                  std::int32_t& rank) const {
  const std::uint64_t big = std::max(rows_, cols_);
  if (!least_squares_fits(*this) || b.size() < rows_ || x.size() < big) return false;
  if (&x != &b) std::copy_n(b.data(), rows_, x.data());
  const int m = static_cast<int>(rows_), n = static_cast<int>(cols_), nrhs = 1;
  const int lda = leading(rows_), ldb = leading(big);
  const std::uint64_t small = std::min(rows_, cols_);
  const std::uint64_t minimum = std::max(small + 3 * cols_ + 1, 2 * small + 1);
  const int lwork = leading(std::max(20 * cols_, minimum));
  std::vector<T> work_a = column_major_copy(*this);
  std::vector<int> jpvt(std::max<std::uint64_t>(cols_, 1), 0);
  std::vector<T> work(static_cast<std::size_t>(lwork));
  // ?GELSY, unlike ?GELSS, does not read a negative rcond as machine precision: with -1 every
  // column counts as independent and a rank-deficient matrix divides by a zero of R. Machine
  // precision is what -1 means for the SVD solver, and it is what is passed here.
  const T rcond = std::numeric_limits<T>::epsilon();
  int info = 0, lapack_rank = 0;
  lapack<T>::gelsy(&m, &n, &nrhs, work_a.data(), &lda, x.data(), &ldb, jpvt.data(), &rcond,
                   &lapack_rank, work.data(), &lwork, &info);
  rank = lapack_rank;
  return info == 0;
}

template <class T>
bool dense_matrix<T>::factor_symmetric(bool upper, dense_vector<std::int32_t>& pivots) {
  if (!square_fits(*this) || pivots.size() < rows_) return false;
  const int n = static_cast<int>(rows_), lda = leading(rows_);
  const char uplo = upper ? 'U' : 'L';
  int info = 0, lwork = -1;
  T query = 0;
  // A symmetric matrix reads the same by rows and by columns, so the array goes to LAPACK as
  // it is; the factor it leaves is meant only for solve_symmetric_factored.
  lapack<T>::sytrf(&uplo, &n, data_, &lda, pivots.data(), &query, &lwork, &info);
  if (info != 0) return false;
  lwork = std::max(static_cast<int>(query), 1);
  std::vector<T> work(static_cast<std::size_t>(lwork));
  lapack<T>::sytrf(&uplo, &n, data_, &lda, pivots.data(), work.data(), &lwork, &info);
  return info == 0;
}

template <class T>
bool dense_matrix<T>::solve_symmetric_factored(bool upper, const dense_vector<std::int32_t>& pivots,
                                               dense_matrix& b) const {
  if (!square_fits(*this) || pivots.size() < rows_) return false;
  const int n = static_cast<int>(rows_), lda = leading(rows_);
  const char uplo = upper ? 'U' : 'L';
  // The right-hand sides are b's columns; LAPACK wants each as a consecutive run of n
  // elements, so b is brought to column-major order for the call and back afterwards.
  return solve_columns(b, b, rows_, [&](T* rhs, int nrhs) {
    int info = 0;
    lapack<T>::sytrs(&uplo, &n, &nrhs, data_, &lda, pivots.data(), rhs, &lda, &info);
    return info == 0;
  });
}

#define PANORA_INSTANTIATE_SOLVERS(T)                                                          \
  template bool dense_matrix<T>::solve(const dense_vector<T>&, dense_vector<T>&) const;       \
  template bool dense_matrix<T>::solve(const dense_matrix<T>&, dense_matrix<T>&) const;       \
  template bool dense_matrix<T>::solve_symmetric(const dense_vector<T>&, dense_vector<T>&)    \
      const;                                                                                   \
  template bool dense_matrix<T>::solve_symmetric(const dense_matrix<T>&, dense_matrix<T>&)    \
      const;                                                                                   \
  template bool dense_matrix<T>::solve_positive_definite(const dense_vector<T>&,              \
                                                         dense_vector<T>&) const;             \
  template bool dense_matrix<T>::solve_positive_definite(const dense_matrix<T>&,              \
                                                         dense_matrix<T>&) const;             \
  template bool dense_matrix<T>::solve_least_squares_qr(const dense_vector<T>&,               \
                                                        dense_vector<T>&) const;              \
  template bool dense_matrix<T>::solve_least_squares(const dense_vector<T>&, dense_vector<T>&, \
                                                     std::int32_t&, T) const;                 \
  template bool dense_matrix<T>::solve_least_squares_pivoted(                                  \
      const dense_vector<T>&, dense_vector<T>&, std::int32_t&) const;                          \
  template bool dense_matrix<T>::factor_symmetric(bool, dense_vector<std::int32_t>&);          \
  template bool dense_matrix<T>::solve_symmetric_factored(                                     \
      bool, const dense_vector<std::int32_t>&, dense_matrix<T>&) const;

PANORA_INSTANTIATE_SOLVERS(float)
PANORA_INSTANTIATE_SOLVERS(double)
#undef PANORA_INSTANTIATE_SOLVERS

}  // namespace panora
