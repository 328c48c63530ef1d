// Runs a graph of nodes from its sink: synchronously on the caller's thread (process) or as one
// task on the task threads (processAsync, observed with wait). Nodes that split their work hand
// themselves to processSlices, which runs their row slices as a parallel loop.
//
// Runs: each run keeps its own record, from its start to its end: whether a cancel cut it, whether
// it walks the graph, the slice loop it has going. A run's outcome (whole, cut, failed) is read
// off that record, never off the controller's status, which only shows the runs: Processing while
// a run goes on that no cancel cut, Cancelled while only cut runs go on (or after a cancel that met
// no run, until the next run, flush, wait or stop), Idle otherwise. One function writes it, under
// the cancel lock, from the runs' records: no thread's run, end, failure or wait sets another
// thread's run Idle.
//
// Threads and locks: one task scheduler per process, limited to two threads (the caller and one
// worker) and created by the first controller; each node's lock is held while it processes; the
// controller's lock guards what the asynchronous runs left for the waits (each thread's wait hears
// of the runs it started, and of those their callbacks started); its cancel lock
// guards the runs' records and the status, and what holds the graph: a flush or a graph edit,
// from its look to its end, and whether the graph is to be flushed. A cancel cuts, in one step
// under it, the runs going on when it is asked: a run that starts after it is not cut. Nothing is
// called under it but bookkeeping: the completion callback, node flushes and slices run outside
// it. The two locks are never held together. Each controller cancels only its own runs.
//
// Node flushes: what a cut run left in the graph is flushed by the last run to walk it, as it ends
// (on its thread: the caller's of process, the task's of an asynchronous run); a run that starts
// meanwhile waits for that flush, and one that starts on a graph still to be flushed flushes it
// first. So a node's flush (and a node's process) must not start a run of its own controller, nor
// take a lock that a host may hold while it starts a run or flushes the graph: the run would wait
// for the flush, the flush for the lock, for ever.
//
// A walk from the sink keeps its own stack on the heap: a graph's depth is bounded by memory,
// not by the stack of the thread that runs it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "framework/tidewire/Node.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Library.h"
#include "outside/qor_core/Memory.h"

namespace Qor::Tidewire {

namespace internal {
class ControllerImpl;
struct Run;
struct Outcome;
}

class Controller {
public:
    enum teControllerStatus : int32_t { Idle = 0, Processing = 1, Cancelled = 2 };
    using NodeList = QorVector<Node*>;
    using const_iterator = NodeList::const_iterator;
    // Called with the user data when a run completes; the result is ignored.
    using ProcessingCompletedCallback = bool (*)(void* userData);

    Controller();
    // Waits for an asynchronous run still going. The nodes stay. A derived controller whose
    // runs use members of its own waits for them (waitForRunsToEnd) in its own destructor.
    virtual ~Controller();
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    // Graph edits: refused (false, nothing changed) unless the status is Idle and no run, flush
    // or other edit holds the graph.
    virtual bool addNode(Node* node);
    virtual bool removeNode(Node* node);
    virtual bool removeAllNodes();
    // The nodes with an output lacking a consumer or an input lacking a producer, each once.
    virtual NodeList findUnconnectedNodes();

    // Runs the sink and, depth first, every producer that has not produced its value yet, on
    // the calling thread. Throws InternalException "pSink" without a sink; any failure reaches the
    // caller. A node that failed in an earlier run and was not flushed since fails the run with
    // LogicalException "the node <id> failed in an earlier run and has not been flushed since"; a
    // graph in which a node is its own producer with InternalException "the graph has a cycle
    // through the node <id>". A run that a cancel cut short raises LogicalException "the run was
    // cancelled" when it ends, its values flushed (by it, or by the last run of the graph to end);
    // a run in which a slice failed raises that failure. Either way the next run runs. A run that
    // starts while a flush or a graph edit goes on, or while a cut run still walks the graph, waits
    // until that has ended and its values are flushed; one that starts on a graph still to be
    // flushed (a flush in which a node's flush threw, here or by a controller that had the nodes
    // before) flushes it first: a node's failure there is raised, and the run does not walk. Runs
    // on several threads share the graph through the node locks.
    virtual void process();
    // Starts a run on a task thread and returns at once. The run is reported to the calling
    // thread's wait (a run started from a completion callback, to the wait of the run that called
    // back): what the earlier runs reported there left unreported is dropped (a cancel only once
    // their tasks have ended). The run's failure is saved, and raised by that wait (or by that
    // thread's checkException). On the task thread the run starts as process does: after a flush,
    // an edit or a cut run's end, flushing first a graph still to be flushed (a node's failure
    // there is the run's failure).
    virtual void processAsync();
    // Cuts every run going on (a queued asynchronous one too): status Cancelled, their slice
    // loops skipped, and each says so when it ends (process, wait). A run that starts after it is
    // not cut; a cancel that meets no run cuts nothing, and the next run, flush, wait or stop undoes
    // its status. A cancel and a run's start or end on another thread fall in one order.
    virtual void cancelProcess();
    // Ends the asynchronous run of the calling task, if its body has not (a body that failed
    // before it walked), then calls the completion callback (when set). Called elsewhere, it only
    // calls the callback.
    virtual void notifyOfCompletion();
    virtual uint64_t threadsAvailable();
    // Undoes a cancel that met no run (status Idle). The runs going on keep their status:
    // cancelProcess is what stops them.
    virtual void stop();
    // Refused (false) unless the status is Idle.
    virtual bool registerProcessingCompletedCallback(ProcessingCompletedCallback callback, void* userData);
    // Refused (false, nothing changed) while a run goes on (also a cut one that has not ended), or
    // another flush or a graph edit goes on; otherwise, in one step with that look, a cancel that
    // met no run undone; then every node flushed, with the graph held until the last one is done (a
    // run started meanwhile waits for it: see "Node flushes" above). A node's flush that throws ends
    // the flush, and the graph stays to be flushed: the next run flushes it first.
    virtual bool flushGraph();
    // Waits for the asynchronous runs: polls every `interval` seconds (at least one tick of the
    // steady clock, the last sleep no longer than the time left) while one goes on that no cancel
    // cut, and returns false once `timeout` seconds have passed on the steady clock; a cut run's
    // task still queued is withdrawn (it never runs) and the one running is waited for within the
    // time-out (false when it has not ended by then), whatever other controllers' runs do; the
    // waiting thread never takes a slot of the scheduler. Then it throws the failure of a run
    // reported to it (see processAsync) as a SharedException (checkException), or else
    // LogicalException "the run was cancelled" when a cancel cut one short (or withdrew it), and
    // returns true; a thread that started no asynchronous run is told of every run. It touches
    // nothing of another thread's run, and another thread's wait takes nothing of its runs.
    virtual bool wait(double timeout, double interval);
    virtual void sleep(double seconds);
    // The body of an asynchronous run, on a task thread; called elsewhere, it runs a run of its
    // own there.
    virtual void processFrameFunction();

    NodeList::const_iterator nodesBegin() const { return nodes_.begin(); }
    NodeList::const_iterator nodesEnd() const { return nodes_.end(); }
    void setSinkNode(Node* node) { sink_ = node; }
    Node* getSinkNode() const { return sink_; }
    teControllerStatus controllerStatus() const { return status_.load(); }

    // Runs node.processSlice over node.rangeToProcess: once over all rows in single-thread
    // mode, otherwise as a parallel loop in an isolated context of its own. A failing slice
    // cancels the rest of the loop; its exception is rethrown here as a SharedException. In a run
    // (called by a node the run processes), the loop belongs to the run: a cancel of the run skips
    // it, and a cut run's loops run nothing. Outside any run, a loop whose slice failed leaves the
    // controller's own loop context cancelled: later such loops are refused with LogicalException
    // "the slices of <id> cannot run: ..." until a flush or a wait recovers it.
    void processSlices(Node* node);
    void setSingleThreadMode(bool singleThread) { singleThreadMode_ = singleThread; }
    static bool setMinimumGrainSize(uint64_t size);
    static uint64_t getMinimumGrainSize();
    // The count the process-wide scheduler is made with (at most two threads run whatever the
    // count); it takes effect only before the first controller exists.
    static bool setNumberOfThreads(uint64_t count);
    static uint64_t getNumberOfThreads();

    // Takes ownership of an exception made with tagged new and keeps it in place of the one
    // saved before, for the wait that reports the calling task's run (called elsewhere, for the
    // calling thread's). The status is the runs' own: the run that failed ends by itself. A
    // standard exception of an asynchronous run is saved as a CPURuntimeException of condition 6
    // that keeps its text.
    void saveException(ExceptionBase* exception);
    // Throws a SharedException over the exception saved for the calling thread (taking it out),
    // if there is one (for a thread that started no asynchronous run: any saved).
    void checkException();

protected:
    // The walk of the run the calling thread has going on this controller (outside any run, a
    // walk no cancel stops).
    void processRecursive(Node* node);
    // Undoes a cancel that met no run and resets the loop context a failed slice loop outside any
    // run left cancelled.
    void resetIfCancelled();
    // Waits until no asynchronous run of this controller goes on (the queued one of a cut run is
    // withdrawn), without reporting anything.
    void waitForRunsToEnd();
    bool initializeScheduler(uint64_t count);
    void terminateScheduler();
    internal::ControllerImpl* getImpl() { return impl_.get(); }

private:
    // The functions named ...Locked are called with the cancel lock held.
    // The one writer of the status: from the runs going on and a cancel that met no run.
    void publishStatusLocked();
    // The run is going on from here: a cancel cuts it; a cancel that met no run is undone.
    void beginRunLocked(internal::Run& run);
    // The start of a run's walk: at once when nothing keeps it and nothing is to be flushed first
    // (the common case); otherwise (waitToWalkLocked) it waits, the lock given up meanwhile, until
    // no flush or edit holds the graph and no cut run still walks it, and flushes first a graph to
    // be flushed (a node's failure there is thrown, with the lock held again, and the run does not
    // walk). True once the run walks; false when a cancel cut it before.
    bool startWalkLocked(internal::Run& run, std::unique_lock<std::mutex>& lock);
    bool waitToWalkLocked(internal::Run& run, std::unique_lock<std::mutex>& lock);
    bool mustWaitToWalkLocked() const;
    // The end of a run: its record leaves the runs going on (an asynchronous cut one is noted for
    // the wait). The last run to walk the graph flushes what cut runs left, holding the graph until
    // the flush has ended; a node's failure there is thrown, unless the run `failed` of itself
    // (the graph then stays to be flushed). Returns whether a cancel cut the run.
    bool endRun(internal::Run& run, bool failed);
    // The task of an asynchronous run: a run cut while queued ends at once (no callback).
    void runTask(const std::shared_ptr<internal::Run>& run);
    // Ends the asynchronous run if its body has not, saving a failing closing flush.
    void endTaskRun(internal::Run& run);
    void endWithdrawnRuns(const std::vector<std::shared_ptr<internal::Run>>& runs);
    // Under the controller's lock: the record of `owner`'s runs (made when missing).
    internal::Outcome& outcomeOfLocked(std::thread::id owner);
    // The thread whose wait reports what the calling thread does: the owner of the asynchronous
    // run whose task calls, else the calling thread.
    std::thread::id reportedTo();
    // Takes what was saved for the calling thread's wait: its failure, and whether a cancel cut
    // one of its runs (`withCancel`); a thread without a record takes every record's.
    std::pair<std::shared_ptr<ExceptionBase>, bool> takeOutcome(bool withCancel);
    // The walk of `run` from `node`: it stops entering producers once a cancel cut the run.
    void walk(Node* node, const internal::Run& run);
    bool anyRunWalkingLocked(bool cutOnly) const;
    bool asynchronousRunGoing(bool cut);
    // Takes the graph for an edit: false unless the status is Idle and nothing holds the graph.
    bool beginGraphEdit();
    void endGraphEdit(bool added);
    // Flushes every node while the graph is held for it (graphWork_ set; the lock given up
    // meanwhile), then ends the hold and wakes the runs waiting to start; the lock is held again
    // on return. When a node's flush throws the graph stays to be flushed and the failure reaches
    // the caller.
    void flushGraphHeld(std::unique_lock<std::mutex>& lock);
    void wakeWaitingRunsLocked();
    // Flushes every node in list order; a node whose flush throws, and those after it, are marked
    // as owing a flush (for whichever controller runs them next).
    void flushNodes();

    NodeList nodes_;
    Node* sink_ = nullptr;
    ProcessingCompletedCallback callback_ = nullptr;
    void* userData_ = nullptr;
    std::atomic<teControllerStatus> status_{Idle};
    ScopedPtr<internal::ControllerImpl> impl_;
    std::recursive_mutex controllerLock_;
    std::mutex cancelLock_;
    // Under the cancel lock: the runs going on, each from its start to its end.
    std::vector<internal::Run*> runs_;
    // A cancel met no run: the status shows Cancelled until the next run, flush, wait or stop.
    bool strayCancel_ = false;
    // A flush or a graph edit holds the graph, from its look to its end (also the flushes a run
    // makes at its start or end).
    bool graphWork_ = false;
    // The graph is to be flushed: set when a cut run that walked ends and when a flush begins,
    // cleared only once a flush has ended every node's flush.
    bool flushDue_ = false;
    // Whether the nodes were looked at for a flush they owe since the last node was added.
    bool nodesChecked_ = false;
    // Notified when graph work or a walk ends, or a cancel comes, if runs wait to start (how many).
    std::condition_variable runsMayStart_;
    int runsWaiting_ = 0;
    // Under the controller's lock: what the asynchronous runs left for each thread's wait.
    std::vector<internal::Outcome> outcomes_;
    bool singleThreadMode_ = false;
    ThreadID threadID_;

    static std::atomic<uint64_t> s_number_of_threads;
    static std::atomic<bool> s_number_of_threads_set;
    static std::atomic<uint64_t> s_minimum_grain_size;
};

}  // namespace Qor::Tidewire
