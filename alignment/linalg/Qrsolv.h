// MINPACK's qrsolv: given the pivoted QR factorisation A P = Q R of an m x n matrix, a diagonal
// D and Q^T b, solves A x = b, D x = 0 in the least-squares sense, that is
// (A^T A + D^2) x = A^T b, without forming A^T A: the rows of D are folded into R by Givens
// rotations. The dense Levenberg-Marquardt step calls it once per trial damping value.
#pragma once

#include <cstdint>

#include "alignment/linalg/DenseMatrix.h"
#include "alignment/linalg/DenseVector.h"

namespace panora {

// r: n x n, R in its upper triangle on entry; on return the upper triangle is unchanged and
// the strict lower triangle holds the strict upper triangle of S transposed, where
// P (A^T A + D^2) P^T = S^T S. ipvt: column j of A P is column ipvt[j] of A. diag: D in A's
// column order. qtb: the first n elements of Q^T b. x: the solution, in A's column order.
// sdiag: the diagonal of S. wa: n doubles of work storage. A zero in sdiag gives the
// least-squares solution in which the components from that position on are 0.
void qrsolv(dense_matrix<double>& r, const dense_vector<std::uint64_t>& ipvt,
            const dense_vector<double>& diag, const dense_vector<double>& qtb,
            dense_vector<double>& x, dense_vector<double>& sdiag, dense_vector<double>& wa);

}  // namespace panora
