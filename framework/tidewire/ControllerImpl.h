// What a controller holds of the task scheduler: its own isolated cancellation context and the
// group of its asynchronous runs; and the one process-wide scheduler (a task arena of at most
// two threads). Private to the library: include it only from the controller's sources.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

namespace Qor::Tidewire::internal {

class ControllerImpl {
public:
    // Makes sure the process-wide scheduler exists (see initializeScheduler).
    explicit ControllerImpl(uint64_t numberOfThreads);
    // Waits for every asynchronous run still going.
    ~ControllerImpl();
    ControllerImpl(const ControllerImpl&) = delete;
    ControllerImpl& operator=(const ControllerImpl&) = delete;

    // Cancels this controller's tasks and slice loops, and keeps them cancelled until
    // resetIfCancelled.
    void cancelProcess();
    bool isCancelled() const { return cancelled_.load(); }
    void resetIfCancelled();

    // Runs `body` as a task of this controller on the scheduler's threads and returns at once.
    // A task that starts while the controller is cancelled does nothing.
    void spawn(std::function<void()> body);
    // Waits until every spawned task has finished; the calling thread may run them itself.
    void waitForTasks();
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
    static std::recursive_mutex s_scheduler_mutex;
    static oneapi::tbb::task_arena* s_task_scheduler_init;

    oneapi::tbb::task_group_context context_{oneapi::tbb::task_group_context::isolated};
    oneapi::tbb::task_group group_{context_};
    std::atomic<bool> cancelled_{false};
};

}  // namespace Qor::Tidewire::internal
