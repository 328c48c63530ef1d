// A run and a cancel on two host threads, round after round, for the tests of the controllers:
// each pair of threads has a graph and a controller of its own; in each round one thread runs
// the graph (process, or processAsync and wait) while the other cancels it, either freely or
// held between the cancel's two steps (the status set, the tasks not yet cancelled) until the
// run has visibly started or ended. Every run must be whole or raise "the run was cancelled"
// (once: a run after it, with no cancel, is whole and raises nothing).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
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

// Whether the slices from index `from` on cover each of the rows [0, height) once.
inline bool eachRowOnce(const std::vector<std::pair<uint64_t, uint64_t>>& slices, std::size_t from, uint64_t height) {
    std::vector<int> covered(height, 0);
    for (std::size_t i = from; i < slices.size(); ++i) {
        if (slices[i].second > height) return false;
        for (uint64_t row = slices[i].first; row < slices[i].second; ++row) ++covered[row];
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

// The part of a graph the race needs: `controller` (a HoldableController), `prepare` before
// each run, `whole` after a run that raised nothing, and `onSlice`, which the graph's sliced
// node calls at the start of each slice.
template <class Graph>
CancelRaceCounts runCancelRace(const CancelRaceCase& c, int pairs, int rounds,
                               const std::function<std::unique_ptr<Graph>()>& makeGraph) {
    std::mutex mutex;
    CancelRaceCounts counts;
    const auto note = [&](bool whole, bool cancelled, const std::string& failure) {
        std::lock_guard<std::mutex> lock(mutex);
        counts.whole += whole;
        counts.cancelled += cancelled;
        if (failure.empty()) return;
        ++counts.failed;
        if (counts.failures.size() < 5) counts.failures.push_back(failure);
    };
    const Qor::test::Watchdog watchdog(std::string("the cancel race, ") + c.what, std::chrono::seconds(240));
    std::vector<std::thread> threads;
    for (int p = 0; p < pairs; ++p) {
        threads.emplace_back([&] {
            std::unique_ptr<Graph> graph = makeGraph();
            auto& controller = graph->controller;
            const auto run = [&] {
                graph->prepare();
                return thrownText([&] {
                    if (c.async) {
                        controller.processAsync();
                        controller.wait(1e9, 1e-4);
                    } else {
                        controller.process();
                    }
                });
            };
            // The round's hand-overs: the held canceller lets the run start, then waits until a
            // slice of it has started or the run has returned; the slices wait until the
            // cancel has returned, so that a cancel that lands in them finds them going.
            std::atomic<bool> go{false}, cancelReturned{false};
            std::atomic<int> runSeen{0};
            const auto seen = [&] {
                runSeen.store(1);
                runSeen.notify_all();
            };
            if (c.held) {
                controller.holdCancelsWith([&] {
                    go.store(true);
                    go.notify_all();
                    runSeen.wait(0);
                });
                graph->onSlice = [&] {
                    seen();
                    cancelReturned.wait(false);
                };
            }
            std::barrier<> round(2);
            std::thread canceller([&] {
                for (int r = 0; r < rounds; ++r) {
                    round.arrive_and_wait();
                    // Without a hold the cancel comes a little later each round, over the run's start.
                    if (!c.held)
                        for (int i = 0; i < r % 16; ++i) std::this_thread::yield();
                    controller.cancelProcess();
                    cancelReturned.store(true);
                    cancelReturned.notify_all();
                    round.arrive_and_wait();
                }
            });
            for (int r = 0; r < rounds; ++r) {
                round.arrive_and_wait();
                if (c.held) go.wait(false);
                const std::string text = run();
                seen();
                const bool whole = text == "no exception" && graph->whole();
                round.arrive_and_wait();
                std::string failure;
                if (text == "no exception" && !whole) failure = "returned normally without its whole result";
                if (text != "no exception" && text != "the run was cancelled") failure = "raised \"" + text + "\"";
                // The cancel is over: the next run is whole and raises nothing.
                const std::string after = run();
                if (after != "no exception" || !graph->whole())
                    failure += (failure.empty() ? "" : "; ") + std::string("the run after it raised \"") + after +
                               "\" or was not whole";
                note(whole, text == "the run was cancelled", failure.empty() ? failure : "round " + std::to_string(r) + ": " + failure);
                go.store(false);
                cancelReturned.store(false);
                runSeen.store(0);
            }
            canceller.join();
            controller.holdCancelsWith(nullptr);
        });
    }
    for (std::thread& thread : threads) thread.join();
    return counts;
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
