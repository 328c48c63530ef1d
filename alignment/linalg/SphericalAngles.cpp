#include "alignment/linalg/SphericalAngles.h"

#include <cmath>

namespace panora {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
// The pole elevation the adjusters have always used (not the full-precision pi / 2).
constexpr double kPoleElevation = 1.5707963267949;

}  // namespace

double cartesian_to_spherical(double x, double y, double z, double& elevation, double& azimuth) {
  const double s = x * x + y * y + z * z;
  const double radius = std::sqrt(s);
  if (1 - z * z / s < 1e-12) {
    elevation = z >= 0 ? kPoleElevation : -kPoleElevation;
    azimuth = 0;
  } else {
    elevation = std::asin(z / radius);
    azimuth = std::atan2(y, x);
  }
  return radius;
}

double wrap_angle_near(double angle, double reference) {
  // Far from the reference, whole turns are removed at once; near it the loops settle the
  // window's edges exactly. Each loop then needs at most a few steps, and the bound keeps
  // values too large for a turn to change them (or not finite) from looping for ever.
  if (!std::isfinite(angle) || !std::isfinite(reference)) return angle;
  const double diff = angle - reference;
  if (std::fabs(diff) > 4 * kTwoPi) angle = reference + std::remainder(diff, kTwoPi);
  for (int step = 0; step < 8 && angle + kPi < reference; ++step) angle += kTwoPi;
  for (int step = 0; step < 8 && angle - kPi >= reference; ++step) angle -= kTwoPi;
  return angle;
}

void accumulate_spherical_mean(double* sum, const double* pair, std::uint64_t& count) {
  const double lon = pair[0];
  if (count == 0) {
    // An empty sum has no mean to stay near: the first pair goes in as it is.
    sum[0] = lon;
    sum[1] = pair[1];
    count = 1;
    return;
  }
  const double mean = sum[0] / static_cast<double>(count);
  const double d = mean - lon;
  double chosen;
  if (std::fabs(d - kTwoPi) <= std::fabs(d) && std::fabs(d - kTwoPi) <= std::fabs(d + kTwoPi))
    chosen = lon + kTwoPi;
  else if (std::fabs(d) <= std::fabs(d - kTwoPi) && std::fabs(d) <= std::fabs(d + kTwoPi))
    chosen = lon;
  else
    chosen = lon - kTwoPi;
  sum[0] += chosen;
  sum[1] += pair[1];
  ++count;
}

}  // namespace panora
