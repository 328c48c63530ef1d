// QR with column pivoting and the solves built on it, checked by reconstruction (A P = Q R
// with Q formed from the stored Householder vectors here) and by the normal equations of the
// least-squares problems they solve.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <stdexcept>
#include <vector>

#include "alignment/linalg/DenseMatrix.h"
#include "alignment/linalg/Qrsolv.h"
#include "alignment/linalg/tests/DenseLiterals.h"

namespace panora {
namespace {

using test::matrix;
using test::vec;

struct Factors {
  dense_matrix<double> qr;
  dense_vector<std::uint64_t> ipvt;
  dense_vector<double> rdiag, wa;
};

Factors factorize(const dense_matrix<double>& a) {
  Factors f{a, dense_vector<std::uint64_t>(a.cols()), dense_vector<double>(a.cols()),
            dense_vector<double>(a.cols())};
  f.qr.qr_factorize(f.ipvt, f.rdiag, f.wa);
  return f;
}

// Q R from the factors: R's off-diagonal above the diagonal and rdiag on it; Q applied as
// H0 H1 ... H(p-1) with Hj = I - vj vj^T / vj[j].
std::vector<double> q_times_r(const Factors& f) {
  const std::uint64_t m = f.qr.rows(), n = f.qr.cols(), p = std::min(m, n);
  std::vector<double> out(m * n, 0.0);
  for (std::uint64_t i = 0; i < p; ++i)
    for (std::uint64_t j = i; j < n; ++j) out[i * n + j] = i == j ? f.rdiag[i] : f.qr(i, j);
  for (std::uint64_t jj = p; jj-- > 0;) {
    const double vjj = f.qr(jj, jj);
    if (vjj == 0) continue;
    for (std::uint64_t c = 0; c < n; ++c) {
      double sum = 0;
      for (std::uint64_t i = jj; i < m; ++i) sum += f.qr(i, jj) * out[i * n + c];
      for (std::uint64_t i = jj; i < m; ++i) out[i * n + c] -= f.qr(i, jj) * sum / vjj;
    }
  }
  return out;
}

void expect_reconstruction(const dense_matrix<double>& a, const Factors& f) {
  const auto qr = q_times_r(f);
  for (std::uint64_t i = 0; i < a.rows(); ++i)
    for (std::uint64_t j = 0; j < a.cols(); ++j)
      EXPECT_NEAR(qr[i * a.cols() + j], a(i, f.ipvt[j]), 1e-12) << i << "," << j;
}

TEST(QrFactorize, ReconstructsThePivotedMatrix) {
  const auto a = matrix(4, 3, {1, 2, 3, 4, 5, 6, 7, 8, 10, -1, 0.5, 2});
  const Factors f = factorize(a);
  expect_reconstruction(a, f);
  // Pivoting keeps |R(j, j)| non-increasing.
  for (int j = 0; j + 1 < 3; ++j) EXPECT_GE(std::fabs(f.rdiag[j]), std::fabs(f.rdiag[j + 1]));
}

TEST(QrFactorize, ZeroColumnIsPivotedLastAndItsComponentIsZero) {
  const auto a = matrix(3, 3, {0, 1, 2, 0, 3, -1, 0, 1, 1});
  Factors f = factorize(a);
  EXPECT_EQ(f.ipvt[2], 0u);
  EXPECT_EQ(f.rdiag[2], 0.0);
  expect_reconstruction(a, f);
  // Columns 1 and 2 give b exactly with (x1, x2) = (1, 2); x0 belongs to the zero column.
  const auto b = vec({5, 1, 3});
  dense_vector<double> x(3), wa(3);
  f.qr.qr_solve(f.ipvt, f.rdiag, b, x, wa);
  EXPECT_EQ(x[0], 0.0);
  EXPECT_NEAR(x[1], 1, 1e-12);
  EXPECT_NEAR(x[2], 2, 1e-12);
}

TEST(QrFactorize, EqualNormsPivotTheLowerIndexFirst) {
  const auto a = matrix(2, 3, {3, 0, 1, 4, 5, 1});
  const Factors f = factorize(a);
  EXPECT_EQ(f.ipvt[0], 0u);
  EXPECT_EQ(f.ipvt[1], 1u);
}

TEST(QrFactorize, NormDowndateIsRecomputedWhenItLosesPrecision) {
  // Column 1 is almost parallel to column 0: after the first reflection its downdated norm is
  // tiny relative to its starting value and must be recomputed from the remaining rows.
  const double e = 1e-9;
  const auto a = matrix(3, 2, {1, 1, 1, 1 + e, 1, 1 - e});
  const Factors f = factorize(a);
  expect_reconstruction(a, f);
  EXPECT_NEAR(std::fabs(f.rdiag[1]), e * std::sqrt(2.0), 1e-14);
}

TEST(QrSolve, SquareSystemInTheUnpermutedOrder) {
  const auto a = matrix(3, 3, {1, 10, 0, 2, 1, 1, 0, 3, 5});
  Factors f = factorize(a);
  const double expected[3] = {1, -2, 3};
  dense_vector<double> b(3);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) b[i] += a(i, j) * expected[j];
  dense_vector<double> x(3), wa(3);
  f.qr.qr_solve(f.ipvt, f.rdiag, b, x, wa);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(x[i], expected[i], 1e-12);

  // x and b the same vector.
  dense_vector<double> inout = b;
  f.qr.qr_solve(f.ipvt, f.rdiag, inout, inout, wa);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(inout[i], x[i]);
}

TEST(QrSolve, OverdeterminedLeastSquares) {
  // Normal equations give (4/3, 7/3).
  const auto a = matrix(3, 2, {1, 0, 0, 1, 1, 1});
  Factors f = factorize(a);
  dense_vector<double> x(2), wa(3);
  f.qr.qr_solve(f.ipvt, f.rdiag, vec({1, 2, 4}), x, wa);
  EXPECT_NEAR(x[0], 4.0 / 3, 1e-12);
  EXPECT_NEAR(x[1], 7.0 / 3, 1e-12);
}

TEST(QrSolve, WideMatrixStaysWithinItsRows) {
  const auto a = matrix(2, 4, {1, 0, 0, 0, 0, 2, 0, 0});
  Factors f = factorize(a);
  dense_vector<double> x(4), wa(4);
  f.qr.qr_solve(f.ipvt, f.rdiag, vec({3, 4}), x, wa);
  // The two pivoted columns carry the solution; the others are 0.
  EXPECT_NEAR(x[0], 3, 1e-12);
  EXPECT_NEAR(x[1], 2, 1e-12);
  EXPECT_EQ(x[2], 0.0);
  EXPECT_EQ(x[3], 0.0);
}

TEST(QrSolve, ShortVectorsAreRefused) {
  auto a = matrix(3, 2, {1, 0, 0, 1, 1, 1});
  dense_vector<std::uint64_t> ipvt(1);
  dense_vector<double> rdiag(2), wa(2);
  EXPECT_THROW(a.qr_factorize(ipvt, rdiag, wa), std::invalid_argument);
  Factors f = factorize(a);
  dense_vector<double> x(2), short_wa(2);
  EXPECT_THROW(f.qr.qr_solve(f.ipvt, f.rdiag, vec({1, 2, 4}), x, short_wa), std::invalid_argument);
}

// A = R P^T for an upper-triangular R and a permutation, so that A P = I R and Q^T b = b.
struct QrsolvSetup {
  dense_matrix<double> r;
  dense_vector<std::uint64_t> ipvt;
  dense_matrix<double> a;
};

QrsolvSetup qrsolv_setup(std::initializer_list<double> r_values, std::initializer_list<std::uint64_t> perm) {
  QrsolvSetup s{matrix(3, 3, r_values), dense_vector<std::uint64_t>(3), dense_matrix<double>(3, 3)};
  std::uint64_t j = 0;
  for (std::uint64_t p : perm) s.ipvt[j++] = p;
  for (std::uint64_t i = 0; i < 3; ++i)
    for (std::uint64_t c = 0; c < 3; ++c) s.a(i, s.ipvt[c]) = s.r(i, c);
  return s;
}

// (A^T A + D^2) x - A^T b.
std::vector<double> normal_residual(const dense_matrix<double>& a, const double* d,
                                    const dense_vector<double>& b, const dense_vector<double>& x) {
  std::vector<double> out(3, 0.0);
  for (int j = 0; j < 3; ++j) {
    for (int k = 0; k < 3; ++k) {
      double ata = 0;
      for (int i = 0; i < 3; ++i) ata += a(i, j) * a(i, k);
      out[j] += ata * x[k];
    }
    out[j] += d[j] * d[j] * x[j];
    for (int i = 0; i < 3; ++i) out[j] -= a(i, j) * b[i];
  }
  return out;
}

struct QrsolvCase {
  const char* name;
  double diag[3];
};

void PrintTo(const QrsolvCase& c, std::ostream* os) { *os << c.name; }

class Qrsolv : public ::testing::TestWithParam<QrsolvCase> {};

TEST_P(Qrsolv, SolvesTheDampedNormalEquations) {
  const QrsolvCase c = GetParam();
  QrsolvSetup s = qrsolv_setup({2, 1, -1, 0, 3, 0.5, 0, 0, 1.5}, {2, 0, 1});
  const dense_matrix<double> r_before = s.r;
  dense_vector<double> diag(3), x(3), sdiag(3), wa(3);
  for (int i = 0; i < 3; ++i) diag[i] = c.diag[i];
  const auto qtb = vec({1, -2, 0.5});
  qrsolv(s.r, s.ipvt, diag, qtb, x, sdiag, wa);
  const auto residual = normal_residual(s.a, c.diag, qtb, x);
  for (double v : residual) EXPECT_NEAR(v, 0, 1e-12) << c.name;
  // R's upper triangle is unchanged.
  for (int i = 0; i < 3; ++i)
    for (int j = i; j < 3; ++j) EXPECT_EQ(s.r(i, j), r_before(i, j)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, Qrsolv,
                         ::testing::Values(QrsolvCase{"no damping", {0, 0, 0}},
                                           QrsolvCase{"uniform", {1, 1, 1}},
                                           QrsolvCase{"one column", {0, 0.5, 0}},
                                           QrsolvCase{"strong", {100, 0.001, 30}}));

TEST(Qrsolv, WithoutDampingSIsRAndTheStepIsGaussNewton) {
  QrsolvSetup s = qrsolv_setup({2, 1, -1, 0, 3, 0.5, 0, 0, 1.5}, {0, 1, 2});
  dense_vector<double> diag(3), x(3), sdiag(3), wa(3);
  const auto qtb = vec({1, 2, 3});
  qrsolv(s.r, s.ipvt, diag, qtb, x, sdiag, wa);
  EXPECT_EQ(sdiag[0], 2);
  EXPECT_EQ(sdiag[1], 3);
  EXPECT_EQ(sdiag[2], 1.5);
  // R x = qtb by back substitution.
  EXPECT_NEAR(x[2], 2, 1e-15);
  EXPECT_NEAR(x[1], (2 - 0.5 * 2) / 3, 1e-15);
  EXPECT_NEAR(x[0], (1 - x[1] + 2) / 2, 1e-15);
}

TEST(Qrsolv, SingularRIsRescuedByTheDiagonal) {
  // R(1, 1) = 0: the cotangent branch of the rotation takes the damping in.
  QrsolvSetup s = qrsolv_setup({2, 1, -1, 0, 0, 0.5, 0, 0, 1.5}, {0, 1, 2});
  const double d[3] = {0, 0.7, 0};
  dense_vector<double> diag(3), x(3), sdiag(3), wa(3);
  for (int i = 0; i < 3; ++i) diag[i] = d[i];
  const auto qtb = vec({1, 2, 3});
  qrsolv(s.r, s.ipvt, diag, qtb, x, sdiag, wa);
  for (double v : normal_residual(s.a, d, qtb, x)) EXPECT_NEAR(v, 0, 1e-12);
}

TEST(Qrsolv, ZeroInSdiagEndsTheBackSubstitution) {
  QrsolvSetup s = qrsolv_setup({2, 1, -1, 0, 0, 0.5, 0, 0, 1.5}, {0, 1, 2});
  dense_vector<double> diag(3), x(3), sdiag(3), wa(3);
  qrsolv(s.r, s.ipvt, diag, vec({4, 2, 3}), x, sdiag, wa);
  EXPECT_EQ(sdiag[1], 0.0);
  EXPECT_EQ(x[1], 0.0);
  EXPECT_EQ(x[2], 0.0);
  EXPECT_EQ(x[0], 2.0);
}

TEST(Qrsolv, EmptySystemTouchesNothing) {
  dense_matrix<double> r;
  dense_vector<std::uint64_t> ipvt;
  dense_vector<double> diag, qtb, x, sdiag, wa;
  qrsolv(r, ipvt, diag, qtb, x, sdiag, wa);
  EXPECT_EQ(x.size(), 0u);
}

}  // namespace
}  // namespace panora
