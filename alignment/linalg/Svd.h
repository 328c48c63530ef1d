// Singular value decompositions over LAPACK's ?GESVD.
//
// `svd` keeps the right singular vectors (as the rows of `vt`) and the singular values; it is
// what the closed-form homography estimate needs, whose null space is the last row of `vt`.
// `truncated_svd` keeps both sets of singular vectors and sets the singular values below its
// threshold to zero. Both are thin (economy) decompositions unless `economy` is cleared, and
// both report failure only through `failed`. `svd_full` is the same record as `truncated_svd`
// under the name the geometry code uses, and `decompose` is `compute` under that code's name.
//
// The fixed-size records and `svd3x3`/`svd3x6` serve the small rotation fits: they decompose
// a 3 x 3 or 3 x 6 row-major matrix completely and return row-major factors.
#pragma once

#include <cstdint>

#include "alignment/linalg/DenseMatrix.h"
#include "alignment/linalg/DenseVector.h"

namespace panora {

template <class T = double> class svd {
public:
  std::int32_t m = 0;
  std::int32_t n = 0;
  dense_matrix<T> vt;  // k x n (economy) or n x n, row r the r-th right singular vector
  dense_vector<T> s;   // min(m, n) singular values, largest first
  bool failed = false;
  bool economy = true;

  // An empty record, for callers that size `vt` and `s` themselves before `compute`.
  svd() = default;
  // Sizes the record for a (vt min(m, n) x n, s min(m, n), zero-filled) and decomposes it.
  explicit svd(const dense_matrix<T>& a);

  // Fills vt and s from a, which must have m rows and n columns, or sets failed. Throws only
  // the allocation failure of its work arrays.
  void compute(const dense_matrix<T>& a);
  void decompose(const dense_matrix<T>& a) { compute(a); }
};

template <class T = double> class truncated_svd {
public:
  std::int32_t m = 0;
  std::int32_t n = 0;
  dense_matrix<T> u;   // m x k (economy) or m x m, column c the c-th left singular vector
  dense_matrix<T> vt;  // as in svd
  dense_vector<T> s;   // as in svd, after truncation
  T threshold = 0;     // singular values strictly below it become zero
  bool failed = false;
  bool economy = true;

  truncated_svd() = default;
  truncated_svd(const dense_matrix<T>& a, T threshold);

  void compute(const dense_matrix<T>& a);
  void decompose(const dense_matrix<T>& a) { compute(a); }
};

template <class T = double> using svd_full = truncated_svd<T>;

// DGESVD on a column-major m x n array a (leading dimension lda), with a workspace of the size
// LAPACK asks for. Job flags: 0 all vectors ('A'), 1 the thin set ('S'), anything else none
// ('N'). False when LAPACK reports failure or anything throws.
bool svd_lapack(int m, int n, double* a, int lda, double* s, double* u, int ldu, double* vt,
                int ldvt, int jobu_flag, int jobvt_flag);

// Complete SVD of a 3 x 3 (svd3x3) or 3 x 6 (svd3x6) row-major matrix: a = U diag(s) V^T with
// U 3 x 3 and V^T 3 x 3 or 6 x 6, both row-major. False on failure.
bool svd3x3(const double* a, double* u, double* s, double* vt);
bool svd3x6(const double* a, double* u, double* s, double* vt);

// Fixed-size records that decompose on construction and set failed when the SVD fails.
struct fixed_svd3x3 {
  std::uint64_t reserved = 0;
  double u[9] = {};
  double vt[9] = {};
  double s[3] = {};
  bool failed = false;
  explicit fixed_svd3x3(const double* a) { failed = !svd3x3(a, u, s, vt); }
};

struct fixed_svd3x6 {
  std::uint64_t reserved = 0;
  double u[9] = {};
  double vt[36] = {};
  double s[3] = {};
  bool failed = false;
  explicit fixed_svd3x6(const double* a) { failed = !svd3x6(a, u, s, vt); }
};

}  // namespace panora
