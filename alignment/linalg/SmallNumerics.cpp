#include "alignment/linalg/SmallNumerics.h"

#include <limits>

#include "alignment/linalg/LapackRoutines.h"

namespace panora {

std::uint64_t binomial_coefficient(std::uint64_t n, std::uint64_t k) {
  if (k > n) return 0;
  if (n < 2 * k) k = n - k;
  if (k == 0) return 1;
  // Every intermediate value is C(n, i), so each division is exact; the product is formed in
  // 128 bits, and once a coefficient exceeds 64 bits the result saturates (the later ones up
  // to k only grow).
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  unsigned __int128 r = n;
  for (std::uint64_t i = 2; i <= k; ++i) {
    r = r * (n - i + 1) / i;
    if (r > kMax) return kMax;
  }
  return static_cast<std::uint64_t>(r);
}

int lens_group_a_per_frame(std::int32_t lens_type) {
  return lens_type == 0 || lens_type == 1 || lens_type == 2 ? 3 : 0;
}
int lens_group_a_shared(std::int32_t lens_type) { return lens_type == 3 || lens_type == 4 ? 3 : 0; }
int lens_group_b_per_frame(std::int32_t lens_type) { return lens_type == 1 ? 2 : 0; }
int lens_group_b_shared(std::int32_t lens_type) { return lens_type == 2 || lens_type == 4 ? 2 : 0; }
int lens_per_frame_parameter_count(std::int32_t lens_type) {
  return lens_group_a_per_frame(lens_type) + lens_group_b_per_frame(lens_type);
}
int lens_shared_parameter_count(std::int32_t lens_type) {
  return lens_group_a_shared(lens_type) + lens_group_b_shared(lens_type);
}

std::uint64_t align16(std::uint64_t value) { return (value + 15) & ~std::uint64_t{15}; }

void gesvd(const char* jobu, const char* jobvt, const int* m, const int* n, double* a,
           const int* lda, double* s, double* u, const int* ldu, double* vt, const int* ldvt,
           double* work, const int* lwork, int* info, std::size_t jobu_length,
           std::size_t jobvt_length) {
  dgesvd_(jobu, jobvt, m, n, a, lda, s, u, ldu, vt, ldvt, work, lwork, info, jobu_length,
          jobvt_length);
}

}  // namespace panora
