/*
 * Checks the integer and real rectangle helpers, the saturating scalar conversions, polygon corner
 * rounding, and the point and cubic helpers against numbers worked out by hand. The cases lean on
 * limits: disjoint and zero-sized rectangles, values past the 32-bit range, NaN and zero vectors.
 * Exact comparison is used where the result is representable, and a tolerance where the curve
 * arithmetic rounds.
 */
#include "alignment/geometry/Rectangles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace panora {
namespace {

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

TEST(IntRects, SetOperations) {
  // Rectangles list top, left, bottom, right, and integer points list v before h.
  const IntRect a{0, 0, 10, 10}, b{5, 5, 20, 20}, far{30, 30, 40, 40};
  EXPECT_EQ((IntRect{5, 5, 10, 10}), intersect_rects(a, b));
  EXPECT_EQ((IntRect{0, 0, 0, 0}), intersect_rects(a, far));
  EXPECT_EQ((IntRect{0, 0, 40, 40}), union_rects(a, far));
  EXPECT_EQ((IntRect{-5, -5, -10, -10}), a - b);
  // The integer offset subtracts the point (0 - 2, 0 - 3, 10 - 2, 10 - 3), while the real offset
  // tested below adds it.
  EXPECT_EQ((IntRect{-2, -3, 8, 7}), offset_rect(a, IntPoint{2, 3}));
  EXPECT_TRUE(is_valid(IntRect{3, 3, 3, 3}));
  EXPECT_FALSE(is_valid(IntRect{3, 4, 2, 5}));
  EXPECT_TRUE(a != b);
  EXPECT_TRUE(rect_contains(IntRect{0, 0, 100, 100}, IntRect{10, 10, 20, 20}));
  EXPECT_FALSE(rect_contains(IntRect{0, 0, 100, 100}, IntRect{10, 10, 20, 120}));
  EXPECT_EQ((IntRect{-1, -4, 7, 9}),
            bounding_rect(IntPoint{0, 0}, IntPoint{-1, 9}, IntPoint{7, 2}, IntPoint{3, -4}));
  EXPECT_EQ(10, rect_extent(a, true));
  // The true extent, kMax - kMin, needs 33 bits, so it must clamp to kMax instead of wrapping to
  // -1.
  EXPECT_EQ(kMax, rect_extent(IntRect{0, kMin, 0, kMax}, true));
  EXPECT_EQ(kMin, saturating_difference(kMin, 1));
}

TEST(RealRects, EmptinessOffsetAndOutwardRounding) {
  const RealRect empty;
  EXPECT_TRUE(is_empty(empty));
  // Moving an empty rectangle must leave it recognisably empty: its bottom still reads -1
  // afterwards.
  const RealRect moved = offset_rect(empty, RealPoint{5, 5});
  EXPECT_EQ(-1, moved.bottom);
  const RealRect r{0.5, 0.5, 10.2, 20.7};
  // Top and left are floored, bottom and right raised (10.2 to 11, 20.7 to 21), so the integer
  // rectangle covers the real one.
  EXPECT_EQ((IntRect{0, 0, 11, 21}), outward_int_rect(r));
  const RealRect shifted = offset_rect(r, RealPoint{1, 2});
  EXPECT_EQ(2.5, shifted.top);
  EXPECT_EQ(1.5, shifted.left);
  EXPECT_DOUBLE_EQ(20.2, rect_width(shifted));
  EXPECT_EQ((IntRect{kMin, kMin, kMax, kMax}), outward_int_rect(RealRect{-1e12, -1e12, 1e12, 1e12}));
  const RealRect back = to_real_rect(IntRect{1, 2, 3, 4});
  EXPECT_EQ(2, rect_height(back));
}

TEST(Scalars, SaturationAndRounding) {
  EXPECT_EQ(kMax, saturate_to_int(3e9));
  EXPECT_EQ(kMin, saturate_to_int(-3e9));
  // The floor is exactly -2147483648, the lowest int, so this is the last value reached without
  // clamping.
  EXPECT_EQ(kMin, saturating_floor(-2147483647.5));
  EXPECT_EQ(-3, saturate_to_int(-3.9));
  EXPECT_EQ(0, saturate_to_int(std::nan("")));
  EXPECT_EQ(3, saturating_round(2.5));
  EXPECT_EQ(-3, saturating_round(-2.5));
  EXPECT_EQ(3, saturating_ceil(2.1));
  EXPECT_EQ(0, limit_to_byte(-4));
  EXPECT_EQ(255, limit_to_byte(300));
  EXPECT_EQ(17, limit_to_byte(17));
  EXPECT_EQ(1, bound_real(1, 0, 5));
  EXPECT_EQ(5, bound_real(1, 9, 5));
  EXPECT_EQ(3, bound_real(1, 3, 5));
}

TEST(Scalars, RoundCornerRoundsExtremesOutward) {
  // The middle argument is the one rounded. Here 1.4 lies below both neighbours and is floored;
  // 2.6 above 1 and 2 is raised; 2.4 between 1 and 3 goes to the nearest.
  EXPECT_EQ(1, roundCorner(3, 1.4, 2));
  EXPECT_EQ(3, roundCorner(1, 2.6, 2));
  EXPECT_EQ(2, roundCorner(1, 2.4, 3));
  EXPECT_EQ(3, roundCorner(2.5, 2.5, 2.5));
  EXPECT_EQ(kMax, roundCornerInt(0, 5e9, 0));
  const RealPoint quad[4] = {{0.4, 0.6}, {10.4, 0.2}, {10.6, 5.5}, {0.2, 5.4}};
  const IntPoint p0 = roundPolygonCorner(quad, 0);
  EXPECT_EQ(1, p0.v);  // between its neighbours' y: nearest
  EXPECT_EQ(0, p0.h);  // the x of corner 0 is below corner 1's, above corner 3's: nearest
  // Index -1 wraps round to corner 3, whose neighbours are corners 2 and 0.
  const IntPoint p3 = roundPolygonCorner(quad, -1);
  EXPECT_EQ(roundPolygonCorner(quad[2], quad[3], quad[0]).v, p3.v);
  EXPECT_EQ(0, p3.h);  // minimum x floored
}

TEST(Points, NormaliseLerpAndCubicSplit) {
  RealPoint zero;
  // A zero vector has no direction: the length 0 is returned and the components stay 0 rather than
  // becoming NaN.
  EXPECT_EQ(0, normalize(zero));
  EXPECT_EQ(0, zero.x);
  RealPoint p{3, 4};
  EXPECT_EQ(5, normalize(p));
  EXPECT_DOUBLE_EQ(0.6, p.x);
  EXPECT_EQ(25, squared_length(RealPoint{3, 4}));
  const RealPoint m = lerp(RealPoint{0, 0}, RealPoint{4, 8}, 0.25);
  EXPECT_EQ(1, m.x);
  EXPECT_EQ(2, m.y);

  // The two halves of a split reproduce the curve: a point of the first half at s is the curve
  // at s t.
  auto bezier = [](double a, double b, double c, double d, double s) {
    const double u = 1 - s;
    return u * u * u * a + 3 * u * u * s * b + 3 * u * s * s * c + s * s * s * d;
  };
  const double p0 = 0, p1 = 3, p2 = -2, p3 = 5, t = 0.3;
  // q1 and q2 go in as the inner control points and are overwritten. Afterwards the first half is
  // p0, q1, p012, mid and the second is mid, p123, q2, p3.
  double q1 = p1, q2 = p2, p012, p123;
  const double mid = split_cubic(p0, q1, q2, p3, t, p012, p123);
  EXPECT_NEAR(bezier(p0, p1, p2, p3, t), mid, 1e-14);
  EXPECT_NEAR(bezier(p0, p1, p2, p3, 0.5 * t), bezier(p0, q1, p012, mid, 0.5), 1e-14);
  EXPECT_NEAR(bezier(p0, p1, p2, p3, t + 0.5 * (1 - t)), bezier(mid, p123, q2, p3, 0.5), 1e-14);
  RealPoint a{0, 0}, b{1, 2}, c{3, 2}, d{4, 0}, ab, cd;
  // At t = 0.5 the weights are 1, 3, 3, 1 over 8: x = (0 + 3 + 9 + 4) / 8 = 2 and y = (0 + 6 + 6 +
  // 0) / 8 = 1.5.
  const RealPoint on = split_cubic(a, b, c, d, 0.5, ab, cd);
  EXPECT_DOUBLE_EQ(2, on.x);
  EXPECT_DOUBLE_EQ(1.5, on.y);
}

TEST(Scalars, NullPointerCheckWritesToStandardError) {
  testing::internal::CaptureStderr();
  // The check reports and returns, so the test goes on; the valid pointer after it must add
  // nothing to the captured text.
  check_pointer(nullptr);
  int x = 0;
  check_pointer(&x);
  EXPECT_EQ("NULL Pointer!\n", testing::internal::GetCapturedStderr());
}

}  // namespace
}  // namespace panora
