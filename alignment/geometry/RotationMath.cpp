/*
 * Small matrix kernels on flat row-major arrays, together with conversions between rotation
 * vectors and rotation matrices. Several kernels build their result in a local array and copy it
 * out last, which lets the output be one of the inputs; those that write directly say so where it
 * matters. rodrigues builds a matrix, and optionally its derivatives, from an axis scaled by its
 * angle, and rodrigues_inv goes back. The levelling function at the end finds a turn as such a
 * vector and passes it to rodrigues.
 */
#include "alignment/geometry/RotationMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "alignment/geometry/HomographyEstimators.h"

namespace panora {
namespace {

constexpr double kPi = 3.141592653589793;

// Flips only the sign bit, so 0 becomes -0 and no rounding takes place. memcpy gives access to the
// bits without breaking the aliasing rules.
double negated(double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  bits ^= 0x8000000000000000ull;
  std::memcpy(&v, &bits, sizeof bits);
  return v;
}

double determinant3(const double* m) {
  return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[3] * (m[1] * m[8] - m[2] * m[7]) +
         m[6] * (m[1] * m[5] - m[2] * m[4]);
}

// [v]x, the cross-product matrix: [v]x w = v x w.
void cross_matrix(const double* v, double* out) {
  out[0] = 0; out[1] = -v[2]; out[2] = v[1];
  out[3] = v[2]; out[4] = 0; out[5] = -v[0];
  out[6] = -v[1]; out[7] = v[0]; out[8] = 0;
}

}  // namespace

double* matrix3x3_multiply(const double* a, const double* b, double* out) {
  // The local array allows out to be a or b, whose entries are needed until the last element is
  // computed.
  double t[9];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      t[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
  std::copy_n(t, 9, out);
  return out;
}

void matrix3x3_transpose(const double* src, double* dst) {
  double t[9];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) t[3 * j + i] = src[3 * i + j];
  std::copy_n(t, 9, dst);
}

void matrix3x3_inverse(const double* m, double* out) {
  const double det = determinant3(m);
  double adj[9];
  adjugate_3x3(m, adj);
  // m must not be singular, since the determinant divides each entry untested.
  for (int i = 0; i < 9; ++i) out[i] = adj[i] / det;
}

double matrix2x2_determinant(const double* m) { return m[0] * m[3] - m[2] * m[1]; }

void matrix2x2_inverse(const double* m, double* out) {
  const double det = m[0] * m[3] - m[2] * m[1];
  // All four entries are read before the first write, so out may be m. For 1, 2, 3, 4 the
  // determinant is -2 and the result -2, 1, 1.5, -0.5.
  const double a = m[0], b = m[1], c = m[2], d = m[3];
  out[0] = d / det;
  out[1] = -b / det;
  out[2] = -c / det;
  out[3] = a / det;
}

void matrix3x3_first_column(const double* m, double* out) {
  out[0] = m[0];
  out[1] = m[3];
  out[2] = m[6];
}

// Only the chosen column of dst is written; its other entries keep their values.
void negate_column3(const double* src, double* dst, int column) {
  for (int i = 0; i < 3; ++i) dst[3 * i + column] = negated(src[3 * i + column]);
}

void negate_column3(const double* src, std::uint64_t src_stride, double* dst,
                    std::uint64_t dst_stride) {
  // Strides count elements: 3 walks down a column of a 3x3 matrix, 1 runs along a row.
  for (std::uint64_t i = 0; i < 3; ++i) dst[i * dst_stride] = negated(src[i * src_stride]);
}

void matrix3x3_right_multiply_rows(double* p, const double* m) {
  for (int i = 0; i < 3; ++i) {
    // The row is saved because its entries are overwritten while still needed. m must not overlap
    // p, whose rows change during the loop.
    const double r[3] = {p[3 * i], p[3 * i + 1], p[3 * i + 2]};
    for (int j = 0; j < 3; ++j) p[3 * i + j] = r[0] * m[j] + r[1] * m[3 + j] + r[2] * m[6 + j];
  }
}

void row_vector_matrix_multiply(const double* v, std::uint64_t count, const double* m,
                                std::uint64_t n, double* out) {
  // out is cleared and then accumulated, so it must not overlap v or m; a count of 0 leaves zeros.
  std::fill_n(out, n, 0.0);
  // Full groups of four go through the unrolled loop and the rest through the plain one: n = 10
  // gives blocked = 8 and two single columns.
  const std::uint64_t blocked = n - n % 4;
  for (std::uint64_t i = 0; i < count; ++i) {
    const double vi = v[i];
    const double* row = m + i * n;
    std::uint64_t j = 0;
    for (; j < blocked; j += 4) {
      out[j] += vi * row[j];
      out[j + 1] += vi * row[j + 1];
      out[j + 2] += vi * row[j + 2];
      out[j + 3] += vi * row[j + 3];
    }
    for (; j < n; ++j) out[j] += vi * row[j];
  }
}

void dense_matrix_right_multiply_rows(dense_matrix<double>& a, const dense_matrix<double>& m) {
  const std::uint64_t n = a.cols();
  if (m.rows() != n || m.cols() != n)
    throw std::invalid_argument(
        "dense_matrix_right_multiply_rows(): the matrix is not square of the row length");
  // A separate row is needed because the multiplication clears its output before reading the
  // vector.
  std::vector<double> scratch(n);
  for (std::uint64_t i = 0; i < a.rows(); ++i) {
    row_vector_matrix_multiply(a.data() + i * n, n, m.data(), n, scratch.data());
    std::copy(scratch.begin(), scratch.end(), a.data() + i * n);
  }
}

void matrix6x6_vector_multiply(const double* m, const double* v, double* out) {
  double t[6];
  for (int i = 0; i < 6; ++i) {
    double sum = 0;
    for (int j = 0; j < 6; ++j) sum += m[6 * i + j] * v[j];
    t[i] = sum;
  }
  std::copy_n(t, 6, out);
}

// Computes diag(a) m diag(b) and returns the scaled bottom-right entry. Each entry depends only on
// its own place in m, so out may be m, but it must not overlap a or b.
double matrix3x3_scale_rows_columns(const double* a, const double* m, const double* b, double* out) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out[3 * i + j] = a[i] * m[3 * i + j] * b[j];
  return out[8];
}

dense_matrix<double> matrix_view_3x3(double* data) { return dense_matrix<double>::view(data, 3, 3); }

double determinant(const dense_matrix<double>& m) {
  if (m.rows() != m.cols())
    throw std::runtime_error("determinant can be only calculated for square matrices");
  // Only orders 2 and 3 are handled; another square size reaches the final throw.
  if (m.rows() == 2) return m(0, 0) * m(1, 1) - m(0, 1) * m(1, 0);
  if (m.rows() == 3) return determinant3(m.data());
  throw std::runtime_error("yet to implement");
}

void rodrigues(const double* r, double* out, double* jacobian) {
  const double t2 = r[0] * r[0] + r[1] * r[1] + r[2] * r[2];
  const double t = std::sqrt(t2);
  // R = I + a [r]x + b [r]x^2 with a = sin t / t and b = (1 - cos t) / t^2; da and db are
  // their derivatives divided by t (d a / d r_k = da r_k).
  double a, b, da, db;
  if (t < 1e-6) {
    // Near zero the closed forms would divide 0 by 0, so the leading series terms replace them.
    // The derivatives of a and b, -t/3 and -t/12, leave -1/3 and -1/12 once divided by t.
    a = 1 - t2 / 6;
    b = 0.5 - t2 / 24;
    da = -1.0 / 3;
    db = -1.0 / 12;
  } else {
    const double s = std::sin(t), c = std::cos(t);
    a = s / t;
    b = (1 - c) / t2;
    da = (c - a) / t2;
    db = (a - 2 * b) / t2;
  }
  double k[9], k2[9];
  cross_matrix(r, k);
  matrix3x3_multiply(k, k, k2);
  double rot[9];
  // For r = (0, 0, pi/2), a = 2/pi makes entries 1 and 3 equal to -1 and 1, and the squared term
  // cancels the first two ones of the identity: a quarter turn about z.
  for (int i = 0; i < 9; ++i) rot[i] = a * k[i] + b * k2[i];
  rot[0] += 1;
  rot[4] += 1;
  rot[8] += 1;
  if (jacobian) {
    for (int axis = 0; axis < 3; ++axis) {
      double e[3] = {0, 0, 0};
      e[axis] = 1;
      double ek[9], p1[9], p2[9];
      cross_matrix(e, ek);
      matrix3x3_multiply(ek, k, p1);
      matrix3x3_multiply(k, ek, p2);
      // This is the product rule on a K + b K^2, where the derivative of K^2 is E K + K E. Row i
      // of the 9x3 result belongs to matrix entry i, column axis to r[axis].
      for (int i = 0; i < 9; ++i)
        jacobian[3 * i + axis] =
            da * r[axis] * k[i] + a * ek[i] + db * r[axis] * k2[i] + b * (p1[i] + p2[i]);
    }
  }
  // Copying last allows out to be r, which the derivative loop still reads.
  std::copy_n(rot, 9, out);
}

void rodrigues_inv(const double* m, double* out) {
  const double tr = m[0] + m[4] + m[8];
  // The trace of a rotation is 1 + 2 cos(theta), so c is the cosine. Slight rounding beyond 1 or
  // -1 is accepted and avoids acos, because 1 - c * c is then negative.
  const double c = (tr - 1) * 0.5;
  if (c > 1.0001 || c < -1.0001)
    throw std::runtime_error("rodrigues_inv(): Input is NOT a rotation matrix");
  double k;
  // R minus its transpose is 2 sin(theta) times the cross matrix of the axis, so theta / (2
  // sin(theta)) scales its entries to the rotation vector. The test keeps the sine away from zero.
  if (1 - c * c > 1e-10) {
    const double theta = std::acos(c);
    k = theta * 0.5 / std::sin(theta);
  } else if (tr > 0) {
    // Close to the identity this replaces theta / (2 sin(theta)); at trace 3 it gives exactly the
    // limit 1/2.
    k = 3 / (tr + 3);
  } else {
    // Near a half turn the axis comes from the diagonal (R = 2 n n^T - I); rounding can take
    // a diagonal entry just below -1, whose root is then taken as 0.
    const double theta = kPi - std::sqrt(std::fabs(2 * c + 2));
    double r[3] = {theta * std::sqrt(std::max(0.0, m[0] * 0.5 + 0.5)),
                   theta * std::sqrt(std::max(0.0, m[4] * 0.5 + 0.5)),
                   theta * std::sqrt(std::max(0.0, m[8] * 0.5 + 0.5))};
    // The roots supply magnitudes only. These sums have the signs of the products xy, yz and xz,
    // and the branches flip the component that disagrees with the others. For the axis (1, -1, 0)
    // / sqrt(2), a = -2 and b = g = 0, so x is flipped; the opposite axis describes the same half
    // turn.
    const double a = m[1] + m[3], b = m[5] + m[7], g = m[2] + m[6];
    if (a == 0 && b == 0 && g < 0)
      r[2] = -r[2];
    else if (a == 0 && g == 0 && b < 0)
      r[1] = -r[1];
    else if (b == 0 && g == 0 && a < 0)
      r[0] = -r[0];
    else if (a < 0 && b < 0)
      r[1] = -r[1];
    else if (a < 0 && g < 0)
      r[0] = -r[0];
    else if (a >= 0 && b < 0 && g < 0)
      r[2] = -r[2];
    out[0] = r[0];
    out[1] = r[1];
    out[2] = r[2];
    return;
  }
  // For a quarter turn about z, k = pi/4 and m[3] - m[1] = 2, giving pi/2 as the third component.
  out[0] = k * (m[7] - m[5]);
  out[1] = k * (m[2] - m[6]);
  out[2] = k * (m[3] - m[1]);
}

// Builds the rotation that carries u, or -u if the group's y axes mostly oppose it, onto the
// reference's y axis. u is expected to have unit length, and reference must index an existing
// matrix.
void rotation_onto_reference_up(double* out, std::uint64_t count, const double* rotations,
                                std::uint64_t reference, const double* u) {
  std::uint64_t plus = 0, minus = 0;
  for (std::uint64_t k = 0; k < count; ++k) {
    const double* r = rotations + 9 * k;
    const double d = u[0] * r[1] + u[1] * r[4] + u[2] * r[7];
    // Second columns within 60 degrees of u or of -u vote; those closer to perpendicular abstain.
    // A tie keeps the sign of u.
    if (d > 0.5) ++plus;
    if (d < -0.5) ++minus;
  }
  double v[3] = {u[0], u[1], u[2]};
  if (plus < minus) v[0] = -v[0], v[1] = -v[1], v[2] = -v[2];
  const double* ref = rotations + 9 * reference;
  const double y[3] = {ref[1], ref[4], ref[7]};
  // The order v x y makes the turn run from v to y: v = (1, 0, 0) and y = (0, 1, 0) give the axis
  // (0, 0, 1) and a quarter turn.
  const double axis[3] = {v[1] * y[2] - v[2] * y[1], v[2] * y[0] - v[0] * y[2],
                          v[0] * y[1] - v[1] * y[0]};
  const double dot = v[0] * y[0] + v[1] * y[1] + v[2] * y[2];
  const double length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
  double rv[3];
  if (length < 1e-12) {
    // u already lies along the reference's y axis (a level group: no turn), or against it
    // (a half turn about the reference's x axis, which is perpendicular to y).
    if (dot >= 0) {
      rv[0] = rv[1] = rv[2] = 0;
    } else {
      const double x[3] = {ref[0], ref[3], ref[6]};
      const double xl = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
      for (int i = 0; i < 3; ++i) rv[i] = kPi * x[i] / xl;
    }
  } else {
    // Rounding can push the dot product of unit vectors just past 1, where acos would return a
    // value that is not a number.
    const double angle = std::acos(std::clamp(dot, -1.0, 1.0));
    for (int i = 0; i < 3; ++i) rv[i] = angle * axis[i] / length;
  }
  rodrigues(rv, out);
}

}  // namespace panora
