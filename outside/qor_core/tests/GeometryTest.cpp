/*
 * Checks boundary rounding, rectangle arithmetic in pixel and world space, and the conversion
 * between the two against results worked out by hand. World regions are built through region() and
 * compared whole, so a wrong position and a wrong extent both show. The include, intersect and
 * outset calls change their object in place, so later expectations in a test build on the earlier
 * steps.
 */
#include "outside/qor_core/Geometry.h"

#include <gtest/gtest.h>

#include <sstream>

#include "outside/qor_core/Exceptions.h"

using namespace Qor;

namespace {
template <typename T>
std::string text(const T& v) {
    std::ostringstream os;
    os << v;
    return os.str();
}
PositionExtentInWorldSpace region(float x, float y, float w, float h) {
    return {PositionInWorldSpace(x, y), ExtentInWorldSpace(w, h)};
}
}  // namespace

TEST(Geometry, IncrementToBoundaryRoundsUp) {
    struct Case {
        std::size_t value, boundary, expected;
    };
    // The boundary need not be a power of two: 385 lies past 2 * 192 = 384 and goes up to 576.
    // Multiples, 0 among them, stay as they are.
    for (const Case& c : {Case{0, 64, 0}, Case{1, 64, 64}, Case{64, 64, 64}, Case{65, 64, 128},
                          Case{100, 192, 192}, Case{385, 192, 576}, Case{7, 1, 7}}) {
        EXPECT_EQ(incrementToBoundary(c.value, c.boundary), c.expected) << c.value << " " << c.boundary;
    }
}

TEST(Geometry, PixelSpaceTypes) {
    // Undefined is a state of its own, distinct from a defined extent of 0 x 0.
    EXPECT_FALSE(ExtentInPixelSpace().isDefined());
    EXPECT_TRUE(ExtentInPixelSpace(0, 0).isDefined());
    const PositionExtentInPixelSpace r({10, 20}, {30, 40});
    EXPECT_EQ(r - PositionInPixelSpace(4, 5), PositionExtentInPixelSpace({6, 15}, {30, 40}));
    EXPECT_EQ(PositionExtentInPixelSpace(ExtentInPixelSpace(3, 4)).position, PositionInPixelSpace(0, 0));
    EXPECT_EQ(text(r), "(10, 20) (30 x 40)");
    EXPECT_EQ(text(ExtentInPixelSpace()), "(undefined)");
    EXPECT_EQ(text(PixelExtentInWorldSpace()), "(1 x 1)");
    EXPECT_EQ(text(IntegerRect{int2(1, 2), 3, 4}), "(1, 2) (3 x 4)");
    EXPECT_EQ(text(IntegerCuboid{int3(1, 2, 3), 4, 5, 6}), "(1, 2, 3) (4 x 5 x 6)");
}

TEST(Geometry, WorldRegionsIncludeIntersectOutsetContain) {
    PositionExtentInWorldSpace empty;
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_FALSE(empty.isInfinite());

    PositionExtentInWorldSpace a = region(0, 0, 10, 10);
    // The union spans x from 0 to 15 and y from -5 to 10, which gives the extent 15 x 15.
    a.include(region(5, -5, 10, 10));
    EXPECT_EQ(a, region(0, -5, 15, 15));
    // An empty operand adds nothing, not even its position; an empty target takes over the other
    // region.
    a.include(empty);
    EXPECT_EQ(a, region(0, -5, 15, 15));
    empty.include(a);
    EXPECT_EQ(empty, a);

    PositionExtentInWorldSpace b = region(0, 0, 10, 10);
    b.intersect(region(5, 5, 10, 10));
    EXPECT_EQ(b, region(5, 5, 5, 5));
    b.intersect(region(20, 20, 1, 1));
    EXPECT_TRUE(b.isEmpty());

    PositionExtentInWorldSpace c = region(1, 2, 3, 4);
    // The margin is applied on both sides: x starts at 1 - 1 = 0 and the width is 3 + 2 * 1 = 5,
    // the height 4 + 2 * 2 = 8.
    c.outset(float2(1.0f, 2.0f));
    EXPECT_EQ(c, region(0, 0, 5, 8));
    EXPECT_EQ(c.bottomRightPosition(), PositionInWorldSpace(5, 8));
    EXPECT_TRUE(c.contains(PositionInWorldSpace(0, 0)));
    // Regions are half-open: the top left corner belongs to them, the bottom right corner does
    // not.
    EXPECT_FALSE(c.contains(PositionInWorldSpace(5, 8)));
    EXPECT_TRUE(c.contains(region(1, 1, 2, 2)));
    EXPECT_FALSE(c.contains(region(4, 4, 2, 2)));

    // Two opposite corners may come in either order; the smaller coordinate of each axis becomes
    // the position.
    EXPECT_EQ(PositionExtentInWorldSpace(PositionInWorldSpace(4, 1), PositionInWorldSpace(1, 5)), region(1, 1, 3, 4));
}

TEST(Geometry, InfiniteRegionCoversEverything) {
    const PositionExtentInWorldSpace inf{ExtentInWorldSpace(InfiniteExtent())};
    EXPECT_TRUE(inf.isInfinite());
    EXPECT_TRUE(inf.contains(PositionInWorldSpace(-1e30f, 1e30f)));
    EXPECT_TRUE(inf.contains(region(1, 2, 3, 4)));
    PositionExtentInWorldSpace a = region(1, 2, 3, 4);
    a.intersect(inf);
    EXPECT_EQ(a, region(1, 2, 3, 4));
    a.include(inf);
    EXPECT_TRUE(a.isInfinite());
    PositionExtentInWorldSpace b = inf;
    b.intersect(region(1, 2, 3, 4));
    EXPECT_EQ(b, region(1, 2, 3, 4));
    EXPECT_EQ(text(inf), "(infinite)");
    EXPECT_THROW(worldToPixelSpace(inf, PixelExtentInWorldSpace()), InternalException);
}

TEST(Geometry, WorldToPixelCoversTheRegion) {
    struct Case {
        PositionExtentInWorldSpace world;
        PixelExtentInWorldSpace pixel;
        PositionExtentInPixelSpace expected;
    };
    // The pixel range runs from the rounded-down start to the rounded-up end: 0.5 to 1.5 covers
    // pixels 0 to 2, and -1.5 to 1.5 covers -2 to 2. In the last case 0.1 is inexact in float, yet
    // the range must stay 3 to 9 without an extra pixel.
    const Case cases[] = {
        {region(0, 0, 10, 10), {1, 1}, {{0, 0}, {10, 10}}},
        {region(0.5f, 0.5f, 1, 1), {1, 1}, {{0, 0}, {2, 2}}},
        {region(-1.5f, 2, 3, 1), {1, 1}, {{-2, 2}, {4, 1}}},
        {region(0, 0, 10, 10), {2, 0.5f}, {{0, 0}, {5, 20}}},
        {region(0.3f, 0, 0.6f, 0.1f), {0.1f, 0.1f}, {{3, 0}, {6, 1}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(worldToPixelSpace(c.world, c.pixel), c.expected) << text(c.world);
    }
    const PositionExtentInPixelSpace r({3, -4}, {7, 9});
    const PixelExtentInWorldSpace px(0.1f, 0.3f);
    EXPECT_EQ(worldToPixelSpace(pixelToWorldSpace(r, px), px), r);
    // A pixel of zero width would mean a division by zero, and 1e30 pixels exceed any integer
    // coordinate; both are refused.
    EXPECT_THROW(worldToPixelSpace(region(0, 0, 1, 1), PixelExtentInWorldSpace(0, 1)), InternalException);
    EXPECT_THROW(worldToPixelSpace(region(0, 0, 1e30f, 1), PixelExtentInWorldSpace(1, 1)), InternalException);
}
