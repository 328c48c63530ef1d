// The controller's searches and region passes on small graphs of region filters.
#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/loomrun/controllers/LoomrunController.h"
#include "framework/loomrun/tests/LoomrunTestSupport.h"
#include "framework/tidewire/Connector.h"

using namespace loomrun_test;
using Qor::LoomrunController;
using Qor::Tidewire::Connect;

namespace {

class RegionPassTest : public LoomrunTest {};

// A graph under a controller; nodes are added in the order given.
struct Graph {
    explicit Graph(std::vector<RegionFilter*> nodes) {
        for (RegionFilter* n : nodes) controller.addNode(n);
        controller.setImageSink(*nodes.back());
    }
    LoomrunController controller;
};

}  // namespace

// What each pass leaves in the filters of small graphs.
TEST_F(RegionPassTest, PassesSetDomainsRegionsAndComputeRegions) {
    struct Expect {
        const char* node;
        PositionExtentInWorldSpace dod, roi, compute;
    };
    struct Case {
        const char* name;
        // Builds the graph (the sink last) and gives the region requested of the sink.
        std::function<void(std::vector<std::unique_ptr<RegionFilter>>&)> build;
        PositionExtentInWorldSpace request;
        std::vector<Expect> expect;
    };
    const std::vector<Case> cases = {
        {"a source's DOD is its generated region; the sink alone keeps the requested ROI",
         [](auto& n) {
             n.push_back(std::make_unique<RegionFilter>("S"));
             n[0]->setGeneratedRegion(rect(0, 0, 10, 10));
         },
         rect(5, 5, 10, 10),
         {{"S", rect(0, 0, 10, 10), rect(5, 5, 10, 10), rect(5, 5, 5, 5)}}},
        {"a sink without an output has an empty DOD",
         [](auto& n) {
             n.push_back(std::make_unique<RegionFilter>("S", 0, false));
             n[0]->setGeneratedRegion(rect(0, 0, 10, 10));
         },
         rect(0, 0, 4, 4),
         {{"S", PositionExtentInWorldSpace(), rect(0, 0, 4, 4), PositionExtentInWorldSpace()}}},
        {"a chain through a filter that reads two points around each output point",
         [](auto& n) {
             n.push_back(std::make_unique<RegionFilter>("S"));
             n.push_back(std::make_unique<RegionFilter>("Blur", 1));
             n.push_back(std::make_unique<RegionFilter>("Sink", 1));
             n[0]->setGeneratedRegion(rect(0, 0, 100, 50));
             n[1]->margin = 2;
             Connect(n[0]->out, n[1]->in(0));
             Connect(n[1]->out, n[2]->in(0));
         },
         rect(10, 10, 20, 20),
         {{"S", rect(0, 0, 100, 50), rect(8, 8, 24, 24), rect(8, 8, 24, 24)},
          {"Blur", rect(-2, -2, 104, 54), rect(10, 10, 20, 20), rect(10, 10, 20, 20)},
          {"Sink", rect(-2, -2, 104, 54), rect(10, 10, 20, 20), rect(10, 10, 20, 20)}}},
        {"a diamond through a cloned output: the source computes the union of two needs",
         [](auto& n) {
             n.push_back(std::make_unique<RegionFilter>("S"));
             n.push_back(std::make_unique<RegionFilter>("A", 1));
             n.push_back(std::make_unique<RegionFilter>("B", 1));
             n.push_back(std::make_unique<RegionFilter>("Sink", 2));
             n[0]->setGeneratedRegion(rect(0, 0, 100, 100));
             n[1]->margin = 1;
             n[2]->margin = 5;
             Connect(n[0]->out, n[1]->in(0));
             Connect(*n[0]->cloneImageOutput(), n[2]->in(0));
             Connect(n[1]->out, n[3]->in(0));
             Connect(n[2]->out, n[3]->in(1));
         },
         rect(50, 50, 10, 10),
         {{"S", rect(0, 0, 100, 100), rect(45, 45, 20, 20), rect(45, 45, 20, 20)},
          {"A", rect(-1, -1, 102, 102), rect(50, 50, 10, 10), rect(50, 50, 10, 10)},
          {"B", rect(-5, -5, 110, 110), rect(50, 50, 10, 10), rect(50, 50, 10, 10)},
          {"Sink", rect(-5, -5, 110, 110), rect(50, 50, 10, 10), rect(50, 50, 10, 10)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<RegionFilter>> nodes;
        c.build(nodes);
        std::vector<RegionFilter*> raw;
        for (auto& n : nodes) raw.push_back(n.get());
        Graph graph(raw);
        graph.controller.computeRegions(c.request);
        for (const Expect& e : c.expect) {
            const RegionFilter* f = nullptr;
            for (auto& n : nodes)
                if (n->name() == e.node) f = n.get();
            ASSERT_NE(f, nullptr) << e.node;
            EXPECT_EQ(f->domainOfDefinition(), e.dod) << e.node;
            EXPECT_EQ(f->regionOfInterest(), e.roi) << e.node;
            EXPECT_EQ(f->computeRegionParameter()->value(), e.compute) << e.node;
        }
    }
}

// Each node is visited once per search, in the orders the searches promise.
TEST_F(RegionPassTest, DepthFirstPostOrderAndBreadthFirstOrder) {
    // D feeds B; B and C feed A; A and C's clone feed the sink: C is reached twice.
    RegionFilter d("D"), b("B", 1), c("C"), a("A", 2), sink("Sink", 2);
    Connect(d.out, b.in(0));
    Connect(b.out, a.in(0));
    Connect(c.out, a.in(1));
    Connect(a.out, sink.in(0));
    Connect(*c.cloneImageOutput(), sink.in(1));
    Graph graph({&d, &b, &c, &a, &sink});

    RecordingVisitor dfs;
    graph.controller.depthFirstSearch(dfs);
    EXPECT_EQ(dfs.pre, (std::vector<std::string>{"Sink", "A", "B", "D", "C"}));
    EXPECT_EQ(dfs.post, (std::vector<std::string>{"D", "B", "C", "A", "Sink"}));

    RecordingVisitor bfs;
    graph.controller.breadthFirstSearch(bfs);
    EXPECT_EQ(bfs.pre, (std::vector<std::string>{"Sink", "A", "C", "B", "D"}));
    EXPECT_EQ(bfs.post, bfs.pre);
    // Colours tell how far each search got: breadth first leaves every node done.
    for (RegionFilter* n : {&d, &b, &c, &a, &sink}) EXPECT_EQ(n->color(), Qor::Tidewire::Node::eBlack);
}

TEST_F(RegionPassTest, BrokenGraphsFailWithTheirChecks) {
    // A consumer that no search reaches leaves one output of the source without a parent ROI.
    {
        RegionFilter s("S"), a("A", 1), stray("Stray", 1), sink("Sink", 1);
        s.setGeneratedRegion(rect(0, 0, 10, 10));
        Connect(s.out, a.in(0));
        Connect(*s.cloneImageOutput(), stray.in(0));
        Connect(a.out, sink.in(0));
        Graph graph({&s, &a, &stray, &sink});
        EXPECT_EQ(thrownText([&] { graph.controller.computeRegions(rect(0, 0, 5, 5)); }),
                  "aParentROIs_.size() == totalNumberOfAllImageOutputs()");
    }
    // An image input without a producer fails every search.
    {
        RegionFilter s("S"), sink("Sink", 2);
        Connect(s.out, sink.in(0));
        Graph graph({&s, &sink});
        RecordingVisitor v;
        EXPECT_EQ(thrownText([&] { graph.controller.depthFirstSearch(v); }), "Enforce pOutput != NULL");
        EXPECT_EQ(thrownText([&] { graph.controller.breadthFirstSearch(v); }), "Enforce pOutput != NULL");
        EXPECT_EQ(thrownText([&] { graph.controller.computeRegions(rect(0, 0, 1, 1)); }), "Enforce pOutput != NULL");
    }
    // An infinite source asked for an infinite region.
    {
        RegionFilter s("S"), sink("Sink", 1);
        s.setGeneratedRegion(infiniteRegion());
        Connect(s.out, sink.in(0));
        Graph graph({&s, &sink});
        EXPECT_EQ(thrownText([&] { graph.controller.computeRegions(infiniteRegion()); }), "Output region can't be infinite.");
        // The offending filter's compute region was already written.
        EXPECT_TRUE(s.computeRegionParameter()->value().isInfinite());
        // A finite request is computed.
        graph.controller.computeRegions(rect(1, 2, 3, 4));
        EXPECT_EQ(sink.computeRegionParameter()->value(), rect(1, 2, 3, 4));
    }
    // No sink, or a sink that is no image filter.
    {
        LoomrunController controller;
        RecordingVisitor v;
        EXPECT_EQ(thrownText([&] { controller.depthFirstSearch(v); }), "Enforce imageSink() != NULL");
        EXPECT_EQ(thrownText([&] { controller.propagateROIs(rect(0, 0, 1, 1)); }), "Enforce imageSink() != NULL");
        EXPECT_EQ(thrownText([&] { controller.setNodeImageDescriptorInfo(false); }), "Enforce pSink != NULL");
    }
}

// After a failure has been mended, computing the regions again recomputes everything.
TEST_F(RegionPassTest, ComputeRegionsRecoversAfterAFailedPass) {
    RegionFilter s("S"), a("A", 1), b("B", 1), sink("Sink", 1);
    s.setGeneratedRegion(rect(0, 0, 10, 10));
    Connect(s.out, a.in(0));
    Connect(*s.cloneImageOutput(), b.in(0));
    Connect(a.out, sink.in(0));
    Graph graph({&s, &a, &b, &sink});
    EXPECT_EQ(thrownText([&] { graph.controller.computeRegions(rect(0, 0, 5, 5)); }),
              "aParentROIs_.size() == totalNumberOfAllImageOutputs()");
    // B now feeds the sink too: both outputs of S are reached.
    RegionFilter join("Join", 2);
    sink.in(0).disconnect();
    Connect(a.out, join.in(0));
    Connect(b.out, join.in(1));
    Connect(join.out, sink.in(0));
    graph.controller.addNode(&join);
    graph.controller.computeRegions(rect(0, 0, 5, 5));
    EXPECT_EQ(s.regionOfInterest(), rect(0, 0, 5, 5));
    EXPECT_EQ(s.computeRegionParameter()->value(), rect(0, 0, 5, 5));
}

TEST_F(RegionPassTest, PixelExtentsFollowInputZeroUntilForced) {
    RegionFilter s("S"), other("Other"), f("F", 2), sink("Sink", 1);
    Connect(s.out, f.in(0));
    Connect(other.out, f.in(1));
    Connect(f.out, sink.in(0));
    Graph graph({&s, &other, &f, &sink});
    other.setOutputPixelExtent({4.0f, 4.0f});

    graph.controller.propagatePixelExtents();
    const Qor::PixelExtentInWorldSpace unit(1.0f, 1.0f);
    EXPECT_EQ(s.spPixelExtentSet()->outputImages.at("OutputImage"), unit);
    EXPECT_EQ(f.spPixelExtentSet()->inputImages.at("in1"), Qor::PixelExtentInWorldSpace(4.0f, 4.0f));
    EXPECT_EQ(sink.spPixelExtentSet()->outputImages.at("OutputImage"), unit);

    s.setOutputPixelExtent({2.0f, 3.0f});
    graph.controller.propagatePixelExtents();
    EXPECT_EQ(f.spPixelExtentSet()->outputImages.at("OutputImage"), Qor::PixelExtentInWorldSpace(2.0f, 3.0f));
    EXPECT_EQ(sink.spPixelExtentSet()->inputImages.at("in0"), Qor::PixelExtentInWorldSpace(2.0f, 3.0f));

    f.setOutputPixelExtent({0.5f, 0.5f});
    graph.controller.propagatePixelExtents();
    EXPECT_EQ(sink.spPixelExtentSet()->outputImages.at("OutputImage"), Qor::PixelExtentInWorldSpace(0.5f, 0.5f));
    std::ostringstream text;
    f.debugWrite(text);
    EXPECT_NE(text.str().find("  forced output pixel extent (0.5 x 0.5)\n"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("Pixel extent set:\nInput images:\n"), std::string::npos) << text.str();
}

// Dirtiness of a changed parameter reaches every node downstream in one search.
TEST_F(RegionPassTest, SetDirtyStateReachesConsumers) {
    RegionFilter s("S"), f("F", 1), sink("Sink", 1);
    Connect(s.out, f.in(0));
    Connect(f.out, sink.in(0));
    Graph graph({&s, &f, &sink});
    graph.controller.setDirtyState();  // every parameter starts dirty
    graph.controller.setDirtyState();
    EXPECT_FALSE(sink.isDirty());
    s.outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_8);
    graph.controller.setDirtyState();
    EXPECT_TRUE(s.isDirty());
    EXPECT_TRUE(f.isDirty());
    EXPECT_TRUE(sink.isDirty());
}

// The searches and region passes keep their own stack: chains far deeper than a thread's stack
// could search one level per call are searched and their regions computed, on the main thread
// and on a thread with a stack of 512 KiB (made with pthread attributes).
TEST_F(RegionPassTest, DeepChainsAreSearchedAndTheirRegionsComputed) {
    const auto searchChain = [](int length) {
        std::vector<std::unique_ptr<RegionFilter>> nodes;
        nodes.reserve(std::size_t(length));
        nodes.push_back(std::make_unique<RegionFilter>("S"));
        nodes[0]->setGeneratedRegion(rect(0, 0, 10, 10));
        for (int i = 1; i < length; ++i) {
            nodes.push_back(std::make_unique<RegionFilter>("F", 1));
            Connect(nodes[std::size_t(i) - 1]->out, nodes.back()->in(0));
        }
        std::vector<RegionFilter*> raw;
        for (auto& n : nodes) raw.push_back(n.get());
        Graph graph(raw);

        RecordingVisitor dfs;
        graph.controller.depthFirstSearch(dfs);
        ASSERT_EQ(dfs.post.size(), std::size_t(length));
        EXPECT_EQ(dfs.post.front(), "S");
        EXPECT_EQ(dfs.pre.back(), "S");

        graph.controller.computeRegions(rect(2, 2, 4, 4));
        EXPECT_EQ(nodes.front()->computeRegionParameter()->value(), rect(2, 2, 4, 4));
        EXPECT_EQ(nodes.back()->domainOfDefinition(), rect(0, 0, 10, 10));
    };
    searchChain(200000);

    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 512 * 1024), 0);
    pthread_t thread;
    std::function<void()> body = [&] { searchChain(10000); };
    auto entry = [](void* argument) -> void* {
        (*static_cast<std::function<void()>*>(argument))();
        return nullptr;
    };
    const int created = pthread_create(&thread, &attributes, entry, &body);
    pthread_attr_destroy(&attributes);
    ASSERT_EQ(created, 0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
}
