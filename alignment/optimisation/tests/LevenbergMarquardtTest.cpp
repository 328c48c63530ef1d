// The driver and the damping search on small dense problems whose normal equations the test
// solves by brute force: convergence, termination codes and the failure paths.
#include <cmath>
#include <functional>
#include <stdexcept>

#include <gtest/gtest.h>

#include "alignment/linalg/DenseMatrix.h"
#include "alignment/optimisation/LevenbergMarquardt.h"
#include "alignment/optimisation/LmParameter.h"

namespace panora {
namespace {

// A dense least-squares problem given by residual and Jacobian functions; its damped solve
// forms J^T J + D explicitly.
struct dense_problem {
  std::uint64_t n = 0, m = 0;
  std::function<void(const double*, double*)> residual;
  std::function<void(const double*, double*)> jacobian;  // m x n, row-major
  // Set by evaluate and polled by the driver, which ends the run with code 0 once it is true.
  bool failed = false;
  // The counter starts at 0 and only grows, so the default -1 never matches.
  int fail_on_evaluation = -1;  // sets failed at this evaluate (0 = the first)
  int throw_on_jacobian = -1;
  int evaluations = 0, jacobians = 0, dampings = 0, solves = 0;
  // Rank found by the latest solve. set_damping does not touch it, so has_full_rank describes a
  // new damping only after a solve with it.
  std::uint64_t rank = 0;
  // j holds the Jacobian of the latest compute_jacobian; the norms, gradient, damping and
  // predicted reduction all read it, so it must be filled before they are called.
  dense_matrix<double> j, damped;

  std::uint64_t parameter_count() const { return n; }
  std::uint64_t residual_count() const { return m; }
  void evaluate(const dense_vector<double>& x, dense_vector<double>& f) {
    // Residuals are still written when the flag is raised, so the driver must look at the flag and
    // not at f.
    if (evaluations++ == fail_on_evaluation) failed = true;
    residual(x.data(), f.data());
  }
  void compute_jacobian(const dense_vector<double>& x, const dense_vector<double>&) {
    // Thrown before j is replaced, so the Jacobian of the previous point survives the exception.
    if (jacobians++ == throw_on_jacobian) throw std::runtime_error("jacobian");
    j = dense_matrix<double>(m, n);
    jacobian(x.data(), j.data());
  }
  void column_norms(dense_vector<double>& norms) const {
    for (std::uint64_t c = 0; c < n; ++c) {
      double s = 0;
      for (std::uint64_t r = 0; r < m; ++r) s += j(r, c) * j(r, c);
      norms[c] = std::sqrt(s);
    }
  }
  // Plain J^T f without a sign change, so the x solved from it points uphill and the downhill step
  // is its negative.
  void gradient(const dense_vector<double>& f, dense_vector<double>& g) const {
    for (std::uint64_t c = 0; c < n; ++c) {
      double s = 0;
      for (std::uint64_t r = 0; r < m; ++r) s += j(r, c) * f[r];
      g[c] = s;
    }
  }
  double lm_parameter(const dense_vector<double>& d, const dense_vector<double>& g, double delta,
                      double& par, dense_vector<double>& x) {
    // The search receives this object and works through its set_damping and solve, which is what
    // the counters record.
    return lm_parameter_search(*this, d, g, delta, par, x);
  }
  void set_damping(const dense_vector<double>& v) {
    ++dampings;
    // Rebuilt from j each time, so successive dampings replace one another instead of adding up.
    damped = dense_matrix<double>(n, n);
    for (std::uint64_t a = 0; a < n; ++a)
      for (std::uint64_t b = 0; b < n; ++b) {
        double s = 0;
        for (std::uint64_t r = 0; r < m; ++r) s += j(r, a) * j(r, b);
        // v goes onto the diagonal as given. A caller that wants par D^2 has to pass par * d * d.
        damped(a, b) = s + (a == b ? v[a] : 0);
      }
  }
  void solve(const dense_vector<double>& g, dense_vector<double>& x) {
    ++solves;
    std::int32_t r = 0;
    // ASSERT_TRUE needs a function returning void and leaves only this one; after a failed solve
    // the caller carries on and rank keeps its earlier value.
    ASSERT_TRUE(damped.solve_least_squares(g, x, r, -1.0));
    rank = std::uint64_t(r);
  }
  double inverse_quadratic_form(const dense_vector<double>& v) {
    dense_vector<double> w(n);
    // Runs through solve, so it also counts as a solve and updates rank.
    solve(v, w);
    double s = 0;
    for (std::uint64_t k = 0; k < n; ++k) s += v[k] * w[k];
    return s;
  }
  bool has_full_rank() const { return rank == n; }
  void plus(const dense_vector<double>& x, const dense_vector<double>& p,
            dense_vector<double>& out) const {
    for (std::uint64_t k = 0; k < n; ++k) out[k] = x[k] + p[k];
  }
  // |J p|^2 from the undamped Jacobian; the damping term is not part of it.
  double jacobian_norm_squared(const dense_vector<double>& p) const {
    double s = 0;
    for (std::uint64_t r = 0; r < m; ++r) {
      double t = 0;
      for (std::uint64_t c = 0; c < n; ++c) t += j(r, c) * p[c];
      s += t * t;
    }
    return s;
  }
};

// y = a exp(b t) at t = 0 .. 9, data from a = 2, b = -0.5 (shifted by offset).
dense_problem exponential_fit(double offset = 0) {
  dense_problem p;
  p.n = 2;
  p.m = 10;
  // offset is captured by value because the problem outlives this call. It shifts the data down at
  // even t and up at odd t, an alternation the exponential cannot follow, so a nonzero offset
  // leaves residuals at the minimum.
  p.residual = [offset](const double* x, double* f) {
    for (int i = 0; i < 10; ++i)
      f[i] = x[0] * std::exp(x[1] * i) - (2 * std::exp(-0.5 * i) + (i % 2 ? offset : -offset));
  };
  // Column 0 is the derivative by a, exp(b t), and column 1 the one by b, a t exp(b t). The offset
  // only moves the data and drops out.
  p.jacobian = [](const double* x, double* j) {
    for (int i = 0; i < 10; ++i) {
      j[2 * i] = std::exp(x[1] * i);
      j[2 * i + 1] = x[0] * i * std::exp(x[1] * i);
    }
  };
  return p;
}

lm_control standard_control(std::uint64_t n) {
  lm_control c;
  c.xtol = 1e-8;
  // The evaluation budget grows with the problem: 800 for two parameters, 1200 for three.
  c.maxfev = 400 * n;
  c.ftol = 1e-10;
  c.gtol = 1e-5;
  return c;
}

TEST(LevenbergMarquardt, FitsAnExponentialFromAFarStart) {
  dense_problem p = exponential_fit();
  dense_vector<double> x(2), f(10);
  x[0] = 1;
  // With b = 0 the starting model is the constant 1.
  x[1] = 0;
  lm_control c = standard_control(2);
  levenberg_marquardt(c, p, x, f);
  EXPECT_GE(c.info, 1);
  // Codes 1 to 4 are the converged endings; 0 means the problem failed and 5 that the evaluation
  // limit was hit.
  EXPECT_LE(c.info, 4);
  EXPECT_NEAR(x[0], 2, 1e-7);
  EXPECT_NEAR(x[1], -0.5, 1e-7);
  // The driver's counts must equal the calls the problem really received.
  EXPECT_EQ(c.nfev, std::uint64_t(p.evaluations));
  EXPECT_EQ(c.njev, std::uint64_t(p.jacobians));
  // The first evaluation belongs to the start, and every iteration needs at least one more.
  EXPECT_LE(c.iter, c.nfev - 1);
  // fvec holds the residuals at the returned x.
  dense_vector<double> check(10);
  // Calls the residual function directly, so the counters stay as they are. The comparison is
  // exact because f must stem from this very x, not from a rejected trial.
  p.residual(x.data(), check.data());
  for (int i = 0; i < 10; ++i) EXPECT_EQ(f[i], check[i]);
}

TEST(LevenbergMarquardt, LinearProblemReachesTheNormalEquationsSolution) {
  // Residuals A x - b for a 6 x 3 A; the brute-force solution from the normal equations.
  const double a[18] = {1, 2, 0, 0, 1, 1, 3, 0, 1, 1, 1, 1, 2, -1, 0, 0, 0, 4};
  const double b[6] = {1, 2, 3, -1, 0.5, 2};
  dense_problem p;
  p.n = 3;
  p.m = 6;
  // Capturing by reference works here because a and b live as long as p does.
  p.residual = [&](const double* x, double* f) {
    for (int r = 0; r < 6; ++r) f[r] = a[3 * r] * x[0] + a[3 * r + 1] * x[1] + a[3 * r + 2] * x[2] - b[r];
  };
  // The residuals are linear, so the Jacobian is A at every x.
  p.jacobian = [&](const double*, double* j) { std::copy_n(a, 18, j); };
  dense_vector<double> x(3), f(6);
  lm_control c = standard_control(3);
  levenberg_marquardt(c, p, x, f);
  dense_matrix<double> normal(3, 3);
  dense_vector<double> rhs(3), expected(3);
  for (int i = 0; i < 3; ++i) {
    // Accumulates A^T A and A^T b with +=, relying on the matrix and vector starting out as
    // zeroes.
    for (int k = 0; k < 3; ++k)
      for (int r = 0; r < 6; ++r) normal(i, k) += a[3 * r + i] * a[3 * r + k];
    for (int r = 0; r < 6; ++r) rhs[i] += a[3 * r + i] * b[r];
  }
  ASSERT_TRUE(normal.solve(rhs, expected));
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(x[i], expected[i], 1e-9);
  // x started at zero: the first step bound was the factor 100 itself.
  EXPECT_GE(c.iter, 1u);
}

TEST(LevenbergMarquardt, ZeroResidualsEndWithCodeFourAtOnce) {
  dense_problem p = exponential_fit();
  dense_vector<double> x(2), f(10);
  // At the generating parameters both exponentials are computed alike and cancel exactly, so the
  // gradient is zero and the run stops before any trial step.
  x[0] = 2;
  x[1] = -0.5;
  lm_control c = standard_control(2);
  levenberg_marquardt(c, p, x, f);
  EXPECT_EQ(c.info, 4);
  EXPECT_EQ(c.nfev, 1u);
  EXPECT_EQ(c.njev, 1u);
  EXPECT_EQ(c.iter, 0u);
  EXPECT_EQ(x[0], 2);
  EXPECT_EQ(x[1], -0.5);
}

TEST(LevenbergMarquardt, EvaluationLimitEndsWithCodeFive) {
  // The offset rules out a perfect fit, so the run cannot end early on zero residuals.
  dense_problem p = exponential_fit(0.3);
  dense_vector<double> x(2), f(10);
  x[0] = 0.1;
  x[1] = 0.4;
  lm_control c = standard_control(2);
  c.maxfev = 3;
  levenberg_marquardt(c, p, x, f);
  EXPECT_EQ(c.info, 5);
  // The evaluation at the start counts towards the limit, which leaves two trial steps.
  EXPECT_EQ(c.nfev, 3u);
}

TEST(LevenbergMarquardt, FailedFlagStopsTheRunWithCodeZero) {
  // 0 fails at the starting point, 1 at the first trial and 3 at a later one.
  for (int at : {0, 1, 3}) {
    SCOPED_TRACE(at);
    dense_problem p = exponential_fit();
    p.fail_on_evaluation = at;
    dense_vector<double> x(2), f(10);
    x[0] = 1;
    lm_control c = standard_control(2);
    levenberg_marquardt(c, p, x, f);
    EXPECT_EQ(c.info, 0);
    // The failing evaluation is counted too: at = 3 gives 4.
    EXPECT_EQ(c.nfev, std::uint64_t(at + 1));
    // x holds the last accepted point and f its residuals.
    dense_vector<double> check(10);
    p.residual(x.data(), check.data());
    // With at = 0 no point was ever accepted, so f carries no promise.
    if (at > 0) {
      for (int i = 0; i < 10; ++i) EXPECT_EQ(f[i], check[i]);
    }
  }
}

TEST(LevenbergMarquardt, ProblemExceptionsPassThroughWithTheLastAcceptedPoint) {
  dense_problem p = exponential_fit();
  // Counted from zero, so the third Jacobian throws, after the driver has moved on from the start.
  p.throw_on_jacobian = 2;
  dense_vector<double> x(2), f(10);
  x[0] = 1;
  lm_control c = standard_control(2);
  EXPECT_THROW(levenberg_marquardt(c, p, x, f), std::runtime_error);
  dense_vector<double> check(10);
  p.residual(x.data(), check.data());
  for (int i = 0; i < 10; ++i) EXPECT_EQ(f[i], check[i]);
}

TEST(LevenbergMarquardt, RejectedStepKeepsTheIterateAndRetriesWithoutANewJacobian) {
  // A residual that explodes away from the start: the first trial is rejected.
  dense_problem p;
  p.n = 1;
  p.m = 2;
  // The first residual vanishes at x = 0 and the second at x = 1, so no x brings both to zero.
  p.residual = [](const double* x, double* f) {
    f[0] = std::exp(10 * x[0]) - 1;
    f[1] = x[0] - 1;
  };
  p.jacobian = [](const double* x, double* j) {
    j[0] = 10 * std::exp(10 * x[0]);
    j[1] = 1;
  };
  dense_vector<double> x(1), f(2);
  x[0] = 3;
  lm_control c = standard_control(1);
  c.maxfev = 3;
  levenberg_marquardt(c, p, x, f);
  // Three evaluations, yet fewer Jacobians than evaluations: the inner loop retried.
  EXPECT_EQ(c.nfev, 3u);
  EXPECT_LT(c.njev, c.nfev);
}

// ---- the damping search --------------------------------------------------------------------

dense_problem ready(dense_problem p, const double* x0) {
  dense_vector<double> x(p.n), f(p.m);
  std::copy_n(x0, p.n, x.data());
  // The problem arrives by value and is returned holding the Jacobian at x0, the state the search
  // needs. The residuals are dropped, and each test computes its own.
  p.evaluate(x, f);
  p.compute_jacobian(x, f);
  return p;
}

TEST(LmParameterSearch, GaussNewtonStepInsideTheRegionNeedsOneSolve) {
  const double x0[2] = {1.5, -0.4};
  dense_problem p = ready(exponential_fit(), x0);
  dense_vector<double> f(10), g(2), d(2), x(2);
  p.residual(x0, f.data());
  p.gradient(f, g);
  d[0] = d[1] = 1;
  // Reset so that the counts below belong to the search alone.
  p.dampings = p.solves = 0;
  // A nonzero starting guess, so that the 0 expected below must have been written by the search.
  double par = 5;
  // A bound of 1e6 is far beyond the undamped step, so the first solve, with zero damping, is
  // accepted as it is.
  const double norm = p.lm_parameter(d, g, 1e6, par, x);
  EXPECT_EQ(par, 0);
  EXPECT_EQ(p.dampings, 1);
  EXPECT_EQ(p.solves, 1);
  // With d all ones the scaled norm is simply the length of x.
  EXPECT_NEAR(norm, std::hypot(x[0], x[1]), 1e-15);
}

TEST(LmParameterSearch, DampedStepFitsTheTrustRegion) {
  const double x0[2] = {0.5, 0.1};
  dense_problem p = ready(exponential_fit(), x0);
  dense_vector<double> f(10), g(2), d(2), x(2);
  p.residual(x0, f.data());
  p.gradient(f, g);
  d[0] = 2;
  d[1] = 30;
  for (double delta : {0.5, 0.05, 0.005}) {
    SCOPED_TRACE(delta);
    double par = 0;
    const double norm = p.lm_parameter(d, g, delta, par, x);
    EXPECT_GT(par, 0);
    // The search may stop anywhere within a tenth of the bound: for delta = 0.5 that is a norm
    // from 0.45 to 0.55.
    EXPECT_NEAR(norm, delta, 0.1 * delta);
    // The returned norm is |D x|, with D applied, not |x|.
    EXPECT_NEAR(norm, std::hypot(d[0] * x[0], d[1] * x[1]), 1e-12);
    // x solves (J^T J + par D^2) x = g.
    dense_vector<double> v(2), check(2);
    // The damping is par times d squared, so here 4 par and 900 par.
    v[0] = par * d[0] * d[0];
    v[1] = par * d[1] * d[1];
    p.set_damping(v);
    p.solve(g, check);
    EXPECT_NEAR(x[0], check[0], 1e-9 * (1 + std::fabs(check[0])));
    EXPECT_NEAR(x[1], check[1], 1e-9 * (1 + std::fabs(check[1])));
  }
}

// The search does not depend on how the parameters are scaled: with x = S y, the problem in
// y (Jacobian J S, gradient S g, scaling D S) takes the same par and the step y = S^-1 x. Its
// bounds come from |D^-1 g|, which the rescaling leaves alone; a start above the upper bound and
// a start from 0 both exercise them.
TEST(LmParameterSearch, ParameterScalingChangesNothing) {
  const double x0[2] = {0.5, 0.1};
  const double scale[2] = {40, 0.02};
  dense_problem p = ready(exponential_fit(), x0);
  dense_problem base = exponential_fit();
  dense_problem q = base;
  // The original function is copied into the closure; calling through q would recurse into this
  // same lambda.
  q.residual = [r = base.residual, scale](const double* y, double* f) {
    const double x[2] = {scale[0] * y[0], scale[1] * y[1]};
    r(x, f);
  };
  q.jacobian = [j = base.jacobian, scale](const double* y, double* out) {
    const double x[2] = {scale[0] * y[0], scale[1] * y[1]};
    j(x, out);
    for (int r = 0; r < 10; ++r) {
      // Chain rule: the derivative by y is the derivative by x times the scale of that column.
      out[2 * r] *= scale[0];
      out[2 * r + 1] *= scale[1];
    }
  };
  // x0 in the new units: 0.5 / 40 = 0.0125 and 0.1 / 0.02 = 5.
  const double y0[2] = {x0[0] / scale[0], x0[1] / scale[1]};
  q = ready(q, y0);
  dense_vector<double> f(10), g(2), d(2), x(2), gy(2), dy(2), y(2);
  p.residual(x0, f.data());
  p.gradient(f, g);
  // The same f serves both problems, since y0 maps back to x0 and only the Jacobian differs.
  q.gradient(f, gy);
  d[0] = 2;
  d[1] = 30;
  // D S is 80 and 0.6, which makes |D S y| equal |D x|, so one delta means the same region in both
  // problems.
  for (int k = 0; k < 2; ++k) dy[k] = d[k] * scale[k];
  for (double start : {1e9, 0.0}) {
    for (double delta : {0.5, 0.05}) {
      SCOPED_TRACE(testing::Message() << "start " << start << " delta " << delta);
      double par_x = start, par_y = start;
      const double norm_x = p.lm_parameter(d, g, delta, par_x, x);
      const double norm_y = q.lm_parameter(dy, gy, delta, par_y, y);
      EXPECT_NEAR(par_y, par_x, 1e-9 * par_x);
      EXPECT_NEAR(norm_y, norm_x, 1e-9 * norm_x);
      EXPECT_NEAR(norm_x, delta, 0.1 * delta);
      for (int k = 0; k < 2; ++k) EXPECT_NEAR(scale[k] * y[k], x[k], 1e-8 * std::fabs(x[k]));
    }
  }
}

TEST(LmParameterSearch, EqualInputsGiveIdenticalResults) {
  const double x0[2] = {0.5, 0.1};
  dense_problem p = ready(exponential_fit(), x0);
  dense_vector<double> f(10), g(2), d(2), x1(2), x2(2);
  p.residual(x0, f.data());
  p.gradient(f, g);
  d[0] = d[1] = 1;
  double par1 = 0.3, par2 = 0.3;
  p.lm_parameter(d, g, 0.01, par1, x1);
  // Runs on the same object after the first search, so the damping and rank left there must not
  // influence the result. Equality is exact, with no tolerance.
  p.lm_parameter(d, g, 0.01, par2, x2);
  EXPECT_EQ(par1, par2);
  EXPECT_EQ(x1[0], x2[0]);
  EXPECT_EQ(x1[1], x2[1]);
}

}  // namespace
}  // namespace panora
