/*
 * Fills camera records from a rotation and intrinsic values, and holds the small angle and point
 * calculations that go with them. The camera_model builders set rotation vector, matrix and
 * Jacobian together, because the three must describe the same rotation. image_to_sphere sends an
 * image point out through one camera and into the frame of another, giving an (azimuth, elevation)
 * pair that the circular-mean functions can sum in an accumulator whose count the caller keeps.
 * Rotation matrices are row-major, and results go into storage the caller owns.
 */
#include "alignment/optimisation/CameraBuilders.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "alignment/geometry/RotationMath.h"
#include "alignment/linalg/SphericalAngles.h"

namespace panora {

namespace {

// Works on a copy, so one caller record can seed cameras of different types.
camera_intrinsics with_type(const camera_intrinsics& values, std::int32_t type) {
  camera_intrinsics c = values;
  c.type = type;
  return c;
}

// The derivatives of exp([d]x) R at d = 0, entry e of R by d_k at [3 e + k].
void incremental_jacobian(const double* r, double* j) {
  // Row 0 of R changes by row 2 for d_1 and by minus row 1 for d_2; the other rows follow
  // cyclically. For R = identity, table[11] (entry 3 by d_2) is r[0] = 1 and table[19] (entry 6 by
  // d_1) is -r[0] = -1. camera_model::set_rotation_vector builds the same values, so the two must
  // stay in step.
  const double table[27] = {0,     r[6],  -r[3], 0,     r[7],  -r[4], 0,     r[8], -r[5],
                            -r[6], 0,     r[0],  -r[7], 0,     r[1],  -r[8], 0,    r[2],
                            r[3],  -r[0], 0,     r[4],  -r[1], 0,     r[5],  -r[2], 0};
  std::copy_n(table, 27, j);
}

// R_r R_c^T u with u = ((x - cx) / fx, (y - cy) / fy, 1).
double sphere_position(const camera_intrinsics& c, const double* rc, const double* rr, double x,
                       double y, double* out) {
  const double u[3] = {(x - c.cx) / c.fx, (y - c.cy) / c.fy, 1};
  double d[3], w[3];
  // R_c^T is applied by reading rc down its columns, R_r by reading rr along its rows; swapping
  // the index patterns would invert the rotations.
  for (int i = 0; i < 3; ++i) d[i] = rc[i] * u[0] + rc[3 + i] * u[1] + rc[6 + i] * u[2];
  for (int i = 0; i < 3; ++i) w[i] = rr[3 * i] * d[0] + rr[3 * i + 1] * d[1] + rr[3 * i + 2] * d[2];
  // u has third component 1 and rotations keep length, so n is not 0. With equal rotations, fx =
  // fy = 100, cx = cy = 0 and the point (100, 0), w = (1, 0, 1), which gives azimuth 0 and
  // elevation asin(1 / sqrt(2)) = pi / 4.
  const double n = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
  out[0] = std::atan2(w[1], w[0]);
  out[1] = std::asin(w[2] / n);
  return out[1];
}

}  // namespace

void camera_model_from_rotation_vector(camera_model& out, const double* omega,
                                       const camera_intrinsics& intrinsics, std::int32_t type,
                                       bool rotation_enabled) {
  out.intrinsics = with_type(intrinsics, type);
  std::copy_n(omega, 3, out.rotation_vector);
  rodrigues(omega, out.rotation);
  incremental_jacobian(out.rotation, out.rotation_jacobian);
  // Must agree with the Jacobian just stored: with this flag set, camera_model::plus composes the
  // step in front of the rotation, which is the step that Jacobian differentiates.
  out.incremental_rotation = true;
  out.reserved_flag = false;
  out.rotation_enabled = rotation_enabled ? 1 : 0;
}

void camera_model_from_rotation(camera_model& out, const double* rotation,
                                const camera_intrinsics& intrinsics, std::int32_t type,
                                bool rotation_enabled) {
  double omega[3];
  // Runs before out is touched, so a matrix that rodrigues_inv rejects by throwing leaves the
  // record as it was.
  rodrigues_inv(rotation, omega);
  out.intrinsics = with_type(intrinsics, type);
  std::copy_n(omega, 3, out.rotation_vector);
  std::copy_n(rotation, 9, out.rotation);
  incremental_jacobian(out.rotation, out.rotation_jacobian);
  out.incremental_rotation = true;
  out.reserved_flag = false;
  out.rotation_enabled = rotation_enabled ? 1 : 0;
}

void camera_model_via_rotation(huber_frame<camera_model>& out, const double* omega,
                               const camera_intrinsics& intrinsics, std::int32_t type,
                               bool rotation_enabled, double threshold) {
  double r[9];
  rodrigues(omega, r);
  // The stored rotation_vector is recovered from the matrix and need not equal omega: vectors a
  // full turn apart give the same matrix.
  camera_model_from_rotation(out, r, intrinsics, type, rotation_enabled);
  out.huber_threshold = threshold;
}

void camera_model_rd2_from_rotation(camera_model_rd2& out, const double* rotation,
                                    const camera_intrinsics& intrinsics, std::int32_t type,
                                    bool rotation_enabled) {
  std::copy_n(rotation, 9, out.rotation);
  out.intrinsics = with_type(intrinsics, type);
  out.rotation_enabled = rotation_enabled ? 1 : 0;
}

void camera_model_rd2_from_rotation(huber_frame<camera_model_rd2>& out, const double* rotation,
                                    const camera_intrinsics& intrinsics, std::int32_t type,
                                    bool rotation_enabled, double threshold) {
  camera_model_rd2_from_rotation(static_cast<camera_model_rd2&>(out), rotation, intrinsics, type,
                                 rotation_enabled);
  out.huber_threshold = threshold;
}

void average_shared_intrinsics(camera_intrinsics& out, const camera_intrinsics& a,
                               const camera_intrinsics& b, std::int32_t type) {
  out.type = type;
  const auto mean = [&](double camera_intrinsics::*field) {
    // Both inputs of a field are read before it is written, so out may be a or b itself.
    out.*field = (a.*field + b.*field) / 2;
  };
  switch (type) {
    case 2: case 3: mean(&camera_intrinsics::cx); mean(&camera_intrinsics::cy); break;
    case 4: case 5:
      mean(&camera_intrinsics::fx); mean(&camera_intrinsics::fy);
      mean(&camera_intrinsics::cx); mean(&camera_intrinsics::cy);
      break;
    case 8: case 9: mean(&camera_intrinsics::fx); mean(&camera_intrinsics::fy); break;
    // k2 is averaged for types 20 and 21 as well, although their packed parameters carry only k1.
    case 18: case 19: case 20: case 21:
      mean(&camera_intrinsics::fx); mean(&camera_intrinsics::fy);
      mean(&camera_intrinsics::k1); mean(&camera_intrinsics::k2);
      break;
    case 26: case 27: case 28: case 29:
      mean(&camera_intrinsics::k1); mean(&camera_intrinsics::k2);
      break;
    default: break;
  }
}

double image_to_sphere(const camera_model& camera, double x, double y, double* out,
                       const camera_model& reference) {
  return sphere_position(camera.intrinsics, camera.rotation, reference.rotation, x, y, out);
}

double image_to_sphere(const camera_model_rd2& camera, double x, double y, double* out,
                       const camera_model_rd2& reference) {
  return sphere_position(camera.intrinsics, camera.rotation, reference.rotation, x, y, out);
}

void circular_mean_add(double* sums, std::uint64_t& count, const double* angles) {
  // With one azimuth of 3.1 held, adding -3.1 counts as -3.1 + 2 pi = 3.183, so the mean lands
  // near pi instead of at 0.
  accumulate_spherical_mean(sums, angles, count);
}

double circular_mean_add_more(double* sums, std::uint64_t& count, const double* angles) {
  // Tested before anything is added, so a refused call leaves sums and count unchanged.
  if (count == 0)
    throw std::invalid_argument("circular_mean_add_more(): the accumulator holds no position");
  accumulate_spherical_mean(sums, angles, count);
  return sums[1];
}

double point_sum_add(double* sum, const double* point, std::uint64_t& count) {
  sum[0] += point[0];
  sum[1] += point[1];
  ++count;
  return sum[0];
}

double unwrapped_azimuth(const double* v, double a) {
  double elevation, azimuth;
  // The axes are passed in the order z, x, y, which puts y in the polar place and makes the
  // azimuth atan2(v[0], v[2]); the elevation is not used. For v = (1, 0, 0) and a = 2 pi, the
  // azimuth pi / 2 is moved to 5 pi / 2.
  cartesian_to_spherical(v[2], v[0], v[1], elevation, azimuth);
  return wrap_angle_near(azimuth, a);
}

void rotation_2d(double alpha, double* out) {
  const double c = std::cos(alpha), s = std::sin(alpha);
  // For alpha = pi / 2 this is (0, -1, 1, 0) up to rounding, which takes (1, 0) to (0, 1).
  out[0] = c;
  out[1] = -s;
  out[2] = s;
  out[3] = c;
}

}  // namespace panora
