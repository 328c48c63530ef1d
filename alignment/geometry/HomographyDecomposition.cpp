#include "alignment/geometry/HomographyDecomposition.h"

#include <cmath>

#include "alignment/linalg/DenseMatrix.h"
#include "alignment/linalg/Svd.h"

namespace panora {
namespace {

// g = diag(1/f_a, 1/f_a, 1) h diag(f_b, f_b, 1).
void focal_normalised(const double* h, double f_a, double f_b, double* g) {
  const double row[3] = {1 / f_a, 1 / f_a, 1}, column[3] = {f_b, f_b, 1};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) g[3 * i + j] = h[3 * i + j] * row[i] * column[j];
}

double determinant3(const double* m) {
  return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
         m[2] * (m[3] * m[7] - m[4] * m[6]);
}

// The rotation nearest to m: U V^T of its decomposition, with U's last column negated when U
// and V have determinants of opposite sign. False when the decomposition fails or, with a
// tolerance, when its smallest singular value falls below tolerance times the largest.
bool nearest_rotation(const double* m, double* rotation, double tolerance) {
  double u[9], s[3], vt[9];
  if (!svd3x3(m, u, s, vt)) return false;
  if (!(s[0] > 0) || s[2] < tolerance * s[0]) return false;
  if (determinant3(u) * determinant3(vt) < 0)
    for (int i = 0; i < 3; ++i) u[3 * i + 2] = -u[3 * i + 2];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      rotation[3 * i + j] = u[3 * i] * vt[j] + u[3 * i + 1] * vt[3 + j] + u[3 * i + 2] * vt[6 + j];
  return true;
}

// Scales the focal lengths by the square roots of the squared factors and forms the rotation
// of the homography normalised by them; the outputs change only on success.
bool finish(const double* h, double& f_a, double& f_b, double a2, double b2, double* rotation,
            double tolerance) {
  const double fa = f_a * std::sqrt(a2), fb = f_b * std::sqrt(b2);
  double m[9], r[9];
  focal_normalised(h, fa, fb, m);
  if (!nearest_rotation(m, r, tolerance)) return false;
  f_a = fa;
  f_b = fb;
  for (int i = 0; i < 9; ++i) rotation[i] = r[i];
  return true;
}

// -n / d when n and d have opposite signs.
bool opposite_ratio(double n, double d, double& out) {
  if (!((n < 0 && d > 0) || (n > 0 && d < 0))) return false;
  out = -n / d;
  return true;
}

}  // namespace

h_matrix_2d& centre_h_matrix_2d(h_matrix_2d& out, const h_matrix_2d& h, const double* centre_a,
                                const double* centre_b) {
  double m[9];
  for (int i = 0; i < 9; ++i) m[i] = h.params[i];
  for (int i = 0; i < 3; ++i)
    m[3 * i + 2] = m[3 * i] * centre_b[0] + m[3 * i + 1] * centre_b[1] + m[3 * i + 2];
  for (int j = 0; j < 3; ++j) {
    m[j] -= centre_a[0] * m[6 + j];
    m[3 + j] -= centre_a[1] * m[6 + j];
  }
  out.type = h.type;
  for (int i = 0; i < 9; ++i) out.params[i] = m[i];
  return out;
}

bool focal_rotation_from_homography(const double* h, double& f_a, double& f_b, double* rotation) {
  double g[9];
  focal_normalised(h, f_a, f_b, g);
  // Columns c_k of G; with A = diag(x1, x1, 1), x1 = 1/a^2, and x2 = b^2, x3 = x1 x2:
  // <c_k, c_l>_A = x1 p_kl + q_kl must vanish for k != l, b^2 |c_0|_A^2 = |c_2|_A^2,
  // b^2 |c_1|_A^2 = |c_2|_A^2 and |c_0|_A = |c_1|_A.
  const auto p = [&](int k, int l) { return g[k] * g[l] + g[3 + k] * g[3 + l]; };
  const auto q = [&](int k, int l) { return g[6 + k] * g[6 + l]; };
  dense_matrix<double> a(6, 3);
  double rhs[6];
  const double rows[6][4] = {
      {p(0, 1), 0, 0, -q(0, 1)},
      {p(0, 2), 0, 0, -q(0, 2)},
      {p(1, 2), 0, 0, -q(1, 2)},
      {-p(2, 2), q(0, 0), p(0, 0), q(2, 2)},
      {-p(2, 2), q(1, 1), p(1, 1), q(2, 2)},
      {p(0, 0) - p(1, 1), 0, 0, q(1, 1) - q(0, 0)},
  };
  for (int i = 0; i < 6; ++i) {
    for (int j = 0; j < 3; ++j) a(i, j) = rows[i][j];
    rhs[i] = rows[i][3];
  }
  truncated_svd<double> d(a, 0.0);
  if (d.failed || d.s[2] < 1e-6) return false;
  // x = V diag(1/s) U^T rhs.
  double y[3], x[3] = {0, 0, 0};
  for (int k = 0; k < 3; ++k) {
    double t = 0;
    for (int i = 0; i < 6; ++i) t += d.u(i, k) * rhs[i];
    y[k] = t / d.s[k];
  }
  for (int j = 0; j < 3; ++j)
    for (int k = 0; k < 3; ++k) x[j] += d.vt(k, j) * y[k];
  if (!(x[0] > 0) || !(x[1] > 0)) return false;
  return finish(h, f_a, f_b, 1 / x[0], x[1], rotation, 0.0);
}

bool focal_rotation_from_homography_closed_form(const double* h, double& f_a, double& f_b,
                                                double* rotation) {
  double g[9];
  focal_normalised(h, f_a, f_b, g);
  double b2 = 0, a2 = 0;
  // Rows of diag(1/a, 1/a, 1) G diag(b, b, 1) orthogonal and rows 0, 1 of equal length.
  const bool have_b =
      opposite_ratio(g[2] * g[5], g[0] * g[3] + g[1] * g[4], b2) ||
      opposite_ratio(g[2] * g[2] - g[5] * g[5], g[0] * g[0] + g[1] * g[1] - g[3] * g[3] - g[4] * g[4],
                     b2) ||
      opposite_ratio(g[2] * g[8], g[0] * g[6] + g[1] * g[7], b2) ||
      opposite_ratio(g[5] * g[8], g[3] * g[6] + g[4] * g[7], b2);
  // Its columns likewise, for a^2.
  const bool have_a =
      opposite_ratio(g[0] * g[1] + g[3] * g[4], g[6] * g[7], a2) ||
      opposite_ratio(g[0] * g[0] + g[3] * g[3] - g[1] * g[1] - g[4] * g[4], g[6] * g[6] - g[7] * g[7],
                     a2) ||
      opposite_ratio(g[0] * g[2] + g[3] * g[5], g[6] * g[8], a2) ||
      opposite_ratio(g[1] * g[2] + g[4] * g[5], g[7] * g[8], a2);
  if (!have_a || !have_b) return false;
  return finish(h, f_a, f_b, a2, b2, rotation, 1e-8);
}

}  // namespace panora
