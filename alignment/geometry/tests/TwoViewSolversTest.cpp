/*
 * Tests the dense Levenberg-Marquardt solver on a small problem with a known minimum, and the
 * three-point solver for two focal lengths and a rotation on synthetic image points. The problem
 * object supplies residuals, Jacobian and step, counts its evaluations and can raise a failure
 * flag on demand. The rotation tests project random rays into two cameras and look for the true
 * values among the returned candidates.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "alignment/geometry/DenseLevenbergMarquardt.h"
#include "alignment/geometry/MinimalRotationSolver.h"
#include "alignment/geometry/RotationMath.h"

namespace panora {
namespace {

// The standard Rosenbrock function as residuals (10 (y - x^2), 1 - x): minimum at (1, 1).
struct rosenbrock {
  // The solver reads this flag to learn that an evaluation failed.
  bool failed = false;
  int evaluations = 0;
  // The count starts at 0 and only grows, so -1 never matches and the problem does not fail.
  int fail_after = -1;
  void evaluate(const double* x, double* f) {
    f[0] = 10 * (x[1] - x[0] * x[0]);
    f[1] = 1 - x[0];
    if (++evaluations == fail_after) failed = true;
  }
  void jacobian(const double* x, double* j, std::uint64_t ld) {
    // The Jacobian is stored by columns, ld apart: the first two entries are the derivatives by
    // x[0], those from j[ld] the derivatives by x[1].
    j[0] = -20 * x[0];
    j[1] = -1;
    j[ld] = 10;
    j[ld + 1] = 0;
  }
  void apply_step(const double* x, const double* p, double* out) {
    out[0] = x[0] + p[0];
    out[1] = x[1] + p[1];
  }
};

TEST(DenseLevenbergMarquardt, SolvesRosenbrockFromTheClassicalStart) {
  rosenbrock problem;
  dense_vector<double> x(2), f(2);
  x[0] = -1.2;
  x[1] = 1;
  dense_lm_control control;
  control.maxfev = 400;
  const std::uint64_t info = levenberg_marquardt_dense(control, problem, x, f);
  EXPECT_GE(info, 1u);
  EXPECT_LE(info, 4u);
  EXPECT_NEAR(1, x[0], 1e-8);
  EXPECT_NEAR(1, x[1], 1e-8);
  EXPECT_EQ(static_cast<std::uint64_t>(problem.evaluations), control.nfev);
}

TEST(DenseLevenbergMarquardt, StopsWhenTheProblemFailsAndKeepsTheLastAcceptedPoint) {
  rosenbrock problem;
  problem.fail_after = 4;
  dense_vector<double> x(2), f(2);
  x[0] = -1.2;
  x[1] = 1;
  dense_lm_control control;
  levenberg_marquardt_dense(control, problem, x, f);
  EXPECT_TRUE(problem.failed);
  // The failing fourth evaluation is counted, but info stays 0 because no convergence was reached.
  EXPECT_EQ(4u, control.nfev);
  EXPECT_EQ(0u, control.info);
  double check[2];
  // A separate instance recomputes the residual, so the comparison would expose an f left over
  // from the failed trial point.
  rosenbrock fresh;
  fresh.evaluate(x.data(), check);
  EXPECT_EQ(check[0], f[0]);  // f belongs to x
}

TEST(DenseLevenbergMarquardt, ZeroResidualStartEndsAtOnce) {
  rosenbrock problem;
  dense_vector<double> x(2), f(2);
  x[0] = 1;
  x[1] = 1;
  dense_lm_control control;
  // Both residuals are zero at (1, 1), so one evaluation and one Jacobian must be enough to stop.
  EXPECT_EQ(4u, levenberg_marquardt_dense(control, problem, x, f));
  EXPECT_EQ(1u, control.nfev);
  EXPECT_EQ(1u, control.njev);
}

// Image points of rays: a ray d of a camera with focal length f and centre c lands at
// c + f (dx, dy) / dz.
void project(const double* d, double f, const double* c, double* p) {
  // For example, the ray (0.1, 0, 1) with f = 1000 and c = (320, 240) lands at (420, 240). The
  // depth d[2] must not be zero.
  p[0] = c[0] + f * d[0] / d[2];
  p[1] = c[1] + f * d[1] / d[2];
}

TEST(MinimalRotationSolver, ReproducesKnownFocalLengthsAndRotation) {
  std::mt19937 rng(12);
  std::uniform_real_distribution<double> u(-0.35, 0.35);
  int recovered = 0;
  for (int trial = 0; trial < 20; ++trial) {
    // Both focal lengths fall between 700 and 1120.
    const double f1 = 700 + 600 * (u(rng) + 0.35), f2 = 700 + 600 * (u(rng) + 0.35);
    const double rv[3] = {u(rng), u(rng), u(rng) / 3};
    double r[9];
    rodrigues(rv, r);
    const double c1[2] = {320, 240}, c2[2] = {400, 300};
    double p[3][2], q[3][2];
    for (int i = 0; i < 3; ++i) {
      const double ray[3] = {u(rng), u(rng), 1};
      double turned[3];
      for (int k = 0; k < 3; ++k) turned[k] = r[3 * k] * ray[0] + r[3 * k + 1] * ray[1] + r[3 * k + 2] * ray[2];
      project(ray, f1, c1, p[i]);
      project(turned, f2, c2, q[i]);
    }
    rotation_focal_solution s;
    minimal_rotation_solver(s, p[0], p[1], p[2], q[0], q[1], q[2], 560, 700, c1, c2);
    // An assertion that ends the test, because count bounds the indexing below.
    ASSERT_LE(s.count, 10u);
    bool found = false;
    for (std::uint64_t k = 0; k < s.count; ++k) {
      // The solver may return several candidates; only one within 0.01 percent of both focal
      // lengths goes on to the rotation check.
      if (std::fabs(s.focal1[k] - f1) > 1e-4 * f1 || std::fabs(s.focal2[k] - f2) > 1e-4 * f2)
        continue;
      double error = 0;
      for (int i = 0; i < 9; ++i) error = std::max(error, std::fabs(s.rotation[k][i] - r[i]));
      if (error < 1e-6) found = true;
    }
    recovered += found;
  }
  EXPECT_EQ(20, recovered);
}

TEST(MinimalRotationSolver, DegenerateSamplesReturnNormally) {
  const double c[2] = {0, 0};
  const double same[2] = {10, 10};
  rotation_focal_solution s;
  // Coincident points, then collinear ones, then a NaN coordinate: no particular solution is
  // expected, only a return with the count in range.
  minimal_rotation_solver(s, same, same, same, same, same, same, 1, 1, c, c);
  EXPECT_LE(s.count, 10u);
  const double a[2] = {0, 0}, b[2] = {1, 1}, d[2] = {2, 2};
  minimal_rotation_solver(s, a, b, d, a, b, d, 1, 1, c, c);
  EXPECT_LE(s.count, 10u);
  const double nan[2] = {std::nan(""), 0};
  minimal_rotation_solver(s, nan, b, d, a, b, d, 1, 1, c, c);
  EXPECT_LE(s.count, 10u);
}

}  // namespace
}  // namespace panora
