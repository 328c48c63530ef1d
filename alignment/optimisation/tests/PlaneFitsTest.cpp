// The plane fits: least squares against planes through known points, the robust fit with
// outliers, and the degenerate inputs each refuses.
#include "alignment/optimisation/PlaneFits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace panora {
namespace {

TEST(FitPlane, LeastSquaresAndItsRefusals) {
  const std::vector<point3> flat = {{1, 0, 0}, {0, 2, 0}, {-1, -1, 0}};
  const plane_fit f = fit_plane(flat);
  ASSERT_FALSE(f.failed);
  EXPECT_EQ(3u, f.point_count);
  EXPECT_NEAR(0, f.a, 1e-12);
  EXPECT_NEAR(0, f.b, 1e-12);
  EXPECT_NEAR(1, std::fabs(f.c), 1e-12);
  EXPECT_NEAR(0, f.d, 1e-12);

  // A tilted plane x + 2y - 2z = 6 (unit normal (1, 2, -2) / 3, offset -2) through a spread
  // of points.
  std::vector<point3> tilted;
  for (double u = -2; u <= 2; u += 1)
    for (double v = -1; v <= 1; v += 0.5) tilted.push_back({u, v, (u + 2 * v - 6) / 2});
  const plane_fit t = fit_plane(tilted);
  ASSERT_FALSE(t.failed);
  const double s = t.a > 0 ? 1 : -1;
  EXPECT_NEAR(1.0 / 3, s * t.a, 1e-12);
  EXPECT_NEAR(2.0 / 3, s * t.b, 1e-12);
  EXPECT_NEAR(-2.0 / 3, s * t.c, 1e-12);
  EXPECT_NEAR(-2, s * t.d, 1e-12);

  EXPECT_TRUE(fit_plane(std::vector<point3>{{0, 0, 0}, {1, 1, 1}}).failed);
  EXPECT_TRUE(fit_plane(std::vector<point3>{{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}}).failed);
}

TEST(FitPlaneRobust, FindsTheDominantPlaneAndItsInliers) {
  std::mt19937 rng(4);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<point3> points;
  for (int k = 0; k < 30; ++k) points.push_back({u(rng), u(rng), 0.5 + 0.01 * u(rng)});
  for (int k = 0; k < 8; ++k) points.push_back({u(rng), u(rng), 2 + u(rng)});
  const plane_problem p = fit_plane_robust(points, 0.1, 0.995, 1e-6);
  ASSERT_FALSE(p.failed);
  EXPECT_NEAR(1, std::fabs(p.c), 1e-3);
  EXPECT_NEAR(0.5, std::fabs(p.d), 0.02);
  for (std::size_t k = 0; k < points.size(); ++k)
    EXPECT_EQ(k < 30, test_bit(p.inliers.data(), k)) << k;
  EXPECT_EQ(38u, p.point_count);
}

TEST(FitPlaneRobust, FewPointsAndTheFourPointSetFail) {
  const std::vector<point3> two = {{0, 0, 0}, {1, 0, 0}};
  const plane_problem few = fit_plane_robust(two, 0.1, 0.995, 1e-6);
  EXPECT_TRUE(few.failed);
  ASSERT_EQ(1u, few.inliers.size());
  EXPECT_EQ(0u, few.inliers[0]);

  // Each of the four subsets gives a plane with three inliers; four iterations do not reach
  // the confidence for w = 0.75.
  const std::vector<point3> four = {{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
  EXPECT_TRUE(fit_plane_robust(four, 0.1, 0.995, 1e-6).failed);
  plane_problem problem;
  problem.inlier_threshold = 0.1;
  problem.min_edge = 1e-6;
  problem.points = four;
  problem.point_count = 4;
  const plane_ransac_run run(problem, 0.995);
  EXPECT_TRUE(run.failed);
  EXPECT_EQ(1000u, run.max_iterations);
  EXPECT_EQ(3u, run.inlier_count);
}

TEST(FitPlaneFromPoints, ShortSidesGiveNoPlaneAndTheEdgesFollowTheShortestSide) {
  plane_problem problem;
  problem.min_edge = 0.5;
  plane p;
  EXPECT_EQ(0u, fit_plane_from_points(problem, {0, 0, 0}, {0.1, 0, 0}, {0, 3, 0}, p));
  // |P1 - P0| the shortest: (P2 - P1) x (P0 - P2) for the triangle in z = 2, oriented.
  ASSERT_EQ(1u, fit_plane_from_points(problem, {0, 0, 2}, {1, 0, 2}, {0, 3, 2}, p));
  EXPECT_NEAR(0, p.a, 1e-15);
  EXPECT_NEAR(0, p.b, 1e-15);
  const double c = p.c;
  EXPECT_NEAR(1, std::fabs(c), 1e-15);
  EXPECT_NEAR(-2 * c, p.d, 1e-15);
  // The same triangle listed the other way round turns the normal over.
  ASSERT_EQ(1u, fit_plane_from_points(problem, {0, 0, 2}, {0, 3, 2}, {1, 0, 2}, p));
  EXPECT_NEAR(-c, p.c, 1e-15);
}

}  // namespace
}  // namespace panora
