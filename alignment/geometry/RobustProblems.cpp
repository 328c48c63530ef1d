/*
 * Model fitting and scoring for two robust estimation problems. In both, fit turns a minimal
 * sample into candidate models and returns how many it produced, with 0 for a sample that yields
 * none. score then measures a candidate against the whole data set, marks the inliers in a bit
 * mask and returns a capped error sum in which lower is better.
 */
#include "alignment/geometry/RobustProblems.h"

#include <cmath>

#include "alignment/geometry/MinimalRotationSolver.h"
#include "alignment/geometry/Ransac.h"

namespace panora {

std::uint64_t great_circle_problem::fit(const item_type* sample, model_type* models) const {
  const item_type& a = sample[0];
  const item_type& b = sample[1];
  model_type& n = models[0];
  n = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  // For unit directions this length is the sine of the angle between them, so nearly equal or
  // nearly opposite samples are refused: they do not determine a plane.
  if (length < 1e-6) return 0;
  for (double& v : n) v /= length;
  return 1;
}

double great_circle_problem::score(const model_type& n, std::uint32_t* mask) const {
  double sum = 0;
  for (std::uint64_t i = 0; i < directions.size(); ++i) {
    const item_type& v = directions[i];
    const double r = std::fabs(n[0] * v[0] + n[1] * v[1] + n[2] * v[2]);
    const bool inlier = r < threshold;
    assign_bit(mask, i, inlier);
    // Capping limits what one bad direction can cost: with threshold 0.1, residuals 0.02 and 0.7
    // add 0.02 + 0.1 = 0.12.
    sum += inlier ? r : threshold;
  }
  return sum;
}

std::uint64_t rotation_pair_problem::fit(const item_type* sample, model_type* models) const {
  rotation_focal_solution solution;
  const double p[3][2] = {{sample[0].x1, sample[0].y1},
                          {sample[1].x1, sample[1].y1},
                          {sample[2].x1, sample[2].y1}};
  const double q[3][2] = {{sample[0].x2, sample[0].y2},
                          {sample[1].x2, sample[1].y2},
                          {sample[2].x2, sample[2].y2}};
  minimal_rotation_solver(solution, p[0], p[1], p[2], q[0], q[1], q[2], length1, length2, centre1,
                          centre2);
  // The limit keeps the writes within max_models entries, which the caller's array must be able to
  // hold.
  const std::uint64_t count = solution.count < max_models ? solution.count : max_models;
  for (std::uint64_t i = 0; i < count; ++i) {
    models[i].f1 = solution.focal1[i];
    models[i].f2 = solution.focal2[i];
    for (int j = 0; j < 9; ++j) models[i].rotation[j] = solution.rotation[i][j];
  }
  return count;
}

double rotation_pair_problem::residual(const model_type& m, const correspondence& c) const {
  const double* r = m.rotation;
  // The pixel is taken relative to the image centre and divided by the focal length, giving a ray
  // with third component 1. Rotating it and scaling by f2 / v[2] projects it into image 2.
  const double u1[3] = {(c.x1 - centre1[0]) / m.f1, (c.y1 - centre1[1]) / m.f1, 1};
  const double v[3] = {r[0] * u1[0] + r[1] * u1[1] + r[2], r[3] * u1[0] + r[4] * u1[1] + r[5],
                       r[6] * u1[0] + r[7] * u1[1] + r[8]};
  const double e1x = c.x2 - centre2[0] - m.f2 * v[0] / v[2];
  const double e1y = c.y2 - centre2[1] - m.f2 * v[1] / v[2];
  const double u2[3] = {(c.x2 - centre2[0]) / m.f2, (c.y2 - centre2[1]) / m.f2, 1};
  // The way back uses the transpose of the rotation, which is its inverse, hence the column-wise
  // indices.
  const double w[3] = {r[0] * u2[0] + r[3] * u2[1] + r[6], r[1] * u2[0] + r[4] * u2[1] + r[7],
                       r[2] * u2[0] + r[5] * u2[1] + r[8]};
  const double e2x = c.x1 - centre1[0] - m.f1 * w[0] / w[2];
  const double e2y = c.y1 - centre1[1] - m.f1 * w[1] / w[2];
  return e1x * e1x + e1y * e1y + e2x * e2x + e2y * e2y;
}

double rotation_pair_problem::score(const model_type& m, std::uint32_t* mask) const {
  double sum = 0;
  for (std::uint64_t i = 0; i < correspondences.size(); ++i) {
    const double r = residual(m, correspondences[i]);
    // A residual that is not a number (a ray parallel to the image plane) is an outlier.
    const bool inlier = r <= threshold;
    assign_bit(mask, i, inlier);
    // Residuals are already squared pixel errors, so the threshold is added as it stands, without
    // squaring.
    sum += inlier ? r : threshold;
  }
  return sum;
}

}  // namespace panora
