#include "alignment/linalg/BlasThreads.h"

#include <mutex>

// OpenBLAS's own controls. Weak: with another LAPACK they stay null and nothing is changed.
extern "C" {
void openblas_set_num_threads(int) __attribute__((weak));
int openblas_get_num_threads() __attribute__((weak));
}

namespace panora {

namespace {

std::mutex scope_mutex;
int open_scopes = 0;
int saved_threads = 1;

bool have_openblas() { return openblas_set_num_threads && openblas_get_num_threads; }

}  // namespace

single_thread_blas_scope::single_thread_blas_scope() {
  if (!have_openblas()) return;
  const std::lock_guard<std::mutex> lock(scope_mutex);
  if (open_scopes++ > 0) return;
  saved_threads = openblas_get_num_threads();
  if (saved_threads != 1) openblas_set_num_threads(1);
}

single_thread_blas_scope::~single_thread_blas_scope() {
  if (!have_openblas()) return;
  const std::lock_guard<std::mutex> lock(scope_mutex);
  if (--open_scopes > 0) return;
  if (saved_threads != 1) openblas_set_num_threads(saved_threads);
}

int blas_thread_count() { return have_openblas() ? openblas_get_num_threads() : 1; }

}  // namespace panora
