// What a controller holds of the task scheduler: its own isolated cancellation context and the
// tasks of its asynchronous runs; and the one process-wide scheduler (a task arena of at most
// two threads). Private to the library: include it only from the controller's sources.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

namespace Qor::Tidewire::internal {

class ControllerImpl {
public:
    // Makes sure the process-wide scheduler exists (see initializeScheduler).
    explicit ControllerImpl(uint64_t numberOfThreads);
    // Waits for every asynchronous run still going (one still queued while the controller is
    // cancelled is withdrawn instead).
    ~ControllerImpl();
    ControllerImpl(const ControllerImpl&) = delete;
    ControllerImpl& operator=(const ControllerImpl&) = delete;

    // Cancels this controller's tasks and slice loops, and keeps them cancelled until
    // resetIfCancelled (the context stays cancelled: slice loops do not reset it); a task still
    // queued is withdrawn by the next waitForTasks.
    void cancelProcess();
    // Called first by cancelProcess when set: a test holds a canceller there, after the
    // controller's status has become Cancelled and before the tasks are, with the controller's
    // cancel lock held (every change of the status waits meanwhile). Set it before any thread
    // cancels.
    std::function<void()> beforeCancel;
    bool isCancelled() const { return cancelled_.load(); }
    void resetIfCancelled();
    // An asynchronous run that a cancel cut short, or that never ran (withdrawn, or skipped
    // when it started): noted by the run or the wait that withdrew it, until it is taken.
    void noteCancelledRun() { cancelledRun_.store(true); }
    bool hasCancelledRun() const { return cancelledRun_.load(); }
    bool takeCancelledRun() { return cancelledRun_.exchange(false); }

    // Enqueues `body` as a task of this controller on the scheduler's threads and returns at
    // once. A task that starts while the controller is cancelled does nothing.
    void spawn(std::function<void()> body);
    // Waits until every spawned task has finished or been withdrawn, at most `seconds` (no
    // limit when it is infinite or not a number); false when one is still running or queued
    // then. The waiting thread takes no slot of the scheduler: a wait on a cancelled controller
    // withdraws its queued tasks (which then do nothing when a thread reaches them) and waits
    // only for the one running.
    bool waitForTasks(double seconds = std::numeric_limits<double>::infinity());
    // Whether a spawned task has neither finished nor been withdrawn.
    bool hasTasks() const;
    // Runs `loop` on the scheduler's threads (the caller joins in) and waits for it.
    void execute(const std::function<void()>& loop);

    oneapi::tbb::task_group_context& context() { return context_; }

    // Creates the process-wide scheduler on first use, with min(count, 2) threads; later calls
    // change nothing. Returns true.
    static bool initializeScheduler(uint64_t numberOfThreads);
    static void terminateScheduler();
    // The number of threads the scheduler runs tasks on; 0 before it exists.
    static int schedulerConcurrency();

private:
    // One spawned task: queued, running, then done; or withdrawn while queued.
    enum TaskState : int { kQueued, kRunning, kDone, kWithdrawn };
    // What the queued tasks share with the controller; a task holds it, so that one reached
    // after the controller went (withdrawn) touches nothing else.
    struct Tasks {
        std::mutex mutex;
        std::condition_variable changed;
        // The tasks not yet finished or withdrawn, each with its state.
        std::vector<std::shared_ptr<std::atomic<int>>> pending;
    };
    // Withdraws the queued tasks and drops the finished ones from the list (mutex held).
    void sweep(bool withdrawQueued);

    static std::recursive_mutex s_scheduler_mutex;
    static oneapi::tbb::task_arena* s_task_scheduler_init;

    oneapi::tbb::task_group_context context_{oneapi::tbb::task_group_context::isolated};
    std::shared_ptr<Tasks> tasks_ = std::make_shared<Tasks>();
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> cancelledRun_{false};
};

}  // namespace Qor::Tidewire::internal
