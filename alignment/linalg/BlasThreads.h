// OpenBLAS runs its routines on as many threads as the machine has cores. The dense systems of
// this library are small (up to a few hundred unknowns: reduced camera systems, 3 x 3 and 9 x 9
// decompositions), where handing the work to threads costs more than it gains (a bundle
// adjustment iteration runs 3-6 times slower). Switching the count down and up again around
// each call costs as much again: the woken workers spin waiting for work that never comes. The
// library therefore puts OpenBLAS on one thread while it is started (from
// start_alignment_library to end_alignment_library) and gives the process its own count back
// when it ends.
//
// OpenBLAS keeps a work buffer of 128 MB of address space for each of its routines that runs
// at once, made at the first need and reused afterwards; when the address space is bounded
// and that mapping fails, OpenBLAS tries again for ever. Under a bound the library therefore
// has its buffer made at the start, while there is room, and takes its LAPACK calls one at a
// time, so that they never need another.
#pragma once

#include <cstdint>
#include <mutex>

namespace panora {

// The start of the library: OpenBLAS on one thread (its idle workers ended), the process's
// count kept to be given back. A second start without an end changes nothing.
void hold_single_blas_thread();
// The end of the library: the count kept at the start comes back, unless the process has set
// one of its own meanwhile (that one stays).
void release_blas_threads();

// Before each LAPACK call. While the library is started nothing is left to do; outside a start
// (the library's routines called on their own, as its tests do) the first call sets OpenBLAS
// to one thread and leaves it so, and a count the process sets afterwards stays. With a LAPACK
// that is not OpenBLAS (the reference implementation) nothing is ever changed.
void use_single_blas_thread();

// The thread count OpenBLAS uses now; 1 without OpenBLAS.
int blas_thread_count();

// The address space OpenBLAS's work buffer takes.
inline constexpr std::uint64_t kBlasWorkBufferBytes = std::uint64_t(128) << 20;

// For a bounded address space: has OpenBLAS make its work buffer now and makes every later
// LAPACK call of the library wait for the one before it. False, with nothing changed, when
// the buffer does not fit in what is left (OpenBLAS would wait for it for ever). Once done it
// holds for the process. Without OpenBLAS there is no buffer and the answer is true.
bool reserve_blas_work_buffer();

// Held around each LAPACK call of the library: one OpenBLAS thread, and the calls one at a
// time once reserve_blas_work_buffer has made the buffer.
class lapack_call_scope {
public:
  lapack_call_scope();
  ~lapack_call_scope();
  lapack_call_scope(const lapack_call_scope&) = delete;
  lapack_call_scope& operator=(const lapack_call_scope&) = delete;

private:
  std::unique_lock<std::mutex> turn_;
};

}  // namespace panora
