/*
 * Maps rays to image points through a rotation and a cubic fisheye lens, and packs, steps and
 * differentiates the values being estimated. The lens type decides whether a lens group travels in
 * the shared block, in the frame's block or in neither. get_parameters, set_parameters, plus and
 * derivatives must agree on one layout: coefficients, centre, then rotation vector, with absent
 * groups closed up. project and derivatives must also treat the same rays as invisible or near the
 * axis.
 */
#include "alignment/optimisation/FisheyeLensFrame.h"

#include <algorithm>
#include <cmath>

#include "alignment/geometry/RotationMath.h"
#include "alignment/linalg/SmallNumerics.h"

namespace panora {

namespace {

// Row-major r; out must not overlap v, whose elements are read again after out[0] is written.
void rotate(const double* r, const double* v, double* out) {
  out[0] = r[0] * v[0] + r[1] * v[1] + r[2] * v[2];
  out[1] = r[3] * v[0] + r[4] * v[1] + r[5] * v[2];
  out[2] = r[6] * v[0] + r[7] * v[1] + r[8] * v[2];
}

bool in_front(const double* x) { return x[2] > 0; }  // false for NaN as well

}  // namespace

std::uint64_t fisheye_lens::parameter_count() const {
  return std::uint64_t(lens_shared_parameter_count(lens_type));
}

// Without the coefficients the centre moves to the front: type 2 writes cx, cy at 0 and 1.
void fisheye_lens::get_parameters(double* out) const {
  int n = 0;
  if (lens_group_a_shared(lens_type)) {
    std::copy_n(lens, 3, out);
    n = 3;
  }
  if (lens_group_b_shared(lens_type)) std::copy_n(lens + 3, 2, out + n);
}

void fisheye_lens::set_parameters(const double* v) {
  int n = 0;
  if (lens_group_a_shared(lens_type)) {
    std::copy_n(v, 3, lens);
    n = 3;
  }
  if (lens_group_b_shared(lens_type)) std::copy_n(v + n, 2, lens + 3);
}

void fisheye_lens::plus(const double* x, const double* delta, double* out) const {
  for (std::uint64_t k = 0; k < parameter_count(); ++k) out[k] = x[k] + delta[k];
}

// Near the axis rho may be 0, so the centre is returned before the division. With coefficients (0,
// 0, 500), centre (320, 240) and ray (1, 0, 1), t is 0.7854, q is 392.7 and the result is (712.7,
// 240).
void lens_project(const double* lens, const double* ray, double* uv) {
  if (std::fabs(ray[0]) < 0.001 && std::fabs(ray[1]) < 0.001) {
    uv[0] = lens[3];
    uv[1] = lens[4];
    return;
  }
  const double rho = std::sqrt(ray[0] * ray[0] + ray[1] * ray[1]);
  const double t = std::atan2(rho, ray[2]);
  const double q = ((lens[0] * t + lens[1]) * t + lens[2]) * t;
  uv[0] = ray[0] * q / rho + lens[3];
  uv[1] = ray[1] * q / rho + lens[4];
}

std::uint64_t fisheye_lens_frame::parameter_count() const {
  return std::uint64_t(lens_per_frame_parameter_count(lens_type)) + (rotation_enabled ? 3 : 0);
}

// Type 1 with rotation fills 0-2 with the coefficients, 3-4 with the centre and 5-7 with the
// rotation vector.
void fisheye_lens_frame::get_parameters(double* out) const {
  int n = 0;
  if (lens_group_a_per_frame(lens_type)) {
    std::copy_n(lens, 3, out);
    n = 3;
  }
  if (lens_group_b_per_frame(lens_type)) {
    std::copy_n(lens + 3, 2, out + n);
    n += 2;
  }
  if (rotation_enabled) rodrigues_inv(rotation, out + n);
}

// Shared groups are copied into the frame so that project can work from the frame alone; the
// shared record must therefore hold its new values first. Held groups keep the frame's own values.
void fisheye_lens_frame::set_parameters(const fisheye_lens& shared, const double* v) {
  int n = 0;
  if (lens_group_a_per_frame(lens_type)) {
    std::copy_n(v, 3, lens);
    n = 3;
  } else if (lens_group_a_shared(lens_type)) {
    std::copy_n(shared.lens, 3, lens);
  }
  if (lens_group_b_per_frame(lens_type)) {
    std::copy_n(v + n, 2, lens + 3);
    n += 2;
  } else if (lens_group_b_shared(lens_type)) {
    std::copy_n(shared.lens + 3, 2, lens + 3);
  }
  if (rotation_enabled) rodrigues(v + n, rotation);
}

void fisheye_lens_frame::plus(const double* x, const double* delta, double* out) const {
  const std::uint64_t n = std::uint64_t(lens_per_frame_parameter_count(lens_type));
  for (std::uint64_t k = 0; k < n; ++k) out[k] = x[k] + delta[k];
  if (!rotation_enabled) return;
  // Rotation vectors do not add, so the step is composed as a matrix and turned back into a
  // vector. The step's side must match the generators in derivatives.
  double rx[9], rd[9], rn[9];
  rodrigues(x + n, rx);
  rodrigues(delta + n, rd);
  matrix3x3_multiply(rd, rx, rn);
  rodrigues_inv(rn, out + n);
}

bool fisheye_lens_frame::project(const double* ray, double* uv) const {
  double X[3];
  rotate(rotation, ray, X);
  if (!in_front(X)) return false;
  lens_project(lens, X, uv);
  return true;
}

// A null js, jf or jp skips that block; ss and fs are the distances in doubles between the u row
// and the v row.
void fisheye_lens_frame::derivatives(const double* ray, const double* ray_dlon,
                                     const double* ray_dlat, double* js, std::uint64_t ss,
                                     double* jf, std::uint64_t fs, double* jp) const {
  double X[3];
  rotate(rotation, ray, X);
  const int a_frame = lens_group_a_per_frame(lens_type), b_frame = lens_group_b_per_frame(lens_type);
  const int a_shared = lens_group_a_shared(lens_type), b_shared = lens_group_b_shared(lens_type);
  const std::uint64_t n = std::uint64_t(a_frame + b_frame);
  // Derivatives of (u, v) by the five lens values and by X (2 x 3).
  double dlens[2][5] = {{0, 0, 0, 1, 0}, {0, 0, 0, 0, 1}};
  double P[6] = {0, 0, 0, 0, 0, 0};
  const bool visible = in_front(X);
  // Clearing the two centre entries makes all derivatives zero, as P and the rest already are.
  // Near the axis they stay 1 while P stays 0, because lens_project returns the bare centre there.
  if (!visible) {
    dlens[0][3] = dlens[1][4] = 0;
  } else if (!(std::fabs(X[0]) < 0.001 && std::fabs(X[1]) < 0.001)) {
    const double rho = std::sqrt(X[0] * X[0] + X[1] * X[1]);
    const double t = std::atan2(rho, X[2]);
    const double c0 = lens[0], c1 = lens[1], c2 = lens[2];
    const double q = ((c0 * t + c1) * t + c2) * t;
    // Derivative of the cubic q by the angle t.
    const double dq = (3 * c0 * t + 2 * c1) * t + c2;
    const double ux = X[0] / rho, uy = X[1] / rho;
    dlens[0][0] = ux * t * t * t; dlens[0][1] = ux * t * t; dlens[0][2] = ux * t;
    dlens[1][0] = uy * t * t * t; dlens[1][1] = uy * t * t; dlens[1][2] = uy * t;
    // g = q / rho; u = X1 g, v = X2 g.
    const double g = q / rho;
    const double denominator = rho * rho + X[2] * X[2];
    const double drho[3] = {ux, uy, 0};
    double dg[3];
    for (int j = 0; j < 3; ++j) {
      // Derivative of atan2(rho, X3); for j == 2 the drho term vanishes and -rho / denominator
      // remains.
      const double dt = (X[2] * drho[j] - (j == 2 ? rho : 0)) / denominator;
      dg[j] = dq * dt / rho - q * drho[j] / (rho * rho);
    }
    // Product rule on X1 g and X2 g. For X = (1, 0, 1) and coefficients (0, 0, 500), g is 392.7
    // and dg[0] is 250 - 392.7 = -142.7, so P[0] is 250.
    for (int j = 0; j < 3; ++j) {
      P[j] = (j == 0 ? g : 0) + X[0] * dg[j];
      P[3 + j] = (j == 1 ? g : 0) + X[1] * dg[j];
    }
  }
  for (int row = 0; row < 2; ++row) {
    if (jf) {
      double* out = jf + row * fs;
      int c = 0;
      if (a_frame) for (int k = 0; k < 3; ++k) out[c++] = dlens[row][k];
      if (b_frame) for (int k = 3; k < 5; ++k) out[c++] = dlens[row][k];
    }
    if (js) {
      double* out = js + row * ss;
      int c = 0;
      if (a_shared) for (int k = 0; k < 3; ++k) out[c++] = dlens[row][k];
      if (b_shared) for (int k = 3; k < 5; ++k) out[c++] = dlens[row][k];
    }
  }
  if (rotation_enabled && jf) {
    // The generators are the cross products of the unit axes with X: the change of the rotated ray
    // under a small rotation applied after the frame's own.
    const double g0[3] = {0, -X[2], X[1]}, g1[3] = {X[2], 0, -X[0]}, g2[3] = {-X[1], X[0], 0};
    const double* gens[3] = {g0, g1, g2};
    for (int k = 0; k < 3; ++k) {
      jf[n + k] = P[0] * gens[k][0] + P[1] * gens[k][1] + P[2] * gens[k][2];
      jf[fs + n + k] = P[3] * gens[k][0] + P[4] * gens[k][1] + P[5] * gens[k][2];
    }
  }
  if (jp) {
    // The rotation is linear, so turning the ray's angle derivatives gives those of X; P then
    // carries them to the image as a row-major 2 x 2 block, u before v.
    double Xl[3], Xb[3];
    rotate(rotation, ray_dlon, Xl);
    rotate(rotation, ray_dlat, Xb);
    jp[0] = P[0] * Xl[0] + P[1] * Xl[1] + P[2] * Xl[2];
    jp[1] = P[0] * Xb[0] + P[1] * Xb[1] + P[2] * Xb[2];
    jp[2] = P[3] * Xl[0] + P[4] * Xl[1] + P[5] * Xl[2];
    jp[3] = P[3] * Xb[0] + P[4] * Xb[1] + P[5] * Xb[2];
  }
}

}  // namespace panora
