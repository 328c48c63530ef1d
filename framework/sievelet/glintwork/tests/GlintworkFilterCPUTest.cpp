// The CPU kernel node: its interface from the kernel, the back-end check, the float output in
// the SIMD layout allocated for a real CPU graph, the run set-up once per render and the row
// regions of the slices, the empty output, and the kernel's own CPU code run by the per-pixel
// runtime through a real CPU graph, whole and in chosen slices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "framework/kernforge/backend_vdx/IR2VdxPerPixelFunctionsBackEndCompiler.h"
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

// Builds a kernel named C1 to C4 whose output type and swizzle agree: 3 channels give pixel3 with
// .rgb, while 4 need no swizzle because a sample already has four. The mask input is declared but
// never sampled, so it gives the node a second input without affecting the result.
std::string channelKernel(int channels) {
    const std::string n = std::to_string(channels);
    const std::string swizzle = channels == 1 ? ".r" : channels == 2 ? ".rg" : channels == 3 ? ".rgb" : "";
    return kernelText("C" + n, "input image4 src;\ninput image4 mask;\noutput pixel" + n + " dst;\n"
                               "parameter float gain <minValue : 0.0; maxValue : 4.0; defaultValue : 1.0;>;\n"
                               "void evaluatePixel() { dst = (sampleNearest(src, outCoord()) * gain)" + swizzle + "; }");
}

// Records what the node hands the per-pixel code, in place of the compiled code.
struct Recorder {
    // Held while a slice region is appended, since slices may run on several threads. The other
    // fields are written in prepare, which the tests expect once per render.
    std::mutex mutex;
    int prepares = 0;
    std::vector<PositionExtentInImageSpace> prepared, slices;
    std::vector<std::string> inputs;
};

// Logs the region of each slice and writes no pixels, so tests using it can check regions, formats
// and call counts but not pixel values.
class RecordingRunSetUp : public Qor::GlintworkCPURunSetUp {
public:
    explicit RecordingRunSetUp(Recorder* r) : r_(r) {}
    void run(const std::shared_ptr<Qor::Kernforge::CPUInputOutputImageSet>&,
             const PositionExtentInImageSpace& region) const override {
        std::lock_guard<std::mutex> lock(r_->mutex);
        r_->slices.push_back(region);
    }

private:
    // Not owned. It points at the fixture's recorder_, which outlives the nodes that a test body
    // creates as locals.
    Recorder* r_;
};

// Takes the place of the compiled per-pixel code: prepare logs the whole output region and the
// input names, then hands back a run set-up that logs to the same Recorder.
class RecordingFunctions : public Qor::GlintworkCPUPerPixelFunctions {
public:
    explicit RecordingFunctions(Recorder* r) : r_(r) {}
    std::shared_ptr<const Qor::GlintworkCPURunSetUp> prepare(
        const Qor::Tidewire::ParameterSet&, const Qor::Tidewire::ParameterSet&,
        const std::shared_ptr<Qor::Kernforge::CPUInputOutputImageSet>& images, const PositionExtentInImageSpace& region,
        std::shared_ptr<Qor::Kernforge::VdxRuntimeConstantsBase>&) const override {
        ++r_->prepares;
        r_->prepared.push_back(region);
        // The names are replaced at each prepare while prepares and prepared accumulate, so after
        // several renders this list describes the latest one only.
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
        // The lambda installed by record() captures this fixture. It is removed here so that a
        // later test cannot reach a recorder that no longer exists.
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
    // The node is borrowed and must outlive the graph, so tests declare it first. Both sources
    // point at the one image without owning it; image is the first member and is therefore
    // destroyed last, after the sources that refer to it.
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
        // The node feeds the sink directly, with no converter back from the SIMD layout. The sink
        // therefore exposes the node's own image, whose format and layout the tests inspect.
        Qor::Tidewire::Connect(*node.imageOutput(), *sink.imageInput(0));
        for (ImageFilter* f : std::initializer_list<ImageFilter*>{&srcIn, &maskIn, &srcTo, &maskTo, &node, &sink})
            controller.addNode(f);
        controller.setImageSink(sink);
    }
    // One render: the regions are computed for the requested area, then both sources emit, then
    // the controller processes the graph. The same graph can be run again with another region.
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

// Each output channel combines the inputs and parameters in its own way, so a swapped input, a
// mixed-up channel or a lost parameter changes the result. expectedChannel repeats these four
// formulas and must be changed together with them.
const char* const kMaskedGain =
    "input image4 src;\ninput image4 mask;\noutput pixel4 dst;\n"
    "parameter float gain <minValue : 0.0; maxValue : 4.0; defaultValue : 1.0;>;\nparameter float bias;\n"
    "void evaluatePixel() { float4 s = sampleNearest(src, outCoord()); float4 m = sampleNearest(mask, outCoord());"
    " dst = float4(s.r * gain + bias, s.g * m.g, s.b - m.a * bias, s.a * gain + m.r); }";

// The pixels of the 7 x 20 RGBA8 test images (image 0 "src", 1 "mask") and what the kernel
// above makes of them.
uint8_t sourceByte(int image, int x, int y, int c) {
    // The steps for column, row, channel and image differ, so mixing them up changes the byte. For
    // image 1 at x = 6, y = 19, c = 3 the sum is 222 + 209 + 192 + 101 = 724, which wraps to 212.
    return static_cast<uint8_t>((x * 37 + y * 11 + c * 64 + image * 101) % 256);
}
// Bytes are scaled to 0..1 first, as the kernel sees them, and nothing is clamped. At pixel (0, 0)
// with gain 2.5, channel 3 is 192 / 255 * 2.5 + 101 / 255, about 2.28, so the comparison needs a
// float output.
float expectedChannel(int x, int y, int c, float gain, float bias) {
    const auto s = [&](int ch) { return sourceByte(0, x, y, ch) / 255.0f; };
    const auto m = [&](int ch) { return sourceByte(1, x, y, ch) / 255.0f; };
    switch (c) {
    case 0: return s(0) * gain + bias;
    case 1: return s(1) * m(1);
    case 2: return s(2) - m(3) * bias;
    default: return s(3) * gain + m(0);
    }
}

// The kernel node whose slices, on the controller's first call, are the given row ranges run in
// order; later calls of the same run compute nothing. This drives chosen slices within a live run
// whatever split the controller makes.
class ChosenSlicesFilter : public GlintworkFilterCPU {
public:
    ChosenSlicesFilter(std::shared_ptr<Qor::Kernforge::Kernel> kernel, std::vector<std::pair<uint64_t, uint64_t>> slices)
        : GlintworkFilterCPU(std::move(kernel), BACKEND_VDX), slices_(std::move(slices)) {}
    void processSlice(uint64_t, uint64_t) override {
        // Held for the whole loop, so a concurrent call from the controller waits until the chosen
        // slices are finished instead of returning while the output is incomplete.
        std::lock_guard<std::mutex> lock(mutex_);
        if (done_) return;
        done_ = true;
        // The qualified name bypasses virtual dispatch. A plain processSlice call would enter this
        // override again and try to lock the mutex already held.
        for (const auto& [begin, end] : slices_) GlintworkFilterCPU::processSlice(begin, end);
    }

private:
    std::vector<std::pair<uint64_t, uint64_t>> slices_;
    std::mutex mutex_;
    // Never reset, so an instance computes pixels for one render only; a test that renders twice
    // needs two nodes.
    bool done_ = false;
};

// Two CPU sources (RGBA8) -> SIMD converters -> kernel node ("src", "mask") -> SIMD converter
// back (32F) -> CPU sink.
struct TwoInputCpuGraph {
    // The node and both images are borrowed and must outlive the graph. Unlike CpuGraph, the two
    // sources get separate images, so a node that confuses its inputs gives different pixels.
    TwoInputCpuGraph(GlintworkFilterCPU& node, ImageCPU& src, ImageCPU& mask) {
        srcIn.setImageCPUWithNoOwnership(&src);
        maskIn.setImageCPUWithNoOwnership(&mask);
        // The node is left out of this list: its own hint stays as the constructor set it.
        for (ImageFilter* f : std::initializer_list<ImageFilter*>{&srcTo, &maskTo, &from, &sink})
            f->outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_32F);
        Qor::Tidewire::Connect(*srcIn.imageOutput(), *srcTo.imageInput(0));
        Qor::Tidewire::Connect(*maskIn.imageOutput(), *maskTo.imageInput(0));
        Qor::Tidewire::Connect(*srcTo.imageOutput(), *node.imageInput(Qor::QorString("src")));
        Qor::Tidewire::Connect(*maskTo.imageOutput(), *node.imageInput(Qor::QorString("mask")));
        // The converter undoes the SIMD layout, so the sink holds ordinary interleaved rows that
        // render can read as RGBA floats.
        Qor::Tidewire::Connect(*node.imageOutput(), *from.imageInput(0));
        Qor::Tidewire::Connect(*from.imageOutput(), *sink.imageInput(0));
        for (ImageFilter* f : std::initializer_list<ImageFilter*>{&srcIn, &maskIn, &srcTo, &maskTo, &node, &from, &sink})
            controller.addNode(f);
        controller.setImageSink(sink);
    }
    void run(const Qor::PositionExtentInWorldSpace& roi) {
        controller.computeRegions(roi);
        srcIn.emit();
        maskIn.emit();
        controller.process();
    }
    Qor::ImageCPUInput srcIn, maskIn;
    Qor::ConvertToSIMDOptimized srcTo, maskTo;
    Qor::ConvertFromSIMDOptimized from;
    Qor::ImageCPUOutput sink;
    Qor::LoomrunController controller;
};

}  // namespace

TEST_F(GlintworkFilterCPUTest, InterfaceAndBackEnd) {
    // The cast makes a back-end value other than BACKEND_VDX. The constructor must refuse it, and
    // the thrown text is the condition that failed.
    EXPECT_EQ(thrownText([&] { GlintworkFilterCPU node(kernel(channelKernel(4)), GlintworkFilterCPU::BackendType(1)); }),
              "backendType == BACKEND_VDX");
    GlintworkFilterCPU node(kernel(channelKernel(4)), GlintworkFilterCPU::BACKEND_VDX);
    EXPECT_STREQ(node.name().c_str(), "C4");
    ASSERT_EQ(node.numberOfImageInputs(), 2u);
    // Inputs are numbered by name, not by declaration: the kernel text declares src first, yet
    // mask is input 0. Code that needs a certain input should look it up by name.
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
        // The recorder belongs to the fixture and is shared by both cases, so the count is cleared
        // for the check of one prepare per render.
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
    // The grain size is a static setting that affects other controllers too, so the old value is
    // saved here and put back after the run. A minimum of 10 lets the 20 rows be divided, though
    // the test accepts whatever split is made.
    const uint64_t grainSize = Qor::Tidewire::Controller::getMinimumGrainSize();
    Qor::Tidewire::Controller::setMinimumGrainSize(10);
    graph.run(rect(1, 0, 6, 20));
    Qor::Tidewire::Controller::setMinimumGrainSize(grainSize);
    ASSERT_EQ(recorder_.prepared.size(), 1u);
    // Regions given to the per-pixel code are relative to the output image. The request starts at
    // x = 1 in world space, but the prepared region starts at 0 and is 6 wide.
    EXPECT_EQ(recorder_.prepared[0], PositionExtentInImageSpace({0, 0}, {6, 20}));
    // One counter per output row. A gap between slices leaves a 0 and an overlap gives a 2; slices
    // of rows 0 to 9 and 10 to 19, for example, leave exactly 1 everywhere.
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
    // The requested area begins at (30, 30), beyond the 8 x 20 source, so there is nothing to
    // compute.
    graph.run(rect(30, 30, 4, 4));
    EXPECT_EQ(recorder_.prepares, 0);
    EXPECT_TRUE(recorder_.slices.empty());
}

TEST_F(GlintworkFilterCPUTest, OutputWithoutColumnsComputesNothing) {
    // A compute region with rows but no columns: no run set-up is made and nothing runs.
    record();
    GlintworkFilterCPU node(kernel(channelKernel(4)), GlintworkFilterCPU::BACKEND_VDX);
    CpuGraph graph(node, 8, 20);
    // The area starts at x = 2, inside the image, and has 20 rows. Only the zero width makes it
    // empty, so a check of the row count alone would not catch this case.
    graph.run(rect(2, 0, 0, 20));
    EXPECT_EQ(recorder_.prepares, 0);
    EXPECT_TRUE(recorder_.slices.empty());
}

// The kernel's real CPU code, run through a real graph by the per-pixel runtime.
TEST_F(GlintworkFilterCPUTest, RegionQueriesRunTheKernelsCpuCode) {
    GlintworkFilterCPU node(kernel(kernelText("Regions",
                                "input image4 src;\ninput image4 mask;\noutput pixel4 dst;\n"
                                "parameter float gain;\ndependent float twice;\n"
                                "void evaluateDependents() { twice = gain * 2.0; }\n"
                                "region needed(region outputRegion, imageRef inputRef) { return outset(outputRegion, float2(twice, 1.0)); }\n"
                                "region changed(region inputRegion, imageRef inputRef) { return intersect(inputRegion, dod(mask)); }\n"
                                "region generated() { return union(dod(src), dod(mask)); }\n"
                                "void evaluatePixel() { dst = sampleNearest(src, outCoord()) * twice; }")),
                            GlintworkFilterCPU::BACKEND_VDX);
    // Sets the dependent twice to 3 for the queries below. Casting to a reference throws
    // std::bad_cast if the parameter has another type, which fails the test at this line.
    dynamic_cast<Qor::Tidewire::Parameter<float>&>(*node.parameter(Qor::QorString("gain"))).setValue(1.5f);
    // rect is origin and size: mask [20, 150] x [-10, 30], src [0, 100] x [0, 50].
    const ImageFilter::InputDODMap doms{{"mask", rect(20, -10, 130, 40)}, {"src", rect(0, 0, 100, 50)}};
    // The outset of (3, 1) applies on each side: the origin moves from (10, 10) to (7, 9), and the
    // size grows from 20 x 30 to 26 x 32.
    EXPECT_EQ(node.needed(rect(10, 10, 20, 30), "src", doms), rect(7, 9, 26, 32));
    // The region [0, 50] x [0, 50] cut to the mask's domain leaves [20, 50] x [0, 30].
    EXPECT_EQ(node.changed(rect(0, 0, 50, 50), "src", doms), rect(20, 0, 30, 30));
    EXPECT_EQ(node.generated(doms), rect(0, -10, 150, 60));
}

class GlintworkFilterCPURunTest : public GlintworkFilterCPUTest {
protected:
    // Renders the 7 x 20 test images through `node` (gain 2.5, bias 0.125); returns the sink's
    // pixels (RGBA, rows of 7).
    std::vector<float> render(GlintworkFilterCPU& node) {
        ImageCPU src(ImageCPU::PIXEL_FORMAT_RGBA8, Qor::PositionExtentInPixelSpace({0, 0}, {7, 20}), {1, 1});
        ImageCPU mask(ImageCPU::PIXEL_FORMAT_RGBA8, Qor::PositionExtentInPixelSpace({0, 0}, {7, 20}), {1, 1});
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 7; ++x)
                for (int c = 0; c < 4; ++c) {
                    // pixels() is addressed in bytes and rowStride() may include padding, so rows
                    // are located by the stride instead of by 7 * 4.
                    src.pixels()[y * src.rowStride() + x * 4 + c] = sourceByte(0, x, y, c);
                    mask.pixels()[y * mask.rowStride() + x * 4 + c] = sourceByte(1, x, y, c);
                }
        dynamic_cast<Qor::Tidewire::Parameter<float>&>(*node.parameter(Qor::QorString("gain"))).setValue(2.5f);
        dynamic_cast<Qor::Tidewire::Parameter<float>&>(*node.parameter(Qor::QorString("bias"))).setValue(0.125f);
        TwoInputCpuGraph graph(node, src, mask);
        graph.run(rect(0, 0, 7, 20));
        const ImageCPU* out = graph.sink.getImageCPU();
        std::vector<float> pixels;
        if (out == nullptr) {
            // The ASSERT macros return void and cannot be used in a function that returns a value.
            // The failure is recorded here, and the empty result then stops the caller at its size
            // check.
            ADD_FAILURE() << "no output image";
            return pixels;
        }
        EXPECT_EQ(out->pixelFormat(), ImageCPU::PIXEL_FORMAT_RGBA32F);
        EXPECT_EQ(out->positionExtent(), Qor::PositionExtentInPixelSpace({0, 0}, {7, 20}));
        for (int y = 0; y < 20; ++y) {
            // The stride is added while the pointer still counts bytes; casting first would
            // multiply the offset by four. Copying 28 floats per row drops any padding.
            const auto* row = reinterpret_cast<const float*>(out->pixels() + y * out->rowStride());
            pixels.insert(pixels.end(), row, row + 7 * 4);
        }
        return pixels;
    }
};

TEST_F(GlintworkFilterCPURunTest, GraphRunBetweenTheSIMDConvertersEqualsAPlainLoop) {
    GlintworkFilterCPU node(kernel(kernelText("MaskedGain", kMaskedGain)), GlintworkFilterCPU::BACKEND_VDX);
    const std::vector<float> pixels = render(node);
    ASSERT_EQ(pixels.size(), 7u * 20u * 4u);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 7; ++x)
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(pixels[std::size_t((y * 7 + x) * 4 + c)], expectedChannel(x, y, c, 2.5f, 0.125f), 1e-5f)
                    << "pixel " << x << "," << y << " channel " << c;
}

TEST_F(GlintworkFilterCPURunTest, SlicesZeroToTenAndTenToTwentyEqualOneSlice) {
    // Two nodes are needed because each ChosenSlicesFilter computes a single render. The second
    // one splits the image at row 10, so a slice that starts from the wrong row shows up in the
    // lower half.
    ChosenSlicesFilter whole(kernel(kernelText("MaskedGain", kMaskedGain)), {{0, 20}});
    ChosenSlicesFilter halves(kernel(kernelText("MaskedGain", kMaskedGain)), {{0, 10}, {10, 20}});
    const std::vector<float> one = render(whole);
    ASSERT_EQ(one.size(), 7u * 20u * 4u);
    // Ties the one-slice result to a known value, since two equally wrong renders would still
    // compare equal below.
    EXPECT_NEAR(one[0], expectedChannel(0, 0, 0, 2.5f, 0.125f), 1e-5f);
    // Compared exactly, without a tolerance: a pixel's value must not depend on the slice that
    // computed it.
    EXPECT_EQ(render(halves), one);
}
