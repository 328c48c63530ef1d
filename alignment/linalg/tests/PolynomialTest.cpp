// Root finders against polynomials built from known roots: the Jenkins-Traub finder for
// general degrees, the quintic wrapper, the inverse lens polynomial and the stable quadratic.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "alignment/linalg/FixedDegreePolynomials.h"
#include "alignment/linalg/PolynomialRealRoots.h"

namespace panora {
namespace {

using cplx = std::complex<double>;

// Coefficients (highest power first) of lead * prod (x - r).
std::vector<double> from_roots(const std::vector<cplx>& roots, double lead = 1) {
  // Start from the constant polynomial and multiply by one factor (x - r) per root.
  std::vector<cplx> c = {lead};
  for (const cplx& r : roots) {
    std::vector<cplx> next(c.size() + 1, 0.0);
    for (std::size_t i = 0; i < c.size(); ++i) {
      // Multiplying by x keeps a coefficient at its index, because the highest power comes first
      // and the array grows by one, while multiplying by -r moves it one place down. Roots 1 and 2
      // give [1], then [1, -1], then [1, -3, 2].
      next[i] += c[i];
      next[i + 1] -= c[i] * r;
    }
    c = next;
  }
  std::vector<double> out;
  // Dropping the imaginary parts is valid only if complex roots are given with their conjugates,
  // because then they cancel up to rounding.
  for (const cplx& v : c) out.push_back(v.real());
  return out;
}

// Every expected root is matched by a distinct found root within tol (relative to its size).
void expect_same_roots(std::vector<cplx> expected, const std::vector<double>& re,
                       const std::vector<double>& im, double tol, const std::string& label) {
  // A found root can be used once, so an expected double root needs two found roots near it.
  std::vector<bool> used(re.size(), false);
  for (const cplx& e : expected) {
    double best = std::numeric_limits<double>::infinity();
    std::size_t best_i = 0;
    for (std::size_t i = 0; i < re.size(); ++i) {
      if (used[i]) continue;
      const double d = std::abs(cplx(re[i], im[i]) - e);
      // A NaN distance fails this comparison, so a NaN root is never picked as a match.
      if (d < best) {
        best = d;
        best_i = i;
      }
    }
    // The tolerance is relative for roots larger than 1 in size and absolute below that: with
    // 1e-8, a root at 1e5 may be off by 1e-3, one at 1e-3 by 1e-8.
    EXPECT_LE(best, tol * std::max(1.0, std::abs(e))) << label << ": root " << e;
    used[best_i] = true;
  }
}

// One polynomial given by its roots. Complex roots must be listed with their conjugates, and the
// lead scales the coefficients without moving the roots.
struct RootCase {
  const char* name;
  std::vector<cplx> roots;
  double lead;
  double tol;
};

// GoogleTest finds this overload through the namespace of the type and prints the case name
// instead of the raw bytes of the struct.
void PrintTo(const RootCase& c, std::ostream* os) { *os << c.name; }

class PolynomialRealRoots : public ::testing::TestWithParam<RootCase> {};

TEST_P(PolynomialRealRoots, FindsTheRootsItWasBuiltFrom) {
  const RootCase& c = GetParam();
  const std::vector<double> coefficients = from_roots(c.roots, c.lead);
  const int degree = static_cast<int>(c.roots.size());
  // No case has a root near 99 + 99i, so a slot that the finder leaves unwritten fails the
  // matching.
  std::vector<double> re(degree, 99), im(degree, 99);
  polynomial_real_roots finder(coefficients.data(), degree, re.data(), im.data());
  ASSERT_FALSE(finder.failed()) << c.name;
  expect_same_roots(c.roots, re, im, c.tol, c.name);
  for (int i = 0; i < degree; ++i) {
    ASSERT_TRUE(std::isfinite(re[i]) && std::isfinite(im[i])) << c.name;
    if (im[i] == 0) continue;
    // Complex roots come in conjugate pairs.
    bool has_conjugate = false;
    // Another index is required because a root with a tiny imaginary part would otherwise pass as
    // its own conjugate within 1e-6.
    for (int j = 0; j < degree; ++j)
      if (j != i && std::abs(cplx(re[j], im[j]) - cplx(re[i], -im[i])) < 1e-6) has_conjugate = true;
    EXPECT_TRUE(has_conjugate) << c.name;
  }
}

// The leads 1e-200 and 1e250 keep every coefficient finite and nonzero, but a product of two of
// them would underflow or overflow. The double root gets a looser tolerance because a relative
// error e in the coefficients moves it by about the square root of e.
INSTANTIATE_TEST_SUITE_P(
    Cases, PolynomialRealRoots,
    ::testing::Values(
        RootCase{"linear", {{2.5, 0}}, 3, 1e-14},
        RootCase{"quadratic real", {{-1, 0}, {4, 0}}, 1, 1e-14},
        RootCase{"quadratic complex", {{1, 2}, {1, -2}}, 2, 1e-14},
        RootCase{"cubic", {{1, 0}, {2, 0}, {3, 0}}, 1, 1e-10},
        RootCase{"cubic with pair", {{-2, 0}, {0.5, 1}, {0.5, -1}}, -1.5, 1e-10},
        RootCase{"quartic two pairs", {{1, 1}, {1, -1}, {-3, 0.5}, {-3, -0.5}}, 1, 1e-10},
        RootCase{"quintic 1..5", {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}}, 1, 1e-9},
        RootCase{"sextic mixed", {{0.1, 0}, {-7, 0}, {2, 3}, {2, -3}, {-0.5, 0.2}, {-0.5, -0.2}},
                 4, 1e-9},
        RootCase{"degree 8", {{1, 0}, {-1, 0}, {2, 0}, {-2, 0}, {0, 1}, {0, -1}, {3, 0.5}, {3, -0.5}},
                 1, 1e-8},
        RootCase{"wide magnitudes", {{1e-3, 0}, {1, 0}, {1e3, 0}, {1e5, 0}}, 1, 1e-8},
        RootCase{"tiny coefficients", {{1, 0}, {2, 0}, {3, 0}}, 1e-200, 1e-10},
        RootCase{"huge coefficients", {{1, 0}, {-2, 0}, {5, 0}}, 1e250, 1e-10},
        RootCase{"double root", {{2, 0}, {2, 0}, {-1, 0}}, 1, 1e-6}));

TEST(PolynomialRealRootsEdges, SeededRandomRootSetsAreAllRecovered) {
  // Many root sets drive every stage: real roots, conjugate pairs and mixtures of degree 3 to
  // 12, each compared with the roots the polynomial was built from.
  std::mt19937 random(20261216);
  std::uniform_real_distribution<double> coordinate(-10, 10);
  std::uniform_int_distribution<int> degree_of(3, 12);
  for (int trial = 0; trial < 300; ++trial) {
    const int degree = degree_of(random);
    std::vector<cplx> roots;
    while (static_cast<int>(roots.size()) < degree) {
      const double re = coordinate(random), im = coordinate(random);
      // A pair is added only when two places are left. The last single place takes a real root, so
      // the set ends at exactly the chosen degree and stays closed under conjugation.
      if (static_cast<int>(roots.size()) + 2 <= degree && im > 0) {
        roots.emplace_back(re, im);
        roots.emplace_back(re, -im);
      } else {
        roots.emplace_back(re, 0);
      }
    }
    const std::vector<double> coefficients = from_roots(roots);
    std::vector<double> re(degree), im(degree);
    polynomial_real_roots finder(coefficients.data(), degree, re.data(), im.data());
    ASSERT_FALSE(finder.failed()) << "trial " << trial;
    // The tolerance is loose because randomly drawn roots can lie close together, where rounding
    // in the coefficients shifts them more.
    expect_same_roots(roots, re, im, 1e-5, "trial " + std::to_string(trial));
  }
}

TEST(PolynomialRealRootsEdges, FifthRootsOfUnity) {
  const double coefficients[6] = {1, 0, 0, 0, 0, -1};
  std::vector<double> re(5), im(5);
  polynomial_real_roots finder(coefficients, 5, re.data(), im.data());
  ASSERT_FALSE(finder.failed());
  std::vector<cplx> expected;
  for (int k = 0; k < 5; ++k) expected.push_back(std::polar(1.0, 2 * M_PI * k / 5));
  expect_same_roots(expected, re, im, 1e-12, "x^5 - 1");
  // The roots for k = 1 and 4 and for k = 2 and 3 are conjugate pairs, so only k = 0 is real, and
  // its imaginary part must be exactly 0.
  int real_count = 0;
  for (int i = 0; i < 5; ++i)
    if (im[i] == 0) {
      ++real_count;
      EXPECT_NEAR(re[i], 1, 1e-14);
    }
  EXPECT_EQ(real_count, 1);
}

TEST(PolynomialRealRootsEdges, RootsAtTheOriginComeFirst) {
  // (x - 3)(x + 1) x^2 = x^4 - 2 x^3 - 3 x^2.
  const double coefficients[5] = {1, -2, -3, 0, 0};
  std::vector<double> re(4, 9), im(4, 9);
  polynomial_real_roots finder(coefficients, 4, re.data(), im.data());
  ASSERT_FALSE(finder.failed());
  // The two trailing zero coefficients mean two roots at 0, which must fill the first slots
  // exactly. The order of the remaining roots is left open.
  EXPECT_EQ(re[0], 0);
  EXPECT_EQ(im[0], 0);
  EXPECT_EQ(re[1], 0);
  EXPECT_EQ(im[1], 0);
  expect_same_roots({{3, 0}, {-1, 0}}, {re[2], re[3]}, {im[2], im[3]}, 1e-14, "deflated");
}

TEST(PolynomialRealRootsEdges, ZeroLeadingCoefficientFailsWithoutWriting) {
  const double coefficients[4] = {0, 1, 2, 3};
  std::vector<double> re(3, 7), im(3, 7);
  polynomial_real_roots finder(coefficients, 3, re.data(), im.data());
  EXPECT_TRUE(finder.failed());
  // The 7s still being there shows that a failed finder leaves the real parts as the caller set
  // them.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(re[i], 7);
}

TEST(PolynomialRealRootsEdges, NonFiniteCoefficientsFailInsteadOfLooping) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (double bad : {nan, inf, -inf}) {
    // The bad value follows a valid leading 1, so the check for a zero leading coefficient cannot
    // be what rejects it.
    const double coefficients[4] = {1, bad, 2, 3};
    std::vector<double> re(3, 7), im(3, 7);
    polynomial_real_roots finder(coefficients, 3, re.data(), im.data());
    EXPECT_TRUE(finder.failed());
    EXPECT_EQ(re[0], 7);
  }
}

TEST(QuinticRoots, FiveRealRootsConstantTermFirst) {
  // (t - 1)(t - 2)(t - 3)(t - 4)(t - 5) = t^5 - 15 t^4 + 85 t^3 - 225 t^2 + 274 t - 120.
  const double a[6] = {-120, 274, -225, 85, -15, 1};
  double re[5], im[5];
  // The coefficients run from the constant term up, the reverse of the order that the general
  // finder takes.
  EXPECT_EQ(quintic_roots(a, re, im), 5);
  expect_same_roots({{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}}, {re, re + 5}, {im, im + 5}, 1e-9,
                    "quintic");
  for (double v : im) EXPECT_EQ(v, 0);
}

TEST(QuinticRoots, ZeroLeadingCoefficientStillCountsFiveZeroSlots) {
  const double a[6] = {1, 2, 3, 4, 5, 0};
  double re[5] = {9, 9, 9, 9, 9}, im[5] = {9, 9, 9, 9, 9};
  // Unlike the general finder, the wrapper overwrites the outputs here. The count is 5 as for a
  // proper quintic, so the count alone does not reveal the degenerate case.
  EXPECT_EQ(quintic_roots(a, re, im), 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(re[i], 0);
    EXPECT_EQ(im[i], 0);
  }
}

// The three coefficients belong to t^3, t^2 and t, with no constant term. With only the linear one
// set, the result must equal the plain division bit for bit.
TEST(InverseAnglePolynomial, LinearLensIsExactAndZeroMapsToZero) {
  const double linear[3] = {0, 0, 350};
  EXPECT_EQ(inverse_angle_polynomial(700, linear), 700 / 350.0);
  EXPECT_EQ(inverse_angle_polynomial(123.25, linear), 123.25 / 350.0);
  const double lens[3] = {-12, 5, 400};
  EXPECT_EQ(inverse_angle_polynomial(0, lens), 0);
}

TEST(InverseAnglePolynomial, InvertsAMildLensPolynomial) {
  const double lens[3] = {-8, 3, 500};
  for (double t : {0.05, 0.3, 0.7}) {
    // For t = 0.3 this gives r = 150.054, a value that the cubic also takes near t = 7.94 and t =
    // -7.87. The inverse has to choose the small angle.
    const double r = lens[0] * t * t * t + lens[1] * t * t + lens[2] * t;
    EXPECT_NEAR(inverse_angle_polynomial(r, lens), t, 1e-9) << t;
  }
}

// Coefficients run from the constant term up. The count is that of real roots, with a double root
// counted twice, and it is 0 for a complex pair even though both slots are filled.
struct QuadraticCase {
  const char* name;
  double c[3];
  int count;
  double re[2];
  double im[2];
};

void PrintTo(const QuadraticCase& c, std::ostream* os) { *os << c.name; }

class QuadraticRootsReal : public ::testing::TestWithParam<QuadraticCase> {};

TEST_P(QuadraticRootsReal, RootsInTheirOrder) {
  const QuadraticCase& q = GetParam();
  double re[2], im[2];
  EXPECT_EQ(quadratic_roots_real(q.c, re, im), q.count) << q.name;
  for (int i = 0; i < 2; ++i) {
    // Slots are compared by index, so the order of the roots is part of what is tested. For the
    // expected -1e-8 the absolute 1e-12 still demands about four correct digits.
    EXPECT_NEAR(re[i], q.re[i], 1e-12 * std::max(1.0, std::fabs(q.re[i]))) << q.name << " " << i;
    EXPECT_NEAR(im[i], q.im[i], 1e-12) << q.name << " " << i;
  }
}

// The real orders agree with q = -(c1 + sign(c1) sqrt(D)) / 2 followed by q / c2 and c0 / q: for
// (6, -5, 1), q = 3 gives 3, then 2. In a complex pair the first imaginary part has the sign of
// c2.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuadraticRootsReal,
    ::testing::Values(
        // c0 = 0 short-cuts to 0 and -c1/c2, even where the discriminant would be negative.
        QuadraticCase{"zero constant", {0, 3, 2}, 2, {0, -1.5}, {0, 0}},
        QuadraticCase{"tiny constant", {1e-17, 3, 2}, 2, {0, -1.5}, {0, 0}},
        QuadraticCase{"double root", {4, -4, 1}, 2, {2, 2}, {0, 0}},
        QuadraticCase{"no linear term", {-9, 0, 4}, 2, {-1.5, 1.5}, {0, 0}},
        QuadraticCase{"complex pair", {5, -2, 1}, 0, {1, 1}, {2, -2}},
        QuadraticCase{"complex pair, negative lead", {-5, 2, -1}, 0, {1, 1}, {-2, 2}},
        QuadraticCase{"real distinct", {6, -5, 1}, 2, {3, 2}, {0, 0}},
        // Without the stable form the small root of t^2 + 1e8 t + 1 cancels to nothing.
        QuadraticCase{"cancellation", {1, 1e8, 1}, 2, {-1e8, -1e-8}, {0, 0}}));

TEST(QuadraticRootsRealEdges, DegenerateLeadingCoefficientThrowsTheText) {
  double re[2] = {7, 7}, im[2] = {7, 7};
  // Leads of size 1e-17 count as zero and NaN is refused as well, while 1e-15 below is accepted,
  // so the cut lies between those two sizes.
  for (double lead : {0.0, 1e-17, -1e-17, std::numeric_limits<double>::quiet_NaN()}) {
    const double c[3] = {1, 2, lead};
    try {
      quadratic_roots_real(c, re, im);
      ADD_FAILURE() << "no exception for " << lead;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "quadratic_roots_real(): the coefficient of the highest power is zero");
    }
  }
  // The first output slot still holds its 7, so the exception came before it was written.
  EXPECT_EQ(re[0], 7);
  const double fine[3] = {1, 2, 1e-15};
  EXPECT_NO_THROW(quadratic_roots_real(fine, re, im));
}

}  // namespace
}  // namespace panora
