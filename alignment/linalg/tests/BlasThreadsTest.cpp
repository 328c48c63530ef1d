// The library's LAPACK calls run on one OpenBLAS thread and leave the process's setting as it
// was.
#include <gtest/gtest.h>

#include "alignment/linalg/BlasThreads.h"
#include "alignment/linalg/DenseMatrix.h"

extern "C" void openblas_set_num_threads(int) __attribute__((weak));

namespace panora {
namespace {

TEST(BlasThreads, ScopesRunOnOneThreadAndGiveTheSettingBack) {
  // The project's set-up installs OpenBLAS; a LAPACK without it is a broken set-up, not a
  // reason to skip.
  ASSERT_NE(openblas_set_num_threads, nullptr)
      << "LAPACK is not OpenBLAS (scripts/setup-deps.sh installs libopenblas-dev)";
  const int before = blas_thread_count();
  openblas_set_num_threads(2);
  ASSERT_EQ(blas_thread_count(), 2);
  {
    single_thread_blas_scope outer;
    EXPECT_EQ(blas_thread_count(), 1);
    {
      single_thread_blas_scope inner;
      EXPECT_EQ(blas_thread_count(), 1);
    }
    EXPECT_EQ(blas_thread_count(), 1);  // the outer scope still holds
  }
  EXPECT_EQ(blas_thread_count(), 2);

  // A solve through the wrappers leaves the setting as it found it.
  dense_matrix<double> a(2, 2);
  a(0, 0) = 2;
  a(1, 1) = 4;
  dense_vector<double> b(2), x(2);
  b[0] = 2;
  b[1] = 8;
  ASSERT_TRUE(a.solve(b, x));
  EXPECT_DOUBLE_EQ(x[0], 1);
  EXPECT_DOUBLE_EQ(x[1], 2);
  EXPECT_EQ(blas_thread_count(), 2);
  openblas_set_num_threads(before);
}

}  // namespace
}  // namespace panora
