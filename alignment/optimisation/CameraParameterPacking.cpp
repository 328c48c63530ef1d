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
  // The product order must match the incremental Jacobian, which differentiates R(delta) R at
  // delta = 0. The result is extracted from a matrix, so even a zero delta can return another
  // vector for the same rotation. Both inputs are consumed before out is written, so out may be x.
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
  // A frame of type 4 refuses a shared record of type 5: both share the focal and principal point,
  // but one packs four values and the other three, so the columns would not line up.
  if (shared.type == frame_type) return true;
  return shared_parameter_count(frame_type) == 0 && shared.parameter_count() == 0;
}

}  // namespace

// ---- camera_intrinsics -------------------------------------------------------------------

std::uint64_t camera_intrinsics::parameter_count() const {
  return shared_parameter_count(type);
}

bool camera_intrinsics::packing_defined() const {
  // Types that share nothing still count as defined, because writing no value agrees with a count
  // of 0. Values outside 0-29 are refused.
  switch (type) {
    case 12: case 13: case 14: case 15: case 24: case 25: return false;
    default: return type >= 0 && type <= 29;
  }
}

void camera_intrinsics::get_parameters(double* out) const {
  // The order here is the layout that set_parameters reads back, so the two switches must change
  // together. Types 5, 9, 19 and 21 have a common focal and write fx alone: with fx = 100 and fy =
  // 102, type 9 packs 100, and loading it back makes both 100. This differs from camera_model,
  // which packs the mean of the two.
  switch (type) {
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
  // Fields that the type does not pack keep their value; types 20 and 21, for example, leave k2 as
  // it was.
  switch (type) {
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
  // The step is purely additive, as no shared value is a rotation. Each element is read before it
  // is written, so out may be x.
  const std::uint64_t n = parameter_count();
  for (std::uint64_t k = 0; k < n; ++k) out[k] = x[k] + delta[k];
}

// ---- camera_model ------------------------------------------------------------------------

void camera_model::set_rotation_vector(const double* v) {
  std::copy_n(v, 3, rotation_vector);
  // Without incremental steps the Jacobian is taken by the vector itself, which suits the plain
  // addition that plus performs in that mode. Changing the flag therefore calls for loading the
  // vector again.
  if (!incremental_rotation) {
    rodrigues(rotation_vector, rotation, rotation_jacobian);
    return;
  }
  rodrigues(rotation_vector, rotation);
  // d/d delta_k of R(delta) R at 0 is [e_k]x R.
  const double* r = rotation;
  // Filled from the new matrix, so the rodrigues call must come first. With R = identity and c =
  // 0, the nonzero entries are j[11] = r[0] = 1 (entry 3 by the third parameter) and j[19] = -r[0]
  // = -1 (entry 6 by the second).
  double* j = rotation_jacobian;
  for (int c = 0; c < 3; ++c) {
    // Rows 0..2 of R (entries c, 3 + c, 6 + c of each column c).
    j[3 * c + 0] = 0;            j[3 * c + 1] = r[6 + c];     j[3 * c + 2] = -r[3 + c];
    j[3 * (3 + c) + 0] = -r[6 + c]; j[3 * (3 + c) + 1] = 0;   j[3 * (3 + c) + 2] = r[c];
    j[3 * (6 + c) + 0] = r[3 + c];  j[3 * (6 + c) + 1] = -r[c]; j[3 * (6 + c) + 2] = 0;
  }
}

std::uint64_t camera_model::parameter_count() const {
  return per_frame_parameter_count(intrinsics.type) + (rotation_enabled ? 3 : 0);
}

bool camera_model::supports(const camera_intrinsics& shared) const {
  const std::int32_t t = intrinsics.type;
  // The range test comes first, so other types are refused whatever the shared record holds.
  return t >= 0 && t <= 9 && shared_record_fits(t, shared);
}

void camera_model::get_parameters(double* out) const {
  const camera_intrinsics& c = intrinsics;
  std::uint64_t n = 0;
  // n must equal per_frame_parameter_count(type), since set_parameters and plus find the rotation
  // at that offset. A common focal is packed as a mean: type 1 with fx = 100, fy = 102, cx = 5, cy
  // = 6 writes 101, 5, 6 and puts the rotation at out[3]. Types 4, 5, 8 and 9 have no values of
  // their own, so their rotation starts at out[0].
  switch (c.type) {
    case 0: out[0] = c.fx; out[1] = c.fy; out[2] = c.cx; out[3] = c.cy; n = 4; break;
    case 1: out[0] = (c.fx + c.fy) / 2; out[1] = c.cx; out[2] = c.cy; n = 3; break;
    case 2: case 6: out[0] = c.fx; out[1] = c.fy; n = 2; break;
    case 3: case 7: out[0] = (c.fx + c.fy) / 2; n = 1; break;
    default: break;
  }
  if (rotation_enabled) std::copy_n(rotation_vector, 3, out + n);
}

void camera_model::set_parameters(const camera_intrinsics& s, const double* v) {
  camera_intrinsics& c = intrinsics;
  // Values the type shares are copied from s into the frame, so s must already hold its new
  // parameters when the frames are loaded; otherwise they take over the previous ones. Types 6 to
  // 9 leave cx and cy as they were.
  switch (c.type) {
    case 0: c.fx = v[0]; c.fy = v[1]; c.cx = v[2]; c.cy = v[3]; break;
    case 1: c.fx = c.fy = v[0]; c.cx = v[1]; c.cy = v[2]; break;
    case 2: c.cx = s.cx; c.cy = s.cy; c.fx = v[0]; c.fy = v[1]; break;
    case 3: c.cx = s.cx; c.cy = s.cy; c.fx = c.fy = v[0]; break;
    case 4: case 5: c.fx = s.fx; c.fy = s.fy; c.cx = s.cx; c.cy = s.cy; break;
    case 6: c.fx = v[0]; c.fy = v[1]; break;
    case 7: c.fx = c.fy = v[0]; break;
    case 8: case 9: c.fx = s.fx; c.fy = s.fy; break;
    default: break;
  }
  // Goes through set_rotation_vector so that the matrix and its Jacobian follow the new vector.
  if (rotation_enabled) set_rotation_vector(v + per_frame_parameter_count(c.type));
}

void camera_model::plus(const double* x, const double* delta, double* out) const {
  const std::uint64_t n = per_frame_parameter_count(intrinsics.type);
  for (std::uint64_t k = 0; k < n; ++k) out[k] = x[k] + delta[k];
  if (!rotation_enabled) return;
  // Each branch pairs with the Jacobian that set_rotation_vector stores for the same flag; mixing
  // them would make steps disagree with the derivatives.
  if (incremental_rotation) {
    compose_rotation_step(x + n, delta + n, out + n);
  } else {
    for (std::uint64_t k = n; k < n + 3; ++k) out[k] = x[k] + delta[k];
  }
}

// ---- camera_model_rd2 --------------------------------------------------------------------

std::uint64_t camera_model_rd2::parameter_count() const {
  return per_frame_parameter_count(intrinsics.type) + (rotation_enabled ? 3 : 0);
}

bool camera_model_rd2::supports(const camera_intrinsics& shared) const {
  // The list matches the cases of get_parameters and set_parameters below; a new type has to be
  // added in all three.
  switch (intrinsics.type) {
    case 10: case 11: case 16: case 17: case 26: case 27: case 28: case 29:
      return shared_record_fits(intrinsics.type, shared);
    default: return false;
  }
}

void camera_model_rd2::get_parameters(double* out) const {
  const camera_intrinsics& c = intrinsics;
  // A common focal is packed as fx, without averaging. Types 26 to 29 leave out k1 and k2 because
  // the shared record carries them.
  switch (c.type) {
    case 10: out[0] = c.fx; out[1] = c.fy; out[2] = c.cx; out[3] = c.cy; out[4] = c.k1; out[5] = c.k2; break;
    case 11: out[0] = c.fx; out[1] = c.cx; out[2] = c.cy; out[3] = c.k1; out[4] = c.k2; break;
    case 16: out[0] = c.fx; out[1] = c.fy; out[2] = c.k1; out[3] = c.k2; break;
    case 17: out[0] = c.fx; out[1] = c.k1; out[2] = c.k2; break;
    case 26: out[0] = c.fx; out[1] = c.fy; break;
    case 27: out[0] = c.fx; break;
    case 28: out[0] = c.fx; out[1] = c.fy; out[2] = c.cx; out[3] = c.cy; break;
    case 29: out[0] = c.fx; out[1] = c.cx; out[2] = c.cy; break;
    default: break;
  }
  // The vector is derived from the matrix on each call, as this record stores none. A throw from
  // rodrigues_inv comes after the intrinsic values have been written to out.
  if (rotation_enabled) rodrigues_inv(rotation, out + per_frame_parameter_count(c.type));
}

void camera_model_rd2::set_parameters(const camera_intrinsics& s, const double* v) {
  camera_intrinsics& c = intrinsics;
  // Types 26 to 29 take k1 and k2 from s, which must be loaded beforehand. Types 16, 17, 26 and 27
  // keep their cx and cy.
  switch (c.type) {
    case 10: c.fx = v[0]; c.fy = v[1]; c.cx = v[2]; c.cy = v[3]; c.k1 = v[4]; c.k2 = v[5]; break;
    case 11: c.fx = c.fy = v[0]; c.cx = v[1]; c.cy = v[2]; c.k1 = v[3]; c.k2 = v[4]; break;
    case 16: c.fx = v[0]; c.fy = v[1]; c.k1 = v[2]; c.k2 = v[3]; break;
    case 17: c.fx = c.fy = v[0]; c.k1 = v[1]; c.k2 = v[2]; break;
    case 26: c.fx = v[0]; c.fy = v[1]; c.k1 = s.k1; c.k2 = s.k2; break;
    case 27: c.fx = c.fy = v[0]; c.k1 = s.k1; c.k2 = s.k2; break;
    case 28: c.fx = v[0]; c.fy = v[1]; c.cx = v[2]; c.cy = v[3]; c.k1 = s.k1; c.k2 = s.k2; break;
    case 29: c.fx = c.fy = v[0]; c.cx = v[1]; c.cy = v[2]; c.k1 = s.k1; c.k2 = s.k2; break;
    default: break;
  }
  if (rotation_enabled) rodrigues(v + per_frame_parameter_count(c.type), rotation);
}

void camera_model_rd2::plus(const double* x, const double* delta, double* out) const {
  const std::uint64_t n = per_frame_parameter_count(intrinsics.type);
  for (std::uint64_t k = 0; k < n; ++k) out[k] = x[k] + delta[k];
  // There is no additive branch here: rotation steps are composed in front of the current
  // rotation.
  if (rotation_enabled) compose_rotation_step(x + n, delta + n, out + n);
}

// ---- homography_frame --------------------------------------------------------------------

void homography_frame::get_parameters(double* out) const {
  // A disabled homography writes nothing, in line with a parameter_count of 0.
  if (homography_enabled) std::copy_n(homography, 9, out);
}

void homography_frame::set_parameters(const no_shared_camera&, const double* v) {
  if (homography_enabled) std::copy_n(v, 9, homography);
}

void homography_frame::plus(const double* x, const double* delta, double* out) const {
  // All nine entries move independently; the step holds no entry fixed and does not rescale the
  // matrix.
  for (std::uint64_t k = 0; k < parameter_count(); ++k) out[k] = x[k] + delta[k];
}

// ---- homography_frame_rd2 -----------------------------------------------------------------

std::uint64_t homography_frame_rd2::parameter_count() const {
  return per_frame_parameter_count(type) + (homography_enabled ? 9 : 0);
}

void homography_frame_rd2::get_parameters(double* out) const {
  // n is where the homography begins: 2 for type 22, 4 for type 23. An enabled type 23 record thus
  // writes 13 values, with the homography in out[4] to out[12].
  std::uint64_t n = 0;
  if (type == 22) {
    out[0] = k1; out[1] = k2; n = 2;
  } else if (type == 23) {
    out[0] = cx; out[1] = cy; out[2] = k1; out[3] = k2; n = 4;
  }
  if (homography_enabled) std::copy_n(homography, 9, out + n);
}

void homography_frame_rd2::set_parameters(const no_shared_camera&, const double* v) {
  // Reads the layout written by get_parameters. Type 22 does not pack the centre, so cx and cy
  // stay as they were.
  std::uint64_t n = 0;
  if (type == 22) {
    k1 = v[0]; k2 = v[1]; n = 2;
  } else if (type == 23) {
    cx = v[0]; cy = v[1]; k1 = v[2]; k2 = v[3]; n = 4;
  }
  if (homography_enabled) std::copy_n(v + n, 9, homography);
}

void homography_frame_rd2::plus(const double* x, const double* delta, double* out) const {
  for (std::uint64_t k = 0; k < parameter_count(); ++k) out[k] = x[k] + delta[k];
}

}  // namespace panora
