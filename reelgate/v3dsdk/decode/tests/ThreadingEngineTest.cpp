// The threading engine: bands of a row range, batches one after another on the same engine,
// and a band that throws.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "reelgate/v3dsdk/decode/ThreadingEngine.h"

using namespace V3DSDK;

namespace {

// Records the (index, count) of every call.
struct RecordingJob : ThreadedJob {
    // Bands may run on different threads at once, so appending to the calls needs the lock.
    std::mutex mutex;
    std::vector<std::pair<int32_t, int32_t>> calls;
    // No band has index -1, so by default nothing throws.
    int32_t throwAt = -1;
    void Run(int32_t index, int32_t count) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            calls.emplace_back(index, count);
        }
        // Thrown after the call is recorded and the lock released, so a failing band still shows
        // up in Indices().
        if (index == throwAt) throw std::runtime_error("band failed");
    }
    std::vector<int32_t> Indices() {
        std::vector<int32_t> v;
        for (auto& c : calls) v.push_back(c.first);
        // Bands finish in no fixed order. Sorting makes the list comparable and keeps duplicates
        // visible.
        std::sort(v.begin(), v.end());
        return v;
    }
};

// Writes each row of its band once.
struct RowJob : ThreadedJob {
    int32_t first, last;
    // Atomic counters, so that overlapping bands would show as a count of 2 instead of a data
    // race. They are sized in the constructor because atomics cannot be moved by a later resize.
    std::vector<std::atomic<int>> hits;
    RowJob(int32_t f, int32_t l, size_t rows) : first(f), last(l), hits(rows) {}
    void Run(int32_t index, int32_t count) override {
        int32_t a, b;
        BandOf(index, count, first, last, a, b);
        for (int32_t r = a; r < b; ++r) ++hits[static_cast<size_t>(r)];
    }
};

}  // namespace

TEST(ThreadingEngine, BandsSplitARangeWithTheLastBandRunningToItsEnd) {
    struct Case {
        int32_t index, count, first, last, wantFirst, wantLast;
    };
    // A band has (last - first) / count rows, rounded down, and the last band also takes the
    // remainder: 10 rows in 3 bands give 3, 3 and 4. Three rows in 4 bands give a share of 0, so
    // band 0 is empty and band 3 gets 2 to 5. A count of 0 acts as 1.
    const Case cases[] = {
        {0, 1, 2, 12, 2, 12},   // one job takes the whole range
        {0, 0, 2, 12, 2, 12},
        {0, 3, 0, 10, 0, 3},    {1, 3, 0, 10, 3, 6},  {2, 3, 0, 10, 6, 10},
        {0, 4, 2, 5, 2, 2},     {3, 4, 2, 5, 2, 5},   // fewer rows than bands: the last takes all
        {1, 2, 2, 1082, 542, 1082},
    };
    for (const Case& c : cases) {
        int32_t a, b;
        BandOf(c.index, c.count, c.first, c.last, a, b);
        EXPECT_EQ(a, c.wantFirst) << c.index << "/" << c.count;
        EXPECT_EQ(b, c.wantLast) << c.index << "/" << c.count;
    }
}

TEST(ThreadingEngine, OneProcessorRunsOneBandCoveringTheRange) {
    ThreadingEngine engine(1);
    EXPECT_EQ(engine.JobCount(), 1u);
    RecordingJob job;
    // Execute returns non-zero when the batch succeeds.
    EXPECT_NE(job.Execute(engine), 0);
    ASSERT_EQ(job.calls.size(), 1u);
    EXPECT_EQ(job.calls[0], std::make_pair(0, 1));
    RowJob rows(0, 37, 37);
    rows.Execute(engine);
    for (auto& h : rows.hits) EXPECT_EQ(h.load(), 1);
}

TEST(ThreadingEngine, BatchesInARowEachSeeEveryIndexOnce) {
    ThreadingEngine engine(3);
    ThreadingEngine zero(0);  // a reported 0 counts as one processor
    EXPECT_EQ(zero.JobCount(), 1u);
    for (int round = 0; round < 2; ++round) {
        RecordingJob a, b;
        a.Execute(engine);
        b.Execute(engine);
        EXPECT_EQ(a.Indices(), (std::vector<int32_t>{0, 1, 2}));
        EXPECT_EQ(b.Indices(), (std::vector<int32_t>{0, 1, 2}));
        for (auto& c : a.calls) EXPECT_EQ(c.second, 3);
        // The engine still points to the last job after its batch has ended.
        EXPECT_EQ(engine.CurrentJob(), &b);
    }
    // Rows 0 and 1 lie before the range and must stay untouched. The 101 rows split into 2 to 35,
    // 35 to 68 and 68 to 103.
    RowJob rows(2, 103, 103);
    rows.Execute(engine);
    for (size_t r = 0; r < rows.hits.size(); ++r) EXPECT_EQ(rows.hits[r].load(), r >= 2 ? 1 : 0) << r;
}

TEST(ThreadingEngine, AThrowingBandLetsTheOthersRunAndFailsTheBatchOnTheCaller) {
    ThreadingEngine engine(4);
    RecordingJob job;
    job.throwAt = 1;
    // The exception raised in band 1 surfaces from Execute on the calling thread, and the other
    // three bands are still run.
    EXPECT_THROW(job.Execute(engine), std::runtime_error);
    EXPECT_EQ(job.Indices(), (std::vector<int32_t>{0, 1, 2, 3}));
    // The failure belongs to that batch only.
    RecordingJob next;
    EXPECT_NE(next.Execute(engine), 0);
    EXPECT_EQ(next.Indices(), (std::vector<int32_t>{0, 1, 2, 3}));
    // With one processor the single band's exception must reach the caller in the same way.
    ThreadingEngine single(1);
    RecordingJob lone;
    lone.throwAt = 0;
    EXPECT_THROW(lone.Execute(single), std::runtime_error);
}
