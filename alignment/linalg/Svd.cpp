// The SVD records and fixed-size decompositions over ?GESVD. LAPACK writes its factors
// column-major; on success they are brought to row-major order in place. On failure the
// members keep what LAPACK left, and the caller reads `failed` before anything else.
#include "alignment/linalg/Svd.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "alignment/linalg/LapackRoutines.h"

namespace panora {
namespace {

using lapack_detail::lapack;

bool fits_int(std::uint64_t v) { return v <= static_cast<std::uint64_t>(std::numeric_limits<int>::max()); }

// One ?GESVD run for both records; u is null for `svd`. Returns false when the shapes do not
// fit the record or LAPACK reports failure.
template <class T>
bool run_gesvd(const dense_matrix<T>& a, std::int32_t m, std::int32_t n, bool economy,
               dense_matrix<T>* u, dense_matrix<T>& vt, dense_vector<T>& s) {
  if (m <= 0 || n <= 0 || a.rows() != static_cast<std::uint64_t>(m) ||
      a.cols() != static_cast<std::uint64_t>(n))
    return false;  // LAPACK rejects an empty matrix (its workspace size would be 0) anyway
  const std::int64_t k = std::min(m, n), l = std::max(m, n);
  const std::int64_t ldvt = economy ? k : n;
  if (vt.rows() != static_cast<std::uint64_t>(ldvt) || vt.cols() != static_cast<std::uint64_t>(n) ||
      s.size() < static_cast<std::uint64_t>(k))
    return false;
  if (u != nullptr && (u->rows() != static_cast<std::uint64_t>(m) ||
                       u->cols() != static_cast<std::uint64_t>(economy ? k : m)))
    return false;
  const std::int64_t lwork64 = 2 * std::max(3 * k + l, 5 * k);
  if (!fits_int(static_cast<std::uint64_t>(lwork64))) return false;

  std::vector<T> work_a(a.element_count());
  for (std::int64_t j = 0; j < n; ++j)
    for (std::int64_t i = 0; i < m; ++i) work_a[j * m + i] = a(i, j);
  std::vector<T> work(static_cast<std::size_t>(lwork64));
  const int lwork = static_cast<int>(lwork64), ldu = m, ldvt_int = static_cast<int>(ldvt);
  const char jobvt = economy ? 'S' : 'A';
  const char jobu = u == nullptr ? 'N' : jobvt;
  int info = 0;
  lapack<T>::gesvd(&jobu, &jobvt, &m, &n, work_a.data(), &m, s.data(),
                   u == nullptr ? nullptr : u->data(), &ldu, vt.data(), &ldvt_int, work.data(),
                   &lwork, &info);
  if (info != 0) return false;
  // LAPACK filled V^T as an ldvt x n column-major array, which read by rows is its n x ldvt
  // transpose; likewise U.
  transpose_row_major_in_place(vt.data(), vt.cols(), vt.rows());
  if (u != nullptr) transpose_row_major_in_place(u->data(), u->cols(), u->rows());
  return true;
}

template <class T> bool sizes_fit(const dense_matrix<T>& a) {
  return fits_int(a.rows()) && fits_int(a.cols());
}

}  // namespace

template <class T> svd<T>::svd(const dense_matrix<T>& a) {
  if (!sizes_fit(a)) {
    failed = true;
    return;
  }
  m = static_cast<std::int32_t>(a.rows());
  n = static_cast<std::int32_t>(a.cols());
  const std::uint64_t k = std::min(a.rows(), a.cols());
  vt = dense_matrix<T>(k, a.cols());
  s = dense_vector<T>(k);
  compute(a);
}

template <class T> void svd<T>::compute(const dense_matrix<T>& a) {
  if (!run_gesvd<T>(a, m, n, economy, nullptr, vt, s)) failed = true;
}

template <class T> truncated_svd<T>::truncated_svd(const dense_matrix<T>& a, T threshold_value)
    : threshold(threshold_value) {
  if (!sizes_fit(a)) {
    failed = true;
    return;
  }
  m = static_cast<std::int32_t>(a.rows());
  n = static_cast<std::int32_t>(a.cols());
  const std::uint64_t k = std::min(a.rows(), a.cols());
  u = dense_matrix<T>(a.rows(), k);
  vt = dense_matrix<T>(k, a.cols());
  s = dense_vector<T>(k);
  compute(a);
}

template <class T> void truncated_svd<T>::compute(const dense_matrix<T>& a) {
  if (!run_gesvd<T>(a, m, n, economy, &u, vt, s)) {
    failed = true;
    return;
  }
  // Largest first: zero from the smallest up while below the threshold; a value equal to the
  // threshold stays and ends the scan.
  for (std::int64_t i = std::min(m, n) - 1; i >= 0; --i) {
    if (threshold > s[i])
      s[i] = 0;
    else
      break;
  }
}

template class svd<float>;
template class svd<double>;
template class truncated_svd<float>;
template class truncated_svd<double>;

bool svd_lapack(int m, int n, double* a, int lda, double* s, double* u, int ldu, double* vt,
                int ldvt, int jobu_flag, int jobvt_flag) {
  auto job = [](int flag) { return flag == 0 ? 'A' : flag == 1 ? 'S' : 'N'; };
  const char jobu = job(jobu_flag), jobvt = job(jobvt_flag);
  // Arguments LAPACK would reject (through its error handler) are refused before it is called.
  const int k = std::min(m, n);
  if (m < 0 || n < 0 || a == nullptr || s == nullptr || lda < std::max(1, m)) return false;
  if (jobu != 'N' && (u == nullptr || ldu < std::max(1, m))) return false;
  if (jobu == 'N' && ldu < 1) return false;
  if (jobvt != 'N' && (vt == nullptr || ldvt < std::max(1, jobvt == 'A' ? n : k))) return false;
  if (jobvt == 'N' && ldvt < 1) return false;
  try {
    int info = 0, lwork = -1;
    double query = 0;
    dgesvd_(&jobu, &jobvt, &m, &n, a, &lda, s, u, &ldu, vt, &ldvt, &query, &lwork, &info, 1, 1);
    if (info != 0) return false;
    lwork = std::max(static_cast<int>(query), 1);
    std::vector<double> work(static_cast<std::size_t>(lwork));
    dgesvd_(&jobu, &jobvt, &m, &n, a, &lda, s, u, &ldu, vt, &ldvt, work.data(), &lwork, &info, 1,
            1);
    return info == 0;
  } catch (...) {
    return false;
  }
}

namespace {

bool svd3xn(const double* a, int n, double* u, double* s, double* vt) {
  double work_a[18];
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < 3; ++i) work_a[j * 3 + i] = a[i * n + j];
  if (!svd_lapack(3, n, work_a, 3, s, u, 3, vt, n, 0, 0)) return false;
  transpose_row_major_in_place(u, 3, 3);
  transpose_row_major_in_place(vt, n, n);
  return true;
}

}  // namespace

bool svd3x3(const double* a, double* u, double* s, double* vt) { return svd3xn(a, 3, u, s, vt); }
bool svd3x6(const double* a, double* u, double* s, double* vt) { return svd3xn(a, 6, u, s, vt); }

}  // namespace panora
