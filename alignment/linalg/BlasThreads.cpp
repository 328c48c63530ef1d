#include "alignment/linalg/BlasThreads.h"

#include <mutex>

// OpenBLAS's own controls. Weak: with another LAPACK they stay null and nothing is changed.
extern "C" {
void openblas_set_num_threads(int) __attribute__((weak));
int openblas_get_num_threads() __attribute__((weak));
int blas_thread_shutdown_() __attribute__((weak));
}

namespace panora {

namespace {

bool have_openblas() { return openblas_set_num_threads && openblas_get_num_threads; }

}  // namespace

void use_single_blas_thread() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!have_openblas() || openblas_get_num_threads() == 1) return;
    openblas_set_num_threads(1);
    // The pool's workers, idle from now on, would spin for a while before they sleep; they are
    // ended instead (OpenBLAS starts them again should the process ask for more threads).
    if (blas_thread_shutdown_) blas_thread_shutdown_();
  });
}

int blas_thread_count() { return have_openblas() ? openblas_get_num_threads() : 1; }

}  // namespace panora
