// Polynomials of fixed degree: the five roots of a quintic (the minimal rotation solver's
// polynomial), the inverse of the fisheye lens angle polynomial, and the numerically stable
// real quadratic.
#pragma once

namespace panora {

// coefficients: a0 .. a5, constant term first. Writes the five roots (real parts, imaginary
// parts) as the Jenkins-Traub finder produced them and returns 5. Slots the finder could not
// fill (zero leading coefficient, no convergence) come back as 0 + 0i.
int quintic_roots(const double* coefficients, double* real, double* imag);

// The angle t with r = c0 t^3 + c1 t^2 + c2 t, by five fixed-point steps from r / c2.
double inverse_angle_polynomial(double r, const double* coefficients);

// Roots of c0 + c1 t + c2 t^2 (coefficients constant first). Returns 2 with two real roots
// (imaginary parts 0), or 0 with a complex-conjugate pair, the root with imaginary part
// s / (2 c2) first. Throws std::runtime_error
// "quadratic_roots_real(): the coefficient of the highest power is zero" when |c2| < 2^-52.
int quadratic_roots_real(const double* coefficients, double* real, double* imag);

}  // namespace panora
