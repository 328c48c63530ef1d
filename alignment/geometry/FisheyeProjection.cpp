/*
 * Maps camera rays to image points and back through a radial polynomial around the centre. project
 * goes from angle to radius in closed form, while unproject and incidence_angle share the
 * iterative inverse in angle, so a round trip is approximate.
 */
#include "alignment/geometry/FisheyeProjection.h"

#include <cmath>

namespace talvo_vxt::mvg {

std::unique_ptr<fisheye_projection_base> fisheye_equidist5::clone() const {
  return std::make_unique<fisheye_equidist5>(*this);
}

double fisheye_equidist5::radius(double t) const {
  const double* c = coefficients;
  return t * ((((c[0] * t + c[1]) * t + c[2]) * t + c[3]) * t + c[4]);
}

double fisheye_equidist5::angle(double r) const {
  const double* c = coefficients;
  double t = r / c[4];
  // Solves r = radius(t) for the linear term, so c[4] must be non-zero; with the other
  // coefficients zero the start value r / c[4] is already exact.
  for (int k = 0; k < 5; ++k) t = (r - t * t * (((c[0] * t + c[1]) * t + c[2]) * t + c[3])) / c[4];
  return t;
}

void fisheye_equidist5::project(double X, double Y, double Z, double& x, double& y) const {
  // Keeps rho = 0 out of the division below.
  if (std::fabs(X) <= 1e-6 && std::fabs(Y) <= 1e-6) {
    x = center[0];
    y = center[1];
    return;
  }
  const double rho = std::sqrt(X * X + Y * Y);
  const double t = std::atan(rho / Z);
  const double s = radius(t) / rho;
  x = center[0] + s * X;
  y = center[1] + s * Y;
}

double fisheye_equidist5::incidence_angle(double x, double y) const {
  const double dx = x - center[0], dy = y - center[1];
  return angle(std::sqrt(dx * dx + dy * dy));
}

void fisheye_equidist5::unproject(double x, double y, double& X, double& Y,
                                  double max_angle) const {
  const double dx = x - center[0], dy = y - center[1];
  if (std::fabs(dx) < 0.001 && std::fabs(dy) < 0.001) {
    X = Y = 0;
    return;
  }
  const double r = std::sqrt(dx * dx + dy * dy);
  double t = angle(r);
  if (t > max_angle) t = max_angle;
  // tan(t) is the ray's offset from the axis at Z = 1; dividing by r turns dx and dy into its
  // direction.
  const double s = std::tan(t) / r;
  X = dx * s;
  Y = dy * s;
}

}  // namespace talvo_vxt::mvg
