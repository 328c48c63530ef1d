// OpenBLAS runs its routines on as many threads as the machine has cores. The dense systems of
// this library are small (up to a few hundred unknowns: reduced camera systems, 3 x 3 and 9 x 9
// decompositions), where handing the work to threads costs more than it gains (a bundle
// adjustment iteration runs 3-6 times slower). Switching the count down and up again around
// each call costs as much again: the woken workers spin waiting for work that never comes. The
// library therefore puts OpenBLAS on one thread once, before its first LAPACK call, and leaves
// it there.
#pragma once

namespace panora {

// The first call in the process sets OpenBLAS to one thread; later calls change nothing (a
// count the process sets afterwards stays). With a LAPACK that is not OpenBLAS (the reference
// implementation) nothing is done. Every LAPACK call of the library comes after one.
void use_single_blas_thread();

// The thread count OpenBLAS uses now; 1 without OpenBLAS.
int blas_thread_count();

}  // namespace panora
