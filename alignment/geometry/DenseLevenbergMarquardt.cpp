/*
 * Finds the damping value and step for one trust-region trial of the dense solver. The undamped
 * step is tried first and kept, with par = 0, if it fits the radius; otherwise par is bracketed
 * and refined, each round solving the damped system through qrsolv. The incoming par is the first
 * guess, and wa1 and wa2 are scratch space overwritten throughout.
 */
#include "alignment/geometry/DenseLevenbergMarquardt.h"

namespace panora::dense_lm_detail {

void lm_parameter(dense_matrix<double>& r, const dense_vector<std::uint64_t>& ipvt,
                  const dense_vector<double>& diag, const dense_vector<double>& qtb, double delta,
                  double& par, dense_vector<double>& x, dense_vector<double>& sdiag,
                  dense_vector<double>& wa1, dense_vector<double>& wa2) {
  const double dwarf = std::numeric_limits<double>::min();
  const std::uint64_t n = r.cols();

  // The Gauss-Newton direction; a rank-deficient R gives the least-squares solution.
  std::uint64_t nsing = n;
  for (std::uint64_t j = 0; j < n; ++j) {
    wa1[j] = qtb[j];
    // Only the first zero pivot counts: from there on the entries are zeroed, so the
    // back-substitution never divides by zero.
    if (r(j, j) == 0 && nsing == n) nsing = j;
    if (nsing < n) wa1[j] = 0;
  }
  for (std::uint64_t k = nsing; k-- > 0;) {
    wa1[k] /= r(k, k);
    const double t = wa1[k];
    for (std::uint64_t i = 0; i < k; ++i) wa1[i] -= r(i, k) * t;
  }
  for (std::uint64_t j = 0; j < n; ++j) x[ipvt[j]] = wa1[j];

  int iterations = 0;
  for (std::uint64_t j = 0; j < n; ++j) wa2[j] = diag[j] * x[j];
  double dxnorm = norm(wa2, n);
  double fp = dxnorm - delta;
  // The radius has a 10% tolerance: with delta = 10 a scaled length of 10.9 is accepted undamped,
  // 11.2 is not.
  if (fp <= 0.1 * delta) {
    par = 0;
    return;
  }

  // Lower bound parl (from the Newton step, when R has full rank) and upper bound paru.
  double parl = 0;
  if (nsing >= n) {
    for (std::uint64_t j = 0; j < n; ++j) {
      const std::uint64_t l = ipvt[j];
      wa1[j] = diag[l] * (wa2[l] / dxnorm);
    }
    for (std::uint64_t j = 0; j < n; ++j) {
      double s = 0;
      for (std::uint64_t i = 0; i < j; ++i) s += r(i, j) * wa1[i];
      wa1[j] = (wa1[j] - s) / r(j, j);
    }
    const double t = norm(wa1, n);
    parl = ((fp / delta) / t) / t;
  }
  for (std::uint64_t j = 0; j < n; ++j) {
    double s = 0;
    for (std::uint64_t i = 0; i <= j; ++i) s += r(i, j) * qtb[i];
    // Every diag entry must be non-zero; the driver puts 1 in place of a zero column norm.
    wa1[j] = s / diag[ipvt[j]];
  }
  const double gnorm = norm(wa1, n);
  double paru = gnorm / delta;
  if (paru == 0) paru = dwarf / std::min(delta, 0.1);

  par = std::max(par, parl);
  par = std::min(par, paru);
  if (par == 0) par = gnorm / dxnorm;

  for (;;) {
    ++iterations;
    if (par == 0) par = std::max(dwarf, 0.001 * paru);
    const double root = std::sqrt(par);
    for (std::uint64_t j = 0; j < n; ++j) wa1[j] = root * diag[j];
    qrsolv(r, ipvt, wa1, qtb, x, sdiag, wa2);
    for (std::uint64_t j = 0; j < n; ++j) wa2[j] = diag[j] * x[j];
    dxnorm = norm(wa2, n);
    const double previous = fp;
    fp = dxnorm - delta;
    if (std::fabs(fp) <= 0.1 * delta || (parl == 0 && fp <= previous && previous < 0) ||
        iterations == 10)
      break;

    // Newton correction of par.
    for (std::uint64_t j = 0; j < n; ++j) {
      const std::uint64_t l = ipvt[j];
      wa1[j] = diag[l] * (wa2[l] / dxnorm);
    }
    for (std::uint64_t j = 0; j < n; ++j) {
      // This sweep reads r below the diagonal, with sdiag as the diagonal, so it depends on the
      // factor qrsolv leaves there.
      wa1[j] /= sdiag[j];
      const double t = wa1[j];
      for (std::uint64_t i = j + 1; i < n; ++i) wa1[i] -= r(i, j) * t;
    }
    const double t = norm(wa1, n);
    const double parc = ((fp / delta) / t) / t;
    // A step that is still too long means par was too small, so par becomes the new lower bound.
    if (fp > 0) parl = std::max(parl, par);
    if (fp < 0) paru = std::min(paru, par);
    par = std::max(parl, par + parc);
  }
}

}  // namespace panora::dense_lm_detail
