// The damping search of the Levenberg-Marquardt driver: MINPACK's lmpar with the QR factor of
// the Jacobian replaced by the problem's damped normal equations. Every damped solve is the
// problem's set_damping followed by solve; every |R^-T v|^2 of lmpar is the problem's
// inverse_quadratic_form. One routine serves every problem record.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "alignment/linalg/DenseVector.h"

namespace panora {

// Finds par such that the solution x of (J^T J + par D^2) x = g has |D x| within 10 % of
// delta (or par = 0 when the Gauss-Newton step already fits), at most 10 damped solves. The
// scaling d is positive (the driver's column norms, zeros replaced by 1). Returns |D x| of the
// returned x; par is updated in place.
template <class Problem>
double lm_parameter_search(Problem& problem, const dense_vector<double>& d,
                           const dense_vector<double>& g, double delta, double& par,
                           dense_vector<double>& x) {
  constexpr double kP1 = 0.1;
  constexpr double kP001 = 0.001;
  constexpr double kTiny = 2.2250738585072014e-308;
  const std::uint64_t n = d.size();

  auto scaled_norm = [&] {
    double s = 0;
    for (std::uint64_t i = 0; i < n; ++i) s += (d[i] * x[i]) * (d[i] * x[i]);
    return std::sqrt(s);
  };

  for (std::uint64_t i = 0; i < n; ++i) x[i] = 0;
  problem.set_damping(x);
  problem.solve(g, x);

  double dxnorm = scaled_norm();
  double fp = dxnorm - delta;
  if (fp <= kP1 * delta) {
    par = 0;
    return dxnorm;
  }

  double parl = 0;
  if (problem.has_full_rank()) {
    for (std::uint64_t i = 0; i < n; ++i) x[i] = d[i] * d[i] * x[i];
    const double t = problem.inverse_quadratic_form(x);
    parl = (fp / delta) / (t / (dxnorm * dxnorm));
  }

  // |D^-1 g| bounds par from above: with par = |D^-1 g| / delta the damped step already has
  // |D x| <= delta, whatever the scaling of the parameters.
  double gnorm = 0;
  for (std::uint64_t i = 0; i < n; ++i) gnorm += (g[i] / d[i]) * (g[i] / d[i]);
  gnorm = std::sqrt(gnorm);
  double paru = gnorm / delta;
  if (paru == 0) paru = kTiny / std::min(delta, kP1);

  par = std::max(par, parl);
  par = std::min(par, paru);
  if (par == 0) par = gnorm / dxnorm;

  for (int iteration = 1;; ++iteration) {
    if (par == 0) par = std::max(kP001 * paru, kTiny);
    for (std::uint64_t i = 0; i < n; ++i) x[i] = par * d[i] * d[i];
    problem.set_damping(x);
    problem.solve(g, x);

    dxnorm = scaled_norm();
    const double previous = fp;
    fp = dxnorm - delta;
    if (iteration == 10 || std::fabs(fp) <= kP1 * delta ||
        (parl == 0 && fp <= previous && previous < 0))
      return dxnorm;

    for (std::uint64_t i = 0; i < n; ++i) x[i] = d[i] * d[i] * x[i];
    const double t = problem.inverse_quadratic_form(x);
    const double parc = (fp / delta) / (t / (dxnorm * dxnorm));
    if (fp > 0) parl = std::max(parl, par);
    if (fp < 0) paru = std::min(paru, par);
    par = std::max(parl, par + parc);
  }
}

}  // namespace panora
