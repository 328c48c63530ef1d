// The dense Levenberg-Marquardt driver of the small fits (MINPACK lmder: More's trust region
// with variables scaled by the Jacobian column norms, scaling mode 1, termination codes 1-8).
// It holds the whole m x n Jacobian, factorises it by Householder QR with column pivoting
// and searches the damping parameter in the manner of MINPACK lmpar.
//
// A problem offers:
//   bool failed;                                      read after every evaluation
//   void evaluate(const double* x, double* f);        m values
//   void jacobian(const double* x, double* j, std::uint64_t ld);   column-major, j[c * ld + r]
//   void apply_step(const double* x, const double* p, double* out);   x moved by the step p
// Exceptions of these operations pass through the driver.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "alignment/linalg/DenseMatrix.h"
#include "alignment/linalg/DenseVector.h"
#include "alignment/linalg/Qrsolv.h"

namespace panora {

// Options and counters of one dense run, with the relative forward-difference step of the
// problems that can difference their Jacobian (the driver itself ignores it).
struct dense_lm_control {
  double xtol = 1e-8;
  std::uint64_t maxfev = 2000;
  double ftol = 1e-10;
  double gtol = 1e-5;
  double step = 1e-5;  // relative step of forward-difference Jacobians; the driver ignores it
  std::uint64_t nfev = 0;
  std::uint64_t njev = 0;
  std::uint64_t iter = 0;
  std::uint64_t info = 0;
};

namespace dense_lm_detail {

inline double norm(const dense_vector<double>& v, std::uint64_t n) {
  double s = 0;
  for (std::uint64_t i = 0; i < n; ++i) s += v[i] * v[i];
  return std::sqrt(s);
}

// MINPACK lmpar: r holds R (n x n, upper triangle) of J P = Q R; finds par >= 0 and the step x
// with (J^T J + par D^2) x = J^T f (here: qtb = Q^T f) and |D x| close to delta.
void lm_parameter(dense_matrix<double>& r, const dense_vector<std::uint64_t>& ipvt,
                  const dense_vector<double>& diag, const dense_vector<double>& qtb, double delta,
                  double& par, dense_vector<double>& x, dense_vector<double>& sdiag,
                  dense_vector<double>& wa1, dense_vector<double>& wa2);

}  // namespace dense_lm_detail

// Minimises |f(x)|^2 from the problem's starting point x (n values, updated in place to the
// best accepted point); f (m values, m >= n) receives the residuals there. Returns info.
template <class Problem>
std::uint64_t levenberg_marquardt_dense(dense_lm_control& control, Problem& problem,
                                        dense_vector<double>& x, dense_vector<double>& f) {
  using dense_lm_detail::norm;
  constexpr double kEpsilon = 2.220446049250313e-16;
  const std::uint64_t n = x.size(), m = f.size();
  control.nfev = control.njev = control.iter = control.info = 0;

  dense_vector<double> diag(n), qtf(n), wa1(n), wa2(n), wa3(n), wa4(m), trial(n), sdiag(n),
      acnorm(n), rdiag(n), qwork(std::max(m, n));
  dense_vector<std::uint64_t> ipvt(n);
  dense_vector<double> jac_columns(m * n);
  dense_matrix<double> fjac(m, n), r(n, n);

  problem.evaluate(x.data(), f.data());
  control.nfev = 1;
  if (problem.failed) return control.info;
  double fnorm = norm(f, m);
  double par = 0, delta = 0, xnorm = 0;

  for (;;) {
    problem.jacobian(x.data(), jac_columns.data(), m);
    ++control.njev;
    if (problem.failed) return control.info;
    for (std::uint64_t i = 0; i < m; ++i)
      for (std::uint64_t j = 0; j < n; ++j) fjac(i, j) = jac_columns[j * m + i];
    for (std::uint64_t j = 0; j < n; ++j) {
      double s = 0;
      for (std::uint64_t i = 0; i < m; ++i) s += fjac(i, j) * fjac(i, j);
      acnorm[j] = std::sqrt(s);
    }
    fjac.qr_factorize(ipvt, rdiag, wa3);

    if (control.iter == 0) {
      for (std::uint64_t j = 0; j < n; ++j) diag[j] = acnorm[j] == 0 ? 1 : acnorm[j];
      for (std::uint64_t j = 0; j < n; ++j) wa3[j] = diag[j] * x[j];
      xnorm = norm(wa3, n);
      delta = 100 * xnorm;
      if (delta == 0) delta = 100;
    }

    // Q^T f into qtf; R into r.
    for (std::uint64_t i = 0; i < m; ++i) qwork[i] = f[i];
    for (std::uint64_t j = 0; j < n && j < m; ++j) {
      if (fjac(j, j) != 0) {
        double s = 0;
        for (std::uint64_t i = j; i < m; ++i) s += fjac(i, j) * qwork[i];
        const double t = -s / fjac(j, j);
        for (std::uint64_t i = j; i < m; ++i) qwork[i] += fjac(i, j) * t;
      }
    }
    for (std::uint64_t j = 0; j < n; ++j) {
      qtf[j] = j < m ? qwork[j] : 0;
      for (std::uint64_t i = 0; i < n; ++i)
        r(i, j) = i < j && i < m ? fjac(i, j) : (i == j ? rdiag[j] : 0);
    }

    // The scaled gradient: the largest cosine between f and a column of J.
    double gnorm = 0;
    if (fnorm != 0) {
      for (std::uint64_t j = 0; j < n; ++j) {
        const std::uint64_t l = ipvt[j];
        if (acnorm[l] == 0) continue;
        double s = 0;
        for (std::uint64_t i = 0; i <= j; ++i) s += r(i, j) * (qtf[i] / fnorm);
        gnorm = std::max(gnorm, std::fabs(s / acnorm[l]));
      }
    }
    if (gnorm < control.gtol) {
      control.info = 4;
      return control.info;
    }
    for (std::uint64_t j = 0; j < n; ++j) diag[j] = std::max(diag[j], acnorm[j]);

    double ratio = 0;
    do {
      dense_lm_detail::lm_parameter(r, ipvt, diag, qtf, delta, par, wa1, sdiag, wa2, wa3);
      for (std::uint64_t j = 0; j < n; ++j) wa1[j] = -wa1[j];
      problem.apply_step(x.data(), wa1.data(), trial.data());
      for (std::uint64_t j = 0; j < n; ++j) wa3[j] = diag[j] * wa1[j];
      const double pnorm = norm(wa3, n);
      // Until a step is accepted the bound follows the first step's length.
      if (control.iter == 0) delta = std::min(delta, pnorm);
      problem.evaluate(trial.data(), wa4.data());
      ++control.nfev;
      if (problem.failed) return control.info;
      const double fnorm1 = norm(wa4, m);

      double actred = -1;
      if (0.1 * fnorm1 < fnorm) actred = 1 - (fnorm1 / fnorm) * (fnorm1 / fnorm);
      // Predicted reduction and directional derivative from R P^T p.
      for (std::uint64_t j = 0; j < n; ++j) {
        wa3[j] = 0;
        const double t = wa1[ipvt[j]];
        for (std::uint64_t i = 0; i <= j; ++i) wa3[i] += r(i, j) * t;
      }
      const double temp1 = norm(wa3, n) / fnorm;
      const double temp2 = std::sqrt(par) * pnorm / fnorm;
      const double prered = temp1 * temp1 + temp2 * temp2 / 0.5;
      const double dirder = -(temp1 * temp1 + temp2 * temp2);
      ratio = prered != 0 ? actred / prered : 0;

      if (ratio <= 0.25) {
        double temp = actred >= 0 ? 0.5 : dirder / (2 * dirder + actred);
        if (0.1 * fnorm1 >= fnorm || temp < 0.1) temp = 0.1;
        delta = temp * std::min(delta, pnorm / 0.1);
        par /= temp;
      } else if (par == 0 || ratio >= 0.75) {
        delta = pnorm / 0.5;
        par *= 0.5;
      }

      if (ratio >= 1e-4) {
        for (std::uint64_t j = 0; j < n; ++j) {
          x[j] = trial[j];
          wa2[j] = diag[j] * x[j];
        }
        for (std::uint64_t i = 0; i < m; ++i) f[i] = wa4[i];
        xnorm = norm(wa2, n);
        fnorm = fnorm1;
        ++control.iter;
      }

      const bool small_reduction =
          std::fabs(actred) <= control.ftol && prered <= control.ftol && 0.5 * ratio <= 1;
      if (small_reduction) control.info = 1;
      if (delta <= control.xtol * xnorm) control.info = small_reduction ? 3 : 2;
      if (control.info != 0) return control.info;
      if (control.nfev >= control.maxfev) control.info = 5;
      if (std::fabs(actred) <= kEpsilon && prered <= kEpsilon && 0.5 * ratio <= 1) control.info = 6;
      if (delta <= kEpsilon * xnorm) control.info = 7;
      if (gnorm <= kEpsilon) control.info = 8;
      if (control.info != 0) return control.info;
    } while (ratio < 1e-4);
  }
}

}  // namespace panora
