// A bounded first-in-first-out queue of opaque items run by a stage task on N worker threads;
// each item is reported once to a completion function with whether the stage's Run succeeded.
//
// The capacity bounds the items waiting (items being run do not count): a producer that
// enqueues with wait blocks until a worker takes one. Destroying the pool runs and completes
// every item queued before, then stops the workers. Once every worker has ended (each stage
// Begin failed), the pool refuses new items, and items still queued are completed with
// ok = false, so neither a producer nor the destructor waits for a thread that is gone.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "reelgate/v3dsdk/odorir/Task.h"

namespace V3DSDK {

using WorkCompletion = void (*)(void* item, void* owner, bool ok);

class WorkPool : public Task {
public:
    // Inert (refusing every item) unless stage and completion are given and
    // 1 ≤ threads ≤ capacity.
    WorkPool(Task* stage, void* owner, uint32_t capacity, uint32_t threads, WorkCompletion completion);
    ~WorkPool() override;

    // Queues the item: true when queued. Without wait a full queue refuses it; with wait the
    // call blocks until a worker takes an item (or every worker has ended: false).
    bool Enqueue(void* item, bool wait);
    // False for an inert pool or a null item; otherwise Enqueue.
    bool Submit(void* item, bool wait);
    bool Inert() const { return threads_.empty(); }
    uint32_t ThreadCount() const { return static_cast<uint32_t>(threads_.size()); }

    // The worker loop.
    bool Run(void* context, void* item) override;

private:
    void WorkerEnded();

    Task* stage_;
    void* owner_;
    WorkCompletion completion_;
    uint32_t capacity_ = 0;
    std::mutex lock_;
    std::condition_variable available_;  // an item (or a stop marker) was queued
    std::condition_variable taken_;      // a worker took an item, or the last worker ended
    std::deque<void*> queue_;
    uint32_t waiting_ = 0;  // items counted against the capacity
    uint32_t liveWorkers_ = 0;
    std::vector<std::unique_ptr<TaskThread>> threads_;
};

}  // namespace V3DSDK
