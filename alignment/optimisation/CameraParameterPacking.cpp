// Packing of the camera and plane records into the adjuster's flat parameter vector, the
// inverse loads, and the per-block parameter update.
#include <algorithm>
#include <cstring>

#include "alignment/geometry/RotationMath.h"
#include "alignment/optimisation/CameraRecords.h"
#include "alignment/optimisation/MotionControl.h"

namespace panora {

namespace {

// R(delta) R(x), written back as a rotation vector: the small rotation in front.
void compose_rotation_step(const double* x, const double* delta, double* out) {
  double rx[9], rd[9], rn[9];
  rodrigues(x, rx);
  rodrigues(delta, rd);
  matrix3x3_multiply(rd, rx, rn);
  rodrigues_inv(rn, out);
}

// A frame's derivative kernel writes the shared columns of its own type, so a shared record
// with values must have the frame's type; with no shared values on either side any pairing
// is consistent.
bool shared_record_fits(std::int32_t frame_type, const camera_intrinsics& shared) {
  if (shared.motion_type == frame_type) return true;
  return shared_parameter_count(frame_type) == 0 && shared.parameter_count() == 0;
}

}  // namespace

// ---- camera_intrinsics -------------------------------------------------------------------

std::uint64_t camera_intrinsics::parameter_count() const {
  return shared_parameter_count(motion_type);
}

bool camera_intrinsics::packing_defined() const {
  switch (motion_type) {
    case 12: case 13: case 14: case 15: case 24: case 25: return false;
    default: return motion_type >= 0 && motion_type <= 29;
  }
}

void camera_intrinsics::get_parameters(double* out) const {
  switch (motion_type) {
    case 2: case 3: out[0] = cx; out[1] = cy; break;
    case 4: out[0] = fx; out[1] = fy; out[2] = cx; out[3] = cy; break;
    case 5: out[0] = fx; out[1] = cx; out[2] = cy; break;
    case 8: out[0] = fx; out[1] = fy; break;
    case 9: out[0] = fx; break;
    case 18: out[0] = fx; out[1] = fy; out[2] = k1; out[3] = k2; break;
    case 19: out[0] = fx; out[1] = k1; out[2] = k2; break;
    case 20: out[0] = fx; out[1] = fy; out[2] = k1; break;
    case 21: out[0] = fx; out[1] = k1; break;
    case 26: case 27: case 28: case 29: out[0] = k1; out[1] = k2; break;
    default: break;
  }
}

void camera_intrinsics::set_parameters(const double* v) {
  switch (motion_type) {
    case 2: case 3: cx = v[0]; cy = v[1]; break;
    case 4: fx = v[0]; fy = v[1]; cx = v[2]; cy = v[3]; break;
    case 5: fx = fy = v[0]; cx = v[1]; cy = v[2]; break;
    case 8: fx = v[0]; fy = v[1]; break;
    case 9: fx = fy = v[0]; break;
    case 18: fx = v[0]; fy = v[1]; k1 = v[2]; k2 = v[3]; break;
    case 19: fx = fy = v[0]; k1 = v[1]; k2 = v[2]; break;
    case 20: fx = v[0]; fy = v[1]; k1 = v[2]; break;
    case 21: fx = fy = v[0]; k1 = v[1]; break;
    case 26: case 27: case 28: case 29: k1 = v[0]; k2 = v[1]; break;
    default: break;
  }
}

void camera_intrinsics::plus(const double* x, const double* delta, double* out) const {
  const std::uint64_t n = parameter_count();
  for (std::uint64_t k = 0; k < n; ++k) out[k] = x[k] + delta[k];
}

// ---- camera_model ------------------------------------------------------------------------

void camera_model::set_rotation_vector(const double* v) {
  std::copy_n(v, 3, rotation_vector);
  if (!incremental_rotation) {
    rodrigues(rotation_vector, rotation, rotation_derivatives);
    return;
  }
  rodrigues(rotation_vector, rotation);
  // d/d delta_k of R(delta) R at 0 is [e_k]x R.
  const double* r = rotation;
  double* j = rotation_derivatives;
  for (int c = 0; c < 3; ++c) {
    // Rows 0..2 of R (entries c, 3 + c, 6 + c of each column c).
    j[3 * c + 0] = 0;            j[3 * c + 1] = r[6 + c];     j[3 * c + 2] = -r[3 + c];
    j[3 * (3 + c) + 0] = -r[6 + c]; j[3 * (3 + c) + 1] = 0;   j[3 * (3 + c) + 2] = r[c];
    j[3 * (6 + c) + 0] = r[3 + c];  j[3 * (6 + c) + 1] = -r[c]; j[3 * (6 + c) + 2] = 0;
  }
}

std::uint64_t camera_model::parameter_count() const {
  return per_frame_parameter_count(motion_type) + (estimate_rotation ? 3 : 0);
}

bool camera_model::supports(const camera_intrinsics& shared) const {
  return motion_type >= 0 && motion_type <= 9 && shared_record_fits(motion_type, shared);
}

void camera_model::get_parameters(double* out) const {
  std::uint64_t n = 0;
  switch (motion_type) {
    case 0: out[0] = fx; out[1] = fy; out[2] = cx; out[3] = cy; n = 4; break;
    case 1: out[0] = (fx + fy) / 2; out[1] = cx; out[2] = cy; n = 3; break;
    case 2: case 6: out[0] = fx; out[1] = fy; n = 2; break;
    case 3: case 7: out[0] = (fx + fy) / 2; n = 1; break;
    default: break;
  }
  if (estimate_rotation) std::copy_n(rotation_vector, 3, out + n);
}

void camera_model::set_parameters(const camera_intrinsics& shared, const double* v) {
  switch (motion_type) {
    case 0: fx = v[0]; fy = v[1]; cx = v[2]; cy = v[3]; break;
    case 1: fx = fy = v[0]; cx = v[1]; cy = v[2]; break;
    case 2: cx = shared.cx; cy = shared.cy; fx = v[0]; fy = v[1]; break;
    case 3: cx = shared.cx; cy = shared.cy; fx = fy = v[0]; break;
    case 4: case 5: fx = shared.fx; fy = shared.fy; cx = shared.cx; cy = shared.cy; break;
    case 6: fx = v[0]; fy = v[1]; break;
    case 7: fx = fy = v[0]; break;
    case 8: case 9: fx = shared.fx; fy = shared.fy; break;
    default: break;
  }
  if (estimate_rotation) set_rotation_vector(v + per_frame_parameter_count(motion_type));
}

void camera_model::plus(const double* x, const double* delta, double* out) const {
  const std::uint64_t n = per_frame_parameter_count(motion_type);
  for (std::uint64_t k = 0; k < n; ++k) out[k] = x[k] + delta[k];
  if (!estimate_rotation) return;
  if (incremental_rotation) {
    compose_rotation_step(x + n, delta + n, out + n);
  } else {
    for (std::uint64_t k = n; k < n + 3; ++k) out[k] = x[k] + delta[k];
  }
}

// ---- radial_camera_model -----------------------------------------------------------------

std::uint64_t radial_camera_model::parameter_count() const {
  return per_frame_parameter_count(motion_type) + (estimate_rotation ? 3 : 0);
}

bool radial_camera_model::supports(const camera_intrinsics& shared) const {
  switch (motion_type) {
    case 10: case 11: case 16: case 17: case 26: case 27: case 28: case 29:
      return shared_record_fits(motion_type, shared);
    default: return false;
  }
}

void radial_camera_model::get_parameters(double* out) const {
  switch (motion_type) {
    case 10: out[0] = fx; out[1] = fy; out[2] = cx; out[3] = cy; out[4] = k1; out[5] = k2; break;
    case 11: out[0] = fx; out[1] = cx; out[2] = cy; out[3] = k1; out[4] = k2; break;
    case 16: out[0] = fx; out[1] = fy; out[2] = k1; out[3] = k2; break;
    case 17: out[0] = fx; out[1] = k1; out[2] = k2; break;
    case 26: out[0] = fx; out[1] = fy; break;
    case 27: out[0] = fx; break;
    case 28: out[0] = fx; out[1] = fy; out[2] = cx; out[3] = cy; break;
    case 29: out[0] = fx; out[1] = cx; out[2] = cy; break;
    default: break;
  }
  if (estimate_rotation) rodrigues_inv(rotation, out + per_frame_parameter_count(motion_type));
}

void radial_camera_model::set_parameters(const camera_intrinsics& shared, const double* v) {
  switch (motion_type) {
    case 10: fx = v[0]; fy = v[1]; cx = v[2]; cy = v[3]; k1 = v[4]; k2 = v[5]; break;
    case 11: fx = fy = v[0]; cx = v[1]; cy = v[2]; k1 = v[3]; k2 = v[4]; break;
    case 16: fx = v[0]; fy = v[1]; k1 = v[2]; k2 = v[3]; break;
    case 17: fx = fy = v[0]; k1 = v[1]; k2 = v[2]; break;
    case 26: fx = v[0]; fy = v[1]; k1 = shared.k1; k2 = shared.k2; break;
    case 27: fx = fy = v[0]; k1 = shared.k1; k2 = shared.k2; break;
    case 28: fx = v[0]; fy = v[1]; cx = v[2]; cy = v[3]; k1 = shared.k1; k2 = shared.k2; break;
    case 29: fx = fy = v[0]; cx = v[1]; cy = v[2]; k1 = shared.k1; k2 = shared.k2; break;
    default: break;
  }
  if (estimate_rotation) rodrigues(v + per_frame_parameter_count(motion_type), rotation);
}

void radial_camera_model::plus(const double* x, const double* delta, double* out) const {
  const std::uint64_t n = per_frame_parameter_count(motion_type);
  for (std::uint64_t k = 0; k < n; ++k) out[k] = x[k] + delta[k];
  if (estimate_rotation) compose_rotation_step(x + n, delta + n, out + n);
}

// ---- planar_frame ------------------------------------------------------------------------

void planar_frame::get_parameters(double* out) const {
  if (estimate_homography) std::copy_n(homography, 9, out);
}

void planar_frame::set_parameters(const no_shared_camera&, const double* v) {
  if (estimate_homography) std::copy_n(v, 9, homography);
}

void planar_frame::plus(const double* x, const double* delta, double* out) const {
  for (std::uint64_t k = 0; k < parameter_count(); ++k) out[k] = x[k] + delta[k];
}

// ---- radial_planar_frame -----------------------------------------------------------------

std::uint64_t radial_planar_frame::parameter_count() const {
  return per_frame_parameter_count(motion_type) + (estimate_homography ? 9 : 0);
}

void radial_planar_frame::get_parameters(double* out) const {
  std::uint64_t n = 0;
  if (motion_type == 22) {
    out[0] = k1; out[1] = k2; n = 2;
  } else if (motion_type == 23) {
    out[0] = cx; out[1] = cy; out[2] = k1; out[3] = k2; n = 4;
  }
  if (estimate_homography) std::copy_n(homography, 9, out + n);
}

void radial_planar_frame::set_parameters(const no_shared_camera&, const double* v) {
  std::uint64_t n = 0;
  if (motion_type == 22) {
    k1 = v[0]; k2 = v[1]; n = 2;
  } else if (motion_type == 23) {
    cx = v[0]; cy = v[1]; k1 = v[2]; k2 = v[3]; n = 4;
  }
  if (estimate_homography) std::copy_n(v + n, 9, homography);
}

void radial_planar_frame::plus(const double* x, const double* delta, double* out) const {
  for (std::uint64_t k = 0; k < parameter_count(); ++k) out[k] = x[k] + delta[k];
}

}  // namespace panora
