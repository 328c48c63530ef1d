// The library puts OpenBLAS on one thread at its first LAPACK call and never switches it again.
// Whether a call is the process's first depends on the tests that ran before it, so the test
// runs its checks in a fresh copy of this program.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "alignment/linalg/BlasThreads.h"
#include "alignment/linalg/DenseMatrix.h"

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
  if (std::getenv(kChildMark)) {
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
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=BlasThreads.TheFirstCallSetsOneThreadAndLaterCallsLeaveTheCount";
  std::string program = self;
  std::vector<char*> argv = {program.data(), filter.data(), nullptr};
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) environment.emplace_back(*e);
  environment.push_back(std::string(kChildMark) + "=1");
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the checks in the fresh process failed (its output above)";
}

}  // namespace
}  // namespace panora
