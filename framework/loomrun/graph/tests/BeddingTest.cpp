// The Bedding forwards every call to its controller and refuses when it has none.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/loomrun/controllers/LoomrunController.h"
#include "framework/loomrun/graph/Bedding.h"
#include "framework/loomrun/tests/LoomrunTestSupport.h"
#include "framework/tidewire/Connector.h"

using namespace loomrun_test;
using Qor::Bedding;
using Qor::LoomrunController;

namespace {

// Records the run calls that reach it.
class RecordingController : public LoomrunController {
public:
    // Only the four run calls are replaced; context, sink and region calls still reach the real
    // controller code, so the test can check their effects.
    void process() override { calls.push_back("process"); }
    void processAsync() override { calls.push_back("processAsync"); }
    bool wait(double timeout, double interval) override {
        // The casts drop the fraction, so wait(7.0, 3.0) is logged as "wait 7 3".
        calls.push_back("wait " + std::to_string(int(timeout)) + " " + std::to_string(int(interval)));
        return true;
    }
    void sleep(double) override { calls.push_back("sleep"); }
    std::vector<std::string> calls;
};

// A Bedding that has lost its controller.
class OrphanBedding : public Bedding {
public:
    // The base constructor takes a reference, so the null state can only be made by clearing the
    // protected pointer afterwards.
    explicit OrphanBedding(LoomrunController& controller) : Bedding(controller) { pController_ = nullptr; }
};

class BeddingTest : public LoomrunGlTest {};

}  // namespace

TEST_F(BeddingTest, ForwardsEveryCallToItsController) {
    RecordingController controller;
    RegionFilter source("S"), sink("Sink", 1);
    // The source offers 8 x 8 world units, which bounds what the sink can be asked for below.
    source.setGeneratedRegion(rect(0, 0, 8, 8));
    source.setOutputPixelExtent({2.0f, 2.0f});
    Qor::Tidewire::Connect(source.out, sink.in(0));
    controller.addNode(&source);
    controller.addNode(&sink);
    {
        Qor::OGL::Context callers;
        // Another context is current while the holder is built, to show that handing over a
        // context leaves the caller's one current.
        callers.makeCurrent();
        Bedding bedding(*context_, controller);
        EXPECT_TRUE(callers.isCurrent());
        EXPECT_EQ(bedding.contextGPU(), context_.get());
        ASSERT_NE(controller.framebuffer(), nullptr);
        // `callers` is destroyed at the end of this block, so the fixture's context is made
        // current again first.
        context_->makeCurrent();
    }
    // Built without a context. The one given through the first holder, now destroyed, is still
    // there because the controller keeps it.
    Bedding bedding(controller);
    EXPECT_EQ(bedding.contextGPU(), context_.get());
    bedding.plantMasterTree(sink);
    EXPECT_EQ(bedding.masterTree(), &sink);
    EXPECT_EQ(static_cast<const Bedding&>(bedding).masterTree(), &sink);

    bedding.propagatePixelExtents();
    EXPECT_EQ(sink.spPixelExtentSet()->outputImages.at("OutputImage"), Qor::PixelExtentInWorldSpace(2.0f, 2.0f));
    bedding.propagateDODs();
    EXPECT_EQ(sink.domainOfDefinition(), rect(0, 0, 8, 8));
    bedding.propagateROIs(rect(4, 4, 8, 8));
    // The request runs from 4 to 12 on both axes and the source's domain ends at 8, so a 4 x 4
    // region remains.
    EXPECT_EQ(source.computeRegionParameter()->value(), rect(4, 4, 4, 4));
    bedding.computeRegions(rect(0, 0, 2, 2));
    EXPECT_EQ(source.regionOfInterest(), rect(0, 0, 2, 2));
    bedding.setDirtyState();
    EXPECT_TRUE(sink.isDirty());

    bedding.process();
    bedding.processAsync();
    EXPECT_TRUE(bedding.wait(7.0, 3.0));
    bedding.sleep(0.5);
    // Comparing the whole list checks the order and also that no call was forwarded twice.
    EXPECT_EQ(controller.calls, (std::vector<std::string>{"process", "processAsync", "wait 7 3", "sleep"}));

    Qor::OGL::Context other;
    bedding.setContextGPU_DEPRECATED_1_0(other);
    EXPECT_EQ(controller.contextGPU(), &other);
    EXPECT_TRUE(context_->isCurrent());
    // `other` is destroyed before the controller, which was declared earlier, so the controller
    // must not be left pointing at it.
    bedding.setContextGPU_DEPRECATED_1_0(*context_);
}

TEST_F(BeddingTest, RefusesWithoutAController) {
    // A real controller with no sink, so the last check can tell whether a refused call got
    // through.
    LoomrunController controller;
    OrphanBedding orphan(controller);
    RegionFilter sink("Sink");
    // The message contains the member's name, so renaming that member in the class changes the
    // text expected here.
    const std::string text = "Enforce pController_ != NULL";
    EXPECT_EQ(thrownText([&] { orphan.process(); }), text);
    EXPECT_EQ(thrownText([&] { orphan.processAsync(); }), text);
    EXPECT_EQ(thrownText([&] { orphan.wait(1.0, 0.1); }), text);
    EXPECT_EQ(thrownText([&] { orphan.contextGPU(); }), text);
    EXPECT_EQ(thrownText([&] { orphan.setContextGPU_DEPRECATED_1_0(*context_); }), text);
    EXPECT_EQ(thrownText([&] { orphan.plantMasterTree(sink); }), text);
    EXPECT_EQ(thrownText([&] { orphan.masterTree(); }), text);
    EXPECT_EQ(thrownText([&] { orphan.computeRegions(rect(0, 0, 1, 1)); }), text);
    EXPECT_EQ(thrownText([&] { orphan.propagateROIs(rect(0, 0, 1, 1)); }), text);
    EXPECT_EQ(thrownText([&] { orphan.propagateDODs(); }), text);
    EXPECT_EQ(thrownText([&] { orphan.propagatePixelExtents(); }), text);
    EXPECT_EQ(thrownText([&] { orphan.setDirtyState(); }), text);
    // Sleeping needs no controller.
    EXPECT_EQ(thrownText([&] { orphan.sleep(0.001); }), "");
    // The refused plantMasterTree() left the controller without a sink.
    EXPECT_EQ(controller.getSinkNode(), nullptr);
}
