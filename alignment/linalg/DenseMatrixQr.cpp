// Householder QR with column pivoting and its least-squares solve, in the manner of MINPACK's
// qrfac and of the Gauss-Newton part of lmpar, working in place on the row-major matrix. The
// caller owns and reuses the pivot, diagonal and work vectors; nothing is allocated here.
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "alignment/linalg/DenseMatrix.h"

namespace panora {
namespace {

constexpr double kEpsilon = 2.220446049250313e-16;

// Euclidean norm of column j of a over rows first .. m-1.
template <class T>
T column_norm(const dense_matrix<T>& a, std::uint64_t j, std::uint64_t first) {
  T sum = 0;
  for (std::uint64_t i = first; i < a.rows(); ++i) sum += a(i, j) * a(i, j);
  return std::sqrt(sum);
}

}  // namespace

template <class T>
void dense_matrix<T>::qr_factorize(dense_vector<std::uint64_t>& ipvt, dense_vector<T>& rdiag,
                                   dense_vector<T>& wa) {
  const std::uint64_t m = rows_, n = cols_;
  if (ipvt.size() < n || rdiag.size() < n || wa.size() < n)
    throw std::invalid_argument(
        "dense_matrix::qr_factorize(): pivot, diagonal or work vector shorter than the column count");
  dense_matrix& a = *this;
  for (std::uint64_t j = 0; j < n; ++j) {
    rdiag[j] = wa[j] = column_norm(a, j, 0);
    ipvt[j] = j;
  }
  const std::uint64_t p = std::min(m, n);
  for (std::uint64_t j = 0; j < p; ++j) {
    // Bring the column of largest remaining norm to position j; the lowest index wins ties.
    std::uint64_t kmax = j;
    for (std::uint64_t k = j + 1; k < n; ++k)
      if (rdiag[k] > rdiag[kmax]) kmax = k;
    if (kmax != j) {
      for (std::uint64_t i = 0; i < m; ++i) std::swap(a(i, j), a(i, kmax));
      rdiag[kmax] = rdiag[j];
      wa[kmax] = wa[j];
      std::swap(ipvt[j], ipvt[kmax]);
    }

    // The Householder reflection that takes column j below the diagonal to a multiple of e_j.
    T ajnorm = column_norm(a, j, j);
    if (ajnorm == 0) {
      rdiag[j] = 0;
      continue;
    }
    if (a(j, j) < 0) ajnorm = -ajnorm;
    for (std::uint64_t i = j; i < m; ++i) a(i, j) /= ajnorm;
    a(j, j) += 1;

    // Apply it to the remaining columns and downdate their norms.
    for (std::uint64_t k = j + 1; k < n; ++k) {
      T sum = 0;
      for (std::uint64_t i = j; i < m; ++i) sum += a(i, j) * a(i, k);
      const T t = sum / a(j, j);
      for (std::uint64_t i = j; i < m; ++i) a(i, k) -= t * a(i, j);
      if (rdiag[k] != 0) {
        const T q = a(j, k) / rdiag[k];
        rdiag[k] *= std::sqrt(std::max<T>(0, 1 - q * q));
        const T ratio = rdiag[k] / wa[k];
        // The downdated norm has lost its precision: compute it afresh.
        if (0.05 * ratio * ratio <= kEpsilon) {
          rdiag[k] = column_norm(a, k, j + 1);
          wa[k] = rdiag[k];
        }
      }
    }
    rdiag[j] = -ajnorm;
  }
}

template <class T>
void dense_matrix<T>::qr_solve(const dense_vector<std::uint64_t>& ipvt, const dense_vector<T>& rdiag,
                               const dense_vector<T>& b, dense_vector<T>& x,
                               dense_vector<T>& wa) const {
  const std::uint64_t m = rows_, n = cols_;
  if (ipvt.size() < n || rdiag.size() < n || b.size() < m || x.size() < n ||
      wa.size() < std::max(m, n))
    throw std::invalid_argument("dense_matrix::qr_solve(): vector shorter than the matrix needs");
  const dense_matrix& a = *this;
  for (std::uint64_t i = 0; i < m; ++i) wa[i] = b[i];

  // wa = Q^T b.
  for (std::uint64_t j = 0; j < n && j < m; ++j) {
    if (a(j, j) == 0) continue;
    T sum = 0;
    for (std::uint64_t i = j; i < m; ++i) sum += a(i, j) * wa[i];
    const T t = -sum / a(j, j);
    for (std::uint64_t i = j; i < m; ++i) wa[i] += t * a(i, j);
  }

  // The rank is the first exact zero of R's diagonal; later components are 0. A wide matrix
  // (m < n) has only m rows of R, so the rank never exceeds m.
  std::uint64_t rank = std::min(m, n);
  for (std::uint64_t j = 0; j < rank; ++j)
    if (rdiag[j] == 0) {
      rank = j;
      break;
    }
  for (std::uint64_t j = rank; j < n; ++j) wa[j] = 0;

  // Back substitution with R, column by column.
  for (std::uint64_t j = rank; j-- > 0;) {
    wa[j] /= rdiag[j];
    for (std::uint64_t i = 0; i < j; ++i) wa[i] -= a(i, j) * wa[j];
  }

  for (std::uint64_t j = 0; j < n; ++j) x[ipvt[j]] = wa[j];
}

template void dense_matrix<double>::qr_factorize(dense_vector<std::uint64_t>&, dense_vector<double>&,
                                                 dense_vector<double>&);
template void dense_matrix<double>::qr_solve(const dense_vector<std::uint64_t>&,
                                             const dense_vector<double>&,
                                             const dense_vector<double>&, dense_vector<double>&,
                                             dense_vector<double>&) const;

}  // namespace panora
