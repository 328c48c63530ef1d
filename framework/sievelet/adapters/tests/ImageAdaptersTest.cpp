// The adapter bases: the refusals of the calls a concrete adapter does not support, the region
// calls forwarded to a real source node, and the missing-node errors.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "framework/loomrun/sources/ImageGPUInput.h"
#include "framework/sievelet/adapters/ImageInputAdapter.h"
#include "framework/sievelet/adapters/ImageOutputAdapter.h"
#include "framework/sievelet/tests/SieveletTestSupport.h"

using namespace sievelet_test;
using Qor::ImageFilter;
using Qor::ImageGPUInput;
using Qor::ImageInputAdapter;
using Qor::ImageOutputAdapter;

namespace {

// An adapter of a GPU source that supports only the GPU image calls.
class GpuOnlyInputAdapter : public ImageInputAdapter {
public:
    // Both accessors return the same source, so region calls and precision calls can be checked on
    // one node. While pSource is null they return null, which is what the missing-node test relies
    // on.
    ImageFilter* inputNode() const override { return pSource; }
    ImageFilter* outputNode() const override { return pSource; }
    // Empty body, there because the base declares it pure virtual and the class could not be
    // instantiated otherwise.
    void setController(Qor::LoomrunController&) override {}
    // Goes straight to pSource without the base's null check, so a test has to set pSource before
    // using the GPU image calls.
    void setImageGPU(Qor::ImageGPU* image) override { pSource->setImageGPU(image); }
    Qor::ImageGPU* getImageGPU() override { return pSource->getImageGPU(); }
    using ImageInputAdapter::generatedRegion;
    // Not owned. The tests declare the source before the adapter, so it is destroyed after it.
    ImageGPUInput* pSource = nullptr;
};

// Defines only the two pure virtuals, so the image calls and doWrite run the base's own bodies.
class NoOutputAdapter : public ImageOutputAdapter {
public:
    ImageFilter* inputNode() override { return nullptr; }
    ImageFilter* outputNode() override { return nullptr; }
};

// Adds nothing to SieveletGlTest; it gives these tests their own suite name.
class ImageAdaptersTest : public SieveletGlTest {};

}  // namespace

TEST_F(ImageAdaptersTest, UnsupportedInputCallsAreRefused) {
    ImageGPUInput source;
    GpuOnlyInputAdapter adapter;
    adapter.pSource = &source;
    // Selects the const getters. The base type matters as well: the override of getImageGPU() in
    // GpuOnlyInputAdapter hides the base's const overload from lookup through the derived class.
    const ImageInputAdapter& constAdapter = adapter;
    const Qor::PositionExtentInPixelSpace region({0, 0}, {1, 1});
    // Four zeros per array, one RGBA pixel; the base throws before reading them.
    const uint8_t u8[4] = {};
    const uint16_t u16[4] = {};
    const float f32[4] = {};
    // Pairs each call with its exact message. The lambdas capture by reference and run in the loop
    // below, while the locals are still alive. The const getImageGPU() is listed although the
    // non-const one is supported, since overriding one leaves the other refusing.
    const std::pair<std::function<void()>, std::string> cases[] = {
        {[&] { adapter.setImageCPU(nullptr); }, "ImageCPU not supported for the input connector"},
        {[&] { adapter.releaseImageCPU(); }, "ImageCPU not supported for the input connector"},
        {[&] { adapter.getImageCPU(); }, "ImageCPU not supported for the input connector"},
        {[&] { constAdapter.getImageCPU(); }, "ImageCPU not supported for the input connector"},
        {[&] { adapter.releaseImageGPU(); }, "ImageGPU not supported for the input connector"},
        {[&] { constAdapter.getImageGPU(); }, "ImageGPU not supported for the input connector"},
        {[&] { adapter.load8BitUnsignedImageData(u8, region, {1, 1}, Qor::PIXEL_FORMAT_RGBA, 0); },
         "load8BitUnsignedImageData not supported for the input connector"},
        {[&] { adapter.load16BitUnsignedImageData(u16, region, {1, 1}, Qor::PIXEL_FORMAT_RGBA, 0); },
         "load16BitUnsignedImageData not supported for the input connector"},
        {[&] { adapter.load16BitFloatImageData(u16, region, {1, 1}, Qor::PIXEL_FORMAT_RGBA, 0); },
         "load16BitFloatImageData not supported for the input connector"},
        {[&] { adapter.load32BitFloatImageData(f32, region, {1, 1}, Qor::PIXEL_FORMAT_RGBA, 0); },
         "load32BitFloatImageData not supported for the input connector"},
    };
    // EXPECT_EQ does not end the test on a mismatch, so one wrong message doesn't keep the
    // remaining cases from running.
    for (const auto& [call, text] : cases) EXPECT_EQ(thrownText(call), text);
    // The supported call reaches the node.
    EXPECT_EQ(adapter.getImageGPU(), nullptr);
}

TEST_F(ImageAdaptersTest, RegionCallsReachTheInputNode) {
    ImageGPUInput source;
    GpuOnlyInputAdapter adapter;
    adapter.pSource = &source;
    // The region goes in through the base's setter and must come back unchanged through
    // generated() with an empty input map.
    adapter.setGeneratedRegion(rect(2, 3, 10, 20), {1, 1});
    EXPECT_EQ(adapter.generatedRegion(), rect(2, 3, 10, 20));
    // Uses a different rectangle from the generated region, so a call that reached the wrong
    // setter would show in the comparison.
    adapter.setDOD_DEPRECATED_1_0(rect(1, 1, 4, 4));
    EXPECT_EQ(source.domainOfDefinition(), rect(1, 1, 4, 4));
    // Runs the other way round: the value is set on the source and read through the adapter.
    source.setRegionOfInterest(rect(5, 6, 7, 8));
    EXPECT_EQ(adapter.regionOfInterest(), rect(5, 6, 7, 8));
    // Written through the adapter's non-const overload and read from the source, which is also the
    // adapter's output node.
    adapter.outputPrecisionHintParameter().setValue(ImageFilter::OUTPUT_PRECISION_16F);
    EXPECT_EQ(source.outputPrecisionHintParameter()->value(), ImageFilter::OUTPUT_PRECISION_16F);
}

TEST_F(ImageAdaptersTest, MissingNodesAreReported) {
    GpuOnlyInputAdapter adapter;  // no source
    // Covers the forwarding calls of the base. The last case casts to a const base reference to
    // reach the const precision overload, which has its own body; the case before it takes the
    // non-const one.
    const std::pair<std::function<void()>, std::string> cases[] = {
        {[&] { adapter.regionOfInterest(); }, "Input node not set!"},
        {[&] { adapter.setDOD_DEPRECATED_1_0(rect(0, 0, 1, 1)); }, "Input node not set!"},
        {[&] { adapter.setGeneratedRegion(rect(0, 0, 1, 1), {1, 1}); }, "Input node not set!"},
        {[&] { adapter.generatedRegion(); }, "Input node not set!"},
        {[&] { adapter.outputPrecisionHintParameter(); }, "Output node not set!"},
        {[&] { static_cast<const ImageInputAdapter&>(adapter).outputPrecisionHintParameter(); }, "Output node not set!"},
    };
    for (const auto& [call, text] : cases) EXPECT_EQ(thrownText(call), text);
}

TEST_F(ImageAdaptersTest, OutputBaseRefusesImageCallsAndNamesItself) {
    NoOutputAdapter adapter;
    // Here each message names its own method, so a body that threw a neighbour's text would be
    // caught.
    const std::pair<std::function<void()>, std::string> cases[] = {
        {[&] { adapter.getImageCPU(); }, "getImageCPU not supported for the output connector"},
        {[&] { adapter.releaseImageCPU(); }, "releaseImageCPU not supported for the output connector"},
        {[&] { adapter.getImageGPU(); }, "getImageGPU not supported for the output connector"},
        {[&] { adapter.releaseImageGPU(); }, "releaseImageGPU not supported for the output connector"},
    };
    for (const auto& [call, text] : cases) EXPECT_EQ(thrownText(call), text);
    std::ostringstream os;
    // The operator calls the virtual doWrite, which NoOutputAdapter leaves alone, so the base's
    // name is printed and not the derived one.
    os << adapter;
    EXPECT_EQ(os.str(), "ImageOutputAdapter");
}
