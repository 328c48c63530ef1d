// The Jenkins-Traub real-coefficient root finder with the stages, constants and iteration
// limits of the published RPOLY. Indices are zero-based; coefficients run highest power first.
#include "alignment/linalg/PolynomialRealRoots.h"

#include <cmath>
#include <limits>

namespace panora {
namespace {

constexpr double kEta = 2.220446049250313e-16;
constexpr double kInfinity = std::numeric_limits<double>::max();
constexpr double kSmallest = 2.2250738585072014e-308;
constexpr double kBase = 2.0;
// The rotation of the shift point by 94 degrees between fixed-shift passes.
constexpr double kCosR = -0.069756474;
constexpr double kSinR = 0.99756405;

}  // namespace

void quadratic_division(int nn, double u, double v, const double* p, double* q, double& a,
                        double& b) {
  b = p[0];
  q[0] = b;
  a = p[1] - u * b;
  q[1] = a;
  for (int i = 2; i < nn; ++i) {
    const double c = p[i] - u * a - v * b;
    q[i] = c;
    b = a;
    a = c;
  }
}

void quadratic_roots(double a, double b1, double c, double& sr, double& si, double& lr,
                     double& li) {
  if (a == 0) {
    sr = 0;
    if (b1 != 0) sr = -c / b1;
    lr = 0;
    si = li = 0;
    return;
  }
  if (c == 0) {
    sr = 0;
    lr = -b1 / a;
    si = li = 0;
    return;
  }
  // The discriminant from the half coefficient, scaled so that it cannot overflow.
  const double b = b1 / 2;
  double e, d;
  if (std::fabs(b) < std::fabs(c)) {
    e = c < 0 ? -a : a;
    e = b * (b / std::fabs(c)) - e;
    d = std::sqrt(std::fabs(e)) * std::sqrt(std::fabs(c));
  } else {
    e = 1 - (a / b) * (c / b);
    d = std::sqrt(std::fabs(e)) * std::fabs(b);
  }
  if (e < 0) {
    // A complex conjugate pair.
    sr = -b / a;
    lr = sr;
    si = std::fabs(d / a);
    li = -si;
  } else {
    // Two real roots; the larger from the sum without cancellation, the smaller by Vieta.
    if (b >= 0) d = -d;
    lr = (-b + d) / a;
    sr = 0;
    if (lr != 0) sr = (c / lr) / a;
    si = li = 0;
  }
}

polynomial_real_roots::polynomial_real_roots(const double* coefficients, int degree, double* real,
                                             double* imag) {
  if (degree < 1) {
    fail_ = degree < 0 ? 1 : 0;
    return;
  }
  // A coefficient that is not a finite number would keep the bound search from ending; such a
  // polynomial fails like one with a zero leading coefficient, with no root written.
  if (coefficients == nullptr) {
    fail_ = 1;
    return;
  }
  for (int i = 0; i <= degree; ++i)
    if (!std::isfinite(coefficients[i])) {
      fail_ = 1;
      return;
    }
  work_.assign(5 * static_cast<std::size_t>(degree + 1), 0.0);
  const std::size_t stride = static_cast<std::size_t>(degree + 1);
  p_ = work_.data();
  qp_ = p_ + stride;
  k_ = qp_ + stride;
  qk_ = k_ + stride;
  svk_ = qk_ + stride;
  run(coefficients, degree, real, imag);
}

void polynomial_real_roots::run(const double* op, int degree, double* zeror, double* zeroi) {
  eta_ = kEta;
  are_ = eta_;
  mre_ = eta_;
  const double lo = kSmallest / eta_;
  double xx = 0.70710678;
  double yy = -xx;
  fail_ = 0;
  n_ = degree;
  nn_ = n_ + 1;

  // A zero leading coefficient is not a polynomial of this degree.
  if (op[0] == 0) {
    fail_ = 1;
    return;
  }
  // Roots at the origin.
  while (op[n_] == 0) {
    zeror[degree - n_] = 0;
    zeroi[degree - n_] = 0;
    --nn_;
    --n_;
  }
  for (int i = 0; i < nn_; ++i) p_[i] = op[i];

  std::vector<double> pt(static_cast<std::size_t>(nn_));
  std::vector<double> saved_k(static_cast<std::size_t>(nn_));
  while (n_ > 2) {
    // Scale the coefficients by a power of two when they are very large or very small, so that
    // the moduli stay representable; the roots do not change.
    double largest = 0, smallest = kInfinity;
    for (int i = 0; i < nn_; ++i) {
      const double x = std::fabs(p_[i]);
      if (x > largest) largest = x;
      if (x != 0 && x < smallest) smallest = x;
    }
    double sc = lo / smallest;
    if ((sc > 1 && largest <= kInfinity / sc) || (sc <= 1 && largest >= 10)) {
      if (sc == 0) sc = kSmallest;
      const int l = static_cast<int>(std::log(sc) / std::log(kBase) + 0.5);
      const double factor = std::pow(kBase, l);
      if (factor != 1)
        for (int i = 0; i < nn_; ++i) p_[i] *= factor;
    }

    // A lower bound on the root moduli: the positive root of the polynomial of moduli with
    // its constant term negated, from a crude start by interval chopping and Newton steps.
    for (int i = 0; i < nn_; ++i) pt[i] = std::fabs(p_[i]);
    pt[n_] = -pt[n_];
    double x = std::exp((std::log(-pt[n_]) - std::log(pt[0])) / n_);
    if (pt[n_ - 1] != 0) {
      const double xm = -pt[n_] / pt[n_ - 1];
      if (xm < x) x = xm;
    }
    for (;;) {
      const double xm = x * 0.1;
      double ff = pt[0];
      for (int i = 1; i < nn_; ++i) ff = ff * xm + pt[i];
      if (ff <= 0) break;
      x = xm;
    }
    double dx = x;
    while (std::fabs(dx / x) > 0.005) {
      double ff = pt[0];
      double df = ff;
      for (int i = 1; i < n_; ++i) {
        ff = ff * x + pt[i];
        df = df * x + ff;
      }
      ff = ff * x + pt[n_];
      dx = ff / df;
      x -= dx;
    }
    const double bnd = x;

    // The scaled derivative is the first shift polynomial; five steps without shift.
    const int nm1 = n_ - 1;
    for (int i = 1; i < n_; ++i) k_[i] = (n_ - i) * p_[i] / n_;
    k_[0] = p_[0];
    const double aa = p_[n_];
    const double bb = p_[n_ - 1];
    bool zerok = k_[n_ - 1] == 0;
    for (int jj = 0; jj < 5; ++jj) {
      const double cc = k_[n_ - 1];
      if (!zerok) {
        const double t = -aa / cc;
        for (int i = 0; i < nm1; ++i) {
          const int j = nn_ - i - 2;
          k_[j] = t * k_[j - 1] + p_[j];
        }
        k_[0] = p_[0];
        zerok = std::fabs(k_[n_ - 1]) <= std::fabs(bb) * eta_ * 10;
      } else {
        for (int i = 0; i < nm1; ++i) {
          const int j = nn_ - i - 2;
          k_[j] = k_[j - 1];
        }
        k_[0] = 0;
        zerok = k_[n_ - 1] == 0;
      }
    }
    for (int i = 0; i < n_; ++i) saved_k[i] = k_[i];

    // Fixed-shift passes, each from a shift point turned by 94 degrees on the bound's circle.
    int found = 0;
    for (int pass = 1; pass <= 20; ++pass) {
      const double xxx = kCosR * xx - kSinR * yy;
      yy = kSinR * xx + kCosR * yy;
      xx = xxx;
      sr_ = bnd * xx;
      si_ = bnd * yy;
      u_ = -2 * sr_;
      v_ = bnd;
      found = fixed_shift(20 * pass);
      if (found != 0) break;
      for (int i = 0; i < n_; ++i) k_[i] = saved_k[i];
    }
    if (found == 0) {
      fail_ = 1;
      return;
    }

    // Store the roots and deflate.
    const int j = degree - n_;
    zeror[j] = szr_;
    zeroi[j] = szi_;
    if (found != 1) {
      zeror[j + 1] = lzr_;
      zeroi[j + 1] = lzi_;
    }
    nn_ -= found;
    n_ = nn_ - 1;
    for (int i = 0; i < nn_; ++i) p_[i] = qp_[i];
  }

  if (n_ == 1) {
    zeror[degree - 1] = -p_[1] / p_[0];
    zeroi[degree - 1] = 0;
  } else if (n_ == 2) {
    quadratic_roots(p_[0], p_[1], p_[2], zeror[degree - 2], zeroi[degree - 2], zeror[degree - 1],
                    zeroi[degree - 1]);
  }
}

// Stage two: l2 steps with the fixed shift (sr, si), watching the convergence of the real
// (s) and quadratic (v) sequences and starting the matching stage-three iteration when one of
// them settles. Returns the number of roots found (0, 1 or 2).
int polynomial_real_roots::fixed_shift(int l2) {
  double betav = 0.25, betas = 0.25;
  double oss = sr_, ovv = v_, otv = 0, ots = 0;
  double ui = 0, vi = 0, s = 0;
  quadratic_division(nn_, u_, v_, p_, qp_, a_, b_);
  int type = scalar_sums();
  for (int j = 1; j <= l2; ++j) {
    // The next shift polynomial and estimates of v and s.
    next_k(type);
    type = scalar_sums();
    new_estimate(type, ui, vi);
    const double vv = vi;
    double ss = 0;
    if (k_[n_ - 1] != 0) ss = -p_[n_] / k_[n_ - 1];
    double tv = 1, ts = 1;
    if (j != 1 && type != 3) {
      // Relative convergence measures of the two sequences.
      if (vv != 0) tv = std::fabs((vv - ovv) / vv);
      if (ss != 0) ts = std::fabs((ss - oss) / ss);
      const double tvv = tv < otv ? tv * otv : 1;
      const double tss = ts < ots ? ts * ots : 1;
      const bool vpass = tvv < betav;
      const bool spass = tss < betas;
      if (spass || vpass) {
        // At least one sequence passed: keep the state, then iterate on the faster one.
        const double svu = u_, svv = v_;
        for (int i = 0; i < n_; ++i) svk_[i] = k_[i];
        s = ss;
        bool vtry = false, stry = false;
        bool try_real = spass && (!vpass || tss < tvv);
        for (;;) {
          if (!try_real) {
            const int nz = quadratic_iteration(ui, vi);
            if (nz > 0) return nz;
            // The quadratic iteration failed: mark it tried and tighten its criterion.
            vtry = true;
            betav *= 0.25;
            if (!stry && spass) {
              for (int i = 0; i < n_; ++i) k_[i] = svk_[i];
              try_real = true;
              continue;
            }
          } else {
            int iflag = 0;
            const int nz = real_iteration(s, iflag);
            if (nz > 0) return nz;
            // The real iteration failed: mark it tried and tighten its criterion.
            stry = true;
            betas *= 0.25;
            if (iflag != 0) {
              // A nearly double real root: try a quadratic iteration on it.
              ui = -(s + s);
              vi = s * s;
              try_real = false;
              continue;
            }
          }
          // Restore the state; try the quadratic iteration once if v still converges.
          u_ = svu;
          v_ = svv;
          for (int i = 0; i < n_; ++i) k_[i] = svk_[i];
          if (vpass && !vtry) {
            try_real = false;
            continue;
          }
          break;
        }
        // Back to stage two with recomputed quotient and scalars.
        quadratic_division(nn_, u_, v_, p_, qp_, a_, b_);
        type = scalar_sums();
      }
    }
    ovv = vv;
    oss = ss;
    otv = tv;
    ots = ts;
  }
  return 0;
}

// Stage three for a quadratic factor x^2 + uu x + vv. Returns 2 when it converged.
int polynomial_real_roots::quadratic_iteration(double uu, double vv) {
  bool tried = false;
  double omp = 0, relstp = 0;
  u_ = uu;
  v_ = vv;
  int j = 0;
  for (;;) {
    quadratic_roots(1.0, u_, v_, szr_, szi_, lzr_, lzi_);
    // Give up when the roots of the quadratic are real and of clearly different moduli: the
    // factor is not a close pair.
    if (std::fabs(std::fabs(szr_) - std::fabs(lzr_)) > 0.01 * std::fabs(lzr_)) return 0;
    quadratic_division(nn_, u_, v_, p_, qp_, a_, b_);
    const double mp = std::fabs(a_ - szr_ * b_) + std::fabs(szi_ * b_);
    // A rigorous bound on the rounding error of evaluating p.
    const double zm = std::sqrt(std::fabs(v_));
    double ee = 2 * std::fabs(qp_[0]);
    const double t = -szr_ * b_;
    for (int i = 1; i < n_; ++i) ee = ee * zm + std::fabs(qp_[i]);
    ee = ee * zm + std::fabs(a_ + t);
    ee *= 5 * mre_ + 4 * are_;
    ee = ee - (5 * mre_ + 2 * are_) * (std::fabs(a_ + t) + std::fabs(b_) * zm) +
         2 * are_ * std::fabs(t);
    if (mp <= 20 * ee) return 2;
    ++j;
    if (j > 20) return 0;
    if (j >= 2 && !(relstp > 0.01 || mp < omp || tried)) {
      // A cluster stalls the convergence: five fixed-shift steps with u, v near the cluster.
      if (relstp < eta_) relstp = eta_;
      relstp = std::sqrt(relstp);
      u_ -= u_ * relstp;
      v_ += v_ * relstp;
      quadratic_division(nn_, u_, v_, p_, qp_, a_, b_);
      for (int i = 0; i < 5; ++i) next_k(scalar_sums());
      tried = true;
      j = 0;
    }
    omp = mp;
    // The next shift polynomial and the new u, v.
    next_k(scalar_sums());
    const int type = scalar_sums();
    double ui = 0, vi = 0;
    new_estimate(type, ui, vi);
    if (vi == 0) return 0;
    relstp = std::fabs((vi - v_) / vi);
    u_ = ui;
    v_ = vi;
  }
}

// Stage three for a real root, starting at sss. Returns 1 when it converged; sets iflag when a
// cluster of roots near the real axis calls for a quadratic iteration instead.
int polynomial_real_roots::real_iteration(double& sss, int& iflag) {
  double omp = 0, t = 0;
  double s = sss;
  iflag = 0;
  int j = 0;
  for (;;) {
    // Evaluate p at s, keeping the quotient.
    double pv = p_[0];
    qp_[0] = pv;
    for (int i = 1; i < nn_; ++i) {
      pv = pv * s + p_[i];
      qp_[i] = pv;
    }
    const double mp = std::fabs(pv);
    // A rigorous bound on the rounding error of that evaluation.
    const double ms = std::fabs(s);
    double ee = (mre_ / (are_ + mre_)) * std::fabs(qp_[0]);
    for (int i = 1; i < nn_; ++i) ee = ee * ms + std::fabs(qp_[i]);
    if (mp <= 20 * ((are_ + mre_) * ee - mre_ * mp)) {
      szr_ = s;
      szi_ = 0;
      return 1;
    }
    ++j;
    if (j > 10) return 0;
    if (j >= 2 && !(std::fabs(t) > 0.001 * std::fabs(s - t) || mp <= omp)) {
      iflag = 1;
      sss = s;
      return 0;
    }
    omp = mp;
    // The next shift polynomial and the new iterate.
    double kv = k_[0];
    qk_[0] = kv;
    for (int i = 1; i < n_; ++i) {
      kv = kv * s + k_[i];
      qk_[i] = kv;
    }
    if (std::fabs(kv) <= std::fabs(k_[n_ - 1]) * 10 * eta_) {
      k_[0] = 0;
      for (int i = 1; i < n_; ++i) k_[i] = qk_[i - 1];
    } else {
      const double tt = -pv / kv;
      k_[0] = qp_[0];
      for (int i = 1; i < n_; ++i) k_[i] = tt * qk_[i - 1] + qp_[i];
    }
    kv = k_[0];
    for (int i = 1; i < n_; ++i) kv = kv * s + k_[i];
    t = 0;
    if (std::fabs(kv) > std::fabs(k_[n_ - 1]) * 10 * eta_) t = -pv / kv;
    s += t;
  }
}

// The scalars of the next shift polynomial and new estimate, from the division of k by the
// current quadratic; returns the case type 1 to 3 (3: k's remainder is negligible).
int polynomial_real_roots::scalar_sums() {
  quadratic_division(n_, u_, v_, k_, qk_, c_, d_);
  if (std::fabs(c_) <= std::fabs(k_[n_ - 1]) * 100 * eta_ &&
      std::fabs(d_) <= std::fabs(k_[n_ - 2]) * 100 * eta_)
    return 3;
  if (std::fabs(d_) >= std::fabs(c_)) {
    e_ = a_ / d_;
    f_ = c_ / d_;
    g_ = u_ * b_;
    h_ = v_ * b_;
    a3_ = (a_ + g_) * e_ + h_ * (b_ / d_);
    a1_ = b_ * f_ - a_;
    a7_ = (f_ + u_) * a_ + h_;
    return 2;
  }
  e_ = a_ / c_;
  f_ = d_ / c_;
  g_ = u_ * e_;
  h_ = v_ * b_;
  a3_ = a_ * e_ + (h_ / c_ + g_) * b_;
  a1_ = b_ - a_ * (d_ / c_);
  a7_ = a_ + g_ * d_ + h_ * f_;
  return 1;
}

void polynomial_real_roots::next_k(int type) {
  if (type == 3) {
    // The unscaled recurrence.
    k_[0] = 0;
    k_[1] = 0;
    for (int i = 2; i < n_; ++i) k_[i] = qk_[i - 2];
    return;
  }
  const double temp = type == 1 ? b_ : a_;
  if (std::fabs(a1_) <= std::fabs(temp) * eta_ * 10) {
    // a1 is nearly zero: the special form of the recurrence.
    k_[0] = 0;
    k_[1] = -a7_ * qp_[0];
    for (int i = 2; i < n_; ++i) k_[i] = a3_ * qk_[i - 2] - a7_ * qp_[i - 1];
    return;
  }
  // The scaled form.
  a7_ /= a1_;
  a3_ /= a1_;
  k_[0] = qp_[0];
  k_[1] = qp_[1] - a7_ * qp_[0];
  for (int i = 2; i < n_; ++i) k_[i] = a3_ * qk_[i - 2] - a7_ * qp_[i - 1] + qp_[i];
}

void polynomial_real_roots::new_estimate(int type, double& uu, double& vv) {
  if (type == 3) {
    uu = vv = 0;
    return;
  }
  double a4, a5;
  if (type == 2) {
    a4 = (a_ + g_) * f_ + h_;
    a5 = (f_ + u_) * c_ + v_ * d_;
  } else {
    a4 = a_ + u_ * b_ + h_ * f_;
    a5 = c_ + (u_ + v_ * f_) * d_;
  }
  // The coefficients of the new quadratic.
  const double b1 = -k_[n_ - 1] / p_[n_];
  const double b2 = -(k_[n_ - 2] + b1 * p_[n_ - 1]) / p_[n_];
  const double c1 = v_ * b2 * a1_;
  const double c2 = b1 * a7_;
  const double c3 = b1 * b1 * a3_;
  const double c4 = c1 - c2 - c3;
  const double temp = a5 + b1 * a4 - c4;
  if (temp == 0) {
    uu = vv = 0;
    return;
  }
  uu = u_ - (u_ * (c3 + c2) + v_ * (b1 * a1_ + b2 * a7_)) / temp;
  vv = v_ * (1 + c4 / temp);
}

}  // namespace panora
