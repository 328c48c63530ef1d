// The LAPACK routines the dense wrappers call, declared for the Fortran calling convention of
// the reference LAPACK linked into the library (CMakeLists.txt): every argument by address,
// 32-bit integers, and one hidden length per character argument at the end of the list.
// `lapack<T>` picks the single (S) or double (D) routine for an element type so each wrapper is
// written once. The routines run on the caller's thread, in the workspace the caller passes.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
// Linear systems.
void sgesv_(const int* n, const int* nrhs, float* a, const int* lda, int* ipiv, float* b,
            const int* ldb, int* info);
// LU with row pivoting: the factors replace a and the solution replaces b, so a caller that still
// needs either must pass a copy. A positive info means an exactly zero pivot, and b then holds no
// solution.
void dgesv_(const int* n, const int* nrhs, double* a, const int* lda, int* ipiv, double* b,
            const int* ldb, int* info);
// For a symmetric matrix that need not be definite. Only the triangle named by uplo is read. With
// lwork = -1 nothing is solved and the best workspace size comes back in work[0].
void ssysv_(const char* uplo, const int* n, const int* nrhs, float* a, const int* lda, int* ipiv,
            float* b, const int* ldb, float* work, const int* lwork, int* info, std::size_t);
void dsysv_(const char* uplo, const int* n, const int* nrhs, double* a, const int* lda, int* ipiv,
            double* b, const int* ldb, double* work, const int* lwork, int* info, std::size_t);
// Cholesky, so there are no pivots and no workspace. A positive info says that a is not positive
// definite and that b was not solved.
void sposv_(const char* uplo, const int* n, const int* nrhs, float* a, const int* lda, float* b,
            const int* ldb, int* info, std::size_t);
void dposv_(const char* uplo, const int* n, const int* nrhs, double* a, const int* lda, double* b,
            const int* ldb, int* info, std::size_t);
// Least squares.
void sgels_(const char* trans, const int* m, const int* n, const int* nrhs, float* a,
            const int* lda, float* b, const int* ldb, float* work, const int* lwork, int* info,
            std::size_t);
// Assumes full rank. b carries the right-hand sides in and the solutions out, so ldb must be at
// least max(m, n): 2 equations in 5 unknowns need 5 rows.
void dgels_(const char* trans, const int* m, const int* n, const int* nrhs, double* a,
            const int* lda, double* b, const int* ldb, double* work, const int* lwork, int* info,
            std::size_t);
// Minimum-norm solution through the singular values, so a may be rank deficient. Values up to
// rcond times the largest count as zero: with s = 10, 1, 0.001 and rcond = 0.01 the cut is 0.1 and
// rank is 2.
void sgelss_(const int* m, const int* n, const int* nrhs, float* a, const int* lda, float* b,
             const int* ldb, float* s, const float* rcond, int* rank, float* work,
             const int* lwork, int* info);
void dgelss_(const int* m, const int* n, const int* nrhs, double* a, const int* lda, double* b,
             const int* ldb, double* s, const double* rcond, int* rank, double* work,
             const int* lwork, int* info);
// Also copes with rank deficiency, but by a column-pivoted QR. jpvt is read as well as written: a
// nonzero entry moves that column to the front, so it must be zeroed beforehand for free pivoting.
void sgelsy_(const int* m, const int* n, const int* nrhs, float* a, const int* lda, float* b,
             const int* ldb, int* jpvt, const float* rcond, int* rank, float* work,
             const int* lwork, int* info);
void dgelsy_(const int* m, const int* n, const int* nrhs, double* a, const int* lda, double* b,
             const int* ldb, int* jpvt, const double* rcond, int* rank, double* work,
             const int* lwork, int* info);
// Singular value decomposition.
void sgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n, float* a,
             const int* lda, float* s, float* u, const int* ldu, float* vt, const int* ldvt,
             float* work, const int* lwork, int* info, std::size_t, std::size_t);
// vt receives V transposed, not V, and s is in descending order. The contents of a are lost. Two
// option characters mean two hidden lengths at the end.
void dgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n, double* a,
             const int* lda, double* s, double* u, const int* ldu, double* vt, const int* ldvt,
             double* work, const int* lwork, int* info, std::size_t, std::size_t);
// Symmetric indefinite factorisation and solve.
void ssytrf_(const char* uplo, const int* n, float* a, const int* lda, int* ipiv, float* work,
             const int* lwork, int* info, std::size_t);
// Factorises without solving. A positive info marks an exactly singular block, and a solve with
// these factors would then divide by zero.
void dsytrf_(const char* uplo, const int* n, double* a, const int* lda, int* ipiv, double* work,
             const int* lwork, int* info, std::size_t);
// Takes a and ipiv as the factorisation left them, with the same uplo. Both are const, so one
// factorisation can serve many right-hand sides; only b is overwritten.
void ssytrs_(const char* uplo, const int* n, const int* nrhs, const float* a, const int* lda,
             const int* ipiv, float* b, const int* ldb, int* info, std::size_t);
void dsytrs_(const char* uplo, const int* n, const int* nrhs, const double* a, const int* lda,
             const int* ipiv, double* b, const int* ldb, int* info, std::size_t);
}

namespace panora::lapack_detail {

// Declared but not defined, so an element type other than the two specialised below fails to
// compile.
template <class T> struct lapack;

// The extra arguments are the hidden character lengths.
#define PANORA_LAPACK_ROUTINE(P, name, ...)                                                 \
  template <class... A> static void name(A... a) {                                          \
    P##name##_(a... __VA_OPT__(, ) __VA_ARGS__);                                            \
  }
// Each member forwards its pointers unchanged and appends a length of 1 per option character:
// lapack<double>::posv(args...) becomes dposv_(args..., 1). The members return nothing, so the
// outcome is read from info.
#define PANORA_LAPACK_TRAITS(T, P)                                                          \
  template <> struct lapack<T> {                                                            \
    PANORA_LAPACK_ROUTINE(P, gesv)                                                          \
    PANORA_LAPACK_ROUTINE(P, sysv, 1)                                                       \
    PANORA_LAPACK_ROUTINE(P, posv, 1)                                                       \
    PANORA_LAPACK_ROUTINE(P, gels, 1)                                                       \
    PANORA_LAPACK_ROUTINE(P, gelss)                                                         \
    PANORA_LAPACK_ROUTINE(P, gelsy)                                                         \
    PANORA_LAPACK_ROUTINE(P, gesvd, 1, 1)                                                   \
    PANORA_LAPACK_ROUTINE(P, sytrf, 1)                                                      \
    PANORA_LAPACK_ROUTINE(P, sytrs, 1)                                                      \
  };
// These must follow the extern "C" block: the arguments are pointers to built-in types, so the
// routine names are looked up only where the templates are defined.
PANORA_LAPACK_TRAITS(float, s)
PANORA_LAPACK_TRAITS(double, d)
#undef PANORA_LAPACK_TRAITS
#undef PANORA_LAPACK_ROUTINE

}  // namespace panora::lapack_detail
