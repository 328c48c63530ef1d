/*
 * Checks the conversions between rotation vectors and 3 x 3 matrices, the small matrix products,
 * inverses and determinants, and the rotation that turns a voted up direction onto a reference
 * camera's y axis. Matrices are flat row-major arrays, so entry (i, j) sits at 3 * i + j. Most
 * tests verify a defining property, such as a product giving the identity or a round trip giving
 * back the input, and the rest use small literal results. The camera tests build their frames with
 * a helper that fixes only the y axes.
 */
#include "alignment/geometry/RotationMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>

namespace panora {
namespace {

constexpr double kPi = 3.141592653589793;

// Compares nine entries and names the failing one. A tolerance of 0 asks for equal values, though
// 0 and -0 still match.
void expect_matrix_near(const double* expected, const double* actual, double tolerance) {
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(expected[i], actual[i], tolerance) << "entry " << i;
}

TEST(Rodrigues, QuarterTurnAboutZAndOrthonormality) {
  const double r[3] = {0, 0, kPi / 2};
  double m[9];
  rodrigues(r, m);
  // The columns are the images of the axes: x goes to (0, 1, 0) and y to (-1, 0, 0). The cosine of
  // the rounded kPi / 2 is not quite 0, hence the small tolerance.
  const double expected[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
  expect_matrix_near(expected, m, 1e-15);

  std::mt19937 rng(4);
  // With components within 1.5 the vector is at most 1.5 * sqrt(3), about 2.6, long. That stays
  // below pi, so the inverse must return the same vector and not an equivalent one turning the
  // other way.
  std::uniform_real_distribution<double> u(-1.5, 1.5);
  for (int trial = 0; trial < 20; ++trial) {
    const double v[3] = {u(rng), u(rng), u(rng)};
    double rot[9], rt[9], product[9];
    rodrigues(v, rot);
    matrix3x3_transpose(rot, rt);
    matrix3x3_multiply(rot, rt, product);
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    expect_matrix_near(identity, product, 1e-14);
    double back[3];
    rodrigues_inv(rot, back);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(v[i], back[i], 1e-12);
  }
}

TEST(Rodrigues, JacobianMatchesCentralDifferences) {
  // The scales cover an ordinary angle, a tiny one and exactly zero, where a formula dividing by
  // the angle would break down.
  for (double scale : {1.0, 1e-7, 0.0}) {
    const double r[3] = {0.3 * scale, -0.8 * scale, 0.5 * scale};
    double m[9], j[27];
    rodrigues(r, m, j);
    for (int k = 0; k < 3; ++k) {
      // Central differences err by about h squared plus rounding over h, both far below the 1e-7
      // allowed. Entry 3 * e + k of j is the derivative of matrix entry e by vector component k.
      const double h = 1e-6;
      double rp[3] = {r[0], r[1], r[2]}, rm[3] = {r[0], r[1], r[2]};
      rp[k] += h;
      rm[k] -= h;
      double mp[9], mm[9];
      rodrigues(rp, mp);
      rodrigues(rm, mm);
      for (int e = 0; e < 9; ++e)
        EXPECT_NEAR((mp[e] - mm[e]) / (2 * h), j[3 * e + k], 1e-7) << scale << " " << e << " " << k;
    }
  }
}

TEST(RodriguesInv, SpecialMatrices) {
  const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  double v[3];
  rodrigues_inv(identity, v);
  EXPECT_EQ(0, v[0]);
  EXPECT_EQ(0, v[1]);
  EXPECT_EQ(0, v[2]);

  const double s = 1 / std::sqrt(2.0);
  struct Case { double axis[3]; double expected[3]; };
  // A half turn about n equals one about -n, so the expected vectors also pin the sign: in these
  // cases the last non-zero component comes out positive. The axis (s, -s, 0) therefore returns as
  // (-s, s, 0) times pi.
  const Case cases[] = {{{s, s, 0}, {kPi * s, kPi * s, 0}},
                        {{s, -s, 0}, {-kPi * s, kPi * s, 0}},
                        {{0, 0, 1}, {0, 0, kPi}},
                        {{0, s, -s}, {0, -kPi * s, kPi * s}}};
  for (const Case& c : cases) {
    // A half turn: R = 2 n n^T - I.
    double m[9];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) m[3 * i + j] = 2 * c.axis[i] * c.axis[j] - (i == j ? 1 : 0);
    // The half-turn branch recovers the angle through a square root of a rounding-level
    // quantity: about 1e-8 is what it can do.
    rodrigues_inv(m, v);
    double back[9];
    rodrigues(v, back);
    expect_matrix_near(m, back, 1e-7);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(c.expected[i], v[i], 1e-7);
  }

  // c is (trace - 1) / 2, the cosine of the angle for a true rotation. The limit for refusing it
  // must lie between 1.00005, accepted below as angle zero, and 1.0002.
  const double too_large[9] = {1.0002, 0, 0, 0, 1.0002, 0, 0, 0, 1};  // c = 1.0002
  try {
    rodrigues_inv(too_large, v);
    // Reached only when nothing was thrown.
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("rodrigues_inv(): Input is NOT a rotation matrix", e.what());
  }
  const double slightly_large[9] = {1.0001, 0, 0, 0, 1.0, 0, 0, 0, 1};  // c = 1.00005
  EXPECT_NO_THROW(rodrigues_inv(slightly_large, v));
  EXPECT_EQ(0, v[0]);
}

TEST(SmallMatrices, ProductsInversesAndColumns) {
  const double a[9] = {2, 1, 0, -1, 3, 2, 0.5, 0, 1};
  double inv[9], product[9];
  matrix3x3_inverse(a, inv);
  matrix3x3_multiply(a, inv, product);
  const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  expect_matrix_near(identity, product, 1e-14);

  // The determinant is 4 * 6 - 7 * 2 = 10, so the inverse is (6, -7, -2, 4) / 10.
  const double m2[4] = {4, 7, 2, 6};
  EXPECT_EQ(10, matrix2x2_determinant(m2));
  double i2[4];
  matrix2x2_inverse(m2, i2);
  EXPECT_DOUBLE_EQ(0.6, i2[0]);
  EXPECT_DOUBLE_EQ(-0.7, i2[1]);
  EXPECT_DOUBLE_EQ(-0.2, i2[2]);
  EXPECT_DOUBLE_EQ(0.4, i2[3]);

  double column[3];
  matrix3x3_first_column(a, column);
  EXPECT_EQ(-1, column[1]);

  double n[9] = {1, 0, 3, 4, 5, 6, 7, 8, 9};
  // Input and output are the same array here, so the call must also work in place.
  negate_column3(n, n, 1);
  EXPECT_EQ(-5, n[4]);
  EXPECT_TRUE(std::signbit(n[1]));  // the sign bit of 0 flips too
  double strided[6] = {1, 0, 2, 0, 3, 0}, out[3];
  // With a stride of 2 the entries read are 0, 2 and 4, that is 1, 2, 3, and out packs them
  // negated.
  negate_column3(strided, 2, out, 1);
  EXPECT_EQ(-3, out[2]);

  double p[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  double expected[9];
  // The reference product is taken first because the next call overwrites p. The factors are
  // integers and halves, so both products are exact and can be compared with tolerance 0.
  matrix3x3_multiply(p, a, expected);
  matrix3x3_right_multiply_rows(p, a);
  expect_matrix_near(expected, p, 0);

  // Rows of a 2 x 5 matrix times a 5 x 5 (a length that is not a multiple of four).
  dense_matrix<double> rows(2, 5), square(5, 5);
  for (int i = 0; i < 10; ++i) rows.data()[i] = i + 1;
  for (int i = 0; i < 25; ++i) square.data()[i] = (i * 7) % 5 - 2;
  // Keeps the left factor, which the in-place product replaces.
  dense_matrix<double> copy = rows;
  dense_matrix_right_multiply_rows(rows, square);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 5; ++j) {
      double s = 0;
      for (int k = 0; k < 5; ++k) s += copy(i, k) * square(k, j);
      EXPECT_EQ(s, rows(i, j));
    }

  double m6[36], v6[6] = {1, -1, 2, 0, 3, 1}, r6[6];
  for (int i = 0; i < 36; ++i) m6[i] = i % 7;
  matrix6x6_vector_multiply(m6, v6, r6);
  for (int i = 0; i < 6; ++i) {
    double s = 0;
    for (int j = 0; j < 6; ++j) s += m6[6 * i + j] * v6[j];
    EXPECT_EQ(s, r6[i]);
  }

  const double left[3] = {1, 2, 3}, right[3] = {4, 5, 6};
  double scaled[9];
  // Each entry is multiplied by its row's left factor and its column's right factor, and the call
  // returns the last one: 3 * 1 * 6 = 18. Entry 3, in row 1 and column 0, becomes 2 * -1 * 4 = -8.
  EXPECT_EQ(3 * a[8] * 6, matrix3x3_scale_rows_columns(left, a, right, scaled));
  EXPECT_EQ(2 * a[3] * 4, scaled[3]);
}

TEST(SmallMatrices, DeterminantSizes) {
  dense_matrix<double> two(2, 2), three(3, 3), four(4, 4), wide(2, 3);
  two(0, 0) = 3, two(1, 1) = 2, two(0, 1) = 1, two(1, 0) = 1;
  EXPECT_EQ(5, determinant(two));
  // Only the diagonal is set; the expected 8 relies on the other entries starting at zero.
  three(0, 0) = three(1, 1) = three(2, 2) = 2;
  EXPECT_EQ(8, determinant(three));
  try {
    determinant(four);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("yet to implement", e.what());
  }
  try {
    determinant(wide);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("determinant can be only calculated for square matrices", e.what());
  }
  double nine[9] = {1, 2, 3, 0, 1, 4, 5, 6, 0};
  EXPECT_EQ(1, determinant(matrix_view_3x3(nine)));
}

// Cameras with the given y axes (second columns); the rest of each matrix does not matter to
// the vote, the reference's first column fixes the half turn.
std::vector<double> cameras_with_y(const std::vector<std::array<double, 3>>& ys) {
  std::vector<double> r;
  for (const auto& y : ys) {
    double xaxis[3] = {1, 0, 0};
    // A y axis close to x would make the cross product nearly vanish, so z serves as the helper
    // axis then.
    if (std::fabs(y[0]) > 0.9) xaxis[0] = 0, xaxis[2] = 1;
    // z = x cross y, then x = y cross z for a right-handed frame.
    double z[3] = {xaxis[1] * y[2] - xaxis[2] * y[1], xaxis[2] * y[0] - xaxis[0] * y[2],
                   xaxis[0] * y[1] - xaxis[1] * y[0]};
    const double zl = std::sqrt(z[0] * z[0] + z[1] * z[1] + z[2] * z[2]);
    for (double& v : z) v /= zl;
    // x needs no normalising as long as the given y has unit length, which callers must ensure.
    const double x[3] = {y[1] * z[2] - y[2] * z[1], y[2] * z[0] - y[0] * z[2],
                         y[0] * z[1] - y[1] * z[0]};
    // The axes become the columns, which puts y at entries 1, 4 and 7.
    const double m[9] = {x[0], y[0], z[0], x[1], y[1], z[1], x[2], y[2], z[2]};
    r.insert(r.end(), m, m + 9);
  }
  return r;
}

TEST(RotationOntoReferenceUp, TurnsTheVotedDirectionOntoTheReferenceYAxis) {
  const double s = 1 / std::sqrt(2.0);
  struct Case {
    std::vector<std::array<double, 3>> ys;
    std::array<double, 3> u;
    bool flipped;
  };
  // A camera votes by the sign of its y axis against u. In the second case the products are s, -s,
  // -s, so two of three oppose u and it is negated.
  const Case cases[] = {
      {{{0, 1, 0}, {0, 0.9, 0.4359}}, {s, s, 0}, false},                 // majority along u
      {{{0, 1, 0}, {0, -1, 0}, {0, -1, 0}}, {0, s, s}, true},           // majority against u
      {{{0, 1, 0}, {0, -1, 0}}, {0, s, s}, false},                       // a tie keeps u
  };
  for (const Case& c : cases) {
    const std::vector<double> r = cameras_with_y(c.ys);
    double out[9];
    rotation_onto_reference_up(out, c.ys.size(), r.data(), 0, c.u.data());
    const double sign = c.flipped ? -1 : 1;
    const double v[3] = {sign * c.u[0], sign * c.u[1], sign * c.u[2]};
    // Multiplying out by the voted direction must give the second column of reference camera 0.
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(r[3 * i + 1], out[3 * i] * v[0] + out[3 * i + 1] * v[1] + out[3 * i + 2] * v[2],
                  1e-12);
  }
}

TEST(RotationOntoReferenceUp, AnAlreadyLevelGroupNeedsNoDivisionByZero) {
  // u already equals the reference y axis, so their cross product is zero and gives no rotation
  // axis; the answer must be exactly the identity.
  const std::vector<double> r = cameras_with_y({{0, 1, 0}, {0, 1, 0}});
  const double up[3] = {0, 1, 0};
  double out[9];
  rotation_onto_reference_up(out, 2, r.data(), 0, up);
  const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  expect_matrix_near(identity, out, 0);

  // u against the reference's y axis with the vote not flipping it (a tie): a half turn that
  // takes u onto the axis.
  const double down[3] = {0, -1, 0};
  // The votes are -1 and 1, a tie, so u stays (0, -1, 0) and is exactly opposite to the axis,
  // where the cross product vanishes as well.
  const std::vector<double> tie = cameras_with_y({{0, 1, 0}, {0, -1, 0}});
  rotation_onto_reference_up(out, 2, tie.data(), 0, down);
  for (int i = 0; i < 3; ++i)
    EXPECT_NEAR(i == 1 ? 1 : 0, out[3 * i] * down[0] + out[3 * i + 1] * down[1] + out[3 * i + 2] * down[2],
                1e-12);
  double transposed[9], product[9];
  matrix3x3_transpose(out, transposed);
  // Mapping one vector correctly does not make a matrix orthogonal; this product checks that too.
  matrix3x3_multiply(out, transposed, product);
  expect_matrix_near(identity, product, 1e-12);
}

}  // namespace
}  // namespace panora
