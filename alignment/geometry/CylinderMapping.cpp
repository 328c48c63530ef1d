#include "alignment/geometry/CylinderMapping.h"

#include <algorithm>
#include <cmath>

namespace panora {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kHalfPi = 1.5707963267949;

// The loops below move an angle by whole turns; a value too large for a turn to change it, or
// one that is not finite, is returned as it is instead of looping for ever.
bool can_wrap(double angle, double reference) {
  return std::isfinite(angle) && std::isfinite(reference) &&
         std::fabs(angle - reference) < 1e15;
}

// Angles further than a few turns away are first brought near by a remainder, so the loops
// run a bounded number of steps.
double bring_near(double angle, double reference) {
  const double diff = angle - reference;
  if (std::fabs(diff) > 4 * kTwoPi) angle = reference + std::remainder(diff, kTwoPi);
  return angle;
}

double height_at(const double* r, double nx, double ny) {
  double ray[3];
  const double v[3] = {nx, ny, 1};
  matrix3x3_times_vector(r, v, ray);
  double theta, h;
  ray_to_cylinder(ray[0], ray[1], ray[2], theta, h);
  return h;
}

}  // namespace

void matrix3x3_times_vector(const double* r, const double* v, double* out) {
  const double a = r[0] * v[0] + r[1] * v[1] + r[2] * v[2];
  const double b = r[3] * v[0] + r[4] * v[1] + r[5] * v[2];
  const double c = r[6] * v[0] + r[7] * v[1] + r[8] * v[2];
  out[0] = a;
  out[1] = b;
  out[2] = c;
}

void ray_to_cylinder(double x, double y, double z, double& theta, double& h) {
  theta = std::atan2(x, z);
  h = y / std::sqrt(x * x + z * z);
}

void image_to_cylinder(const double* rotation, double x, double y, double fx, double fy, double cx,
                       double cy, double& theta, double& h) {
  const double d[3] = {(x - cx) / fx, (y - cy) / fy, 1};
  double ray[3];
  matrix3x3_times_vector(rotation, d, ray);
  ray_to_cylinder(ray[0], ray[1], ray[2], theta, h);
}

double wrap_angle_within_pi(double angle, double centre) {
  if (!can_wrap(angle, centre)) return angle;
  angle = bring_near(angle, centre);
  while (centre - angle > kPi) angle += kTwoPi;
  while (angle - centre > kPi) angle -= kTwoPi;
  return angle;
}

CylinderBounds image_rect_to_cylinder_bounds(double x0, double y0, double x1, double y1,
                                             const double* r, double fx, double fy, double cx,
                                             double cy, double a0, double a1) {
  const double margin = std::max(50.0, std::max(y1 - y0, x1 - x0) / 10);
  const double r12 = r[5];
  if (std::fabs(r12) > 1e-6) {
    // The axis (r10, r11, r12) projects to (cx + fx r10 / r12, cy + fy r11 / r12); compared
    // without dividing.
    const double q = r12 * r12;
    const double px = fx * r[3] * r12, py = fy * r[4] * r12;
    if ((x0 - cx - margin) * q <= px && px <= (x1 - cx + margin) * q &&
        (y0 - cy - margin) * q <= py && py <= (y1 - cy + margin) * q)
      return CylinderBounds(false, 0, 0, 0, 0);
  }

  const double xs[4] = {x0, x1, x1, x0};
  const double ys[4] = {y0, y0, y1, y1};
  double theta[4], h[4];
  for (int i = 0; i < 4; ++i) image_to_cylinder(r, xs[i], ys[i], fx, fy, cx, cy, theta[i], h[i]);

  double hmin = std::min(std::min(h[0], h[1]), std::min(h[2], h[3]));
  double hmax = std::max(std::max(h[0], h[1]), std::max(h[2], h[3]));

  // Interior extremum of h along each edge, in the order top, right, bottom, left. Along an
  // edge the ray is A + t B with B the column of R multiplying the varying normalised
  // coordinate t; the candidate pixel is t scaled by the varying axis's own focal length, the
  // exact stationary point also when the two focal lengths differ.
  struct edge {
    bool horizontal;
    double fixed;  // the normalised fixed coordinate
    double from, to;  // pixel range of the varying coordinate
  };
  const edge edges[4] = {{true, (y0 - cy) / fy, x0, x1},
                         {false, (x1 - cx) / fx, y0, y1},
                         {true, (y1 - cy) / fy, x0, x1},
                         {false, (x0 - cx) / fx, y0, y1}};
  for (const edge& e : edges) {
    double a[3], b[3];
    for (int i = 0; i < 3; ++i) {
      const double* row = r + 3 * i;
      if (e.horizontal) {
        b[i] = row[0];
        a[i] = row[1] * e.fixed + row[2];
      } else {
        b[i] = row[1];
        a[i] = row[0] * e.fixed + row[2];
      }
    }
    const double ab = a[0] * b[0] + a[2] * b[2];
    const double aa = a[0] * a[0] + a[2] * a[2];
    const double bb = b[0] * b[0] + b[2] * b[2];
    const double denominator = b[1] * ab - bb * a[1];
    if (denominator == 0) continue;
    const double t = (ab * a[1] - aa * b[1]) / denominator;
    double hv;
    if (e.horizontal) {
      const double candidate = cx + fx * t;
      if (!(candidate >= e.from && candidate <= e.to)) continue;
      hv = height_at(r, t, e.fixed);
    } else {
      const double candidate = cy + fy * t;
      if (!(candidate >= e.from && candidate <= e.to)) continue;
      hv = height_at(r, e.fixed, t);
    }
    hmin = std::min(hmin, hv);
    hmax = std::max(hmax, hv);
  }

  // The top-left corner's angle into the window, the others continuous from it. A whole
  // number of turns is added at once first, then the loops settle the window's edge.
  if (std::isfinite(theta[0])) {
    if (a0 > theta[0] && a0 - theta[0] < 1e15) {
      theta[0] += kTwoPi * std::floor((a0 - theta[0]) / kTwoPi);
      while (a0 > theta[0]) theta[0] += kTwoPi;
    }
    if (theta[0] > a1 && theta[0] - a1 < 1e15) {
      theta[0] -= kTwoPi * std::floor((theta[0] - a1) / kTwoPi);
      while (theta[0] > a1) theta[0] -= kTwoPi;
    }
  }
  for (int i = 1; i < 4; ++i) {
    if (!can_wrap(theta[i], theta[i - 1])) continue;
    while (theta[i] > theta[i - 1] + kPi) theta[i] -= kTwoPi;
    while (theta[i] < theta[i - 1] - kPi) theta[i] += kTwoPi;
  }
  const double tmin = std::min(std::min(theta[0], theta[1]), std::min(theta[2], theta[3]));
  const double tmax = std::max(std::max(theta[0], theta[1]), std::max(theta[2], theta[3]));
  return CylinderBounds(true, tmin, hmin, tmax, hmax);
}

void rotation_to_euler_angles(const double* r, double* angles) {
  double alpha = std::atan2(r[2], r[8]);
  double gamma = std::atan2(-r[3], r[4]);
  double beta = std::atan2(r[5], (r[8] + r[2]) / (std::sin(alpha) + std::cos(alpha)));
  if (beta > kHalfPi || beta < -kHalfPi) {
    alpha += kPi;
    if (alpha > kTwoPi) alpha -= kTwoPi;
    gamma += kPi;
    if (gamma > kTwoPi) gamma -= kTwoPi;
    beta = beta > kHalfPi ? kPi - beta : -kPi - beta;
  }
  angles[0] = alpha;
  angles[1] = beta;
  angles[2] = gamma;
}

}  // namespace panora
