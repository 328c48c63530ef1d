// Runs a graph of nodes from its sink: synchronously on the caller's thread (process) or as one
// task on the task threads (processAsync, observed with wait). Nodes that split their work hand
// themselves to processSlices, which runs their row slices as a parallel loop.
//
// Threads and locks: one task scheduler per process, limited to two threads (the caller and one
// worker) and created by the first controller; each node's lock is held while it processes; the
// controller's lock guards the exception saved by a failing asynchronous run (a slice loop keeps
// its failures to itself); its cancel lock is held through a cancel's two steps (the status,
// then the tasks) and by every other change of the status (a run's start and end, stop, a
// flush, every undo of a cancel), so that none falls between the cancel's steps, and it guards
// what holds the graph: the synchronous runs going on, each from its start to the end of its
// closing flush, or one flush or graph edit, from its look to its end (a run started meanwhile
// waits on the lock's condition until it has ended), and whether the graph is to be flushed.
// Nothing is called under it but the tasks' own bookkeeping: the completion callback, node
// flushes and slices run outside it. The two locks are never held together. Each controller
// cancels only its own tasks.
//
// Node flushes: a node's flush runs on whichever thread flushes the graph, or ends a run a
// cancel cut short (process's closing flush, the recovery of wait) or starts a run on a graph
// left to be flushed, and runs started on other threads meanwhile wait for it to end. So a
// node's flush must not start a run of its controller, nor take a lock that a host may hold
// while it starts a run or flushes the graph: the run would wait for the flush, the flush for
// the lock, for ever.
//
// A walk from the sink keeps its own stack on the heap: a graph's depth is bounded by memory,
// not by the stack of the thread that runs it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "framework/tidewire/Node.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Library.h"
#include "outside/qor_core/Memory.h"

namespace Qor::Tidewire {

namespace internal {
class ControllerImpl;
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
    // the calling thread. Throws InternalException "pSink" without a sink; any failure leaves
    // the status Idle and reaches the caller. A node that failed in an earlier run and was not
    // flushed since fails the run with LogicalException "the node <id> failed in an earlier
    // run and has not been flushed since"; a graph in which a node is its own producer with
    // InternalException "the graph has a cycle through the node <id>". A run that a cancel cut
    // short raises LogicalException "the run was cancelled" when it ends, having flushed the
    // graph; a run in which a slice failed raises that failure. Either way the controller is
    // recovered: the next run runs. A run started while a flush or a graph edit goes on waits
    // until it has ended; the run holds the graph until its closing flush has ended. A run that
    // starts on a graph still to be flushed (a cut run's values that no flush has removed, or a
    // flush in which a node's flush threw) flushes it first; a node's failure there is raised,
    // and the run does not start. A run that starts in a cancel another run still has to end (an
    // asynchronous run whose end set the status Idle, its task not yet ended, as while its
    // completion callback goes on) is in that cancel: it says so. Runs on several threads share
    // the graph through the node locks: the last to end sets the status Idle and ends the cancel
    // that cut them short (each says so).
    virtual void process();
    // Starts a run on a task thread and returns at once. An earlier asynchronous run that has
    // ended goes unreported, its failure or cancel dropped (what a cancelled one left in the
    // graph is flushed); one still going that was cancelled takes this run with it. The run's
    // failure is saved, and raised by the wait that ends the run (or by checkException). Started
    // while a flush or a graph edit goes on, it waits until that has ended; on a graph still to
    // be flushed, it flushes it first, as process does (a node's failure there is raised here,
    // and no run starts).
    virtual void processAsync();
    // Status Cancelled; the controller's remaining tasks and slices are skipped. The runs it
    // cuts short say so (process, wait); a cancel that meets no run is undone by the next run,
    // flush or wait. A cancel and a run on another thread fall in one order, also when the run
    // starts or ends while the cancel is half done: before the run (undone, the run whole), in
    // it (the run says so), or after it (the run whole; the next run is whole or says so).
    virtual void cancelProcess();
    // Calls the completion callback (when set), then sets the status Idle, as stop does, unless
    // a run started since (from the callback, or on another thread) holds it.
    virtual void notifyOfCompletion();
    virtual uint64_t threadsAvailable();
    // Status Idle.
    virtual void stop();
    // Refused (false) unless the status is Idle.
    virtual bool registerProcessingCompletedCallback(ProcessingCompletedCallback callback, void* userData);
    // Refused (false, nothing changed) while a run goes on (the status is Processing, or a
    // synchronous run has not ended its closing flush), a cancelled asynchronous run has not
    // ended, or another flush or a graph edit goes on; otherwise, in one step with that look, the
    // status Idle and a cancel no run has to end undone; then every node flushed, with the graph
    // held until the last one is done (a run started meanwhile waits for it: see "Node flushes"
    // above). A node's flush that throws ends the flush, and the graph stays to be flushed: the
    // next run flushes it first.
    virtual bool flushGraph();
    // Waits for an asynchronous run: polls the status every `interval` seconds (at least one
    // tick of the steady clock, the last sleep no longer than the time left) while it is
    // Processing and returns false once `timeout` seconds have passed on the steady clock;
    // otherwise collects the finished task, recovers from a cancellation (flushing the graph
    // when the cancel cut a run short, unless another thread's flush, edit or run holds it then:
    // that flush empties it, else the next run flushes it first), throws the run's saved failure
    // as a SharedException (checkException), or else LogicalException "the run was cancelled"
    // when a cancel cut a run short or withdrew it, and returns true. The cancel ends with the
    // run's task, whatever another thread's flush did meanwhile (unless a run started since on
    // another thread still has to end it).
    // On a cancelled controller a task still queued is withdrawn (it never runs) and the one
    // running is waited for within the time-out (false when it has not ended by then), whatever
    // other controllers' runs do; the waiting thread never takes a slot of the scheduler.
    virtual bool wait(double timeout, double interval);
    virtual void sleep(double seconds);
    // The body of an asynchronous run, on a task thread.
    virtual void processFrameFunction();

    NodeList::const_iterator nodesBegin() const { return nodes_.begin(); }
    NodeList::const_iterator nodesEnd() const { return nodes_.end(); }
    void setSinkNode(Node* node) { sink_ = node; }
    Node* getSinkNode() const { return sink_; }
    teControllerStatus controllerStatus() const { return status_.load(); }

    // Runs node.processSlice over node.rangeToProcess: once over all rows in single-thread
    // mode, otherwise as a parallel loop in this controller's context. A failing slice cancels
    // the rest (and the controller, until the synchronous run it belongs to ends, or else until
    // wait recovers it); its exception is rethrown here as a SharedException and the status
    // becomes Idle. While a cancelled run ends, the loop runs nothing; a loop started later,
    // before the controller recovered, is refused with LogicalException "the slices of <id>
    // cannot run: ...".
    void processSlices(Node* node);
    void setSingleThreadMode(bool singleThread) { singleThreadMode_ = singleThread; }
    static bool setMinimumGrainSize(uint64_t size);
    static uint64_t getMinimumGrainSize();
    // The count the process-wide scheduler is made with (at most two threads run whatever the
    // count); it takes effect only before the first controller exists.
    static bool setNumberOfThreads(uint64_t count);
    static uint64_t getNumberOfThreads();

    // Takes ownership of an exception made with tagged new and keeps it in place of the one
    // saved before; a non-null exception makes the status Idle. A standard exception of an
    // asynchronous run is saved as a CPURuntimeException of condition 6 that keeps its text.
    void saveException(ExceptionBase* exception);
    // Throws a SharedException over the saved exception (taking it out), if there is one.
    void checkException();

protected:
    void processRecursive(Node* node);
    void resetIfCancelled();
    // Waits until no asynchronous run of this controller goes on (one still queued on a
    // cancelled controller is withdrawn), without recovering from anything.
    void waitForRunsToEnd();
    bool initializeScheduler(uint64_t count);
    void terminateScheduler();
    internal::ControllerImpl* getImpl() { return impl_.get(); }
    // Under the cancel lock, as every change of the status.
    void setStatus(teControllerStatus status);

private:
    // The functions named ...Locked are called with the cancel lock held.
    // Unless a run has still to end (an asynchronous one, or a synchronous one holding the
    // graph): a cancel that has reached the tasks is undone. Returns whether a run it cut short
    // left part of its values in the graph (`runCutShort`, or an asynchronous run noted as cut
    // short while the cancel stands); the graph is then to be flushed (flushDue_).
    bool undoEndedCancelLocked(bool runCutShort);
    // The end of a synchronous run. The last run holding the graph sets the status Idle and
    // undoes a cancel no run has still to end, then flushes the graph when that cancel cut this
    // run short, holding the graph until the flush has ended; a run that ends beside another
    // leaves the status (and a cancel) to it. Returns whether a cancel cut this run short: one
    // that came while it ran, when it ran to its end (`ranToItsEnd`; a failed run raises its
    // failure).
    bool endSynchronousRun(bool ranToItsEnd);
    // Waits (the lock held by `lock` given up meanwhile) until no flush or graph edit holds the
    // graph.
    void waitForGraphWorkLocked(std::unique_lock<std::mutex>& lock);
    // Takes the graph for an edit: false unless the status is Idle and nothing holds the graph.
    bool beginGraphEdit();
    // What follows a flush that flushed every node: nothing, or the start of the run that
    // flushed the graph at its start (a synchronous one then holds the graph).
    enum class AfterFlush { kNothing, kSynchronousRun, kAsynchronousRun };
    // Flushes every node while the graph is held for it (busy_ is kGraphWork and flushDue_ set),
    // then ends the hold and wakes the runs waiting for it. When every node's flush has ended the
    // graph is no longer to be flushed, and `after` begins in the same step; when a node's flush
    // throws the graph stays to be flushed, nothing begins, and the failure reaches the caller.
    void flushNodesHeld(AfterFlush after);
    // The end of a flush (`flushedWhole` when every node's flush ended) or of a graph edit.
    void endGraphWork(bool flushedWhole, AfterFlush after);
    // Whether a run or a wait is to flush the graph now: it is to be flushed and nothing holds it
    // (no run, flush or edit).
    bool flushDueNowLocked() const;
    // Resets a cancel that has reached the tasks, and the status Cancelled it set.
    void undoCancel();
    void undoCancelLocked();
    // The status set to `status`; the status it was is returned.
    teControllerStatus exchangeStatusLocked(teControllerStatus status);
    // Processing, unless the status is another: Cancelled by a cancel that came first stays,
    // and the run is cancelled.
    void startProcessing();
    void startProcessingLocked();
    void flushNodes();

    NodeList nodes_;
    Node* sink_ = nullptr;
    ProcessingCompletedCallback callback_ = nullptr;
    void* userData_ = nullptr;
    std::atomic<teControllerStatus> status_{Idle};
    ScopedPtr<internal::ControllerImpl> impl_;
    std::recursive_mutex controllerLock_;
    std::mutex cancelLock_;
    // What holds the graph (under the cancel lock): kGraphWork while a flush or a graph edit
    // goes on, from its look to its end (also the flushes a run makes at its start or end, and
    // the recovery of wait); otherwise the count of synchronous runs going on, each from its
    // start to the end of its closing flush. An asynchronous run holds it by its status
    // (Processing, or Cancelled while its task has not ended).
    static constexpr int kGraphWork = -1;
    int busy_ = 0;
    // Whether the graph is to be flushed (under the cancel lock): set when a run cut short left
    // part of its values there and when a flush begins, cleared only once a flush has ended every
    // node's flush. A run that starts on a graph to be flushed flushes it first, when nothing
    // else holds it.
    bool flushDue_ = false;
    // Notified when graph work ends, if runs wait to start (how many, under the cancel lock):
    // they look again.
    std::condition_variable graphWorkEnded_;
    int runsWaiting_ = 0;
    std::shared_ptr<ExceptionBase> savedException_;
    bool singleThreadMode_ = false;
    ThreadID threadID_;

    static std::atomic<uint64_t> s_number_of_threads;
    static std::atomic<bool> s_number_of_threads_set;
    static std::atomic<uint64_t> s_minimum_grain_size;
};

}  // namespace Qor::Tidewire
