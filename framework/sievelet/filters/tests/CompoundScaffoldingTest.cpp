// The compound scaffolding: the context hand-over refuses controllers that are not image-graph
// controllers, the inner-parameter setter checks name and type, and an input proxy passes one
// image per emit.
#include <gtest/gtest.h>

#include "framework/loomrun/controllers/LoomrunController.h"
#include "framework/loomrun/nodes/ConstImageInputProxy.h"
#include "framework/loomrun/sources/ImageCPUInput.h"
#include "framework/sievelet/filters/CompoundScaffolding.h"
#include "framework/sievelet/tests/SieveletTestSupport.h"
#include "framework/tidewire/Controller.h"
#include "framework/tidewire/Parameter.h"

using namespace sievelet_test;

namespace {

class CompoundScaffoldingTest : public SieveletGlTest {};

// A node that owns the outer input of a proxy and a parameter or two.
class Outer : public Qor::Tidewire::Node {
public:
    Outer() : Node(Qor::QorString("Outer")) {
        registerParameter(radius.get());
        registerParameter(level.get());
    }
    std::shared_ptr<Qor::Tidewire::Parameter<float>> radius =
        Qor::Tidewire::Parameter<float>::create(1.0f, Qor::QorString("radius"));
    std::shared_ptr<Qor::Tidewire::Parameter<Qor::float3>> level =
        Qor::Tidewire::Parameter<Qor::float3>::create(Qor::float3(0, 0, 0), Qor::QorString("level"));
};

}  // namespace

TEST_F(CompoundScaffoldingTest, ContextHandOverNeedsImageGraphControllers) {
    Qor::Tidewire::Controller plain;
    Qor::LoomrunController outer, inner;
    EXPECT_EQ(thrownText([&] { Qor::handOverContextGPU(plain, &inner); }), "pControllerGPU");
    EXPECT_EQ(thrownText([&] { Qor::handOverContextGPU(outer, &plain); }), "pCompoundControllerGPU");
    EXPECT_EQ(thrownText([&] { Qor::handOverContextGPU(outer, nullptr); }), "pCompoundControllerGPU");
    // Without an outer context the inner controller keeps its own (none).
    Qor::handOverContextGPU(outer, &inner);
    EXPECT_EQ(inner.contextGPU(), nullptr);
    outer.setContextGPU(*context_);
    Qor::handOverContextGPU(outer, &inner);
    EXPECT_EQ(inner.contextGPU(), context_.get());
}

TEST_F(CompoundScaffoldingTest, InnerParameterSetterChecksNameAndType) {
    Outer node;
    node.radius->setClean();
    Qor::setInnerParameter<float>(node, "radius", 1.0f);  // the same value: not marked changed
    EXPECT_FALSE(node.radius->isDirty());
    Qor::setInnerParameter<float>(node, "radius", 2.5f);
    EXPECT_EQ(node.radius->value(), 2.5f);
    EXPECT_TRUE(node.radius->isDirty());
    Qor::setInnerParameter(node, "level", Qor::float3(1, 2, 3));
    EXPECT_EQ(node.level->value(), Qor::float3(1, 2, 3));
    EXPECT_EQ(thrownText([&] { Qor::setInnerParameter<int>(node, "radius", 3); }), "pParam != NULL");
    EXPECT_EQ(thrownText([&] { Qor::setInnerParameter<float>(node, "Radius", 3.0f); }), "pParam != NULL");
    EXPECT_EQ(thrownText([&] { Qor::setInnerParameter<float>(node, "radius", 3.0f, "pHorizRadius != NULL"); }), "");
    EXPECT_EQ(thrownText([&] { Qor::setInnerParameter<float>(node, "x", 3.0f, "pHorizRadius != NULL"); }),
              "pHorizRadius != NULL");
}

// Two runs without an emit between them: the proxy hands on the first image only; the second
// waits for the next emit.
TEST_F(CompoundScaffoldingTest, InputProxyPassesOneImagePerEmit) {
    Outer outer;
    Qor::ConstImageInputProxy<Qor::ImageCPU> proxy(Qor::QorString("InputImage"), &outer);
    Qor::ImageCPUInput source;
    std::vector<float> pixels(4 * 4, 0.5f);
    source.load32BitFloatImageData(pixels.data(), Qor::PositionExtentInPixelSpace({0, 0}, {2, 2}), {1, 1},
                                   Qor::PIXEL_FORMAT_RGBA, 0);
    Qor::Tidewire::Connect(*source.imageOutput(), proxy.proxyInput());
    auto feed = [&] {
        source.emit();
        source.process();
        ASSERT_TRUE(proxy.proxyInput().dataAvailable());
    };
    feed();
    EXPECT_FALSE(proxy.isReady());  // made waiting for its first emit
    proxy.emit();
    EXPECT_TRUE(proxy.isReady());
    proxy.process();
    EXPECT_FALSE(proxy.proxyInput().hasData());  // moved on, not copied
    proxy.proxyOutput().flush();
    feed();
    EXPECT_FALSE(proxy.isReady());  // the second image waits for the next emit
    proxy.emit();
    EXPECT_TRUE(proxy.isReady());
}

TEST(PassThroughRegionTest, ReturnsTheRegion) {
    for (const auto& r : {rect(0, 0, 0, 0), rect(-3.5f, 2, 10, 7.25f)}) EXPECT_EQ(Qor::passThroughRegion(r), r);
}
