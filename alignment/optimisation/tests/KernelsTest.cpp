// The block kernels and point-mapping kernels against brute-force sums written here.
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <stdexcept>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "alignment/linalg/DenseMatrix.h"
#include "alignment/linalg/tests/DenseLiterals.h"
#include "alignment/optimisation/DenseKernels.h"
#include "alignment/optimisation/HuberCost.h"
#include "alignment/optimisation/PointMappingKernels.h"

namespace panora {
namespace {

using test::matrix;
using test::vec;

// Feeds the kernels repeatable random arrays or small hand-picked ones, all row-major, and
// compares the results with plain loops, finite differences or worked values. random_values and
// transpose_product provide inputs and references for the raw-pointer kernels, while the elements
// overloads flatten dense_matrix and dense_vector results so that a whole output compares at once.
// Several outputs are prefilled with a marker such as 99, 7 or 42, which tells overwriting apart
// from accumulating and shows entries that must stay untouched.
std::vector<double> random_values(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-2, 2);
  std::vector<double> v(n);
  for (double& x : v) x = u(rng);
  return v;
}

// A^T B by three nested sums.
std::vector<double> transpose_product(const std::vector<double>& a, const std::vector<double>& b,
                                      std::size_t r, std::size_t n, std::size_t m) {
  // Starting from zeroes covers r = 0: the innermost loop never runs and the result is an n x m
  // zero matrix.
  std::vector<double> c(n * m, 0.0);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < m; ++j)
      for (std::size_t k = 0; k < r; ++k) c[i * m + j] += a[k * n + i] * b[k * m + j];
  return c;
}

TEST(DenseKernels, ProductsMatchNestedSums) {
  // With r = 0 the inputs are empty, yet the kernels must still replace the 99s with zeroes. The
  // sizes 1, 2 and 5 cover a single row, an even and an odd row count.
  for (std::size_t r : {0u, 1u, 2u, 5u}) {
    SCOPED_TRACE(r);
    const std::size_t n = 3, m = 4;
    const auto a = random_values(r * n, 1), b = random_values(r * m, 2), v = random_values(r, 3);
    std::vector<double> c(n * m, 99.0), s(n * n, 99.0), y(n, 99.0);
    matrix_transpose_multiply(a.data(), b.data(), c.data(), r, n, m);
    const auto expected = transpose_product(a, b, r, n, m);
    for (std::size_t k = 0; k < c.size(); ++k) EXPECT_NEAR(c[k], expected[k], 1e-12);
    gram_matrix(a.data(), r, n, s.data());
    const auto gram = transpose_product(a, a, r, n, n);
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < n; ++j) {
        EXPECT_NEAR(s[i * n + j], gram[i * n + j], 1e-12);
        EXPECT_EQ(s[i * n + j], s[j * n + i]);  // mirrored bit for bit
      }
    matrix_transpose_vector_multiply(a.data(), r, n, v.data(), y.data());
    // The vector is passed as an r x 1 matrix, so the same reference serves for A^T v.
    const auto aty = transpose_product(a, v, r, n, 1);
    for (std::size_t k = 0; k < n; ++k) EXPECT_NEAR(y[k], aty[k], 1e-12);
  }
}

TEST(DenseKernels, AccumulatingKernelsAddToWhatIsThere) {
  const auto a = random_values(2 * 3, 4), b = random_values(2 * 4, 5), j = random_values(4, 6);
  std::vector<double> c(12, 0.0), s(4, 0.0);
  transpose_multiply_accumulate_2rows(a.data(), b.data(), c.data(), 3, 4);
  // The second call adds to the first one's result, hence the factor 2 below; a kernel that
  // overwrote its output would give the product just once.
  transpose_multiply_accumulate_2rows(a.data(), b.data(), c.data(), 3, 4);
  const auto once = transpose_product(a, b, 2, 3, 4);
  for (std::size_t k = 0; k < 12; ++k) EXPECT_NEAR(c[k], 2 * once[k], 1e-12);
  gram_accumulate_2x2(j.data(), s.data());
  gram_accumulate_2x2(j.data(), s.data());
  const auto jj = transpose_product(j, j, 2, 2, 2);
  for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(s[k], 2 * jj[k], 1e-12);
  EXPECT_EQ(s[1], s[2]);

  std::vector<double> y = random_values(6, 7), before = y, u = random_values(2, 8),
                      w = random_values(3, 9);
  // The sizes follow y here, whereas outer_product_accumulate takes them last. Both treat y as a
  // row-major 2 x 3 matrix and apply u w^T to it.
  outer_product_subtract(y.data(), 2, 3, u.data(), w.data());
  for (std::size_t i = 0; i < 2; ++i)
    for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(y[i * 3 + k], before[i * 3 + k] - u[i] * w[k], 1e-14);
  // Adding the same product back must restore y, up to the rounding of one subtraction and one
  // addition.
  outer_product_accumulate(y.data(), u.data(), w.data(), 2, 3);
  for (std::size_t k = 0; k < 6; ++k) EXPECT_NEAR(y[k], before[k], 1e-14);
}

TEST(DenseKernels, FormsReadWhatTheyShould) {
  const std::size_t n = 4;
  auto s = random_values(n * n, 10);
  // Copies the upper triangle into the lower one, because the full double sum below agrees with a
  // form that reads only the upper triangle just when s is symmetric.
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < i; ++j) s[i * n + j] = s[j * n + i];
  const auto v = random_values(n, 11);
  double expected = 0;
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) expected += v[i] * s[i * n + j] * v[j];
  EXPECT_NEAR(symmetric_quadratic_form(s.data(), n, v.data()), expected, 1e-12);
  // The lower triangle is never read.
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < i; ++j) s[i * n + j] = 1e300;
  EXPECT_NEAR(symmetric_quadratic_form(s.data(), n, v.data()), expected, 1e-12);
  // An empty sum is 0, whatever the pointers hold.
  EXPECT_EQ(symmetric_quadratic_form(s.data(), 0, v.data()), 0);

  const auto a = random_values(6, 12), w = random_values(2, 13), x = random_values(3, 14);
  double bf = 0;
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j) bf += w[i] * a[3 * i + j] * x[j];
  EXPECT_NEAR(bilinear_form(a.data(), 2, 3, w.data(), x.data()), bf, 1e-12);
  EXPECT_EQ(bilinear_form(a.data(), 0, 3, w.data(), x.data()), 0);

  // A quadratic form depends only on the sum of the two off-diagonal entries: 5 + (-1) in m equals
  // 2 + 2 in sym, so both matrices must give the same value.
  const double m[4] = {2, 5, -1, 3}, sym[4] = {2, 2, 2, 3}, p[2] = {0.7, -1.3};
  EXPECT_NEAR(quadratic_form_2x2(m, p), quadratic_form_2x2(sym, p), 1e-14);
  // By hand: 0.98 - 3.64 + 5.07 = 2.41, the middle factor 4 being the two off-diagonal 2s
  // together.
  EXPECT_NEAR(quadratic_form_2x2(sym, p), 2 * 0.49 + 4 * 0.7 * -1.3 + 3 * 1.69, 1e-14);

  dense_vector<double> d1(3), d2(3);
  for (int k = 0; k < 3; ++k) {
    d1[k] = k + 1;
    d2[k] = 2 - k;
  }
  // The vectors are (1, 2, 3) and (2, 1, 0). Small integers are exact in double, so equality can
  // be tested without a tolerance.
  EXPECT_EQ(dot_product(d1, d2), 2 + 2 + 0);
}

TEST(DenseKernels, MatrixVectorAndMatrixProducts) {
  const auto a = random_values(2 * 5, 15), b = random_values(5 * 3, 16), v = random_values(5, 17);
  // Prefilled with 7 because both products must overwrite their output rather than add to it.
  std::vector<double> out(2, 7.0), c(6, 7.0);
  matrix_vector_multiply(a.data(), v.data(), out.data(), 2, 5);
  matrix_multiply(a.data(), b.data(), c.data(), 2, 5, 3);
  for (int i = 0; i < 2; ++i) {
    double s = 0;
    for (int k = 0; k < 5; ++k) s += a[5 * i + k] * v[k];
    EXPECT_NEAR(out[i], s, 1e-12);
    for (int j = 0; j < 3; ++j) {
      double t = 0;
      for (int k = 0; k < 5; ++k) t += a[5 * i + k] * b[3 * k + j];
      EXPECT_NEAR(c[3 * i + j], t, 1e-12);
    }
  }
}

// Two pointers do not convert to double, so the braces select the iterator-range constructor,
// which copies element_count() values in storage order.
std::vector<double> elements(const dense_matrix<double>& m) {
  return {m.data(), m.data() + m.element_count()};
}

std::vector<double> elements(const dense_vector<double>& v) {
  return {v.data(), v.data() + v.size()};
}

// The members over A = [1 2 3; 4 5 6], against products worked out by hand.
TEST(DenseMatrixMembers, ProductsAndFormsOfASmallMatrix) {
  const dense_matrix<double> a = matrix(2, 3, {1, 2, 3, 4, 5, 6});

  dense_vector<double> y2 = vec({99, 99});
  // Row by row: 1 - 3 = -2 and 4 - 6 = -2.
  a.times_vector(vec({1, 0, -1}), y2);
  EXPECT_EQ(elements(y2), (std::vector<double>{-2, -2}));

  dense_matrix<double> c22 = matrix(2, 2, {99, 99, 99, 99});
  // The right factor has rows (1, 0), (0, 1), (1, 1), so each result row is (first + third, second
  // + third) of a row of A: 1 + 3, 2 + 3, then 4 + 6, 5 + 6.
  a.times_matrix(matrix(3, 2, {1, 0, 0, 1, 1, 1}), c22);
  EXPECT_EQ(elements(c22), (std::vector<double>{4, 5, 10, 11}));

  dense_vector<double> y3 = vec({99, 99, 99});
  // Weights the rows of A by 1 and 2: 1 + 8, 2 + 10, 3 + 12.
  a.transpose_times_vector(vec({1, 2}), y3);
  EXPECT_EQ(elements(y3), (std::vector<double>{9, 12, 15}));

  dense_matrix<double> c32 = matrix(3, 2, {99, 99, 99, 99, 99, 99});
  // The first result column adds both rows of A, giving 5, 7, 9; the second picks out the second
  // row, giving 4, 5, 6.
  a.transpose_times_matrix(matrix(2, 2, {1, 0, 1, 1}), c32);
  EXPECT_EQ(elements(c32), (std::vector<double>{5, 4, 7, 5, 9, 6}));

  dense_matrix<double> s(3, 3);
  a.gram(s);
  // Entry (i, k) is the product of columns i and k of A, for example 1 * 1 + 4 * 4 = 17 and 1 * 2
  // + 4 * 5 = 22.
  EXPECT_EQ(elements(s), (std::vector<double>{17, 22, 27, 22, 29, 36, 27, 36, 45}));

  // The vector of ones sums each row, to 6 and 15, and (1, -1) takes their difference.
  EXPECT_EQ(a.bilinear_form(vec({1, -1}), vec({1, 1, 1})), 6 - 15);

  // Only the diagonal and the upper triangle count: [2 1; 1 3] whatever the lower corner holds.
  const dense_matrix<double> square = matrix(2, 2, {2, 1, 100, 3});
  // The 1 above the diagonal counts twice, giving 2 + 4 + 12 = 18. Reading the 100 as well would
  // give 216.
  EXPECT_EQ(square.quadratic_form(vec({1, 2})), 2 + 2 * 2 + 3 * 4);

  dense_matrix<double> b = matrix(2, 3, {1, 2, 3, 4, 5, 6});
  const double column[2] = {7, 8};
  // Columns count from zero: column 1 held 2 and 5 and becomes 7 and 8, while its neighbours keep
  // their values.
  b.set_column(1, column);
  EXPECT_EQ(elements(b), (std::vector<double>{1, 7, 3, 4, 8, 6}));
}

TEST(DenseMatrixMembers, ZeroRowsGiveZeroesAndWrongShapesAreRefused) {
  const dense_matrix<double> empty(0, 3);
  dense_vector<double> y = vec({99, 99, 99});
  // A default-constructed vector has length 0, which matches the zero rows of the matrix, so the
  // shapes agree and the call is accepted.
  empty.transpose_times_vector(dense_vector<double>(), y);
  EXPECT_EQ(elements(y), (std::vector<double>(3, 0.0)));
  dense_matrix<double> s = matrix(3, 3, {9, 9, 9, 9, 9, 9, 9, 9, 9});
  empty.gram(s);
  EXPECT_EQ(elements(s), (std::vector<double>(9, 0.0)));
  EXPECT_EQ(empty.bilinear_form(dense_vector<double>(), vec({1, 2, 3})), 0);

  // A refused call writes nothing.
  const dense_matrix<double> a = matrix(2, 3, {1, 2, 3, 4, 5, 6});
  dense_vector<double> short_y = vec({99});
  EXPECT_THROW(a.times_vector(vec({1, 1, 1}), short_y), std::invalid_argument);
  EXPECT_EQ(short_y[0], 99);
  dense_vector<double> y2(2);
  // Here the output fits but the input has two entries for three columns.
  EXPECT_THROW(a.times_vector(vec({1, 1}), y2), std::invalid_argument);
  dense_matrix<double> c(2, 3);
  // The factors are compatible, but their product is 2 x 2 and c is 2 x 3.
  EXPECT_THROW(a.times_matrix(matrix(3, 2, {1, 1, 1, 1, 1, 1}), c), std::invalid_argument);
  EXPECT_THROW(a.transpose_times_vector(vec({1, 1, 1}), y), std::invalid_argument);
  dense_matrix<double> c32(3, 2);
  // The output has the right shape; the refusal comes from the right factor having three rows
  // where A has two.
  EXPECT_THROW(a.transpose_times_matrix(matrix(3, 2, {1, 1, 1, 1, 1, 1}), c32),
               std::invalid_argument);
  dense_matrix<double> s2(2, 2);
  // The Gram matrix is sized by the columns of A, so it needs 3 x 3.
  EXPECT_THROW(a.gram(s2), std::invalid_argument);
  EXPECT_THROW(a.bilinear_form(vec({1, 1, 1}), vec({1, 1})), std::invalid_argument);
  // The vector matches the row count, but the form is defined only for a square matrix.
  EXPECT_THROW(a.quadratic_form(vec({1, 1})), std::invalid_argument);
  dense_matrix<double> b(2, 3);
  const double column[2] = {1, 2};
  // Column 3 is one past the last. A bad index raises out_of_range, unlike the invalid_argument of
  // a wrong shape.
  EXPECT_THROW(b.set_column(3, column), std::out_of_range);
}

TEST(PointMappingKernels, RadialDistortionAndItsDerivatives) {
  const double p[2] = {0.3, -0.2}, zero[2] = {0, 0}, k[2] = {0.1, -0.05};
  double out[2], pj[4], kj[4];
  // With both coefficients zero the mapping must return the point exactly, and its point Jacobian
  // must be the identity.
  radial_distortion(p, zero, out);
  EXPECT_EQ(out[0], p[0]);
  EXPECT_EQ(out[1], p[1]);
  radial_distortion_jacobians(p, zero, pj, kj);
  EXPECT_EQ(pj[0], 1);
  EXPECT_EQ(pj[1], 0);
  EXPECT_EQ(pj[2], 0);
  EXPECT_EQ(pj[3], 1);
  // The squared radius of p: 0.09 + 0.04.
  const double r2 = 0.13;
  // kj is row-major with one row per output coordinate and one column per coefficient. The first
  // row is 0.3 * 0.13 = 0.039 and 0.3 * 0.0169 = 0.00507.
  EXPECT_NEAR(kj[0], 0.3 * r2, 1e-15);
  EXPECT_NEAR(kj[1], 0.3 * r2 * r2, 1e-15);
  EXPECT_NEAR(kj[2], -0.2 * r2, 1e-15);
  EXPECT_NEAR(kj[3], -0.2 * r2 * r2, 1e-15);
  // Point derivatives against central differences.
  radial_distortion_jacobians(p, k, pj, nullptr);
  // kj was passed as nullptr in the call above, so only pj is refreshed. This step keeps both the
  // truncation error, of order h^2, and the rounding error, near 1e-10, below the tolerance of
  // 1e-8.
  const double h = 1e-6;
  for (int c = 0; c < 2; ++c) {
    double a[2] = {p[0], p[1]}, b[2] = {p[0], p[1]}, ua[2], ub[2];
    a[c] += h;
    b[c] -= h;
    radial_distortion(a, k, ua);
    radial_distortion(b, k, ub);
    EXPECT_NEAR(pj[c], (ua[0] - ub[0]) / (2 * h), 1e-8);
    EXPECT_NEAR(pj[2 + c], (ua[1] - ub[1]) / (2 * h), 1e-8);
  }
}

TEST(PointMappingKernels, ProjectiveJacobiansOfTheIdentityAndAGeneralMap) {
  const double id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, p[2] = {3, -2};
  // The rows are wider than the 9 and 2 derivatives they carry, so the stride arguments 12 and 3
  // leave gaps that a kernel could overwrite by mistake.
  double e[2 * 12], pj[2 * 3];
  std::fill(std::begin(e), std::end(e), 42.0);
  projective_jacobians(id, p, e, 12, pj, 3);
  // At the identity w is 1 and u is 3, so the last three entries are -u * (x, y, 1) = -3 * (3, -2,
  // 1).
  const double row0[9] = {3, -2, 1, 0, 0, 0, -9, 6, -3};
  for (int k = 0; k < 9; ++k) EXPECT_EQ(e[k], row0[k]);
  EXPECT_EQ(e[9], 42.0);  // the stride gap is left alone
  EXPECT_EQ(pj[0], 1);
  EXPECT_EQ(pj[1], 0);
  EXPECT_EQ(pj[3], 0);
  EXPECT_EQ(pj[4], 1);

  const double h[9] = {1.1, 0.2, 5, -0.1, 0.9, -3, 1e-3, 2e-3, 1.2};
  // Now the rows are packed: the second row of e starts at index 9, not 12.
  projective_jacobians(h, p, e, 9, pj, 2);
  auto map = [](const double* m, const double* q, double* uv) {
    const double w = m[6] * q[0] + m[7] * q[1] + m[8];
    uv[0] = (m[0] * q[0] + m[1] * q[1] + m[2]) / w;
    uv[1] = (m[3] * q[0] + m[4] * q[1] + m[5]) / w;
  };
  const double step = 1e-7;
  for (int k = 0; k < 9; ++k) {
    double a[9], b[9], ua[2], ub[2];
    // Fresh copies for every k, so that just one of the nine entries is displaced.
    std::copy_n(h, 9, a);
    std::copy_n(h, 9, b);
    a[k] += step;
    b[k] -= step;
    map(a, p, ua);
    map(b, p, ub);
    EXPECT_NEAR(e[k], (ua[0] - ub[0]) / (2 * step), 1e-6);
    EXPECT_NEAR(e[9 + k], (ua[1] - ub[1]) / (2 * step), 1e-6);
  }
  // Nothing is written when both outputs are absent.
  projective_jacobians(h, p, nullptr, 9, nullptr, 2);
}

TEST(PointMappingKernels, SmallProducts) {
  const double a[2] = {2, 3}, b[2] = {5, 7}, c[2] = {1, -1}, ray[3] = {4, 6, 2};
  double out[3];
  // 2 * 5 + 1 = 11 and 3 * 7 - 1 = 20.
  scale_and_offset(a, b, c, out);
  EXPECT_EQ(out[0], 11);
  EXPECT_EQ(out[1], 20);
  perspective_divide(ray, out);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[1], 3);
  const double m[6] = {1, 2, 3, 4, 5, 6}, v[3] = {1, 0, -1}, r[9] = {0, 1, 0, 0, 0, 1, 1, 0, 0};
  multiply_2x3_vector(m, v, out);
  EXPECT_EQ(out[0], -2);
  EXPECT_EQ(out[1], -2);
  double prod[6];
  // r is a permutation, so each row of m is cycled: (1, 2, 3) becomes (3, 1, 2). A transposed r
  // would give (2, 3, 1) instead.
  multiply_2x3_3x3(m, r, prod);
  const double expected[6] = {3, 1, 2, 6, 4, 5};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(prod[k], expected[k]);
}

TEST(HuberCost, MappingAndDerivativeAtTheEdges) {
  const double a = 2;
  struct row { double r, mapped, weight; };
  // Beyond the threshold the mapped value is sqrt(2 a |r| - a^2), for r = 8 sqrt(32 - 4) =
  // sqrt(28), with derivative a / sqrt(28) carrying the sign of r. The value itself is positive
  // even for negative r. The edges differ: 2 still counts as inside, but -2 already takes the
  // outer branch and gives 2 with weight -1.
  for (const row& t : {row{0.5, 0.5, 1}, row{2, 2, 1}, row{-1.9, -1.9, 1}, row{-2, 2, -1},
                       row{8, std::sqrt(2 * 14.0), 2 / std::sqrt(28.0)},
                       row{-8, std::sqrt(28.0), -2 / std::sqrt(28.0)}}) {
    SCOPED_TRACE(t.r);
    double in[2] = {t.r, 0}, out[2];
    huber_residual(in, out, a);
    EXPECT_NEAR(out[0], t.mapped, 1e-14);
    EXPECT_EQ(out[1], 0);
    EXPECT_NEAR(huber_derivative(a, t.r), t.weight, 1e-14);
  }
  // Just above the threshold the mapping meets r continuously and the weight starts at 1.
  double in[2] = {2 + 1e-9, 0}, out[2];
  huber_residual(in, out, a);
  // sqrt(4 * (2 + 1e-9) - 4) is about 2 + 1e-9, so the two branches join without a jump.
  EXPECT_NEAR(out[0], 2, 1e-8);
  EXPECT_NEAR(huber_derivative(a, 2 + 1e-9), 1, 1e-8);
  // The chain rule scales each row's entries by its own weight.
  double shared[4] = {1, 1, 1, 1}, frame[6] = {1, 1, 1, 1, 1, 1}, point[4] = {1, 1, 1, 1};
  const double r[2] = {8, 0.5};
  // Row 0 has residual 8 and is scaled by 2 / sqrt(28), about 0.378; row 1 has 0.5 and keeps
  // weight 1. The second rows start at shared[2], frame[3] and point[2].
  huber_chain_rule(a, r, shared, 2, 2, frame, 3, 3, point);
  EXPECT_NEAR(shared[0], 2 / std::sqrt(28.0), 1e-14);
  EXPECT_EQ(shared[2], 1);
  EXPECT_NEAR(frame[2], 2 / std::sqrt(28.0), 1e-14);
  EXPECT_EQ(frame[3], 1);
  EXPECT_NEAR(point[1], 2 / std::sqrt(28.0), 1e-14);
  EXPECT_EQ(point[2], 1);
}

}  // namespace
}  // namespace panora
