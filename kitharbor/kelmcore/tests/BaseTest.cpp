/*
 * Checks how auto-release pools own and drain objects, and what the range, buffer and cast checks
 * throw. The pool tests hand counting probes to the current pool, end that pool and compare the
 * number of destructions. Pools nest per thread, so creating and disposing them in order decides
 * which pool receives a probe. The remaining tests provoke exceptions and compare their types or
 * exact messages.
 */
#include "kitharbor/kelmcore/Base.h"
#include "kitharbor/kelmcore/Values.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace kelmcore;

// Counts its destructions, so the tests can see when a pool lets an object go.
struct Probe final : IKCType {
    // The counter is borrowed and written by the destructor, so it must outlive every pool that
    // holds a probe.
    explicit Probe(int* deaths) : deaths_(deaths) {}
    ~Probe() override { ++*deaths_; }
    const char* ClassName() const override { return "Probe"; }
    int* deaths_;
};

TEST(KelmcorePools, PoolOwnsObjectsUntilDisposeAndRetainKeepsThemAlive) {
    int deaths = 0;
    base::AutoReleasePool* pool = base::AutoReleasePool::Create();
    Probe* dropped = AutoReleaseT(new Probe(&deaths));
    // This probe has two references, the pool's and the test's; Dispose drops one, which leaves
    // the count of 1 checked below.
    Probe* kept = RetainT(AutoReleaseT(new Probe(&deaths)));
    EXPECT_EQ(dropped->RetainCount(), 1);
    pool->Dispose();
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(kept->RetainCount(), 1);
    Release(kept);
    EXPECT_EQ(deaths, 2);
}

TEST(KelmcorePools, NestedPoolsDrainInnermostFirstAndManyChunksAreFreed) {
    int deaths = 0;
    base::AutoReleasePool* outer = base::AutoReleasePool::Create();
    AutoRelease(new Probe(&deaths));
    {
        base::PoolScope inner;
        for (int i = 0; i < 1000; ++i)  // several chunks of 127 slots
            AutoRelease(new Probe(&deaths));
        // The probe given to the outer pool is not counted here: 1000, not 1001.
        EXPECT_EQ(base::AutoReleasePool::Current()->Count(), 1000);
    }
    EXPECT_EQ(deaths, 1000);
    EXPECT_EQ(base::AutoReleasePool::Current(), outer);
    outer->Dispose();
    EXPECT_EQ(deaths, 1001);
}

TEST(KelmcorePools, BottomPoolIsReusedAndDisposingAnOuterPoolDestroysThePoolsAboveIt) {
    int deaths = 0;
    base::AutoReleasePool* bottom = base::AutoReleasePool::Create();
    bottom->Dispose();
    EXPECT_EQ(base::AutoReleasePool::Create(), bottom);  // free bottom pool: the same one again
    base::AutoReleasePool* middle = base::AutoReleasePool::Create();
    EXPECT_NE(middle, bottom);
    AutoRelease(new Probe(&deaths));
    base::AutoReleasePool* inner = base::AutoReleasePool::Create();
    AutoRelease(new Probe(&deaths));
    EXPECT_EQ(base::AutoReleasePool::Current(), inner);
    middle->Dispose();  // the inner pool is still current: it goes first
    EXPECT_EQ(deaths, 2);
    EXPECT_EQ(base::AutoReleasePool::Current(), bottom);
    bottom->Dispose();
    // Disposing the bottom pool empties it but leaves it current.
    EXPECT_EQ(base::AutoReleasePool::Current(), bottom);
}

TEST(KelmcorePools, ImmortalObjectsIgnoreCounting) {
    IKCType* five = data::IntOf(5);
    ASSERT_TRUE(five->IsImmortal());
    Retain(five);
    Release(five);
    // One Retain against two Releases would unbalance a counted object; here the count stays at
    // kImmortal.
    Release(five);
    EXPECT_EQ(five->RetainCount(), IKCType::kImmortal);
}

TEST(KelmcorePools, ThreadEndDrainsItsPool) {
    int deaths = 0;
    std::thread([&] {
        // Nothing disposes this pool, so the thread's exit must drain it; join makes the counter
        // safe to read afterwards.
        base::AutoReleasePool::Create();
        AutoRelease(new Probe(&deaths));
    }).join();
    EXPECT_EQ(deaths, 1);
}

TEST(KelmcoreChecks, RangeAndIndexMessages) {
    struct Case {
        int64_t start, count, size;
        const char* message;
    } cases[] = {
        {5, 0, 4, "Index out of bounds 5  [0:4]"},
        {2, 3, 4, "Index out of bounds 5  [0:4]"},
    };
    // The reported index is start + count: 5 + 0 and 2 + 3 both give 5, past the size 4.
    for (const Case& c : cases) {
        try {
            base::CheckRange(c.start, c.count, c.size);
            ADD_FAILURE() << c.start;
        } catch (const base::KCOutOfRange& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
    // An empty range may start at the very end, whereas an index must be below the size.
    EXPECT_NO_THROW(base::CheckRange(4, 0, 4));
    EXPECT_THROW(base::CheckIndex(4, 4), base::KCOutOfRange);
    EXPECT_THROW(base::CheckBuffer(-1, "x"), base::KCIllegalArgument);
    EXPECT_THROW(base::CheckBuffer(1, nullptr), base::KCNullPtr);
}

TEST(KelmcoreChecks, BadCastNamesBothTypes) {
    base::PoolScope pool;
    try {
        CastTo<data::IKCList>(data::MutableMapOf(), "kelmcore::data::IKCList");
        FAIL();
    } catch (const base::KCBadCast& e) {
        EXPECT_EQ(e.Message(), "Cannot cast <kelmcore::data::MutableMap> to <kelmcore::data::IKCList>");
        EXPECT_FALSE(e.Trace().empty());
    }
}

}  // namespace
