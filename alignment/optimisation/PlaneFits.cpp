/*
 * Fits planes to 3D points by least squares, through exactly three points, and by a robust search
 * over such triples. The robust path fills a plane_problem, hands it to the sampling engine and
 * copies the outcome back; the problem's fit and score methods propose a plane and rate it.
 * Failure shows as a flag or a zero count, and the coefficients of the returned records then keep
 * their zero defaults.
 */
#include "alignment/optimisation/PlaneFits.h"

#include <cmath>

#include "alignment/linalg/DenseMatrix.h"
#include "alignment/linalg/Svd.h"

namespace panora {
namespace {

double distance(const point3& p, const point3& q) {
  const double x = p[0] - q[0], y = p[1] - q[1], z = p[2] - q[2];
  return std::sqrt(x * x + y * y + z * z);
}

point3 difference(const point3& p, const point3& q) { return {p[0] - q[0], p[1] - q[1], p[2] - q[2]}; }

point3 cross(const point3& u, const point3& v) {
  return {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
}

}  // namespace

plane_fit fit_plane(std::span<const point3> points) {
  plane_fit out;
  out.point_count = points.size();
  const std::uint64_t n = points.size();
  if (n <= 2) return out;
  double g[3] = {0, 0, 0};
  for (const point3& p : points)
    for (int k = 0; k < 3; ++k) g[k] += p[k];
  for (double& v : g) v /= double(n);
  dense_matrix<double> scatter(3, 3);
  for (const point3& p : points) {
    const double e[3] = {p[0] - g[0], p[1] - g[1], p[2] - g[2]};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) scatter(i, j) += e[i] * e[j];
  }
  // The scatter matrix is symmetric, so its singular directions are the principal axes of the
  // points about their centroid; the last row of vt is the axis of least scatter.
  const svd<double> decomposition(scatter);
  // The limit is absolute, on a sum of squares that is not divided by n: (1, 0, 0), (-1, 0, 0),
  // (0, 0.005, 0) and (0, -0.005, 0) give s[1] = 5e-5 and fail.
  if (decomposition.failed || decomposition.s[1] < 1e-4) return out;
  out.a = decomposition.vt(2, 0);
  out.b = decomposition.vt(2, 1);
  out.c = decomposition.vt(2, 2);
  out.d = -(out.a * g[0] + out.b * g[1] + out.c * g[2]);
  out.failed = false;
  return out;
}

std::uint64_t fit_plane_from_points(const plane_problem& problem, const point3& p0,
                                    const point3& p1, const point3& p2, plane& out) {
  const double e01 = distance(p1, p0), e12 = distance(p2, p1), e20 = distance(p0, p2);
  if (e01 < problem.min_edge || e12 < problem.min_edge || e20 < problem.min_edge) return 0;
  point3 n;
  // The directed edges sum to zero, so all three products are the same vector in exact arithmetic,
  // orientation included. Leaving out the shortest edge affects rounding alone.
  if (e01 <= e12 && e01 <= e20)
    n = cross(difference(p2, p1), difference(p0, p2));
  else if (e12 <= e20)
    n = cross(difference(p0, p2), difference(p1, p0));
  else
    n = cross(difference(p1, p0), difference(p2, p1));
  const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  out.a = n[0] / length;
  out.b = n[1] / length;
  out.c = n[2] / length;
  out.d = -(out.a * p0[0] + out.b * p0[1] + out.c * p0[2]);
  return 1;
}

std::uint64_t plane_problem::fit(const item_type* sample, model_type* models) const {
  plane p;
  const std::uint64_t code = fit_plane_from_points(*this, sample[0], sample[1], sample[2], p);
  if (code == 1) models[0] = p;
  return code;
}

double plane_problem::score(const model_type& p, std::uint32_t* mask) const {
  const double norm = std::sqrt(p.a * p.a + p.b * p.b + p.c * p.c);
  double cost = 0;
  for (std::uint64_t i = 0; i < points.size(); ++i) {
    const point3& q = points[i];
    const double r = std::fabs(p.a * q[0] + p.b * q[1] + p.c * q[2] + p.d) / norm;
    const bool inlier = r <= inlier_threshold;
    assign_bit(mask, i, inlier);
    // The cap keeps one far point from dominating: distances 0.02, 0.05 and 3 with a threshold of
    // 0.1 cost 0.02 + 0.05 + 0.1 = 0.17.
    cost += inlier ? r : inlier_threshold;
  }
  return cost;
}

plane_problem fit_plane_robust(std::span<const point3> points, double inlier_threshold,
                               double confidence, double min_edge) {
  plane_problem problem;
  problem.min_edge = min_edge;
  problem.inlier_threshold = inlier_threshold;
  problem.point_count = points.size();
  problem.points.assign(points.begin(), points.end());
  problem.inliers.assign(bit_words(points.size()), 0);
  // The record has to be filled by now, because the engine runs inside this constructor.
  const plane_ransac_run run(problem, confidence);
  // The bits are taken over from a failed run too. If the sizes differ, the cleared words set
  // above stay, so the mask still covers every point.
  if (run.inliers.size() == problem.inliers.size()) problem.inliers = run.inliers;
  problem.failed = run.failed;
  if (!run.failed) {
    problem.a = run.model.a;
    problem.b = run.model.b;
    problem.c = run.model.c;
    problem.d = run.model.d;
  }
  return problem;
}

}  // namespace panora
