// `polynomial_real_roots`: all roots, real and complex, of a polynomial with real coefficients
// by the three-stage Jenkins-Traub algorithm for real polynomials (ACM TOMS algorithm 493,
// RPOLY): a derivative start with five unshifted steps, fixed shifts on a circle of the lower
// root-modulus bound, then variable-shift iteration for a real root or a quadratic factor,
// deflating as roots are found.
#pragma once

#include <vector>

namespace panora {

class polynomial_real_roots {
public:
  // coefficients: degree + 1 values, highest power first. Writes the roots to real and imag
  // (degree entries each). When the leading coefficient is 0, or twenty fixed-shift passes find
  // nothing, failed() is true; roots found before stay stored, the others are not written.
  polynomial_real_roots(const double* coefficients, int degree, double* real, double* imag);

  bool failed() const { return fail_ != 0; }

private:
  void run(const double* op, int degree, double* zeror, double* zeroi);
  int fixed_shift(int l2);
  int quadratic_iteration(double uu, double vv);
  int real_iteration(double& sss, int& iflag);
  int scalar_sums();
  void next_k(int type);
  void new_estimate(int type, double& uu, double& vv);

  int fail_ = 0;
  // Work area: current polynomial p, its quotient qp, shift polynomial k, its quotient qk and
  // the saved k.
  std::vector<double> work_;
  double* p_ = nullptr;
  double* qp_ = nullptr;
  double* k_ = nullptr;
  double* qk_ = nullptr;
  double* svk_ = nullptr;
  double sr_ = 0, si_ = 0, u_ = 0, v_ = 0;
  double a_ = 0, b_ = 0, c_ = 0, d_ = 0, a1_ = 0, a3_ = 0, a7_ = 0;
  double e_ = 0, f_ = 0, g_ = 0, h_ = 0;
  double szr_ = 0, szi_ = 0, lzr_ = 0, lzi_ = 0;
  double eta_ = 0, are_ = 0, mre_ = 0;
  int n_ = 0, nn_ = 0;
};

// Synthetic division of the polynomial p (nn coefficients) by x^2 + u x + v: quotient into q,
// remainder b (x + u) + a.
void quadratic_division(int nn, double u, double v, const double* p, double* q, double& a,
                        double& b);

// Roots of a x^2 + b1 x + c, the smaller one (sr, si) and the larger (lr, li), computed without
// overflow in the discriminant.
void quadratic_roots(double a, double b1, double c, double& sr, double& si, double& lr,
                     double& li);

}  // namespace panora
