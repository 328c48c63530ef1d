// Graph runs of the controller: chains of integer nodes run on the caller's thread and as an
// asynchronous run collected with wait, a wide fan-in, and slice loops.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "framework/tidewire/Controller.h"
#include "framework/tidewire/Library.h"
#include "framework/tidewire/Node.h"
#include "framework/tidewire/TypedConnectors.h"
#include "outside/qor_core/Library.h"

namespace {

using Qor::Tidewire::Controller;
using Qor::Tidewire::Node;

struct Runtime {
    Runtime() {
        Qor::Core::Library::initialize();
        Qor::Tidewire::Library::initialize();
    }
};

// The function-local static is built on the first call only. The benchmark library may enter a
// benchmark function several times while it settles on an iteration count, so later entries find
// both libraries already up.
void runtime() { static Runtime r; }

// One plus the sum of its inputs.
class AddNode : public Node {
public:
    // With `inputs` 0 the node is a source that makes 1. Each input sits behind a unique_ptr, so
    // the raw pointer given to addInput stays good when `ins` grows.
    explicit AddNode(int inputs) : Node(Qor::QorString("add")), out(Qor::QorString("out"), this) {
        addOutput(&out);
        for (int i = 0; i < inputs; ++i) {
            ins.push_back(std::make_unique<Qor::Tidewire::ConstInput<int>>(
                Qor::QorString(("in" + std::to_string(i)).c_str()), this));
            addInput(ins.back().get());
        }
    }
    // A destructor's body runs before the members are destroyed, so disconnect() still finds `out`
    // and `ins` alive.
    ~AddNode() override { disconnect(); }

    Qor::Tidewire::ConstOutput<int> out;
    std::vector<std::unique_ptr<Qor::Tidewire::ConstInput<int>>> ins;

protected:
    void internalProcess() override {
        // Starting at 1 makes the sink's value count the nodes: a chain of 8 ends in 8, a fan-in
        // of 16 sources in 17.
        int sum = 1;
        for (const auto& in : ins) sum += in->dataReference();
        out.setData(QOR_NEW int(sum));
    }
};

// Rows of one item; each slice touches its rows.
class RowsNode : public Node {
public:
    explicit RowsNode(uint64_t rows) : Node(Qor::QorString("rows")), touched(rows) {
        range_.width = 1;
        range_.height = rows;
    }
    BlockedRange rangeToProcess() const override { return range_; }
    // The range is half open. Slices that do not overlap write different elements of `touched`, so
    // the loop takes no lock.
    void processSlice(uint64_t begin, uint64_t end) override {
        for (uint64_t r = begin; r < end; ++r) ++touched[r];
    }
    std::vector<int> touched;

protected:
    void internalProcess() override { controller()->processSlices(this); }

private:
    BlockedRange range_;
};

// A chain of `length` nodes, the last one the sink, all in one controller.
struct Chain {
    // The first node has no input, so it is added before the loop. A length of 1 leaves a single
    // node that is both source and sink.
    explicit Chain(int64_t length) {
        nodes.push_back(std::make_unique<AddNode>(0));
        for (int64_t i = 1; i < length; ++i) {
            nodes.push_back(std::make_unique<AddNode>(1));
            Qor::Tidewire::Connect(nodes[nodes.size() - 2]->out, *nodes.back()->ins[0]);
        }
        for (auto& n : nodes) controller.addNode(n.get());
        controller.setSinkNode(nodes.back().get());
    }
    // Members are destroyed in reverse order, so `controller`, which was given bare pointers, goes
    // before `nodes`.
    ~Chain() { controller.removeAllNodes(); }
    std::vector<std::unique_ptr<AddNode>> nodes;
    Controller controller;
};

void BM_ChainProcess(benchmark::State& state) {
    runtime();
    Chain chain(state.range(0));
    for (auto _ : state) {
        // Without the flush the sink would still hold the last iteration's value and the run would
        // have nothing to make. Its cost is part of the measured time.
        chain.controller.flushGraph();
        chain.controller.process();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_ChainAsync(benchmark::State& state) {
    runtime();
    Chain chain(state.range(0));
    for (auto _ : state) {
        chain.controller.flushGraph();
        chain.controller.processAsync();
        // The run must be over before the next iteration flushes the graph, so the wait belongs
        // inside the timed loop.
        chain.controller.wait(std::numeric_limits<double>::infinity(), 1e-6);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

// A sink fed by `width` sources.
void BM_FanIn(benchmark::State& state) {
    runtime();
    const int width = int(state.range(0));
    std::vector<std::unique_ptr<AddNode>> sources;
    AddNode sink(width);
    // Declared last, so it is destroyed before the sink and the sources it points to.
    Controller controller;
    for (int i = 0; i < width; ++i) {
        sources.push_back(std::make_unique<AddNode>(0));
        Qor::Tidewire::Connect(sources.back()->out, *sink.ins[size_t(i)]);
        controller.addNode(sources.back().get());
    }
    controller.addNode(&sink);
    controller.setSinkNode(&sink);
    for (auto _ : state) {
        controller.flushGraph();
        controller.process();
    }
    // The sink counts too: a width of 16 gives 17 items per iteration.
    state.SetItemsProcessed(int64_t(state.iterations()) * (width + 1));
}

void BM_Slices(benchmark::State& state) {
    runtime();
    RowsNode node(uint64_t(state.range(0)));
    Controller controller;
    controller.addNode(&node);
    controller.setSinkNode(&node);
    for (auto _ : state) {
        controller.process();
        // Keeps the compiler from treating the row counters as unused.
        benchmark::DoNotOptimize(node.touched.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(BM_ChainProcess)->Arg(1)->Arg(8)->Arg(64)->Arg(1024)->Arg(10000);
BENCHMARK(BM_ChainAsync)->Arg(8)->Arg(1024)->Arg(10000);
BENCHMARK(BM_FanIn)->Arg(16)->Arg(256);
BENCHMARK(BM_Slices)->Arg(64)->Arg(4096);

BENCHMARK_MAIN();
