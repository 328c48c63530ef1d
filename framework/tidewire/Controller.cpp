#include "framework/tidewire/Controller.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <string>
#include <thread>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>

#include "framework/tidewire/ControllerImpl.h"

namespace Qor::Tidewire {

// --- the scheduler --------------------------------------------------------------------------

namespace internal {

std::recursive_mutex ControllerImpl::s_scheduler_mutex;
oneapi::tbb::task_arena* ControllerImpl::s_task_scheduler_init = nullptr;

ControllerImpl::ControllerImpl(uint64_t numberOfThreads) { initializeScheduler(numberOfThreads); }

ControllerImpl::~ControllerImpl() { waitForTasks(); }

bool ControllerImpl::initializeScheduler(uint64_t numberOfThreads) {
    std::lock_guard<std::recursive_mutex> lock(s_scheduler_mutex);
    if (s_task_scheduler_init == nullptr) {
        // The caller and at most one worker run the controllers' tasks, whatever the count.
        const int threads = numberOfThreads >= 2 ? 2 : 1;
        s_task_scheduler_init = QOR_NEW oneapi::tbb::task_arena(threads);
        s_task_scheduler_init->initialize();
    }
    return true;
}

void ControllerImpl::terminateScheduler() {
    if (s_task_scheduler_init == nullptr) return;
    if (s_task_scheduler_init->is_active()) s_task_scheduler_init->terminate();
    deleteTagged(s_task_scheduler_init);
    s_task_scheduler_init = nullptr;
}

int ControllerImpl::schedulerConcurrency() {
    std::lock_guard<std::recursive_mutex> lock(s_scheduler_mutex);
    return s_task_scheduler_init != nullptr ? s_task_scheduler_init->max_concurrency() : 0;
}

void ControllerImpl::cancelProcess() {
    if (beforeCancel) beforeCancel();
    cancelled_.store(true);
    context_.cancel_group_execution();
    // A wait blocked on a queued task withdraws it now.
    std::lock_guard<std::mutex> lock(tasks_->mutex);
    tasks_->changed.notify_all();
}

void ControllerImpl::resetIfCancelled() {
    if (!cancelled_.load()) return;
    context_.reset();
    cancelled_.store(false);
}

void ControllerImpl::spawn(std::function<void()> body) {
    auto state = std::make_shared<std::atomic<int>>(kQueued);
    {
        std::lock_guard<std::mutex> lock(tasks_->mutex);
        tasks_->pending.push_back(state);
    }
    // The task runs on the arena's worker: waits never join the arena for it, so tasks queued
    // for controllers whose waits are blocked cannot fill its slots and keep it from them.
    try {
        s_task_scheduler_init->enqueue([this, tasks = tasks_, state, body = std::move(body)] {
            int queued = kQueued;
            // Withdrawn while queued: the controller may be gone; touch nothing of it.
            if (!state->compare_exchange_strong(queued, kRunning)) return;
            if (cancelled_.load()) {
                // A run that never ran: its wait says so.
                noteCancelledRun();
            } else {
                try {
                    body();
                } catch (...) {
                    // The run saves its own failures; nothing may leave a task thread.
                }
            }
            {
                std::lock_guard<std::mutex> lock(tasks->mutex);
                state->store(kDone);
            }
            tasks->changed.notify_all();
        });
    } catch (...) {
        // A task that could not be handed to the scheduler never runs: no wait may wait for it.
        std::lock_guard<std::mutex> lock(tasks_->mutex);
        state->store(kWithdrawn);
        throw;
    }
}

void ControllerImpl::sweep(bool withdrawQueued) {
    auto& pending = tasks_->pending;
    for (auto it = pending.begin(); it != pending.end();) {
        int queued = kQueued;
        if (withdrawQueued && (*it)->compare_exchange_strong(queued, kWithdrawn)) noteCancelledRun();
        const int state = (*it)->load();
        it = state == kDone || state == kWithdrawn ? pending.erase(it) : it + 1;
    }
}

bool ControllerImpl::hasTasks() const {
    std::lock_guard<std::mutex> lock(tasks_->mutex);
    for (const auto& state : tasks_->pending)
        if (state->load() == kQueued || state->load() == kRunning) return true;
    return false;
}

bool ControllerImpl::waitForTasks(double seconds) {
    const bool limited = seconds < std::numeric_limits<double>::infinity();
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(tasks_->mutex);
    for (;;) {
        // A cancelled controller's queued tasks would do nothing: they are withdrawn rather
        // than waited for behind whatever the scheduler's threads run for other controllers.
        sweep(cancelled_.load());
        if (tasks_->pending.empty()) break;
        // Sleeps of at most a second, so that a limit of any size converts.
        double slice = 1.0;
        if (limited) {
            const double left = seconds - std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (!(left > 0.0)) return false;
            slice = std::min(slice, left);
        }
        tasks_->changed.wait_for(lock, std::chrono::duration<double>(slice));
    }
    // A cancelled context stays so (a slice loop does not reset it) until resetIfCancelled,
    // under the controller's cancel lock: nothing here acts on it, since another thread may
    // recover the controller meanwhile.
    return true;
}

void ControllerImpl::execute(const std::function<void()>& loop) { s_task_scheduler_init->execute(loop); }

}  // namespace internal

// --- static configuration -------------------------------------------------------------------

std::atomic<uint64_t> Controller::s_number_of_threads{
    static_cast<uint64_t>(oneapi::tbb::info::default_concurrency()) + 1};
std::atomic<bool> Controller::s_number_of_threads_set{false};
std::atomic<uint64_t> Controller::s_minimum_grain_size{1};

bool Controller::setMinimumGrainSize(uint64_t size) {
    s_minimum_grain_size.store(size);
    return true;
}
uint64_t Controller::getMinimumGrainSize() { return s_minimum_grain_size.load(); }

bool Controller::setNumberOfThreads(uint64_t count) {
    QOR_ENFORCE(count >= 1);
    s_number_of_threads.store(count);
    s_number_of_threads_set.store(true);
    return true;
}
uint64_t Controller::getNumberOfThreads() { return s_number_of_threads.load(); }
uint64_t Controller::threadsAvailable() { return s_number_of_threads.load(); }

bool Controller::initializeScheduler(uint64_t count) { return internal::ControllerImpl::initializeScheduler(count); }
void Controller::terminateScheduler() { internal::ControllerImpl::terminateScheduler(); }

// --- lifetime and membership ----------------------------------------------------------------

Controller::Controller() : impl_(QOR_NEW internal::ControllerImpl(s_number_of_threads.load())) {}

Controller::~Controller() {
    // Wait for a pending asynchronous run before anything it uses goes away.
    impl_.reset();
}

namespace {

// Ends the graph work it was made for when it goes, also when the work throws.
template <typename End>
class GraphWorkEnd {
public:
    explicit GraphWorkEnd(End end) : end_(end) {}
    ~GraphWorkEnd() { end_(); }
    GraphWorkEnd(const GraphWorkEnd&) = delete;
    GraphWorkEnd& operator=(const GraphWorkEnd&) = delete;

private:
    End end_;
};

}  // namespace

bool Controller::beginGraphEdit() {
    std::lock_guard<std::mutex> lock(cancelLock_);
    if (status_.load(std::memory_order_relaxed) != Idle || busy_ != 0) return false;
    busy_ = kGraphWork;
    return true;
}

void Controller::endGraphWork(bool flushedWhole, AfterFlush after) {
    bool waited;
    {
        std::lock_guard<std::mutex> lock(cancelLock_);
        busy_ = 0;
        if (flushedWhole) {
            // Nothing of a cut run or of a flush that failed is left; the run that flushed the
            // graph at its start begins in the same step, so nothing falls between.
            flushDue_ = false;
            if (after != AfterFlush::kNothing) startProcessingLocked();
            if (after == AfterFlush::kSynchronousRun) busy_ = 1;
        }
        waited = runsWaiting_ > 0;
    }
    if (waited) graphWorkEnded_.notify_all();
}

void Controller::waitForGraphWorkLocked(std::unique_lock<std::mutex>& lock) {
    if (busy_ != kGraphWork) return;
    ++runsWaiting_;
    graphWorkEnded_.wait(lock, [this] { return busy_ != kGraphWork; });
    --runsWaiting_;
}

void Controller::flushNodesHeld(AfterFlush after) {
    try {
        flushNodes();
    } catch (...) {
        // The nodes after the one that failed keep what they hold: the graph stays to be flushed,
        // and a run that was to start after the flush does not.
        endGraphWork(false, AfterFlush::kNothing);
        throw;
    }
    endGraphWork(true, after);
}

bool Controller::flushDueNowLocked() const { return flushDue_ && busy_ == 0 && !impl_->hasTasks(); }

bool Controller::addNode(Node* node) {
    if (!beginGraphEdit()) return false;
    const GraphWorkEnd end([this] { endGraphWork(false, AfterFlush::kNothing); });
    QOR_ENFORCE_NOT_NULL(node);
    nodes_.push_back(node);
    node->setController(*this);
    return true;
}

bool Controller::removeNode(Node* node) {
    if (!beginGraphEdit()) return false;
    const GraphWorkEnd end([this] { endGraphWork(false, AfterFlush::kNothing); });
    for (auto it = nodes_.begin(); it != nodes_.end(); ++it) {
        if (*it == node) {
            nodes_.erase(it);
            return true;
        }
    }
    return false;
}

bool Controller::removeAllNodes() {
    if (!beginGraphEdit()) return false;
    const GraphWorkEnd end([this] { endGraphWork(false, AfterFlush::kNothing); });
    nodes_.clear();
    return true;
}

Controller::NodeList Controller::findUnconnectedNodes() {
    NodeList result;
    for (Node* node : nodes_) {
        if (node == nullptr) continue;
        bool unconnected = false;
        for (uint64_t i = 0; i < node->numberOfOutputs() && !unconnected; ++i)
            unconnected = node->output(i)->connectedInput() == nullptr;
        for (uint64_t i = 0; i < node->numberOfInputs() && !unconnected; ++i)
            unconnected = node->input(i)->connectedOutput() == nullptr;
        if (unconnected) result.push_back(node);
    }
    return result;
}

// --- runs -----------------------------------------------------------------------------------

namespace {

// One node of the walk from the sink: the node and the next of its inputs to look at.
struct WalkFrame {
    Node* node;
    uint64_t nextInput;
};

// The walk's own stack. The first levels live in the walk's frame, deeper ones in a buffer on
// the heap that doubles as it fills, so the depth of a graph is bounded by memory, not by the
// stack of the thread that runs it.
class WalkStack {
public:
    WalkStack() = default;
    ~WalkStack() {
        if (frames_ != inline_) Memory::deallocate(frames_, kMemoryTypeObject, __FILE__, __LINE__);
    }
    WalkStack(const WalkStack&) = delete;
    WalkStack& operator=(const WalkStack&) = delete;

    bool empty() const { return size_ == 0; }
    WalkFrame& top() { return frames_[size_ - 1]; }
    // Pushes the node; false (pushing nothing) when it is on the stack already: each frame's
    // node is a producer of the node below it, so such a node is its own producer. Only one
    // checkpoint frame is compared, taken anew each time the depth doubles: a walk that loops
    // meets its checkpoint again once the depth has doubled past both where the loop began and
    // the loop's length, so the stack stays within a few times that.
    bool push(Node* node) {
        if (node == checkpoint_ && checkpointIndex_ < size_ && frames_[checkpointIndex_].node == node) return false;
        if (size_ == capacity_) grow();
        frames_[size_++] = WalkFrame{node, 0};
        if (size_ == nextCheckpoint_) {
            checkpoint_ = node;
            checkpointIndex_ = size_ - 1;
            nextCheckpoint_ *= 2;
        }
        return true;
    }
    void pop() { --size_; }

private:
    void grow() {
        const std::size_t capacity = capacity_ * 2;
        auto* frames = static_cast<WalkFrame*>(
            Memory::allocate(capacity * sizeof(WalkFrame), kMemoryTypeObject, __FILE__, __LINE__));
        std::copy(frames_, frames_ + size_, frames);
        if (frames_ != inline_) Memory::deallocate(frames_, kMemoryTypeObject, __FILE__, __LINE__);
        frames_ = frames;
        capacity_ = capacity;
    }

    static constexpr std::size_t kInline = 32;
    WalkFrame inline_[kInline];
    WalkFrame* frames_ = inline_;
    std::size_t capacity_ = kInline;
    std::size_t size_ = 0;
    const Node* checkpoint_ = nullptr;
    std::size_t checkpointIndex_ = 0;
    std::size_t nextCheckpoint_ = 64;
};

// What a run that a cancel cut short raises, and the wait of an asynchronous one.
constexpr const char* kCancelledRun = "the run was cancelled";

// The shortest sleep of wait's polling: one tick of the steady clock.
constexpr double kShortestPollInterval = 1e-9;

// A copy, made with tagged new, of the exception being handled, to be saved for another thread:
// a framework exception as it is; a standard one as a CPURuntimeException of condition 6 that
// keeps its text; anything else as a plain one of condition 6.
ExceptionBase* copyOfCurrentException() {
    try {
        throw;
    } catch (const ExceptionBase& e) {
        return e.clone();
    } catch (const std::exception& e) {
        return QOR_NEW CPURuntimeException(CPURuntimeException::kForeignException, e.what());
    } catch (...) {
        return QOR_NEW CPURuntimeException(CPURuntimeException::kForeignException);
    }
}

// Waits until the lock of a node another runner holds is free (a node left marked by a run
// that failed is not run by anybody: that run cannot produce its result).
[[gnu::noinline]] void waitForOtherRunner(Node* node) {
    {
        std::lock_guard<std::recursive_mutex> wait(node->nodeLock());
    }
    if (node->hasFailed())
        throw LogicalException(__FILE__, __LINE__,
                               "the node " + std::string(node->debugId().c_str()) +
                                   " failed in an earlier run and has not been flushed since");
}

// Runs one node whose producers are done, under its lock. Another run of the same graph may have
// run the node (and taken its producers' values) while this one waited for the lock: its
// readiness is looked at again. A node that throws stays marked (as processing, and failed)
// until it is flushed.
[[gnu::always_inline]] inline void runReadyNode(Node* node) {
    std::lock_guard<std::recursive_mutex> lock(node->nodeLock());
    if (!node->isReady()) return;
    node->setProcessing(true);
    try {
        node->process();
    } catch (...) {
        node->setFailed();
        throw;
    }
    node->setProcessing(false);
}

}  // namespace

void Controller::processRecursive(Node* node) {
    // Depth first from `node`, inputs in order, with the walk's own stack (see WalkStack): a
    // frame's inputs are walked one producer at a time, and the node runs when its frame is
    // done.
    WalkStack stack;
    Node* entered = node;
    for (;;) {
        if (entered != nullptr) {
            if (entered->isProcessing()) {
                waitForOtherRunner(entered);
            } else if (entered->isReady()) {
                runReadyNode(entered);
            } else if (!stack.push(entered)) {
                QOR_THROW("the graph has a cycle through the node " + std::string(entered->debugId().c_str()));
            }
            entered = nullptr;
        }
        if (stack.empty()) return;
        WalkFrame& frame = stack.top();
        Node* current = frame.node;
        while (frame.nextInput < current->numberOfInputs() && controllerStatus() == Processing) {
            OutputConnector* producerOutput = current->input(frame.nextInput++)->connectedOutput();
            QOR_CHECK(producerOutput != nullptr, "producerOutput");
            if (producerOutput->hasData()) continue;
            entered = producerOutput->node();
            QOR_CHECK(entered != nullptr, "producer");
            break;
        }
        if (entered != nullptr) continue;
        stack.pop();
        // A cached result, a cancelled run or a producer that yielded nothing: not run.
        if (current->isReady()) runReadyNode(current);
    }
}

void Controller::process() {
    bool flush;
    {
        // A run never goes on under a flush or an edit: it waits for it to end. A cancel no run
        // of this controller still has to end cancels nothing of this run; one that comes later
        // (or one another run still has to end) is in it.
        std::unique_lock<std::mutex> lock(cancelLock_);
        waitForGraphWorkLocked(lock);
        undoEndedCancelLocked(false);
        // What a cut run or a failed flush left is flushed first, with the graph held for it;
        // the run starts holding the graph once every node is flushed (a node's failure is
        // raised instead, and the run never starts).
        flush = flushDueNowLocked();
        if (flush) {
            busy_ = kGraphWork;
        } else {
            startProcessingLocked();
            ++busy_;
        }
    }
    if (flush) flushNodesHeld(AfterFlush::kSynchronousRun);
    try {
        QOR_CHECK(sink_ != nullptr, "pSink");
        processRecursive(sink_);
    } catch (...) {
        endSynchronousRun(false);
        throw;
    }
    // A cancel during the run left the status Cancelled: the run says so, once, and what it
    // left undone is not taken for a result by a later run.
    if (endSynchronousRun(true)) throw LogicalException(__FILE__, __LINE__, kCancelledRun);
}

bool Controller::endSynchronousRun(bool ranToItsEnd) {
    bool cancelled, flush;
    {
        std::lock_guard<std::mutex> lock(cancelLock_);
        --busy_;
        // A run that ends beside another leaves the status to it: Processing goes on, and a
        // cancel that came cuts that run short too, which says so and ends the cancel.
        const teControllerStatus was =
            busy_ == 0 ? exchangeStatusLocked(Idle) : status_.load(std::memory_order_relaxed);
        cancelled = was == Cancelled && ranToItsEnd;
        flush = undoEndedCancelLocked(cancelled);
        // The closing flush holds the graph until it has ended: no other flush, edit or run
        // meets it.
        if (flush) busy_ = kGraphWork;
    }
    if (flush) flushNodesHeld(AfterFlush::kNothing);
    return cancelled;
}

bool Controller::undoEndedCancelLocked(bool runCutShort) {
    // Nothing to undo (the common case); a run still going keeps its cancel until it ends (a
    // synchronous one) or its wait ends it (an asynchronous one). A flush or an edit is no run.
    if ((!runCutShort && !impl_->isCancelled()) || busy_ > 0 || impl_->hasTasks()) return false;
    const bool flush = runCutShort || (impl_->isCancelled() && impl_->hasCancelledRun());
    undoCancelLocked();
    if (flush) flushDue_ = true;
    return flush;
}

void Controller::undoCancel() {
    std::lock_guard<std::mutex> lock(cancelLock_);
    undoCancelLocked();
}

void Controller::undoCancelLocked() {
    // Under the lock a cancel is whole: both its steps are done, or neither has begun (and it
    // then falls after this, to the run it meets).
    if (!impl_->isCancelled()) return;
    impl_->resetIfCancelled();
    if (status_.load(std::memory_order_relaxed) == Cancelled) status_.store(Idle, std::memory_order_release);
}

Controller::teControllerStatus Controller::exchangeStatusLocked(teControllerStatus status) {
    // Every change of the status is made under the cancel lock, so a load and a store are one
    // step here; the readers outside the lock see the new status once it is stored.
    const teControllerStatus was = status_.load(std::memory_order_relaxed);
    status_.store(status, std::memory_order_release);
    return was;
}

void Controller::startProcessing() {
    std::lock_guard<std::mutex> lock(cancelLock_);
    startProcessingLocked();
}

void Controller::startProcessingLocked() {
    // The status a cancel has set stays: the run is cancelled, and says so when it ends. So is a
    // run that starts in a cancel another run still has to end (an asynchronous run whose task has
    // not ended, though its end set the status Idle): the graph holds what that run left, and no
    // slice of this run would run.
    if (status_.load(std::memory_order_relaxed) == Idle)
        status_.store(impl_->isCancelled() ? Cancelled : Processing, std::memory_order_release);
}

void Controller::flushNodes() {
    for (Node* node : nodes_)
        if (node != nullptr) node->flush();
}

void Controller::processAsync() {
    QOR_CHECK(impl_.get() != nullptr, "Enforce root != NULL");
    {
        std::lock_guard<std::recursive_mutex> lock(controllerLock_);
        savedException_.reset();
    }
    // An earlier run that has ended goes unreported, cancelled or failed: this run's wait
    // reports this run. One still going keeps its cancel, and this run is cancelled with it:
    // the status stays as it is, so that the cancelled run does not go on either.
    bool flush = false;
    {
        // As process: never under a flush or an edit.
        std::unique_lock<std::mutex> lock(cancelLock_);
        waitForGraphWorkLocked(lock);
        if (!impl_->hasTasks()) {
            undoEndedCancelLocked(false);
            impl_->takeCancelledRun();
            flush = flushDueNowLocked();
        }
        // As process: flushed first, the run started once every node is flushed.
        if (flush) {
            busy_ = kGraphWork;
        } else if (!impl_->isCancelled()) {
            startProcessingLocked();
        }
    }
    if (flush) flushNodesHeld(AfterFlush::kAsynchronousRun);
    impl_->spawn([this] { processFrameFunction(); });
}

void Controller::processFrameFunction() {
    // A cancel that came while the run was queued stays: the run then does nothing but say so.
    startProcessing();
    try {
        QOR_CHECK(sink_ != nullptr, "pSink");
        processRecursive(sink_);
        // A cancel during the run: its wait says so.
        std::lock_guard<std::mutex> lock(cancelLock_);
        if (exchangeStatusLocked(Idle) == Cancelled) impl_->noteCancelledRun();
    } catch (...) {
        saveException(copyOfCurrentException());
    }
    notifyOfCompletion();
}

void Controller::cancelProcess() {
    // The status first: a run that finds the tasks cancelled finds the status Cancelled too (its
    // slices are skipped, not refused). The lock keeps every other change of the status (a
    // run's start or end, a stop, an undo) from falling between the two steps.
    std::lock_guard<std::mutex> lock(cancelLock_);
    status_.store(Cancelled);
    impl_->cancelProcess();
}

void Controller::setStatus(teControllerStatus status) {
    std::lock_guard<std::mutex> lock(cancelLock_);
    status_.store(status);
}

void Controller::stop() { setStatus(Idle); }

bool Controller::flushGraph() {
    {
        // Flushing the nodes under a run would take what it works on away from it: refused
        // while a run goes on, also a cancelled synchronous one on another thread until its
        // closing flush has ended, while a cancelled asynchronous run has not ended (its wait
        // ends it), and while another flush or an edit goes on. The look and the hold are one
        // step, so no run starts between them; the runs started later wait for the flush.
        std::lock_guard<std::mutex> lock(cancelLock_);
        const teControllerStatus status = status_.load(std::memory_order_relaxed);
        if (busy_ != 0 || status == Processing || (status == Cancelled && impl_->hasTasks())) return false;
        status_.store(Idle, std::memory_order_release);
        // Nothing is left for a cancel to skip.
        if (impl_->isCancelled() && !impl_->hasTasks()) undoCancelLocked();
        busy_ = kGraphWork;
        // Until every node is flushed.
        flushDue_ = true;
    }
    flushNodesHeld(AfterFlush::kNothing);
    return true;
}

bool Controller::registerProcessingCompletedCallback(ProcessingCompletedCallback callback, void* userData) {
    if (controllerStatus() != Idle) return false;
    callback_ = callback;
    userData_ = userData;
    return true;
}

void Controller::notifyOfCompletion() {
    if (callback_ != nullptr) callback_(userData_);
    // The run has ended: the status Idle, unless a run started since holds it (one from the
    // callback, or a synchronous one on another thread, Processing or in the cancel that cut this
    // run short): setting it Idle under that run would end its walk and let it return normally
    // with part of its frame.
    std::lock_guard<std::mutex> lock(cancelLock_);
    if (busy_ <= 0 && status_.load(std::memory_order_relaxed) != Processing) status_.store(Idle, std::memory_order_release);
}

bool Controller::wait(double timeout, double interval) {
    // The time-out is measured on the monotonic clock, whatever the sleeps took; no sleep is
    // shorter than one tick (an interval of 0 would spin) nor, but for a tick, longer than the
    // time left.
    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    if (controllerStatus() == Processing) {
        const double poll = interval >= kShortestPollInterval ? interval : kShortestPollInterval;
        do {
            if (impl_->isCancelled()) break;
            const double spent = elapsed();
            if (spent > timeout) return false;
            sleep(std::max(std::min(poll, timeout - spent), kShortestPollInterval));
        } while (controllerStatus() == Processing);
    }
    if (impl_->isCancelled()) {
        // A cancelled run's task still queued is withdrawn; the one running ends soon, and is
        // waited for within the time-out, whatever other controllers' tasks do meanwhile.
        if (!impl_->waitForTasks(timeout - elapsed())) return false;
        // A withdrawn run never ended itself.
        stop();
    } else {
        // The run ended (its status is no longer Processing); its task is finishing.
        impl_->waitForTasks();
    }
    // A run that a cancel cut short (or that never ran) leaves what it did to the flush of the
    // recovery; a cancel that met no run cancelled nothing.
    const bool cancelled = impl_->takeCancelledRun();
    if (cancelled) {
        resetIfCancelled();
    } else {
        undoCancel();
    }
    // The failure of the run this wait ended is raised here, once; else its cancel.
    checkException();
    if (cancelled) throw LogicalException(__FILE__, __LINE__, kCancelledRun);
    return true;
}

void Controller::sleep(double seconds) {
    // Whole ticks of the steady clock (nanoseconds); nothing for zero, negative or NaN.
    if (!(seconds > 0.0)) return;
    const double ticks = std::floor(seconds * 1e9);
    if (ticks < 1.0) return;
    std::this_thread::sleep_for(std::chrono::nanoseconds(static_cast<int64_t>(std::fmin(ticks, 9.0e18))));
}

void Controller::waitForRunsToEnd() { impl_->waitForTasks(); }

void Controller::resetIfCancelled() {
    bool flush;
    {
        std::lock_guard<std::mutex> lock(cancelLock_);
        // A cancel another thread ended already was ended with the graph flushed, or left to be.
        if (!impl_->isCancelled()) return;
        // What the cut run left is to be flushed: by this wait, unless another thread's flush,
        // edit or run holds the graph now (a flush that began after the run ended empties it; else
        // the next run flushes it first). The cancel ends with the run's task, unless a run
        // started since still has to end it.
        flushDue_ = true;
        undoEndedCancelLocked(true);
        flush = flushDueNowLocked();
        if (flush) busy_ = kGraphWork;
    }
    if (flush) flushNodesHeld(AfterFlush::kNothing);
}

// --- exceptions -----------------------------------------------------------------------------


void Controller::saveException(ExceptionBase* exception) {
    {
        std::lock_guard<std::recursive_mutex> lock(controllerLock_);
        if (exception == nullptr) {
            savedException_.reset();
            return;
        }
        savedException_ = std::shared_ptr<ExceptionBase>(exception, QorDeleter(), QorAllocator<ExceptionBase>());
    }
    // After the controller's lock: the two locks are never held together.
    setStatus(Idle);
}

void Controller::checkException() {
    std::shared_ptr<ExceptionBase> saved;
    {
        std::lock_guard<std::recursive_mutex> lock(controllerLock_);
        saved.swap(savedException_);
    }
    if (saved != nullptr) throw SharedException(std::shared_ptr<std::exception>(saved, saved.get()));
}

// --- slices ---------------------------------------------------------------------------------

namespace {

// The body of the slice loop: runs the node's slices and keeps their failures from the task
// threads in the loop's own record (the exception saved last wins), cancelling the remaining
// slices of the controller that runs the loop. A loop reports only its own slices' failures,
// never one an asynchronous run left in the controller.
class processSliceHelper {
public:
    struct Failure {
        std::mutex mutex;
        std::shared_ptr<ExceptionBase> exception;
    };

    processSliceHelper(Node* node, Controller* controller, Failure* failure)
        : node_(node), controller_(controller), failure_(failure) {}
    void operator()(const oneapi::tbb::blocked_range<uint64_t>& rows) const {
        try {
            node_->processSlice(rows.begin(), rows.end());
        } catch (...) {
            fail(copyOfCurrentException());
        }
    }

private:
    void fail(ExceptionBase* exception) const {
        std::shared_ptr<ExceptionBase> owned(exception, QorDeleter(), QorAllocator<ExceptionBase>());
        controller_->cancelProcess();
        std::lock_guard<std::mutex> lock(failure_->mutex);
        failure_->exception = std::move(owned);
    }
    Node* node_;
    Controller* controller_;
    Failure* failure_;
};

}  // namespace

void Controller::processSlices(Node* node) {
    QOR_ENFORCE_NOT_NULL(node);
    const Node::BlockedRange range = node->rangeToProcess();
    if (range.height == 0 || range.width == 0) return;
    if (singleThreadMode_) {
        node->processSlice(0, range.height);
        return;
    }
    if (impl_->isCancelled()) {
        // While a cancelled run ends, its slices are skipped; a run started after a failed or
        // cancelled one, before wait recovered the controller, would have nothing done by them.
        if (controllerStatus() == Cancelled) return;
        throw LogicalException(__FILE__, __LINE__,
                               "the slices of " + std::string(node->debugId().c_str()) +
                                   " cannot run: the controller is still cancelled by an earlier run "
                                   "(wait recovers it)");
    }
    uint64_t grain = s_minimum_grain_size.load() / range.width;
    if (grain < 1) grain = 1;
    processSliceHelper::Failure failure;
    const processSliceHelper body(node, this, &failure);
    oneapi::tbb::affinity_partitioner partitioner;
    oneapi::tbb::task_group_context& context = impl_->context();
    impl_->execute([&] {
        oneapi::tbb::parallel_for(oneapi::tbb::blocked_range<uint64_t>(0, range.height, grain), body, partitioner,
                                  context);
    });
    if (failure.exception != nullptr) {
        setStatus(Idle);
        throw SharedException(std::shared_ptr<std::exception>(failure.exception, failure.exception.get()));
    }
}

}  // namespace Qor::Tidewire
