// The CPU kernel node: its interface from the kernel, the back-end check, the float output in
// the SIMD layout allocated for a real CPU graph, the run set-up once per render and the row
// regions of the slices, the empty output, the refusal to render while no per-pixel CPU runtime
// is installed, and the kernel's own CPU code run through a real CPU graph.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/kernforge/backend_vdx/IR2VdxPerPixelFunctionsBackEndCompiler.h"
#include "framework/kernforge/backend_vdx/VdxRuntimeContext.h"
#include "framework/kernforge/jit/core/VdxConstantContext.h"
#include "framework/kernforge/jit/runtime/CCodeContainer.h"
#include "framework/loomrun/controllers/LoomrunController.h"
#include "framework/loomrun/filters/ConvertFromSIMDOptimized.h"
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

// Records what the node hands the per-pixel code, in place of the compiled code.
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

// Stands in for the per-pixel CPU runtime with what the runtime context's four-wide loop runs on
// its own: the pointwise variant of a kernel with one input image and float parameters, over
// 32-bit float images with unit pixels. The constants are filled once per render by register
// name; each slice runs on its own context. The regions it ran are recorded.
class FourWideLoopRun : public Qor::GlintworkCPURunSetUp {
public:
    FourWideLoopRun(std::shared_ptr<const Qor::Kernforge::VdxPerPixelCompiledFunctions> functions,
                    const Qor::Tidewire::ParameterSet& parameters, Recorder* recorder)
        : functions_(std::move(functions)), constants_(bufferCount(*pointwise(functions_))), recorder_(recorder) {
        const Qor::Kernforge::VdxFunction* f = pointwise(functions_);
        std::vector<int32_t> sizes(static_cast<size_t>(bufferCount(*f)), 1);
        for (const auto& [name, info] : *f->spSM4RegMap)
            if (info.mRegType == 8)
                sizes[static_cast<size_t>(info.mStartOffset)] =
                    std::max(sizes[static_cast<size_t>(info.mStartOffset)], info.mSecondIndex + info.mNumReg);
        for (size_t i = 0; i < sizes.size(); ++i) {
            constants_.ReserveRegisters(static_cast<int32_t>(i), static_cast<uint64_t>(sizes[i]));
            for (int32_t r = 0; r < sizes[i]; ++r) constants_.SetInt4(static_cast<int32_t>(i), r, 0, 0, 0, 0);
        }
        for (const auto& parameter : parameters) {
            const std::string name = parameter->name().c_str();
            const auto* value = dynamic_cast<const Qor::Tidewire::Parameter<float>*>(parameter.get());
            if (value == nullptr) QOR_THROW("the four-wide loop takes float parameters only: " + name);
            const auto it = f->spSM4RegMap->find(name);
            if (it == f->spSM4RegMap->end()) continue;  // not read by the code
            const float v = value->value();
            constants_.SetFloat4(it->second.mStartOffset, it->second.mSecondIndex, v, v, v, v);
        }
    }

    void run(const std::shared_ptr<Qor::GlintworkCPUImageSet>& images,
             const PositionExtentInImageSpace& region) const override {
        if (images->inputImages.size() != 1 || images->outputImages.size() != 1)
            QOR_THROW("the four-wide loop runs one input and one output");
        ImageCPU* out = images->outputImages.begin()->second;
        ImageCPU* in = images->inputImages.begin()->second;
        // The input pixel under output pixel (x, y) of the rectangle.
        const int64_t dx = out->position().x - in->position().x, dy = out->position().y - in->position().y;
        if (dx < 0 || dy < 0) QOR_THROW("the input does not cover the output");
        const auto desc = [](ImageCPU* image, int64_t x, int64_t y) {
            const int32_t pixelSize = static_cast<int32_t>(Qor::pixelSizeBytes(image->pixelFormat()));
            return WGFShaderCompiler::VdxImageBufferDesc{
                image->extent().width, image->extent().height, static_cast<int32_t>(image->rowStride()),
                static_cast<int32_t>(Qor::nChannels(image->pixelFormat())), pixelSize,
                image->pixels() + y * static_cast<int64_t>(image->rowStride()) + x * pixelSize, 1.0f, 1.0f,
                static_cast<float>(image->position().x) + 0.5f, static_cast<float>(image->position().y) + 0.5f};
        };
        Qor::Kernforge::VdxRuntimeContext context(4, functions_->getContextInfo());
        context.bindConstantBuffers(&constants_);
        const WGFShaderCompiler::VdxPixelRect rect{region.position.x, region.position.y,
                                                   region.position.x + region.extent.width,
                                                   region.position.y + region.extent.height};
        const int32_t status = context.executePerPixel(rect, desc(out, 0, 0), desc(in, dx, dy),
                                                       functions_->pointwiseFunc()->spCodeContainer.get(), true, true);
        if (status != 0) QOR_THROW("the kernel's code reported " + std::to_string(status));
        std::lock_guard<std::mutex> lock(recorder_->mutex);
        recorder_->slices.push_back(region);
    }

private:
    static const Qor::Kernforge::VdxFunction* pointwise(
        const std::shared_ptr<const Qor::Kernforge::VdxPerPixelCompiledFunctions>& functions) {
        if (functions->pointwiseFunc() == nullptr) QOR_THROW("the four-wide loop runs only the pointwise variant");
        return functions->pointwiseFunc();
    }
    static int32_t bufferCount(const Qor::Kernforge::VdxFunction& f) { return std::max(1, f.contextInfo.numConstantBuffers); }

    std::shared_ptr<const Qor::Kernforge::VdxPerPixelCompiledFunctions> functions_;
    WGFShaderCompiler::VdxConstantContext constants_;
    Recorder* recorder_;
};

// CPU source (RGBA8) -> SIMD converter -> kernel node -> SIMD converter back (32F) -> CPU sink.
struct OneInputCpuGraph {
    OneInputCpuGraph(GlintworkFilterCPU& node, const ImageCPU& source) {
        in.setImageCPUWithNoOwnership(const_cast<ImageCPU*>(&source));
        for (ImageFilter* f : std::initializer_list<ImageFilter*>{&to, &from, &sink})
            f->outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_32F);
        Qor::Tidewire::Connect(*in.imageOutput(), *to.imageInput(0));
        Qor::Tidewire::Connect(*to.imageOutput(), *node.imageInput(0));
        Qor::Tidewire::Connect(*node.imageOutput(), *from.imageInput(0));
        Qor::Tidewire::Connect(*from.imageOutput(), *sink.imageInput(0));
        for (ImageFilter* f : std::initializer_list<ImageFilter*>{&in, &to, &node, &from, &sink}) controller.addNode(f);
        controller.setImageSink(sink);
    }
    void run(const Qor::PositionExtentInWorldSpace& roi) {
        controller.computeRegions(roi);
        in.emit();
        controller.process();
    }
    Qor::ImageCPUInput in;
    Qor::ConvertToSIMDOptimized to;
    Qor::ConvertFromSIMDOptimized from;
    Qor::ImageCPUOutput sink;
    Qor::LoomrunController controller;
};

const char* const kGainBias =
    "input image4 src;\noutput pixel4 dst;\n"
    "parameter float gain <minValue : 0.0; maxValue : 4.0; defaultValue : 1.0;>;\nparameter float bias;\n"
    "void evaluatePixel() { float4 s = sampleNearest(src, outCoord());"
    " dst = float4(s.r * gain + bias, s.g * s.b, s.b - bias, s.a * gain); }";

// The pixels of a 7 x 20 RGBA8 test image and what the kernel above makes of them.
uint8_t sourceByte(int x, int y, int c) { return static_cast<uint8_t>((x * 37 + y * 11 + c * 64) % 256); }
float expectedChannel(int x, int y, int c, float gain, float bias) {
    const float r = sourceByte(x, y, 0) / 255.0f, g = sourceByte(x, y, 1) / 255.0f, b = sourceByte(x, y, 2) / 255.0f,
                a = sourceByte(x, y, 3) / 255.0f;
    switch (c) {
    case 0: return r * gain + bias;
    case 1: return g * b;
    case 2: return b - bias;
    default: return a * gain;
    }
}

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

class GlintworkFilterCPURunTest : public GlintworkFilterCPUTest {
protected:
    void SetUp() override {
        GlintworkFilterCPUTest::SetUp();
        Qor::setGlintworkCPURunPreparer(
            [this](const std::shared_ptr<const Qor::Kernforge::VdxPerPixelCompiledFunctions>& functions,
                   const Qor::Tidewire::ParameterSet& parameters, const Qor::Tidewire::ParameterSet&,
                   const std::shared_ptr<Qor::GlintworkCPUImageSet>&, const PositionExtentInImageSpace& region) {
                ++recorder_.prepares;
                recorder_.prepared.push_back(region);
                return std::make_shared<FourWideLoopRun>(functions, parameters, &recorder_);
            });
        grainSize_ = Qor::Tidewire::Controller::getMinimumGrainSize();
    }
    void TearDown() override {
        Qor::Tidewire::Controller::setMinimumGrainSize(grainSize_);
        Qor::setGlintworkCPURunPreparer(nullptr);
        GlintworkFilterCPUTest::TearDown();
    }
    // Runs the kernel over the whole test image with the controller's minimum grain `grain`;
    // returns the sink's pixels (RGBA, rows of 7).
    std::vector<float> render(uint64_t grain) {
        ImageCPU source(ImageCPU::PIXEL_FORMAT_RGBA8, Qor::PositionExtentInPixelSpace({0, 0}, {7, 20}), {1, 1});
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 7; ++x)
                for (int c = 0; c < 4; ++c) source.pixels()[y * source.rowStride() + x * 4 + c] = sourceByte(x, y, c);
        GlintworkFilterCPU node(kernel(kernelText("GainBias", kGainBias)), GlintworkFilterCPU::BACKEND_VDX);
        dynamic_cast<Qor::Tidewire::Parameter<float>&>(*node.parameter(Qor::QorString("gain"))).setValue(2.5f);
        dynamic_cast<Qor::Tidewire::Parameter<float>&>(*node.parameter(Qor::QorString("bias"))).setValue(0.125f);
        OneInputCpuGraph graph(node, source);
        Qor::Tidewire::Controller::setMinimumGrainSize(grain);
        graph.run(rect(0, 0, 7, 20));
        const ImageCPU* out = graph.sink.getImageCPU();
        std::vector<float> pixels;
        if (out == nullptr) {
            ADD_FAILURE() << "no output image";
            return pixels;
        }
        EXPECT_EQ(out->pixelFormat(), ImageCPU::PIXEL_FORMAT_RGBA32F);
        EXPECT_EQ(out->positionExtent(), Qor::PositionExtentInPixelSpace({0, 0}, {7, 20}));
        for (int y = 0; y < 20; ++y) {
            const auto* row = reinterpret_cast<const float*>(out->pixels() + y * out->rowStride());
            pixels.insert(pixels.end(), row, row + 7 * 4);
        }
        return pixels;
    }
    uint64_t grainSize_ = 0;
};

TEST_F(GlintworkFilterCPURunTest, GraphRunBetweenTheSIMDConvertersEqualsAPlainLoop) {
    const std::vector<float> pixels = render(1000);
    ASSERT_EQ(pixels.size(), 7u * 20u * 4u);
    EXPECT_EQ(recorder_.prepares, 1);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 7; ++x)
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(pixels[std::size_t((y * 7 + x) * 4 + c)], expectedChannel(x, y, c, 2.5f, 0.125f), 1e-5f)
                    << "pixel " << x << "," << y << " channel " << c;
}

TEST_F(GlintworkFilterCPURunTest, SlicedRunComputesWhatOneSliceComputes) {
    // The controller splits the rows as it likes; each slice runs the shared set-up on its own
    // context and must give the pixels one slice over the whole output gives.
    const std::vector<float> whole = render(1000);
    ASSERT_EQ(recorder_.slices, (std::vector<PositionExtentInImageSpace>{PositionExtentInImageSpace({0, 0}, {7, 20})}));
    recorder_.slices.clear();
    const std::vector<float> sliced = render(10);
    EXPECT_GT(recorder_.slices.size(), 1u);
    std::vector<int> rows(20, 0);
    for (const auto& r : recorder_.slices)
        for (int y = r.position.y; y < r.position.y + r.extent.height; ++y) ++rows[std::size_t(y)];
    EXPECT_EQ(rows, std::vector<int>(20, 1));
    EXPECT_EQ(sliced, whole);
}

TEST_F(GlintworkFilterCPUTest, RenderWithoutPerPixelCpuRuntimeIsRefused) {
    GlintworkFilterCPU node(kernel(channelKernel(4)), GlintworkFilterCPU::BACKEND_VDX);
    CpuGraph graph(node, 4, 4);
    EXPECT_EQ(thrownText([&] { graph.run(rect(0, 0, 4, 4)); }).rfind("Not implemented: ", 0), 0u);
}
