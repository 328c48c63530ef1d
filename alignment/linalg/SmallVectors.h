// One-line operations on 2-, 3- and 6-vectors and on 2 x 2, 3 x 3 and 3 x 6 matrices, as the
// geometry and the optimiser use them. Matrices are row-major unless a name says otherwise.
// Plain arithmetic: no checks, no allocation; out may not alias an input unless stated.
#pragma once

#include <cmath>
#include <cstdint>
#include <utility>

namespace panora {

// 2-vectors.
inline void scale2(const double* v, double s, double* out) { out[0] = s * v[0]; out[1] = s * v[1]; }
inline void add_assign2(double* a, const double* b) { a[0] += b[0]; a[1] += b[1]; }
inline void difference2(const double* a, const double* b, double* out) {
  out[0] = a[0] - b[0];
  out[1] = a[1] - b[1];
}
inline void sum2(const double* a, const double* b, double* out) {
  out[0] = a[0] + b[0];
  out[1] = a[1] + b[1];
}
// Element-wise a / b, and a / s.
inline void divide2(const double* a, const double* b, double* out) {
  out[0] = a[0] / b[0];
  out[1] = a[1] / b[1];
}
inline void divide2(const double* a, double s, double* out) {
  out[0] = a[0] / s;
  out[1] = a[1] / s;
}
// p = p / s in place.
inline void divide_point2(double* p, double s) { p[0] /= s; p[1] /= s; }
inline void negated2(const double* v, double* out) { out[0] = -v[0]; out[1] = -v[1]; }
// out = M v for a 2 x 2 matrix stored by rows, and stored by columns.
inline void matrix2_times_vector2(const double* m, const double* v, double* out) {
  out[0] = m[0] * v[0] + m[1] * v[1];
  out[1] = m[2] * v[0] + m[3] * v[1];
}
inline void matrix2_column_major_times_vector2(const double* m, const double* v, double* out) {
  out[0] = m[0] * v[0] + m[2] * v[1];
  out[1] = m[1] * v[0] + m[3] * v[1];
}

// 3-vectors.
inline void cross_product(const double* a, const double* b, double* out) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}
inline double squared_length(const double* v) { return v[0] * v[0] + v[1] * v[1] + v[2] * v[2]; }
inline double length3(const double* v) { return std::sqrt(squared_length(v)); }
inline double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline void scale_vector(const double* v, double s, double* out) {
  out[0] = s * v[0];
  out[1] = s * v[1];
  out[2] = s * v[2];
}
inline void divide3(const double* v, double s, double* out) {
  out[0] = v[0] / s;
  out[1] = v[1] / s;
  out[2] = v[2] / s;
}
inline void negated3(const double* v, double* out) {
  out[0] = -v[0];
  out[1] = -v[1];
  out[2] = -v[2];
}
// Column c of a 3 x 3 matrix dotted with v, plus offset.
inline double column_dot3(const double* m, int c, const double* v, double offset) {
  return m[c] * v[0] + m[3 + c] * v[1] + m[6 + c] * v[2] + offset;
}
inline void first_column3(const double* m, double* out) {
  out[0] = m[0];
  out[1] = m[3];
  out[2] = m[6];
}
inline void negated_column3(const double* m, int c, double* out) {
  out[0] = -m[c];
  out[1] = -m[3 + c];
  out[2] = -m[6 + c];
}

// 6-vectors: a . b + offset.
inline double dot6(const double* a, const double* b, double offset) {
  double sum = offset;
  for (int i = 0; i < 6; ++i) sum += a[i] * b[i];
  return sum;
}

// out = sum over i of v[i] times row i of a rows x cols matrix, accumulated row by row.
inline void vector_times_matrix_rows(const double* v, const double* m, int rows, int cols,
                                     double* out) {
  for (int j = 0; j < cols; ++j) out[j] = 0;
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) out[j] += v[i] * m[i * cols + j];
}

// sqrt of the sum of squares of count values, summed in order; 0 for count 0.
inline double euclidean_norm(std::uint64_t count, const double* values) {
  double sum = 0;
  for (std::uint64_t i = 0; i < count; ++i) sum += values[i] * values[i];
  return std::sqrt(sum);
}

inline void divide_in_place(float* v, std::uint64_t count, float s) {
  for (std::uint64_t i = 0; i < count; ++i) v[i] /= s;
}

// out (6 x 3) = in^T for a 3 x 6 matrix: out[3i + j] = in[6j + i].
inline void transpose_3x6(const double* in, double* out) {
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 3; ++j) out[3 * i + j] = in[6 * j + i];
}
inline void transpose3x3_in_place(double* m) {
  for (int i = 0; i < 3; ++i)
    for (int j = i + 1; j < 3; ++j) std::swap(m[3 * i + j], m[3 * j + i]);
}
inline void transpose6x6_in_place(double* m) {
  for (int i = 0; i < 6; ++i)
    for (int j = i + 1; j < 6; ++j) std::swap(m[6 * i + j], m[6 * j + i]);
}

// Copies a column-major array of cols columns of rows elements into one whose columns are
// ld >= rows elements apart, column by column.
inline void copy_column_major(const double* in, int rows, int cols, double* out, int ld) {
  for (int j = 0; j < cols; ++j)
    for (int i = 0; i < rows; ++i) out[j * ld + i] = in[j * rows + i];
}

}  // namespace panora
