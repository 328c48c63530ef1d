// Compound filters: an inner graph (input proxy -> inner CPU filter -> output proxy) run inside
// the outer run, with the outer graph's context.
#include <gtest/gtest.h>

#include "framework/loomrun/controllers/LoomrunController.h"
#include "framework/loomrun/graph/Bedding.h"
#include "framework/loomrun/nodes/CompoundFilterBase.h"
#include "framework/loomrun/nodes/ConstImageInputProxy.h"
#include "framework/loomrun/nodes/ConstImageOutputProxy.h"
#include "framework/loomrun/tests/LoomrunTestSupport.h"
#include "framework/tidewire/Connector.h"

using namespace loomrun_test;
using Qor::LoomrunController;
using Qor::Tidewire::Connect;

namespace {

// The compound filter of the tests: one inner AffineFilter between the proxies.
class CompoundAffine : public ImageFilter, public Qor::CompoundFilterBase {
public:
    // The outer-facing connectors of the two proxies are registered as this filter's own image
    // input and output, so outer links end directly at the proxies and nothing has to be forwarded
    // by hand.
    CompoundAffine()
        : ImageFilter("CompoundAffine"),
          inProxy(Qor::QorString("InputImage"), this),
          outProxy(Qor::QorString("OutputImage"), this),
          inner("Inner", 2.0f, 0.5f) {
        eInputTargetPlatform_ = Qor::TARGET_PLATFORM_CPU;
        eOutputTargetPlatform_ = Qor::TARGET_PLATFORM_CPU;
        addImageInput(&inProxy.proxyInput());
        setImageOutput(&outProxy.proxyOutput());
        // All three nodes, proxies included, join the inner graph before they are linked. The
        // order of adding is not the order of the data flow, which goes inProxy, inner, outProxy.
        addNode(&inner);
        addNode(&outProxy);
        addNode(&inProxy);
        Connect(inProxy.proxyOutput(), inner.in);
        Connect(inner.out, outProxy.proxyInput());
    }

    // Runs when an outer controller takes the node in. Both casts are checked before anything is
    // changed, so a controller of the wrong kind raises an exception and leaves the inner graph as
    // it was.
    void setController(Qor::Tidewire::Controller& controller) override {
        auto* outer = dynamic_cast<LoomrunController*>(&controller);
        QOR_CHECK(outer != nullptr, "pControllerGPU");
        auto* compound = dynamic_cast<LoomrunController*>(GetController());
        QOR_CHECK(compound != nullptr, "pCompoundControllerGPU");
        // The context is copied at this moment, so the outer controller must have its own before
        // the compound is added to it. An outer graph without a context leaves the inner one
        // untouched.
        if (outer->contextGPU() != nullptr) compound->setContextGPU(*outer->contextGPU());
        Node::setController(controller);
        // Planting from the output proxy makes it the sink of the inner controller, which a later
        // run starts from.
        plantMasterTree(outProxy);
    }

    LoomrunController* innerController() { return pController_; }
    Qor::Bedding* innerBedding() { return bedding(); }
    const Qor::QorVector<Qor::Tidewire::Node*>& emitters() const { return aEmitters_; }
    const Qor::QorVector<ImageFilter*>& innerFilters() const { return aInnerFilters_; }
    using CompoundFilterBase::propagatePrecisionHint;

    Qor::ConstImageInputProxy<ImageCPU> inProxy;
    Qor::ConstImageOutputProxy<ImageCPU> outProxy;
    AffineFilter inner;

protected:
    // The hint has to reach the inner filters before internalProcess runs them, because they
    // choose the format of their images during that run.
    void preProcess() override {
        ImageFilter::preProcess();
        propagatePrecisionHint(outputPrecisionHintParameter()->value());
    }
    // The inner graph gets the region the outer consumers asked for, in the same world space, so
    // no conversion is needed between the two graphs.
    void internalProcess() override { CompoundFilterBase::internalProcess(regionOfInterest()); }
};

// A compound base without inner filters yet.
class BareCompound : public Qor::CompoundFilterBase {
public:
    using CompoundFilterBase::computeRegionsAndProcess;
    using CompoundFilterBase::internalProcess;
    using CompoundFilterBase::propagatePrecisionHint;
    const Qor::QorVector<ImageFilter*>& innerFilters() const { return aInnerFilters_; }
    LoomrunController* innerController() { return pController_; }
};

class CompoundFilterTest : public LoomrunGlTest {};

}  // namespace

TEST_F(CompoundFilterTest, InnerGraphRunsInsideTheOuterRun) {
    GradientSource source(rect(0, 0, 6, 5));
    CompoundAffine compound;
    AffineFilter sink("Sink", 1.0f, 0.0f);
    ImageCPU host(ImageCPU::PIXEL_FORMAT_RGBA32F, Qor::PositionExtentInPixelSpace({0, 0}, {6, 5}), {});
    // Pixels outside the requested region are never written, so they must start at zero for the
    // comparison below to hold.
    host.initializeToTransparentBlack();
    sink.setBoundOutputImage(&host);
    Connect(source.out, compound.inProxy.proxyInput());
    Connect(compound.outProxy.proxyOutput(), sink.in);

    LoomrunController controller;
    // This comes before addNode(&compound), which is when the compound copies the context to its
    // inner controller.
    controller.setContextGPU(*context_);
    controller.addNode(&source);
    controller.addNode(&compound);
    controller.addNode(&sink);
    controller.setImageSink(sink);
    // The inner graph has the outer context and the output proxy as its sink.
    EXPECT_EQ(compound.innerController()->contextGPU(), context_.get());
    EXPECT_EQ(compound.innerController()->imageSink(), &compound.outProxy);
    ASSERT_EQ(compound.emitters().size(), 1u);
    EXPECT_EQ(compound.emitters()[0], &compound.inProxy);
    // The proxies count as inner filters too: two proxies and the affine filter make three.
    EXPECT_EQ(compound.innerFilters().size(), 3u);

    controller.computeRegions(rect(1, 1, 4, 3));
    // The inner regions need the image that reaches the compound filter in the run.
    EXPECT_EQ(thrownText([&] { compound.innerBedding()->computeRegions(rect(1, 1, 4, 3)); }),
              "Enforce spData_.get() != NULL");

    // The second pass shows that the inner graph can run again without a new region pass, and that
    // each run hands the inner filter one new image.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        controller.process();
        EXPECT_TRUE(context_->isCurrent());
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 6; ++x) {
                // The rectangle is a position and a size: (1, 1) with 4 x 3 covers x 1 to 4 and y
                // 1 to 3. Pixel (4, 3) is inside, (5, 3) is not. The sink's 1 and 0 leave values
                // unchanged, so the inner filter alone decides the result.
                const bool inside = x >= 1 && x < 5 && y >= 1 && y < 4;
                const Qor::float4 expect = inside ? compound.inner.apply(gradientAt(x, y)) : Qor::float4(0.0f);
                EXPECT_EQ(loadPixel(host, x, y), expect) << x << "," << y;
            }
        // The same image crossed each proxy: no copy between the graphs.
        ASSERT_EQ(compound.inner.inputImages.size(), std::size_t(run + 1));
        EXPECT_EQ(compound.inner.inputImages[run], source.resultImages[run]);
        EXPECT_EQ(sink.inputImages[run], compound.inner.resultImages[run]);
        // The inner filter covers the outer compute region.
        EXPECT_EQ(compound.inner.computeRegionParameter()->value(), rect(1, 1, 4, 3));
        // Neither proxy may keep an image after the run, or it would stay alive between runs.
        EXPECT_FALSE(compound.inProxy.proxyInput().hasData());
        EXPECT_FALSE(compound.outProxy.proxyOutput().hasData());
    }
    EXPECT_TRUE(compound.inner.getImageDescInfoFromSource());
}

TEST_F(CompoundFilterTest, PrecisionGoesDownOnlyWhenItChanges) {
    CompoundAffine compound;
    auto inner = [&] { return compound.inner.outputPrecisionHintParameter()->value(); };
    EXPECT_EQ(inner(), ImageFilter::OUTPUT_PRECISION_32F);
    compound.propagatePrecisionHint(ImageFilter::OUTPUT_PRECISION_UNSPECIFIED);  // unchanged: nothing
    EXPECT_EQ(inner(), ImageFilter::OUTPUT_PRECISION_32F);
    compound.propagatePrecisionHint(ImageFilter::OUTPUT_PRECISION_8);
    for (ImageFilter* f : compound.innerFilters())
        EXPECT_EQ(f->outputPrecisionHintParameter()->value(), ImageFilter::OUTPUT_PRECISION_8) << f->name();
    // A value set by hand survives the next call, since 8 bit equals the last hint passed down.
    // The 16F hint after it differs and overwrites the value.
    compound.inner.outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_32F);
    compound.propagatePrecisionHint(ImageFilter::OUTPUT_PRECISION_8);
    EXPECT_EQ(inner(), ImageFilter::OUTPUT_PRECISION_32F);
    compound.propagatePrecisionHint(ImageFilter::OUTPUT_PRECISION_16F);
    EXPECT_EQ(inner(), ImageFilter::OUTPUT_PRECISION_16F);

    // A hint given before any inner filter exists is remembered, not handed down later.
    BareCompound bare;
    bare.propagatePrecisionHint(ImageFilter::OUTPUT_PRECISION_16);
    RegionFilter late("Late");
    bare.addNode(&late);
    // The hint equals the remembered one, so the call does nothing and the late filter stays
    // unspecified.
    bare.propagatePrecisionHint(ImageFilter::OUTPUT_PRECISION_16);
    EXPECT_EQ(late.outputPrecisionHintParameter()->value(), ImageFilter::OUTPUT_PRECISION_UNSPECIFIED);
}

TEST_F(CompoundFilterTest, NodeListsAndChecks) {
    BareCompound bare;
    RegionFilter f("F");
    bare.addNode(&f);
    // Adding a node twice lists it twice, and one removeNode drops both entries.
    bare.addNode(&f);
    EXPECT_EQ(bare.innerFilters().size(), 2u);
    bare.removeNode(&f);
    EXPECT_TRUE(bare.innerFilters().empty());
    EXPECT_EQ(thrownText([&] { bare.internalProcess(rect(0, 0, 1, 1)); }), "pController_->getSinkNode()");

    // Regions placed by the subclass, no propagation: a filter without outputs is left alone.
    BareCompound placed;
    RegionFilter producer("P"), sink("S", 1, false);
    Connect(producer.out, sink.in(0));
    placed.addNode(&producer);
    placed.addNode(&sink);
    placed.innerController()->setImageSink(sink);
    // The compute region is the overlap of the two: the ROI spans 5 to 15 on each axis, the DOD
    // ends at 10, which leaves position (5, 5) and size 5 x 5.
    producer.setDomainOfDefinition(rect(0, 0, 10, 10));
    producer.setRegionOfInterest(rect(5, 5, 10, 10));
    // DOD and ROI overlap fully here, so an empty compute region afterwards proves that the sink
    // was skipped, not that its overlap was empty.
    sink.setDomainOfDefinition(rect(0, 0, 3, 3));
    sink.setRegionOfInterest(rect(0, 0, 3, 3));
    producer.outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_8);
    placed.computeRegionsAndProcess();
    EXPECT_EQ(producer.computeRegionParameter()->value(), rect(5, 5, 5, 5));
    EXPECT_EQ(sink.computeRegionParameter()->value(), PositionExtentInWorldSpace());
    // The inner controller ran from its sink (the producer yields nothing, so the sink waits).
    EXPECT_EQ(producer.runs, 1);

    // The outer controller must be an image-graph controller.
    CompoundAffine compound;
    // A plain controller fails the first cast in setController, which addNode calls, so the
    // exception comes out of addNode.
    Qor::Tidewire::Controller plain;
    EXPECT_EQ(thrownText([&] { plain.addNode(&compound); }), "pControllerGPU");
}
