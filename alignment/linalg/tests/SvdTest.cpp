// The SVD records and fixed-size decompositions against the identities every decomposition
// must satisfy: A = U diag(s) V^T, orthonormal factors, decreasing singular values, and the
// null space of a homography design matrix built from a known homography.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <vector>

#include "alignment/linalg/SmallNumerics.h"
#include "alignment/linalg/Svd.h"
#include "alignment/linalg/tests/DenseLiterals.h"

namespace panora {
namespace {

using test::matrix;

// Rows r and q of a row-major matrix with cols columns.
template <class T> double row_dot(const T* a, int cols, int r, int q) {
  double sum = 0;
  for (int c = 0; c < cols; ++c) sum += double(a[r * cols + c]) * double(a[q * cols + c]);
  return sum;
}

template <class T> void expect_orthonormal_rows(const T* a, int rows, int cols, double tol) {
  for (int r = 0; r < rows; ++r)
    for (int q = 0; q < rows; ++q) EXPECT_NEAR(row_dot(a, cols, r, q), r == q ? 1 : 0, tol);
}

template <class T> void expect_decreasing(const dense_vector<T>& s) {
  for (std::uint64_t i = 0; i + 1 < s.size(); ++i) EXPECT_GE(s[i], s[i + 1]);
  for (std::uint64_t i = 0; i < s.size(); ++i) EXPECT_GE(s[i], 0);
}

const double kA53[] = {1, 2, 3, 4, 5, 6, 7, 8, 10, -1, 0, 2, 3, -2, 1};

TEST(Svd, RightSingularVectorsAndValuesOfATallMatrix) {
  const auto a = matrix<double>(5, 3, {1, 2, 3, 4, 5, 6, 7, 8, 10, -1, 0, 2, 3, -2, 1});
  svd<double> d(a);
  ASSERT_FALSE(d.failed);
  EXPECT_TRUE(d.economy);
  EXPECT_EQ(d.m, 5);
  EXPECT_EQ(d.n, 3);
  ASSERT_EQ(d.vt.rows(), 3u);
  ASSERT_EQ(d.vt.cols(), 3u);
  expect_decreasing(d.s);
  expect_orthonormal_rows(d.vt.data(), 3, 3, 1e-12);
  // Each row v of V^T is an eigenvector of A^T A with eigenvalue s^2.
  for (int r = 0; r < 3; ++r) {
    for (int j = 0; j < 3; ++j) {
      double ata_v = 0;
      for (int k = 0; k < 3; ++k) {
        double ata = 0;
        for (int i = 0; i < 5; ++i) ata += kA53[i * 3 + j] * kA53[i * 3 + k];
        ata_v += ata * d.vt(r, k);
      }
      EXPECT_NEAR(ata_v, d.s[r] * d.s[r] * d.vt(r, j), 1e-9);
    }
  }
}

template <class T> void expect_reconstruction(const truncated_svd<T>& d, const dense_matrix<T>& a,
                                              double tol) {
  const std::uint64_t k = d.s.size();
  for (std::uint64_t i = 0; i < a.rows(); ++i)
    for (std::uint64_t j = 0; j < a.cols(); ++j) {
      double sum = 0;
      for (std::uint64_t r = 0; r < k; ++r) sum += double(d.u(i, r)) * d.s[r] * d.vt(r, j);
      EXPECT_NEAR(sum, a(i, j), tol) << i << "," << j;
    }
}

TEST(TruncatedSvd, ReconstructsTallAndWideMatrices) {
  const auto tall = matrix<double>(5, 3, {1, 2, 3, 4, 5, 6, 7, 8, 10, -1, 0, 2, 3, -2, 1});
  truncated_svd<double> t(tall, 0.0);
  ASSERT_FALSE(t.failed);
  ASSERT_EQ(t.u.rows(), 5u);
  ASSERT_EQ(t.u.cols(), 3u);
  expect_reconstruction(t, tall, 1e-12);
  expect_decreasing(t.s);

  // m < n: k = m, vt has m rows and u is m x m.
  const auto wide = matrix<double>(2, 4, {1, 0, 2, -1, 3, 1, 0, 2});
  truncated_svd<double> w(wide, 0.0);
  ASSERT_FALSE(w.failed);
  EXPECT_EQ(w.vt.rows(), 2u);
  EXPECT_EQ(w.vt.cols(), 4u);
  EXPECT_EQ(w.u.rows(), 2u);
  EXPECT_EQ(w.u.cols(), 2u);
  expect_reconstruction(w, wide, 1e-12);
  expect_orthonormal_rows(w.vt.data(), 2, 4, 1e-12);
}

TEST(TruncatedSvd, FloatReconstruction) {
  const auto a = matrix<float>(3, 3, {2, -1, 0, -1, 2, -1, 0, -1, 2});
  truncated_svd<float> t(a, 0.0f);
  ASSERT_FALSE(t.failed);
  expect_reconstruction(t, a, 1e-5);
}

// diag(3, 2, 1) has the singular values 3, 2, 1.
struct ThresholdCase {
  double threshold;
  double expected[3];
};

void PrintTo(const ThresholdCase& c, std::ostream* os) { *os << "threshold " << c.threshold; }

class TruncationThreshold : public ::testing::TestWithParam<ThresholdCase> {};

TEST_P(TruncationThreshold, ZeroesExactlyTheValuesBelowTheThreshold) {
  const ThresholdCase c = GetParam();
  const auto a = matrix<double>(3, 3, {3, 0, 0, 0, 2, 0, 0, 0, 1});
  truncated_svd<double> t(a, c.threshold);
  ASSERT_FALSE(t.failed);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(t.s[i], c.expected[i]) << "threshold " << c.threshold;

  const auto af = matrix<float>(3, 3, {3, 0, 0, 0, 2, 0, 0, 0, 1});
  truncated_svd<float> tf(af, static_cast<float>(c.threshold));
  ASSERT_FALSE(tf.failed);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(tf.s[i], static_cast<float>(c.expected[i]));
}

INSTANTIATE_TEST_SUITE_P(Cases, TruncationThreshold,
                         ::testing::Values(ThresholdCase{0.0, {3, 2, 1}},
                                           ThresholdCase{1.0, {3, 2, 1}},  // equal stays
                                           ThresholdCase{1.5, {3, 2, 0}},
                                           ThresholdCase{2.0, {3, 2, 0}},
                                           ThresholdCase{2.5, {3, 0, 0}},
                                           ThresholdCase{10.0, {0, 0, 0}}));

TEST(Svd, EmptyMatrixFailsAndLeavesTheMembersAlone) {
  const dense_matrix<double> no_rows(0, 3);
  svd<double> d(no_rows);
  EXPECT_TRUE(d.failed);
  EXPECT_EQ(d.s.size(), 0u);
  truncated_svd<float> t(dense_matrix<float>(4, 0), 0.0f);
  EXPECT_TRUE(t.failed);
}

TEST(Svd, RecordPreparedInPlaceWithTheWrongShapeFails) {
  const auto a = matrix<double>(2, 2, {1, 0, 0, 1});
  svd<double> d;
  d.m = 2;
  d.n = 2;
  d.vt = dense_matrix<double>(1, 2);  // too small for the two right singular vectors
  d.s = dense_vector<double>(2);
  d.compute(a);
  EXPECT_TRUE(d.failed);
}

TEST(Svd, CompleteDecompositionWhenEconomyIsCleared) {
  const auto a = matrix<double>(2, 3, {1, 2, 3, 4, 5, 6});
  svd<double> d;
  d.m = 2;
  d.n = 3;
  d.economy = false;
  d.vt = dense_matrix<double>(3, 3);
  d.s = dense_vector<double>(2);
  d.compute(a);
  ASSERT_FALSE(d.failed);
  expect_orthonormal_rows(d.vt.data(), 3, 3, 1e-12);
  // The third row spans the null space of A.
  for (int i = 0; i < 2; ++i) {
    double sum = 0;
    for (int j = 0; j < 3; ++j) sum += a(i, j) * d.vt(2, j);
    EXPECT_NEAR(sum, 0, 1e-12);
  }
}

TEST(Svd, HomographyDesignMatrixHasTheHomographyAsItsNullSpace) {
  // H maps (x, y) to (x', y'); each pair gives three rows of the cross-product form
  // [x'; y'; 1] x H [x; y; 1] = 0.
  const double h[9] = {1.2, 0.1, 5, -0.2, 0.9, -3, 0.001, 0.002, 1};
  const double points[5][2] = {{0, 0}, {100, 0}, {0, 80}, {120, 90}, {40, 30}};
  dense_matrix<double> design(15, 9);
  for (int p = 0; p < 5; ++p) {
    const double x[3] = {points[p][0], points[p][1], 1};
    double y[3];
    for (int r = 0; r < 3; ++r) y[r] = h[3 * r] * x[0] + h[3 * r + 1] * x[1] + h[3 * r + 2];
    for (int r = 0; r < 3; ++r) y[r] /= (r == 2 ? 1 : y[2]);
    y[2] = 1;
    // Row for component c of y x (H x): y[a] (H x)[b] - y[b] (H x)[a].
    const int pairs[3][2] = {{1, 2}, {2, 0}, {0, 1}};
    for (int c = 0; c < 3; ++c) {
      const int ia = pairs[c][0], ib = pairs[c][1];
      for (int k = 0; k < 3; ++k) {
        design(3 * p + c, 3 * ib + k) += y[ia] * x[k];
        design(3 * p + c, 3 * ia + k) -= y[ib] * x[k];
      }
    }
  }
  svd<double> d(design);
  ASSERT_FALSE(d.failed);
  ASSERT_EQ(d.vt.rows(), 9u);
  EXPECT_LT(d.s[8], 1e-9 * d.s[0]);
  EXPECT_GT(d.s[7], 1e-6 * d.s[0]);
  const double scale = d.vt(8, 8);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(d.vt(8, i) / scale, h[i], 1e-7);

  // The same through the name the geometry code uses.
  svd_full<double> full(design, 1e-9);
  ASSERT_FALSE(full.failed);
  EXPECT_EQ(full.s[8], 0.0);
}

TEST(SvdLapack, JobFlagsSelectTheComputedFactors) {
  // Column-major 3 x 2.
  double a[6] = {1, 0, 1, 0, 1, 1};
  double s[2], u[6], vt[4] = {7, 7, 7, 7};
  ASSERT_TRUE(svd_lapack(3, 2, a, 3, s, u, 3, vt, 2, 1, 2));
  // A^T A = [[2, 1], [1, 2]]: singular values sqrt(3) and 1.
  EXPECT_NEAR(s[0], std::sqrt(3.0), 1e-12);
  EXPECT_NEAR(s[1], 1, 1e-12);
  for (double v : vt) EXPECT_EQ(v, 7) << "no V^T was asked for";
  // The two thin columns of U are orthonormal.
  EXPECT_NEAR(u[0] * u[3] + u[1] * u[4] + u[2] * u[5], 0, 1e-12);
  EXPECT_NEAR(u[0] * u[0] + u[1] * u[1] + u[2] * u[2], 1, 1e-12);
  // An illegal leading dimension is a failure, not a crash.
  double b[6] = {1, 0, 1, 0, 1, 1};
  EXPECT_FALSE(svd_lapack(3, 2, b, 1, s, u, 3, vt, 2, 1, 2));
}

template <int N> void expect_fixed_svd(const double* a, bool (*decompose)(const double*, double*, double*, double*)) {
  double u[9], s[3], vt[N * N];
  ASSERT_TRUE(decompose(a, u, s, vt));
  expect_orthonormal_rows(u, 3, 3, 1e-12);
  expect_orthonormal_rows(vt, N, N, 1e-12);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < N; ++j) {
      double sum = 0;
      for (int r = 0; r < 3; ++r) sum += u[i * 3 + r] * s[r] * vt[r * N + j];
      EXPECT_NEAR(sum, a[i * N + j], 1e-12);
    }
}

TEST(FixedSvd, ThreeByThreeAndThreeBySixReconstruct) {
  const double a33[9] = {0.2, -1, 3, 4, 0.5, -2, 1, 1, 1};
  expect_fixed_svd<3>(a33, svd3x3);
  const double a36[18] = {1, 2, 0, -1, 3, 0.5, 0, 1, 4, 2, -2, 1, 3, 0, 1, 1, 1, -1};
  expect_fixed_svd<6>(a36, svd3x6);

  fixed_svd3x3 record(a33);
  EXPECT_FALSE(record.failed);
  EXPECT_EQ(record.reserved, 0u);
  EXPECT_GE(record.s[0], record.s[1]);
  fixed_svd3x6 record6(a36);
  EXPECT_FALSE(record6.failed);
}

TEST(Gesvd, ForwardsToLapack) {
  double a[4] = {3, 0, 0, -4};  // column-major diag(3, -4)
  double s[2], work[20];
  const int m = 2, n = 2, one = 1, lwork = 20;
  int info = -1;
  gesvd("N", "N", &m, &n, a, &m, s, nullptr, &one, nullptr, &one, work, &lwork, &info, 1, 1);
  EXPECT_EQ(info, 0);
  EXPECT_DOUBLE_EQ(s[0], 4);
  EXPECT_DOUBLE_EQ(s[1], 3);
  // An illegal argument (m = -1, the third) comes back as info = -3; LAPACK's error handler
  // returns instead of ending the process, as the reference one would.
  const int bad = -1;
  info = 0;
  gesvd("N", "N", &bad, &n, a, &m, s, nullptr, &one, nullptr, &one, work, &lwork, &info, 1, 1);
  EXPECT_EQ(info, -3);
}

}  // namespace
}  // namespace panora
