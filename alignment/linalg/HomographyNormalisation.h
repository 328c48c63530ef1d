// The aligner's operations on a homography record's parameters that live beside the numerics:
// scaling a projective matrix to determinant 1 and writing the identity of a type. They work
// on the record's type code (1 translation .. 7 projective) and its contiguous parameter
// slots, so the homography record's `normalize` and `identity` members are one-line calls.
#pragma once

#include <cstdint>

namespace panora {

// Types 1-6 are left unchanged. Type 7: the nine entries are divided by the real cube root of
// their determinant d (d < 0 included), so that a non-singular matrix ends with determinant 1
// and the same projective map; d = 0 or not a number changes nothing. Any other type throws
// std::invalid_argument "h_matrix_2d::normalize(): Un-recognized homography type".
void normalize_homography_parameters(std::int32_t type, double* parameters);

// Writes the identity parameters of the type (1: 0, 0; 2: 1; 3: 0; 4: 0, 0, 0; 5: 0, 0, 0, 1;
// 6: 0, 0, 1, 0, 0, 1; 7: the 3 x 3 identity); slots beyond the type's count are not written.
// Any other type throws std::invalid_argument
// "h_matrix_2d::identity(): Un-recognized homography type".
void identity_homography_parameters(std::int32_t type, double* parameters);

}  // namespace panora
