// Projections of the frame kinds and their exact derivatives by the shared values, the frame's
// own values and the structure point, in the column order of the records' packing.
#include <cstdint>
#include <initializer_list>

#include "alignment/optimisation/CameraRecords.h"
#include "alignment/optimisation/MotionControl.h"
#include "alignment/optimisation/PointMappingKernels.h"

namespace panora {

namespace {

// Takes r by rows. out must not be v, because out[0] is stored before v[0] is read for the later
// rows.
void rotate(const double* r, const double* v, double* out) {
  out[0] = r[0] * v[0] + r[1] * v[1] + r[2] * v[2];
  out[1] = r[3] * v[0] + r[4] * v[1] + r[5] * v[2];
  out[2] = r[6] * v[0] + r[7] * v[1] + r[8] * v[2];
}

// Writes values into one of the two rows of a strided output, if the output exists.
void put(double* j, std::uint64_t stride, int row, std::initializer_list<double> values) {
  // A null output makes the call do nothing, so the type switches below can list shared and frame
  // rows without testing the pointers.
  if (!j) return;
  // Columns past the given values keep their contents; the rotation or homography columns are
  // filled separately.
  double* p = j + row * stride;
  for (double v : values) *p++ = v;
}

// The two rows of the 2 x 3 P times a 3-vector, into column col of a strided output.
void put_column(double* j, std::uint64_t stride, std::uint64_t col, const double* p,
                const double* v) {
  double out[2];
  multiply_2x3_vector(p, v, out);
  j[col] = out[0];
  j[stride + col] = out[1];
}

// Point block: column 0 = P (dX / dlon), column 1 = P (dX / dlat).
void put_point_block(double* jp, const double* p, const double* x_dlon, const double* x_dlat) {
  // The point block is packed with a fixed stride of 2, unlike the shared and frame blocks.
  if (!jp) return;
  double a[2], b[2];
  multiply_2x3_vector(p, x_dlon, a);
  multiply_2x3_vector(p, x_dlat, b);
  jp[0] = a[0];
  jp[1] = b[0];
  jp[2] = a[1];
  jp[3] = b[1];
}

}  // namespace

// ---- camera_model ------------------------------------------------------------------------

void camera_model::project(const double* ray, double* uv, bool as_reference) const {
  const double fx = intrinsics.fx, fy = intrinsics.fy, cx = intrinsics.cx, cy = intrinsics.cy;
  double x[3];
  // For the reference frame the ray is already in camera coordinates and the rotation is ignored.
  // derivatives needs the same flag as project, or it describes a different mapping.
  if (as_reference) {
    x[0] = ray[0]; x[1] = ray[1]; x[2] = ray[2];
  } else {
    rotate(rotation, ray, x);
  }
  uv[0] = fx * x[0] / x[2] + cx;
  uv[1] = fy * x[1] / x[2] + cy;
}

// Rotates the ray and its two angular derivatives, then builds P, the change of the pixel per
// change of the rotated ray. The intrinsic columns come directly from the normalised point; the
// rotation and point columns are P times a 3-vector.
void camera_model::derivatives(const double* ray, const double* ray_dlon, const double* ray_dlat,
                               double* js, std::uint64_t ss, double* jf, std::uint64_t fs,
                               double* jp, bool as_reference) const {
  const double fx = intrinsics.fx, fy = intrinsics.fy;
  const std::int32_t type = intrinsics.type;
  double X[3], Xl[3], Xb[3];
  if (as_reference) {
    for (int k = 0; k < 3; ++k) { X[k] = ray[k]; Xl[k] = ray_dlon[k]; Xb[k] = ray_dlat[k]; }
  } else {
    rotate(rotation, ray, X);
    rotate(rotation, ray_dlon, Xl);
    rotate(rotation, ray_dlat, Xb);
  }
  const double x = X[0] / X[2], y = X[1] / X[2];
  // The third column follows from dividing by X[2]. With fx = fy = 1000 and X = (1, 2, 2), x = 0.5
  // and y = 1, so the rows are (500, 0, -250) and (0, 500, -500).
  const double P[6] = {fx / X[2], 0, -fx * x / X[2], 0, fy / X[2], -fy * y / X[2]};
  // Within a block the focal columns come before the principal point. Two focal values need
  // separate columns, {x, 0} over {0, y}; a single one moves both image axes and has the one
  // column x over y. Whether a value goes to jf or js must agree with the per-frame and shared
  // counts of the type.
  switch (type) {
    case 0: put(jf, fs, 0, {x, 0, 1, 0}); put(jf, fs, 1, {0, y, 0, 1}); break;
    case 1: put(jf, fs, 0, {x, 1, 0}); put(jf, fs, 1, {y, 0, 1}); break;
    case 2:
      put(jf, fs, 0, {x, 0}); put(jf, fs, 1, {0, y});
      put(js, ss, 0, {1, 0}); put(js, ss, 1, {0, 1});
      break;
    case 3:
      put(jf, fs, 0, {x}); put(jf, fs, 1, {y});
      put(js, ss, 0, {1, 0}); put(js, ss, 1, {0, 1});
      break;
    case 4: put(js, ss, 0, {x, 0, 1, 0}); put(js, ss, 1, {0, y, 0, 1}); break;
    case 5: put(js, ss, 0, {x, 1, 0}); put(js, ss, 1, {y, 0, 1}); break;
    case 6: put(jf, fs, 0, {x, 0}); put(jf, fs, 1, {0, y}); break;
    case 7: put(jf, fs, 0, {x}); put(jf, fs, 1, {y}); break;
    case 8: put(js, ss, 0, {x, 0}); put(js, ss, 1, {0, y}); break;
    case 9: put(js, ss, 0, {x}); put(js, ss, 1, {y}); break;
    default: break;
  }
  if (rotation_enabled && jf) {
    // Rotation follows the frame's own intrinsics: type 1 has 1 + 2 = 3 of them, so rotation takes
    // columns 3 to 5, while type 4 has none and rotation starts at column 0. The stride fs must
    // leave room for these three.
    const std::uint64_t c0 = per_frame_parameter_count(type);
    for (int k = 0; k < 3; ++k) {
      if (as_reference) {
        // The reference projection does not depend on the rotation, so its derivative is zero. The
        // zeros are stored explicitly because nothing here clears the buffer beforehand.
        jf[c0 + k] = 0;
        jf[fs + c0 + k] = 0;
        continue;
      }
      // rotation_jacobian holds nine rows of three: row 3 * i + j is the derivative of rotation
      // entry (i, j) by the three rotation parameters. Summing over j with the unrotated ray gives
      // the change of the rotated ray for parameter k.
      double g[3];
      for (int i = 0; i < 3; ++i)
        g[i] = rotation_jacobian[3 * (3 * i) + k] * ray[0] +
               rotation_jacobian[3 * (3 * i + 1) + k] * ray[1] +
               rotation_jacobian[3 * (3 * i + 2) + k] * ray[2];
      put_column(jf, fs, c0 + k, P, g);
    }
  }
  put_point_block(jp, P, Xl, Xb);
}

// ---- camera_model_rd2 --------------------------------------------------------------------

void camera_model_rd2::project(const double* ray, double* uv) const {
  const double fx = intrinsics.fx, fy = intrinsics.fy, cx = intrinsics.cx, cy = intrinsics.cy, k1 = intrinsics.k1, k2 = intrinsics.k2;
  double X[3];
  rotate(rotation, ray, X);
  const double p[2] = {X[0] / X[2], X[1] / X[2]};
  const double k[2] = {k1, k2};
  double d[2];
  // Distortion acts on the normalised point, before focal length and principal point, so k1 and k2
  // do not depend on the pixel scale.
  radial_distortion(p, k, d);
  uv[0] = fx * d[0] + cx;
  uv[1] = fy * d[1] + cy;
}

void camera_model_rd2::derivatives(const double* ray, const double* ray_dlon,
                                      const double* ray_dlat, double* js, std::uint64_t ss,
                                      double* jf, std::uint64_t fs, double* jp) const {
  const double fx = intrinsics.fx, fy = intrinsics.fy, k1 = intrinsics.k1, k2 = intrinsics.k2;
  const std::int32_t type = intrinsics.type;
  double X[3], Xl[3], Xb[3];
  rotate(rotation, ray, X);
  rotate(rotation, ray_dlon, Xl);
  rotate(rotation, ray_dlat, Xb);
  const double x = X[0] / X[2], y = X[1] / X[2];
  const double r2 = x * x + y * y, r4 = r2 * r2;
  const double s = 1 + k1 * r2 + k2 * r4;
  const double sp = k1 + 2 * k2 * r2;
  // a, b, c form the symmetric derivative of the distorted point by the undistorted one. For x =
  // 1, y = 2, k1 = 0.1, k2 = 0.01: s = 1.75 and sp = 0.2, so a = 2.15, b = 0.8, c = 3.35.
  const double a = s + 2 * x * x * sp, b = 2 * x * y * sp, c = s + 2 * y * y * sp;
  // P chains that 2 x 2 with the perspective divide. X[2] changes x and y together, hence the sums
  // in the third column.
  const double P[6] = {fx * a / X[2], fx * b / X[2], -fx * (x * a + y * b) / X[2],
                       fy * b / X[2], fy * c / X[2], -fy * (x * b + y * c) / X[2]};
  const double xs = x * s, ys = y * s;
  const double f = fx;
  // Types 10, 11, 16 and 17 estimate distortion per frame, after focal and principal point. Types
  // 28, 29, 26 and 27 have the same leading columns but take distortion from the shared block
  // below.
  switch (type) {
    case 10:
      put(jf, fs, 0, {xs, 0, 1, 0, fx * x * r2, fx * x * r4});
      put(jf, fs, 1, {0, ys, 0, 1, fy * y * r2, fy * y * r4});
      break;
    case 28: put(jf, fs, 0, {xs, 0, 1, 0}); put(jf, fs, 1, {0, ys, 0, 1}); break;
    case 11:
      put(jf, fs, 0, {xs, 1, 0, f * x * r2, f * x * r4});
      put(jf, fs, 1, {ys, 0, 1, f * y * r2, f * y * r4});
      break;
    case 29: put(jf, fs, 0, {xs, 1, 0}); put(jf, fs, 1, {ys, 0, 1}); break;
    case 16:
      put(jf, fs, 0, {xs, 0, fx * x * r2, fx * x * r4});
      put(jf, fs, 1, {0, ys, fy * y * r2, fy * y * r4});
      break;
    case 26: put(jf, fs, 0, {xs, 0}); put(jf, fs, 1, {0, ys}); break;
    case 17:
      put(jf, fs, 0, {xs, f * x * r2, f * x * r4});
      put(jf, fs, 1, {ys, f * y * r2, f * y * r4});
      break;
    case 27: put(jf, fs, 0, {xs}); put(jf, fs, 1, {ys}); break;
    default: break;
  }
  if (type >= 26 && type <= 29) {
    // The second row scales with fy. One-focal types use fx for it, which matches project as long
    // as fx and fy are equal.
    const double q = (type == 26 || type == 28) ? fy : fx;
    put(js, ss, 0, {fx * x * r2, fx * x * r4});
    put(js, ss, 1, {q * y * r2, q * y * r4});
  }
  if (rotation_enabled && jf) {
    const std::uint64_t c0 = per_frame_parameter_count(type);
    // These are the cross products of the three camera axes with X: the change of X under a small
    // rotation applied after the current one. Unlike camera_model, no stored rotation derivative
    // is read.
    const double g0[3] = {0, -X[2], X[1]}, g1[3] = {X[2], 0, -X[0]}, g2[3] = {-X[1], X[0], 0};
    put_column(jf, fs, c0, P, g0);
    put_column(jf, fs, c0 + 1, P, g1);
    put_column(jf, fs, c0 + 2, P, g2);
  }
  put_point_block(jp, P, Xl, Xb);
}

// ---- homography_frame --------------------------------------------------------------------

void homography_frame::project(const double* point, double* uv) const {
  const double* h = homography;
  const double w = h[6] * point[0] + h[7] * point[1] + h[8];
  uv[0] = (h[0] * point[0] + h[1] * point[1] + h[2]) / w;
  uv[1] = (h[3] * point[0] + h[4] * point[1] + h[5]) / w;
}

void homography_frame::derivatives(const double* point, double* jf, std::uint64_t fs,
                               double* jp) const {
  // With the homography disabled, jf is left untouched even if it is given; the point block is
  // still written.
  projective_jacobians(homography, point, homography_enabled ? jf : nullptr, fs, jp, 2);
}

// ---- homography_frame_rd2 -----------------------------------------------------------------

void homography_frame_rd2::project(const double* point, double* uv) const {
  const double* h = homography;
  const double w = h[6] * point[0] + h[7] * point[1] + h[8];
  const double p[2] = {(h[0] * point[0] + h[1] * point[1] + h[2]) / w,
                       (h[3] * point[0] + h[4] * point[1] + h[5]) / w};
  const double k[2] = {k1, k2};
  double d[2];
  // The homography maps to coordinates centred on the principal point, so cx and cy are added
  // after the distortion.
  radial_distortion(p, k, d);
  uv[0] = d[0] + cx;
  uv[1] = d[1] + cy;
}

void homography_frame_rd2::derivatives(const double* point, double* jf, std::uint64_t fs,
                                      double* jp) const {
  const double* h = homography;
  const double w = h[6] * point[0] + h[7] * point[1] + h[8];
  const double p[2] = {(h[0] * point[0] + h[1] * point[1] + h[2]) / w,
                       (h[3] * point[0] + h[4] * point[1] + h[5]) / w};
  const double k[2] = {k1, k2};
  double D[4], kj[4];
  // D is needed for both the homography and the point columns, kj for the distortion columns; both
  // are taken at the mapped point p, not at the input point.
  radial_distortion_jacobians(p, k, D, kj);
  // Type 22 has two leading columns, k1 and k2. Type 23 has four, with cx and cy first; their
  // derivatives are 1 and 0 because the offset is added last.
  if (type == 22) {
    put(jf, fs, 0, {kj[0], kj[1]});
    put(jf, fs, 1, {kj[2], kj[3]});
  } else if (type == 23) {
    put(jf, fs, 0, {1, 0, kj[0], kj[1]});
    put(jf, fs, 1, {0, 1, kj[2], kj[3]});
  }
  double entries[18], pj[4];
  const bool with_entries = homography_enabled && jf;
  // The undistorted derivatives go to packed local arrays, since both of their rows are needed to
  // form each row of the result.
  projective_jacobians(h, point, with_entries ? entries : nullptr, 9, jp ? pj : nullptr, 2);
  if (with_entries) {
    const std::uint64_t c0 = per_frame_parameter_count(type);
    for (int k = 0; k < 9; ++k) {
      // D times the 2 x 9 entries block. The nine columns start after the frame's own values, at
      // column 2 for type 22 and column 4 for type 23.
      jf[c0 + k] = D[0] * entries[k] + D[1] * entries[9 + k];
      jf[fs + c0 + k] = D[2] * entries[k] + D[3] * entries[9 + k];
    }
  }
  // The same chain for the point: D times pj, which was filled above under this same condition.
  if (jp) {
    jp[0] = D[0] * pj[0] + D[1] * pj[2];
    jp[1] = D[0] * pj[1] + D[1] * pj[3];
    jp[2] = D[2] * pj[0] + D[3] * pj[2];
    jp[3] = D[2] * pj[1] + D[3] * pj[3];
  }
}

}  // namespace panora
