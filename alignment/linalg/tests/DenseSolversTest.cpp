// The LAPACK solver wrappers of dense_matrix against systems with known solutions: right-hand
// sides are built from a chosen x, least-squares answers come from the normal equations solved
// by hand, and singular or indefinite matrices must give false rather than numbers.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "alignment/linalg/DenseMatrix.h"
#include "alignment/linalg/DenseVector.h"
#include "alignment/linalg/Svd.h"
#include "alignment/linalg/tests/DenseLiterals.h"

namespace panora {
namespace {

using test::matrix;
using test::vec;

// b = A x for a chosen x.
template <class T> dense_vector<T> times(const dense_matrix<T>& a, const std::vector<double>& x) {
  dense_vector<T> b(a.rows());
  for (std::uint64_t i = 0; i < a.rows(); ++i) {
    double sum = 0;
    for (std::uint64_t j = 0; j < a.cols(); ++j) sum += static_cast<double>(a(i, j)) * x[j];
    b[i] = static_cast<T>(sum);
  }
  return b;
}

template <class T> double tolerance() { return sizeof(T) == 4 ? 2e-4 : 1e-10; }

template <class T> class DenseSolvers : public ::testing::Test {};
using ElementTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(DenseSolvers, ElementTypes);

TYPED_TEST(DenseSolvers, GeneralSquareSystem) {
  using T = TypeParam;
  const auto a = matrix<T>(3, 3, {2, 1, -1, -3, -1, 2, -2, 1, 2});
  const auto copy = a;
  const std::vector<double> expected = {2, 3, -1};
  const auto b = times(a, expected);
  dense_vector<T> x(3);
  ASSERT_TRUE(a.solve(b, x));
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(x[i], expected[i], tolerance<T>());
  for (int i = 0; i < 9; ++i) EXPECT_EQ(a.data()[i], copy.data()[i]) << "A must stay unchanged";
}

TYPED_TEST(DenseSolvers, MatrixRightHandSideSolvesEveryColumn) {
  using T = TypeParam;
  const auto a = matrix<T>(2, 2, {4, 1, 2, 3});
  // X = [[1, 0, 2], [-1, 5, 1]] by rows; B = A X.
  const auto expected = matrix<T>(2, 3, {1, 0, 2, -1, 5, 1});
  dense_matrix<T> b(2, 3);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j) b(i, j) = a(i, 0) * expected(0, j) + a(i, 1) * expected(1, j);
  dense_matrix<T> x;
  ASSERT_TRUE(a.solve(b, x));
  ASSERT_EQ(x.rows(), 2u);
  ASSERT_EQ(x.cols(), 3u);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(x.data()[i], expected.data()[i], tolerance<T>());
  // In place: B is also the output.
  ASSERT_TRUE(a.solve(b, b));
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(b.data()[i], expected.data()[i], tolerance<T>());
}

TYPED_TEST(DenseSolvers, SingularAndMisshapenSystemsGiveFalse) {
  using T = TypeParam;
  const auto singular = matrix<T>(2, 2, {1, 2, 2, 4});
  auto b = vec<T>({1, 1});
  dense_vector<T> x(2);
  EXPECT_FALSE(singular.solve(b, x));
  EXPECT_FALSE(matrix<T>(2, 2, {0, 0, 0, 0}).solve(b, x));

  const auto wide = matrix<T>(2, 3, {1, 0, 0, 0, 1, 0});
  dense_vector<T> x3(3);
  EXPECT_FALSE(wide.solve(b, x3));
  // An output too short is refused before anything is written.
  dense_vector<T> short_x(1);
  short_x[0] = 42;
  EXPECT_FALSE(matrix<T>(2, 2, {1, 0, 0, 1}).solve(b, short_x));
  EXPECT_EQ(short_x[0], 42);
}

TYPED_TEST(DenseSolvers, SymmetricIndefiniteSystem) {
  using T = TypeParam;
  // Symmetric with eigenvalues of both signs; only the upper triangle is meant to be read, so
  // the lower one carries garbage.
  auto a = matrix<T>(3, 3, {1, 2, 0, 2, -3, 1, 0, 1, 4});
  const std::vector<double> expected = {1, -2, 0.5};
  const auto b = times(a, expected);
  a(1, 0) = 100;
  a(2, 0) = -7;
  dense_vector<T> x(3);
  ASSERT_TRUE(a.solve_symmetric(b, x));
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(x[i], expected[i], tolerance<T>());

  auto full = matrix<T>(3, 3, {1, 2, 0, 2, -3, 1, 0, 1, 4});
  dense_matrix<T> bm(3, 2), xm;
  for (int i = 0; i < 3; ++i) {
    bm(i, 0) = b[i];
    bm(i, 1) = 2 * b[i];
  }
  ASSERT_TRUE(full.solve_symmetric(bm, xm));
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(xm(i, 0), expected[i], tolerance<T>());
    EXPECT_NEAR(xm(i, 1), 2 * expected[i], 2 * tolerance<T>());
  }
  EXPECT_FALSE(matrix<T>(2, 2, {0, 0, 0, 0}).solve_symmetric(vec<T>({1, 1}), x));
}

TYPED_TEST(DenseSolvers, PositiveDefiniteSystemAndIndefiniteRefusal) {
  using T = TypeParam;
  const auto spd = matrix<T>(3, 3, {4, 1, 0, 1, 3, 1, 0, 1, 2});
  const std::vector<double> expected = {1, 2, 3};
  const auto b = times(spd, expected);
  dense_vector<T> x(3);
  ASSERT_TRUE(spd.solve_positive_definite(b, x));
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(x[i], expected[i], tolerance<T>());

  dense_matrix<T> bm(3, 1), xm;
  for (int i = 0; i < 3; ++i) bm(i, 0) = b[i];
  ASSERT_TRUE(spd.solve_positive_definite(bm, xm));
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(xm(i, 0), expected[i], tolerance<T>());

  const auto indefinite = matrix<T>(2, 2, {1, 2, 2, 1});
  dense_vector<T> x2(2);
  EXPECT_FALSE(indefinite.solve_positive_definite(vec<T>({1, 1}), x2));
}

// A = [[1, 0], [0, 1], [1, 1]], b = (1, 2, 4): A^T A = [[2, 1], [1, 2]], A^T b = (5, 6), so the
// least-squares solution is (4/3, 7/3).
TYPED_TEST(DenseSolvers, LeastSquaresByQrOverdetermined) {
  using T = TypeParam;
  const auto a = matrix<T>(3, 2, {1, 0, 0, 1, 1, 1});
  dense_vector<T> x(3);
  ASSERT_TRUE(a.solve_least_squares_qr(vec<T>({1, 2, 4}), x));
  EXPECT_NEAR(x[0], 4.0 / 3, tolerance<T>());
  EXPECT_NEAR(x[1], 7.0 / 3, tolerance<T>());
  dense_vector<T> too_short(2);
  EXPECT_FALSE(a.solve_least_squares_qr(vec<T>({1, 2, 4}), too_short));
}

TYPED_TEST(DenseSolvers, LeastSquaresBySvdFullRankAndRankDeficient) {
  using T = TypeParam;
  const auto a = matrix<T>(3, 2, {1, 0, 0, 1, 1, 1});
  dense_vector<T> x(2);
  std::int32_t rank = -1;
  ASSERT_TRUE(a.solve_least_squares(vec<T>({1, 2, 4}), x, rank, T(-1)));
  EXPECT_EQ(rank, 2);
  EXPECT_NEAR(x[0], 4.0 / 3, tolerance<T>());
  EXPECT_NEAR(x[1], 7.0 / 3, tolerance<T>());

  // Every row (1, 1): any x with x0 + x1 = 2 fits; the minimum-norm one is (1, 1).
  const auto deficient = matrix<T>(3, 2, {1, 1, 1, 1, 1, 1});
  ASSERT_TRUE(deficient.solve_least_squares(vec<T>({2, 2, 2}), x, rank, T(-1)));
  EXPECT_EQ(rank, 1);
  EXPECT_NEAR(x[0], 1, tolerance<T>());
  EXPECT_NEAR(x[1], 1, tolerance<T>());

  // Underdetermined: x0 + 2 x1 = 5 has the minimum-norm solution (1, 2).
  const auto wide = matrix<T>(1, 2, {1, 2});
  ASSERT_TRUE(wide.solve_least_squares(vec<T>({5}), x, rank, T(-1)));
  EXPECT_EQ(rank, 1);
  EXPECT_NEAR(x[0], 1, tolerance<T>());
  EXPECT_NEAR(x[1], 2, tolerance<T>());
}

TYPED_TEST(DenseSolvers, LeastSquaresBySvdOnATallSystem) {
  using T = TypeParam;
  // 200 samples of y = 2 t + 1: far more rows per column than a 20 n workspace covers.
  const int m = 200;
  dense_matrix<T> a(m, 2);
  dense_vector<T> b(m);
  for (int i = 0; i < m; ++i) {
    const double t = i / 50.0;
    a(i, 0) = static_cast<T>(t);
    a(i, 1) = 1;
    b[i] = static_cast<T>(2 * t + 1);
  }
  dense_vector<T> x(2);
  std::int32_t rank = 0;
  ASSERT_TRUE(a.solve_least_squares(b, x, rank, T(-1)));
  EXPECT_EQ(rank, 2);
  EXPECT_NEAR(x[0], 2, 10 * tolerance<T>());
  EXPECT_NEAR(x[1], 1, 10 * tolerance<T>());
}

TYPED_TEST(DenseSolvers, LeastSquaresPivotedMinimumNorm) {
  using T = TypeParam;
  const auto a = matrix<T>(3, 2, {1, 0, 0, 1, 1, 1});
  dense_vector<T> x(3);
  std::int32_t rank = 0;
  ASSERT_TRUE(a.solve_least_squares_pivoted(vec<T>({1, 2, 4}), x, rank));
  EXPECT_EQ(rank, 2);
  EXPECT_NEAR(x[0], 4.0 / 3, tolerance<T>());
  EXPECT_NEAR(x[1], 7.0 / 3, tolerance<T>());

  const auto deficient = matrix<T>(3, 2, {1, 1, 1, 1, 1, 1});
  ASSERT_TRUE(deficient.solve_least_squares_pivoted(vec<T>({2, 2, 2}), x, rank));
  EXPECT_EQ(rank, 1);
  EXPECT_NEAR(x[0], 1, tolerance<T>());
  EXPECT_NEAR(x[1], 1, tolerance<T>());
}

TYPED_TEST(DenseSolvers, SymmetricFactorisationSolvesSeveralRightHandSides) {
  using T = TypeParam;
  const auto original = matrix<T>(3, 3, {1, 2, 0, 2, -3, 1, 0, 1, 4});
  // X by rows: column 0 is (1, -2, 0.5), column 1 is (0, 1, 3).
  const auto expected = matrix<T>(3, 2, {1, 0, -2, 1, 0.5, 3});
  for (bool upper : {true, false}) {
    dense_matrix<T> b(3, 2);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 2; ++j) {
        double sum = 0;
        for (int k = 0; k < 3; ++k) sum += original(i, k) * expected(k, j);
        b(i, j) = static_cast<T>(sum);
      }
    dense_matrix<T> a = original;
    dense_vector<std::int32_t> pivots(3);
    ASSERT_TRUE(a.factor_symmetric(upper, pivots)) << "upper " << upper;
    ASSERT_TRUE(a.solve_symmetric_factored(upper, pivots, b));
    ASSERT_EQ(b.rows(), 3u);
    ASSERT_EQ(b.cols(), 2u);
    for (int i = 0; i < 6; ++i)
      EXPECT_NEAR(b.data()[i], expected.data()[i], tolerance<T>()) << "upper " << upper;
  }
}

TYPED_TEST(DenseSolvers, SymmetricFactorisationReportsASingularMatrixAsFailure) {
  using T = TypeParam;
  auto zero = matrix<T>(2, 2, {0, 0, 0, 0});
  dense_vector<std::int32_t> pivots(2);
  EXPECT_FALSE(zero.factor_symmetric(true, pivots));
  auto a = matrix<T>(2, 2, {2, 1, 1, 2});
  dense_vector<std::int32_t> too_few(1);
  EXPECT_FALSE(a.factor_symmetric(true, too_few));
  ASSERT_TRUE(a.factor_symmetric(true, pivots));
  dense_matrix<T> wrong_rows(3, 1);
  EXPECT_FALSE(a.solve_symmetric_factored(true, pivots, wrong_rows));
}

TEST(DenseSolversDouble, IllConditionedHilbertSystemIsSolvedBackwardStably) {
  // The 8 x 8 Hilbert matrix (condition about 1e10): the solution may drift, the residual may
  // not, and no NaN may appear.
  const int n = 8;
  dense_matrix<double> h(n, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) h(i, j) = 1.0 / (i + j + 1);
  std::vector<double> ones(n, 1.0);
  const auto b = times(h, ones);
  dense_vector<double> x(n);
  ASSERT_TRUE(h.solve(b, x));
  for (int i = 0; i < n; ++i) {
    ASSERT_TRUE(std::isfinite(x[i]));
    double r = -b[i];
    for (int j = 0; j < n; ++j) r += h(i, j) * x[j];
    EXPECT_LT(std::fabs(r), 1e-12);
    EXPECT_NEAR(x[i], 1, 1e-4);
  }
}

// The library's LAPACK and BLAS are its own, linked in with their symbols kept inside: neither
// the library nor anything it loads offers a LAPACK or BLAS routine (or OpenBLAS's controls)
// to the process, so a host's BLAS is never replaced by the library's nor the library's by
// the host's. The test program itself has the host's OpenBLAS loaded; the look-up goes through
// the library's own handle, which searches the library and what it loads, not the process.
TEST(LibraryLapack, IsItsOwnAndOffersNoRoutineToTheProcess) {
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&svd_lapack), &info), 0);
  void* library = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(library, nullptr) << info.dli_fname;
  for (const char* name :
       {"dgesv_", "dsysv_", "dposv_", "dgels_", "dgelss_", "dgelsy_", "dgesvd_", "dsytrf_",
        "dsytrs_", "sgesv_", "sgesvd_", "dgetrf_", "dgemm_", "dtrsm_", "ddot_", "ilaenv_",
        "lsame_", "xerbla_", "openblas_set_num_threads", "openblas_get_num_threads"})
    EXPECT_EQ(dlsym(library, name), nullptr) << name;
  dlclose(library);
}

}  // namespace
}  // namespace panora
