#include "alignment/linalg/Qrsolv.h"

#include <cmath>
#include <stdexcept>

namespace panora {

void qrsolv(dense_matrix<double>& r, const dense_vector<std::uint64_t>& ipvt,
            const dense_vector<double>& diag, const dense_vector<double>& qtb,
            dense_vector<double>& x, dense_vector<double>& sdiag, dense_vector<double>& wa) {
  const std::uint64_t n = r.cols();
  if (r.rows() < n || ipvt.size() < n || qtb.size() < n || x.size() < n || sdiag.size() < n ||
      wa.size() < n)
    throw std::invalid_argument("qrsolv(): matrix or vector shorter than the column count");
  for (std::uint64_t j = 0; j < n; ++j)
    if (ipvt[j] >= n || ipvt[j] >= diag.size())
      throw std::invalid_argument("qrsolv(): pivot index outside the columns");

  // Copy R's strict upper triangle to the strict lower one, keep its diagonal in x and Q^T b in
  // wa.
  for (std::uint64_t j = 0; j < n; ++j) {
    for (std::uint64_t i = j + 1; i < n; ++i) r(i, j) = r(j, i);
    x[j] = r(j, j);
    wa[j] = qtb[j];
  }

  // Eliminate the diagonal matrix D row by row with Givens rotations.
  for (std::uint64_t j = 0; j < n; ++j) {
    const double dj = diag[ipvt[j]];
    if (dj != 0) {
      for (std::uint64_t k = j; k < n; ++k) sdiag[k] = 0;
      sdiag[j] = dj;
      // The element of Q^T b beyond the first n that the rotations modify.
      double qtbpj = 0;
      for (std::uint64_t k = j; k < n; ++k) {
        if (sdiag[k] == 0) continue;
        double c, s;
        if (std::fabs(sdiag[k]) > std::fabs(r(k, k))) {
          const double cotan = r(k, k) / sdiag[k];
          s = 0.5 / std::sqrt(0.25 + 0.25 * cotan * cotan);
          c = s * cotan;
        } else {
          const double tan = sdiag[k] / r(k, k);
          c = 0.5 / std::sqrt(0.25 + 0.25 * tan * tan);
          s = c * tan;
        }
        r(k, k) = c * r(k, k) + s * sdiag[k];
        const double temp = c * wa[k] + s * qtbpj;
        qtbpj = -s * wa[k] + c * qtbpj;
        wa[k] = temp;
        for (std::uint64_t i = k + 1; i < n; ++i) {
          const double t = c * r(i, k) + s * sdiag[i];
          sdiag[i] = -s * r(i, k) + c * sdiag[i];
          r(i, k) = t;
        }
      }
    }
    // Keep S's diagonal and put R's diagonal back.
    sdiag[j] = r(j, j);
    r(j, j) = x[j];
  }

  // A singular S: solve in the least-squares sense, the components from the first zero on 0.
  std::uint64_t nsing = n;
  for (std::uint64_t j = 0; j < n; ++j) {
    if (sdiag[j] == 0 && nsing == n) nsing = j;
    if (nsing < n) wa[j] = 0;
  }
  for (std::uint64_t j = nsing; j-- > 0;) {
    double sum = 0;
    for (std::uint64_t i = j + 1; i < nsing; ++i) sum += r(i, j) * wa[i];
    wa[j] = (wa[j] - sum) / sdiag[j];
  }

  for (std::uint64_t j = 0; j < n; ++j) x[ipvt[j]] = wa[j];
}

}  // namespace panora
