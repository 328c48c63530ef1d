/*
 * Provides dense products on row-major double arrays and the checked dense_matrix members that
 * call them. The raw kernels take pointers and sizes and test nothing, so their callers must
 * supply matching dimensions; the members compare sizes first and throw before any output changes.
 * Some kernels overwrite their output, while those named accumulate or subtract update what is
 * already there and need it initialised. Outputs are written while inputs are still being read, so
 * in general they must not overlap.
 */
#include "alignment/optimisation/DenseKernels.h"

#include <algorithm>
#include <stdexcept>

#include "alignment/linalg/DenseMatrix.h"

namespace panora {

void matrix_transpose_vector_multiply(const double* a, std::uint64_t rows, std::uint64_t cols,
                                      const double* v, double* y) {
  // Cleared first because each row adds its share to the whole of y. Going row by row reads a in
  // memory order, where a dot product per column would stride through it. For a = (1, 2; 3, 4) and
  // v = (1, 1), y grows from (1, 2) to (4, 6).
  std::fill_n(y, cols, 0.0);
  for (std::uint64_t i = 0; i < rows; ++i) {
    const double* row = a + i * cols;
    const double vi = v[i];
    for (std::uint64_t j = 0; j < cols; ++j) y[j] += row[j] * vi;
  }
}

void matrix_transpose_multiply(const double* a, const double* b, double* c, std::uint64_t rows,
                               std::uint64_t n, std::uint64_t m) {
  // c is n x m and is built as a sum over the shared rows: row i of a and row i of b add their
  // outer product. With no rows the result is zero.
  std::fill_n(c, n * m, 0.0);
  for (std::uint64_t i = 0; i < rows; ++i) {
    const double* ar = a + i * n;
    const double* br = b + i * m;
    for (std::uint64_t j = 0; j < n; ++j) {
      const double aj = ar[j];
      double* cr = c + j * m;
      for (std::uint64_t k = 0; k < m; ++k) cr[k] += aj * br[k];
    }
  }
}

void gram_matrix(const double* a, std::uint64_t rows, std::uint64_t n, double* s) {
  std::fill_n(s, n * n, 0.0);
  for (std::uint64_t r = 0; r < rows; ++r) {
    const double* ar = a + r * n;
    for (std::uint64_t i = 0; i < n; ++i) {
      const double ai = ar[i];
      double* sr = s + i * n;
      // Starts at j = i because the result is symmetric, so only the upper triangle is summed. For
      // a = (1, 2; 3, 4) this gives 10 and 14 in the first row and 20 in the second.
      for (std::uint64_t j = i; j < n; ++j) sr[j] += ai * ar[j];
    }
  }
  // Copies the upper triangle down once all rows are summed; until then the entries below the
  // diagonal are still 0.
  for (std::uint64_t i = 0; i < n; ++i)
    for (std::uint64_t j = i + 1; j < n; ++j) s[j * n + i] = s[i * n + j];
}

void outer_product_subtract(double* y, std::uint64_t rows, std::uint64_t cols, const double* v,
                            const double* w) {
  // Subtracts v w^T from y in place, v running over rows and w over columns.
  // outer_product_accumulate is the adding counterpart.
  for (std::uint64_t i = 0; i < rows; ++i) {
    double* yr = y + i * cols;
    const double vi = v[i];
    for (std::uint64_t j = 0; j < cols; ++j) yr[j] -= vi * w[j];
  }
}

// Reads the diagonal and the entries above it and counts each of the latter twice, so s must be
// symmetric and its lower triangle need not be filled. For s = (2, 1; 1, 3) and v = (1, 2),
// diagonal = 2 + 12 = 14 and cross = 1 * 2 = 2, giving 14 + 4 = 18.
double symmetric_quadratic_form(const double* s, std::uint64_t n, const double* v) {
  double diagonal = 0, cross = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    diagonal += v[i] * v[i] * s[i * n + i];
    double row = 0;
    for (std::uint64_t j = i + 1; j < n; ++j) row += s[i * n + j] * v[j];
    cross += v[i] * row;
  }
  return diagonal + 2 * cross;
}

double bilinear_form(const double* a, std::uint64_t rows, std::uint64_t cols, const double* w,
                     const double* x) {
  // Forms w^T A x one row at a time, so no temporary vector for A x is needed.
  double sum = 0;
  for (std::uint64_t i = 0; i < rows; ++i) {
    const double* ar = a + i * cols;
    double row = 0;
    for (std::uint64_t j = 0; j < cols; ++j) row += ar[j] * x[j];
    sum += w[i] * row;
  }
  return sum;
}

double quadratic_form_2x2(const double* m, const double* v) {
  // Adds m[1] and m[2] separately, so unlike symmetric_quadratic_form it also holds for a matrix
  // that is not symmetric.
  return v[0] * v[0] * m[0] + v[0] * (m[1] + m[2]) * v[1] + v[1] * v[1] * m[3];
}

void transpose_multiply_accumulate_2rows(const double* a, const double* b, double* c,
                                         std::uint64_t r, std::uint64_t cols) {
  // a is 2 x r and b is 2 x cols, each with its second row directly after the first. a^T b is
  // added to c, so contributions of several two-row blocks can be summed into the same c.
  const double* a1 = a + r;
  const double* b1 = b + cols;
  for (std::uint64_t i = 0; i < r; ++i) {
    double* cr = c + i * cols;
    const double x0 = a[i], x1 = a1[i];
    for (std::uint64_t j = 0; j < cols; ++j) cr[j] += x0 * b[j] + x1 * b1[j];
  }
}

void gram_accumulate_2x2(const double* j, double* s) {
  // Adds j^T j for a row-major 2 x 2 block. For j = (1, 2; 3, 4) the sums are s00 = 10, s01 = 14
  // and s11 = 20; s01 goes into both off-diagonal places, which keeps a symmetric s symmetric.
  const double s00 = j[0] * j[0] + j[2] * j[2];
  const double s01 = j[0] * j[1] + j[2] * j[3];
  const double s11 = j[1] * j[1] + j[3] * j[3];
  s[0] += s00;
  s[1] += s01;
  s[2] += s01;
  s[3] += s11;
}

double dot_product(const dense_vector<double>& a, const dense_vector<double>& b) {
  double sum = 0;
  // The length comes from a, so b must hold at least as many entries. Empty vectors give 0.
  for (std::uint64_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
  return sum;
}

void matrix_vector_multiply(const double* m, const double* v, double* out, std::uint64_t rows,
                            std::uint64_t cols) {
  for (std::uint64_t i = 0; i < rows; ++i) {
    const double* row = m + i * cols;
    double sum = 0;
    for (std::uint64_t k = 0; k < cols; ++k) sum += row[k] * v[k];
    // Stored while later rows still have to read v, so out must not be v even when the matrix is
    // square.
    out[i] = sum;
  }
}

void matrix_multiply(const double* a, const double* b, double* out, std::uint64_t rows,
                     std::uint64_t inner, std::uint64_t cols) {
  std::fill_n(out, rows * cols, 0.0);
  for (std::uint64_t i = 0; i < rows; ++i) {
    double* orow = out + i * cols;
    // The loop over k sits outside the one over j so that both b and out are walked along their
    // rows. Each pass adds a multiple of one row of b, which is why out is cleared beforehand.
    for (std::uint64_t k = 0; k < inner; ++k) {
      const double aik = a[i * inner + k];
      const double* brow = b + k * cols;
      for (std::uint64_t j = 0; j < cols; ++j) orow[j] += aik * brow[j];
    }
  }
}

void outer_product_accumulate(double* out, const double* u, const double* v, std::uint64_t rows,
                              std::uint64_t cols) {
  // out keeps its earlier contents and gains u v^T; clear it first to obtain the bare product.
  for (std::uint64_t i = 0; i < rows; ++i) {
    double* orow = out + i * cols;
    const double ui = u[i];
    for (std::uint64_t j = 0; j < cols; ++j) orow[j] += ui * v[j];
  }
}

// The members of dense_matrix<double> that pass its own rows, columns and elements to the
// kernels above.

namespace {

void require(bool fits, const char* what) {
  if (!fits) throw std::invalid_argument(what);
}

}  // namespace

template <class T>
void dense_matrix<T>::times_vector(const dense_vector<T>& x, dense_vector<T>& y) const
  requires std::same_as<T, double>
{
  // Both sizes are tested because the output is not resized: the caller allocates y beforehand. y
  // must be a different vector from x.
  require(x.size() == cols_ && y.size() == rows_,
          "dense_matrix::times_vector(): x needs one entry per column, y one per row");
  matrix_vector_multiply(data_, x.data(), y.data(), rows_, cols_);
}

template <class T>
void dense_matrix<T>::times_matrix(const dense_matrix& b, dense_matrix& c) const
  requires std::same_as<T, double>
{
  // c must already have its final shape and be neither this matrix nor b, since the kernel clears
  // it before reading them.
  require(b.rows_ == cols_ && c.rows_ == rows_ && c.cols_ == b.cols_,
          "dense_matrix::times_matrix(): b needs one row per column, c the rows of this "
          "matrix and the columns of b");
  matrix_multiply(data_, b.data_, c.data_, rows_, cols_, b.cols_);
}

template <class T>
void dense_matrix<T>::transpose_times_vector(const dense_vector<T>& v, dense_vector<T>& y) const
  requires std::same_as<T, double>
{
  // The size roles are swapped against times_vector: the input runs over rows and the output over
  // columns.
  require(v.size() == rows_ && y.size() == cols_,
          "dense_matrix::transpose_times_vector(): v needs one entry per row, y one per column");
  matrix_transpose_vector_multiply(data_, rows_, cols_, v.data(), y.data());
}

template <class T>
void dense_matrix<T>::transpose_times_matrix(const dense_matrix& b, dense_matrix& c) const
  requires std::same_as<T, double>
{
  require(b.rows_ == rows_ && c.rows_ == cols_ && c.cols_ == b.cols_,
          "dense_matrix::transpose_times_matrix(): b needs the rows of this matrix, c one row "
          "per column of it and the columns of b");
  matrix_transpose_multiply(data_, b.data_, c.data_, rows_, cols_, b.cols_);
}

template <class T>
void dense_matrix<T>::gram(dense_matrix& s) const
  requires std::same_as<T, double>
{
  // s is cols_ x cols_ however many rows this matrix has, and must be a separate matrix because it
  // is cleared first.
  require(s.rows_ == cols_ && s.cols_ == cols_,
          "dense_matrix::gram(): s must be square with one row per column");
  gram_matrix(data_, rows_, cols_, s.data_);
}

template <class T>
T dense_matrix<T>::bilinear_form(const dense_vector<T>& w, const dense_vector<T>& x) const
  requires std::same_as<T, double>
{
  require(w.size() == rows_ && x.size() == cols_,
          "dense_matrix::bilinear_form(): w needs one entry per row, x one per column");
  // The qualification is needed: inside the member, the plain name would find the member itself
  // and hide the free kernel.
  return panora::bilinear_form(data_, rows_, cols_, w.data(), x.data());
}

template <class T>
T dense_matrix<T>::quadratic_form(const dense_vector<T>& v) const
  requires std::same_as<T, double>
{
  // Only squareness is tested. Symmetry is left to the caller, as the kernel takes the entries
  // below the diagonal to mirror those above.
  require(rows_ == cols_ && v.size() == rows_,
          "dense_matrix::quadratic_form(): the matrix must be square and v hold one entry per row");
  return symmetric_quadratic_form(data_, rows_, v.data());
}

// The member bodies are defined in a source file, so other translation units can link to them only
// through these explicit instantiations. A further member defined here needs its own line; double
// is the one element type the constraints admit.
template void dense_matrix<double>::times_vector(const dense_vector<double>&,
                                                 dense_vector<double>&) const;
template void dense_matrix<double>::times_matrix(const dense_matrix&, dense_matrix&) const;
template void dense_matrix<double>::transpose_times_vector(const dense_vector<double>&,
                                                           dense_vector<double>&) const;
template void dense_matrix<double>::transpose_times_matrix(const dense_matrix&,
                                                           dense_matrix&) const;
template void dense_matrix<double>::gram(dense_matrix&) const;
template double dense_matrix<double>::bilinear_form(const dense_vector<double>&,
                                                    const dense_vector<double>&) const;
template double dense_matrix<double>::quadratic_form(const dense_vector<double>&) const;

}  // namespace panora
