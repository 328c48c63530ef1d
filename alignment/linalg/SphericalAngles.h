// Angles on the unit sphere for the rotation adjusters' structure points (longitude, latitude)
// and the rotation-group code: conversion of a 3-D vector, folding of an angle next to a
// reference, and a running sum of angle pairs that stays consistent across the +-pi seam.
#pragma once

#include <cstdint>

namespace panora {

// Returns the radius of (x, y, z) and writes elevation = asin(z / r) and azimuth = atan2(y, x);
// at a pole (1 - z^2 / r^2 < 1e-12) elevation is +-1.5707963267949 (sign of z, + for 0) and
// azimuth 0. The origin gives radius 0, azimuth 0 and a NaN elevation.
double cartesian_to_spherical(double x, double y, double z, double& elevation, double& azimuth);

// angle moved by whole turns into [reference - pi, reference + pi).
double wrap_angle_near(double angle, double reference);

// Adds the pair (longitude, latitude) to sum (longitude sum, latitude sum), which holds count
// >= 1 pairs; the longitude is taken from lon + 2 pi, lon, lon - 2 pi, whichever lies nearest
// the running mean (ties to lon + 2 pi first, then lon). count grows by one. With count 0 the
// pair becomes the sum as it is.
void accumulate_spherical_mean(double* sum, const double* pair, std::uint64_t& count);

}  // namespace panora
