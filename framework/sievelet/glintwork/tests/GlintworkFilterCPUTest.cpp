// The CPU kernel node's parts that need no compiled CPU code: its interface from the kernel,
// the back-end check, the float output in the SIMD layout allocated for a real CPU graph, the
// run set-up once per render and the row regions of the slices, the empty output, and the
// refusal to render while no CPU back end is installed.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/loomrun/controllers/LoomrunController.h"
#include "framework/loomrun/filters/ConvertToSIMDOptimized.h"
#include "framework/loomrun/sources/ImageCPUInput.h"
#include "framework/loomrun/sources/ImageCPUOutput.h"
#include "framework/sievelet/glintwork/GlintworkFilterCPU.h"
#include "framework/sievelet/tests/SieveletTestSupport.h"
#include "framework/tidewire/IntervalParameter.h"

using namespace sievelet_test;
using Qor::GlintworkFilterCPU;
using Qor::ImageCPU;
using Qor::ImageFilter;
using Qor::PositionExtentInImageSpace;

namespace {

std::string channelKernel(int channels) {
    const std::string n = std::to_string(channels);
    const std::string swizzle = channels == 1 ? ".r" : channels == 2 ? ".rg" : channels == 3 ? ".rgb" : "";
    return kernelText("C" + n, "input image4 src;\ninput image4 mask;\noutput pixel" + n + " dst;\n"
                               "parameter float gain <minValue : 0.0; maxValue : 4.0; defaultValue : 1.0;>;\n"
                               "void evaluatePixel() { dst = (sampleNearest(src, outCoord()) * gain)" + swizzle + "; }");
}

// Records what the node hands the per-pixel code (the CPU back end is not built yet).
struct Recorder {
    std::mutex mutex;
    int prepares = 0;
    std::vector<PositionExtentInImageSpace> prepared, slices;
    std::vector<std::string> inputs;
};

class RecordingRunSetUp : public Qor::GlintworkCPURunSetUp {
public:
    explicit RecordingRunSetUp(Recorder* r) : r_(r) {}
    void run(const std::shared_ptr<Qor::GlintworkCPUImageSet>&, const PositionExtentInImageSpace& region) const override {
        std::lock_guard<std::mutex> lock(r_->mutex);
        r_->slices.push_back(region);
    }

private:
    Recorder* r_;
};

class RecordingFunctions : public Qor::GlintworkCPUPerPixelFunctions {
public:
    explicit RecordingFunctions(Recorder* r) : r_(r) {}
    std::shared_ptr<const Qor::GlintworkCPURunSetUp> prepare(const Qor::Tidewire::ParameterSet&,
                                                             const Qor::Tidewire::ParameterSet&,
                                                             const std::shared_ptr<Qor::GlintworkCPUImageSet>& images,
                                                             const PositionExtentInImageSpace& region) const override {
        ++r_->prepares;
        r_->prepared.push_back(region);
        r_->inputs.clear();
        for (const auto& [name, image] : images->inputImages) r_->inputs.push_back(name);
        return std::make_shared<RecordingRunSetUp>(r_);
    }

private:
    Recorder* r_;
};

class GlintworkFilterCPUTest : public SieveletGlTest {
protected:
    void TearDown() override {
        Qor::setGlintworkCPUPerPixelCompiler(nullptr);
        SieveletGlTest::TearDown();
    }
    void record() {
        Qor::setGlintworkCPUPerPixelCompiler([this](const std::shared_ptr<Qor::Kernforge::Kernel>&) {
            return std::make_shared<RecordingFunctions>(&recorder_);
        });
    }
    Recorder recorder_;
};

// CPU sources (RGBA8) -> SIMD converters -> kernel node -> CPU sink.
struct CpuGraph {
    CpuGraph(GlintworkFilterCPU& node, int w, int h)
        : image(ImageCPU::PIXEL_FORMAT_RGBA8, Qor::PositionExtentInPixelSpace({0, 0}, {w, h}), {1, 1}) {
        image.initializeToTransparentBlack();
        for (auto* source : {&srcIn, &maskIn}) source->setImageCPUWithNoOwnership(&image);
        for (auto* to : {&srcTo, &maskTo}) to->outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_32F);
        Qor::Tidewire::Connect(*srcIn.imageOutput(), *srcTo.imageInput(0));
        Qor::Tidewire::Connect(*maskIn.imageOutput(), *maskTo.imageInput(0));
        Qor::Tidewire::Connect(*srcTo.imageOutput(), *node.imageInput(Qor::QorString("src")));
        Qor::Tidewire::Connect(*maskTo.imageOutput(), *node.imageInput(Qor::QorString("mask")));
        sink.outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_32F);
        Qor::Tidewire::Connect(*node.imageOutput(), *sink.imageInput(0));
        for (ImageFilter* f : std::initializer_list<ImageFilter*>{&srcIn, &maskIn, &srcTo, &maskTo, &node, &sink})
            controller.addNode(f);
        controller.setImageSink(sink);
    }
    void run(const Qor::PositionExtentInWorldSpace& roi) {
        controller.computeRegions(roi);
        srcIn.emit();
        maskIn.emit();
        controller.process();
    }
    ImageCPU image;
    Qor::ImageCPUInput srcIn, maskIn;
    Qor::ConvertToSIMDOptimized srcTo, maskTo;
    Qor::ImageCPUOutput sink;
    Qor::LoomrunController controller;
};

}  // namespace

TEST_F(GlintworkFilterCPUTest, InterfaceAndBackEnd) {
    EXPECT_EQ(thrownText([&] { GlintworkFilterCPU node(kernel(channelKernel(4)), GlintworkFilterCPU::BackendType(1)); }),
              "backendType == BACKEND_VDX");
    GlintworkFilterCPU node(kernel(channelKernel(4)), GlintworkFilterCPU::BACKEND_VDX);
    EXPECT_STREQ(node.name().c_str(), "C4");
    ASSERT_EQ(node.numberOfImageInputs(), 2u);
    EXPECT_STREQ(node.imageInput(0)->name().c_str(), "mask");
    EXPECT_STREQ(node.imageInput(1)->name().c_str(), "src");
    EXPECT_EQ(node.getInputTargetPlatform(), Qor::TARGET_PLATFORM_CPU);
    EXPECT_EQ(node.getOutputTargetPlatform(), Qor::TARGET_PLATFORM_CPU);
    EXPECT_EQ(node.outputPrecisionHintParameter()->value(), ImageFilter::OUTPUT_PRECISION_32F);
    EXPECT_NE(dynamic_cast<Qor::Tidewire::IntervalParameter<float>*>(node.parameter(Qor::QorString("gain"))), nullptr);
}

TEST_F(GlintworkFilterCPUTest, OutputIsFloatInTheSIMDLayoutWithTheKernelsChannels) {
    record();
    struct Case {
        int channels;
        ImageCPU::tePixelFormat format;
    };
    const Case cases[] = {{2, ImageCPU::PIXEL_FORMAT_LUMINANCE_ALPHA32F}, {3, ImageCPU::PIXEL_FORMAT_RGB32F}};
    for (const Case& c : cases) {
        GlintworkFilterCPU node(kernel(channelKernel(c.channels)), GlintworkFilterCPU::BACKEND_VDX);
        // The graph's precision does not replace the node's.
        node.outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_8);
        CpuGraph graph(node, 8, 20);
        recorder_.prepares = 0;
        graph.run(rect(0, 0, 8, 20));
        const ImageCPU* out = graph.sink.getImageCPU();
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->pixelFormat(), c.format);
        EXPECT_TRUE(out->isInSIMDOptimizedFormat());
        EXPECT_EQ(recorder_.prepares, 1);
        EXPECT_EQ(recorder_.inputs, (std::vector<std::string>{"mask", "src"}));
    }
}

TEST_F(GlintworkFilterCPUTest, SlicesCoverTheOutputRowsOnce) {
    record();
    GlintworkFilterCPU node(kernel(channelKernel(4)), GlintworkFilterCPU::BACKEND_VDX);
    CpuGraph graph(node, 8, 20);
    const uint64_t grainSize = Qor::Tidewire::Controller::getMinimumGrainSize();
    Qor::Tidewire::Controller::setMinimumGrainSize(10);
    graph.run(rect(1, 0, 6, 20));
    Qor::Tidewire::Controller::setMinimumGrainSize(grainSize);
    ASSERT_EQ(recorder_.prepared.size(), 1u);
    EXPECT_EQ(recorder_.prepared[0], PositionExtentInImageSpace({0, 0}, {6, 20}));
    std::vector<int> rows(20, 0);
    for (const auto& s : recorder_.slices) {
        EXPECT_EQ(s.position.x, 0);
        EXPECT_EQ(s.extent.width, 6);
        for (int y = s.position.y; y < s.position.y + s.extent.height; ++y) ++rows[std::size_t(y)];
    }
    EXPECT_EQ(rows, std::vector<int>(20, 1));
}

TEST_F(GlintworkFilterCPUTest, EmptyOutputRunsNothing) {
    record();
    GlintworkFilterCPU node(kernel(channelKernel(4)), GlintworkFilterCPU::BACKEND_VDX);
    CpuGraph graph(node, 8, 20);
    graph.run(rect(30, 30, 4, 4));
    EXPECT_EQ(recorder_.prepares, 0);
    EXPECT_TRUE(recorder_.slices.empty());
}

TEST_F(GlintworkFilterCPUTest, OutputWithoutColumnsComputesNothing) {
    // A compute region with rows but no columns: no run set-up is made and nothing runs.
    record();
    GlintworkFilterCPU node(kernel(channelKernel(4)), GlintworkFilterCPU::BACKEND_VDX);
    CpuGraph graph(node, 8, 20);
    graph.run(rect(2, 0, 0, 20));
    EXPECT_EQ(recorder_.prepares, 0);
    EXPECT_TRUE(recorder_.slices.empty());
}

TEST_F(GlintworkFilterCPUTest, RenderWithoutCpuBackEndIsRefused) {
    GlintworkFilterCPU node(kernel(channelKernel(4)), GlintworkFilterCPU::BACKEND_VDX);
    CpuGraph graph(node, 4, 4);
    EXPECT_EQ(thrownText([&] { graph.run(rect(0, 0, 4, 4)); }).rfind("Not implemented: ", 0), 0u);
}
