// Positions, extents and rectangles in pixel, image and world space.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>

#include "outside/qor_core/ValueTypes.h"

namespace Qor {

// value rounded up to a multiple of boundary (boundary > 0).
constexpr std::size_t incrementToBoundary(std::size_t value, std::size_t boundary) {
    return (value + boundary - 1) / boundary * boundary;
}

// ---- pixel space (whole pixels) ----

struct PositionInPixelSpace {
    int32_t x = 0, y = 0;
    constexpr PositionInPixelSpace() = default;
    constexpr PositionInPixelSpace(int32_t x_, int32_t y_) : x(x_), y(y_) {}
    friend constexpr bool operator==(const PositionInPixelSpace&, const PositionInPixelSpace&) = default;
};

// An extent made without a size is undefined (width and height -1).
struct ExtentInPixelSpace {
    int32_t width = -1, height = -1;
    constexpr ExtentInPixelSpace() = default;
    constexpr ExtentInPixelSpace(int32_t w, int32_t h) : width(w), height(h) {}
    constexpr bool isDefined() const { return width >= 0 && height >= 0; }
    friend constexpr bool operator==(const ExtentInPixelSpace&, const ExtentInPixelSpace&) = default;
};

struct PositionExtentInPixelSpace {
    PositionInPixelSpace position;
    ExtentInPixelSpace extent;
    constexpr PositionExtentInPixelSpace() = default;
    constexpr PositionExtentInPixelSpace(PositionInPixelSpace p, ExtentInPixelSpace e) : position(p), extent(e) {}
    // The extent at (0, 0).
    constexpr explicit PositionExtentInPixelSpace(ExtentInPixelSpace e) : extent(e) {}
    friend constexpr bool operator==(const PositionExtentInPixelSpace&, const PositionExtentInPixelSpace&) = default;
};

// The same rectangle seen from `origin`: its position relative to origin, same extent.
constexpr PositionExtentInPixelSpace operator-(const PositionExtentInPixelSpace& r, const PositionInPixelSpace& origin) {
    return {{r.position.x - origin.x, r.position.y - origin.y}, r.extent};
}

struct IntegerRect {
    int2 offset;
    int32_t width = 0, height = 0;
    friend constexpr bool operator==(const IntegerRect&, const IntegerRect&) = default;
};

struct IntegerCuboid {
    int3 offset;
    int32_t width = 0, height = 0, depth = 0;
    friend constexpr bool operator==(const IntegerCuboid&, const IntegerCuboid&) = default;
};

// ---- image space (whole pixels, relative to an image's own origin) ----

struct PositionInImageSpace {
    int32_t x = 0, y = 0;
    constexpr PositionInImageSpace() = default;
    constexpr PositionInImageSpace(int32_t x_, int32_t y_) : x(x_), y(y_) {}
    friend constexpr bool operator==(const PositionInImageSpace&, const PositionInImageSpace&) = default;
};

struct ExtentInImageSpace {
    int32_t width = -1, height = -1;
    constexpr ExtentInImageSpace() = default;
    constexpr ExtentInImageSpace(int32_t w, int32_t h) : width(w), height(h) {}
    constexpr bool isDefined() const { return width >= 0 && height >= 0; }
    friend constexpr bool operator==(const ExtentInImageSpace&, const ExtentInImageSpace&) = default;
};

struct PositionExtentInImageSpace {
    PositionInImageSpace position;
    ExtentInImageSpace extent;
    constexpr PositionExtentInImageSpace() = default;
    constexpr PositionExtentInImageSpace(PositionInImageSpace p, ExtentInImageSpace e) : position(p), extent(e) {}
    friend constexpr bool operator==(const PositionExtentInImageSpace&, const PositionExtentInImageSpace&) = default;
};

// ---- world space (floats) ----

// The world-space size of one pixel; (1, 1) when made without a size.
struct PixelExtentInWorldSpace {
    float width = 1.0f, height = 1.0f;
    constexpr PixelExtentInWorldSpace() = default;
    constexpr PixelExtentInWorldSpace(float w, float h) : width(w), height(h) {}
    friend constexpr bool operator==(const PixelExtentInWorldSpace&, const PixelExtentInWorldSpace&) = default;
};

struct PositionInWorldSpace {
    float x = 0.0f, y = 0.0f;
    constexpr PositionInWorldSpace() = default;
    constexpr PositionInWorldSpace(float x_, float y_) : x(x_), y(y_) {}
    friend constexpr bool operator==(const PositionInWorldSpace&, const PositionInWorldSpace&) = default;
};

// Tag for the extent that covers the whole plane.
struct InfiniteExtent {};

// An extent made without a size is undefined (negative); an infinite extent covers the plane.
class ExtentInWorldSpace {
public:
    float width = -1.0f, height = -1.0f;
    constexpr ExtentInWorldSpace() = default;
    constexpr ExtentInWorldSpace(float w, float h) : width(w), height(h) {}
    explicit ExtentInWorldSpace(InfiniteExtent);
    constexpr bool isDefined() const { return width >= 0.0f && height >= 0.0f; }
    bool isInfinite() const;
    constexpr float2 extentAsFloat2() const { return float2(width, height); }
    friend constexpr bool operator==(const ExtentInWorldSpace&, const ExtentInWorldSpace&) = default;
};

// An axis-aligned region: a corner with the smallest coordinates and an extent. The default
// region is empty (at (0, 0), extent 0 by 0). An infinite region covers the plane.
class PositionExtentInWorldSpace {
public:
    PositionExtentInWorldSpace() : extent_(0.0f, 0.0f) {}
    // From two opposite corners, in any order.
    PositionExtentInWorldSpace(PositionInWorldSpace a, PositionInWorldSpace b);
    PositionExtentInWorldSpace(PositionInWorldSpace position, ExtentInWorldSpace extent);
    // The extent at (0, 0).
    explicit PositionExtentInWorldSpace(ExtentInWorldSpace extent);

    const PositionInWorldSpace& position() const { return position_; }
    const ExtentInWorldSpace& extent() const { return extent_; }
    // The corner opposite to position (position plus extent).
    PositionInWorldSpace bottomRightPosition() const;

    bool isInfinite() const { return extent_.isInfinite(); }
    bool isEmpty() const;
    // Grows to the bounding rectangle of both regions (an empty region adds nothing).
    void include(const PositionExtentInWorldSpace& other);
    // Shrinks to the common part of both regions (empty when they do not meet).
    void intersect(const PositionExtentInWorldSpace& other);
    // Grows by d.x on the left and right and by d.y at the bottom and top.
    void outset(const float2& d);
    // True when the point lies inside (edges at the smaller coordinates included).
    bool contains(const PositionInWorldSpace& p) const;
    // True when the other region lies wholly inside this one.
    bool contains(const PositionExtentInWorldSpace& other) const;

    friend bool operator==(const PositionExtentInWorldSpace&, const PositionExtentInWorldSpace&) = default;

private:
    PositionInWorldSpace position_;
    ExtentInWorldSpace extent_;
};

// The pixel rectangle that covers the world region (edges rounded outwards). An infinite or
// undefined region, or a pixel extent that is not positive, is refused with InternalException.
PositionExtentInPixelSpace worldToPixelSpace(const PositionExtentInWorldSpace& region,
                                             const PixelExtentInWorldSpace& pixelExtent);
// The world region of a pixel rectangle.
PositionExtentInWorldSpace pixelToWorldSpace(const PositionExtentInPixelSpace& rect,
                                             const PixelExtentInWorldSpace& pixelExtent);

// Text forms: positions "(x, y)", extents "(width x height)" or "(undefined)" / "(infinite)",
// regions "position extent", pixel extents "(width x height)".
std::ostream& operator<<(std::ostream& os, const PositionInPixelSpace& p);
std::ostream& operator<<(std::ostream& os, const ExtentInPixelSpace& e);
std::ostream& operator<<(std::ostream& os, const PositionExtentInPixelSpace& r);
std::ostream& operator<<(std::ostream& os, const IntegerRect& r);
std::ostream& operator<<(std::ostream& os, const IntegerCuboid& c);
std::ostream& operator<<(std::ostream& os, const PositionInImageSpace& p);
std::ostream& operator<<(std::ostream& os, const ExtentInImageSpace& e);
std::ostream& operator<<(std::ostream& os, const PositionExtentInImageSpace& r);
std::ostream& operator<<(std::ostream& os, const PixelExtentInWorldSpace& e);
std::ostream& operator<<(std::ostream& os, const PositionInWorldSpace& p);
std::ostream& operator<<(std::ostream& os, const ExtentInWorldSpace& e);
std::ostream& operator<<(std::ostream& os, const PositionExtentInWorldSpace& r);

}  // namespace Qor
