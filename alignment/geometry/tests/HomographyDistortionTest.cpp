/*
 * Checks a measure of how strongly a homography distorts a rectangle, both for one homography and
 * for the difference between two. The expected values come from outlines simple enough to work out
 * by hand: 1 means no change, larger values mean more distortion, and -1 marks an outline that
 * folds or is not convex. Awkward outlines are made by fitting a projective map from the unit
 * square onto four chosen corners.
 */
#include "alignment/geometry/HomographyDistortion.h"

#include <gtest/gtest.h>

#include <cmath>

#include "alignment/geometry/HomographyEstimators.h"

namespace panora {
namespace {

// The projective map taking the corners of the unit square, in order, onto four points.
h_matrix_2d square_onto(const double (*to)[2]) {
  const double from[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  // The estimator takes lists of point pointers, destinations before sources, so d and s only
  // refer to the caller's array and to from.
  const double* d[4] = {to[0], to[1], to[2], to[3]};
  const double* s[4] = {from[0], from[1], from[2], from[3]};
  h_matrix_2d h(7);
  EXPECT_TRUE(estimate_projective_minimal(d, s, h));
  return h;
}

// Only a pointer is passed on and the length is lost, so the list must hold as many values as the
// type needs.
h_matrix_2d record(std::int32_t type, std::initializer_list<double> values) {
  h_matrix_2d h;
  h.from_parameters(type, values.begin());
  return h;
}

TEST(OneWayDistortion, RatiosOfAreaAndBoundingBox) {
  const double unit[4] = {0, 0, 1, 1}, image[4] = {0, 0, 640, 480};
  EXPECT_DOUBLE_EQ(1, one_way_distortion(h_matrix_2d(7), image));
  EXPECT_DOUBLE_EQ(1, one_way_distortion(record(1, {30, -12}), image));
  EXPECT_DOUBLE_EQ(4, one_way_distortion(record(2, {2}), image));
  // Scaling by 0.5 leaves a quarter of the area, yet the result is 4 as for scaling by 2:
  // shrinking counts the same as growing.
  EXPECT_DOUBLE_EQ(4, one_way_distortion(record(2, {0.5}), image));
  // A shear keeps the area and doubles the bounding box.
  EXPECT_DOUBLE_EQ(2, one_way_distortion(record(6, {0, 0, 1, 1, 0, 1}), unit));
  // A rotation by 45 degrees: area 1, bounding box 2.
  EXPECT_NEAR(2, one_way_distortion(record(3, {std::atan(1.0)}), unit), 1e-12);
}

TEST(OneWayDistortion, FoldedAndNonConvexOutlinesGiveMinusOne) {
  const double unit[4] = {0, 0, 1, 1};
  // In this corner order the edge from (1, 0) to (0, 1) crosses the edge from (1, 1) back to (0,
  // 0).
  const double bow_tie[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  EXPECT_EQ(-1, one_way_distortion(square_onto(bow_tie), unit));
  // The corner (1, 1) lies inside the triangle of the other three, which makes the outline
  // concave. Moving it out to (3, 3) below makes it convex again.
  const double dart[4][2] = {{0, 0}, {4, 0}, {1, 1}, {0, 4}};
  EXPECT_EQ(-1, one_way_distortion(square_onto(dart), unit));
  const double kite[4][2] = {{0, 0}, {4, 0}, {3, 3}, {0, 4}};
  EXPECT_GT(one_way_distortion(square_onto(kite), unit), 1);
}

TEST(TwoWayDistortion, EqualHomographiesGiveOneAndAFoldGivesMinusOne) {
  const double a[4] = {0, 0, 640, 480}, b[4] = {0, 0, 320, 200};
  const h_matrix_2d h = record(5, {12, -7, 0.3, 1.2});
  EXPECT_NEAR(1, two_way_distortion(h, a, h, b), 1e-9);
  h_matrix_2d projective(7);
  const double m[9] = {1.1, 0.05, 4, -0.02, 0.95, -3, 1e-4, -2e-4, 1};
  projective.from_parameters(7, m);
  EXPECT_NEAR(1, two_way_distortion(projective, a, projective, b), 1e-9);
  // Different types are promoted: the identity against a scale by 2 is 4 both ways.
  EXPECT_NEAR(4, two_way_distortion(record(1, {0, 0}), a, record(2, {2}), b), 1e-12);
  const double unit[4] = {0, 0, 1, 1};
  const double bow_tie[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  // The identity alone would be fine; a fold in one of the two homographies is enough for -1.
  EXPECT_EQ(-1, two_way_distortion(h_matrix_2d(7), unit, square_onto(bow_tie), unit));
}

}  // namespace
}  // namespace panora
