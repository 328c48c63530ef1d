// OpenBLAS runs its routines on as many threads as the machine has cores. The dense systems of
// this library are small (up to a few hundred unknowns: reduced camera systems, 3 x 3 and 9 x 9
// decompositions), where handing the work to threads costs more than it gains (a bundle
// adjustment iteration runs 3-6 times slower). Every LAPACK call of the library therefore runs
// inside a `single_thread_blas_scope`.
#pragma once

namespace panora {

// While at least one scope exists in the process, OpenBLAS uses one thread; when the last one
// ends, the thread count the process had before comes back. With a LAPACK that is not OpenBLAS
// (the reference implementation) scopes do nothing.
class single_thread_blas_scope {
public:
  single_thread_blas_scope();
  ~single_thread_blas_scope();
  single_thread_blas_scope(const single_thread_blas_scope&) = delete;
  single_thread_blas_scope& operator=(const single_thread_blas_scope&) = delete;
};

// The thread count OpenBLAS uses now; 1 without OpenBLAS.
int blas_thread_count();

}  // namespace panora
