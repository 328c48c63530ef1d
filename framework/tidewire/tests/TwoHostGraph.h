// The graph of the tests in which two host threads share one controller (a render thread and an
// interface thread, as a host's are), and the small steps those tests take on it.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "framework/tidewire/Controller.h"
#include "framework/tidewire/TypedConnectors.h"
#include "framework/tidewire/tests/CancelRace.h"
#include "framework/tidewire/tests/GraphFixture.h"
#include "outside/qor_core/Exceptions.h"

namespace tidewire_test {

// The graph of the two-host race: a source whose flush takes `holdFor` (it lets go of a large
// image) and fails its next `failingFlushes` times (after letting go of its own value), a sink
// of 64 rows in slices that reads the source's value and makes the frame, and a spare node that
// the second host tries to add. The source is listed first: a flush that it fails leaves the
// sink's frame in place. The nodes count what must never happen: a flush beside another flush,
// a flush and a run of the sink at once, and a change of the node list while the source's flush
// goes on.
struct TwoHostGraph {
    static constexpr uint64_t kRows = 64;

    class SlowFlushSource : public SumNode {
    public:
        explicit SlowFlushSource(TwoHostGraph& graph) : SumNode("source"), graph_(graph) {}
        void flush() override {
            const std::ptrdiff_t listed = graph_.listedNodes();
            if (graph_.flushing.fetch_add(1) > 0) ++graph_.flushBesideFlush;
            if (graph_.sinkRunning.load() > 0) ++graph_.flushBesideRun;
            if (onFlush) onFlush();
            if (holdFor.count() > 0) std::this_thread::sleep_for(holdFor);
            SumNode::flush();
            if (graph_.listedNodes() != listed) ++graph_.editBesideFlush;
            --graph_.flushing;
            if (failingFlushes.load() > 0 && failingFlushes.fetch_sub(1) > 0)
                throw Qor::ResourceException(__FILE__, __LINE__, kFailedFlush);
        }
        static constexpr const char* kFailedFlush = "the source's image could not be let go";
        std::chrono::microseconds holdFor{0};
        std::function<void()> onFlush;
        std::atomic<int> failingFlushes{0};

    private:
        TwoHostGraph& graph_;
    };

    // Its frame is 1 when the run that made it did each row once from the source's value.
    class FrameSink : public Qor::Tidewire::Node {
    public:
        explicit FrameSink(TwoHostGraph& graph)
            : Node(Qor::QorString("frame")), in(Qor::QorString("in"), this), out(Qor::QorString("out"), this),
              graph_(graph) {
            addInput(&in);
            addOutput(&out);
        }
        ~FrameSink() override { disconnect(); }
        BlockedRange rangeToProcess() const override { return BlockedRange{1, kRows, 0}; }
        void processSlice(uint64_t begin, uint64_t end) override {
            if (onSlice) onSlice(end - begin);
            for (uint64_t row = begin; row < end; ++row) ++covered_[row];
        }
        Qor::Tidewire::ConstInput<int> in;
        Qor::Tidewire::ConstOutput<int> out;
        std::function<void()> onProcess;
        std::function<void(uint64_t)> onSlice;
        // How many frames the sink has made on the calling thread: a run that returns normally
        // without its sink having run in it shows as no change across it.
        static int framesMadeOnThisThread() { return framesMade(); }

    protected:
        void internalProcess() override {
            ++graph_.sinkRunning;
            struct Leave {
                std::atomic<int>& running;
                ~Leave() { --running; }
            } leave{graph_.sinkRunning};
            if (graph_.flushing.load() > 0) ++graph_.flushBesideRun;
            if (onProcess) onProcess();
            for (auto& row : covered_) row.store(0);
            controller()->processSlices(this);
            bool whole = in.dataReference() == 1;
            for (const auto& row : covered_) whole = whole && row.load() == 1;
            out.setData(QOR_NEW int(whole ? 1 : 0));
            ++framesMade();
        }

    private:
        static int& framesMade() {
            thread_local int made = 0;
            return made;
        }
        TwoHostGraph& graph_;
        std::array<std::atomic<int>, kRows> covered_{};
    };

    TwoHostGraph() {
        Qor::Tidewire::Connect(source.out, sink.in);
        // Room for the spare node, so that an edit taken beside a flush (counted as a failure)
        // does not move the list the flush walks.
        for (int i = 0; i < 8; ++i) controller.addNode(&spare);
        while (controller.removeNode(&spare)) {
        }
        controller.addNode(&source);
        controller.addNode(&sink);
        controller.setSinkNode(&sink);
    }
    std::ptrdiff_t listedNodes() const { return std::distance(controller.nodesBegin(), controller.nodesEnd()); }
    // Whether the sink holds a frame that a run made whole.
    bool frameWhole() const { return sink.out.hasData() && *static_cast<const int*>(sink.out.data()) == 1; }

    std::atomic<int> flushing{0}, sinkRunning{0};
    std::atomic<int> flushBesideFlush{0}, flushBesideRun{0}, editBesideFlush{0};
    SlowFlushSource source{*this};
    FrameSink sink{*this};
    SumNode spare{"spare"};
    HoldableController<Qor::Tidewire::Controller> controller;
};

// The first row of the sink stops the run it is in, when `stopNext` is set: the run is cut short.
inline void stopTheRunAtItsFirstRow(TwoHostGraph& graph, std::atomic<bool>& stopNext) {
    graph.sink.onSlice = [&graph, &stopNext](uint64_t) {
        if (stopNext.exchange(false)) graph.controller.cancelProcess();
    };
}

// One frame, synchronously (process) or asynchronously (processAsync and wait), and the text it
// raised ("no exception" when none).
inline std::string runFrame(Qor::Tidewire::Controller& controller, bool async) {
    return thrownText([&] {
        if (async) {
            controller.processAsync();
            controller.wait(1e9, 1e-4);
        } else {
            controller.process();
        }
    });
}

}  // namespace tidewire_test
