/*
 * Exercises the tagged 2D transformation record: a type from 1 to 7 plus up to nine parameters, of
 * which a type uses its first few. Random records from seeded generators are converted, composed,
 * inverted and differentiated, and the results are judged by where they send points rather than by
 * their parameters. Fixed cases pin down parameter layouts, exact error texts and which fields a
 * refused or singular call leaves alone. Slots beyond a type's count hold stale data, and several
 * tests plant marker values there to prove that they are not written.
 */
#include "alignment/geometry/HMatrix2d.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>
#include <algorithm>

namespace panora {
namespace {

// A well-conditioned record of each type with random parameters.
h_matrix_2d random_record(std::int32_t type, std::mt19937& rng) {
  // The draws are made in a fixed order, so adding or removing one changes every later record from
  // the same generator. The distribution's exact values may differ between standard libraries, so
  // checks on these records should hold for any values in range.
  std::uniform_real_distribution<double> u(-1, 1);
  h_matrix_2d h(type);
  double* p = h.params;
  switch (type) {
    case 1: p[0] = 10 * u(rng); p[1] = 10 * u(rng); break;
    // The scale stays within 0.5 to 2.5, away from the zero that would make the record singular.
    case 2: p[0] = 1.5 + u(rng); break;
    case 3: p[0] = 3 * u(rng); break;
    case 4: p[0] = 10 * u(rng); p[1] = 10 * u(rng); p[2] = 3 * u(rng); break;
    case 5: p[0] = 10 * u(rng); p[1] = 10 * u(rng); p[2] = 3 * u(rng); p[3] = 1.5 + u(rng); break;
    case 6:
      p[0] = 10 * u(rng); p[1] = 10 * u(rng);
      // params[2..5] are the 2 x 2 part in row order. Its determinant is at least 0.7 * 0.7 - 0.3
      // * 0.3 = 0.4, so the record can be inverted.
      p[2] = 1 + 0.3 * u(rng); p[3] = 0.3 * u(rng); p[4] = 0.3 * u(rng); p[5] = 1 + 0.3 * u(rng);
      break;
    case 7:
      for (int i = 0; i < 9; ++i) p[i] = (i % 4 == 0 ? 1 : 0) + 0.2 * u(rng);
      // Shrinks the perspective terms to at most 0.002. At (40, 25), the farthest point used by
      // expect_same_map, the denominator then stays above 0.8 - 65 * 0.002 = 0.67 and cannot reach
      // zero.
      p[6] *= 0.01; p[7] *= 0.01;
      break;
  }
  return h;
}

void expect_same_map(const h_matrix_2d& a, const h_matrix_2d& b, double tolerance = 1e-9) {
  // No three of these points lie on one line, so agreement at all four fixes even a projective
  // map; matching records may still differ in parameters by a common factor.
  const double points[4][2] = {{0, 0}, {3.5, -2}, {-7, 11}, {40, 25}};
  for (const auto& p : points) {
    double qa[2], qb[2];
    a(p, qa);
    b(p, qb);
    // The tolerance grows with the coordinate, since the rounding error does too.
    EXPECT_NEAR(qa[0], qb[0], tolerance * (1 + std::fabs(qa[0])));
    EXPECT_NEAR(qa[1], qb[1], tolerance * (1 + std::fabs(qa[1])));
  }
}

template <class F> void expect_invalid_argument(F&& f, const std::string& text) {
  try {
    f();
    // Reached if f returns normally. An exception of another type is not caught here and fails the
    // test by leaving it.
    ADD_FAILURE() << "no exception; expected " << text;
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(text, e.what());
  }
}

TEST(HMatrix2dTables, CountsPerTypeAndErrorsOutsideOneToSeven) {
  const int counts[7] = {2, 1, 1, 3, 4, 6, 9};
  // Each point gives two equations, so the minimum is half the parameter count rounded up: 3 -> 2,
  // 6 -> 3. Type 7 needs 4 rather than 5, because its nine entries matter only up to a common
  // factor.
  const unsigned minimum[7] = {1, 1, 1, 2, 2, 3, 4};
  for (int t = 1; t <= 7; ++t) {
    EXPECT_EQ(counts[t - 1], h_matrix_2d_base::parameter_count(t));
    EXPECT_EQ(minimum[t - 1], h_matrix_2d_base::number_of_minimum_points(t));
    EXPECT_EQ(t >= 6, h_matrix_2d_base::need_nonlinear_estimator(t));
  }
  for (int t : {0, -1, 8}) {
    expect_invalid_argument([&] { h_matrix_2d_base::parameter_count(t); },
                            "h_matrix_2d_base::parameter_count(): Un-recognized homography type");
    expect_invalid_argument(
        [&] { h_matrix_2d_base::number_of_minimum_points(t); },
        "h_matrix_2d_base::number_of_minimum_points(): Un-recognized homography type");
    expect_invalid_argument(
        [&] { h_matrix_2d_base::need_nonlinear_estimator(t); },
        "h_matrix_2d_base::need_nonlinear_estimator(): Un-recognized homography type");
  }
}

TEST(HMatrix2dTables, CommonTypeIsSymmetricAndHoldsBoth) {
  for (int a = 1; a <= 7; ++a)
    for (int b = 1; b <= 7; ++b) {
      const int c = h_matrix_2d_base::common_type(a, b);
      EXPECT_EQ(c, h_matrix_2d_base::common_type(b, a));
      EXPECT_TRUE(h_matrix_2d_base::is_convertible_to(a, c)) << a << " " << b;
      EXPECT_TRUE(h_matrix_2d_base::is_convertible_to(b, c)) << a << " " << b;
    }
  EXPECT_EQ(4, h_matrix_2d_base::common_type(1, 3));
  // A scale and a rigid motion need type 5, the smallest type that has both a scale and a rotation
  // with translation.
  EXPECT_EQ(5, h_matrix_2d_base::common_type(2, 4));
  EXPECT_EQ(5, h_matrix_2d_base::common_type(4, 5));
  EXPECT_EQ(6, h_matrix_2d_base::common_type(5, 6));
  // An unknown type paired with a valid one yields 7, but two equal types are returned as they
  // are, even 0.
  EXPECT_EQ(7, h_matrix_2d_base::common_type(0, 3));
  EXPECT_EQ(7, h_matrix_2d_base::common_type(3, 9));
  EXPECT_EQ(0, h_matrix_2d_base::common_type(0, 0));
  EXPECT_FALSE(h_matrix_2d_base::is_convertible_to(6, 5));
  EXPECT_FALSE(h_matrix_2d_base::is_convertible_to(2, 4));
  // Type 0 converts to nothing, so a result of 7 from common_type does not by itself promise that
  // both inputs can be converted.
  EXPECT_FALSE(h_matrix_2d_base::is_convertible_to(0, 7));
}

TEST(HMatrix2dConversion, EveryReachableTypeMapsPointsAsTheSource) {
  std::mt19937 rng(7);
  for (int from = 1; from <= 7; ++from)
    for (int to = 1; to <= 7; ++to) {
      const h_matrix_2d h = random_record(from, rng);
      h_matrix_2d out(7);
      convert_h_matrix_2d(out, h, to);
      const bool reachable = h_matrix_2d_base::is_convertible_to(from, to);
      // An unreachable target leaves a copy of the source under its own type. The point comparison
      // below therefore holds in both cases, and out.type is what tells a caller whether the
      // conversion took place.
      EXPECT_EQ(reachable ? to : from, out.type) << from << " -> " << to;
      expect_same_map(h, out);
    }
}

TEST(HMatrix2dConversion, TranslationIntoRigidSimilarityAndProjective) {
  h_matrix_2d t(1);
  t.params[0] = 5;
  t.params[1] = -2;
  h_matrix_2d out;
  convert_h_matrix_2d(out, t, 4);
  EXPECT_EQ(4, out.type);
  // The missing rotation is filled in as angle 0, and below for type 5 the missing scale as 1.
  EXPECT_EQ((std::vector<double>{5, -2, 0}), std::vector<double>(out.params, out.params + 3));
  convert_h_matrix_2d(out, t, 5);
  EXPECT_EQ((std::vector<double>{5, -2, 0, 1}), std::vector<double>(out.params, out.params + 4));
  convert_h_matrix_2d(out, t, 7);
  // Row-major layout: the translation lands in elements 2 and 5.
  EXPECT_EQ((std::vector<double>{1, 0, 5, 0, 1, -2, 0, 0, 1}),
            std::vector<double>(out.params, out.params + 9));
}

TEST(HMatrix2dConversion, AffineToSimilarityIsRefusedAsAnUnchangedCopy) {
  std::mt19937 rng(3);
  const h_matrix_2d a = random_record(6, rng);
  h_matrix_2d out;
  convert_h_matrix_2d(out, a, 5);
  EXPECT_EQ(6, out.type);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(a.params[i], out.params[i]);
}

TEST(HMatrix2dCopy, CopiesOnlyTheTypesParameters) {
  h_matrix_2d destination(7);
  // Recognisable old values show which slots the assignment writes.
  for (int i = 0; i < 9; ++i) destination.params[i] = 100 + i;
  h_matrix_2d source(1);
  source.params[0] = 1;
  source.params[1] = 2;
  destination = source;
  EXPECT_EQ(1, destination.type);
  EXPECT_EQ(1, destination.params[0]);
  EXPECT_EQ(2, destination.params[1]);
  // Only two slots belong to type 1, so the other seven keep their old contents and must not be
  // read.
  for (int i = 2; i < 9; ++i) EXPECT_EQ(100 + i, destination.params[i]);

  h_matrix_2d bad;
  // Setting the field directly gives an invalid record without involving a constructor.
  bad.type = 0;
  expect_invalid_argument([&] { h_matrix_2d copy(bad); },
                          "h_matrix_2d_base::parameter_count(): Un-recognized homography type");
  expect_invalid_argument([&] { destination = bad; },
                          "h_matrix_2d_base::parameter_count(): Un-recognized homography type");
  EXPECT_EQ(1, destination.type);  // a refused copy leaves the destination alone
}

TEST(HMatrix2dComposition, EveryTypeAppliesTheSecondOperandFirst) {
  std::mt19937 rng(11);
  const double p[2] = {3, -4};
  for (int type = 1; type <= 7; ++type) {
    const h_matrix_2d a = random_record(type, rng), b = random_record(type, rng);
    h_matrix_2d ab;
    compose_h_matrix_2d(ab, a, b);
    EXPECT_EQ(type, ab.type);
    double q[2], expected[2], actual[2];
    // Applying b and then a by hand is the reference: the composition behaves like the matrix
    // product a b.
    b(p, q);
    a(q, expected);
    ab(p, actual);
    EXPECT_NEAR(expected[0], actual[0], 1e-9) << type;
    EXPECT_NEAR(expected[1], actual[1], 1e-9) << type;
  }
}

TEST(HMatrix2dComposition, AnglesAreSummedWithoutWrapping) {
  h_matrix_2d a(4), b(4), out;
  a.params[2] = 3;
  b.params[2] = 3;
  compose_h_matrix_2d(out, a, b);
  // 3 + 3 stays 6 although it exceeds pi, so angles should be compared modulo a full turn.
  EXPECT_EQ(6, out.params[2]);
  compose_h_matrix_2d(a, a, b);  // the output may be an operand
  EXPECT_EQ(6, a.params[2]);
}

TEST(HMatrix2dComposition, PromotionComposesAcrossTypes) {
  std::mt19937 rng(5);
  const double p[2] = {2, 9};
  for (int ta = 1; ta <= 7; ++ta)
    for (int tb = 1; tb <= 7; ++tb) {
      const h_matrix_2d a = random_record(ta, rng), b = random_record(tb, rng);
      h_matrix_2d out;
      compose_with_promotion(out, a, b);
      EXPECT_EQ(h_matrix_2d_base::common_type(ta, tb), out.type);
      double q[2], expected[2], actual[2];
      b(p, q);
      a(q, expected);
      out(p, actual);
      EXPECT_NEAR(expected[0], actual[0], 1e-9);
      EXPECT_NEAR(expected[1], actual[1], 1e-9);
    }
  h_matrix_2d scale(2), affine(6), projective(7), out;
  // The returned record carries the promoted type: the scale is raised to whichever type the other
  // operand has.
  EXPECT_EQ(6, compose_with_promotion(out, scale, affine).type);
  EXPECT_EQ(7, compose_with_promotion(out, scale, projective).type);
}

TEST(HMatrix2dIdentityAndNormalize, IdentityPerTypeAndTheDeterminantScaling) {
  for (int t = 1; t <= 7; ++t) {
    h_matrix_2d h;
    h.identity(t);
    const double p[2] = {4, -6};
    double q[2];
    h(p, q);
    // Exact equality is intended: the identity must not introduce rounding for any type.
    EXPECT_EQ(4, q[0]);
    EXPECT_EQ(-6, q[1]);
  }
  h_matrix_2d h;
  expect_invalid_argument([&] { h.identity(8); },
                          "h_matrix_2d::identity(): Un-recognized homography type");
  // The refused call leaves the type that the default constructor gave.
  EXPECT_EQ(7, h.type);

  h_matrix_2d d(7);
  d.params[0] = d.params[4] = d.params[8] = 2;  // determinant 8
  d.normalize();
  // Entries are divided by the cube root of the determinant: 2 / 2 = 1. For -8 the root is -2, so
  // the signs flip as well and the determinant becomes 1 again.
  EXPECT_DOUBLE_EQ(1, d.params[0]);
  d.params[0] = d.params[4] = d.params[8] = -2;  // determinant -8
  d.normalize();
  EXPECT_DOUBLE_EQ(1, d.params[0]);
  h_matrix_2d zero(2);
  zero.params[0] = 0;
  zero.normalize();
  // A zero scale cannot be normalized and stays 0 instead of turning into NaN.
  EXPECT_EQ(0, zero.params[0]);
  h_matrix_2d bad;
  bad.type = 0;
  expect_invalid_argument([&] { bad.normalize(); },
                          "h_matrix_2d::normalize(): Un-recognized homography type");
  expect_invalid_argument([&] { double q[2]; bad(q, q); },
                          "h_matrix_2d::operator(): Un-recognized homography type");
}

TEST(HMatrix2dInverse, UndoesEveryTypeAndLeavesSingularParametersAlone) {
  std::mt19937 rng(21);
  const double p[2] = {1.5, 8};
  for (int t = 1; t <= 7; ++t) {
    const h_matrix_2d h = random_record(t, rng);
    ASSERT_TRUE(h.is_invertible());
    // Starting from type 7 shows that the type is overwritten as well as the parameters.
    h_matrix_2d inv(7);
    h_matrix_2d::inverse(inv, h);
    EXPECT_EQ(t, inv.type);
    double q[2], back[2];
    h(p, q);
    inv(q, back);
    EXPECT_NEAR(p[0], back[0], 1e-9) << t;
    EXPECT_NEAR(p[1], back[1], 1e-9) << t;
  }
  // Singular records: only the type is written.
  struct Case { std::int32_t type; double params[9]; };
  // Each record is singular in its own way: scale 0, scale 0 in params[3], a 2 x 2 part of ones
  // with determinant 1 * 1 - 1 * 1 = 0, and a matrix whose second row is twice the first.
  const Case singular[] = {{2, {0}}, {5, {1, 2, 0.3, 0}}, {6, {1, 2, 1, 1, 1, 1}},
                           {7, {1, 2, 3, 2, 4, 6, 0, 0, 1}}};
  for (const Case& c : singular) {
    h_matrix_2d h(c.type);
    for (int i = 0; i < h_matrix_2d_base::parameter_count(c.type); ++i) h.params[i] = c.params[i];
    EXPECT_FALSE(h.is_invertible()) << c.type;
    h_matrix_2d out(1);
    // The marker 42 shows that a singular input leaves the output's parameters untouched. Since
    // the type is still written, the output looks valid, so is_invertible has to be asked first.
    for (double& v : out.params) v = 42;
    h_matrix_2d::inverse(out, h);
    EXPECT_EQ(c.type, out.type);
    for (double v : out.params) EXPECT_EQ(42, v);
  }
  h_matrix_2d bad;
  bad.type = 9;
  h_matrix_2d out(1);
  // Unlike the copy and the point map, inverse accepts an unknown type without throwing and passes
  // it through to the output.
  EXPECT_NO_THROW(h_matrix_2d::inverse(out, bad));
  EXPECT_EQ(9, out.type);
  EXPECT_FALSE(bad.is_invertible());
}

TEST(HMatrix2dInverse, NotANumberCountsAsInvertibleOnlyForTheScaleTypes) {
  const double nan = std::nan("");
  h_matrix_2d scale(2), similarity(5), affine(6), projective(7);
  scale.params[0] = nan;
  similarity.params[3] = nan;
  affine.params[2] = nan;
  projective.params[0] = nan;
  // NaN is unequal to zero yet fails every ordered comparison, so the form of the test decides the
  // answer. A true result for types 2 and 5 does not mean that the scale is finite.
  EXPECT_TRUE(scale.is_invertible());
  EXPECT_TRUE(similarity.is_invertible());
  EXPECT_FALSE(affine.is_invertible());
  EXPECT_FALSE(projective.is_invertible());
}

TEST(HMatrix2dInverse, ProjectiveInverseHasDeterminantOne) {
  h_matrix_2d h(7);
  // The determinant of m is about 5.97, so its plain inverse would have about 0.167. The result is
  // rescaled to 1, and its product with m is a multiple of the identity, which maps points the
  // same way.
  const double m[9] = {2, 0.1, 5, 0.2, 3, -1, 0.001, 0.002, 1};
  for (int i = 0; i < 9; ++i) h.params[i] = m[i];
  h_matrix_2d inv;
  h_matrix_2d::inverse(inv, h);
  const double* q = inv.params;
  const double det = q[0] * (q[4] * q[8] - q[5] * q[7]) - q[1] * (q[3] * q[8] - q[5] * q[6]) +
                     q[2] * (q[3] * q[7] - q[4] * q[6]);
  EXPECT_NEAR(1, det, 1e-12);
}

TEST(HMatrix2dTypeMaps, BothDirections) {
  const std::pair<int, int> forward[] = {{1, 3}, {4, 4}, {5, 5}, {6, 6}};
  for (auto [h, t] : forward) {
    EXPECT_EQ(t, HomographyTypeToTransformationType(h, false));
    EXPECT_EQ(h, TransformationTypeToHomographyType(t));
  }
  // For type 7 the flag picks the result, 0 or 10. Types 2 and 3 have no counterpart and throw.
  EXPECT_EQ(0, HomographyTypeToTransformationType(7, false));
  EXPECT_EQ(10, HomographyTypeToTransformationType(7, true));
  for (int t : {2, 3, 0, 8})
    expect_invalid_argument([&] { HomographyTypeToTransformationType(t, true); },
                            "HomographyTypeToTransformationType(): unknown input type");
  for (int t : {-1, 0, 1, 2, 7, 8, 9, 11}) EXPECT_EQ(7, TransformationTypeToHomographyType(t));
  // 10 is refused here although the forward map can return it, so that value cannot be sent back
  // through this function.
  for (int t : {10, -2, 12})
    expect_invalid_argument([&] { TransformationTypeToHomographyType(t); },
                            "TransformationTypeToHomographyType(): unknown input type");
}

TEST(HMatrix2dPointMap, PlainMatrixMatchesProjectiveRecord) {
  const double m[9] = {1, 2, 3, 4, 5, 6, 0.1, 0.2, 1};
  h_matrix_2d h(7);
  for (int i = 0; i < 9; ++i) h.params[i] = m[i];
  const double p[2] = {2, 3};
  double a[2], b[2];
  apply_projective_matrix(m, p, a);
  h(p, b);
  // Exact equality requires both routines to do their arithmetic in an equivalent order.
  EXPECT_EQ(a[0], b[0]);
  EXPECT_EQ(a[1], b[1]);
  // The numerators are 2 + 6 + 3 = 11 and 8 + 15 + 6 = 29, over the denominator 0.2 + 0.6 + 1 =
  // 1.8.
  EXPECT_DOUBLE_EQ(11 / 1.8, a[0]);
  EXPECT_DOUBLE_EQ(29 / 1.8, a[1]);
}


// Central differences of the point map by each parameter (through from_parameters) and by the
// point, against the analytic Jacobians, for every type.
TEST(HMatrix2dJacobian, EveryTypeAgreesWithCentralDifferences) {
  std::mt19937 rng(3);
  for (std::int32_t type = 1; type <= 7; ++type) {
    SCOPED_TRACE(type);
    const h_matrix_2d h = random_record(type, rng);
    const int n = h_matrix_2d_base::parameter_count(type);
    const double point[2] = {3.25, -1.5};
    double jp[18], jx[4];
    // Both Jacobians are row-major with the x' row first. The numbers after the pointers are row
    // strides, here n and 2, so the rows are packed.
    h(point, jp, n, jx, 2);
    // Truncation error falls with the square of the step while rounding error grows as the step
    // shrinks; 1e-6 keeps both well below the tolerance for coordinates of this size.
    const double step = 1e-6;
    for (int k = 0; k < n; ++k) {
      double plus[9], minus[9];
      // Both copies start equal to h, so they differ in parameter k alone.
      for (int i = 0; i < n; ++i) plus[i] = minus[i] = h.params[i];
      plus[k] += step;
      minus[k] -= step;
      h_matrix_2d hp, hm;
      hp.from_parameters(type, plus);
      hm.from_parameters(type, minus);
      double qp[2], qm[2];
      hp(point, qp);
      hm(point, qm);
      EXPECT_NEAR(jp[k], (qp[0] - qm[0]) / (2 * step), 1e-6) << "parameter " << k;
      EXPECT_NEAR(jp[n + k], (qp[1] - qm[1]) / (2 * step), 1e-6) << "parameter " << k;
    }
    for (int c = 0; c < 2; ++c) {
      double pp[2] = {point[0], point[1]}, pm[2] = {point[0], point[1]};
      pp[c] += step;
      pm[c] -= step;
      double qp[2], qm[2];
      h(pp, qp);
      h(pm, qm);
      EXPECT_NEAR(jx[c], (qp[0] - qm[0]) / (2 * step), 1e-6);
      EXPECT_NEAR(jx[2 + c], (qp[1] - qm[1]) / (2 * step), 1e-6);
    }
  }
}

TEST(HMatrix2dJacobian, ClosedFormsAtKnownPoints) {
  struct known {
    std::int32_t type;
    std::vector<double> parameters;
    double point[2];
    std::vector<double> j_params;  // both rows
    double j_point[4];
  };
  const double x = 2.5, y = -4;
  // For type 4 at angle 0 the derivative by the angle is (-y, x). For type 2 it is the point
  // itself. For the projective identity the denominator is 1, so the bottom-row terms are -x' and
  // -y' times (x, y, 1).
  const std::vector<known> cases = {
      {4, {7, -3, 0}, {x, y}, {1, 0, -y, 0, 1, x}, {1, 0, 0, 1}},
      {2, {2}, {3, 4}, {3, 4}, {2, 0, 0, 2}},
      {7, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {x, y},
       {x, y, 1, 0, 0, 0, -x * x, -x * y, -x, 0, 0, 0, x, y, 1, -x * y, -y * y, -y},
       {1, 0, 0, 1}},
  };
  for (const known& c : cases) {
    SCOPED_TRACE(c.type);
    h_matrix_2d h;
    h.from_parameters(c.type, c.parameters.data());
    const std::size_t n = c.parameters.size();
    double jp[18], jx[4];
    h(c.point, jp, n, jx, 2);
    for (std::size_t k = 0; k < 2 * n; ++k) EXPECT_DOUBLE_EQ(c.j_params[k], jp[k]) << k;
    for (int k = 0; k < 4; ++k) EXPECT_DOUBLE_EQ(c.j_point[k], jx[k]) << k;
  }
}

TEST(HMatrix2dJacobian, StridesLeaveTheGapsAndNullOutputsAreSkipped) {
  std::mt19937 rng(5);
  const h_matrix_2d h = random_record(6, rng);
  const double point[2] = {1, 2};
  double jp[20], jx[8];
  std::fill(jp, jp + 20, 99.0);
  std::fill(jx, jx + 8, 99.0);
  // With stride 10 the six columns fill 0..5 and 10..15; with stride 5 the point Jacobian fills 0,
  // 1, 5 and 6. The remaining elements have to keep 99.
  h(point, jp, 10, jx, 5);
  for (int k = 6; k < 10; ++k) EXPECT_EQ(99.0, jp[k]);
  for (int k = 16; k < 20; ++k) EXPECT_EQ(99.0, jp[k]);
  EXPECT_EQ(1.0, jp[11]);  // second row, d y' / d ty
  EXPECT_EQ(99.0, jx[2]);
  EXPECT_EQ(99.0, jx[4]);
  // Element 5 opens the second row: d y' / d x, the lower left entry of the 2 x 2 part, stored in
  // params[4].
  EXPECT_EQ(h.params[4], jx[5]);
  EXPECT_EQ(99.0, jx[7]);
  h(point, nullptr, 0, nullptr, 0);  // only the type check
  double only_point[4];
  h(point, nullptr, 0, only_point, 2);
  EXPECT_EQ(h.params[2], only_point[0]);

  h_matrix_2d bad;
  bad.type = 8;
  std::fill(jx, jx + 8, 99.0);
  expect_invalid_argument([&] { bad(point, jp, 9, jx, 2); },
                          "h_matrix_2d::operator(): Un-recognized homography type");
  // The type is rejected before anything is written to the outputs.
  EXPECT_EQ(99.0, jx[0]);
}

TEST(HMatrix2dJacobian, FromParametersCopiesOnlyTheTypesCount) {
  h_matrix_2d h;
  for (int i = 0; i < 9; ++i) h.params[i] = 50 + i;
  const double values[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  h.from_parameters(4, values);
  EXPECT_EQ(4, h.type);
  EXPECT_EQ(3.0, h.params[2]);
  // Type 4 takes three values, so the fourth slot keeps its old 53.
  EXPECT_EQ(53.0, h.params[3]);
  expect_invalid_argument([&] { h.from_parameters(0, values); },
                          "h_matrix_2d_base::parameter_count(): Un-recognized homography type");
  // The count lookup throws before the type changes, so the record remains usable.
  EXPECT_EQ(4, h.type);
}

}  // namespace
}  // namespace panora
