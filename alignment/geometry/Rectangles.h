// Rectangles, points and the rounding rules by which real coordinates become pixels.
// Rectangles and integer points are vertical-first (top, left, bottom, right; v, h); real
// points are horizontal-first (x, y). Every operation is a pure function.
#pragma once

#include <cstdint>

namespace panora {

struct IntRect {
  std::int32_t top = 0;
  std::int32_t left = 0;
  std::int32_t bottom = 0;
  std::int32_t right = 0;
};

struct RealRect {
  double top = 0;
  double left = 0;
  double bottom = -1;  // a default rectangle is empty
  double right = 0;
};

struct RealPoint {
  double x = 0;
  double y = 0;
};

struct IntPoint {
  std::int32_t v = 0;
  std::int32_t h = 0;
};

// Scalars.
inline std::int32_t min_int(std::int32_t a, std::int32_t b) { return a < b ? a : b; }
inline std::int32_t max_int(std::int32_t a, std::int32_t b) { return a > b ? a : b; }
// lo when lo > x, else hi when x > hi, else x.
double bound_real(double lo, double x, double hi);
// Below -2147483648.0 gives INT32_MIN, above 2147483647.0 INT32_MAX, else truncation; a value
// that is not a number gives 0.
std::int32_t saturate_to_int(double x);
std::int32_t saturating_floor(double x);
std::int32_t saturating_ceil(double x);
// Half away from zero.
std::int32_t saturating_round(double x);
// a - b, or the nearest 32-bit value when it overflows.
std::int32_t saturating_difference(std::int32_t a, std::int32_t b);
// 0-255 unchanged, below 0 gives 0, above 255 gives 255.
std::int32_t limit_to_byte(std::int32_t value);
// Writes "NULL Pointer!\n" to standard error when p is null.
void check_pointer(const void* p);

// Integer rectangles.
bool is_valid(const IntRect& a);
bool operator==(const IntRect& a, const IntRect& b);
inline bool operator!=(const IntRect& a, const IntRect& b) { return !(a == b); }
IntRect operator-(const IntRect& a, const IntRect& b);
// top and bottom minus p.v, left and right minus p.h.
IntRect offset_rect(const IntRect& a, const IntPoint& p);
// All zero when empty.
IntRect intersect_rects(const IntRect& a, const IntRect& b);
IntRect union_rects(const IntRect& a, const IntRect& b);
// right - left when horizontal, else bottom - top, saturated.
std::int32_t rect_extent(const IntRect& a, bool horizontal);
bool rect_contains(const IntRect& outer, const IntRect& inner);
IntRect bounding_rect(const IntPoint& a, const IntPoint& b, const IntPoint& c, const IntPoint& d);

// Real rectangles.
bool is_empty(const RealRect& r);
// Moves a non-empty rectangle by p (y on the vertical edges, x on the horizontal ones).
RealRect offset_rect(const RealRect& r, const RealPoint& p);
// Floor of top and left, ceiling of bottom and right, saturated.
IntRect outward_int_rect(const RealRect& r);
RealRect to_real_rect(const IntRect& a);
inline double rect_height(const RealRect& r) { return r.bottom - r.top; }
inline double rect_width(const RealRect& r) { return r.right - r.left; }

// Real points.
inline RealPoint make_point(double x, double y) { return {x, y}; }
inline RealPoint operator+(const RealPoint& a, const RealPoint& b) { return {a.x + b.x, a.y + b.y}; }
inline RealPoint operator-(const RealPoint& a, const RealPoint& b) { return {a.x - b.x, a.y - b.y}; }
inline double squared_length(const RealPoint& p) { return p.x * p.x + p.y * p.y; }
double length(const RealPoint& p);
// Divides by the length unless it is 0; returns the length.
double normalize(RealPoint& p);
inline double lerp(double a, double b, double t) { return (b - a) * t + a; }
inline RealPoint lerp(const RealPoint& a, const RealPoint& b, double t) {
  return {lerp(a.x, b.x, t), lerp(a.y, b.y, t)};
}

// Rounds b, a polygon corner's coordinate, against the same coordinate a of the previous and
// c of the next corner: a minimum is floored, a maximum ceiled, anything else rounded to the
// nearest (half up), so extreme corners round outward.
double roundCorner(double a, double b, double c);
// The same, saturated to 32 bits.
std::int32_t roundCornerInt(double a, double b, double c);
// (roundCorner of the y coordinates, roundCorner of the x coordinates) of corner i of four,
// with its neighbours taken cyclically.
IntPoint roundPolygonCorner(const RealPoint* corners, int i);
IntPoint roundPolygonCorner(const RealPoint& previous, const RealPoint& corner,
                            const RealPoint& next);

// De Casteljau split of a cubic at t: p1 and p2 become p01 and p23; returns p0123 and writes
// p012 and p123. The halves are (p0, p01, p012, p0123) and (p0123, p123, p23, p3).
double split_cubic(double p0, double& p1, double& p2, double p3, double t, double& p012,
                   double& p123);
RealPoint split_cubic(const RealPoint& p0, RealPoint& p1, RealPoint& p2, const RealPoint& p3,
                      double t, RealPoint& p012, RealPoint& p123);

}  // namespace panora
