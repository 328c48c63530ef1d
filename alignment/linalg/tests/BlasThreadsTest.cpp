// Outside a start of the library, its first LAPACK call puts OpenBLAS on one thread and never
// switches it again. Whether a call is the process's first depends on the tests that ran
// before it, so the test runs its checks in a fresh copy of this program.
#include <gtest/gtest.h>

#include "alignment/linalg/BlasThreads.h"
#include "alignment/linalg/DenseMatrix.h"
#include "alignment/linalg/tests/FreshProcess.h"

extern "C" void openblas_set_num_threads(int) __attribute__((weak));

namespace panora {
namespace {

constexpr const char* kChildMark = "PANORA_BLAS_THREADS_CHILD";

// A small solve through the wrappers.
void solve_once() {
  dense_matrix<double> a(2, 2);
  a(0, 0) = 2;
  a(1, 1) = 4;
  dense_vector<double> b(2), x(2);
  b[0] = 2;
  b[1] = 8;
  ASSERT_TRUE(a.solve(b, x));
  EXPECT_DOUBLE_EQ(x[0], 1);
  EXPECT_DOUBLE_EQ(x[1], 2);
}

TEST(BlasThreads, TheFirstCallSetsOneThreadAndLaterCallsLeaveTheCount) {
  // The project's set-up installs OpenBLAS; a LAPACK without it is a broken set-up, not a
  // reason to skip.
  ASSERT_NE(openblas_set_num_threads, nullptr)
      << "LAPACK is not OpenBLAS (scripts/setup-deps.sh installs libopenblas-dev)";
  if (test::in_fresh_process(kChildMark)) {
    // The fresh process: nothing of the library has called LAPACK yet.
    openblas_set_num_threads(2);
    ASSERT_EQ(blas_thread_count(), 2);
    solve_once();
    EXPECT_EQ(blas_thread_count(), 1);  // set for the process, not given back
    solve_once();
    EXPECT_EQ(blas_thread_count(), 1);
    openblas_set_num_threads(3);  // the process's own later choice stays
    solve_once();
    use_single_blas_thread();
    EXPECT_EQ(blas_thread_count(), 3);
    return;
  }
  test::run_in_fresh_process("BlasThreads.TheFirstCallSetsOneThreadAndLaterCallsLeaveTheCount",
                              kChildMark);
}

}  // namespace
}  // namespace panora
