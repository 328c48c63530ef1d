// The compositing application's filter stack: where its buffer node goes and which nodes each
// run runs, through the sequence of changes a user makes, with counting nodes on llvmpipe.
#include <gtest/gtest.h>

#include "framework/loomrun/LoomrunLibrary.h"
#include "framework/loomrun/cinderwave/CwFilterStackFacade.h"
#include "framework/loomrun/filters/BufferGPU.h"
#include "framework/loomrun/tests/ColourTestSupport.h"

using namespace loomrun_test;
using Qor::BufferGPU;
using Qor::CwFilterStackFacade;
using Qor::PositionExtentInPixelSpace;

namespace {

// A GPU node that counts its runs and makes a new image of its compute region on each;
// "amount" is the parameter a test changes.
class CountingNode : public ImageFilter {
public:
    CountingNode()
        : ImageFilter("CountingNode"), in(Qor::QorString("InputImage"), this), out(Qor::QorString("OutputImage"), this),
          amount(0.0f, Qor::QorString("amount")) {
        eInputTargetPlatform_ = Qor::TARGET_PLATFORM_GPU;
        eOutputTargetPlatform_ = Qor::TARGET_PLATFORM_GPU;
        addImageInput(&in);
        setImageOutput(&out);
        registerParameter(&amount);
    }
    bool willRunInHardware() override { return true; }
    int runs = 0;
    Qor::Tidewire::ConstInput<ImageGPU> in;
    Qor::Tidewire::ConstOutput<ImageGPU> out;
    Qor::Tidewire::Parameter<float> amount;

protected:
    void internalProcess() override {
        ++runs;
        in.dataReference();
        const PositionExtentInWorldSpace r = computeRegionParameter()->value();
        out.setData(QOR_NEW ImageGPU(PositionExtentInPixelSpace({int32_t(r.position().x), int32_t(r.position().y)},
                                                                {int32_t(r.extent().width), int32_t(r.extent().height)}),
                                     ImageGPU::PIXEL_FORMAT_RGBA8, {1.0f, 1.0f}, false));
    }
};

class CwFilterStackFacadeTest : public ColourGlTest {
protected:
    void SetUp() override {
        ColourGlTest::SetUp();
        Qor::Loomrun::Library::initialize(false);
        for (const char* name : {"A", "B", "C"}) {
            entries_.push_back(QOR_NEW Qor::Tidewire::NodeMetaData(Qor::QorString(name), Qor::QorString("Test"),
                                                                   Qor::QorString("Talvo"), 1, Qor::QorString(),
                                                                   Qor::QorString(name)));
            Qor::Tidewire::NodeLibrarian::Instance().add(
                [](Qor::Tidewire::NodeTargetType) -> Qor::Tidewire::Node* { return QOR_NEW CountingNode(); },
                QOR_NEW Qor::Tidewire::NodeMetaData(*entries_.back()));
        }
        source_ = QOR_NEW Qor::Tidewire::NodeMetaData(Qor::QorString("ImageGPUInput"), Qor::QorString("Loomrun"),
                                                      Qor::QorString("Talvo"), 1, Qor::QorString(),
                                                      Qor::QorString("ImageGPUInput"));
        sink_ = QOR_NEW Qor::Tidewire::NodeMetaData(Qor::QorString("ImageGPUOutput"), Qor::QorString("Loomrun"),
                                                    Qor::QorString("Talvo"), 1, Qor::QorString(),
                                                    Qor::QorString("ImageGPUOutput"));
    }
    void TearDown() override {
        for (auto* e : entries_) Qor::deleteTagged(e);
        Qor::deleteTagged(source_);
        Qor::deleteTagged(sink_);
        Qor::Loomrun::Library::terminate();
        ColourGlTest::TearDown();
    }

    std::vector<Qor::Tidewire::NodeMetaData*> entries_;
    Qor::Tidewire::NodeMetaData* source_ = nullptr;
    Qor::Tidewire::NodeMetaData* sink_ = nullptr;
};

ImageGPU* sourceImage() {
    return QOR_NEW ImageGPU(PositionExtentInPixelSpace({0, 0}, {64, 64}), ImageGPU::PIXEL_FORMAT_RGBA8, {1.0f, 1.0f}, true);
}

}  // namespace

TEST_F(CwFilterStackFacadeTest, BufferFollowsTheEarliestChange) {
    CwFilterStackFacade facade(context_.get());
    facade.pushBack(source_);
    for (auto* e : entries_) facade.pushBack(e);
    facade.pushBack(sink_);
    auto node = [&](size_t i) { return facade.beginFilters()[std::ptrdiff_t(i)]->pNode(); };
    auto* source = dynamic_cast<Qor::ImageGPUInput*>(node(0));
    CountingNode* a = dynamic_cast<CountingNode*>(node(1));
    CountingNode* b = dynamic_cast<CountingNode*>(node(2));
    CountingNode* c = dynamic_cast<CountingNode*>(node(3));
    ASSERT_TRUE(source && a && b && c);
    source->setImageGPU(sourceImage());

    // Which nodes a run ran, and what feeds each counting node.
    std::string ran;
    auto run = [&](const PositionExtentInWorldSpace& region) {
        const int before[3] = {a->runs, b->runs, c->runs};
        facade.process(region);
        ran.clear();
        if (a->runs != before[0]) ran += "A";
        if (b->runs != before[1]) ran += "B";
        if (c->runs != before[2]) ran += "C";
        auto* sink = dynamic_cast<Qor::ImageGPUOutput*>(node(4));
        EXPECT_NE(sink->getImageGPU(), nullptr);
    };
    auto feeds = [&](CountingNode* n) -> std::string {
        Qor::Tidewire::Node* producer = n->imageInput(0)->connectedOutput()->node();
        if (producer == facade.bufferNode()) return "buffer";
        if (producer == a) return "A";
        if (producer == b) return "B";
        return producer == source ? "source" : "?";
    };
    const PositionExtentInWorldSpace small = rect(0, 0, 32, 32), grown = rect(0, 0, 48, 48);

    run(small);  // the first run starts at the source
    EXPECT_EQ(ran, "ABC");
    EXPECT_EQ(facade.bufferNode(), nullptr);

    c->amount.setValue(1.0f);  // a buffer goes between B and C, filled from the source
    run(small);
    EXPECT_EQ(ran, "ABC");
    ASSERT_NE(facade.bufferNode(), nullptr);
    EXPECT_EQ(feeds(c), "buffer");
    EXPECT_TRUE(facade.bufferNode()->hasData());

    c->amount.setValue(2.0f);  // the run starts at the buffer
    run(small);
    EXPECT_EQ(ran, "C");

    c->amount.setValue(3.0f);  // the region grew beyond the buffered one: from the source again
    run(grown);
    EXPECT_EQ(ran, "ABC");
    EXPECT_EQ(feeds(c), "buffer");

    b->amount.setValue(1.0f);  // the buffer moves in front of B
    run(grown);
    EXPECT_EQ(ran, "ABC");
    EXPECT_EQ(feeds(b), "buffer");
    EXPECT_EQ(feeds(c), "B");

    c->amount.setValue(4.0f);  // a new buffer behind B; the run starts at the one in front of B
    run(grown);
    EXPECT_EQ(ran, "BC");
    EXPECT_EQ(feeds(c), "buffer");
    EXPECT_EQ(feeds(b), "A");  // the old buffer left after the run

    a->amount.setValue(1.0f);  // A follows the source: no buffer
    run(grown);
    EXPECT_EQ(ran, "ABC");
    EXPECT_EQ(facade.bufferNode(), nullptr);
    EXPECT_EQ(feeds(b), "A");
    EXPECT_EQ(feeds(c), "B");

    c->amount.setValue(5.0f);
    run(grown);
    ASSERT_NE(facade.bufferNode(), nullptr);
    source->setImageGPU(sourceImage());  // a new source image: the buffer goes
    run(grown);
    EXPECT_EQ(ran, "ABC");
    EXPECT_EQ(facade.bufferNode(), nullptr);

    run(grown);  // nothing changed: from the source, no buffer
    EXPECT_EQ(ran, "ABC");
    EXPECT_EQ(facade.bufferNode(), nullptr);

    c->amount.setValue(6.0f);
    run(grown);
    ASSERT_NE(facade.bufferNode(), nullptr);
    facade.reset();
    EXPECT_EQ(facade.bufferNode(), nullptr);
    EXPECT_EQ(feeds(c), "B");
    EXPECT_EQ(Qor::OGL::Context::currentHandle(), context_->handle());
}

TEST_F(CwFilterStackFacadeTest, ChangingOrDestroyingTheStackTakesTheBufferAlong) {
    for (bool destroy : {false, true}) {
        CwFilterStackFacade facade(context_.get());
        facade.pushBack(source_);
        for (auto* e : entries_) facade.pushBack(e);
        facade.pushBack(sink_);
        auto* source = dynamic_cast<Qor::ImageGPUInput*>(facade.beginFilters()[0]->pNode());
        source->setImageGPU(sourceImage());
        facade.process(rect(0, 0, 16, 16));
        dynamic_cast<CountingNode*>(facade.beginFilters()[3]->pNode())->amount.setValue(1.0f);
        facade.process(rect(0, 0, 16, 16));
        ASSERT_NE(facade.bufferNode(), nullptr);
        if (destroy) break;  // the destructor deletes the buffer (the test's leak check sees it)
        // Emptying and refilling the stack: the next runs work from the source.
        facade.removeAllFilters();
        EXPECT_EQ(facade.bufferNode(), nullptr);
        facade.pushBack(source_);
        facade.pushBack(entries_[0]);
        facade.pushBack(sink_);
        dynamic_cast<Qor::ImageGPUInput*>(facade.beginFilters()[0]->pNode())->setImageGPU(sourceImage());
        facade.process(rect(0, 0, 16, 16));
        EXPECT_EQ(facade.bufferNode(), nullptr);
    }
}
