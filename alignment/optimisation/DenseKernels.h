// Block arithmetic of the bundle adjusters on plain row-major arrays of doubles: the products
// that build the normal equations and the Schur complement, and the forms that add up |J p|^2
// block by block. Element (i, j) of an r x c matrix lies at i * c + j. No kernel checks sizes
// or allocates; "zeroed" kernels clear their output first, "accumulating" ones add into it.
// Sums run in index order with one accumulator, so equal inputs give bit-identical results.
#pragma once

#include <cstdint>

#include "alignment/linalg/DenseVector.h"

namespace panora {

// y (n) = A^T v for A (r x n), v (r); zeroed.
void matrix_transpose_vector_multiply(const double* a, std::uint64_t rows, std::uint64_t cols,
                                      const double* v, double* y);
// C (n x m) = A^T B for A (r x n), B (r x m); zeroed.
void matrix_transpose_multiply(const double* a, const double* b, double* c, std::uint64_t rows,
                               std::uint64_t n, std::uint64_t m);
// S (n x n) = A^T A for A (r x n); zeroed; the upper triangle is accumulated and mirrored, so
// S is exactly symmetric.
void gram_matrix(const double* a, std::uint64_t rows, std::uint64_t n, double* s);
// Y (r x c) -= v w^T; accumulating.
void outer_product_subtract(double* y, std::uint64_t rows, std::uint64_t cols, const double* v,
                            const double* w);
// v^T S v for a symmetric n x n S, reading its diagonal and upper triangle only.
double symmetric_quadratic_form(const double* s, std::uint64_t n, const double* v);
// w^T A x for A (r x c).
double bilinear_form(const double* a, std::uint64_t rows, std::uint64_t cols, const double* w,
                     const double* x);
// v^T M v for any 2 x 2 M (only its symmetric part counts).
double quadratic_form_2x2(const double* m, const double* v);
// C (r x c) += A^T B for A (2 x r), B (2 x c); accumulating.
void transpose_multiply_accumulate_2rows(const double* a, const double* b, double* c,
                                         std::uint64_t r, std::uint64_t cols);
// S (2 x 2) += J^T J, both triangles written; accumulating.
void gram_accumulate_2x2(const double* j, double* s);
// Sum of a[i] b[i] over the length of a.
double dot_product(const dense_vector<double>& a, const dense_vector<double>& b);

// out (rows) = M v for the row-major rows x cols M; overwritten.
void matrix_vector_multiply(const double* m, const double* v, double* out, std::uint64_t rows,
                            std::uint64_t cols);
// out (rows x cols) = A (rows x inner) B (inner x cols); zeroed first.
void matrix_multiply(const double* a, const double* b, double* out, std::uint64_t rows,
                     std::uint64_t inner, std::uint64_t cols);
// out (rows x cols) += u v^T; accumulating.
void outer_product_accumulate(double* out, const double* u, const double* v, std::uint64_t rows,
                              std::uint64_t cols);

}  // namespace panora
