// Two or three host threads on one controller, as a host's render and interface threads share it:
// whatever one thread's run, wait, failure or Stop does, another thread's run returns normally only
// with a whole frame of its own (its sink ran in it, or the sink held a whole frame no flush had
// dropped), and raises nothing but the cancel that cut it or a failure's own cause.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "framework/tidewire/Controller.h"
#include "framework/tidewire/tests/CancelRace.h"
#include "framework/tidewire/tests/GraphFixture.h"
#include "framework/tidewire/tests/TwoHostGraph.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/tests/Watchdog.h"

using namespace Qor;
using namespace Qor::Tidewire;
using tidewire_test::Signal;
using tidewire_test::SumNode;
using tidewire_test::thrownText;
using tidewire_test::runFrame;
using tidewire_test::TwoHostGraph;

namespace {

class ControllerHostThreadsTest : public tidewire_test::GraphTest {};

// Keeps the calling thread busy for `span` on the steady clock (a spin keeps it on its core).
void spinFor(std::chrono::microseconds span) {
    const auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) {
    }
}

// A little later each round: a short spin.
void spinRounds(int r) {
    static std::atomic<int> spin{0};
    for (int i = 0; i < (r % 32) * 64; ++i) spin.fetch_add(1, std::memory_order_relaxed);
}

std::string failedEarlier(const Node& node) {
    return "the node " + std::string(node.debugId().c_str()) + " failed in an earlier run and has not been flushed since";
}

std::string listed(const tidewire_test::CancelRaceCounts& counts) {
    std::string all;
    for (const std::string& f : counts.failures) all += f + "\n";
    return all;
}

// --- a frame rendered on the post of an earlier frame ---------------------------------------

// What becomes of the render thread's asynchronous frame.
enum class Fate {
    kStoppedAtItsFirstRow,  // a Stop cuts it short
    kSliceFails,            // nobody stops it; a slice of its sink fails
    kStoppedAfterItsEnd,    // it ends whole; the Stop comes from its completion callback, before the post
};
// Where the interface thread's frame is held until the render thread's wait has returned.
enum class Hold { kNone, kInItsSource, kBetweenItsStartAndItsWalk };

struct PostedFrameCase {
    const char* what;
    Fate fate;
    Hold hold;
    std::chrono::microseconds startAfter;  // the interface's frame starts this long after the post
};

constexpr const char* kSliceFailure = "row 0 of the frame could not be read";

// The completion callback of the render thread's frame: the Stop after its end (when the case
// says so), then the post "frame ended" to the interface thread; where the interface's frame is
// held, the callback returns only once that frame has got to its hold (a second at most), so that
// the render thread's frame ends, and its wait returns, while the interface's frame goes on.
struct FramePost {
    Controller* controller = nullptr;
    const PostedFrameCase* c = nullptr;
    std::atomic<bool> armed{false};
    Signal posted, interfaceAtItsHold;
    static bool call(void* user) {
        auto& post = *static_cast<FramePost*>(user);
        if (!post.armed.exchange(false)) return true;
        if (post.c->fate == Fate::kStoppedAfterItsEnd) post.controller->cancelProcess();
        post.posted.set();
        if (post.c->hold != Hold::kNone) post.interfaceAtItsHold.waitAtMost(std::chrono::seconds(1));
        return true;
    }
};

// `rounds` rounds on one controller: the render thread runs a frame asynchronously and waits for
// it; on the post of its completion callback the interface thread renders a frame itself
// (process), `startAfter` later, held as the case says until the render thread's wait has
// returned (a second at most). The render thread's wait raises what its frame's fate says (the
// cancel, the slice's failure, or nothing). The interface's frame, which nobody stopped, returns
// normally only with a whole frame: one its own sink made, or the whole frame the render thread's
// frame made (after a Stop that met no run); after a slice failure it may instead raise the
// failed sink's own cause. Every round ends with a flush and a quiet frame.
tidewire_test::CancelRaceCounts runFramesOnThePost(const PostedFrameCase& c, int rounds) {
    const test::Watchdog watchdog(std::string("frames on the post, ") + c.what, std::chrono::seconds(240));
    TwoHostGraph graph;
    auto& controller = graph.controller;
    std::atomic<bool> stopNext{false}, failNext{false};
    graph.sink.onSlice = [&](uint64_t) {
        if (stopNext.exchange(false)) controller.cancelProcess();
        if (failNext.exchange(false)) throw ResourceException(__FILE__, __LINE__, kSliceFailure);
    };
    FramePost post;
    post.controller = &controller;
    post.c = &c;
    EXPECT_TRUE(controller.registerProcessingCompletedCallback(&FramePost::call, &post));

    std::atomic<std::thread::id> interfaceThread{};
    std::atomic<bool> holdArmed{false};
    Signal waitReturned;
    const auto hold = [&] {
        if (std::this_thread::get_id() != interfaceThread.load() || !holdArmed.exchange(false)) return;
        post.interfaceAtItsHold.set();
        waitReturned.waitAtMost(std::chrono::seconds(1));
    };
    if (c.hold == Hold::kInItsSource) graph.source.hook = hold;
    if (c.hold == Hold::kBetweenItsStartAndItsWalk) controller.holdWalksWith(hold);

    std::string interfaceText;
    bool interfaceMadeItsFrame = false, interfaceWhole = false;
    std::barrier<> round(2);
    std::thread interface([&] {
        interfaceThread.store(std::this_thread::get_id());
        for (int r = 0; r < rounds; ++r) {
            round.arrive_and_wait();
            post.posted.wait();
            spinFor(c.startAfter);
            const int made = TwoHostGraph::FrameSink::framesMadeOnThisThread();
            // A whole frame the render thread's frame left, which nothing flushes before the
            // interface's frame looks, is that frame's result too.
            const bool cached = graph.frameWhole();
            interfaceText = runFrame(controller, false);
            interfaceMadeItsFrame = cached || TwoHostGraph::FrameSink::framesMadeOnThisThread() == made + 1;
            interfaceWhole = graph.frameWhole();
            round.arrive_and_wait();
        }
    });

    const std::string expected = c.fate == Fate::kStoppedAtItsFirstRow ? "the run was cancelled"
                                 : c.fate == Fate::kSliceFails          ? kSliceFailure
                                                                        : "no exception";
    const std::string sinkFailed = failedEarlier(graph.sink);
    tidewire_test::RaceTally tally;
    for (int r = 0; r < rounds; ++r) {
        const std::string at = "round " + std::to_string(r) + ": ";
        round.arrive_and_wait();
        post.armed.store(true);
        holdArmed.store(c.hold != Hold::kNone);
        stopNext.store(c.fate == Fate::kStoppedAtItsFirstRow);
        failNext.store(c.fate == Fate::kSliceFails);
        const std::string text = runFrame(controller, true);
        waitReturned.set();
        // A slice's failure is raised shared, in the words it was thrown with.
        if (text.find(expected) == std::string::npos || (text != expected && c.fate != Fate::kSliceFails))
            tally.failure(at + "the render thread's wait raised \"" + text + "\"");
        // A frame that never called back (a failure) still lets the interface thread go on.
        post.armed.store(false);
        post.posted.set();
        round.arrive_and_wait();
        if (interfaceText == "no exception") {
            if (!interfaceMadeItsFrame || !interfaceWhole)
                tally.failure(at + "the interface's frame returned normally without a whole frame of its sink");
        } else if (!(c.fate == Fate::kSliceFails && interfaceText == sinkFailed)) {
            tally.failure(at + "the interface's frame raised \"" + interfaceText + "\"");
        }
        if (!controller.flushGraph()) tally.failure(at + "the flush after the round was refused");
        const std::string after = runFrame(controller, true);
        tally.quiet(at + "the frame after the round", after, graph.frameWhole());
        if (!controller.flushGraph()) tally.failure(at + "the flush after the quiet frame was refused");
        stopNext.store(false);
        failNext.store(false);
        holdArmed.store(false);
        post.posted.reset();
        post.interfaceAtItsHold.reset();
        waitReturned.reset();
    }
    interface.join();
    controller.holdWalksWith(nullptr);
    controller.registerProcessingCompletedCallback(nullptr, nullptr);
    return tally.counts();
}

}  // namespace

// The render thread stops its asynchronous frame (or a slice of it fails, or the Stop comes after
// it ended whole) and waits for it; the interface thread renders a frame itself on the callback's
// post, 0 to 60 us after it, held in its source or between its start and its walk until the
// render thread's wait has returned, or not held. The render thread's wait ends its own frame:
// it raises that frame's cancel or failure, and ends nothing of the interface's frame, which is
// whole (or, after the slice failure, raises the failed sink's own cause). 500 rounds each.
TEST_F(ControllerHostThreadsTest, AFrameOnThePostOfAnEarlierFrameIsWholeWhateverThatFramesWaitDoes) {
    constexpr int kRounds = 500;
    using std::chrono::microseconds;
    const PostedFrameCase cases[] = {
        {"stopped, the interface held in its source, at once", Fate::kStoppedAtItsFirstRow, Hold::kInItsSource,
         microseconds(0)},
        {"stopped, the interface held in its source, 10 us later", Fate::kStoppedAtItsFirstRow, Hold::kInItsSource,
         microseconds(10)},
        {"stopped, the interface held in its source, 60 us later", Fate::kStoppedAtItsFirstRow, Hold::kInItsSource,
         microseconds(60)},
        {"stopped, the interface held before its walk", Fate::kStoppedAtItsFirstRow, Hold::kBetweenItsStartAndItsWalk,
         microseconds(0)},
        {"a slice failed, the interface held before its walk", Fate::kSliceFails, Hold::kBetweenItsStartAndItsWalk,
         microseconds(0)},
        {"a slice failed, the interface not held", Fate::kSliceFails, Hold::kNone, microseconds(0)},
        {"stopped after its end, the interface not held", Fate::kStoppedAfterItsEnd, Hold::kNone, microseconds(0)},
        {"stopped after its end, the interface held before its walk", Fate::kStoppedAfterItsEnd,
         Hold::kBetweenItsStartAndItsWalk, microseconds(0)},
    };
    for (const PostedFrameCase& c : cases) {
        SCOPED_TRACE(c.what);
        const tidewire_test::CancelRaceCounts counts = runFramesOnThePost(c, kRounds);
        EXPECT_EQ(counts.failed, 0) << listed(counts);
    }
}

namespace {

// --- two runs of one graph, one of them failing ---------------------------------------------

// sink (100 + its inputs) <- [f (10 + p) <- p, q]: 112 when whole.
struct ChainGraph {
    ChainGraph() {
        Connect(p.out, *f.ins[0]);
        Connect(f.out, *sink.ins[0]);
        Connect(q.out, *sink.ins[1]);
        for (Node* n : {static_cast<Node*>(&p), static_cast<Node*>(&f), static_cast<Node*>(&q),
                        static_cast<Node*>(&sink)})
            controller.addNode(n);
        controller.setSinkNode(&sink);
    }
    bool frameWhole() const { return sink.out.hasData() && *static_cast<const int*>(sink.out.data()) == 112; }
    SumNode p{"p"}, f{"f", 1, 10}, q{"q"}, sink{"sink", 2, 100};
    Controller controller;
};

constexpr const char* kAsynchronousFailure = "f could not be made on the task thread";

// The completion callback that looks whether the sink holds a whole frame as the asynchronous run
// ends, before any other thread could flush it.
template <class Graph>
struct FrameAtItsEnd {
    Graph* graph;
    std::atomic<bool> whole{false};
    static bool call(void* user) {
        auto& self = *static_cast<FrameAtItsEnd*>(user);
        self.whole.store(self.graph->frameWhole());
        return true;
    }
};

}  // namespace

// The render thread's asynchronous run enters p first and is held there until the interface
// thread has called process (and a little longer, more each round), so that the interface's run
// waits on p; then the asynchronous run's f throws. The failure is the asynchronous run's own: its
// wait raises it, and the interface's run, which still has q to make, goes on and is whole (or
// raises f's own cause, when it meets f marked failed). 300 rounds.
TEST_F(ControllerHostThreadsTest, AFailingAsynchronousRunEndsNoSynchronousRunOfTheSameGraph) {
    constexpr int kRounds = 300;
    const test::Watchdog watchdog("a failing asynchronous run beside a synchronous one", std::chrono::seconds(240));
    ChainGraph graph;
    std::atomic<std::thread::id> interfaceThread{};
    std::atomic<bool> armed{false};
    std::atomic<int> round{0};
    Signal inP, calling;
    graph.p.hook = [&] {
        if (std::this_thread::get_id() == interfaceThread.load() || !armed.exchange(false)) return;
        inP.set();
        calling.wait();
        spinRounds(round.load());
    };
    std::atomic<bool> failArmed{false};
    graph.f.hook = [&] {
        if (std::this_thread::get_id() != interfaceThread.load() && failArmed.exchange(false))
            throw LogicalException(__FILE__, __LINE__, kAsynchronousFailure);
    };
    FrameAtItsEnd<ChainGraph> atItsEnd{&graph};
    graph.controller.registerProcessingCompletedCallback(&FrameAtItsEnd<ChainGraph>::call, &atItsEnd);
    tidewire_test::RaceTally tally;
    const std::string fFailed = failedEarlier(graph.f);
    std::string interfaceText;
    bool interfaceWhole = false;
    std::barrier<> turn(2);
    std::thread interface([&] {
        interfaceThread.store(std::this_thread::get_id());
        for (int r = 0; r < kRounds; ++r) {
            turn.arrive_and_wait();
            inP.wait();
            calling.set();
            interfaceText = thrownText([&] { graph.controller.process(); });
            interfaceWhole = graph.frameWhole();
            turn.arrive_and_wait();
        }
    });
    for (int r = 0; r < kRounds; ++r) {
        const std::string at = "round " + std::to_string(r) + ": ";
        round.store(r);
        turn.arrive_and_wait();
        armed.store(true);
        failArmed.store(true);
        const std::string text = thrownText([&] {
            graph.controller.processAsync();
            graph.controller.wait(1e9, 1e-4);
        });
        // Held in p, the run went on only once the interface called process: a run that never got
        // there (a failure) still lets it go.
        inP.set();
        turn.arrive_and_wait();
        if (text == "no exception") {
            if (!atItsEnd.whole.load()) tally.failure(at + "the asynchronous run's wait returned true without its frame");
        } else if (text != kAsynchronousFailure) {
            tally.failure(at + "the asynchronous run's wait raised \"" + text + "\"");
        }
        if (interfaceText == "no exception") {
            if (!interfaceWhole) tally.failure(at + "the synchronous run returned normally without its frame");
        } else if (interfaceText != fFailed) {
            tally.failure(at + "the synchronous run raised \"" + interfaceText + "\"");
        }
        if (!graph.controller.flushGraph()) tally.failure(at + "the flush after the round was refused");
        armed.store(false);
        failArmed.store(false);
        const std::string after = thrownText([&] { graph.controller.process(); });
        tally.quiet(at + "the run after the round", after, graph.frameWhole());
        if (!graph.controller.flushGraph()) tally.failure(at + "the flush after the quiet run was refused");
        inP.reset();
        calling.reset();
    }
    interface.join();
    graph.controller.registerProcessingCompletedCallback(nullptr, nullptr);
    const tidewire_test::CancelRaceCounts counts = tally.counts();
    EXPECT_EQ(counts.failed, 0) << listed(counts);
}

namespace {

// --- a flush on a third thread beside two runs ----------------------------------------------

// sink (100 + its inputs) <- [p, r]: 102 when whole.
struct PairGraph {
    PairGraph() {
        Connect(p.out, *sink.ins[0]);
        Connect(r.out, *sink.ins[1]);
        for (Node* n : {static_cast<Node*>(&p), static_cast<Node*>(&r), static_cast<Node*>(&sink)})
            controller.addNode(n);
        controller.setSinkNode(&sink);
    }
    bool frameWhole() const { return sink.out.hasData() && *static_cast<const int*>(sink.out.data()) == 102; }
    SumNode p{"p"}, r{"r"}, sink{"sink", 2, 100};
    Controller controller;
};

}  // namespace

// The interface thread's process enters p first and stays there until the render thread's
// processAsync has returned (and a little longer, more each round), so that the asynchronous run
// waits on p. The interface's run then makes the frame and ends, while the asynchronous run, late,
// makes r again (the sink took its value) and is held there, after the interface's run has
// returned, until a third thread has tried to flush the graph. That flush is refused: a run is
// going on. The asynchronous run's wait returns true only with a whole frame at the run's end,
// and the interface's run only with its whole frame. 300 rounds.
TEST_F(ControllerHostThreadsTest, AFlushOnAThirdThreadNeverTakesTheFrameOfARunGoingOn) {
    constexpr int kRounds = 300;
    const test::Watchdog watchdog("a flush on a third thread beside two runs", std::chrono::seconds(240));
    PairGraph graph;
    std::atomic<std::thread::id> interfaceThread{};
    std::atomic<bool> pArmed{false}, rArmed{false}, heldThisRound{false};
    std::atomic<int> round{0}, sinkRunsAtStart{0}, heldRounds{0}, flushesTaken{0};
    Signal inP, asyncStarted, asyncInR, interfaceReturned, flushTried;
    graph.p.hook = [&] {
        if (std::this_thread::get_id() != interfaceThread.load() || !pArmed.exchange(false)) return;
        inP.set();
        asyncStarted.wait();
        spinRounds(round.load());
    };
    // Only once the sink is made: until then the interface's run may still wait on r.
    graph.r.hook = [&] {
        if (std::this_thread::get_id() == interfaceThread.load() || graph.sink.runs.load() == sinkRunsAtStart.load() ||
            !rArmed.exchange(false))
            return;
        heldThisRound.store(true);
        asyncInR.set();
        flushTried.waitAtMost(std::chrono::seconds(10));
    };
    FrameAtItsEnd<PairGraph> atItsEnd{&graph};
    graph.controller.registerProcessingCompletedCallback(&FrameAtItsEnd<PairGraph>::call, &atItsEnd);
    tidewire_test::RaceTally tally;
    std::string interfaceText;
    bool interfaceWhole = false;
    std::barrier<> turn(3);
    std::thread interface([&] {
        interfaceThread.store(std::this_thread::get_id());
        for (int r = 0; r < kRounds; ++r) {
            turn.arrive_and_wait();
            interfaceText = thrownText([&] { graph.controller.process(); });
            interfaceWhole = graph.frameWhole();
            interfaceReturned.set();
            turn.arrive_and_wait();
        }
    });
    std::thread flusher([&] {
        for (int r = 0; r < kRounds; ++r) {
            turn.arrive_and_wait();
            asyncInR.wait();
            if (heldThisRound.load()) {
                interfaceReturned.wait();
                flushesTaken += graph.controller.flushGraph();
            }
            flushTried.set();
            turn.arrive_and_wait();
        }
    });
    for (int r = 0; r < kRounds; ++r) {
        const std::string at = "round " + std::to_string(r) + ": ";
        round.store(r);
        sinkRunsAtStart.store(graph.sink.runs.load());
        pArmed.store(true);
        rArmed.store(true);
        atItsEnd.whole.store(false);
        turn.arrive_and_wait();
        inP.wait();
        const std::string text = thrownText([&] {
            graph.controller.processAsync();
            asyncStarted.set();
            graph.controller.wait(1e9, 1e-4);
        });
        // A round in which the asynchronous run was not held lets the flusher go on.
        asyncInR.set();
        turn.arrive_and_wait();
        if (heldThisRound.load()) ++heldRounds;
        if (text != "no exception") tally.failure(at + "the asynchronous run's wait raised \"" + text + "\"");
        else if (!atItsEnd.whole.load()) tally.failure(at + "the asynchronous run's wait returned true without its frame");
        if (interfaceText != "no exception" || !interfaceWhole)
            tally.failure(at + "the interface's run raised \"" + interfaceText + "\" or was not whole");
        if (!graph.controller.flushGraph()) tally.failure(at + "the flush after the round was refused");
        pArmed.store(false);
        rArmed.store(false);
        heldThisRound.store(false);
        for (Signal* s : {&inP, &asyncStarted, &asyncInR, &interfaceReturned, &flushTried}) s->reset();
    }
    interface.join();
    flusher.join();
    graph.controller.registerProcessingCompletedCallback(nullptr, nullptr);
    const tidewire_test::CancelRaceCounts counts = tally.counts();
    EXPECT_EQ(counts.failed, 0) << "rounds with the asynchronous run held in r " << heldRounds.load()
                                << ", flushes taken while it was held " << flushesTaken.load() << "\n"
                                << listed(counts);
    EXPECT_EQ(flushesTaken.load(), 0);
}

// --- a new controller over the nodes of one left to be flushed ------------------------------

// A controller stops a frame at its first row, and the flush that ends the cut frame fails at the
// source (listed first), so the sink still holds the part frame; the controller is then destroyed.
// A new controller over the same nodes flushes them before its first run, which makes a whole
// frame, synchronously and asynchronously; it never returns the part frame as its own.
TEST_F(ControllerHostThreadsTest, ANewControllerOverTheNodesOfOneLeftToBeFlushedFlushesThemFirst) {
    for (const bool async : {false, true}) {
        SCOPED_TRACE(async ? "asynchronous" : "synchronous");
        TwoHostGraph graph;
        EXPECT_TRUE(graph.controller.removeAllNodes());
        std::atomic<bool> stopNext{true};
        {
            Controller first;
            first.addNode(&graph.source);
            first.addNode(&graph.sink);
            first.setSinkNode(&graph.sink);
            graph.sink.onSlice = [&](uint64_t) {
                if (stopNext.exchange(false)) first.cancelProcess();
            };
            graph.source.failingFlushes.store(1);
            const std::string stopped = runFrame(first, async);
            EXPECT_EQ(stopped, TwoHostGraph::SlowFlushSource::kFailedFlush);
            EXPECT_TRUE(graph.sink.out.hasData());  // the part frame
            graph.sink.onSlice = nullptr;
        }
        Controller next;
        next.addNode(&graph.source);
        next.addNode(&graph.sink);
        next.setSinkNode(&graph.sink);
        EXPECT_EQ(runFrame(next, async), "no exception");
        EXPECT_TRUE(graph.frameWhole());
        EXPECT_TRUE(next.flushGraph());
    }
}
