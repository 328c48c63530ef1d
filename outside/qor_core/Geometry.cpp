/*
 * Computes with axis-aligned world-space regions, converts them to and from whole-pixel
 * rectangles, and writes the geometry types as text. A region is stored as its smallest corner
 * plus an extent; include and intersect work on corner pairs and rebuild the region through the
 * two-corner constructor. Infinite regions are brought to one stored form by the constructors, and
 * the region methods test for them before doing arithmetic, because sums of infinite coordinates
 * can give NaN. Conversion to pixels rounds outwards in double precision and throws
 * InternalException for input it cannot represent.
 */
#include "outside/qor_core/Geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>

#include "outside/qor_core/Exceptions.h"

namespace Qor {

namespace {
constexpr float kInf = std::numeric_limits<float>::infinity();
}

ExtentInWorldSpace::ExtentInWorldSpace(InfiniteExtent) : width(kInf), height(kInf) {}

bool ExtentInWorldSpace::isInfinite() const { return std::isinf(width) || std::isinf(height); }

PositionExtentInWorldSpace::PositionExtentInWorldSpace(PositionInWorldSpace a, PositionInWorldSpace b)
    : position_(std::min(a.x, b.x), std::min(a.y, b.y)),
      extent_(std::fabs(b.x - a.x), std::fabs(b.y - a.y)) {}

PositionExtentInWorldSpace::PositionExtentInWorldSpace(PositionInWorldSpace position, ExtentInWorldSpace extent)
    : position_(position), extent_(extent) {
    // An infinite extent drops the given position: the region is replaced by the one the
    // extent-only constructor makes, so infinite regions built either way compare equal.
    if (extent_.isInfinite()) *this = PositionExtentInWorldSpace(extent_);
}

PositionExtentInWorldSpace::PositionExtentInWorldSpace(ExtentInWorldSpace extent) : extent_(extent) {
    // The infinite region has no corner; it is kept at (-inf, -inf) so every point lies inside.
    if (extent_.isInfinite()) {
        position_ = PositionInWorldSpace(-kInf, -kInf);
        extent_ = ExtentInWorldSpace(InfiniteExtent());
    }
}

PositionInWorldSpace PositionExtentInWorldSpace::bottomRightPosition() const {
    // Adding the stored values would give -inf + inf, which is NaN.
    if (isInfinite()) return {kInf, kInf};
    return {position_.x + extent_.width, position_.y + extent_.height};
}

bool PositionExtentInWorldSpace::isEmpty() const {
    // The negated comparison also makes an undefined extent (-1) or a NaN side count as empty; one
    // zero side is enough.
    return !isInfinite() && !(extent_.width > 0.0f && extent_.height > 0.0f);
}

void PositionExtentInWorldSpace::include(const PositionExtentInWorldSpace& other) {
    if (isInfinite() || other.isEmpty()) return;
    // An empty region is replaced rather than merged, otherwise the default region at (0, 0) would
    // pull the origin into the result.
    if (other.isInfinite() || isEmpty()) {
        *this = other;
        return;
    }
    const PositionInWorldSpace a = bottomRightPosition(), b = other.bottomRightPosition();
    *this = PositionExtentInWorldSpace(
        PositionInWorldSpace(std::min(position_.x, other.position_.x), std::min(position_.y, other.position_.y)),
        PositionInWorldSpace(std::max(a.x, b.x), std::max(a.y, b.y)));
}

void PositionExtentInWorldSpace::intersect(const PositionExtentInWorldSpace& other) {
    if (other.isInfinite()) return;
    if (isInfinite()) {
        *this = other;
        return;
    }
    const PositionInWorldSpace a = bottomRightPosition(), b = other.bottomRightPosition();
    const float x0 = std::max(position_.x, other.position_.x), y0 = std::max(position_.y, other.position_.y);
    const float x1 = std::min(a.x, b.x), y1 = std::min(a.y, b.y);
    // Regions that only share an edge have no common part: x ranges 0 to 2 and 2 to 4 give x0 = x1
    // = 2. The result is then the default region at (0, 0).
    if (!(x1 > x0 && y1 > y0) || isEmpty() || other.isEmpty()) {
        *this = PositionExtentInWorldSpace();
        return;
    }
    *this = PositionExtentInWorldSpace(PositionInWorldSpace(x0, y0), PositionInWorldSpace(x1, y1));
}

void PositionExtentInWorldSpace::outset(const float2& d) {
    if (isInfinite()) return;
    position_.x -= d.x;
    position_.y -= d.y;
    // Region (10, 10) of 4 by 4 outset by (1, 2) becomes (9, 8) of 6 by 8. Negative d shrinks the
    // region, with the extent held at 0.
    extent_.width = std::max(0.0f, extent_.width + 2.0f * d.x);
    extent_.height = std::max(0.0f, extent_.height + 2.0f * d.y);
}

bool PositionExtentInWorldSpace::contains(const PositionInWorldSpace& p) const {
    if (isInfinite()) return true;
    const PositionInWorldSpace br = bottomRightPosition();
    // Edges at the larger coordinates are left out, so a point on the border between two adjoining
    // regions belongs to just one of them.
    return p.x >= position_.x && p.y >= position_.y && p.x < br.x && p.y < br.y;
}

bool PositionExtentInWorldSpace::contains(const PositionExtentInWorldSpace& other) const {
    if (isInfinite()) return true;
    if (other.isInfinite()) return false;
    if (other.isEmpty()) return true;
    const PositionInWorldSpace a = bottomRightPosition(), b = other.bottomRightPosition();
    return other.position_.x >= position_.x && other.position_.y >= position_.y && b.x <= a.x && b.y <= a.y;
}

namespace {
// Pixel coordinates that lie within a hair of a whole number are taken as that number, so a
// rectangle converted to world space and back comes out unchanged despite float rounding.
double snap(double v) {
    // With a right edge and a pixel width stored as floats, 0.3 / 0.1 comes out near 3.00000007;
    // without snapping, ceil would turn it into 4 and add a pixel column.
    const double r = std::round(v);
    return std::fabs(v - r) < 1e-4 ? r : v;
}

int32_t toPixel(double v) {
    // Written as a negated range test so NaN, which fails both comparisons, is refused too;
    // casting an out-of-range double to int32_t is undefined behaviour.
    if (!(v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max()))
        throw InternalException(__FILE__, __LINE__, "world region fits the pixel coordinate range");
    return static_cast<int32_t>(v);
}
}  // namespace

PositionExtentInPixelSpace worldToPixelSpace(const PositionExtentInWorldSpace& region,
                                             const PixelExtentInWorldSpace& pixelExtent) {
    if (region.isInfinite()) throw InternalException(__FILE__, __LINE__, "!region.isInfinite()");
    if (!region.extent().isDefined()) throw InternalException(__FILE__, __LINE__, "region.extent().isDefined()");
    if (!(pixelExtent.width > 0.0f && pixelExtent.height > 0.0f))
        throw InternalException(__FILE__, __LINE__, "pixelExtent.width > 0 && pixelExtent.height > 0");
    const PositionInWorldSpace br = region.bottomRightPosition();
    const double x0 = std::floor(snap(double(region.position().x) / pixelExtent.width));
    const double y0 = std::floor(snap(double(region.position().y) / pixelExtent.height));
    const double x1 = std::ceil(snap(double(br.x) / pixelExtent.width));
    const double y1 = std::ceil(snap(double(br.y) / pixelExtent.height));
    // Width is the difference of the rounded edges, so x from 1.2 to 3.5 at pixel width 1 covers
    // pixels 1 to 3: position 1, width 3. The difference is range-checked again, since two valid
    // edges can lie further apart than int32_t holds.
    return {{toPixel(x0), toPixel(y0)}, {toPixel(x1 - x0), toPixel(y1 - y0)}};
}

PositionExtentInWorldSpace pixelToWorldSpace(const PositionExtentInPixelSpace& rect,
                                             const PixelExtentInWorldSpace& pixelExtent) {
    if (!rect.extent.isDefined()) throw InternalException(__FILE__, __LINE__, "rect.extent.isDefined()");
    return {PositionInWorldSpace(rect.position.x * pixelExtent.width, rect.position.y * pixelExtent.height),
            ExtentInWorldSpace(rect.extent.width * pixelExtent.width, rect.extent.height * pixelExtent.height)};
}

namespace {
template <typename E>
std::ostream& writeExtent(std::ostream& os, const E& e) {
    if (!e.isDefined()) return os << "(undefined)";
    return os << '(' << e.width << " x " << e.height << ')';
}
}  // namespace

std::ostream& operator<<(std::ostream& os, const PositionInPixelSpace& p) { return os << '(' << p.x << ", " << p.y << ')'; }
std::ostream& operator<<(std::ostream& os, const ExtentInPixelSpace& e) { return writeExtent(os, e); }
std::ostream& operator<<(std::ostream& os, const PositionExtentInPixelSpace& r) { return os << r.position << ' ' << r.extent; }
std::ostream& operator<<(std::ostream& os, const IntegerRect& r) {
    return os << r.offset << " (" << r.width << " x " << r.height << ')';
}
std::ostream& operator<<(std::ostream& os, const IntegerCuboid& c) {
    return os << c.offset << " (" << c.width << " x " << c.height << " x " << c.depth << ')';
}
std::ostream& operator<<(std::ostream& os, const PositionInImageSpace& p) { return os << '(' << p.x << ", " << p.y << ')'; }
std::ostream& operator<<(std::ostream& os, const ExtentInImageSpace& e) { return writeExtent(os, e); }
std::ostream& operator<<(std::ostream& os, const PositionExtentInImageSpace& r) { return os << r.position << ' ' << r.extent; }
std::ostream& operator<<(std::ostream& os, const PixelExtentInWorldSpace& e) {
    return os << '(' << e.width << " x " << e.height << ')';
}
std::ostream& operator<<(std::ostream& os, const PositionInWorldSpace& p) { return os << '(' << p.x << ", " << p.y << ')'; }
std::ostream& operator<<(std::ostream& os, const ExtentInWorldSpace& e) {
    // Tested first because an infinite extent also passes isDefined and would print as numbers.
    if (e.isInfinite()) return os << "(infinite)";
    return writeExtent(os, e);
}
std::ostream& operator<<(std::ostream& os, const PositionExtentInWorldSpace& r) {
    if (r.isInfinite()) return os << "(infinite)";
    return os << r.position() << ' ' << r.extent();
}

}  // namespace Qor
