// The photo editor's filter-stack facade: what it accepts, how it wires a stack (the gamut test
// included), the precision it hands down and the context it leaves current.
#include <gtest/gtest.h>

#include "framework/loomrun/lumenforge/LqFilterStackFacade.h"
#include "framework/loomrun/tests/ColourTestSupport.h"
#include "framework/nukglue/NukGlue.h"
#include "framework/tidewire/ParameterBase.h"

using namespace loomrun_test;
using Qor::LqBlitPipe;
using Qor::LqFilterStackFacade;
using Qor::PositionExtentInPixelSpace;

namespace {

class LqFilterStackFacadeTest : public ColourGlTest {
protected:
    // The node metadata is registered anew for each test, because TearDown terminates it. Stacks
    // are built from that metadata, so no test can push a filter before this has run.
    void SetUp() override {
        ColourGlTest::SetUp();
        registerBlitPipeNodes();
    }
    void TearDown() override {
        LqBlitPipe::terminateMetadata();
        ColourGlTest::TearDown();
    }
};

// The facade with its wiring open to the test.
class OpenFacade : public LqFilterStackFacade {
public:
    using LqFilterStackFacade::buildPipeline;
    using LqFilterStackFacade::LqFilterStackFacade;
    bool rebuildPending() const { return bRebuildPipeline_; }
};

// The index is not checked and must be below the number of filters pushed. The cast gives null for
// a node that is not an ImageFilter, which is why callers that need a concrete class cast and
// assert again.
ImageFilter* nodeAt(LqFilterStackFacade& facade, size_t i) {
    return dynamic_cast<ImageFilter*>(facade.beginFilters()[std::ptrdiff_t(i)]->pNode());
}

// Returns the connector rather than the producing node, so a comparison can tell a filter's own
// image output from a clone of it.
const Qor::Tidewire::OutputConnector* producerOutput(ImageFilter& filter, uint64_t input) {
    return filter.imageInput(input)->connectedOutput();
}

}  // namespace

TEST_F(LqFilterStackFacadeTest, RefusesStacksOfTheWrongShape) {
    OpenFacade facade(context_.get());
    EXPECT_TRUE(facade.isEmpty());
    // With no filter there is no last node to serve as sink, so the run is refused by the sink
    // check.
    EXPECT_EQ(thrownText([&] { facade.process(rect(0, 0, 4, 4)); }), "pSink");

    Qor::Tidewire::NodeMetaData unknown(Qor::QorString("Nothing"), Qor::QorString("Loomrun"), Qor::QorString("Talvo"), 1,
                                        Qor::QorString(), Qor::QorString("Nothing"));
    try {
        facade.pushBack(&unknown);
        ADD_FAILURE() << "no exception";
    } catch (const Qor::ParameterException& e) {
        EXPECT_EQ(e.text(), "metadata does not match any library node");
    }
    // A two-input filter only as the gamut-test composite.
    Qor::LqGamutTestCompositeGPU composite;
    try {
        facade.pushBack(&composite, LqBlitPipe::xocTransformMetadata());
        ADD_FAILURE() << "no exception";
    } catch (const Qor::ParameterException& e) {
        EXPECT_EQ(e.text(), "filter does not have the correct number of inputs and outputs");
    }
    // Both refused pushes must leave the stack as it was, not half extended.
    EXPECT_TRUE(facade.isEmpty());

    // A lone source is no sink.
    facade.pushBack(LqBlitPipe::input2DMetadata());
    EXPECT_EQ(facade.beginFilters()[0]->pMetaData(), LqBlitPipe::input2DMetadata());
    // The last filter counts as the sink, and a sink must have no image output. The 2D input has
    // one.
    EXPECT_EQ(thrownText([&] { facade.process(rect(0, 0, 4, 4)); }), "pSink->imageOutput() == 0");
    // The push succeeds although this stack could not run: the shape of the whole stack is judged
    // in process, not here.
    facade.pushBack(&composite, LqBlitPipe::gamutCompositeMetadata());
    EXPECT_EQ(std::distance(facade.beginFilters(), facade.endFilters()), 2);
    facade.removeAllFilters();
    EXPECT_TRUE(facade.isEmpty());
    EXPECT_TRUE(facade.rebuildPending());
}

// The stack is input, T1, T2, test, composite, output. T1 has two consumers: its image output
// feeds T2 and a clone of that output feeds the test. The composite then takes T2's image at input
// 0 and the test's result at input 1.
TEST_F(LqFilterStackFacadeTest, GamutTestReadsTheImageBeforeTheLastTransform) {
    OpenFacade facade(context_.get());
    Qor::LqGamutTestCompositeGPU composite;
    facade.pushBack(LqBlitPipe::input2DMetadata());
    facade.pushBack(LqBlitPipe::xocTransformMetadata());  // T1
    facade.pushBack(LqBlitPipe::xocTransformMetadata());  // T2
    facade.pushBack(LqBlitPipe::xocTransformMetadata());  // the gamut test
    facade.pushBack(&composite, LqBlitPipe::gamutCompositeMetadata());
    facade.pushBack(LqBlitPipe::output2DMetadata());
    // The second round wires the same nodes again. A build that cloned T1's output each time would
    // leave two clones, since cloneImageOutput appends a new one on every call.
    for (int round = 0; round < 2; ++round) {
        facade.buildPipeline();
        ImageFilter* t1 = nodeAt(facade, 1);
        ImageFilter* t2 = nodeAt(facade, 2);
        ImageFilter* test = nodeAt(facade, 3);
        ImageFilter* sink = nodeAt(facade, 5);
        EXPECT_EQ(producerOutput(*t1, 0), nodeAt(facade, 0)->imageOutput());
        EXPECT_EQ(producerOutput(*t2, 0), t1->imageOutput());
        // An assertion that stops the test, because clonedImageOutput(0) below throws when there
        // is no clone.
        ASSERT_EQ(t1->numberOfClonedImageOutputs(), 1u);  // made once, then reused
        EXPECT_EQ(producerOutput(*test, 0), t1->clonedImageOutput(0));
        EXPECT_EQ(producerOutput(composite, 0), t2->imageOutput());
        EXPECT_EQ(producerOutput(composite, 1), test->imageOutput());
        EXPECT_EQ(producerOutput(*sink, 0), composite.imageOutput());
        // Cuts every link, so the next round checks wiring made by its own buildPipeline call and
        // not links left from this one.
        for (auto it = facade.beginFilters(); it != facade.endFilters(); ++it) (*it)->pNode()->disconnect();
    }

    // Precision goes to every node but the last.
    facade.setPrecisionHint(ImageFilter::OUTPUT_PRECISION_16F);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(nodeAt(facade, i)->outputPrecisionHintParameter()->value(), ImageFilter::OUTPUT_PRECISION_16F) << i;
    EXPECT_EQ(nodeAt(facade, 5)->outputPrecisionHintParameter()->value(), ImageFilter::OUTPUT_PRECISION_UNSPECIFIED);
    // The composite is declared after the facade and so is destroyed before it. Emptying the stack
    // here takes it out while it still exists.
    facade.removeAllFilters();
}

TEST_F(LqFilterStackFacadeTest, RunsInItsOwnContextAndRestoresTheCallers) {
    OpenFacade facade(context_.get());
    EXPECT_EQ(Qor::OGL::Context::currentHandle(), context_->handle());
    facade.pushBack(LqBlitPipe::input2DMetadata());
    facade.pushBack(LqBlitPipe::output2DMetadata());
    auto* source = dynamic_cast<Qor::ImageGPUInput*>(nodeAt(facade, 0));
    auto* sink = dynamic_cast<Qor::LqTexture2DOutput*>(nodeAt(facade, 1));
    ASSERT_NE(source, nullptr);
    ASSERT_NE(sink, nullptr);
    source->setImageGPU(makeImageGPU(PositionExtentInPixelSpace({0, 0}, {8, 8}), ImageGPU::PIXEL_FORMAT_RGBA8,
                                     [](int, int) { return Rgba{0, 1, 0, 1}; }));

    // A failing run (no target texture) restores the caller's context too.
    EXPECT_EQ(thrownText([&] { facade.process(rect(0, 0, 8, 8)); }), "Enforce outputTexture_ != NULL");
    EXPECT_EQ(Qor::OGL::Context::currentHandle(), context_->handle());
    // The pipeline was built before the sink failed, so the failure does not ask for another
    // build.
    EXPECT_FALSE(facade.rebuildPending());

    Qor::OGL::Texture2D target(Qor::OGL::Texture::INTERNALFORMAT_RGBA8, 8, 8, false);
    sink->setOutputTexture(&target);
    facade.reset();
    facade.process(rect(2, 2, 4, 4));
    EXPECT_EQ(Qor::OGL::Context::currentHandle(), context_->handle());
    std::vector<float> texels(8 * 8 * 4);
    glBindTexture(GL_TEXTURE_2D, target.objectID());
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, texels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    // The index is (row * 8 + column) * 4 + channel: 109 is the green of texel (3, 3), inside the
    // processed region, and 3 is the alpha of texel (0, 0), outside it. The first must hold the
    // source's green, the second must be untouched.
    EXPECT_EQ(texels[(3 * 8 + 3) * 4 + 1], 1.0f);
    EXPECT_EQ(texels[(0 * 8 + 0) * 4 + 3], 0.0f);
    facade.removeAllFilters();
}
