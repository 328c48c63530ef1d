// The Perlin noise filter's seeded lookup tables (the values the filter's users see for seeds 0
// and 1, brute-force checks of the whole tables) and the variant cache of the fractal-noise
// filters (hits move to the front, an eleventh variant evicts the least recently used one and
// never the one just used, every node deleted once).
#include <gtest/gtest.h>

#include <cmath>

#include "framework/loomrun/nodes/ImageFilter.h"
#include "framework/sievelet/filters/GlintworkFilterCache.h"
#include "framework/sievelet/filters/PerlinLookupTables.h"
#include "framework/sievelet/tests/SieveletTestSupport.h"
#include "outside/qor_core/Memory.h"

namespace {

TEST(PerlinLookupTablesTest, RandomBytesOfSeedsZeroAndOne) {
    const auto zero = Qor::perlinRandomTable(0);
    const uint8_t expectedZero[8] = {186, 38, 166, 185, 125, 161, 97, 140};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(zero[std::size_t(i)], expectedZero[i]) << i;
    const auto one = Qor::perlinRandomTable(1);
    const uint8_t expectedOne[8] = {129, 192, 0, 86, 126, 84, 14, 31};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(one[std::size_t(i)], expectedOne[i]) << i;
    // (h >> 16) x 255 >> 16 never reaches 255.
    for (uint32_t seed : {0u, 1u, 77u, 0xFFFFFFFFu})
        for (uint8_t b : Qor::perlinRandomTable(seed)) EXPECT_LE(b, 254);
}

TEST(PerlinLookupTablesTest, GradientsAreTheNormalisedDraws) {
    const auto g = Qor::perlinGradientTable(0);
    EXPECT_NEAR(g[0], -0.894898f, 1e-6f);
    EXPECT_NEAR(g[1], 0.277689f, 1e-6f);
    EXPECT_NEAR(g[2], -0.349351f, 1e-6f);
    // The whole table against the generator written out here, for two seeds.
    for (uint32_t seed : {0u, 12345u}) {
        const auto table = Qor::perlinGradientTable(seed);
        uint32_t s = seed;
        for (std::size_t i = 0; i < Qor::kPerlinTableSize; ++i) {
            double v[3];
            for (double& c : v) {
                s = s * 1103515245u + 12345u;
                c = double((s >> 16) & 0x7FFF) / 16384.0 - 1.0;
            }
            const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            for (int c = 0; c < 3; ++c) ASSERT_NEAR(table[3 * i + std::size_t(c)], v[c] / length, 1e-6) << seed << " " << i;
        }
    }
}

// Three draws of 16384 map to (0, 0, 0) (no seed of the generator is known to give them): the
// gradient stays the zero vector instead of 0 / 0.
TEST(PerlinLookupTablesTest, ZeroLengthGradientStaysZero) {
    const auto zero = Qor::perlinNormalised(0.0f, 0.0f, 0.0f);
    for (float v : zero) EXPECT_EQ(v, 0.0f);
    const auto unit = Qor::perlinNormalised(0.0f, -3.0f, 4.0f);
    EXPECT_FLOAT_EQ(unit[1], -0.6f);
    EXPECT_FLOAT_EQ(unit[2], 0.8f);
}

int gDeleted = 0;

class CountedNode : public Qor::ImageFilter {
public:
    CountedNode() : ImageFilter("CountedNode") {}
    ~CountedNode() override { ++gDeleted; }
};

class GlintworkFilterCacheTest : public sievelet_test::SieveletGlTest {
protected:
    void SetUp() override {
        SieveletGlTest::SetUp();
        gDeleted = 0;
    }
};

TEST_F(GlintworkFilterCacheTest, HitsMissesAndEviction) {
    {
        Qor::GlintworkFilterCache cache(10);
        EXPECT_EQ(cache.capacity(), 10u);
        const auto miss = cache.find(0, 2, 0);
        EXPECT_EQ(miss.node, nullptr);
        EXPECT_EQ(miss.fractalType, -1);
        EXPECT_EQ(miss.noiseType, -1);
        EXPECT_EQ(miss.overflowType, -1);

        Qor::ImageFilter* first = QOR_NEW CountedNode();
        cache.insert(0, 2, 0, first);
        // Nine more: the cache is full, nothing deleted; (0, 2, 0) found again.
        for (int f = 1; f <= 9; ++f) cache.insert(f, 2, 0, QOR_NEW CountedNode());
        EXPECT_EQ(cache.size(), 10u);
        EXPECT_EQ(gDeleted, 0);
        const auto hit = cache.find(0, 2, 0);
        EXPECT_EQ(hit.node, first);
        EXPECT_EQ(hit.fractalType, 0);
        EXPECT_EQ(hit.noiseType, 2);

        // The eleventh evicts the least recently used, (1, 2, 0), not the first one just used.
        cache.insert(10, 2, 0, QOR_NEW CountedNode());
        EXPECT_EQ(gDeleted, 1);
        EXPECT_EQ(cache.size(), 10u);
        EXPECT_EQ(cache.find(1, 2, 0).node, nullptr);
        EXPECT_EQ(cache.find(0, 2, 0).node, first);
        EXPECT_NE(cache.find(10, 2, 0).node, nullptr);
        // Only the three ints matter.
        EXPECT_EQ(cache.find(0, 2, 1).node, nullptr);
        EXPECT_EQ(cache.find(2, 0, 0).node, nullptr);
    }
    // The destructor deletes the ten nodes still held.
    EXPECT_EQ(gDeleted, 11);
}

TEST_F(GlintworkFilterCacheTest, CapacityOneKeepsTheLatest) {
    Qor::GlintworkFilterCache cache(1);
    Qor::ImageFilter* a = QOR_NEW CountedNode();
    cache.insert(0, 0, 0, a);
    Qor::ImageFilter* b = QOR_NEW CountedNode();
    cache.insert(1, 0, 0, b);
    EXPECT_EQ(gDeleted, 1);
    EXPECT_EQ(cache.find(1, 0, 0).node, b);
}

}  // namespace
