// The pairwise homography refinement problem: its sizes, residuals and gradient at exact data,
// its block solve against J^T J + D assembled densely from finite differences of the residuals,
// and convergence back to known homographies of types 6 and 7.
#include "alignment/optimisation/HomographyRefinement.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "alignment/linalg/DenseMatrix.h"

namespace panora {
namespace {

struct pair_set {
  std::vector<std::array<double, 2>> source, destination;
  std::vector<const double*> s, d;
  std::vector<std::uint32_t> mask;

  // count source points in [0, 400]^2 and their images under h, plus noise; every point an
  // inlier.
  pair_set(const h_matrix_2d& h, std::uint64_t count, std::uint32_t seed, double noise = 0) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0, 400);
    std::normal_distribution<double> e(0, noise > 0 ? noise : 1);
    for (std::uint64_t i = 0; i < count; ++i) {
      std::array<double, 2> p{u(rng), u(rng)}, q;
      h(p.data(), q.data());
      if (noise > 0) {
        q[0] += e(rng);
        q[1] += e(rng);
      }
      source.push_back(p);
      destination.push_back(q);
    }
    for (std::uint64_t i = 0; i < count; ++i) {
      s.push_back(source[i].data());
      d.push_back(destination[i].data());
    }
    mask.assign((count + 31) / 32 + 1, ~0u);
  }
};

h_matrix_2d projective() {
  h_matrix_2d h;
  const double m[9] = {1.05, 0.08, 12, -0.06, 0.97, -7, 2e-4, -1e-4, 1};
  return h.from_parameters(7, m);
}

h_matrix_2d affine() {
  h_matrix_2d h;
  const double a[6] = {12, -7, 1.05, 0.08, -0.06, 0.97};
  return h.from_parameters(6, a);
}

TEST(HomographyRefinement, SizesAndWhenTheDriverRuns) {
  const pair_set set(affine(), 5, 1);
  const std::vector<std::uint32_t> none(1, 0u);
  homography_refinement empty(set.s, set.d, none, affine());
  EXPECT_FALSE(empty.failed);
  EXPECT_EQ(0u, empty.pair_count);
  EXPECT_EQ(6u, empty.parameter_count);
  EXPECT_EQ(0u, empty.residual_count);
  EXPECT_TRUE(refine_homography(set.s, set.d, none, affine()).failed);  // m < n: not run

  // Affine with three pairs: n = m = 12, the driver runs.
  const std::vector<std::uint32_t> three(1, 0b10101u);
  homography_refinement problem(set.s, set.d, three, affine());
  EXPECT_EQ(3u, problem.point_count);
  EXPECT_EQ(12u, problem.parameter_count);
  EXPECT_EQ(12u, problem.residual_count);
  EXPECT_EQ(set.source[2][0], problem.parameters[6 + 2]);  // the second selected pair
  EXPECT_EQ(set.destination[4][1], problem.measurements[6 + 5]);
  EXPECT_FALSE(refine_homography(set.s, set.d, three, affine()).failed);

  h_matrix_2d bad;
  bad.type = 9;
  EXPECT_THROW(homography_refinement(set.s, set.d, three, bad), std::invalid_argument);
  EXPECT_TRUE(refine_homography(set.s, set.d, three, bad).failed);
}

TEST(HomographyRefinement, ExactDataGiveZeroResidualsAndGradient) {
  for (const h_matrix_2d& h : {affine(), projective()}) {
    const pair_set set(h, 7, 2);
    homography_refinement problem(set.s, set.d, set.mask, h);
    problem.evaluate(problem.parameters, problem.residuals);
    for (std::uint64_t i = 0; i < problem.residual_count; ++i)
      EXPECT_NEAR(0, problem.residuals[i], 1e-9);
    problem.compute_jacobian(problem.parameters);
    dense_vector<double> g(problem.parameter_count);
    problem.gradient(problem.residuals, g);
    for (std::uint64_t i = 0; i < problem.parameter_count; ++i) EXPECT_NEAR(0, g[i], 1e-6);
  }
}

TEST(HomographyRefinement, PointColumnNormsAreAtLeastOne) {
  // An affine map whose first column is zero: the first point column of J_point vanishes.
  h_matrix_2d h;
  const double a[6] = {3, 4, 0, 0.5, 0, 2};
  h.from_parameters(6, a);
  const pair_set set(h, 4, 3);
  homography_refinement problem(set.s, set.d, set.mask, h);
  problem.compute_jacobian(problem.parameters);
  dense_vector<double> norms(problem.parameter_count);
  problem.column_norms(norms);
  for (std::uint64_t i = 0; i < 4; ++i) {
    EXPECT_EQ(1.0, norms[6 + 2 * i]);
    EXPECT_NEAR(std::sqrt(0.25 + 4 + 1), norms[6 + 2 * i + 1], 1e-12);
  }
}

// The full m x n Jacobian by central differences of evaluate.
dense_matrix<double> dense_jacobian(homography_refinement& problem) {
  const std::uint64_t n = problem.parameter_count, m = problem.residual_count;
  dense_matrix<double> j(m, n);
  dense_vector<double> x = problem.parameters, fp(m), fm(m);
  for (std::uint64_t c = 0; c < n; ++c) {
    const double h = 1e-6 * std::max(1.0, std::fabs(x[c]));
    const double keep = x[c];
    x[c] = keep + h;
    problem.evaluate(x, fp);
    x[c] = keep - h;
    problem.evaluate(x, fm);
    x[c] = keep;
    for (std::uint64_t r = 0; r < m; ++r) j(r, c) = (fp[r] - fm[r]) / (2 * h);
  }
  return j;
}

// Undamped with the affine type (a projective matrix keeps its scale free, so its J^T J is
// singular without damping), damped with both.
void check_block_solve(const h_matrix_2d& h, bool damped) {
  const pair_set set(h, 6, 4, 0.5);
  homography_refinement problem(set.s, set.d, set.mask, h);
  const std::uint64_t n = problem.parameter_count, p = problem.homography_size;
  // Move the point parameters off their measurements so every block is general.
  for (std::uint64_t i = p; i < n; ++i) problem.parameters[i] += 0.3 * std::sin(double(i));
  problem.compute_jacobian(problem.parameters);
  const dense_matrix<double> j = dense_jacobian(problem);

  // The scale of the homography parameters differs by orders of magnitude: compare J^T J + D
  // times the solution with g relative to the size of each product's terms.
  std::mt19937 rng(9);
  std::uniform_real_distribution<double> u(-1, 1);
  dense_vector<double> g(n), damping(n), out(n);
  for (std::uint64_t i = 0; i < n; ++i) g[i] = u(rng);
  {
    for (std::uint64_t i = 0; i < n; ++i) damping[i] = damped ? 0.5 + u(rng) * 0.25 : 0.0;
    problem.set_damping(damping);
    ASSERT_TRUE(problem.has_full_rank());
    problem.solve(g, out);
    for (std::uint64_t r = 0; r < n; ++r) {
      double s = damping[r] * out[r], size = std::fabs(s);
      for (std::uint64_t c = 0; c < n; ++c) {
        double jtj = 0;
        for (std::uint64_t k = 0; k < problem.residual_count; ++k) jtj += j(k, r) * j(k, c);
        s += jtj * out[c];
        size += std::fabs(jtj * out[c]);
      }
      EXPECT_NEAR(g[r], s, 1e-5 * (1 + size)) << damped << " row " << r;
    }
    EXPECT_NEAR(problem.inverse_quadratic_form(g), [&] {
      double s = 0;
      for (std::uint64_t i = 0; i < n; ++i) s += g[i] * out[i];
      return s;
    }(), 1e-9 * (1 + std::fabs(problem.inverse_quadratic_form(g))));
  }

  // |J d|^2 from the blocks.
  dense_vector<double> d(n);
  for (std::uint64_t i = 0; i < n; ++i) d[i] = u(rng) * (i < p ? 1e-4 : 1.0);
  double dense = 0;
  for (std::uint64_t r = 0; r < problem.residual_count; ++r) {
    double s = 0;
    for (std::uint64_t c = 0; c < n; ++c) s += j(r, c) * d[c];
    dense += s * s;
  }
  EXPECT_NEAR(dense, problem.jacobian_norm_squared(d), 1e-6 * dense);

  // The column norms of the dense Jacobian.
  dense_vector<double> norms(n);
  problem.column_norms(norms);
  for (std::uint64_t c = 0; c < n; ++c) {
    double s = 0;
    for (std::uint64_t r = 0; r < problem.residual_count; ++r) s += j(r, c) * j(r, c);
    EXPECT_NEAR(std::sqrt(s), norms[c], 1e-5 * (1 + norms[c])) << c;
  }
}

TEST(HomographyRefinement, BlockSolveAgreesWithTheDenseNormalEquations) {
  check_block_solve(affine(), false);
  check_block_solve(affine(), true);
  check_block_solve(projective(), true);
}

TEST(HomographyRefinement, PerturbedHomographiesOfTypesSixAndSevenConvergeBack) {
  for (const h_matrix_2d& truth : {affine(), projective()}) {
    SCOPED_TRACE(truth.type);
    const pair_set set(truth, 30, 5);
    h_matrix_2d start = truth;
    start.params[0] *= 1.01;
    start.params[1] += 0.01;
    start.params[2] += 2;
    start.params[4] -= 0.01;
    const homography_refinement_result result =
        refine_homography(set.s, set.d, set.mask, start);
    ASSERT_FALSE(result.failed);
    EXPECT_EQ(truth.type, result.homography.type);
    for (const auto& p : set.source) {
      double a[2], b[2];
      truth(p.data(), a);
      result.homography(p.data(), b);
      EXPECT_NEAR(a[0], b[0], 1e-5);
      EXPECT_NEAR(a[1], b[1], 1e-5);
    }
  }
}

}  // namespace
}  // namespace panora
