/*
 * Tests the spin lock, the conversion of seconds to waiting times, the per-thread record with its
 * auto-release pools, and the monitors behind KCSynchronized. A monitor is found by the address of
 * an object, so the plain ints here serve only as identities to lock on. Tests with several
 * threads set up their order through the monitor itself: a thread is known to be waiting when
 * another can enter and see it counted. Final counts are read after the threads are joined.
 */
#include "kitharbor/kelmcore/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace kelmcore;
using thread::KCSynchronized;

// ---- spin lock ----

TEST(KelmcoreSpinLock, KeepsCountersExactUnderContention) {
    thread::SpinLock lock;
    int64_t counter = 0;  // deliberately not atomic: only the lock protects it
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50000; ++i) {
                lock.Lock();
                ++counter;
                lock.Unlock();
            }
        });
    for (std::thread& t : threads)
        t.join();
    // 4 threads times 50000 rounds; an update lost between two threads would leave the sum short.
    EXPECT_EQ(counter, 200000);
}

TEST(KelmcoreSpinLock, YieldsOnlyFromTheThirtyThirdTurnOn) {
    struct Case {
        int turn;
        bool yields;
    } cases[] = {{1, false}, {32, false}, {33, true}, {1000, true}};
    for (const Case& c : cases)
        EXPECT_EQ(thread::SpinLock::YieldsOnTurn(c.turn), c.yields) << c.turn;
}

// ---- times ----

TEST(KelmcoreTimes, SecondsBecomeTruncatedMillisecondsOrTheInfiniteWait) {
    // Fractions are cut, not rounded: 0.0019 s is 1.9 ms and becomes 1. Negative values and NaN
    // become 0. From 2147483.648 s on, which is 2^31 ms, the wait counts as infinite.
    struct Case {
        double seconds;
        uint32_t milliseconds;
    } cases[] = {
        {2.5, 2500},
        {0.0019, 1},
        {1.9999, 1999},
        {0.0, 0},
        {-1.0, 0},
        {std::nan(""), 0},
        {2147483.0, 2147483000u},
        {2147483.648, thread::kInfiniteWait},
        {3000000.0, thread::kInfiniteWait},
    };
    for (const Case& c : cases)
        EXPECT_EQ(thread::SecondsToMilliseconds(c.seconds), c.milliseconds) << c.seconds;
}

TEST(KelmcoreTimes, SleepLastsAtLeastTheTimeAsked) {
    auto start = std::chrono::steady_clock::now();
    thread::SleepSeconds(0.02);
    // Only the lower bound is checked, because the scheduler may make any sleep longer.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
    thread::SleepSeconds(-5.0);  // no wait at all, and no error
}

// ---- the per-thread record ----

// Counts its destructions; may auto-release another probe while it dies.
struct Probe final : IKCType {
    Probe(std::atomic<int>* deaths, bool spawnOnDeath = false) : deaths_(deaths), spawn_(spawnOnDeath) {}
    ~Probe() override {
        ++*deaths_;
        // The new probe is made with spawnOnDeath left false, so the chain ends after one extra
        // object.
        if (spawn_)
            AutoRelease(new Probe(deaths_));
    }
    const char* ClassName() const override { return "Probe"; }
    std::atomic<int>* deaths_;
    bool spawn_;
};

TEST(KelmcoreThreadRecord, EachThreadHasItsOwnStableRecord) {
    base::ThreadRecord* mine = thread::ThreadRecordOf();
    EXPECT_EQ(thread::ThreadRecordOf(), mine);
    base::ThreadRecord* other = nullptr;
    std::thread([&] {
        other = thread::ThreadRecordOf();
        EXPECT_EQ(thread::ThreadRecordOf(), other);
        EXPECT_EQ(other->pool, nullptr);  // a new thread starts without a pool
    }).join();
    // Only the addresses are compared; the other thread has ended, so its record must not be read
    // here.
    EXPECT_NE(other, mine);
}

TEST(KelmcoreThreadRecord, ThreadEndDestroysEveryPoolAndWhatTheirDrainReleases) {
    std::atomic<int> deaths{0};
    std::thread([&] {
        // Both pools are left open on purpose. No scope closes them, so draining them falls to the
        // end of the thread.
        base::AutoReleasePool::Create();
        AutoRelease(new Probe(&deaths));
        base::AutoReleasePool* inner = base::AutoReleasePool::Create();
        AutoRelease(new Probe(&deaths, /*spawnOnDeath=*/true));  // its drain auto-releases one more
        EXPECT_EQ(base::AutoReleasePool::Current(), inner);
    }).join();
    // The outer pool, the inner one and the object made while draining: nothing leaks.
    EXPECT_EQ(deaths.load(), 3);
}

TEST(KelmcoreThreadRecord, ThreadWithoutPoolsEndsCleanly) {
    std::atomic<int> deaths{0};
    std::thread([&] {
        thread::ThreadRecordOf();
        // The scope closes its pool before the thread ends, leaving the record without pools when
        // it is cleaned up.
        base::PoolScope pool;
        AutoRelease(new Probe(&deaths));
    }).join();
    EXPECT_EQ(deaths.load(), 1);
}

// ---- monitors ----

TEST(KelmcoreMonitor, NullObjectHoldsNothing) {
    KCSynchronized sync(nullptr);
    EXPECT_EQ(sync.Monitor(), nullptr);
    EXPECT_FALSE(sync.WaitFor(1000.0));  // at once
    sync.Notify();
    sync.NotifyAll();
}

TEST(KelmcoreMonitor, WaitWithoutNoticeTimesOutAndKeepsTheDepth) {
    int object = 0;
    KCSynchronized outer(&object);
    KCSynchronized inner(&object);
    ASSERT_EQ(inner.Monitor(), outer.Monitor());
    EXPECT_EQ(outer.Monitor()->Entered(), 2);
    auto start = std::chrono::steady_clock::now();
    // The wait has to give up both levels and restore both, even when it ends by timeout: the
    // depth is 2 before and after.
    EXPECT_FALSE(inner.WaitFor(0.05));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    EXPECT_EQ(outer.Monitor()->Entered(), 2);
    EXPECT_EQ(outer.Monitor()->Owner(), &object);
}

// A notice isn't stored: it reaches threads already waiting, and a wait that starts later still
// runs into its timeout.
TEST(KelmcoreMonitor, NoticeWithoutWaiterIsLost) {
    int object = 0;
    KCSynchronized sync(&object);
    sync.Notify();
    sync.NotifyAll();
    EXPECT_FALSE(sync.WaitFor(0.02));
}

TEST(KelmcoreMonitor, WaitingReleasesEveryLevelAndTakesThemBack) {
    int object = 0;
    bool entered = false;  // written by the other thread while it holds the monitor
    std::thread other;
    {
        KCSynchronized outer(&object);
        KCSynchronized inner(&object);
        // Started while both levels are held, so this thread gets in only if WaitFor releases
        // both. If one level stayed held, entered would remain false and the loop below would go
        // on without end.
        other = std::thread([&] {
            // Can only get in while the first thread waits.
            KCSynchronized sync(&object);
            entered = true;
            sync.Notify();
        });
        bool woken = false;
        // The condition is tested again after each wait, since the other thread may enter late.
        // The plain bool is enough because both sides touch it while holding the monitor.
        while (!entered)
            woken = inner.WaitFor(60.0);
        EXPECT_TRUE(woken);
        EXPECT_EQ(inner.Monitor()->Entered(), 2);
    }
    other.join();
}

// Starts `count` threads that each wait on the object for a minute and records what their
// WaitFor answered; returns once all of them wait.
struct Waiters {
    // Its address is the key that the waiting threads and the notifying test have in common.
    int object = 0;
    std::atomic<int> woken{0}, timedOut{0};
    std::vector<std::thread> threads;

    void Start(int count) {
        for (int i = 0; i < count; ++i)
            threads.emplace_back([this] {
                KCSynchronized sync(&object);
                (sync.WaitFor(60.0) ? woken : timedOut)++;
            });
        // Polls with the monitor held, then lets go of it before yielding; otherwise the new
        // threads could not enter to start their wait. Seeing the full count under the monitor
        // means that all of them have released it inside WaitFor.
        for (;;) {
            {
                KCSynchronized sync(&object);
                if (sync.Monitor()->Waiting() == count)
                    return;
            }
            std::this_thread::yield();
        }
    }
    void Join() {
        for (std::thread& t : threads)
            t.join();
    }
};

TEST(KelmcoreMonitor, NotifyAllWakesEveryWaiter) {
    Waiters w;
    w.Start(3);
    {
        KCSynchronized sync(&w.object);
        sync.NotifyAll();
        // Woken threads leave the count at the moment of the notice, although they can't run on
        // until this block gives up the monitor.
        EXPECT_EQ(sync.Monitor()->Waiting(), 0);
    }
    // Joining has to come after the block: the waiters need the monitor back before WaitFor
    // returns, so joining while holding it would deadlock.
    w.Join();
    EXPECT_EQ(w.woken.load(), 3);
    EXPECT_EQ(w.timedOut.load(), 0);
    // Nothing of the notice stays behind for a later waiter.
    KCSynchronized sync(&w.object);
    EXPECT_FALSE(sync.WaitFor(0.02));
}

TEST(KelmcoreMonitor, NotifyWakesExactlyOneWaiter) {
    Waiters w;
    w.Start(2);
    {
        KCSynchronized sync(&w.object);
        sync.Notify();
        // The count drops by one for each notice, 2 to 1 to 0, before either thread has had a
        // chance to run.
        EXPECT_EQ(sync.Monitor()->Waiting(), 1);
        sync.Notify();
        EXPECT_EQ(sync.Monitor()->Waiting(), 0);
    }
    w.Join();
    EXPECT_EQ(w.woken.load(), 2);
    EXPECT_EQ(w.timedOut.load(), 0);
}

TEST(KelmcoreMonitor, KeepsCountersExactAcrossThreadsAndNesting) {
    int object = 0;
    int64_t counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                KCSynchronized outer(&object);
                KCSynchronized inner(&object);
                ++counter;
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(counter, 20000);
}

TEST(KelmcoreMonitor, RecordsServeOneObjectAtATimeAndAreReused) {
    int a = 0, b = 0, c = 0;
    // These pointers are used after both scopes end. That works because a record stays in the
    // table when released and only loses its owner.
    thread::IKCMonitor* recordA;
    thread::IKCMonitor* recordB;
    {
        KCSynchronized syncA(&a);
        KCSynchronized syncB(&b);
        recordA = syncA.Monitor();
        recordB = syncB.Monitor();
        EXPECT_NE(recordA, recordB);
        EXPECT_EQ(recordA->Owner(), &a);
    }
    EXPECT_EQ(recordA->Owner(), nullptr);
    int32_t records = thread::IKCMonitor::RecordCount();
    EXPECT_GE(records, 5);
    KCSynchronized syncC(&c);
    // Either freed record may be picked; what matters is that the count doesn't grow for a third
    // object.
    EXPECT_TRUE(syncC.Monitor() == recordA || syncC.Monitor() == recordB);
    EXPECT_EQ(thread::IKCMonitor::RecordCount(), records);
}

TEST(KelmcoreMonitor, MoreObjectsThanRecordsGrowTheTable) {
    int objects[12] = {};
    std::vector<std::unique_ptr<KCSynchronized>> held;
    // The reference is needed: a copy would offer the address of a loop variable, not that of a
    // separate array element.
    for (int& o : objects)
        held.push_back(std::make_unique<KCSynchronized>(&o));
    EXPECT_GE(thread::IKCMonitor::RecordCount(), 12);
    for (size_t i = 0; i < held.size(); ++i)
        for (size_t j = i + 1; j < held.size(); ++j)
            EXPECT_NE(held[i]->Monitor(), held[j]->Monitor());
}

// Holding belongs to the thread, not to the KCSynchronized object: the second thread uses a sync
// that is entered, but by another thread, and the process ends.
TEST(KelmcoreMonitorDeathTest, WaitingWithoutHoldingTheMonitorIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            int object = 0;
            KCSynchronized sync(&object);
            std::thread([&] { sync.WaitFor(1.0); }).join();
        },
        "Fatal error in kelmcore::thread::KCSynchronized::WaitFor");
}

}  // namespace
