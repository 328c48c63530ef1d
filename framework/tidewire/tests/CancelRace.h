// Cancels racing runs, round after round, for the tests of the controllers. Each race is run
// freely or with a canceller held between the cancel's two steps (the status set, the tasks not
// yet cancelled), as a thread preempted there is; every run must be whole or raise "the run was
// cancelled" once (a run after it, with no cancel, is whole and raises nothing).
// - runCancelRace: a pair of host threads per graph, one running it (process, or processAsync
//   and wait) while the other cancels it as the run starts.
// - runStopAsARunEnds: the same pairs, the cancel pressed as the run's last row starts and the
//   next run started at once.
// - runManyCancellers: one graph and controller, several threads cancelling it at each run
//   while the host flushes it and runs it, run after run.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "framework/tidewire/ControllerImpl.h"
#include "framework/tidewire/tests/GraphFixture.h"
#include "outside/qor_core/tests/Watchdog.h"

namespace tidewire_test {

// A controller whose cancels can be held between their two steps.
template <class Base>
class HoldableController : public Base {
public:
    void holdCancelsWith(std::function<void()> hold) { this->getImpl()->beforeCancel = std::move(hold); }
    // Holds every run between its start and its walk with `hold` (the hold looks at which).
    void holdWalksWith(std::function<void()> hold) { this->getImpl()->beforeWalk = std::move(hold); }
};

struct CancelRaceCase {
    const char* what;
    bool async;  // processAsync and wait, else process
    bool held;   // the canceller is held between its steps
};
inline constexpr CancelRaceCase kCancelRaceCases[] = {
    {"synchronous", false, false},
    {"asynchronous", true, false},
    {"synchronous, the canceller held between its steps", false, true},
    {"asynchronous, the canceller held between its steps", true, true},
};

// How long a held canceller stays between its steps at most, unless what it waits for comes
// first: a run may have to wait for the cancel to be whole (the controller's status does not
// change under a cancel half done), so the hold ends by itself. How long it is changes only how
// often a round meets the moment the race is about, never whether a round passes.
inline constexpr std::chrono::microseconds kHold{300};

// A flag that threads wait on, with or without a bound.
class Signal {
public:
    void set() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            set_ = true;
        }
        changed_.notify_all();
    }
    void reset() {
        std::lock_guard<std::mutex> lock(mutex_);
        set_ = false;
    }
    void wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return set_; });
    }
    void waitAtMost(std::chrono::microseconds bound) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, bound, [this] { return set_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool set_ = false;
};

// Whether the slices cover each of the rows [0, height) once.
inline bool eachRowOnce(const std::vector<std::pair<uint64_t, uint64_t>>& slices, uint64_t height) {
    std::vector<int> covered(height, 0);
    for (const auto& [begin, end] : slices) {
        if (end > height) return false;
        for (uint64_t row = begin; row < end; ++row) ++covered[row];
    }
    return covered == std::vector<int>(height, 1);
}

// What the rounds of all pairs came to.
struct CancelRaceCounts {
    int whole = 0;
    int cancelled = 0;
    // Runs that returned normally without their whole result, refusals and other failures, and
    // runs after a round that did not run whole without raising.
    int failed = 0;
    std::vector<std::string> failures;  // the first few, described
};

// Counts the runs of a race, from any thread.
class RaceTally {
public:
    // A run that raised `text` (or "no exception"), whole or not; `what` names it in a failure.
    void run(const std::string& what, const std::string& text, bool whole) {
        if (text == "no exception" && whole) return note(true, false, {});
        if (text == "the run was cancelled") return note(false, true, {});
        const std::string how =
            text == "no exception" ? " returned normally without its whole result" : " raised \"" + text + "\"";
        note(false, false, what + how);
    }
    // A run with no cancel about: whole, raising nothing; counted only when it fails.
    void quiet(const std::string& what, const std::string& text, bool whole) {
        if (text != "no exception" || !whole) note(false, false, what + " raised \"" + text + "\" or was not whole");
    }
    void failure(const std::string& what) { note(false, false, what); }
    CancelRaceCounts counts() {
        std::lock_guard<std::mutex> lock(mutex_);
        return counts_;
    }

private:
    void note(bool whole, bool cancelled, const std::string& failure) {
        std::lock_guard<std::mutex> lock(mutex_);
        counts_.whole += whole;
        counts_.cancelled += cancelled;
        if (failure.empty()) return;
        ++counts_.failed;
        if (counts_.failures.size() < 5) counts_.failures.push_back(failure);
    }
    std::mutex mutex_;
    CancelRaceCounts counts_;
};

// One run of a graph as the case says, and the text it raised ("no exception" when none).
template <class Graph>
std::string runOnce(const CancelRaceCase& c, Graph& graph) {
    graph.prepare();
    return thrownText([&] {
        if (c.async) {
            graph.controller.processAsync();
            graph.controller.wait(1e9, 1e-4);
        } else {
            graph.controller.process();
        }
    });
}

// Makes `pairs` graphs and runs `pair` over each on a thread of its own; returns when all end.
template <class Graph>
void onPairs(int pairs, const std::function<std::unique_ptr<Graph>()>& makeGraph,
             const std::function<void(Graph&)>& pair) {
    std::vector<std::thread> threads;
    for (int p = 0; p < pairs; ++p) {
        threads.emplace_back([&] {
            std::unique_ptr<Graph> graph = makeGraph();
            pair(*graph);
            graph->controller.holdCancelsWith(nullptr);
        });
    }
    for (std::thread& thread : threads) thread.join();
}

// The canceller of a pair, on a thread of its own: in each of `rounds` rounds, once the round
// has begun (`round`) and `cue` has returned, one cancel (without a hold a little later each
// round), then `cancelReturned` set; the round ends with the host (`round` again).
template <class Controller>
std::thread startCanceller(const CancelRaceCase& c, int rounds, Controller& controller, std::barrier<>& round,
                           std::atomic<bool>& cancelReturned, std::function<void()> cue) {
    return std::thread([&c, rounds, &controller, &round, &cancelReturned, cue = std::move(cue)] {
        for (int r = 0; r < rounds; ++r) {
            round.arrive_and_wait();
            cue();
            if (!c.held)
                for (int i = 0; i < r % 16; ++i) std::this_thread::yield();
            controller.cancelProcess();
            cancelReturned.store(true);
            cancelReturned.notify_all();
            round.arrive_and_wait();
        }
    });
}

// The part of a graph the races need: `controller` (a HoldableController), `prepare` before
// each run (it forgets what earlier runs recorded), `whole` after a run that raised nothing,
// `rowCount()` (the height of its sliced node), and `onSlice`, which that node calls at the start
// of each slice with the slice's count of rows.
// In runCancelRace the cancel comes a little later each round, over the run's start.
template <class Graph>
CancelRaceCounts runCancelRace(const CancelRaceCase& c, int pairs, int rounds,
                               const std::function<std::unique_ptr<Graph>()>& makeGraph) {
    RaceTally tally;
    const Qor::test::Watchdog watchdog(std::string("the cancel race, ") + c.what, std::chrono::seconds(240));
    onPairs<Graph>(pairs, makeGraph, [&](Graph& graph) {
        auto& controller = graph.controller;
        // The round's hand-overs: the held canceller lets the run start, then waits until a
        // slice of it has started or the run has returned (or the hold ends); the slices
        // wait until the cancel has returned, so that a cancel that lands in them finds
        // them going.
        std::atomic<bool> go{false}, cancelReturned{false};
        Signal runSeen;
        if (c.held) {
            controller.holdCancelsWith([&] {
                go.store(true);
                go.notify_all();
                runSeen.waitAtMost(kHold);
            });
            graph.onSlice = [&](uint64_t) {
                runSeen.set();
                cancelReturned.wait(false);
            };
        }
        std::barrier<> round(2);
        std::thread canceller = startCanceller(c, rounds, controller, round, cancelReturned, [] {});
        for (int r = 0; r < rounds; ++r) {
            const std::string at = "round " + std::to_string(r) + ": ";
            round.arrive_and_wait();
            if (c.held) go.wait(false);
            const std::string text = runOnce(c, graph);
            runSeen.set();
            const bool whole = graph.whole();
            round.arrive_and_wait();
            tally.run(at + "the run", text, whole);
            // The cancel is over: the next run is whole and raises nothing.
            const std::string after = runOnce(c, graph);
            tally.quiet(at + "the run after it", after, graph.whole());
            go.store(false);
            cancelReturned.store(false);
            runSeen.reset();
        }
        canceller.join();
    });
    return tally.counts();
}

// Pairs of host threads as in runCancelRace; in each round the canceller cancels once the
// run's last row has started (a Stop pressed as a frame finishes; the cancel comes a little
// later each round, over the run's end), and the host starts the next run as soon as the first
// returns. Held, the canceller takes its first step while that last row goes on and is held
// until a slice of the next run has started (or the hold ends). The slices of the next run wait
// until the cancel has returned, so that a cancel that lands in them finds them going. Both
// runs are counted.
template <class Graph>
CancelRaceCounts runStopAsARunEnds(const CancelRaceCase& c, int pairs, int rounds,
                                   const std::function<std::unique_ptr<Graph>()>& makeGraph) {
    RaceTally tally;
    const Qor::test::Watchdog watchdog(std::string("the Stop as a run ends, ") + c.what, std::chrono::seconds(240));
    onPairs<Graph>(pairs, makeGraph, [&](Graph& graph) {
        auto& controller = graph.controller;
        enum Phase : int { kFirst, kNext, kAfter };
        std::atomic<int> phase{kFirst};
        std::atomic<uint64_t> rowsStarted{0};
        std::atomic<bool> cancelReturned{false};
        Signal stop, halfDone, nextSeen;
        graph.onSlice = [&](uint64_t rows) {
            if (phase.load() == kFirst) {
                if (rowsStarted.fetch_add(rows) + rows < graph.rowCount()) return;
                stop.set();
                if (c.held) halfDone.wait();
            } else if (phase.load() == kNext) {
                nextSeen.set();
                cancelReturned.wait(false);
            }
        };
        if (c.held)
            controller.holdCancelsWith([&] {
                halfDone.set();
                nextSeen.waitAtMost(kHold);
            });
        std::barrier<> round(2);
        std::thread canceller = startCanceller(c, rounds, controller, round, cancelReturned, [&] { stop.wait(); });
        for (int r = 0; r < rounds; ++r) {
            const std::string at = "round " + std::to_string(r) + ": ";
            round.arrive_and_wait();
            const std::string first = runOnce(c, graph);
            const bool firstWhole = graph.whole();
            // A run that never reached its last row (a failure) still lets the cancel come.
            stop.set();
            phase.store(kNext);
            const std::string next = runOnce(c, graph);
            nextSeen.set();
            const bool nextWhole = graph.whole();
            round.arrive_and_wait();
            tally.run(at + "the run the Stop met", first, firstWhole);
            tally.run(at + "the next run", next, nextWhole);
            phase.store(kAfter);
            const std::string after = runOnce(c, graph);
            tally.quiet(at + "the run after them", after, graph.whole());
            phase.store(kFirst);
            rowsStarted.store(0);
            cancelReturned.store(false);
            for (Signal* s : {&stop, &halfDone, &nextSeen}) s->reset();
        }
        canceller.join();
    });
    return tally.counts();
}

// One graph and controller, `cancellers` threads cancelling it: at each run every canceller
// cancels once (after a few yields, a count that differs between cancellers and runs) while the
// host flushes the graph and runs it, `runs` times. Held, the first canceller is held between its steps at every fourth run,
// until a slice of a later run has started, or for a third of kHold at most (a run of this graph
// takes far less, and the runs wait for the hold). Each run is counted; a flush that is refused
// is a failure.
template <class Graph>
CancelRaceCounts runManyCancellers(const CancelRaceCase& c, int cancellers, int runs,
                                   const std::function<std::unique_ptr<Graph>()>& makeGraph) {
    RaceTally tally;
    const Qor::test::Watchdog watchdog(std::string("the cancellers beside runs, ") + c.what, std::chrono::seconds(240));
    std::unique_ptr<Graph> graph = makeGraph();
    auto& controller = graph->controller;
    std::atomic<int> started{0}, heldAt{0};
    std::atomic<bool> done{false};
    Signal laterSliced;
    graph->onSlice = [&](uint64_t) {
        if (started.load() > heldAt.load()) laterSliced.set();
    };
    thread_local bool heldCanceller = false;
    if (c.held)
        controller.holdCancelsWith([&] {
            if (!heldCanceller || started.load() % 4 != 0) return;
            heldAt.store(started.load());
            laterSliced.reset();
            laterSliced.waitAtMost(kHold / 3);
        });
    std::vector<std::thread> threads;
    for (int k = 0; k < cancellers; ++k) {
        threads.emplace_back([&, k] {
            heldCanceller = k == 0;
            int seen = 0;
            for (;;) {
                started.wait(seen);
                seen = started.load();
                if (done.load()) return;
                for (int i = 0; i < (seen * 7 + k * 13) % 16; ++i) std::this_thread::yield();
                controller.cancelProcess();
            }
        });
    }
    for (int r = 0; r < runs; ++r) {
        if (!controller.flushGraph()) tally.failure("run " + std::to_string(r) + ": the flush before it was refused");
        started.fetch_add(1);
        started.notify_all();
        const std::string text = runOnce(c, *graph);
        tally.run("run " + std::to_string(r), text, graph->whole());
    }
    done.store(true);
    started.fetch_add(1);
    started.notify_all();
    for (std::thread& thread : threads) thread.join();
    controller.holdCancelsWith(nullptr);
    // The cancels are over: the next run is whole and raises nothing, once the last cancel is undone.
    EXPECT_TRUE(controller.flushGraph());
    const std::string after = runOnce(c, *graph);
    tally.quiet("the run after the cancellers", after, graph->whole());
    return tally.counts();
}

// The counts of a race: every round accounted for, nothing failed.
inline void expectEveryRunWholeOrCancelled(const CancelRaceCounts& counts, int runs) {
    EXPECT_EQ(counts.failed, 0) << [&] {
        std::string all;
        for (const std::string& f : counts.failures) all += f + "\n";
        return all;
    }();
    EXPECT_EQ(counts.whole + counts.cancelled, runs);
}

}  // namespace tidewire_test
