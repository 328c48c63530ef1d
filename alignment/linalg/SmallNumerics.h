// Small numeric routines of the estimators and adjusters: the binomial coefficient that sizes
// exhaustive sampling, the parameter counts of the fisheye lens types, the alignment of sizes
// to 16 bytes and a plain binding of LAPACK's double SVD.
#pragma once

#include <cstddef>
#include <cstdint>

namespace panora {

// C(n, k) in integer arithmetic: 0 when k > n; saturates at the largest 64-bit value when the
// coefficient does not fit.
std::uint64_t binomial_coefficient(std::uint64_t n, std::uint64_t k);

// Lens group A is the three-value angle polynomial block, group B the principal point; each is
// either per frame or shared, by lens type (0-4).
int lens_group_a_per_frame(std::int32_t lens_type);
int lens_group_a_shared(std::int32_t lens_type);
int lens_group_b_per_frame(std::int32_t lens_type);
int lens_group_b_shared(std::int32_t lens_type);
int lens_per_frame_parameter_count(std::int32_t lens_type);
int lens_shared_parameter_count(std::int32_t lens_type);

// (value + 15) with its low four bits cleared.
std::uint64_t align16(std::uint64_t value);

// Forwards its arguments unchanged to LAPACK's dgesvd.
void gesvd(const char* jobu, const char* jobvt, const int* m, const int* n, double* a,
           const int* lda, double* s, double* u, const int* ldu, double* vt, const int* ldvt,
           double* work, const int* lwork, int* info, std::size_t jobu_length,
           std::size_t jobvt_length);

}  // namespace panora
