// Dense matrices and vectors written out in tests: a matrix's values row by row, a vector's in
// order, each converted to the element type.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "alignment/linalg/DenseMatrix.h"
#include "alignment/linalg/DenseVector.h"

namespace panora::test {

template <class T = double>
dense_matrix<T> matrix(std::uint64_t rows, std::uint64_t cols, std::initializer_list<double> values) {
  dense_matrix<T> m(rows, cols);
  std::uint64_t i = 0;
  for (double v : values) m.data()[i++] = static_cast<T>(v);
  return m;
}

template <class T = double> dense_vector<T> vec(std::initializer_list<double> values) {
  dense_vector<T> v(values.size());
  std::uint64_t i = 0;
  for (double x : values) v[i++] = static_cast<T>(x);
  return v;
}

}  // namespace panora::test
