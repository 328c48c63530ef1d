#include "framework/tidewire/Controller.h"

#include <gtest/gtest.h>

#include <array>
#include <barrier>
#include <chrono>
#include <future>
#include <latch>
#include <limits>
#include <set>
#include <stdexcept>
#include <thread>

#include "framework/tidewire/ControllerImpl.h"
#include "framework/tidewire/tests/CancelRace.h"
#include "framework/tidewire/tests/GraphFixture.h"
#include "framework/tidewire/tests/TwoHostGraph.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/tests/Watchdog.h"

using namespace Qor;
using namespace Qor::Tidewire;
using tidewire_test::SliceNode;
using tidewire_test::SumNode;
using tidewire_test::thrownText;
using tidewire_test::TwoHostGraph;
using tidewire_test::runFrame;
using tidewire_test::stopTheRunAtItsFirstRow;

namespace {

class ControllerTest : public tidewire_test::GraphTest {};

// A controller whose polling sleeps are counted instead of slept.
class CountingController : public Controller {
public:
    void sleep(double seconds) override {
        ++sleeps;
        slept += seconds;
        std::this_thread::yield();
    }
    int sleeps = 0;
    double slept = 0.0;
};

// A controller that counts its polling sleeps, which it sleeps, and keeps the shortest asked.
class SleepCountingController : public Controller {
public:
    void sleep(double seconds) override {
        ++sleeps;
        if (seconds < shortest.load()) shortest.store(seconds);
        Controller::sleep(seconds);
    }
    std::atomic<int> sleeps{0};
    std::atomic<double> shortest{1e9};
};

// Links producer's output to the consumer's input number i.
void link(SumNode& producer, SumNode& consumer, int i) { Connect(producer.out, *consumer.ins[i]); }

// The result the sink holds after a run.
int result(SumNode& sink) { return *static_cast<const int*>(sink.out.data()); }

// Where a node's hook holds its run: it says it started, then waits until the test releases it.
struct Gate {
    std::latch started{1};
    std::latch release{1};
    void hold() {
        started.count_down();
        release.wait();
    }
};

}  // namespace

TEST_F(ControllerTest, SynchronousRunOfAChain) {
    SumNode source("source");           // 1
    SumNode filter("filter", 1, 10);    // 11
    SumNode sink("sink", 2, 100);       // 100 + 11 + 1 from a second source
    SumNode second("second");
    link(source, filter, 0);
    link(filter, sink, 0);
    link(second, sink, 1);
    Controller controller;
    for (Node* n : {static_cast<Node*>(&source), static_cast<Node*>(&filter), static_cast<Node*>(&sink),
                    static_cast<Node*>(&second)})
        EXPECT_TRUE(controller.addNode(n));
    EXPECT_EQ(source.controller(), &controller);
    controller.setSinkNode(&sink);
    controller.process();
    EXPECT_EQ(result(sink), 112);
    EXPECT_EQ(controller.controllerStatus(), Controller::Idle);
    // The producers handed their values on (no cache) and ran once each.
    EXPECT_FALSE(filter.out.hasData());
    EXPECT_EQ(source.runs + filter.runs + second.runs + sink.runs, 4);

    // The sink now holds a result of its own: a second run does nothing.
    controller.process();
    EXPECT_EQ(sink.runs, 1);
    EXPECT_TRUE(controller.flushGraph());
    EXPECT_FALSE(sink.out.hasData());
    controller.process();
    EXPECT_EQ(sink.runs, 2);
    EXPECT_EQ(result(sink), 112);
}

TEST_F(ControllerTest, ACachedProducerIsNotVisited) {
    SumNode source("source");
    SumNode filter("filter", 1, 10);
    SumNode sink("sink", 1);
    link(source, filter, 0);
    link(filter, sink, 0);
    filter.out.setData(QOR_NEW int(40));
    Controller controller;
    controller.setSinkNode(&sink);
    controller.process();
    EXPECT_EQ(source.runs, 0);
    EXPECT_EQ(filter.runs, 0);
    EXPECT_EQ(result(sink), 41);
}

TEST_F(ControllerTest, RunFailures) {
    Controller controller;
    EXPECT_EQ(thrownText([&] { controller.process(); }), "pSink");
    EXPECT_EQ(controller.controllerStatus(), Controller::Idle);

    // An input without producer.
    SumNode sink("sink", 1);
    controller.setSinkNode(&sink);
    EXPECT_EQ(thrownText([&] { controller.process(); }), "producerOutput");
    EXPECT_EQ(controller.controllerStatus(), Controller::Idle);

    // A producer output that belongs to no node.
    ConstOutput<int> orphan(QorString("orphan"), nullptr);
    Connect(orphan, *sink.ins[0]);
    EXPECT_EQ(thrownText([&] { controller.process(); }), "producer");
    EXPECT_EQ(controller.controllerStatus(), Controller::Idle);
}

TEST_F(ControllerTest, ANodeThatThrewFailsEveryRunUntilFlushed) {
    // The failing node is the sink itself, or a producer in the middle of a chain.
    for (const bool failingSink : {true, false}) {
        SCOPED_TRACE(failingSink ? "sink" : "producer");
        SumNode source("source");
        SumNode filter("filter", 1, 10);
        SumNode sink("sink", 1, 100);
        link(source, filter, 0);
        link(filter, sink, 0);
        SumNode& failing = failingSink ? sink : filter;
        bool fail = true;
        failing.hook = [&] {
            if (fail) throw LogicalException(__FILE__, __LINE__, "broken");
        };
        Controller controller;
        for (SumNode* n : {&source, &filter, &sink}) controller.addNode(n);
        controller.setSinkNode(&sink);
        EXPECT_EQ(thrownText([&] { controller.process(); }), "broken");
        EXPECT_TRUE(failing.isProcessing());
        EXPECT_TRUE(failing.hasFailed());
        EXPECT_EQ(controller.controllerStatus(), Controller::Idle);

        // Still marked: a rerun without a flush says that it cannot produce its result, naming
        // the node, and runs nothing.
        fail = false;
        const std::string id = failing.debugId().c_str();
        for (int rerun = 0; rerun < 2; ++rerun)
            EXPECT_EQ(thrownText([&] { controller.process(); }),
                      "the node " + id + " failed in an earlier run and has not been flushed since");
        EXPECT_EQ(failing.runs, 0);
        EXPECT_FALSE(sink.out.hasData());
        EXPECT_EQ(controller.controllerStatus(), Controller::Idle);

        // Flushing clears the mark; the next run works.
        EXPECT_TRUE(controller.flushGraph());
        EXPECT_FALSE(failing.isProcessing());
        EXPECT_FALSE(failing.hasFailed());
        controller.process();
        EXPECT_EQ(sink.runs, 1);
        EXPECT_EQ(result(sink), 111);
    }
}

TEST_F(ControllerTest, GraphEditsAndCallbackOnlyWhenIdle) {
    CountingController controller;
    SumNode a("a");
    SumNode b("b");
    EXPECT_TRUE(controller.addNode(&a));
    EXPECT_TRUE(controller.addNode(&b));
    EXPECT_TRUE(controller.removeNode(&a));
    EXPECT_FALSE(controller.removeNode(&a));
    EXPECT_EQ(a.controller(), &controller);
    EXPECT_EQ(std::distance(controller.nodesBegin(), controller.nodesEnd()), 1);

    // During a run (status Processing) every edit is refused.
    Gate gate;
    b.hook = [&] { gate.hold(); };
    controller.setSinkNode(&b);
    controller.processAsync();
    gate.started.wait();
    EXPECT_EQ(controller.controllerStatus(), Controller::Processing);
    EXPECT_FALSE(controller.addNode(&a));
    EXPECT_FALSE(controller.removeNode(&b));
    EXPECT_FALSE(controller.removeAllNodes());
    EXPECT_FALSE(controller.registerProcessingCompletedCallback(nullptr, nullptr));
    gate.release.count_down();
    EXPECT_TRUE(controller.wait(1e9, 0.001));
    EXPECT_EQ(b.runs, 1);
    EXPECT_TRUE(controller.removeAllNodes());
    EXPECT_EQ(controller.nodesBegin(), controller.nodesEnd());
}

TEST_F(ControllerTest, FindUnconnectedNodes) {
    SumNode source("source");
    SumNode filter("filter", 1);
    SumNode sink("sink", 2);
    link(source, filter, 0);
    link(filter, sink, 0);
    Controller controller;
    controller.addNode(&source);
    controller.addNode(&filter);
    controller.addNode(&sink);
    const Controller::NodeList unconnected = controller.findUnconnectedNodes();
    // The sink has both an unlinked output and an unlinked input: listed once.
    ASSERT_EQ(unconnected.size(), 1u);
    EXPECT_EQ(unconnected[0], &sink);
}

TEST_F(ControllerTest, AsynchronousRunCompletesAndCallsBack) {
    SumNode source("source");
    SumNode sink("sink", 1);
    link(source, sink, 0);
    CountingController controller;
    controller.addNode(&source);
    controller.addNode(&sink);
    controller.setSinkNode(&sink);
    std::promise<std::thread::id> called;
    auto callback = [](void* user) {
        static_cast<std::promise<std::thread::id>*>(user)->set_value(std::this_thread::get_id());
        return true;
    };
    ASSERT_TRUE(controller.registerProcessingCompletedCallback(callback, &called));
    controller.processAsync();
    // The callback runs on the task thread when the run completes.
    std::thread::id taskThread = called.get_future().get();
    EXPECT_TRUE(controller.wait(1e9, 0.001));
    EXPECT_EQ(controller.controllerStatus(), Controller::Idle);
    EXPECT_EQ(result(sink), 2);
    EXPECT_NE(taskThread, std::this_thread::get_id());
    EXPECT_NO_THROW(controller.checkException());
}

TEST_F(ControllerTest, AnAsynchronousFailureIsRaisedByTheWaitThatEndsItsRun) {
    struct Case {
        const char* what;
        std::function<void()> hook;
        std::string expected;
        // The framework kind the raised exception shares: kept, or a CPURuntimeException of
        // condition 6 standing for another exception.
        bool foreign;
    };
    const Case cases[] = {
        {"framework exception", [] { throw ResourceException(__FILE__, __LINE__, "no device"); },
         "ResourceException", false},
        {"standard exception", [] { throw std::runtime_error("disk full while reading tile 17"); },
         "CPURuntimeException: condition 6: disk full while reading tile 17", true},
        {"other object", [] { throw 42; }, "CPURuntimeException: condition 6", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SumNode sink("sink");
        sink.hook = c.hook;
        CountingController controller;
        controller.setSinkNode(&sink);
        controller.processAsync();
        try {
            controller.wait(1e9, 0.001);
            ADD_FAILURE() << "the wait that ends the run must raise its failure";
        } catch (const SharedException& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
            const auto* runtime = dynamic_cast<const CPURuntimeException*>(e.shared().get());
            EXPECT_EQ(runtime != nullptr, c.foreign);
            if (runtime != nullptr) {
                EXPECT_EQ(runtime->condition(), CPURuntimeException::kForeignException);
            }
        }
        EXPECT_EQ(controller.controllerStatus(), Controller::Idle);
        // Raised once: asking again, or waiting again, finds nothing.
        EXPECT_NO_THROW(controller.checkException());
        EXPECT_TRUE(controller.wait(1e9, 0.001));
        sink.flush();
    }

    // An asynchronous run without a sink: its wait raises "pSink".
    CountingController controller;
    controller.processAsync();
    EXPECT_NE(thrownText([&] { controller.wait(1e9, 0.001); }).find("pSink"), std::string::npos);
}

TEST_F(ControllerTest, AFailedRunIsReportedByItsOwnCallsNeverByALaterRun) {
    SumNode failing("failing");
    failing.hook = [] { throw LogicalException(__FILE__, __LINE__, "failure of run 1"); };
    SliceNode slices(4, 64);
    CountingController controller;
    controller.addNode(&failing);
    controller.addNode(&slices);
    // Starts an asynchronous run of the failing node and returns once it has ended (the
    // completion callback runs just before the run's status becomes Idle), without waiting.
    const auto runToTheEnd = [&] {
        std::promise<void> ended;
        controller.registerProcessingCompletedCallback(
            [](void* user) {
                static_cast<std::promise<void>*>(user)->set_value();
                return true;
            },
            &ended);
        controller.setSinkNode(&failing);
        controller.processAsync();
        ended.get_future().get();
        while (controller.controllerStatus() != Controller::Idle) std::this_thread::yield();
        controller.registerProcessingCompletedCallback(nullptr, nullptr);
    };

    // Run 1 fails on a task thread; nobody waits for it yet. A synchronous run of another sink
    // after a flush does all of its rows and raises nothing.
    runToTheEnd();
    EXPECT_TRUE(controller.flushGraph());
    controller.setSinkNode(&slices);
    EXPECT_NO_THROW(controller.process());
    std::vector<int> covered(64, 0);
    for (auto [begin, end] : slices.slices())
        for (uint64_t row = begin; row < end; ++row) ++covered[row];
    EXPECT_EQ(covered, std::vector<int>(64, 1));

    // The wait that ends run 1 raises run 1's failure.
    EXPECT_EQ(thrownText([&] { controller.wait(1e9, 0.001); }), "failure of run 1");

    // The next call that asks about a finished run's failure raises it, and its wait does not
    // raise it again.
    failing.flush();
    runToTheEnd();
    EXPECT_EQ(thrownText([&] { controller.checkException(); }), "failure of run 1");
    EXPECT_TRUE(controller.wait(1e9, 0.001));

    // A good asynchronous run after a failed one raises nothing.
    failing.flush();
    failing.hook = nullptr;
    controller.processAsync();
    EXPECT_TRUE(controller.wait(1e9, 0.001));
    EXPECT_EQ(failing.runs, 1);
}

TEST_F(ControllerTest, WaitTimesOutOnTheClock) {
    // A run that goes on until the test releases it.
    SumNode sink("sink");
    Gate gate;
    sink.hook = [&] { gate.hold(); };
    SleepCountingController controller;
    controller.setSinkNode(&sink);
    controller.processAsync();
    gate.started.wait();

    // Whatever the interval (none, shorter than a tick, short, longer than the time-out), a
    // wait of 0.2 s returns false once 0.2 s have passed, and every poll sleeps at least one
    // tick of the steady clock (a sleep of 0 would spin).
    for (const double interval : {0.0, 1e-12, 1e-6, 0.02, 10.0}) {
        SCOPED_TRACE(interval);
        controller.sleeps = 0;
        controller.shortest = 1e9;
        const auto before = std::chrono::steady_clock::now();
        EXPECT_FALSE(controller.wait(0.2, interval));
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
        EXPECT_GE(elapsed, 0.2);
        EXPECT_LT(elapsed, 1.5);
        EXPECT_GE(controller.sleeps.load(), 1);
        EXPECT_GE(controller.shortest.load(), 1e-9);
    }

    // The time-out counts the time the sleeps took: with an interval of 0.02 a wait of 0.05
    // sleeps three times at most (0.02, 0.02, then the 0.01 left).
    controller.sleeps = 0;
    EXPECT_FALSE(controller.wait(0.05, 0.02));
    EXPECT_GE(controller.sleeps.load(), 1);
    EXPECT_LE(controller.sleeps.load(), 3);

    gate.release.count_down();
    EXPECT_TRUE(controller.wait(1e9, 0.001));
    EXPECT_EQ(sink.runs, 1);
}

TEST_F(ControllerTest, CancellingARunSkipsTheRemainingProducersUntilWaitRecovers) {
    SumNode first("first");
    SumNode second("second");
    SumNode sink("sink", 2);
    link(first, sink, 0);
    link(second, sink, 1);
    CountingController controller;
    for (SumNode* n : {&first, &second, &sink}) controller.addNode(n);
    controller.setSinkNode(&sink);
    Gate gate;
    first.hook = [&] { gate.hold(); };
    controller.processAsync();
    gate.started.wait();
    controller.cancelProcess();
    EXPECT_EQ(controller.controllerStatus(), Controller::Cancelled);
    gate.release.count_down();
    // The wait that ends the run says it was cancelled, once.
    EXPECT_EQ(thrownText([&] { controller.wait(1e9, 0.001); }), "the run was cancelled");
    EXPECT_EQ(first.runs, 1);
    EXPECT_EQ(second.runs, 0);
    EXPECT_EQ(sink.runs, 0);
    // wait flushed the graph while recovering.
    EXPECT_FALSE(first.out.hasData());
    EXPECT_TRUE(controller.wait(1e9, 0.001));

    first.hook = nullptr;
    controller.process();
    EXPECT_EQ(sink.runs, 1);
    EXPECT_EQ(result(sink), 3);
}

TEST_F(ControllerTest, TwoAsynchronousRunsShareTheGraphThroughTheNodeLocks) {
    // Counts how many runners are inside one node at the same time.
    struct Occupancy {
        std::atomic<int> inside{0};
        std::atomic<int> most{0};
        void enter() {
            const int now = ++inside;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
        }
        void leave() { --inside; }
    };
    SumNode source("source");
    SumNode sink("sink", 1);
    link(source, sink, 0);
    Occupancy inSource;
    Occupancy inSink;
    Gate gate;
    std::atomic<bool> first{true};
    source.hook = [&] {
        inSource.enter();
        if (first.exchange(false)) {
            gate.hold();
        }
        inSource.leave();
    };
    sink.hook = [&] {
        inSink.enter();
        inSink.leave();
    };
    CountingController controller;
    controller.setSinkNode(&sink);
    std::atomic<int> completions{0};
    controller.registerProcessingCompletedCallback(
        [](void* user) {
            ++*static_cast<std::atomic<int>*>(user);
            return true;
        },
        &completions);
    controller.processAsync();
    controller.processAsync();
    gate.started.wait();
    // A second thread joins in (and may run the second task) while the first run is still
    // inside the source.
    std::thread helper([&] { controller.wait(1e9, 0.001); });
    gate.release.count_down();
    helper.join();
    EXPECT_TRUE(controller.wait(1e9, 0.001));
    EXPECT_EQ(completions.load(), 2);
    EXPECT_EQ(inSource.most.load(), 1);
    EXPECT_EQ(inSink.most.load(), 1);
    EXPECT_GE(sink.runs, 1);
    EXPECT_LE(sink.runs, 2);
    EXPECT_EQ(result(sink), 2);
    EXPECT_NO_THROW(controller.checkException());
    sink.flush();
    source.flush();
}

// Host threads, each with a controller of its own, each round starting a run, cancelling it
// and waiting: every wait ends within its time-out and recovers its controller, whatever the
// other threads' runs and waits do (a queued run that was cancelled takes no slot of the
// scheduler, nor does a wait). Bounded: a hang fails the test instead of hanging it.
TEST_F(ControllerTest, CancelledRunsOnFourThreadsEndWithinTheirTimeOuts) {
    constexpr int kThreads = 4, kRounds = 50;
    std::atomic<int> ended{0}, timedOut{0};
    {
        const test::Watchdog watchdog("4 threads x 50 cancelled runs", std::chrono::seconds(240));
        std::vector<std::thread> threads;
        std::latch start(kThreads);
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                SumNode source("source");
                SumNode sink("sink", 1);
                link(source, sink, 0);
                // Rows in slices: a run that a wait took for ended and that went on would meet
                // the next round's cancel in them.
                SliceNode rows(1, 64);
                source.hook = [&] { rows.controller()->processSlices(&rows); };
                Controller controller;
                controller.addNode(&rows);
                controller.addNode(&source);
                controller.addNode(&sink);
                controller.setSinkNode(&sink);
                start.arrive_and_wait();
                for (int round = 0; round < kRounds; ++round) {
                    controller.processAsync();
                    controller.cancelProcess();
                    // Ended: the run was cut short (the wait says so) or had finished already.
                    bool done = false;
                    const std::string text = thrownText([&] { done = controller.wait(10, 0.001); });
                    if (done || text == "the run was cancelled") {
                        ++ended;
                    } else {
                        ++timedOut;
                        EXPECT_EQ(text, "no exception");
                        thrownText([&] { controller.wait(std::numeric_limits<double>::infinity(), 0.001); });
                    }
                    EXPECT_TRUE(controller.flushGraph());
                }
                // Recovered: a run that is not cancelled gives its result.
                controller.processAsync();
                EXPECT_TRUE(controller.wait(60, 0.001));
                EXPECT_EQ(result(sink), 2);
            });
        }
        for (std::thread& thread : threads) thread.join();
    }
    EXPECT_EQ(ended.load(), kThreads * kRounds);
    EXPECT_EQ(timedOut.load(), 0);
}

// While another controller's run holds the scheduler's worker, a run of this controller stays
// queued: its wait times out, unless the run is cancelled, which the wait then withdraws (it
// never runs) and recovers from at once.
TEST_F(ControllerTest, AWaitOnACancelledQueuedRunEndsWhateverOtherControllersDo) {
    SumNode busy("busy");
    Gate gate;
    busy.hook = [&] { gate.hold(); };
    Controller other;
    other.setSinkNode(&busy);
    other.processAsync();
    gate.started.wait();

    SumNode sink("sink");
    Controller controller;
    controller.addNode(&sink);
    controller.setSinkNode(&sink);
    std::atomic<int> completions{0};
    controller.registerProcessingCompletedCallback(
        [](void* user) {
            ++*static_cast<std::atomic<int>*>(user);
            return true;
        },
        &completions);
    {
        const test::Watchdog watchdog("the wait on a cancelled queued run", std::chrono::seconds(120));
        controller.processAsync();
        EXPECT_FALSE(controller.wait(0.2, 0.01));
        controller.cancelProcess();
        EXPECT_EQ(thrownText([&] { controller.wait(10, 0.001); }), "the run was cancelled");
        EXPECT_EQ(controller.controllerStatus(), Controller::Idle);
        EXPECT_EQ(sink.runs, 0);
        // Recovered; this run is queued behind the busy one again and ends once it is let go.
        // The withdrawn one never runs: one completion only.
        controller.processAsync();
        gate.release.count_down();
        EXPECT_TRUE(controller.wait(60, 0.001));
        EXPECT_TRUE(other.wait(60, 0.001));
    }
    EXPECT_EQ(sink.runs, 1);
    EXPECT_EQ(completions.load(), 1);
    EXPECT_EQ(busy.runs, 1);
}

// A flush from another thread while a run goes on, asynchronous or synchronous, also one that
// was cancelled and has not ended, is refused and changes nothing: the run ends as it would have.
TEST_F(ControllerTest, AFlushDuringARunIsRefused) {
    struct Case {
        const char* what;
        bool async;
        bool cancel;
    };
    const Case cases[] = {{"asynchronous, running", true, false},
                          {"asynchronous, cancelled", true, true},
                          {"synchronous, running", false, false},
                          {"synchronous, cancelled", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SumNode first("first");
        SumNode second("second");
        SumNode sink("sink", 2);
        SumNode cached("cached");  // holds a value a flush would drop
        link(first, sink, 0);
        link(second, sink, 1);
        CountingController controller;
        for (SumNode* n : {&first, &second, &sink, &cached}) controller.addNode(n);
        controller.setSinkNode(&sink);
        Gate gate;
        first.hook = [&] { gate.hold(); };
        cached.out.setData(QOR_NEW int(40));
        std::string raised;
        std::thread synchronous;
        if (c.async) {
            controller.processAsync();
        } else {
            synchronous = std::thread([&] { raised = thrownText([&] { controller.process(); }); });
        }
        gate.started.wait();
        if (c.cancel) controller.cancelProcess();
        EXPECT_FALSE(controller.flushGraph());
        EXPECT_TRUE(cached.out.hasData());
        EXPECT_EQ(controller.controllerStatus(), c.cancel ? Controller::Cancelled : Controller::Processing);
        gate.release.count_down();
        if (c.async) {
            raised = thrownText([&] { EXPECT_TRUE(controller.wait(60, 0.001)); });
        } else {
            synchronous.join();
        }
        EXPECT_EQ(raised, c.cancel ? "the run was cancelled" : "no exception");
        EXPECT_EQ(first.runs, 1);
        EXPECT_EQ(second.runs, c.cancel ? 0 : 1);
        EXPECT_EQ(sink.runs, c.cancel ? 0 : 1);
        if (!c.cancel) {
            EXPECT_EQ(result(sink), 3);
        }
        EXPECT_TRUE(controller.flushGraph());
        EXPECT_FALSE(cached.out.hasData());
        EXPECT_FALSE(sink.out.hasData());
    }
}

// --- slices ---------------------------------------------------------------------------------

TEST_F(ControllerTest, SlicesCoverEveryRowOnce) {
    struct Case {
        uint64_t width, height, minimumGrain, sliceMultiple;
    };
    const Case cases[] = {
        {1, 1000, 1, 1},
        {1000, 64, 4096, 4},  // grain 4 rows: slices of 4 rows or whole multiples of them
        {3, 17, 2, 1},        // grain below one row counts as one row
    };
    const uint64_t saved = Controller::getMinimumGrainSize();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        Controller::setMinimumGrainSize(c.minimumGrain);
        SliceNode node(c.width, c.height);
        Controller controller;
        controller.addNode(&node);
        controller.setSinkNode(&node);
        controller.process();
        std::vector<int> covered(c.height, 0);
        for (auto [begin, end] : node.slices()) {
            ASSERT_LT(begin, end);
            ASSERT_LE(end, c.height);
            EXPECT_EQ((end - begin) % c.sliceMultiple, 0u);
            for (uint64_t row = begin; row < end; ++row) ++covered[row];
        }
        for (int n : covered) EXPECT_EQ(n, 1);
    }
    Controller::setMinimumGrainSize(4096);
    SliceNode four(1000, 4);  // one grain: never split
    Controller controller;
    controller.addNode(&four);
    controller.processSlices(&four);
    EXPECT_EQ(four.slices(), (std::vector<std::pair<uint64_t, uint64_t>>{{0, 4}}));
    Controller::setMinimumGrainSize(saved);
    EXPECT_EQ(Controller::getMinimumGrainSize(), saved);
}

TEST_F(ControllerTest, EmptyRangesAndSingleThreadMode) {
    Controller controller;
    SliceNode none(10, 0);
    SliceNode noWidth(0, 10);
    controller.addNode(&none);
    controller.addNode(&noWidth);
    EXPECT_NO_THROW(controller.processSlices(&none));
    EXPECT_NO_THROW(controller.processSlices(&noWidth));
    EXPECT_TRUE(none.slices().empty());
    EXPECT_TRUE(noWidth.slices().empty());

    SliceNode seven(1, 7);
    controller.addNode(&seven);
    controller.setSingleThreadMode(true);
    std::thread::id thread;
    seven.onSlice = [&](uint64_t, uint64_t) { thread = std::this_thread::get_id(); };
    controller.processSlices(&seven);
    EXPECT_EQ(seven.slices(), (std::vector<std::pair<uint64_t, uint64_t>>{{0, 7}}));
    EXPECT_EQ(thread, std::this_thread::get_id());
}

TEST_F(ControllerTest, AThrowingSliceReachesTheCaller) {
    SliceNode node(1, 256);
    bool fail = true;
    node.onSlice = [&](uint64_t begin, uint64_t end) {
        if (fail && begin <= 100 && 100 < end) throw ParameterException(__FILE__, __LINE__, "row 100");
    };
    CountingController controller;
    controller.addNode(&node);
    controller.setSinkNode(&node);
    try {
        controller.process();
        ADD_FAILURE() << "the slice's exception must reach the caller";
    } catch (const SharedException& e) {
        const auto* shared = dynamic_cast<const ParameterException*>(e.shared().get());
        ASSERT_NE(shared, nullptr);
        EXPECT_EQ(shared->text(), "row 100");
    }
    EXPECT_EQ(controller.controllerStatus(), Controller::Idle);
    EXPECT_NO_THROW(controller.checkException());  // rethrown once, then gone
    EXPECT_TRUE(node.isProcessing());               // marked until flushed
    EXPECT_TRUE(controller.flushGraph());
    EXPECT_FALSE(node.isProcessing());
    // The next runs: ASynchronousRunRecoversItsControllerByItself.
}

// A synchronous run that met a failed slice or a cancel recovers its controller when it ends:
// after a flush the next run does every row, without a wait. Other rows of the table: the
// failure, or the cancel, is raised by the run it belongs to, once.
TEST_F(ControllerTest, ASynchronousRunRecoversItsControllerByItself) {
    struct Case {
        const char* what;
        bool failSlice;    // else the first node cancels the run from inside it
        const char* raised;
    };
    const Case cases[] = {{"a failed slice", true, "row 0"}, {"a cancel", false, "the run was cancelled"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SliceNode slices(1, 64);
        SumNode first("first");
        CountingController controller;
        controller.addNode(&slices);
        controller.addNode(&first);
        bool fail = c.failSlice;
        slices.onSlice = [&](uint64_t begin, uint64_t) {
            if (fail && begin == 0) throw ParameterException(__FILE__, __LINE__, "row 0");
        };
        first.hook = [&] { controller.cancelProcess(); };
        controller.setSinkNode(c.failSlice ? static_cast<Node*>(&slices) : &first);
        EXPECT_EQ(thrownText([&] { controller.process(); }), c.raised);
        EXPECT_EQ(controller.controllerStatus(), Controller::Idle);
        EXPECT_NO_THROW(controller.checkException());

        // Twice: each run after a flush does all of its rows once.
        fail = false;
        first.hook = nullptr;
        controller.setSinkNode(&slices);
        for (int run = 0; run < 2; ++run) {
            EXPECT_TRUE(controller.flushGraph());
            const size_t before = slices.slices().size();
            EXPECT_NO_THROW(controller.process());
            std::vector<int> covered(64, 0);
            const auto done = slices.slices();
            for (size_t i = before; i < done.size(); ++i)
                for (uint64_t row = done[i].first; row < done[i].second; ++row) ++covered[row];
            EXPECT_EQ(covered, std::vector<int>(64, 1)) << "run " << run;
        }
    }
}

// A synchronous host whose cancel lands between two frames or during one: the frame the cancel
// cut short says so, once, and leaves nothing a later frame takes for its result; a cancel that
// met no frame is undone by the next frame or flush. Each frame after it does every row.
TEST_F(ControllerTest, ASynchronousHostHearsOfACancelOnceAndGoesOn) {
    struct Case {
        const char* what;
        bool duringFrame;  // else between two frames
        bool flush;        // the host flushes before the next frame
    };
    const Case cases[] = {{"between frames", false, false},
                          {"between frames, then a flush", false, true},
                          {"during a frame", true, false},
                          {"during a frame, then a flush", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SliceNode rows(1, 64);
        SumNode cached("cached");  // a value the frames keep, unless a cut frame drops it
        Controller controller;
        controller.addNode(&rows);
        controller.addNode(&cached);
        controller.setSinkNode(&rows);
        cached.out.setData(QOR_NEW int(7));
        std::atomic<uint64_t> done{0};
        const auto rowsOf = [&](std::size_t from) {
            std::vector<int> covered(64, 0);
            const auto slices = rows.slices();
            for (std::size_t i = from; i < slices.size(); ++i)
                for (uint64_t row = slices[i].first; row < slices[i].second; ++row) ++covered[row];
            return covered;
        };
        EXPECT_NO_THROW(controller.process());
        if (c.duringFrame) {
            // Past row 28 the host's other thread cancels; the rows not yet started are skipped.
            rows.onSlice = [&](uint64_t begin, uint64_t end) {
                if ((done += end - begin) >= 28) controller.cancelProcess();
            };
            const std::size_t before = rows.slices().size();
            EXPECT_EQ(thrownText([&] { controller.process(); }), "the run was cancelled");
            EXPECT_NE(rowsOf(before), std::vector<int>(64, 1));
            EXPECT_FALSE(cached.out.hasData());
            rows.onSlice = nullptr;
        } else {
            controller.cancelProcess();
        }
        EXPECT_EQ(controller.controllerStatus(), c.duringFrame ? Controller::Idle : Controller::Cancelled);
        if (c.flush) {
            EXPECT_TRUE(controller.flushGraph());
        }
        for (int frame = 0; frame < 2; ++frame) {
            const std::size_t before = rows.slices().size();
            EXPECT_NO_THROW(controller.process()) << "frame " << frame;
            EXPECT_EQ(rowsOf(before), std::vector<int>(64, 1)) << "frame " << frame;
        }
        EXPECT_EQ(cached.out.hasData(), !c.duringFrame && !c.flush);
        EXPECT_TRUE(controller.wait(0.0, 0.0));
    }
}

// The wait of an asynchronous run says whether a cancel cut it short, once: also when the run was
// started again after the cancel without a wait between. The second run, started after the
// cancel, is not cut by it: it runs after the first has ended and its values are flushed, and makes
// the whole frame. A cancel that came after the run had ended cancelled nothing: its output stays.
TEST_F(ControllerTest, AWaitSaysWhetherACancelCutItsRunShort) {
    SumNode first("first");
    SumNode sink("sink", 1);
    link(first, sink, 0);
    Controller controller;
    controller.addNode(&first);
    controller.addNode(&sink);
    controller.setSinkNode(&sink);
    {
        Gate gate;
        std::atomic<bool> hold{true};
        first.hook = [&] {
            if (hold.exchange(false)) gate.hold();
        };
        controller.processAsync();
        gate.started.wait();
        controller.cancelProcess();
        controller.processAsync();
        gate.release.count_down();
        EXPECT_EQ(thrownText([&] { controller.wait(60, 0.001); }), "the run was cancelled");
        ASSERT_TRUE(sink.out.hasData());
        EXPECT_EQ(result(sink), 2);
        EXPECT_EQ(first.runs, 2);
        first.hook = nullptr;
    }
    EXPECT_NO_THROW(EXPECT_TRUE(controller.wait(60, 0.001)));
    EXPECT_TRUE(controller.flushGraph());
    controller.processAsync();
    EXPECT_NO_THROW(EXPECT_TRUE(controller.wait(60, 0.001)));
    EXPECT_EQ(result(sink), 2);

    // Cancelled once the run had produced its output (its completion callback ran).
    EXPECT_TRUE(controller.flushGraph());
    std::latch completed(1);
    controller.registerProcessingCompletedCallback(
        [](void* user) {
            static_cast<std::latch*>(user)->count_down();
            return true;
        },
        &completed);
    controller.processAsync();
    completed.wait();
    controller.cancelProcess();
    EXPECT_NO_THROW(EXPECT_TRUE(controller.wait(60, 0.001)));
    ASSERT_TRUE(sink.out.hasData());
    EXPECT_EQ(result(sink), 2);
    EXPECT_TRUE(controller.flushGraph());
}

namespace {

// The graph of the cancel races: a controller over a node of 64 rows in slices.
struct RowsGraph {
    RowsGraph() {
        rows.onSlice = [this](uint64_t begin, uint64_t end) {
            if (onSlice) onSlice(end - begin);
        };
        controller.addNode(&rows);
        controller.setSinkNode(&rows);
    }
    void prepare() { rows.forgetSlices(); }
    bool whole() const { return tidewire_test::eachRowOnce(rows.slices(), 64); }
    uint64_t rowCount() const { return 64; }
    SliceNode rows{1, 64};
    tidewire_test::HoldableController<Controller> controller;
    std::function<void(uint64_t)> onSlice;
};

std::unique_ptr<RowsGraph> makeRowsGraph() { return std::make_unique<RowsGraph>(); }

}  // namespace

// Eight host pairs, each with a controller of its own over a node of 64 rows in slices: one
// thread runs the graph while the other cancels it, 500 rounds, freely or with the canceller
// held between its two steps while the run starts. A cancel falls before the run (undone: the
// run does every row and raises nothing) or in it (the run raises the cancel, once): never a run
// that returns normally without all its rows, nor a refusal that names an earlier run.
TEST_F(ControllerTest, ARunAndACancelOnTwoThreadsFallInOneOrder) {
    constexpr int kPairs = 8, kRounds = 500;
    for (const tidewire_test::CancelRaceCase& c : tidewire_test::kCancelRaceCases) {
        SCOPED_TRACE(c.what);
        const auto counts = tidewire_test::runCancelRace<RowsGraph>(c, kPairs, kRounds, makeRowsGraph);
        tidewire_test::expectEveryRunWholeOrCancelled(counts, kPairs * kRounds);
    }
}

// A Stop pressed as a frame finishes, the host starting the next frame at once: four host pairs,
// 500 rounds, freely or with the canceller held between its steps from the last row of the run
// into the next run. The cancel falls in the run it met (raised once), or after it: the next run
// is whole or raises it once. Never a next run cut short that returns normally, nor a refusal.
TEST_F(ControllerTest, AStopAsARunEndsNeverCutsTheNextRunShort) {
    constexpr int kPairs = 4, kRounds = 500;
    for (const tidewire_test::CancelRaceCase& c : tidewire_test::kCancelRaceCases) {
        SCOPED_TRACE(c.what);
        const auto counts = tidewire_test::runStopAsARunEnds<RowsGraph>(c, kPairs, kRounds, makeRowsGraph);
        tidewire_test::expectEveryRunWholeOrCancelled(counts, 2 * kPairs * kRounds);
    }
}

// Eight threads cancelling one controller at each of 5,000 runs, while the host flushes the graph
// and runs it, freely or with one canceller held between its steps: every run whole or raising
// the cancel once, every flush taken, no refusal naming an earlier run.
TEST_F(ControllerTest, EightCancellersBesideRunsNeverCutARunShort) {
    constexpr int kCancellers = 8, kRuns = 5000;
    for (const tidewire_test::CancelRaceCase& c : tidewire_test::kCancelRaceCases) {
        SCOPED_TRACE(c.what);
        const auto counts = tidewire_test::runManyCancellers<RowsGraph>(c, kCancellers, kRuns, makeRowsGraph);
        tidewire_test::expectEveryRunWholeOrCancelled(counts, kRuns);
    }
}

// Two host threads run one graph at once and a cancel meets the runs: the run that ends first
// leaves the status and the closing flush to the other, which then says it was cut short too and
// flushes the graph after both (a flush of the first's would take the second's values from under
// it). Neither returns normally without its frame, and the run after them is whole. The second
// run is started while the first is held in its source; where it has got to when the cancel comes
// falls differently each round.
TEST_F(ControllerTest, TwoRunsOfOneGraphBothEndTheCancelThatMetThem) {
    constexpr int kRounds = 200;
    SumNode source("source");
    SumNode sink("sink", 1, 100);
    link(source, sink, 0);
    Controller controller;
    controller.addNode(&source);
    controller.addNode(&sink);
    controller.setSinkNode(&sink);
    const auto frameWhole = [&] { return sink.out.hasData() && result(sink) == 101; };
    tidewire_test::RaceTally tally;
    const test::Watchdog watchdog("two runs of one graph and a cancel", std::chrono::seconds(240));
    std::atomic<int> spin{0};
    for (int r = 0; r < kRounds; ++r) {
        const std::string at = "round " + std::to_string(r) + ": ";
        Gate gate;
        std::atomic<bool> held{true};
        source.hook = [&] {
            if (held.exchange(false)) gate.hold();
        };
        std::string firstText, secondText;
        std::thread firstHost([&] { firstText = thrownText([&] { controller.process(); }); });
        gate.started.wait();
        std::latch secondCalling(1);
        std::thread secondHost([&] {
            secondCalling.count_down();
            secondText = thrownText([&] { controller.process(); });
        });
        secondCalling.wait();
        // A little later each round (a short spin, which keeps the thread on its core).
        for (int i = 0; i < (r % 32) * 64; ++i) spin.fetch_add(1, std::memory_order_relaxed);
        controller.cancelProcess();
        gate.release.count_down();
        firstHost.join();
        secondHost.join();
        // The first run was held when the cancel came: it raises it.
        EXPECT_EQ(firstText, "the run was cancelled") << at;
        tally.run(at + "the second run", secondText, frameWhole());
        source.hook = nullptr;
        EXPECT_TRUE(controller.flushGraph()) << at;
        const std::string after = thrownText([&] { controller.process(); });
        tally.quiet(at + "the run after them", after, frameWhole());
        EXPECT_TRUE(controller.flushGraph()) << at;
    }
    const tidewire_test::CancelRaceCounts counts = tally.counts();
    EXPECT_EQ(counts.failed, 0) << [&] {
        std::string all;
        for (const std::string& f : counts.failures) all += f + "\n";
        return all;
    }();
}

namespace {

struct TwoHostCase {
    const char* what;
    bool async;  // processAsync and wait, else process
    std::chrono::microseconds hold;  // how long the source's flush takes
};

// What the rounds of a two-host race came to, beside the runs' tally.
struct TwoHostCounts {
    tidewire_test::CancelRaceCounts runs;
    int flushBesideFlush = 0, flushBesideRun = 0, editBesideFlush = 0;
    int secondFlushesTaken = 0, secondEditsTaken = 0;
};

// Two host threads on one controller, `rounds` rounds. The first runs a frame (process, or
// processAsync and wait) and is stopped as its last row starts (a third thread cancels, a little
// later each round; in three rounds of four the run's last row goes on until the cancel has come).
// The second starts as soon as the first's closing flush begins (the flush that ends the cut run:
// process's, or the recovery of wait), or else once the first has its frame: it flushes the graph,
// adds the spare node and runs the next frame, the three steps in turn coming first (a run that
// comes first is not flushed before, nor after: its frame must stay). The first run is whole
// or raises the cancel; the second's frame is still whole when the round ends, unless the run
// raised the cancel; every round ends with a quiet flush and run.
TwoHostCounts runTwoHostsBesideAClosingFlush(const TwoHostCase& c, int rounds) {
    const test::Watchdog watchdog(std::string("two hosts beside a closing flush, ") + c.what,
                                  std::chrono::seconds(240));
    TwoHostGraph graph;
    auto& controller = graph.controller;
    graph.source.holdFor = c.hold;
    const auto runFrame = [&] {
        return thrownText([&] {
            if (c.async) {
                controller.processAsync();
                controller.wait(1e9, 1e-4);
            } else {
                controller.process();
            }
        });
    };
    // The closing flush of the first host's run is made on its own thread (process), or on its
    // task's (processAsync): on any thread but the second host's.
    std::atomic<std::thread::id> secondThread{};
    std::atomic<bool> firstCalling{false}, firstReachedSink{false};
    std::atomic<uint64_t> rowsStarted{0};
    tidewire_test::Signal stop, secondGo;
    graph.sink.onProcess = [&] {
        if (firstCalling.load()) firstReachedSink.store(true);
    };
    // In three rounds of four the last row goes on until the cancel has returned, so that the
    // Stop cuts the run short; in the fourth it lands where it falls.
    std::atomic<bool> cancelReturned{false};
    std::atomic<int> currentRound{0};
    graph.sink.onSlice = [&](uint64_t rows) {
        if (!firstCalling.load() || rowsStarted.fetch_add(rows) + rows < TwoHostGraph::kRows) return;
        stop.set();
        if (currentRound.load() % 4 != 0) cancelReturned.wait(false);
    };
    graph.source.onFlush = [&] {
        if (std::this_thread::get_id() != secondThread.load() && firstCalling.load() && firstReachedSink.load())
            secondGo.set();
    };

    tidewire_test::RaceTally tally;
    TwoHostCounts counts;
    std::string secondText;
    std::atomic<int> flushesTaken{0}, editsTaken{0};
    std::barrier<> round(3);
    std::atomic<int> spin{0};
    std::thread canceller([&] {
        for (int r = 0; r < rounds; ++r) {
            round.arrive_and_wait();
            stop.wait();
            // A little later each round: a short spin, which keeps the thread on its core.
            for (int i = 0; i < (r % 16) * 64; ++i) spin.fetch_add(1, std::memory_order_relaxed);
            controller.cancelProcess();
            cancelReturned.store(true);
            cancelReturned.notify_all();
            round.arrive_and_wait();
        }
    });
    std::thread second([&] {
        secondThread.store(std::this_thread::get_id());
        for (int r = 0; r < rounds; ++r) {
            round.arrive_and_wait();
            secondGo.wait();
            const auto flush = [&] { flushesTaken += controller.flushGraph(); };
            const auto edit = [&] { editsTaken += controller.addNode(&graph.spare); };
            // Each step in turn comes first, where the closing flush is most likely to meet it.
            switch (r % 3) {
                case 0:
                    flush();
                    edit();
                    secondText = runFrame();
                    break;
                case 1:
                    edit();
                    flush();
                    secondText = runFrame();
                    break;
                default:
                    secondText = runFrame();
                    edit();
                    break;
            }
            round.arrive_and_wait();
        }
    });
    for (int r = 0; r < rounds; ++r) {
        const std::string at = "round " + std::to_string(r) + ": ";
        currentRound.store(r);
        round.arrive_and_wait();
        firstCalling.store(true);
        const std::string firstText = runFrame();
        firstCalling.store(false);
        // Read only when the run returned normally: the second host starts only after that.
        const bool firstWhole = firstText == "no exception" && graph.frameWhole();
        // A run that never reached its last row (a failure) still lets the cancel come.
        stop.set();
        secondGo.set();
        round.arrive_and_wait();
        tally.run(at + "the run the Stop met", firstText, firstWhole);
        tally.run(at + "the second host's run", secondText, graph.frameWhole());
        // The round is over: the spare node goes, and a quiet run after a flush is whole.
        if (!controller.flushGraph()) tally.failure(at + "the flush after the round was refused");
        while (controller.removeNode(&graph.spare)) {
        }
        const std::string after = runFrame();
        tally.quiet(at + "the run after the round", after, graph.frameWhole());
        // The next round's first run makes its frame anew.
        if (!controller.flushGraph()) tally.failure(at + "the flush after the quiet run was refused");
        firstReachedSink.store(false);
        rowsStarted.store(0);
        cancelReturned.store(false);
        stop.reset();
        secondGo.reset();
    }
    canceller.join();
    second.join();
    counts.runs = tally.counts();
    counts.flushBesideFlush = graph.flushBesideFlush.load();
    counts.flushBesideRun = graph.flushBesideRun.load();
    counts.editBesideFlush = graph.editBesideFlush.load();
    counts.secondFlushesTaken = flushesTaken.load();
    counts.secondEditsTaken = editsTaken.load();
    return counts;
}

}  // namespace

// Two host threads on one controller: a render thread runs a frame and is stopped as it ends,
// while the interface thread flushes the graph, edits it and runs the next frame at once, with
// the closing flush of the stopped run taking 0, 30 or 300 us (nodes that let go of large
// images), 500 rounds each, synchronously and asynchronously. While that flush goes on, the
// other thread's flush and edit are refused and its run waits for the flush to end: no flush
// beside a flush or a run, no edit beside a flush, and every run whole or raising the cancel
// (never one that returns normally without its frame, nor a failure of a value taken from it).
TEST_F(ControllerTest, AClosingFlushMeetsNoFlushEditOrRunOfAnotherHost) {
    constexpr int kRounds = 500;
    using std::chrono::microseconds;
    const TwoHostCase cases[] = {
        {"synchronous, a flush of 0 us", false, microseconds(0)},
        {"synchronous, a flush of 30 us", false, microseconds(30)},
        {"synchronous, a flush of 300 us", false, microseconds(300)},
        {"asynchronous, a flush of 0 us", true, microseconds(0)},
        {"asynchronous, a flush of 30 us", true, microseconds(30)},
        {"asynchronous, a flush of 300 us", true, microseconds(300)},
    };
    for (const TwoHostCase& c : cases) {
        SCOPED_TRACE(c.what);
        const TwoHostCounts counts = runTwoHostsBesideAClosingFlush(c, kRounds);
        const std::string figures = "flushes of the second host taken " + std::to_string(counts.secondFlushesTaken) +
                                    ", its edits taken " + std::to_string(counts.secondEditsTaken);
        EXPECT_EQ(counts.flushBesideFlush, 0) << figures;
        EXPECT_EQ(counts.flushBesideRun, 0) << figures;
        EXPECT_EQ(counts.editBesideFlush, 0) << figures;
        tidewire_test::expectEveryRunWholeOrCancelled(counts.runs, 2 * kRounds);
    }
}

namespace {

struct PostedFlushCase {
    const char* what;
    std::chrono::microseconds callback;  // how long the completion callback goes on after its post
    std::chrono::microseconds hold;      // how long the source's flush takes
    bool nextFrame;                      // the callback starts the next frame before it posts
    bool interfaceRuns = false;          // on the post the interface thread runs a frame, not a flush
    bool untilItsRunStarts = false;      // the callback returns once the interface's run has started
};

// What the completion callback of the stopped run does: it starts the next frame (when asked),
// posts "frame ended" to the interface thread, and goes on a while.
struct CallbackPost {
    Controller* controller = nullptr;
    const PostedFlushCase* c = nullptr;
    std::atomic<bool> armed{false};  // set for the stopped run only
    std::atomic<bool> interfaceRan{false};  // the interface thread's run of this round has returned
    tidewire_test::Signal posted;
    static bool call(void* user) {
        auto& post = *static_cast<CallbackPost*>(user);
        if (!post.armed.exchange(false)) return true;
        if (post.c->nextFrame) post.controller->processAsync();
        post.posted.set();
        if (post.c->callback.count() > 0) std::this_thread::sleep_for(post.c->callback);
        // The stopped run's task then ends while the interface's run goes on (in most rounds: the
        // status that run set may also be missed; a second at most).
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (post.c->untilItsRunStarts && post.controller->controllerStatus() == Controller::Idle &&
               !post.interfaceRan.load() && std::chrono::steady_clock::now() < until) {
        }
        return true;
    }
};

// Two host threads on one controller, `rounds` rounds: the render thread runs a frame
// asynchronously that is stopped at its first row, and waits for it; the interface thread
// flushes the graph as soon as the run's completion callback posts that the frame ended (the
// flush is taken or refused: the run's task has not ended yet). Each round ends with a quiet run
// and a flush. Counts the waits that raised anything but the cancel, and lists what went wrong.
tidewire_test::CancelRaceCounts runFlushesOnTheCallbacksPost(const PostedFlushCase& c, int rounds,
                                                             int& flushesTaken, int& otherWaits) {
    const test::Watchdog watchdog(std::string("a flush on the callback's post, ") + c.what, std::chrono::seconds(240));
    TwoHostGraph graph;
    auto& controller = graph.controller;
    graph.source.holdFor = c.hold;
    std::atomic<bool> stopNext{false};
    stopTheRunAtItsFirstRow(graph, stopNext);
    CallbackPost post;
    post.controller = &controller;
    post.c = &c;
    EXPECT_TRUE(controller.registerProcessingCompletedCallback(&CallbackPost::call, &post));
    tidewire_test::RaceTally tally;
    std::atomic<int> taken{0};
    std::barrier<> round(2);
    // What the interface thread's run raised, and whether its frame was whole, told to the
    // render thread before it waits (so that the wait's own flush cannot empty that frame first).
    std::string interfaceText;
    bool interfaceWhole = false;
    tidewire_test::Signal judged;
    std::thread interface([&] {
        for (int r = 0; r < rounds; ++r) {
            round.arrive_and_wait();
            post.posted.wait();
            if (c.interfaceRuns) {
                interfaceText = runFrame(controller, false);
                post.interfaceRan.store(true);
                interfaceWhole = graph.frameWhole();
                judged.set();
            } else {
                taken += controller.flushGraph();
            }
            round.arrive_and_wait();
        }
    });
    for (int r = 0; r < rounds; ++r) {
        const std::string at = "round " + std::to_string(r) + ": ";
        round.arrive_and_wait();
        post.armed.store(true);
        stopNext.store(true);
        const std::string text = thrownText([&] {
            controller.processAsync();
            if (c.interfaceRuns) judged.wait();
            controller.wait(1e9, 1e-4);
        });
        if (text != "the run was cancelled") {
            ++otherWaits;
            tally.failure(at + "the wait of the stopped run raised \"" + text + "\"");
        }
        // A run that never called back (a failure) still lets the interface thread go on.
        post.armed.store(false);
        post.posted.set();
        round.arrive_and_wait();
        if (c.interfaceRuns) {
            // A run started after the Stop is not cut by it: whole, raising nothing.
            tally.quiet(at + "the interface thread's run", interfaceText, interfaceWhole);
            judged.reset();
            post.interfaceRan.store(false);
        }
        // The stopped run left nothing: the next frame is whole.
        const std::string after = runFrame(controller, true);
        tally.quiet(at + "the run after the round", after, graph.frameWhole());
        if (!controller.flushGraph()) tally.failure(at + "the flush after the quiet run was refused");
        post.posted.reset();
    }
    interface.join();
    controller.registerProcessingCompletedCallback(nullptr, nullptr);
    flushesTaken = taken.load();
    return tally.counts();
}

}  // namespace

// A render thread runs frames asynchronously and is stopped; the interface thread flushes the
// graph when the completion callback posts "frame ended", as a host's interface does (the
// callback taking 0 or 100 us after its post, the nodes' flush 0, 30 or 300 us; in two rows the
// callback starts the next frame first, which the Stop, asked before it, does not cut; in three
// more the interface runs a frame synchronously on the post instead, in the last with the callback
// ending as that run starts, so that the stopped run's task ends in it). That flush or run may
// fall after the stopped run has ended and before its task has: whatever it did, the wait that
// ends the stopped run raises the cancel, once, never another exception, the interface's run,
// which nobody stopped, is whole and raises nothing, and the frame after it is whole. 500 rounds
// each.
TEST_F(ControllerTest, TheWaitOfAStoppedRunRaisesTheCancelWhateverAFlushOrRunOnTheCallbacksPostDid) {
    constexpr int kRounds = 500;
    using std::chrono::microseconds;
    const PostedFlushCase cases[] = {
        {"a callback of 0 us, a flush of 0 us", microseconds(0), microseconds(0), false},
        {"a callback of 0 us, a flush of 30 us", microseconds(0), microseconds(30), false},
        {"a callback of 0 us, a flush of 300 us", microseconds(0), microseconds(300), false},
        {"a callback of 100 us, a flush of 0 us", microseconds(100), microseconds(0), false},
        {"a callback of 100 us, a flush of 30 us", microseconds(100), microseconds(30), false},
        {"a callback of 100 us, a flush of 300 us", microseconds(100), microseconds(300), false},
        {"a callback of 0 us that starts the next frame, a flush of 300 us", microseconds(0), microseconds(300), true},
        {"a callback of 100 us that starts the next frame, a flush of 30 us", microseconds(100), microseconds(30), true},
        {"a callback of 0 us, the interface runs a frame", microseconds(0), microseconds(30), false, true},
        {"a callback of 100 us, the interface runs a frame", microseconds(100), microseconds(30), false, true},
        {"a callback that ends as the interface's run starts", microseconds(0), microseconds(30), false, true, true},
    };
    for (const PostedFlushCase& c : cases) {
        SCOPED_TRACE(c.what);
        int flushesTaken = 0, otherWaits = 0;
        const tidewire_test::CancelRaceCounts counts =
            runFlushesOnTheCallbacksPost(c, kRounds, flushesTaken, otherWaits);
        EXPECT_EQ(counts.failed, 0) << "waits that raised something else " << otherWaits << " of " << kRounds
                                    << ", flushes on the post taken " << flushesTaken << "\n" << [&] {
            std::string all;
            for (const std::string& f : counts.failures) all += f + "\n";
            return all;
        }();
    }
}

namespace {

struct FailingFlushCase {
    const char* what;
    bool async;       // processAsync and wait, else process
    bool secondHost;  // a second thread's run starts as the failing closing flush begins
};

// `rounds` rounds on one controller: a frame is stopped at its first row, and the closing flush
// that ends it (process's, or the recovery of wait) fails at the source, listed first, the next
// one or two times the source is flushed. With `secondHost`, a second thread runs a frame as
// that flush begins (it waits for the flush to end; the flush is held 300 us). Then frames are
// run until one returns normally. Every run that returns normally must have its whole frame; a
// run may instead raise the cancel or the source's failure. Lists what else any run did.
tidewire_test::CancelRaceCounts runBesideAFailingClosingFlush(const FailingFlushCase& c, int rounds,
                                                              int& roundsFailed) {
    const test::Watchdog watchdog(std::string("a failing closing flush, ") + c.what, std::chrono::seconds(240));
    TwoHostGraph graph;
    auto& controller = graph.controller;
    if (c.secondHost) graph.source.holdFor = std::chrono::microseconds(300);
    std::atomic<bool> stopNext{false};
    stopTheRunAtItsFirstRow(graph, stopNext);
    // The closing flush is made on the stopped run's thread (process) or its task's (processAsync).
    std::atomic<std::thread::id> secondThread{};
    std::atomic<bool> closing{false};
    tidewire_test::Signal secondGo;
    graph.source.onFlush = [&] {
        if (std::this_thread::get_id() != secondThread.load() && closing.exchange(false)) secondGo.set();
    };
    tidewire_test::RaceTally tally;
    const std::string failed = TwoHostGraph::SlowFlushSource::kFailedFlush;
    // A run may raise the source's failure; otherwise it is whole or raises the cancel.
    const auto count = [&](const std::string& what, const std::string& text, bool whole) {
        if (text != failed) tally.run(what, text, whole);
    };
    std::string secondText;
    bool secondWhole = false;
    std::barrier<> round(2);
    std::thread second;
    if (c.secondHost)
        second = std::thread([&] {
            secondThread.store(std::this_thread::get_id());
            for (int r = 0; r < rounds; ++r) {
                round.arrive_and_wait();
                secondGo.wait();
                secondText = runFrame(controller, c.async);
                secondWhole = graph.frameWhole();
                round.arrive_and_wait();
            }
        });
    for (int r = 0; r < rounds; ++r) {
        const std::string at = "round " + std::to_string(r) + ": ";
        const int failedBefore = tally.counts().failed;
        if (c.secondHost) round.arrive_and_wait();
        graph.source.failingFlushes.store(1 + r % 2);
        stopNext.store(true);
        closing.store(true);
        const std::string stopped = runFrame(controller, c.async);
        if (stopped == "no exception") tally.failure(at + "the stopped run returned normally");
        // A run that never flushed (a failure) still lets the second host go on.
        closing.store(false);
        secondGo.set();
        if (c.secondHost) {
            round.arrive_and_wait();
            count(at + "the second host's run", secondText, secondWhole);
        }
        // Until one returns normally; the source fails twice at most.
        bool ended = false;
        for (int run = 0; run < 3 && !ended; ++run) {
            const std::string text = runFrame(controller, c.async);
            count(at + "run " + std::to_string(run) + " after it", text, graph.frameWhole());
            ended = text == "no exception";
        }
        if (!ended) tally.failure(at + "no run after it returned normally");
        graph.source.failingFlushes.store(0);
        if (!controller.flushGraph()) tally.failure(at + "the flush after the round was refused");
        secondGo.reset();
        roundsFailed += tally.counts().failed > failedBefore;
    }
    if (second.joinable()) second.join();
    return tally.counts();
}

}  // namespace

// A closing flush (the flush that ends a run a cancel cut short) in which a node's flush fails
// leaves the graph to be flushed: the nodes after it still hold the cut run's values. The next
// run flushes it first, or raises the node's failure; it never returns normally with part of a
// frame, nor does a second thread's run that waited for that flush. One host and two, each
// synchronously and asynchronously, 200 rounds each.
TEST_F(ControllerTest, AClosingFlushThatFailsLeavesNoPartFrameForTheNextRun) {
    constexpr int kRounds = 200;
    const FailingFlushCase cases[] = {
        {"one host, synchronous", false, false},
        {"one host, asynchronous", true, false},
        {"a second host's run waiting for the flush, synchronous", false, true},
        {"a second host's run waiting for the flush, asynchronous", true, true},
    };
    for (const FailingFlushCase& c : cases) {
        SCOPED_TRACE(c.what);
        int roundsFailed = 0;
        const tidewire_test::CancelRaceCounts counts = runBesideAFailingClosingFlush(c, kRounds, roundsFailed);
        EXPECT_EQ(counts.failed, 0) << "rounds with a failure " << roundsFailed << " of " << kRounds << "\n" << [&] {
            std::string all;
            for (const std::string& f : counts.failures) all += f + "\n";
            return all;
        }();
    }
}

TEST_F(ControllerTest, AForeignSliceFailureBecomesARuntimeException) {
    struct Case {
        const char* what;
        std::function<void()> fail;
        std::string expected;
    };
    const Case cases[] = {
        {"other object", [] { throw 42; }, "CPURuntimeException: condition 6"},
        {"standard exception", [] { throw std::runtime_error("disk full while reading tile 17"); },
         "CPURuntimeException: condition 6: disk full while reading tile 17"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SliceNode node(1, 4);
        bool fail = true;
        node.onSlice = [&](uint64_t, uint64_t) {
            if (fail) c.fail();
        };
        Controller controller;
        controller.addNode(&node);
        try {
            controller.processSlices(&node);
            ADD_FAILURE();
        } catch (const SharedException& e) {
            const auto* runtime = dynamic_cast<const CPURuntimeException*>(e.shared().get());
            ASSERT_NE(runtime, nullptr);
            EXPECT_EQ(runtime->condition(), CPURuntimeException::kForeignException);
            EXPECT_EQ(std::string(e.what()), c.expected);
        }
        // Until a flush recovers the controller the next loop is refused, not run empty.
        EXPECT_THROW(controller.processSlices(&node), LogicalException);
        EXPECT_TRUE(controller.flushGraph());
        fail = false;
        controller.processSlices(&node);
        uint64_t rows = 0;
        for (auto [begin, end] : node.slices()) rows += end - begin;
        EXPECT_EQ(rows, 4u);
    }
}

// Without the graph fixture: when the test runs in a process of its own, this controller is the
// process's first and makes the scheduler.
TEST(ControllerThreads, EightThreadsConfiguredStillGiveTwo) {
    const uint64_t savedCount = Controller::getNumberOfThreads();
    EXPECT_THROW(Controller::setNumberOfThreads(0), InternalException);
    EXPECT_TRUE(Controller::setNumberOfThreads(8));
    EXPECT_EQ(Controller::getNumberOfThreads(), 8u);
    {
        Controller controller;
        EXPECT_EQ(controller.threadsAvailable(), 8u);
        EXPECT_EQ(internal::ControllerImpl::schedulerConcurrency(), 2);
    }
    Controller::setNumberOfThreads(savedCount);
}

TEST_F(ControllerTest, SlicesRunOnAtMostTwoThreads) {
    Controller controller;
    SliceNode node(1, 4096);
    std::mutex mutex;
    std::set<std::thread::id> threads;
    node.onSlice = [&](uint64_t, uint64_t) {
        std::lock_guard<std::mutex> lock(mutex);
        threads.insert(std::this_thread::get_id());
    };
    controller.addNode(&node);
    controller.processSlices(&node);
    EXPECT_GE(threads.size(), 1u);
    EXPECT_LE(threads.size(), 2u);
    std::vector<int> covered(4096, 0);
    for (auto [begin, end] : node.slices())
        for (uint64_t row = begin; row < end; ++row) ++covered[row];
    for (int n : covered) ASSERT_EQ(n, 1);
}
