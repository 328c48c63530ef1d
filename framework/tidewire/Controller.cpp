#include "framework/tidewire/Controller.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

ControllerImpl::~ControllerImpl() {
    std::vector<std::shared_ptr<Run>> withdrawn;
    waitForTasks(std::numeric_limits<double>::infinity(), withdrawn);
}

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

void ControllerImpl::wakeWaits() {
    std::lock_guard<std::mutex> lock(tasks_->mutex);
    tasks_->changed.notify_all();
}

void ControllerImpl::resetIfCancelled() {
    if (!cancelled_.load()) return;
    context_.reset();
    cancelled_.store(false);
}

void ControllerImpl::spawn(std::shared_ptr<Run> run, std::function<void()> body) {
    auto state = std::make_shared<std::atomic<int>>(kQueued);
    {
        std::lock_guard<std::mutex> lock(tasks_->mutex);
        tasks_->pending.push_back(Task{std::move(run), state});
    }
    // The task runs on the arena's worker: waits never join the arena for it, so tasks queued
    // for controllers whose waits are blocked cannot fill its slots and keep it from them.
    try {
        s_task_scheduler_init->enqueue([tasks = tasks_, state, body = std::move(body)] {
            int queued = kQueued;
            // Withdrawn while queued: the controller may be gone; touch nothing of it.
            if (!state->compare_exchange_strong(queued, kRunning)) return;
            try {
                body();
            } catch (...) {
                // The run saves its own failures; nothing may leave a task thread.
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

void ControllerImpl::sweep(std::vector<std::shared_ptr<Run>>& withdrawn) {
    auto& pending = tasks_->pending;
    for (auto it = pending.begin(); it != pending.end();) {
        int queued = kQueued;
        if (it->run->cut.load() && it->state->compare_exchange_strong(queued, kWithdrawn)) withdrawn.push_back(it->run);
        const int state = it->state->load();
        it = state == kDone || state == kWithdrawn ? pending.erase(it) : it + 1;
    }
}

bool ControllerImpl::hasTasks() const {
    std::lock_guard<std::mutex> lock(tasks_->mutex);
    for (const Task& task : tasks_->pending)
        if (task.state->load() == kQueued || task.state->load() == kRunning) return true;
    return false;
}

bool ControllerImpl::waitForTasks(double seconds, std::vector<std::shared_ptr<Run>>& withdrawn) {
    const bool limited = seconds < std::numeric_limits<double>::infinity();
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(tasks_->mutex);
    for (;;) {
        sweep(withdrawn);
        if (tasks_->pending.empty()) return true;
        // Sleeps of at most a second, so that a limit of any size converts.
        double slice = 1.0;
        if (limited) {
            const double left = seconds - std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (!(left > 0.0)) return false;
            slice = std::min(slice, left);
        }
        tasks_->changed.wait_for(lock, std::chrono::duration<double>(slice));
    }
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

Controller::Controller() : impl_(QOR_NEW internal::ControllerImpl(s_number_of_threads.load())) { runs_.reserve(4); }

Controller::~Controller() {
    // Wait for a pending asynchronous run before anything it uses goes away.
    waitForRunsToEnd();
    impl_.reset();
}

bool Controller::beginGraphEdit() {
    std::lock_guard<std::mutex> lock(cancelLock_);
    if (status_.load(std::memory_order_relaxed) != Idle || graphWork_) return false;
    graphWork_ = true;
    return true;
}

void Controller::endGraphEdit(bool added) {
    std::lock_guard<std::mutex> lock(cancelLock_);
    graphWork_ = false;
    // A node added may owe a flush that another controller could not end.
    if (added) nodesChecked_ = false;
    wakeWaitingRunsLocked();
}

namespace {

// Ends the graph edit it was made for when it goes, also when the edit throws.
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

bool Controller::addNode(Node* node) {
    if (!beginGraphEdit()) return false;
    const GraphWorkEnd end([this] { endGraphEdit(true); });
    QOR_ENFORCE_NOT_NULL(node);
    nodes_.push_back(node);
    node->setController(*this);
    return true;
}

bool Controller::removeNode(Node* node) {
    if (!beginGraphEdit()) return false;
    const GraphWorkEnd end([this] { endGraphEdit(false); });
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
    const GraphWorkEnd end([this] { endGraphEdit(false); });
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

// What a run raises when it meets a node that failed (in another run, or an earlier one).
[[gnu::noinline, noreturn]] void throwFailedEarlier(const Node* node) {
    throw LogicalException(__FILE__, __LINE__,
                           "the node " + std::string(node->debugId().c_str()) +
                               " failed in an earlier run and has not been flushed since");
}

// Waits until the lock of a node another runner holds is free (a node left marked by a run
// that failed is not run by anybody: that run cannot produce its result).
[[gnu::noinline]] void waitForOtherRunner(Node* node) {
    {
        std::lock_guard<std::recursive_mutex> wait(node->nodeLock());
    }
    if (node->hasFailed()) throwFailedEarlier(node);
}

// Runs one node whose producers are done, under its lock. Another run of the same graph may have
// run the node (and taken its producers' values) while this one waited for the lock: its
// readiness is looked at again, and a run that meets the node failed there cannot make its
// result. A node that throws stays marked (as processing, and failed) until it is flushed.
[[gnu::always_inline]] inline void runReadyNode(Node* node) {
    std::lock_guard<std::recursive_mutex> lock(node->nodeLock());
    if (node->hasFailed()) throwFailedEarlier(node);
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

namespace {

// The runs the calling thread has going, innermost first (a node of one controller's run may run
// another controller's graph): what processRecursive walks for and what processSlices belongs to.
class RunScope {
public:
    RunScope(const Controller* controller, internal::Run* run)
        : controller_(controller), run_(run), slot_(innermost()), outer_(slot_) {
        slot_ = this;
    }
    ~RunScope() { slot_ = outer_; }
    RunScope(const RunScope&) = delete;
    RunScope& operator=(const RunScope&) = delete;

    // The run of `controller` the calling thread has going, or null.
    static internal::Run* of(const Controller* controller) {
        for (const RunScope* scope = innermost(); scope != nullptr; scope = scope->outer_)
            if (scope->controller_ == controller) return scope->run_;
        return nullptr;
    }

private:
    static RunScope*& innermost() {
        thread_local RunScope* scope = nullptr;
        return scope;
    }
    const Controller* controller_;
    internal::Run* run_;
    RunScope*& slot_;
    RunScope* outer_;
};

}  // namespace

void Controller::walk(Node* node, const internal::Run& run) {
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
        while (frame.nextInput < current->numberOfInputs() && !run.cut.load(std::memory_order_relaxed)) {
            OutputConnector* producerOutput = current->input(frame.nextInput++)->connectedOutput();
            QOR_CHECK(producerOutput != nullptr, "producerOutput");
            if (producerOutput->hasData()) continue;
            entered = producerOutput->node();
            QOR_CHECK(entered != nullptr, "producer");
            break;
        }
        if (entered != nullptr) continue;
        stack.pop();
        // A cached result, a cancelled run or a producer that yielded nothing: not run (looked at
        // under the node's lock, where a failure another run met there is seen too).
        runReadyNode(current);
    }
}

void Controller::processRecursive(Node* node) {
    if (const internal::Run* run = RunScope::of(this)) return walk(node, *run);
    const internal::Run unregistered(false);
    walk(node, unregistered);
}

[[gnu::always_inline]] inline void Controller::publishStatusLocked() {
    bool going = false, uncut = false;
    for (const internal::Run* run : runs_) {
        going = true;
        if (!run->cut.load(std::memory_order_relaxed)) {
            uncut = true;
            break;
        }
    }
    status_.store(uncut ? Processing : going || strayCancel_ ? Cancelled : Idle, std::memory_order_release);
}

[[gnu::always_inline]] inline void Controller::beginRunLocked(internal::Run& run) {
    runs_.push_back(&run);
    strayCancel_ = false;
    publishStatusLocked();
}

[[gnu::always_inline]] inline bool Controller::anyRunWalkingLocked(bool cutOnly) const {
    for (const internal::Run* run : runs_)
        if (run->walking && (!cutOnly || run->cut.load(std::memory_order_relaxed))) return true;
    return false;
}

[[gnu::always_inline]] inline bool Controller::mustWaitToWalkLocked() const {
    // A cut run's values are flushed as its walk ends, and a graph to be flushed has no run
    // walking it: never walked under. A run alone has nobody to wait for but graph work.
    return graphWork_ || (runs_.size() > 1 && (anyRunWalkingLocked(true) || (flushDue_ && anyRunWalkingLocked(false))));
}

[[gnu::always_inline]] inline bool Controller::startWalkLocked(internal::Run& run, std::unique_lock<std::mutex>& lock) {
    if (impl_->beforeWalk) {
        lock.unlock();
        impl_->beforeWalk();
        lock.lock();
    }
    // The common start: nothing keeps the run, nothing to flush first.
    if (!run.cut.load(std::memory_order_relaxed) && nodesChecked_ && !flushDue_ && !mustWaitToWalkLocked()) {
        run.walking = true;
        return true;
    }
    return waitToWalkLocked(run, lock);
}

bool Controller::waitToWalkLocked(internal::Run& run, std::unique_lock<std::mutex>& lock) {
    for (;;) {
        if (run.cut.load(std::memory_order_relaxed)) return false;
        if (mustWaitToWalkLocked()) {
            ++runsWaiting_;
            runsMayStart_.wait(lock);
            --runsWaiting_;
            continue;
        }
        if (!nodesChecked_) {
            for (const Node* node : nodes_) flushDue_ = flushDue_ || (node != nullptr && node->owesFlush());
            nodesChecked_ = true;
        }
        if (!flushDue_) {
            run.walking = true;
            return true;
        }
        // What a cut run or a failed flush left is flushed first, with the graph held for it; the
        // run walks once every node is flushed, in the same step as the flush's end.
        graphWork_ = true;
        flushGraphHeld(lock);
    }
}

bool Controller::endRun(internal::Run& run, bool failed) {
    bool cut, flush;
    {
        std::lock_guard<std::mutex> lock(cancelLock_);
        cut = run.cut.load(std::memory_order_relaxed);
        if (run.ended) return cut;
        run.ended = true;
        if (runs_.back() == &run) {
            runs_.pop_back();
        } else {
            runs_.erase(std::find(runs_.begin(), runs_.end(), &run));
        }
        const bool walked = run.walking;
        run.walking = false;
        // What a cut run made may be part of a frame: it is not taken for a result by a later run.
        if (cut && walked) flushDue_ = true;
        publishStatusLocked();
        // The last run to walk the graph flushes what the cut runs left; the runs that start
        // meanwhile wait for it (runs that started after the cancel wait for every cut run to end).
        flush = walked && flushDue_ && !graphWork_ && !anyRunWalkingLocked(false);
        if (flush) {
            graphWork_ = true;
        } else {
            wakeWaitingRunsLocked();
        }
    }
    if (run.asynchronous) {
        // Its owner's record is there for the wait (made again if that thread took it meanwhile).
        std::lock_guard<std::recursive_mutex> lock(controllerLock_);
        internal::Outcome& outcome = outcomeOfLocked(run.owner);
        if (cut) outcome.cancelled = true;
    }
    if (!flush) return cut;
    std::unique_lock<std::mutex> lock(cancelLock_);
    try {
        flushGraphHeld(lock);
    } catch (...) {
        // The run's own failure is the one its caller hears; the graph stays to be flushed.
        if (!failed) throw;
    }
    return cut;
}

void Controller::flushGraphHeld(std::unique_lock<std::mutex>& lock) {
    // Until every node is flushed.
    flushDue_ = true;
    lock.unlock();
    bool flushedWhole = false;
    try {
        flushNodes();
        flushedWhole = true;
    } catch (...) {
        lock.lock();
        graphWork_ = false;
        wakeWaitingRunsLocked();
        throw;
    }
    lock.lock();
    graphWork_ = false;
    if (flushedWhole) flushDue_ = false;
    wakeWaitingRunsLocked();
}

void Controller::wakeWaitingRunsLocked() {
    if (runsWaiting_ > 0) runsMayStart_.notify_all();
}

void Controller::flushNodes() {
    for (auto it = nodes_.begin(); it != nodes_.end(); ++it) {
        Node* node = *it;
        if (node == nullptr) continue;
        try {
            node->flush();
        } catch (...) {
            // It and the nodes after it may keep part of a cut frame, also for a controller that
            // takes them over if this one goes first.
            for (auto owing = it; owing != nodes_.end(); ++owing)
                if (*owing != nullptr) (*owing)->setOwesFlush(true);
            throw;
        }
        if (node->owesFlush()) node->setOwesFlush(false);
    }
}

void Controller::process() {
    internal::Run run(false);
    const RunScope scope(this, &run);
    bool walking;
    {
        std::unique_lock<std::mutex> lock(cancelLock_);
        beginRunLocked(run);
        try {
            walking = startWalkLocked(run, lock);
        } catch (...) {
            lock.unlock();
            endRun(run, true);
            throw;
        }
    }
    if (walking) {
        try {
            QOR_CHECK(sink_ != nullptr, "pSink");
            walk(sink_, run);
        } catch (...) {
            endRun(run, true);
            throw;
        }
    }
    // A cancel that came while the run went on: the run says so, once.
    if (endRun(run, false)) throw LogicalException(__FILE__, __LINE__, kCancelledRun);
}

void Controller::processAsync() {
    QOR_CHECK(impl_.get() != nullptr, "Enforce root != NULL");
    auto run = std::make_shared<internal::Run>(true);
    run->owner = reportedTo();
    // What earlier runs reported to the same wait left unreported goes: this run's wait reports
    // this run. A cancel of a run whose task is still ending (its callback starts this run) is
    // reported by the wait with this one.
    const bool tasksEnded = !impl_->hasTasks();
    {
        std::lock_guard<std::recursive_mutex> lock(controllerLock_);
        internal::Outcome& outcome = outcomeOfLocked(run->owner);
        outcome.failure.reset();
        if (tasksEnded) outcome.cancelled = false;
    }
    {
        std::lock_guard<std::mutex> lock(cancelLock_);
        beginRunLocked(*run);
    }
    try {
        impl_->spawn(run, [this, run] { runTask(run); });
    } catch (...) {
        endRun(*run, true);
        throw;
    }
}

void Controller::runTask(const std::shared_ptr<internal::Run>& run) {
    const RunScope scope(this, run.get());
    // Cut while it was queued: it never runs, and its wait says so.
    if (run->cut.load()) {
        endRun(*run, true);
        return;
    }
    processFrameFunction();
    endTaskRun(*run);
}

void Controller::endTaskRun(internal::Run& run) {
    try {
        endRun(run, run.failed);
    } catch (...) {
        saveException(copyOfCurrentException());
    }
}

void Controller::processFrameFunction() {
    internal::Run* run = RunScope::of(this);
    // Called outside its task: a run of its own.
    std::optional<internal::Run> own;
    std::optional<RunScope> ownScope;
    if (run == nullptr || !run->asynchronous || run->ended) {
        own.emplace(true);
        own->owner = std::this_thread::get_id();
        {
            std::lock_guard<std::mutex> lock(cancelLock_);
            beginRunLocked(*own);
        }
        ownScope.emplace(this, &*own);
        run = &*own;
    }
    try {
        bool walking;
        {
            std::unique_lock<std::mutex> lock(cancelLock_);
            walking = startWalkLocked(*run, lock);
        }
        if (walking) {
            QOR_CHECK(sink_ != nullptr, "pSink");
            walk(sink_, *run);
        }
    } catch (...) {
        run->failed = true;
        saveException(copyOfCurrentException());
    }
    notifyOfCompletion();
}

void Controller::notifyOfCompletion() {
    internal::Run* run = RunScope::of(this);
    if (run != nullptr && run->asynchronous && !run->ended) endTaskRun(*run);
    if (callback_ != nullptr) callback_(userData_);
}

void Controller::endWithdrawnRuns(const std::vector<std::shared_ptr<internal::Run>>& runs) {
    // They never walked: nothing to flush, and each is noted as cancelled for the wait.
    for (const auto& run : runs) endRun(*run, true);
}

void Controller::cancelProcess() {
    std::lock_guard<std::mutex> lock(cancelLock_);
    for (internal::Run* run : runs_) run->cut.store(true);
    if (runs_.empty()) strayCancel_ = true;
    publishStatusLocked();
    if (impl_->beforeCancel) impl_->beforeCancel();
    for (const internal::Run* run : runs_)
        for (internal::SliceLoop* loop = run->loop; loop != nullptr; loop = loop->outer)
            loop->context.cancel_group_execution();
    // A run waiting to walk, and a wait on a cut run's queued task, look again.
    wakeWaitingRunsLocked();
    impl_->wakeWaits();
}

void Controller::stop() {
    std::lock_guard<std::mutex> lock(cancelLock_);
    strayCancel_ = false;
    publishStatusLocked();
}

bool Controller::flushGraph() {
    // Flushing the nodes under a run would take what it works on away from it: refused while a
    // run goes on (also a cut one that has not ended) and while another flush or an edit goes on.
    // The look and the hold are one step, so no run starts between them; the runs started later
    // wait for the flush.
    std::unique_lock<std::mutex> lock(cancelLock_);
    if (graphWork_ || !runs_.empty()) return false;
    strayCancel_ = false;
    impl_->resetIfCancelled();
    publishStatusLocked();
    graphWork_ = true;
    flushGraphHeld(lock);
    return true;
}

bool Controller::registerProcessingCompletedCallback(ProcessingCompletedCallback callback, void* userData) {
    if (controllerStatus() != Idle) return false;
    callback_ = callback;
    userData_ = userData;
    return true;
}

bool Controller::asynchronousRunGoing(bool cut) {
    std::lock_guard<std::mutex> lock(cancelLock_);
    for (const internal::Run* run : runs_)
        if (run->asynchronous && run->cut.load(std::memory_order_relaxed) == cut) return true;
    return false;
}

bool Controller::wait(double timeout, double interval) {
    // The time-out is measured on the monotonic clock, whatever the sleeps took; no sleep is
    // shorter than one tick (an interval of 0 would spin) nor, but for a tick, longer than the
    // time left.
    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    const double poll = interval >= kShortestPollInterval ? interval : kShortestPollInterval;
    while (asynchronousRunGoing(false)) {
        const double spent = elapsed();
        if (spent > timeout) return false;
        sleep(std::max(std::min(poll, timeout - spent), kShortestPollInterval));
    }
    // A cut run's task still queued is withdrawn; the one running ends soon, and is waited for
    // within the time-out, whatever other controllers' tasks do meanwhile. The task of a run that
    // has ended is finishing (its callback).
    const double limit = asynchronousRunGoing(true) ? timeout - elapsed() : std::numeric_limits<double>::infinity();
    std::vector<std::shared_ptr<internal::Run>> withdrawn;
    const bool ended = impl_->waitForTasks(limit, withdrawn);
    endWithdrawnRuns(withdrawn);
    if (!ended) return false;
    const auto [failure, cancelled] = takeOutcome(true);
    resetIfCancelled();
    // The failure of a run reported to this wait is raised here, once; else its cancel.
    if (failure != nullptr) throw SharedException(std::shared_ptr<std::exception>(failure, failure.get()));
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

void Controller::waitForRunsToEnd() {
    std::vector<std::shared_ptr<internal::Run>> withdrawn;
    impl_->waitForTasks(std::numeric_limits<double>::infinity(), withdrawn);
    endWithdrawnRuns(withdrawn);
}

void Controller::resetIfCancelled() {
    std::lock_guard<std::mutex> lock(cancelLock_);
    strayCancel_ = false;
    impl_->resetIfCancelled();
    publishStatusLocked();
}

// --- exceptions -----------------------------------------------------------------------------

namespace {

constexpr std::size_t kManyOutcomes = 64;

}  // namespace

internal::Outcome& Controller::outcomeOfLocked(std::thread::id owner) {
    for (internal::Outcome& outcome : outcomes_)
        if (outcome.owner == owner) return outcome;
    // A record goes when its thread's wait has heard all (takeOutcome). Only past many threads that
    // started runs and never waited do the records with nothing to hear go too (a run's end makes
    // its record again).
    if (outcomes_.size() >= kManyOutcomes)
        std::erase_if(outcomes_, [](const internal::Outcome& outcome) {
            return outcome.failure == nullptr && !outcome.cancelled;
        });
    outcomes_.push_back(internal::Outcome{owner, nullptr, false});
    return outcomes_.back();
}

std::thread::id Controller::reportedTo() {
    const internal::Run* run = RunScope::of(this);
    return run != nullptr && run->asynchronous ? run->owner : std::this_thread::get_id();
}

std::pair<std::shared_ptr<ExceptionBase>, bool> Controller::takeOutcome(bool withCancel) {
    std::lock_guard<std::recursive_mutex> lock(controllerLock_);
    const std::thread::id me = std::this_thread::get_id();
    const bool mine = std::any_of(outcomes_.begin(), outcomes_.end(),
                                  [&](const internal::Outcome& outcome) { return outcome.owner == me; });
    std::shared_ptr<ExceptionBase> failure;
    bool cancelled = false;
    for (internal::Outcome& outcome : outcomes_) {
        if (mine && outcome.owner != me) continue;
        if (failure == nullptr) failure = std::move(outcome.failure);
        outcome.failure.reset();
        if (withCancel) {
            cancelled = cancelled || outcome.cancelled;
            outcome.cancelled = false;
        }
    }
    // The calling thread's record goes once it has nothing left to hear (a run of its still going
    // makes it again as it ends).
    std::erase_if(outcomes_, [&](const internal::Outcome& outcome) {
        return outcome.owner == me && outcome.failure == nullptr && !outcome.cancelled;
    });
    return {std::move(failure), cancelled};
}

void Controller::saveException(ExceptionBase* exception) {
    std::shared_ptr<ExceptionBase> owned;
    if (exception != nullptr)
        owned = std::shared_ptr<ExceptionBase>(exception, QorDeleter(), QorAllocator<ExceptionBase>());
    const std::thread::id owner = reportedTo();
    std::lock_guard<std::recursive_mutex> lock(controllerLock_);
    outcomeOfLocked(owner).failure = std::move(owned);
}

void Controller::checkException() {
    const std::shared_ptr<ExceptionBase> saved = takeOutcome(false).first;
    if (saved != nullptr) throw SharedException(std::shared_ptr<std::exception>(saved, saved.get()));
}

// --- slices ---------------------------------------------------------------------------------

namespace {

// The body of the slice loop: runs the node's slices and keeps their failures from the task
// threads in the loop's own record (the exception saved last wins), cancelling the rest of the
// loop. A loop reports only its own slices' failures, never one an asynchronous run left in the
// controller.
class processSliceHelper {
public:
    struct Failure {
        std::mutex mutex;
        std::shared_ptr<ExceptionBase> exception;
    };

    processSliceHelper(Node* node, oneapi::tbb::task_group_context* context, Failure* failure)
        : node_(node), context_(context), failure_(failure) {}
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
        context_->cancel_group_execution();
        std::lock_guard<std::mutex> lock(failure_->mutex);
        failure_->exception = std::move(owned);
    }
    Node* node_;
    oneapi::tbb::task_group_context* context_;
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
    internal::Run* run = RunScope::of(this);
    if (run == nullptr && impl_->isCancelled())
        throw LogicalException(__FILE__, __LINE__,
                               "the slices of " + std::string(node->debugId().c_str()) +
                                   " cannot run: a slice loop of the controller failed and it has not been "
                                   "recovered since (a flush or a wait recovers it)");
    uint64_t grain = s_minimum_grain_size.load() / range.width;
    if (grain < 1) grain = 1;
    processSliceHelper::Failure failure;
    // A loop in a run is the run's: a cancel of the run cancels it. Outside any run, the
    // controller's own loop context, which a failure leaves cancelled.
    internal::SliceLoop* loop = nullptr;
    std::optional<internal::SliceLoop> own;
    if (run != nullptr) {
        std::lock_guard<std::mutex> lock(cancelLock_);
        // The loops of a cut run are skipped.
        if (run->cut.load(std::memory_order_relaxed)) return;
        // The controller's spare context, unless another loop has it (two runs' loops at once,
        // or a loop started from a slice).
        loop = impl_->takeSpareLoop();
        if (loop == nullptr) loop = &own.emplace();
        loop->outer = run->loop;
        run->loop = loop;
    }
    oneapi::tbb::task_group_context& context = run != nullptr ? loop->context : impl_->context();
    const auto leave = [&] {
        if (run == nullptr) return;
        std::lock_guard<std::mutex> lock(cancelLock_);
        run->loop = loop->outer;
        // No cancel reaches it from here: it can be made ready for the next loop.
        if (!own) impl_->returnSpareLoop();
    };
    const processSliceHelper body(node, &context, &failure);
    oneapi::tbb::affinity_partitioner partitioner;
    try {
        impl_->execute([&] {
            oneapi::tbb::parallel_for(oneapi::tbb::blocked_range<uint64_t>(0, range.height, grain), body, partitioner,
                                      context);
        });
    } catch (...) {
        leave();
        throw;
    }
    leave();
    if (failure.exception != nullptr) {
        if (run == nullptr) impl_->noteFailedLoop();
        throw SharedException(std::shared_ptr<std::exception>(failure.exception, failure.exception.get()));
    }
}

}  // namespace Qor::Tidewire
