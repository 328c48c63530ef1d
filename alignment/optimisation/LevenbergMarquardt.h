// The Levenberg-Marquardt driver of the sparse least-squares problems: the outer loop of
// MINPACK's lmder (trust region, variables scaled by the Jacobian's column norms, termination
// codes 1-8), except that the driver never holds the Jacobian. The problem keeps it in sparse
// blocks and supplies, per outer iteration, its column norms and the gradient, solves the
// damped step itself (`lm_parameter`) and evaluates |J p|^2; it also applies steps (`plus`),
// since rotations are not updated by plain addition.
//
// What a problem provides: parameter and residual counts (members or fields),
// evaluate(x, f), failed, compute_jacobian(x, f), column_norms(norms), gradient(f, g),
// lm_parameter(diag, g, delta, par, step), plus(x, p, out), jacobian_norm_squared(p).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "alignment/linalg/DenseVector.h"

namespace panora {

struct lm_control {
  double xtol = 1e-8;          // relative tolerance on the step bound
  std::uint64_t maxfev = 0;    // limit on residual evaluations
  double ftol = 1e-10;         // tolerance on the relative reduction of the sum of squares
  double gtol = 1e-5;          // tolerance on the scaled gradient
  std::uint64_t nfev = 0;      // residual evaluations made, the first one included
  std::uint64_t njev = 0;      // Jacobian builds made
  std::uint64_t iter = 0;      // accepted steps
  std::int64_t info = 0;       // termination code 0-8
};

namespace lm_detail {

template <class P> std::uint64_t parameter_count(const P& p) {
  if constexpr (requires { p.parameter_count(); })
    return p.parameter_count();
  else
    return p.parameter_count;
}

template <class P> std::uint64_t residual_count(const P& p) {
  if constexpr (requires { p.residual_count(); })
    return p.residual_count();
  else
    return p.residual_count;
}

inline double norm(const dense_vector<double>& v) {
  double s = 0;
  for (std::uint64_t i = 0; i < v.size(); ++i) s += v[i] * v[i];
  return std::sqrt(s);
}

}  // namespace lm_detail

// Minimises the sum of squares of the problem's residuals over x. x (n values) is read at
// entry and holds the last accepted point on every return; fvec (m values) its residuals.
// The driver does not compare m with n; callers run it only when m >= n.
template <class Problem>
void levenberg_marquardt(lm_control& control, Problem& problem, dense_vector<double>& x,
                         dense_vector<double>& fvec) {
  constexpr double kFactor = 100;
  constexpr double kEpsilon = 2.220446049250313e-16;
  const std::uint64_t n = lm_detail::parameter_count(problem);
  const std::uint64_t m = lm_detail::residual_count(problem);

  dense_vector<double> diag(n), g(n), step(n), trial(n), scaled(n), trial_f(m);
  control.info = 0;
  control.nfev = 0;
  control.njev = 0;
  double par = 0;

  problem.evaluate(x, fvec);
  control.nfev += 1;
  if (problem.failed) return;
  double fnorm = lm_detail::norm(fvec);
  control.iter = 0;

  double xnorm = 0, delta = 0;
  for (;;) {
    problem.compute_jacobian(x, fvec);
    control.njev += 1;
    if (problem.failed) return;
    problem.column_norms(trial);

    if (control.iter == 0) {
      for (std::uint64_t j = 0; j < n; ++j) diag[j] = trial[j] == 0 ? 1 : trial[j];
      double s = 0;
      for (std::uint64_t j = 0; j < n; ++j) s += (diag[j] * x[j]) * (diag[j] * x[j]);
      xnorm = std::sqrt(s);
      delta = kFactor * xnorm;
      if (delta == 0) delta = kFactor;
    }

    problem.gradient(fvec, g);

    double gnorm = 0;
    if (fnorm != 0) {
      for (std::uint64_t j = 0; j < n; ++j)
        if (trial[j] != 0) gnorm = std::max(gnorm, std::fabs(g[j] / (fnorm * trial[j])));
    }
    if (gnorm < control.gtol) {
      control.info = 4;
      return;
    }

    for (std::uint64_t j = 0; j < n; ++j) diag[j] = std::max(diag[j], trial[j]);

    for (;;) {
      problem.lm_parameter(diag, g, delta, par, step);
      for (std::uint64_t j = 0; j < n; ++j) {
        step[j] = -step[j];
        scaled[j] = diag[j] * step[j];
      }
      problem.plus(x, step, trial);
      const double pnorm = lm_detail::norm(scaled);
      if (control.iter == 0) delta = std::min(delta, pnorm);

      problem.evaluate(trial, trial_f);
      control.nfev += 1;
      if (problem.failed) return;
      const double fnorm1 = lm_detail::norm(trial_f);

      double actred = -1;
      if (fnorm1 / 10 < fnorm) actred = 1 - (fnorm1 / fnorm) * (fnorm1 / fnorm);

      const double q = problem.jacobian_norm_squared(step);
      const double t1 = q / (fnorm * fnorm);
      const double t2 = par * pnorm * pnorm / (fnorm * fnorm);
      const double prered = t1 + 2 * t2;
      const double dirder = -(t1 + t2);
      const double ratio = prered != 0 ? actred / prered : 0;

      if (ratio > 0.25) {
        if (par == 0 || ratio >= 0.75) {
          delta = 2 * pnorm;
          par = par / 2;
        }
      } else {
        double temp = actred >= 0 ? 0.5 : dirder / (2 * dirder + actred);
        if (fnorm1 / 10 >= fnorm || temp < 0.1) temp = 0.1;
        delta = temp * std::min(delta, 10 * pnorm);
        par = par / temp;
      }

      if (ratio >= 1e-4) {
        for (std::uint64_t j = 0; j < n; ++j) {
          x[j] = trial[j];
          trial[j] = diag[j] * x[j];
        }
        for (std::uint64_t i = 0; i < m; ++i) fvec[i] = trial_f[i];
        xnorm = lm_detail::norm(trial);
        fnorm = fnorm1;
        control.iter += 1;
      }

      const bool reduction_small =
          std::fabs(actred) <= control.ftol && prered <= control.ftol && ratio / 2 <= 1;
      if (reduction_small) control.info = 1;
      if (delta <= control.xtol * xnorm) control.info = 2;
      if (reduction_small && control.info == 2) control.info = 3;
      if (control.info != 0) return;

      if (control.nfev >= control.maxfev) control.info = 5;
      if (std::fabs(actred) <= kEpsilon && prered <= kEpsilon && ratio / 2 <= 1) control.info = 6;
      if (delta <= kEpsilon * xnorm) control.info = 7;
      if (gnorm <= kEpsilon) control.info = 8;
      if (control.info != 0) return;

      if (ratio >= 1e-4) break;
    }
  }
}

}  // namespace panora
