// The GPU kernel node over kernels compiled here: its interface made from the kernel's, the
// output format table, runs through real graphs on llvmpipe against a plain loop, the empty
// region, the dependents' dirty rule, resetKernel, and regions and dependents through the kernel's CPU
// per-frame code.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "framework/loomrun/controllers/LoomrunController.h"
#include "framework/sievelet/glintwork/GlintworkFilterGPU.h"
#include "framework/sievelet/tests/SieveletTestSupport.h"
#include "framework/tidewire/IntervalParameter.h"
#include "framework/tidewire/Parameter.h"
#include "outside/qor_ogl/ExtensionQuery.h"

using namespace sievelet_test;
using Qor::GlintworkFilterGPU;
using Qor::ImageFilter;
using Qor::ImageGPU;
using Qor::ImageGPUInput;
using Qor::LoomrunController;
using Qor::PositionExtentInWorldSpace;

namespace {

// Inputs "src" and "mask" (declared in that order), a parameter with metadata and one without,
// a dependent and the three region functions.
const std::string kMasked = kernelText("Masked",
    "input image4 src;\n"
    "input image4 mask;\n"
    "output pixel4 dst;\n"
    "parameter float gain <minValue : 0.0; maxValue : 4.0; defaultValue : 1.0;>;\n"
    "parameter float2 shift;\n"
    "dependent float twice;\n"
    "void evaluateDependents() { twice = gain * 2.0; }\n"
    "region needed(region outputRegion, imageRef inputRef) { return outset(outputRegion, float2(1.0, 2.0)); }\n"
    "region changed(region inputRegion, imageRef inputRef) { return outset(inputRegion, float2(3.0, 4.0)); }\n"
    "region generated() { return dod(src); }\n"
    "void evaluatePixel() {\n"
    "  float4 s = sampleNearest(src, outCoord());\n"
    "  dst = s * twice * sampleNearest(mask, outCoord()).a + float4(shift.x, shift.y, 0.0, 0.0);\n"
    "}");

// The same pixel function without per-frame functions: gain times the masked source.
const std::string kPlain = kernelText("Plain",
    "input image4 src;\n"
    "input image4 mask;\n"
    "output pixel4 dst;\n"
    "parameter float gain <minValue : 0.0; maxValue : 4.0; defaultValue : 1.0;>;\n"
    "parameter float2 shift;\n"
    "void evaluatePixel() {\n"
    "  float4 s = sampleNearest(src, outCoord());\n"
    "  dst = s * gain * sampleNearest(mask, outCoord()).a + float4(shift.x, shift.y, 0.0, 0.0);\n"
    "}");

// Stands in for the per-frame code of kMasked: computes what the kernel's functions say, and
// counts dependents evaluations.
class MaskedPerFrame : public Qor::GlintworkPerFrameFunctions {
public:
    // The counter belongs to the fixture. Keeping a pointer to it lets a test read the count even
    // though the node owns this object and may have asked for several evaluations.
    explicit MaskedPerFrame(int* evaluations) : evaluations_(evaluations) {}
    void evaluateDependents(const Qor::Tidewire::ParameterSet& parameters, Qor::Tidewire::ParameterSet& dependents,
                            const PixelExtents&) const override {
        // Allowed in a const method because only the pointer is a member; the integer it points to
        // is not const.
        ++*evaluations_;
        const auto* gain = dynamic_cast<const Qor::Tidewire::Parameter<float>*>(parameters.getParameter("gain").get());
        // Supplies the dependent under the name the kernel declares, as evaluateDependents in the
        // kernel text would: gain 1.5 gives twice = 3.
        dependents.insert(Qor::Tidewire::Parameter<float>::create(gain->value() * 2.0f, "twice"));
    }
    PositionExtentInWorldSpace needed(const PositionExtentInWorldSpace& region, const std::string&, const InputDODMap&,
                                      const Qor::Tidewire::ParameterSet&, const Qor::Tidewire::ParameterSet&,
                                      const PixelExtents&) const override {
        PositionExtentInWorldSpace r = region;
        // The outset applies to each side, so the width grows by 2 and the height by 4.
        r.outset(Qor::float2(1.0f, 2.0f));
        return r;
    }
    PositionExtentInWorldSpace changed(const PositionExtentInWorldSpace& region, const std::string&, const InputDODMap&,
                                       const Qor::Tidewire::ParameterSet&, const Qor::Tidewire::ParameterSet&,
                                       const PixelExtents&) const override {
        PositionExtentInWorldSpace r = region;
        r.outset(Qor::float2(3.0f, 4.0f));
        return r;
    }
    PositionExtentInWorldSpace generated(const InputDODMap& inputDODs, const Qor::Tidewire::ParameterSet&,
                                         const Qor::Tidewire::ParameterSet&, const PixelExtents&) const override {
        const auto it = inputDODs.find("src");
        // Some tests query with an empty domain map, so a missing src gives a default region
        // instead of dereferencing end().
        return it != inputDODs.end() ? it->second : PositionExtentInWorldSpace();
    }

private:
    int* evaluations_;
};

class GlintworkFilterGPUTest : public SieveletGlTest {
protected:
    void TearDown() override {
        // The installed lambdas capture this fixture, so the built-in compiler is restored before
        // the fixture is destroyed.
        Qor::setGlintworkPerFrameCompiler(nullptr);
        SieveletGlTest::TearDown();
    }
    // Installs MaskedPerFrame for every kernel compiled from now on.
    void installMaskedPerFrame() {
        Qor::setGlintworkPerFrameCompiler([this](const std::shared_ptr<Qor::Kernforge::Kernel>&) {
            return std::make_shared<MaskedPerFrame>(&evaluations_);
        });
    }
    int evaluations_ = 0;
};

// Source pixel (x, y) and mask alpha of the run tests.
float srcValue(int x, int y, int c) { return 0.01f * float(x) + 0.1f * float(y) + 0.02f * float(c); }
// Takes the values 0, 0.25, 0.5 and 0.75. At (1, 1) it is 3 * 0.25 = 0.75; at (2, 1) the sum is 4,
// which wraps to 0, so only the shift remains in that output pixel.
float maskAlpha(int x, int y) { return float((x + 2 * y) % 4) * 0.25f; }

}  // namespace

TEST_F(GlintworkFilterGPUTest, InterfaceFollowsTheKernel) {
    GlintworkFilterGPU node(kernel(kMasked));
    EXPECT_STREQ(node.name().c_str(), "Masked");
    ASSERT_EQ(node.numberOfImageInputs(), 2u);
    // Input numbers follow the names, not the order of declaration: src comes first in the kernel
    // text but is input 1.
    EXPECT_STREQ(node.imageInput(0)->name().c_str(), "mask");
    EXPECT_STREQ(node.imageInput(1)->name().c_str(), "src");
    ASSERT_NE(node.imageOutput(), nullptr);
    EXPECT_STREQ(node.imageOutput()->name().c_str(), "dst");
    EXPECT_EQ(node.getInputTargetPlatform(), Qor::TARGET_PLATFORM_GPU);
    EXPECT_EQ(node.getOutputTargetPlatform(), Qor::TARGET_PLATFORM_GPU);
    // The hint starts unspecified, so a host has to ask for float storage if it needs values
    // outside 0..1.
    EXPECT_EQ(node.outputPrecisionHintParameter()->value(), ImageFilter::OUTPUT_PRECISION_UNSPECIFIED);

    // The metadata in the kernel text becomes the parameter's range and starting value: 0 to 4,
    // starting at 1.
    auto* gain = dynamic_cast<Qor::Tidewire::IntervalParameter<float>*>(node.parameter(Qor::QorString("gain")));
    ASSERT_NE(gain, nullptr) << "a parameter with metadata is an interval parameter";
    EXPECT_FLOAT_EQ(gain->value(), 1.0f);
    EXPECT_FLOAT_EQ(gain->lowerBound(), 0.0f);
    EXPECT_FLOAT_EQ(gain->upperBound(), 4.0f);
    auto* shift = node.parameter(Qor::QorString("shift"));
    ASSERT_NE(shift, nullptr);
    // An interval parameter can also be cast to the plain Parameter type, as other tests do with
    // gain. The plain cast below would therefore succeed for either kind, and only this null
    // result tells them apart.
    EXPECT_EQ(dynamic_cast<Qor::Tidewire::IntervalParameter<Qor::float2>*>(shift), nullptr);
    auto* plainShift = dynamic_cast<Qor::Tidewire::Parameter<Qor::float2>*>(shift);
    ASSERT_NE(plainShift, nullptr);
    EXPECT_STREQ(plainShift->description().c_str(), "");
}

TEST_F(GlintworkFilterGPUTest, OutputFormatFollowsHintAndChannels) {
    // Whether the context can store half floats decides the expected format for the 16F hint;
    // without that support the table expects 32-bit float instead.
    const bool half = Qor::OGL::ExtensionQuery::Instance().supports16BitFloat();
    struct Case {
        int channels;
        ImageFilter::teOutputPrecisionHint hint;
        ImageGPU::tePixelFormat format;
    };
    // Outputs with fewer than four channels are stored as RGB, and four as RGBA. In this table
    // only the 16F hint leads to a float format: the 32F and unspecified hints give 8 bits per
    // channel.
    const Case cases[] = {
        {1, ImageFilter::OUTPUT_PRECISION_8, ImageGPU::PIXEL_FORMAT_RGB8},
        {2, ImageFilter::OUTPUT_PRECISION_8, ImageGPU::PIXEL_FORMAT_RGB8},
        {3, ImageFilter::OUTPUT_PRECISION_32F, ImageGPU::PIXEL_FORMAT_RGB8},
        {4, ImageFilter::OUTPUT_PRECISION_32F, ImageGPU::PIXEL_FORMAT_RGBA8},
        {4, ImageFilter::OUTPUT_PRECISION_UNSPECIFIED, ImageGPU::PIXEL_FORMAT_RGBA8},
        {1, ImageFilter::OUTPUT_PRECISION_16F, half ? ImageGPU::PIXEL_FORMAT_RGB16F : ImageGPU::PIXEL_FORMAT_RGB32F},
        {2, ImageFilter::OUTPUT_PRECISION_16F, half ? ImageGPU::PIXEL_FORMAT_RGB16F : ImageGPU::PIXEL_FORMAT_RGB32F},
        {4, ImageFilter::OUTPUT_PRECISION_16F, half ? ImageGPU::PIXEL_FORMAT_RGBA16F : ImageGPU::PIXEL_FORMAT_RGBA32F},
    };
    for (const Case& c : cases) {
        // All cases share the same expectations below, so the trace adds the channel count and
        // hint to a failure message.
        SCOPED_TRACE(std::to_string(c.channels) + " channels, hint " + std::to_string(int(c.hint)));
        const std::string n = std::to_string(c.channels);
        const std::string swizzle = c.channels == 1 ? ".r" : c.channels == 2 ? ".rg" : c.channels == 3 ? ".rgb" : "";
        GlintworkFilterGPU node(kernel(kernelText(
            "C", "input image4 src;\noutput pixel" + n + " dst;\n"
                 "void evaluatePixel() { dst = sampleNearest(src, outCoord())" + swizzle + "; }")));
        std::vector<float> pixels(4 * 4 * 4, 0.5f);
        ImageGPUInput source;
        loadFloatImage(source, pixels, 0, 0, 4, 4);
        Qor::Tidewire::Connect(*source.imageOutput(), *node.imageInput(0));
        // The hint is set before the graph runs, because the format is checked on the image which
        // that run leaves in the output connector.
        node.outputPrecisionHintParameter()->setValue(c.hint);
        LoomrunController controller;
        runGraph(controller, {&source, &node}, *context_, rect(0, 0, 4, 4));
        // The precision the graph propagates does not replace the hint already set.
        auto* output = dynamic_cast<Qor::Tidewire::ConstOutput<ImageGPU>*>(node.imageOutput());
        ASSERT_NE(output, nullptr);
        // The output image exists only after a render; without this check a failed run would
        // dereference null on the next line.
        ASSERT_NE(output->dataHolder().get(), nullptr);
        EXPECT_EQ(output->dataHolder().get()->pixelFormat(), c.format);
    }
}

TEST_F(GlintworkFilterGPUTest, GraphRunEqualsAPlainLoop) {
    installMaskedPerFrame();
    GlintworkFilterGPU node(kernel(kMasked));
    // Width and height differ, so exchanged axes cannot go unnoticed. The rendered area is a 6 x 4
    // part inside the image, which also tests the offset between source and output.
    const int w = 9, h = 7;
    std::vector<float> src(w * h * 4), mask(w * h * 4, 0.0f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < 4; ++c) src[(y * w + x) * 4 + c] = srcValue(x, y, c);
            // The kernel reads only the mask's alpha. The other channels stay 0, so sampling the
            // wrong one would turn the scaled source into 0.
            mask[(y * w + x) * 4 + 3] = maskAlpha(x, y);
        }
    ImageGPUInput srcNode, maskNode;
    loadFloatImage(srcNode, src, 0, 0, w, h);
    loadFloatImage(maskNode, mask, 0, 0, w, h);
    Qor::Tidewire::Connect(*srcNode.imageOutput(), *node.imageInput(Qor::QorString("src")));
    Qor::Tidewire::Connect(*maskNode.imageOutput(), *node.imageInput(Qor::QorString("mask")));
    // The shift of -0.125 makes some green values negative, for example wherever the mask alpha is
    // 0. The RGBA8 format used for an unspecified hint would clamp them to 0.
    node.outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_16F);
    dynamic_cast<Qor::Tidewire::Parameter<float>*>(node.parameter(Qor::QorString("gain")))->setValue(1.5f);
    dynamic_cast<Qor::Tidewire::Parameter<Qor::float2>*>(node.parameter(Qor::QorString("shift")))
        ->setValue(Qor::float2(0.25f, -0.125f));
    LoomrunController controller;
    runGraph(controller, {&srcNode, &maskNode, &node}, *context_, rect(1, 1, 6, 4));
    auto* output = dynamic_cast<Qor::Tidewire::ConstOutput<ImageGPU>*>(node.imageOutput());
    ASSERT_NE(output->dataHolder().get(), nullptr);
    const ImageGPU& image = *output->dataHolder().get();
    // The output image covers the requested area only, and its position records where that area
    // lies.
    EXPECT_EQ(image.position(), Qor::PositionInPixelSpace(1, 1));
    EXPECT_EQ(image.extent(), Qor::ExtentInPixelSpace(6, 4));
    const Texels out = readTexels(image);
    // Texels are read at their pixel-space positions, so the loops start at 1 like the image and
    // end before 5 and 7.
    for (int y = 1; y < 5; ++y)
        for (int x = 1; x < 7; ++x)
            for (int c = 0; c < 4; ++c) {
                const float shift = c == 0 ? 0.25f : c == 1 ? -0.125f : 0.0f;
                // The factor 3 is the dependent twice for gain 1.5. Red at (1, 1) is 0.11 * 3 *
                // 0.75 + 0.25 = 0.4975.
                const float expected = srcValue(x, y, c) * 3.0f * maskAlpha(x, y) + shift;
                // Half-float storage: 11 significant bits.
                EXPECT_NEAR(out.at(x, y, c), expected, std::fabs(expected) / 1024.0f + 1e-4f)
                    << x << "," << y << "," << c;
            }
    // A second render without parameter changes reuses the dependents.
    const int evaluations = evaluations_;
    // The first render has to evaluate at least once; the exact number is not fixed here. What
    // matters is that the count stays the same after the second render.
    EXPECT_GE(evaluations, 1);
    // Repeats the render on the controller that is already set up, in the order regions, sources,
    // processing, with the same area and parameters.
    controller.computeRegions(rect(1, 1, 6, 4));
    srcNode.emit();
    maskNode.emit();
    controller.process();
    EXPECT_EQ(evaluations_, evaluations);
}

TEST_F(GlintworkFilterGPUTest, RegionQueriesAnswerTheKernelsFunctions) {
    installMaskedPerFrame();
    GlintworkFilterGPU node(kernel(kMasked));
    const ImageFilter::InputDODMap doms{{"mask", rect(0, 0, 3, 3)}, {"src", rect(0, 0, 8, 6)}};
    // Outset by (1, 2) on each side: the origin (2, 3) becomes (1, 1), and the size 4 x 5 becomes
    // 6 x 9.
    EXPECT_EQ(node.needed(rect(2, 3, 4, 5), "src", doms), rect(1, 1, 6, 9));
    // Outset by (3, 4): the origin becomes (-1, -1) and the size 10 x 13. The result extends past
    // the mask's 3 x 3 domain because this function does not clip.
    EXPECT_EQ(node.changed(rect(2, 3, 4, 5), "mask", doms), rect(-1, -1, 10, 13));
    // The answer is the domain of src, not that of mask, although mask comes first in the map.
    EXPECT_EQ(node.generated(doms), rect(0, 0, 8, 6));
}

TEST_F(GlintworkFilterGPUTest, DependentsAreEvaluatedOncePerParameterChange) {
    installMaskedPerFrame();
    GlintworkFilterGPU node(kernel(kMasked));
    const ImageFilter::InputDODMap doms;
    // Construction alone does not evaluate anything; the first region query does.
    EXPECT_EQ(evaluations_, 0);
    node.generated(doms);
    node.needed(rect(0, 0, 1, 1), "src", doms);
    EXPECT_EQ(evaluations_, 1) << "dirty after construction, then clean";
    dynamic_cast<Qor::Tidewire::Parameter<float>*>(node.parameter(Qor::QorString("gain")))->setValue(2.0f);
    // The changed gain makes the dependents dirty. This query evaluates them again, and the next
    // one finds them clean, which brings the total to 2.
    node.changed(rect(0, 0, 1, 1), "src", doms);
    node.generated(doms);
    EXPECT_EQ(evaluations_, 2);
    // Both parameters changed: still one evaluation.
    dynamic_cast<Qor::Tidewire::Parameter<float>*>(node.parameter(Qor::QorString("gain")))->setValue(3.0f);
    dynamic_cast<Qor::Tidewire::Parameter<Qor::float2>*>(node.parameter(Qor::QorString("shift")))->setValue(Qor::float2(1, 1));
    // Two changes made before a query only mark the dependents dirty; the evaluation waits for
    // this call, and the repeated call adds none.
    node.generated(doms);
    node.generated(doms);
    EXPECT_EQ(evaluations_, 3);
}

TEST_F(GlintworkFilterGPUTest, EmptyComputeRegionDrawsNothing) {
    installMaskedPerFrame();
    GlintworkFilterGPU node(kernel(kMasked));
    std::vector<float> pixels(4 * 4 * 4, 0.5f);
    ImageGPUInput srcNode, maskNode;
    loadFloatImage(srcNode, pixels, 0, 0, 4, 4);
    loadFloatImage(maskNode, pixels, 0, 0, 4, 4);
    Qor::Tidewire::Connect(*srcNode.imageOutput(), *node.imageInput(Qor::QorString("src")));
    Qor::Tidewire::Connect(*maskNode.imageOutput(), *node.imageInput(Qor::QorString("mask")));
    LoomrunController controller;
    // A region of interest outside the generated region: compute region empty.
    runGraph(controller, {&srcNode, &maskNode, &node}, *context_, rect(20, 20, 4, 4));
    auto* output = dynamic_cast<Qor::Tidewire::ConstOutput<ImageGPU>*>(node.imageOutput());
    // An empty region still leaves an image in the output connector, so consumers can read it
    // without a special null case; it simply has no pixels.
    ASSERT_NE(output->dataHolder().get(), nullptr);
    EXPECT_EQ(output->dataHolder().get()->numberOfPixels(), 0u);
}

// A test node exposing resetKernel.
class ResettableNode : public GlintworkFilterGPU {
public:
    using GlintworkFilterGPU::GlintworkFilterGPU;
    using GlintworkFilterGPU::resetKernel;
    using GlintworkFilterGPU::setKernel;
};

TEST_F(GlintworkFilterGPUTest, ResetKernelKeepsLinksAndValues) {
    // Links and the gain are set on the first kernel so that the checks after the reset can tell
    // kept state from newly created state.
    ResettableNode node(kernel(kPlain));
    ImageGPUInput srcNode, maskNode;
    Qor::Tidewire::Connect(*srcNode.imageOutput(), *node.imageInput(Qor::QorString("src")));
    Qor::Tidewire::Connect(*maskNode.imageOutput(), *node.imageInput(Qor::QorString("mask")));
    auto* gain = node.parameter(Qor::QorString("gain"));
    dynamic_cast<Qor::Tidewire::Parameter<float>*>(gain)->setValue(2.5f);
    // A separate kernel object made from the same text: inputs and parameters match by name and
    // type, while the pointer differs and shows that the swap took place.
    auto replacement = kernel(kPlain);
    node.resetKernel(replacement);
    EXPECT_EQ(node.kernel(), replacement);
    // Compares addresses, not values: the parameter object itself survives the reset, so a pointer
    // that a host obtained earlier stays usable.
    EXPECT_EQ(node.parameter(Qor::QorString("gain")), gain);
    EXPECT_FLOAT_EQ(dynamic_cast<Qor::Tidewire::Parameter<float>*>(gain)->value(), 2.5f);
    EXPECT_EQ(node.imageInput(Qor::QorString("src"))->connectedOutput(), srcNode.imageOutput());
    EXPECT_EQ(node.imageInput(Qor::QorString("mask"))->connectedOutput(), maskNode.imageOutput());
    // setKernel is refused while the node already has a valid kernel, even for the kernel it
    // currently uses; a replacement goes through resetKernel.
    EXPECT_EQ(thrownText([&] { node.setKernel(replacement); }), "Trying to set new kernel on valid QuentaFilterGPU");
}

// Region functions that read the dependent, a parameter and the inputs' domains, so a wrong
// dependent, a stale parameter or a swapped input shows in the answer.
const std::string kRegions = kernelText("Regions",
    "input image4 src;\n"
    "input image4 mask;\n"
    "output pixel4 dst;\n"
    "parameter float gain <minValue : 0.0; maxValue : 4.0; defaultValue : 1.0;>;\n"
    "dependent float twice;\n"
    "void evaluateDependents() { twice = gain * 2.0; }\n"
    "region needed(region outputRegion, imageRef inputRef) { return outset(outputRegion, float2(twice, 1.0)); }\n"
    "region changed(region inputRegion, imageRef inputRef) { return intersect(inputRegion, dod(mask)); }\n"
    "region generated() { return union(dod(src), dod(mask)); }\n"
    "void evaluatePixel() { dst = sampleNearest(src, outCoord()) * twice * sampleNearest(mask, outCoord()).a; }");

// The default per-frame path, counting dependents evaluations.
class CountingPerFrame : public Qor::GlintworkPerFrameFunctions {
public:
    // Shares ownership of the wrapped functions but only borrows the counter, which must outlive
    // this object.
    CountingPerFrame(std::shared_ptr<const Qor::GlintworkPerFrameFunctions> real, int* evaluations)
        : real_(std::move(real)), evaluations_(evaluations) {}
    void evaluateDependents(const Qor::Tidewire::ParameterSet& parameters, Qor::Tidewire::ParameterSet& dependents,
                            const PixelExtents& extents) const override {
        // Only evaluations are counted. The region queries are forwarded unchanged, so their
        // answers are still those of the kernel's own code.
        ++*evaluations_;
        real_->evaluateDependents(parameters, dependents, extents);
    }
    PositionExtentInWorldSpace needed(const PositionExtentInWorldSpace& region, const std::string& input,
                                      const InputDODMap& dods, const Qor::Tidewire::ParameterSet& parameters,
                                      const Qor::Tidewire::ParameterSet& dependents,
                                      const PixelExtents& extents) const override {
        return real_->needed(region, input, dods, parameters, dependents, extents);
    }
    PositionExtentInWorldSpace changed(const PositionExtentInWorldSpace& region, const std::string& input,
                                       const InputDODMap& dods, const Qor::Tidewire::ParameterSet& parameters,
                                       const Qor::Tidewire::ParameterSet& dependents,
                                       const PixelExtents& extents) const override {
        return real_->changed(region, input, dods, parameters, dependents, extents);
    }
    PositionExtentInWorldSpace generated(const InputDODMap& dods, const Qor::Tidewire::ParameterSet& parameters,
                                         const Qor::Tidewire::ParameterSet& dependents,
                                         const PixelExtents& extents) const override {
        return real_->generated(dods, parameters, dependents, extents);
    }

private:
    std::shared_ptr<const Qor::GlintworkPerFrameFunctions> real_;
    int* evaluations_;
};

TEST_F(GlintworkFilterGPUTest, RegionsAndDependentsRunTheKernelsCpuCode) {
    // No compiler installed: the default path runs the kernel's own functions.
    {
        // The inner scope keeps this node separate from the counting one below: it is constructed
        // while the compiler slot is empty and is gone before the slot is filled.
        GlintworkFilterGPU node(kernel(kRegions));
        // Makes twice equal to 3 for the first query.
        dynamic_cast<Qor::Tidewire::Parameter<float>*>(node.parameter(Qor::QorString("gain")))->setValue(1.5f);
        const ImageFilter::InputDODMap doms{{"mask", rect(20, -10, 130, 40)}, {"src", rect(0, 0, 100, 50)}};
        // (rect is origin and size.) needed: outset by (twice, 1) = (3, 1).
        EXPECT_EQ(node.needed(rect(10, 10, 20, 30), "src", doms), rect(7, 9, 26, 32));
        // changed: clipped to the mask's domain [20, 150] x [-10, 30].
        EXPECT_EQ(node.changed(rect(0, 0, 50, 50), "src", doms), rect(20, 0, 30, 30));
        // generated: the bounding box of both domains, [0, 150] x [-10, 50].
        EXPECT_EQ(node.generated(doms), rect(0, -10, 150, 60));
        // A new gain reaches the dependent: twice = 5.
        dynamic_cast<Qor::Tidewire::Parameter<float>*>(node.parameter(Qor::QorString("gain")))->setValue(2.5f);
        // With twice = 5 the outset is (5, 1): the origin (10, 10) moves to (5, 9), and the size
        // 20 x 30 grows to 30 x 32. A stale dependent would give the earlier 26 x 32 again.
        EXPECT_EQ(node.needed(rect(10, 10, 20, 30), "mask", doms), rect(5, 9, 30, 32));
    }
    // The same path wrapped to count: one evaluation per parameter change.
    Qor::setGlintworkPerFrameCompiler([this](const std::shared_ptr<Qor::Kernforge::Kernel>& k) {
        // The built-in compiler is called by name. Going through compileGlintworkPerFrameFunctions
        // would find this lambda in the slot and recurse without end.
        return std::make_shared<CountingPerFrame>(Qor::compileGlintworkVdxPerFrameFunctions(k), &evaluations_);
    });
    GlintworkFilterGPU node(kernel(kRegions));
    const ImageFilter::InputDODMap doms{{"mask", rect(0, 0, 4, 4)}, {"src", rect(0, 0, 4, 4)}};
    // The gain still has its default of 1, so twice is 2 and the unit square grows by 2 to the
    // left and right and by 1 above and below.
    EXPECT_EQ(node.needed(rect(0, 0, 1, 1), "src", doms), rect(-2, -1, 5, 3));
    node.generated(doms);
    EXPECT_EQ(evaluations_, 1);
    dynamic_cast<Qor::Tidewire::Parameter<float>*>(node.parameter(Qor::QorString("gain")))->setValue(0.5f);
    // A gain of 0.5 makes twice equal to 1, so the outset is now the same in both directions and
    // the result is 3 x 3.
    EXPECT_EQ(node.needed(rect(0, 0, 1, 1), "src", doms), rect(-1, -1, 3, 3));
    node.changed(rect(0, 0, 1, 1), "src", doms);
    EXPECT_EQ(evaluations_, 2);
}

TEST_F(GlintworkFilterGPUTest, KernelsWithoutRegionFunctionsGetTheDefaults) {
    GlintworkFilterGPU plain(kernel(kPlain));
    // The defaults for this kernel do not depend on the input domains, so the map can stay empty.
    const ImageFilter::InputDODMap doms;
    // A pointwise kernel needs the region itself.
    EXPECT_EQ(plain.needed(rect(0, 0, 2, 2), "src", doms), rect(0, 0, 2, 2));
    EXPECT_EQ(plain.changed(rect(1, 0, 2, 2), "src", doms), rect(1, 0, 2, 2));
    // Without a generated function the kernel reports a default-constructed region.
    EXPECT_EQ(plain.generated(doms), PositionExtentInWorldSpace());
}

TEST_F(GlintworkFilterGPUTest, BoundOutputIsDrawnIntoAndLeftToTheHost) {
    GlintworkFilterGPU node(kernel(kPlain));
    const int w = 4, h = 3;
    std::vector<float> src(w * h * 4), mask(w * h * 4, 1.0f);
    // The pattern repeats after 13 values, which is not a multiple of four, so a channel differs
    // from pixel to pixel. The largest value is 0.6, which the gain of 2 raises to 1.2.
    for (int i = 0; i < w * h * 4; ++i) src[std::size_t(i)] = 0.05f * float(i % 13);
    ImageGPUInput srcNode, maskNode;
    loadFloatImage(srcNode, src, 0, 0, w, h);
    loadFloatImage(maskNode, mask, 0, 0, w, h);
    // The mask is 1 in all channels and shift is left untouched, so the expected pixel is simply
    // the source times the gain.
    Qor::Tidewire::Connect(*srcNode.imageOutput(), *node.imageInput(Qor::QorString("src")));
    Qor::Tidewire::Connect(*maskNode.imageOutput(), *node.imageInput(Qor::QorString("mask")));
    dynamic_cast<Qor::Tidewire::Parameter<float>*>(node.parameter(Qor::QorString("gain")))->setValue(2.0f);
    // The float format belongs to the bound image, and the node's precision hint stays
    // unspecified. Values up to 1.2 and the tolerance of 1e-5 both depend on this format, since
    // 8-bit storage would clamp and round them.
    ImageGPU bound(Qor::PositionExtentInPixelSpace({0, 0}, {w, h}), ImageGPU::PIXEL_FORMAT_RGBA32F, {1, 1}, true);
    // The node is given a plain address and the host keeps ownership, so the image has to exist
    // for as long as it is bound.
    node.setBoundOutputImage(&bound);
    LoomrunController controller;
    runGraph(controller, {&srcNode, &maskNode, &node}, *context_, rect(0, 0, w, h));
    const Texels out = readTexels(bound);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(out.at(x, y, c), src[std::size_t((y * w + x) * 4 + c)] * 2.0f, 1e-5f) << x << "," << y;
    auto* output = dynamic_cast<Qor::Tidewire::ConstOutput<ImageGPU>*>(node.imageOutput());
    EXPECT_EQ(output->data(), &bound) << "the connector still points at the host's image";
    EXPECT_EQ(output->dataHolder().get(), &bound);
    // Bound was declared after the node and is destroyed before it, so it is unbound here to keep
    // the node from holding the address of a dead image.
    node.setBoundOutputImage(nullptr);
}
