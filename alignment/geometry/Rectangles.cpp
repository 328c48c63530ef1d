/*
 * Scalar clamps, rectangle operations and corner rounding that carry real coordinates over to
 * 32-bit pixels. Conversions test the range before they cast, so oversized values stick at the
 * 32-bit limits and a value that is not a number becomes 0. Rectangle edges are inclusive in the
 * comparisons: equal opposite edges still form a valid rectangle, and only crossed edges mean
 * empty. The polygon functions reduce a corner to two one-dimensional roundings, and the point
 * form of the cubic split runs the scalar form once per coordinate.
 */
#include "alignment/geometry/Rectangles.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace panora {

// The lower bound is tested first, so it wins when lo > hi and x lies below lo. A value that is
// not a number fails both tests and is returned unchanged.
double bound_real(double lo, double x, double hi) {
  if (lo > x) return lo;
  if (x > hi) return hi;
  return x;
}

std::int32_t saturate_to_int(double x) {
  // The range tests must come before the cast, because converting an out-of-range double to an
  // integer is undefined behaviour.
  if (x < -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  if (x > 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (std::isnan(x)) return 0;
  return static_cast<std::int32_t>(x);
}

std::int32_t saturating_floor(double x) { return saturate_to_int(std::floor(x)); }
std::int32_t saturating_ceil(double x) { return saturate_to_int(std::ceil(x)); }
std::int32_t saturating_round(double x) {
  // Negative values are mirrored so that halves move away from zero: 2.5 gives floor(3.0) = 3 and
  // -2.5 gives -floor(3.0) = -3.
  return saturate_to_int(x >= 0 ? std::floor(x + 0.5) : -std::floor(0.5 - x));
}

std::int32_t saturating_difference(std::int32_t a, std::int32_t b) {
  // Widening a to 64 bits first keeps the subtraction exact: -2147483648 - 1 becomes -2147483649
  // and is then limited to INT32_MIN.
  const std::int64_t d = static_cast<std::int64_t>(a) - b;
  if (d > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (d < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(d);
}

std::int32_t limit_to_byte(std::int32_t value) {
  if (value < 0) return 0;
  if (value > 255) return 255;
  return value;
}

void check_pointer(const void* p) {
  if (!p) std::fputs("NULL Pointer!\n", stderr);
}

bool is_valid(const IntRect& a) { return a.right >= a.left && a.bottom >= a.top; }

bool operator==(const IntRect& a, const IntRect& b) {
  return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
}

IntRect operator-(const IntRect& a, const IntRect& b) {
  // Field-by-field difference in wrapping (unsigned) arithmetic: extreme edges wrap around
  // instead of overflowing.
  auto sub = [](std::int32_t x, std::int32_t y) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(x) - static_cast<std::uint32_t>(y));
  };
  return {sub(a.top, b.top), sub(a.left, b.left), sub(a.bottom, b.bottom), sub(a.right, b.right)};
}

// The point is subtracted here, whereas the RealRect overload adds it: {10, 20, 30, 40} with v =
// 5, h = 3 gives {5, 17, 25, 37}. Unsigned arithmetic makes extreme edges wrap.
IntRect offset_rect(const IntRect& a, const IntPoint& p) {
  auto sub = [](std::int32_t x, std::int32_t y) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(x) - static_cast<std::uint32_t>(y));
  };
  return {sub(a.top, p.v), sub(a.left, p.h), sub(a.bottom, p.v), sub(a.right, p.h)};
}

IntRect intersect_rects(const IntRect& a, const IntRect& b) {
  IntRect r{max_int(a.top, b.top), max_int(a.left, b.left), min_int(a.bottom, b.bottom),
            min_int(a.right, b.right)};
  // Rectangles that merely touch survive as a zero-extent result: bottom 10 against top 10 keeps
  // top = bottom = 10.
  if (r.bottom < r.top || r.right < r.left) return IntRect{};
  return r;
}

// Empty inputs get no special treatment: the union of {5, 5, 10, 10} with a default IntRect is {0,
// 0, 10, 10}.
IntRect union_rects(const IntRect& a, const IntRect& b) {
  return {min_int(a.top, b.top), min_int(a.left, b.left), max_int(a.bottom, b.bottom),
          max_int(a.right, b.right)};
}

std::int32_t rect_extent(const IntRect& a, bool horizontal) {
  return horizontal ? saturating_difference(a.right, a.left)
                    : saturating_difference(a.bottom, a.top);
}

bool rect_contains(const IntRect& outer, const IntRect& inner) {
  return outer.left <= inner.left && inner.left <= outer.right && outer.left <= inner.right &&
         inner.right <= outer.right && outer.top <= inner.bottom && inner.bottom <= outer.bottom &&
         inner.top <= outer.bottom;
}

IntRect bounding_rect(const IntPoint& a, const IntPoint& b, const IntPoint& c, const IntPoint& d) {
  return {min_int(min_int(a.v, b.v), min_int(c.v, d.v)), min_int(min_int(a.h, b.h), min_int(c.h, d.h)),
          max_int(max_int(a.v, b.v), max_int(c.v, d.v)), max_int(max_int(a.h, b.h), max_int(c.h, d.h))};
}

bool is_empty(const RealRect& r) { return r.top > r.bottom || r.left > r.right; }

RealRect offset_rect(const RealRect& r, const RealPoint& p) {
  // An empty rectangle keeps its exact edges, so the default one stays recognisable after a move.
  if (is_empty(r)) return r;
  return {r.top + p.y, r.left + p.x, r.bottom + p.y, r.right + p.x};
}

IntRect outward_int_rect(const RealRect& r) {
  // Rounding outward makes the pixels cover the real area: {0.2, 0.2, 9.1, 9.1} becomes {0, 0, 10,
  // 10}. The default empty rectangle keeps bottom = -1 and so fails is_valid.
  return {saturating_floor(r.top), saturating_floor(r.left), saturating_ceil(r.bottom),
          saturating_ceil(r.right)};
}

RealRect to_real_rect(const IntRect& a) {
  return {static_cast<double>(a.top), static_cast<double>(a.left), static_cast<double>(a.bottom),
          static_cast<double>(a.right)};
}

double length(const RealPoint& p) { return std::sqrt(p.x * p.x + p.y * p.y); }

double normalize(RealPoint& p) {
  const double l = length(p);
  if (l != 0) {
    p.x /= l;
    p.y /= l;
  }
  return l;
}

double roundCorner(double a, double b, double c) {
  // A neighbour equal to b sets neither flag, so (5, 2.7, 2.7) still counts as a minimum and gives
  // 2. With (1, 2.5, 4) both flags are set and b goes to the nearest, 3.
  const bool below = a > b || c > b;
  const bool above = b > a || b > c;
  if (below && !above) return std::floor(b);
  if (above && !below) return std::ceil(b);
  return std::floor(b + 0.5);
}

std::int32_t roundCornerInt(double a, double b, double c) {
  const double r = roundCorner(a, b, c);
  // r is already whole, so the strict test first catches -2147483648, which is the value returned.
  if (r < -2147483647.0) return std::numeric_limits<std::int32_t>::min();
  if (r > 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (std::isnan(r)) return 0;
  return static_cast<std::int32_t>(r);
}

IntPoint roundPolygonCorner(const RealPoint& previous, const RealPoint& corner,
                            const RealPoint& next) {
  return {roundCornerInt(previous.y, corner.y, next.y), roundCornerInt(previous.x, corner.x, next.x)};
}

IntPoint roundPolygonCorner(const RealPoint* corners, int i) {
  // The remainder of a negative i is negative in C++; adding 4 repairs it, so i = -1 selects
  // corner 3.
  const int j = ((i % 4) + 4) % 4;
  return roundPolygonCorner(corners[(j + 3) % 4], corners[j], corners[(j + 1) % 4]);
}

double split_cubic(double p0, double& p1, double& p2, double p3, double t, double& p012,
                   double& p123) {
  const double p01 = lerp(p0, p1, t), p12 = lerp(p1, p2, t), p23 = lerp(p2, p3, t);
  p012 = lerp(p01, p12, t);
  p123 = lerp(p12, p23, t);
  // The control points are overwritten only after p01, p12 and p23 have been taken from them. For
  // 0, 0, 8, 8 at t = 0.5 they become 0 and 8, p012 = 2, p123 = 6 and the result is 4.
  p1 = p01;
  p2 = p23;
  return lerp(p012, p123, t);
}

RealPoint split_cubic(const RealPoint& p0, RealPoint& p1, RealPoint& p2, const RealPoint& p3,
                      double t, RealPoint& p012, RealPoint& p123) {
  RealPoint r;
  r.x = split_cubic(p0.x, p1.x, p2.x, p3.x, t, p012.x, p123.x);
  r.y = split_cubic(p0.y, p1.y, p2.y, p3.y, t, p012.y, p123.y);
  return r;
}

}  // namespace panora
