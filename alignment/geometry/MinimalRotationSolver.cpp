/*
 * Recovers focal lengths and rotations from three point pairs by eliminating one unknown at a
 * time. The points are normalised into the result, then reduced to dot products, from which each
 * pair of points gives one equation in x and y, the squared normalised focal lengths of images 1
 * and 2. A determinant removes x, and its roots supply y. A first loop collects positive (x, y)
 * pairs, and a second turns each into a rotation. The count is published last, so entries at or
 * beyond it carry no meaning.
 */
#include "alignment/geometry/MinimalRotationSolver.h"

#include <cmath>
#include <stdexcept>

#include "alignment/geometry/RotationMath.h"
#include "alignment/linalg/FixedDegreePolynomials.h"
#include "alignment/linalg/Svd.h"

namespace panora {
namespace {

// Polynomials in y, constant term first.
struct poly {
  // Six slots hold degrees 0 to 5. Slots above degree stay zero, and addition and subtraction rely
  // on this when they read the shorter operand up to the longer one's degree.
  double c[6] = {};
  int degree = 0;
};

poly make(double c0) {
  poly p;
  p.c[0] = c0;
  return p;
}
// The number of arguments fixes the degree even when the last one is zero, so degree is an upper
// bound: make(3, 0) has degree 1.
poly make(double c0, double c1) {
  poly p = make(c0);
  p.c[1] = c1;
  p.degree = 1;
  return p;
}
poly make(double c0, double c1, double c2) {
  poly p = make(c0, c1);
  p.c[2] = c2;
  p.degree = 2;
  return p;
}

poly operator*(const poly& a, const poly& b) {
  poly r;
  r.degree = a.degree + b.degree;
  // The angle equations keep every product at degree 5 or below.
  if (r.degree > 5) throw std::logic_error("polynomial degree above 5");
  for (int i = 0; i <= a.degree; ++i)
    for (int j = 0; j <= b.degree; ++j) r.c[i + j] += a.c[i] * b.c[j];
  return r;
}

poly operator-(const poly& a, const poly& b) {
  poly r;
  r.degree = a.degree > b.degree ? a.degree : b.degree;
  for (int i = 0; i <= r.degree; ++i) r.c[i] = a.c[i] - b.c[i];
  return r;
}

poly operator+(const poly& a, const poly& b) {
  poly r;
  r.degree = a.degree > b.degree ? a.degree : b.degree;
  for (int i = 0; i <= r.degree; ++i) r.c[i] = a.c[i] + b.c[i];
  return r;
}

double evaluate(const poly& p, double y) {
  double v = 0;
  // Horner's scheme from the highest term down: 1 + 2y + 3y^2 at y = 2 runs 3, 8, 17.
  for (int i = p.degree; i >= 0; --i) v = v * y + p.c[i];
  return v;
}

// The scalar invariants of three 2-D points: squared lengths and pairwise dot products.
struct invariants {
  double len2[3];
  double dot[3][3];
};

invariants invariants_of(const double* points) {
  invariants v;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      v.dot[i][j] = points[2 * i] * points[2 * j] + points[2 * i + 1] * points[2 * j + 1];
  for (int i = 0; i < 3; ++i) v.len2[i] = v.dot[i][i];
  return v;
}

// One angle equation as alpha(y) x^2 + beta(y) x + gamma(y).
struct equation {
  poly alpha, beta, gamma;
};

// Equates the squared sines of the angle between rays i and j in both images. For image 1 that is
// (ca + da x) / ((len2[i] + x)(len2[j] + x)), and likewise for image 2 in y; cross-multiplying
// gives the three coefficients. With points (1, 0) and (0, 1) in both images, da = 2 and ca = 1,
// so the equation is (1 + 2y)x^2 - 2y^2 x - y^2 = 0, which x = y satisfies.
equation angle_equation(const invariants& a, const invariants& b, int i, int j) {
  const double da = a.len2[i] + a.len2[j] - 2 * a.dot[i][j];       // |a_i - a_j|^2
  const double ca = a.len2[i] * a.len2[j] - a.dot[i][j] * a.dot[i][j];  // (a_i x a_j)^2
  const double db = b.len2[i] + b.len2[j] - 2 * b.dot[i][j];
  const double cb = b.len2[i] * b.len2[j] - b.dot[i][j] * b.dot[i][j];
  const poly alpha = make(cb, db);
  const poly product = make(b.len2[i] * b.len2[j], b.len2[i] + b.len2[j], 1);
  equation e;
  e.alpha = alpha;
  e.beta = alpha * make(a.len2[i] + a.len2[j]) - make(da) * product;
  e.gamma = alpha * make(a.len2[i] * a.len2[j]) - make(ca) * product;
  return e;
}

double determinant3(const double* m) {
  return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
         m[2] * (m[3] * m[7] - m[4] * m[6]);
}

}  // namespace

void minimal_rotation_solver(rotation_focal_solution& result, const double* p1, const double* p2,
                             const double* p3, const double* q1, const double* q2,
                             const double* q3, double c, double d, const double* e,
                             const double* f) {
  result.count = 0;
  const double* p[3] = {p1, p2, p3};
  const double* q[3] = {q1, q2, q3};
  for (int i = 0; i < 3; ++i) {
    result.a[2 * i] = (p[i][0] - e[0]) / c;
    result.a[2 * i + 1] = (p[i][1] - e[1]) / c;
    result.b[2 * i] = (q[i][0] - f[0]) / d;
    result.b[2 * i + 1] = (q[i][1] - f[1]) / d;
  }
  try {
    const invariants ia = invariants_of(result.a);
    const invariants ib = invariants_of(result.b);
    const equation eq[3] = {angle_equation(ia, ib, 0, 1), angle_equation(ia, ib, 0, 2),
                            angle_equation(ia, ib, 1, 2)};
    // The rows (alpha, beta, gamma) share a root x only where their determinant vanishes.
    const poly det = eq[0].alpha * (eq[1].beta * eq[2].gamma - eq[2].beta * eq[1].gamma) -
                     eq[0].beta * (eq[1].alpha * eq[2].gamma - eq[2].alpha * eq[1].gamma) +
                     eq[0].gamma * (eq[1].alpha * eq[2].beta - eq[2].alpha * eq[1].beta);
    // Changing the sign of every coefficient leaves the roots where they were.
    for (int i = 0; i < 6; ++i) result.coefficients[i] = -det.c[i];
    quintic_roots(result.coefficients, result.root_real, result.root_imag);

    std::uint64_t count = 0;
    double x_of[10], y_of[10];
    for (int r = 0; r < 5; ++r) {
      const double re = result.root_real[r], im = result.root_imag[r];
      // Rounding can give a real root a tiny imaginary part, so the test is relative: 2 + 1e-7i
      // passes, 2 + 1e-5i does not.
      if (!(im == 0 || std::fabs(re) > 1e6 * std::fabs(im))) continue;
      const double y = re;
      // A focal length must be positive; the finder's unfilled slots come back as 0.
      if (!(y > 0)) continue;
      // An x that solves all three equations also solves their sum, so a single quadratic is
      // solved for each y.
      const poly sa = eq[0].alpha + eq[1].alpha + eq[2].alpha;
      const poly sb = eq[0].beta + eq[1].beta + eq[2].beta;
      const poly sg = eq[0].gamma + eq[1].gamma + eq[2].gamma;
      const double coefficients[3] = {evaluate(sg, y), evaluate(sb, y), evaluate(sa, y)};
      double xr[2], xi[2];
      int real_roots;
      try {
        real_roots = quadratic_roots_real(coefficients, xr, xi);
      } catch (const std::runtime_error&) {
        // Only this y is dropped; an exception caught by the outer handler would discard every
        // solution.
        continue;
      }
      if (real_roots != 2) continue;
      // Five roots with two x values each give at most 10 solutions, the capacity of the result
      // arrays.
      for (int k = 0; k < 2 && count < 10; ++k) {
        if (!(xr[k] > 0)) continue;
        x_of[count] = xr[k];
        y_of[count] = y;
        // Multiplying by the normalising length returns to pixels: x = 1.44 with c = 1000 gives
        // 1200.
        result.focal1[count] = std::sqrt(xr[k]) * c;
        result.focal2[count] = std::sqrt(y) * d;
        ++count;
      }
    }

    for (std::uint64_t s = 0; s < count; ++s) {
      const double fa = std::sqrt(x_of[s]), fb = std::sqrt(y_of[s]);
      double m[9] = {};
      for (int j = 0; j < 3; ++j) {
        const double u[3] = {result.a[2 * j], result.a[2 * j + 1], fa};
        const double v[3] = {result.b[2 * j], result.b[2 * j + 1], fb};
        const double lu = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
        const double lv = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        // Sums the outer products v u^T of the unit rays. Dividing by both lengths gives the three
        // pairs equal weight, however far a point lies from the centre.
        for (int r = 0; r < 3; ++r)
          for (int k = 0; k < 3; ++k) m[3 * r + k] += v[r] * u[k] / (lu * lv);
      }
      double u[9], sv[3], vt[9];
      // A failed decomposition gives no rotation: the whole sample yields nothing.
      if (!svd3x3(m, u, sv, vt)) throw std::runtime_error("svd3x3 failed");
      const double du = determinant3(u), dv = determinant3(vt);
      // When the determinants differ in sign, U times Vt would be a reflection. Negating the third
      // column of U makes the determinant positive, as a rotation requires.
      if ((du > 0 && dv < 0) || (du < 0 && dv > 0)) negate_column3(u, u, 2);
      double* rotation = result.rotation[s];
      for (int i = 0; i < 9; ++i) rotation[i] = u[i];
      matrix3x3_right_multiply_rows(rotation, vt);
    }
    result.count = count;
  } catch (...) {
    result.count = 0;
  }
}

}  // namespace panora
