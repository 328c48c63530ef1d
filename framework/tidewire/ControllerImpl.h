// What a controller holds of the task scheduler and of its runs: the record of each run, the
// tasks of its asynchronous runs, the context of slice loops run outside any run, and the one
// process-wide scheduler (a task arena of at most two threads). Private to the library: include
// it only from the controller's sources (and the tests' hooks).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include "outside/qor_core/Exceptions.h"

namespace Qor::Tidewire::internal {

// A slice loop a run has going, on the stack of the thread that runs it: a cancel of the run
// cancels its context (and those of the loops it was started from).
struct SliceLoop {
    oneapi::tbb::task_group_context context{oneapi::tbb::task_group_context::isolated};
    SliceLoop* outer = nullptr;
};

// One run of a controller's graph, synchronous (process) or asynchronous (processAsync), from its
// start to its end: what happened to it is kept here, never read off the controller's status.
// The controller's cancel lock guards every field; `cut` is also read without it by the run's
// own walk and by the sweep of queued tasks.
struct Run {
    explicit Run(bool isAsynchronous) : asynchronous(isAsynchronous) {}
    const bool asynchronous;
    // A cancel came while the run was going on: it stops at its next step and says so.
    std::atomic<bool> cut{false};
    // Past its start (and the flush that had to come first): it walks the graph, and what it makes
    // there may be part of a frame, until it ends.
    bool walking = false;
    bool ended = false;
    // Its body raised a failure (its own cause is the one reported, not a failing closing flush).
    bool failed = false;
    SliceLoop* loop = nullptr;
    // An asynchronous run: the thread whose wait reports it.
    std::thread::id owner;
};

// What the asynchronous runs a thread started (or that were started from their completion
// callbacks) left for that thread's wait. Under the controller's lock.
struct Outcome {
    std::thread::id owner;
    std::shared_ptr<ExceptionBase> failure;
    bool cancelled = false;
};

class ControllerImpl {
public:
    // Makes sure the process-wide scheduler exists (see initializeScheduler).
    explicit ControllerImpl(uint64_t numberOfThreads);
    // Waits for every asynchronous run still going (one still queued that a cancel cut is
    // withdrawn instead).
    ~ControllerImpl();
    ControllerImpl(const ControllerImpl&) = delete;
    ControllerImpl& operator=(const ControllerImpl&) = delete;

    // Test hooks, set before any thread runs or cancels. `beforeCancel` is called by a cancel
    // after the runs it cuts are marked and the status is Cancelled, before their slice loops are
    // cancelled, with the controller's cancel lock held (every run's start and end waits
    // meanwhile): a test holds a canceller there. `beforeWalk` is called by a run between its
    // start and its walk, with no lock of the controller held: a test holds a run there, as a
    // thread descheduled there is.
    std::function<void()> beforeCancel;
    std::function<void()> beforeWalk;

    // A cancel has cut the runs going on: a wait blocked on the queued task of one withdraws it now.
    void wakeWaits();

    // The context a run's slice loop takes, unless another loop has it (null then: the loop
    // makes one of its own), and gives back, reset, once its loop has ended and no cancel can
    // reach it any more. Under the controller's cancel lock.
    SliceLoop* takeSpareLoop() {
        if (spareTaken_) return nullptr;
        spareTaken_ = true;
        return &spareLoop_;
    }
    void returnSpareLoop() {
        if (spareLoop_.context.is_group_execution_cancelled()) spareLoop_.context.reset();
        spareLoop_.outer = nullptr;
        spareTaken_ = false;
    }

    // The context of slice loops run outside any run (processSlices called directly): a loop whose
    // slice failed leaves it cancelled, and later such loops are refused, until resetIfCancelled.
    oneapi::tbb::task_group_context& context() { return context_; }
    void noteFailedLoop() { cancelled_.store(true); }
    bool isCancelled() const { return cancelled_.load(); }
    void resetIfCancelled();

    // Enqueues `body`, the task of the asynchronous run `run`, on the scheduler's threads and
    // returns at once. A task withdrawn while queued never calls its body.
    void spawn(std::shared_ptr<Run> run, std::function<void()> body);
    // Waits until every spawned task has finished or been withdrawn, at most `seconds` (no limit
    // when it is infinite or not a number); false when one is still running or queued then. The
    // queued tasks of runs a cancel cut are withdrawn (their runs are added to `withdrawn`: the
    // caller ends them) rather than waited for behind whatever the scheduler's threads run for
    // other controllers. The waiting thread takes no slot of the scheduler.
    bool waitForTasks(double seconds, std::vector<std::shared_ptr<Run>>& withdrawn);
    // Whether a spawned task has neither finished nor been withdrawn.
    bool hasTasks() const;
    // Runs `loop` on the scheduler's threads (the caller joins in) and waits for it.
    void execute(const std::function<void()>& loop);

    // Creates the process-wide scheduler on first use, with min(count, 2) threads; later calls
    // change nothing. Returns true.
    static bool initializeScheduler(uint64_t numberOfThreads);
    static void terminateScheduler();
    // The number of threads the scheduler runs tasks on; 0 before it exists.
    static int schedulerConcurrency();

private:
    // One spawned task: queued, running, then done; or withdrawn while queued.
    enum TaskState : int { kQueued, kRunning, kDone, kWithdrawn };
    struct Task {
        std::shared_ptr<Run> run;
        std::shared_ptr<std::atomic<int>> state;
    };
    // What the queued tasks share with the controller; a task holds it, so that one reached
    // after the controller went (withdrawn) touches nothing else.
    struct Tasks {
        std::mutex mutex;
        std::condition_variable changed;
        // The tasks not yet finished or withdrawn.
        std::vector<Task> pending;
    };
    // Withdraws the queued tasks of cut runs and drops the finished ones from the list (mutex held).
    void sweep(std::vector<std::shared_ptr<Run>>& withdrawn);

    static std::recursive_mutex s_scheduler_mutex;
    static oneapi::tbb::task_arena* s_task_scheduler_init;

    oneapi::tbb::task_group_context context_{oneapi::tbb::task_group_context::isolated};
    SliceLoop spareLoop_;
    bool spareTaken_ = false;
    std::shared_ptr<Tasks> tasks_ = std::make_shared<Tasks>();
    std::atomic<bool> cancelled_{false};
};

}  // namespace Qor::Tidewire::internal
