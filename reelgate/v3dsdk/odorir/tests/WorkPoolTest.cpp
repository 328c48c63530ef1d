// Work pools on real threads. Order is made deterministic with gates (events the test opens),
// never with sleeps.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "reelgate/v3dsdk/odorir/WorkPool.h"

using namespace V3DSDK;

namespace {

// A one-shot gate that stays open once opened.
class Gate {
public:
    void Open() {
        std::lock_guard<std::mutex> l(m_);
        open_ = true;
        cv_.notify_all();
    }
    void Pass() {
        std::unique_lock<std::mutex> l(m_);
        cv_.wait(l, [this] { return open_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

struct Item {
    int id = 0;
    bool ran = false;
    int completions = 0;
    bool ok = false;
};

class Recording : public Task {
public:
    bool Begin(void** context) override {
        *context = nullptr;
        ++begins;
        if (beginGate) beginGate->Pass();
        return beginResult;
    }
    bool Run(void*, void* p) override {
        Item* item = static_cast<Item*>(p);
        if (item->id == 0) {
            started.Open();
            runGate.Pass();
            if (observe) seenWhileHeld = observe->load();
        }
        if (item->id == throwAt) throw std::runtime_error("stage failure");
        item->ran = true;
        return true;
    }
    void End(void*) override { ++ends; }

    std::atomic<int> begins{0}, ends{0};
    bool beginResult = true;
    Gate* beginGate = nullptr;
    Gate started, runGate;
    int throwAt = -1;
    std::atomic<bool>* observe = nullptr;
    bool seenWhileHeld = true;
};

struct Log {
    std::mutex m;
    std::vector<int> order;
};

void Complete(void* p, void* owner, bool ok) {
    Item* item = static_cast<Item*>(p);
    item->completions++;
    item->ok = ok;
    Log* log = static_cast<Log*>(owner);
    std::lock_guard<std::mutex> l(log->m);
    log->order.push_back(item->id);
}

}  // namespace

TEST(WorkPool, ConstructionDecidesWhetherThePoolRuns) {
    struct Case {
        uint32_t capacity, threads;
        bool stage, completion, runs;
    } cases[] = {
        {16, 8, true, true, true},  {4, 8, true, true, false},  {1, 1, true, true, true},
        {0, 0, true, true, false},  {16, 8, false, true, false}, {16, 8, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.capacity) + " / " + std::to_string(c.threads));
        Recording stage;
        stage.runGate.Open();
        Log log;
        Item item{1};
        {
            WorkPool pool(c.stage ? &stage : nullptr, &log, c.capacity, c.threads,
                          c.completion ? Complete : nullptr);
            EXPECT_EQ(pool.Inert(), !c.runs);
            EXPECT_EQ(pool.Submit(&item, true), c.runs);
            EXPECT_FALSE(pool.Submit(nullptr, true));  // a null item is never queued
        }
        EXPECT_EQ(item.completions, c.runs ? 1 : 0);
        EXPECT_EQ(item.ran, c.runs);
        if (c.runs) {
            EXPECT_EQ(stage.ends.load(), static_cast<int>(c.threads));
        }
    }
}

TEST(WorkPool, SeventeenthItemIsRefusedWithoutWaitAndWaitsForATake) {
    Recording stage;
    std::atomic<bool> lateSubmitted{false};
    stage.observe = &lateSubmitted;
    Log log;
    std::vector<Item> items(19);
    for (int i = 0; i < 19; ++i) items[i].id = i;
    {
        WorkPool pool(&stage, &log, 16, 1, Complete);
        ASSERT_TRUE(pool.Submit(&items[0], false));
        stage.started.Pass();  // the worker holds item 0: the queue is empty
        for (int i = 1; i <= 16; ++i) EXPECT_TRUE(pool.Submit(&items[i], false)) << i;
        EXPECT_FALSE(pool.Submit(&items[17], false));
        std::thread late([&] {
            EXPECT_TRUE(pool.Submit(&items[18], true));
            lateSubmitted = true;
        });
        stage.runGate.Open();
        late.join();
    }
    // The waiting producer got in only after the worker took the next item.
    EXPECT_FALSE(stage.seenWhileHeld);
    EXPECT_EQ(items[17].completions, 0);
    std::vector<int> want;
    for (int i = 0; i <= 16; ++i) want.push_back(i);
    want.push_back(18);
    EXPECT_EQ(log.order, want);  // one worker completes in queue order
}

TEST(WorkPool, DestructionRunsEveryQueuedItemAndAThrowingStageFailsOnlyItsItem) {
    Recording stage;
    stage.throwAt = 3;
    Log log;
    std::vector<Item> items(10);
    for (int i = 0; i < 10; ++i) items[i].id = i;
    {
        WorkPool pool(&stage, &log, 16, 1, Complete);
        for (Item& item : items) ASSERT_TRUE(pool.Submit(&item, false));
        stage.runGate.Open();
    }
    for (const Item& item : items) {
        EXPECT_EQ(item.completions, 1) << item.id;
        EXPECT_EQ(item.ok, item.id != 3) << item.id;
    }
    EXPECT_EQ(stage.ends.load(), 1);
}

TEST(WorkPool, WorkersWhoseBeginFailsEndWithoutEnd) {
    // One of two workers fails: the other runs every item.
    struct HalfFailing : Recording {
        bool Begin(void** context) override {
            *context = nullptr;
            return begins.fetch_add(1) != 0;
        }
    } half;
    half.runGate.Open();
    Log log;
    std::vector<Item> items(6);
    for (int i = 0; i < 6; ++i) items[i].id = i + 1;
    {
        WorkPool pool(&half, &log, 8, 2, Complete);
        for (Item& item : items) EXPECT_TRUE(pool.Submit(&item, true));
    }
    for (const Item& item : items) EXPECT_TRUE(item.ok);
    EXPECT_EQ(half.ends.load(), 1);
}

TEST(WorkPool, OnceEveryWorkerHasEndedItemsFailAndNothingWaitsForever) {
    Recording stage;
    Gate beginGate;
    stage.beginGate = &beginGate;
    stage.beginResult = false;
    Log log;
    std::vector<Item> items(4);
    for (int i = 0; i < 4; ++i) items[i].id = i + 1;
    Item late{9};
    {
        WorkPool pool(&stage, &log, 4, 2, Complete);
        // Accepted while the workers are still starting: the queue fills up.
        for (Item& item : items) ASSERT_TRUE(pool.Submit(&item, false));
        beginGate.Open();
        // A producer waiting for room learns that no worker will ever take an item.
        EXPECT_FALSE(pool.Submit(&late, true));
    }  // returns: the stop markers wait for no room and the workers are gone
    for (const Item& item : items) {
        EXPECT_EQ(item.completions, 1);
        EXPECT_FALSE(item.ok);
        EXPECT_FALSE(item.ran);
    }
    EXPECT_EQ(late.completions, 0);
    EXPECT_EQ(stage.ends.load(), 0);
}

TEST(TaskThread, RunsItsTaskOnceAndSwallowsItsException) {
    struct Throwing : Task {
        bool Run(void* context, void* item) override {
            sawNulls = !context && !item;
            ran.Set();
            throw 7;
        }
        bool sawNulls = false;
        Event ran;
    } task;
    TaskThread thread;
    EXPECT_FALSE(TaskThread().Start(nullptr));
    ASSERT_TRUE(thread.Start(&task));
    task.ran.Wait();
    thread.Join();
    EXPECT_FALSE(thread.Running());
    EXPECT_TRUE(task.sawNulls);
    thread.Join();  // again: nothing
}
