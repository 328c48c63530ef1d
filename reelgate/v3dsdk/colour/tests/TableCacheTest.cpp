// The lending caches: reuse, aging, rebuilding the longest idle table, growth when all are lent,
// unknown releases, many threads; the process-wide colour table caches and the curve table
// cache with the decode curve.
#include "reelgate/v3dsdk/colour/TableCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "reelgate/v3dsdk/colour/ColorTableCaches.h"
#include "reelgate/v3dsdk/colour/CurveTableCache.h"
#include "reelgate/v3dsdk/decode/DecodeCurve.h"

using namespace V3DSDK;

namespace {

struct Built {
    int key = -1;
};

// A cache whose builder writes the key into the table and counts the builds per key.
struct Counted {
    std::mutex mutex;
    std::map<int, int> builds;
    TableCache<Built, int> cache{[this](Built& t, const int& key) {
                                     t.key = key;
                                     std::lock_guard<std::mutex> lock(mutex);
                                     ++builds[key];
                                 },
                                 [](const int& a, const int& b) { return a == b; }};
};

using Uses = std::vector<int32_t>;

}  // namespace

TEST(TableCache, LendsReusesAndAges) {
    Counted c;
    Built* a = c.cache.Acquire(1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->key, 1);
    EXPECT_EQ(c.cache.Acquire(1), a);
    EXPECT_EQ(c.cache.Uses(), Uses({2}));
    EXPECT_TRUE(c.cache.Release(a));
    EXPECT_TRUE(c.cache.Release(a));
    EXPECT_EQ(c.cache.Uses(), Uses({0}));
    // An idle entry of another key is kept while fewer than five exist: a second table.
    Built* b = c.cache.Acquire(2);
    EXPECT_NE(b, a);
    EXPECT_EQ(a->key, 1);
    EXPECT_EQ(c.cache.Uses(), Uses({-1, 1}));
    EXPECT_EQ(c.builds[1], 1);
    // The idle table of key 1 is lent again without a build.
    EXPECT_EQ(c.cache.Acquire(1), a);
    EXPECT_EQ(c.builds[1], 1);
    EXPECT_EQ(c.cache.Uses(), Uses({1, 1}));
    // Unknown and null releases change nothing.
    Built stranger;
    EXPECT_FALSE(c.cache.Release(&stranger));
    EXPECT_FALSE(c.cache.Release(nullptr));
    EXPECT_EQ(c.cache.Uses(), Uses({1, 1}));

    // Aging stops at -100.
    c.cache.Release(a);
    for (int i = 0; i < 150; ++i) c.cache.Release(c.cache.Acquire(2));
    EXPECT_EQ(c.cache.Uses()[0], -100);
    EXPECT_EQ(c.builds[2], 1);
    // A cache keeps a lent table allocated for its borrower: give it back before it goes.
    EXPECT_TRUE(c.cache.Release(b));
}

TEST(TableCache, RebuildsTheLongestIdleOnceFiveExistAndGrowsWhenAllAreLent) {
    Counted c;
    std::vector<Built*> tables;
    for (int k = 0; k < 5; ++k) tables.push_back(c.cache.Acquire(k));
    for (Built* t : tables) c.cache.Release(t);
    // Age the entries differently: key 0 idles longest.
    for (int k = 4; k >= 1; --k) c.cache.Release(c.cache.Acquire(k));
    const Uses before = c.cache.Uses();
    EXPECT_LT(before[0], before[1]);
    Built* rebuilt = c.cache.Acquire(7);
    EXPECT_EQ(rebuilt, tables[0]);
    EXPECT_EQ(rebuilt->key, 7);
    EXPECT_EQ(c.cache.Uses().size(), 5u);
    EXPECT_EQ(c.builds[7], 1);

    // Ties go to the first in order; with all five lent a sixth is made.
    for (int k = 1; k <= 4; ++k) c.cache.Acquire(k);
    EXPECT_EQ(c.cache.Uses(), Uses({1, 1, 1, 1, 1}));
    Built* sixth = c.cache.Acquire(9);
    EXPECT_EQ(c.cache.Uses().size(), 6u);
    EXPECT_EQ(sixth->key, 9);
    for (Built* t : tables) EXPECT_NE(t, sixth);
    for (Built* t : tables) EXPECT_TRUE(c.cache.Release(t));
    EXPECT_TRUE(c.cache.Release(sixth));
}

TEST(TableCache, ManyThreadsBuildEachKeyOnce) {
    Counted c;
    std::atomic<bool> wrong{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 400; ++i) {
                const int key = (t + i) % 3;
                Built* b = c.cache.Acquire(key);
                if (!b || b->key != key) wrong = true;
                if (!c.cache.Release(b)) wrong = true;
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_FALSE(wrong);
    EXPECT_EQ(c.builds, (std::map<int, int>{{0, 1}, {1, 1}, {2, 1}}));
    EXPECT_EQ(c.cache.Builds(), 3u);
    for (int32_t u : c.cache.Uses()) EXPECT_LE(u, 0);
}

TEST(TableCache, ProcessWideColourCachesShareSetsByRecord) {
    // A record no earlier run of this test left in the process-wide cache.
    static int run = 0;
    ColorPipelineParams a;
    a.pipelineVersion = 3;
    a.curveCode = -2;
    a.iso = 800;
    a.kelvin = 5600.0f + static_cast<float>(run++);
    a.saturation = 1;
    a.gains[0] = a.gains[1] = a.gains[2] = 1;
    ColorPipelineParams hdr = a;
    hdr.hdrBias = 0.5f;  // a different key, though only its blend fields differ
    ColorTables12Cache::Cache& cache = ColorTables12Cache::Instance();
    const uint64_t builds = cache.Builds();
    ColorTables12* first = ColorTables12Cache::Acquire(a);
    ColorTables12* again = ColorTables12Cache::Acquire(a);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, again);
    EXPECT_EQ(first->tables[0][4095], 65535);
    ColorTables12* other = ColorTables12Cache::Acquire(hdr);
    EXPECT_NE(other, first);
    EXPECT_EQ(cache.Builds(), builds + 2);
    EXPECT_TRUE(ColorTables12Cache::Release(first));
    EXPECT_TRUE(ColorTables12Cache::Release(again));
    EXPECT_TRUE(ColorTables12Cache::Release(other));
    EXPECT_FALSE(ColorTables12Cache::Release(nullptr));

    ColorTables* set = ColorTablesCache::Acquire(a);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->tables[1][65535], 1.0f);
    EXPECT_EQ(set->outputTables[1], set->tables[1]);
    EXPECT_TRUE(ColorTablesCache::Release(set));
    EXPECT_FALSE(ColorTablesCache::Release(reinterpret_cast<const ColorTables*>(first)));
}

TEST(TableCache, DecodeCurvesByKeyByte) {
    const uint8_t sixteen = 1, twelve = 0;
    float* a = CurveTableCache::Acquire(&sixteen);
    float* b = CurveTableCache::Acquire(&sixteen);
    float* c = CurveTableCache::Acquire(&twelve);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    for (uint32_t i : {0u, 1u, 1000u, 32768u, 65535u})
        EXPECT_EQ(a[i], static_cast<float>(std::pow(static_cast<long double>(i) / 65535, 2) * 65535)) << i;
    EXPECT_EQ(c[4095], 65535.0f);
    EXPECT_EQ(c[5000], 65535.0f);     // above 4095: white
    EXPECT_EQ(c[0x8000], 0.0f);       // wrapped below zero: black
    EXPECT_EQ(c[0xFFFF], 0.0f);
    EXPECT_FLOAT_EQ(c[2048], std::pow(2048.0f / 4095, 2.0f) * 65535);
    EXPECT_TRUE(CurveTableCache::Release(a));
    EXPECT_TRUE(CurveTableCache::Release(b));
    EXPECT_TRUE(CurveTableCache::Release(c));
    EXPECT_FALSE(CurveTableCache::Release(a + 1));
    EXPECT_EQ(CurveTableCache::Acquire(nullptr), nullptr);
    std::vector<float> direct(65536);
    FillDecodeCurveTable(direct.data(), 7);  // any non-zero mode is the 16-bit curve
    EXPECT_EQ(direct[40000], a[40000]);
}

TEST(TableCache, AFailedBuildLendsNothingAndIsRebuiltLater) {
    bool fail = true;
    int builds = 0;
    TableCache<Built, int> cache([&](Built& t, const int& key) {
        ++builds;
        if (fail) throw std::bad_alloc();
        t.key = key;
    },
                                 [](const int& a, const int& b) { return a == b; });
    EXPECT_EQ(cache.Acquire(4), nullptr);
    EXPECT_EQ(cache.Uses(), Uses({0}));
    fail = false;
    Built* t = cache.Acquire(4);  // not a hit on the half-built table: built again
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->key, 4);
    EXPECT_EQ(builds, 2);
    EXPECT_TRUE(cache.Release(t));
}
