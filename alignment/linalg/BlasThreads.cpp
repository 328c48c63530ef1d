#include "alignment/linalg/BlasThreads.h"

#include <sys/mman.h>

#include <atomic>

// OpenBLAS's own controls. Weak: with another LAPACK they stay null and nothing is changed.
extern "C" {
void openblas_set_num_threads(int) __attribute__((weak));
int openblas_get_num_threads() __attribute__((weak));
int blas_thread_shutdown_() __attribute__((weak));
void dgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k,
            const double* alpha, const double* a, const int* lda, const double* b,
            const int* ldb, const double* beta, double* c, const int* ldc, std::size_t,
            std::size_t);
}

namespace panora {

namespace {

bool have_openblas() { return openblas_set_num_threads && openblas_get_num_threads; }

std::mutex& control_lock() {
  static std::mutex m;
  return m;
}

// Whether the count needs no more care: the library is started, or a call outside a start has
// set it once.
std::atomic<bool> settled{false};
bool held = false;  // started; under control_lock
int kept = 0;       // the process's count at the start

void set_one_thread() {
  if (openblas_get_num_threads() == 1) return;
  openblas_set_num_threads(1);
  // The pool's workers, idle from now on, would spin for a while before they sleep; they are
  // ended instead (OpenBLAS starts them again when the process asks for more threads).
  if (blas_thread_shutdown_) blas_thread_shutdown_();
}

std::atomic<bool> one_at_a_time{false};

std::mutex& lapack_turn() {
  static std::mutex m;
  return m;
}

}  // namespace

void hold_single_blas_thread() {
  const std::lock_guard<std::mutex> lock(control_lock());
  if (held) return;
  if (have_openblas()) {
    kept = openblas_get_num_threads();
    set_one_thread();
  }
  held = true;
  settled.store(true, std::memory_order_release);
}

void release_blas_threads() {
  const std::lock_guard<std::mutex> lock(control_lock());
  if (!held) return;
  held = false;
  settled.store(false, std::memory_order_release);
  if (have_openblas() && kept > 1 && openblas_get_num_threads() == 1)
    openblas_set_num_threads(kept);
}

void use_single_blas_thread() {
  if (settled.load(std::memory_order_acquire)) return;
  const std::lock_guard<std::mutex> lock(control_lock());
  if (settled.load(std::memory_order_relaxed)) return;
  if (have_openblas()) set_one_thread();
  settled.store(true, std::memory_order_release);
}

int blas_thread_count() { return have_openblas() ? openblas_get_num_threads() : 1; }

bool reserve_blas_work_buffer() {
  if (!have_openblas()) return true;
  const std::lock_guard<std::mutex> turn(lapack_turn());
  if (one_at_a_time.load(std::memory_order_relaxed)) return true;
  // Room for the buffer and a little more, asked for as OpenBLAS asks (writable, private) so
  // that both the address-space and the data bound count it; no page of it is touched.
  constexpr std::size_t room = kBlasWorkBufferBytes + (std::size_t(2) << 20);
  void* probe = mmap(nullptr, room, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (probe == MAP_FAILED) return false;
  munmap(probe, room);
  use_single_blas_thread();
  // The smallest product makes OpenBLAS map its buffer; later calls, one at a time, reuse it.
  const int one = 1;
  const double alpha = 1, beta = 0, a = 1, b = 1;
  double c = 0;
  dgemm_("N", "N", &one, &one, &one, &alpha, &a, &one, &b, &one, &beta, &c, &one, 1, 1);
  one_at_a_time.store(true, std::memory_order_release);
  return true;
}

lapack_call_scope::lapack_call_scope() {
  use_single_blas_thread();
  if (one_at_a_time.load(std::memory_order_acquire))
    turn_ = std::unique_lock<std::mutex>(lapack_turn());
}

lapack_call_scope::~lapack_call_scope() = default;

}  // namespace panora
