// The error function and its complement to double accuracy in the tails, for the integrated
// Gaussian kernels of the feature detector: Cody's rational Chebyshev forms on three intervals
// of |x| (up to 0.46875, up to 4, beyond).
#pragma once

namespace panora {

// erf(x) for kind 0, erfc(x) = 1 - erf(x) for kind 1; any other kind throws
// std::invalid_argument. The cuts below which x^2 counts as 0 (5.96e-8) and from which erfc(|x|)
// is 0 (9.194) are those of Cody's single-precision constants: erfc is exactly 0 from 9.194 on.
double erf_kind(double x, int kind);

// The same routine under the name the optimiser's side uses for it.
inline double error_function_core(double x, int mode) { return erf_kind(x, mode); }

// erf_kind(x, 0) and erf_kind(x, 1).
double erf(double x);
double erfc(double x);

}  // namespace panora
