// Rotation mathematics of the alignment: conversions between rotation vectors (axis times
// angle, radians) and 3 x 3 rotation matrices, the small fixed-size matrix helpers the
// geometry uses instead of a general matrix library, and the levelling rotation of a group.
// 3 x 3 matrices are nine doubles in row-major order; a camera rotation R carries camera rays
// into the common frame (column 1 is the camera's y axis, column 2 its viewing direction).
#pragma once

#include <cstdint>

#include "alignment/linalg/DenseMatrix.h"

namespace panora {

// out = a b; out may alias a or b. Returns out.
double* matrix3x3_multiply(const double* a, const double* b, double* out);
// dst = src^T; dst may be src.
void matrix3x3_transpose(const double* src, double* dst);
// out = adj(m) / det(m), det by cofactors of the first column; no test for a zero determinant.
void matrix3x3_inverse(const double* m, double* out);
// a d - c b of (a, b, c, d).
double matrix2x2_determinant(const double* m);
// (d, -b, -c, a) / (a d - c b); no test for zero.
void matrix2x2_inverse(const double* m, double* out);
// (m00, m10, m20).
void matrix3x3_first_column(const double* m, double* out);
// Column c of dst = -(column c of src), by flipping the sign bits; both 3 x 3.
void negate_column3(const double* src, double* dst, int column);
// The same on a strided column: dst[i * dst_stride] = -src[i * src_stride], i = 0, 1, 2.
void negate_column3(const double* src, std::uint64_t src_stride, double* dst,
                    std::uint64_t dst_stride);
// Each row p of the 3 x 3 p becomes p m (p = p m in place).
void matrix3x3_right_multiply_rows(double* p, const double* m);
// Each row of a (rows x n) becomes row m for the n x n m, through a zeroed scratch row.
void dense_matrix_right_multiply_rows(dense_matrix<double>& a, const dense_matrix<double>& m);
// out (n) = v (count) m (count x n, row-major); out is zeroed first.
void row_vector_matrix_multiply(const double* v, std::uint64_t count, const double* m,
                                std::uint64_t n, double* out);
// out = m v for a 6 x 6 row-major m.
void matrix6x6_vector_multiply(const double* m, const double* v, double* out);
// out_ij = a_i m_ij b_j; returns out[8].
double matrix3x3_scale_rows_columns(const double* a, const double* m, const double* b, double* out);
// A non-owning 3 x 3 dense matrix over nine doubles.
dense_matrix<double> matrix_view_3x3(double* data);

// Determinant of a 2 x 2 or 3 x 3 dense matrix. Throws std::runtime_error "determinant can be
// only calculated for square matrices" for a non-square matrix and "yet to implement" for
// other square sizes.
double determinant(const dense_matrix<double>& m);

// r: rotation vector; out: R = exp([r]x), row-major. When jacobian is given it receives the
// 9 x 3 row-major derivatives: jacobian[3 e + k] = d R[e] / d r_k. Below an angle of 1e-6
// the series sin(t)/t = 1 - t^2/6 and (1 - cos t)/t^2 = 1/2 - t^2/24 are used. Never fails.
void rodrigues(const double* r, double* out, double* jacobian = nullptr);

// The rotation vector of a rotation matrix. Throws std::runtime_error
// "rodrigues_inv(): Input is NOT a rotation matrix" when (trace - 1) / 2 lies outside
// [-1.0001, 1.0001]; nothing else is checked.
void rodrigues_inv(const double* m, double* out);

// The rotation that turns u (or -u, when more cameras have their y axis against u than along
// it: the dot product below -0.5 rather than above 0.5) onto the y axis of the reference
// camera. rotations: count matrices of nine doubles. When u already lies along that axis the
// result is the identity; when it lies against it, the half turn about the reference camera's
// x axis.
void rotation_onto_reference_up(double* out, std::uint64_t count, const double* rotations,
                                std::uint64_t reference, const double* u);

}  // namespace panora
