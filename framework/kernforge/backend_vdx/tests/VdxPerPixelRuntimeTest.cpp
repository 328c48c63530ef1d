// The per-pixel CPU runtime end to end: image kernels compiled from text by the front end and
// the per-pixel back end, run by VdxPerPixelRuntime over real ImageCPU images in row slices on
// the node graph's task threads, all slices sharing one init. Every pixel is compared with the
// value computed here (point and bilinear sampling with a transparent border written out in
// the test). Also the runtime's refusals and its choice of variant.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <xmmintrin.h>

#include "framework/kernforge/Kernel.h"
#include "framework/kernforge/KernelFrontEndCompiler.h"
#include "framework/kernforge/backend_vdx/IR2VdxPerPixelFunctionsBackEndCompiler.h"
#include "framework/kernforge/backend_vdx/VdxContextPools.h"
#include "framework/kernforge/backend_vdx/VdxPerPixelRuntime.h"
#include "framework/kernforge/backend_vdx/VdxPerPixelRuntimeInit.h"
#include "framework/kernforge/backend_vdx/VdxRuntimeContext.h"
#include "framework/kernforge/jit/core/CpuFeatures.h"
#include "framework/kernforge/jit/core/VdxConstantContext.h"
#include "framework/kernforge/jit/runtime/SamplerRoutines.h"
#include "framework/kernforge/tests/FrontEndTestSupport.h"
#include "framework/kernforge/backend_vdx/tests/VdxRuntimeTestSupport.h"
#include "framework/tidewire/Controller.h"
#include "framework/tidewire/Node.h"
#include "framework/tidewire/Parameter.h"
#include "framework/tidewire/ParameterSet.h"

namespace Qor::Kernforge {

struct VdxPerPixelRuntimeTestAccess {
    static void replaceContext(VdxPerPixelRuntime& r, VdxRuntimeContextBase* context) {
        returnPooledContext(r.m_pContext);
        r.m_pContext = context;
        r.m_pContext->bindConstantBuffers(r.m_pInit->getConstantData());
    }
    static void setUpSamplers(VdxPerPixelRuntime& r, const std::map<std::string, const ImageCPU*>& inputs) {
        r.SetupSamplerResources(r.m_resources, VdxPerPixelRuntime::m_numTextures, inputs,
                                r.m_spCompiledFunctions->srcFunc()->spSM4RegMap);
    }
};

namespace {

using namespace vdxtest;
using F = ImageCPU::tePixelFormat;

// A node whose row slices each build one runtime from the shared init.
class RuntimeSliceNode : public Tidewire::Node {
public:
    RuntimeSliceNode(const VdxPerPixelRuntimeInit& init, std::shared_ptr<CPUInputOutputImageSet> images, int32_t width,
                     int32_t height)
        : Node(QorString("cpu kernel")), init_(init), images_(std::move(images)) {
        range_.width = static_cast<uint64_t>(width);
        range_.height = static_cast<uint64_t>(height);
    }
    BlockedRange rangeToProcess() const override { return range_; }
    void processSlice(uint64_t begin, uint64_t end) override {
        VdxPerPixelRuntime runtime(init_);
        runtime.run(images_, PositionExtentInImageSpace(
                                 {0, static_cast<int32_t>(begin)},
                                 {static_cast<int32_t>(range_.width), static_cast<int32_t>(end - begin)}));
        ++slices;
        if (runtime.usedPointwise()) ++pointwiseSlices;
    }
    std::atomic<int> slices{0};
    std::atomic<int> pointwiseSlices{0};

protected:
    void internalProcess() override {}

private:
    const VdxPerPixelRuntimeInit& init_;
    std::shared_ptr<CPUInputOutputImageSet> images_;
    BlockedRange range_;
};

// Runs the init over the output's rows in slices of one row on the task threads.
void runInSlices(const VdxPerPixelRuntimeInit& init, const std::shared_ptr<CPUInputOutputImageSet>& images,
                 int* pointwiseSlices = nullptr) {
    const ImageCPU& out = *images->outputImages.begin()->second;
    const uint64_t savedGrain = Tidewire::Controller::getMinimumGrainSize();
    Tidewire::Controller::setMinimumGrainSize(static_cast<uint64_t>(out.extent().width));
    RuntimeSliceNode node(init, images, out.extent().width, out.extent().height);
    Tidewire::Controller controller;
    controller.addNode(&node);
    try {
        controller.processSlices(&node);
    } catch (...) {
        Tidewire::Controller::setMinimumGrainSize(savedGrain);
        throw;
    }
    Tidewire::Controller::setMinimumGrainSize(savedGrain);
    EXPECT_EQ(node.slices.load(), out.extent().height);
    if (pointwiseSlices) *pointwiseSlices = node.pointwiseSlices.load();
}

class VdxPerPixelRuntimeTest : public fetest::InitializedLibraryTest {};

// ---- end to end ------------------------------------------------------------------------------

struct KernelCase {
    const char* name;
    std::string body;
    std::function<void(Tidewire::ParameterSet&)> parameters;
    // Output pixel value at world position (wx, wy) given the input image.
    std::function<Px(const TestImage& in, float wx, float wy)> expected;
};

std::vector<KernelCase> kernelCases() {
    return {
        {"blur through point samples", kBlurNearestBody, [](Tidewire::ParameterSet&) {},
         [](const TestImage& in, float wx, float wy) { return blurNearestExpected(in, wx, wy); }},
        {"blur through bilinear samples", kBlurLinearBody, [](Tidewire::ParameterSet&) {},
         [](const TestImage& in, float wx, float wy) { return blurLinearExpected(in, wx, wy); }},
        {"colour matrix",
         kColourMatrixBody,
         [](Tidewire::ParameterSet& s) { s.insert(Tidewire::Parameter<float4x4>::create(colourMatrix(), QorString("m"))); },
         [](const TestImage& in, float wx, float wy) { return colourMatrixExpected(in, wx, wy); }},
        {"pointwise gain",
         kGainBody,
         [](Tidewire::ParameterSet& s) { s.insert(Tidewire::Parameter<float>::create(1.75f, QorString("gain"))); },
         [](const TestImage& in, float wx, float wy) {
             Px p = sampleNearestRef(in, wx, wy);
             for (float& v : p.v) v *= 1.75f;
             return p;
         }},
        // The sine and cosine of a sampled value, each a routine call, then a sample that
        // needs the input's address again after the calls changed its register.
        {"sample moved by the cosine and sine of a sampled value",
         "input image4 src;\noutput pixel4 dst;\n"
         "void evaluatePixel() { float a = sampleLinear(src, outCoord()).x; float c = cos(a); float s = sin(a);"
         " dst = sampleLinear(src, outCoord() + float2(c, s)) * c; }",
         [](Tidewire::ParameterSet&) {},
         [](const TestImage& in, float wx, float wy) {
             const float a = sampleLinearRef(in, wx, wy).v[0], c = std::cos(a), s = std::sin(a);
             Px p = sampleLinearRef(in, wx + c, wy + s);
             for (float& v : p.v) v *= c;
             return p;
         }},
        // Fifteen bilinear samples weighted by their distance to the centre's (an exp call
        // each): more live values than registers, reads dropped at the calls and read again.
        {"fifteen samples weighted by their distance",
         [] {
             std::string body = "input image4 src;\noutput pixel4 dst;\n"
                                "void evaluatePixel() { float2 p = outCoord(); float4 s = float4(0.0);"
                                " float4 c = sampleLinear(src, p);";
             for (int i = 0; i < 15; ++i)
                 body += " { float4 t = sampleLinear(src, p + float2(" + std::to_string(0.3 * (i % 5) - 0.6) + ", " +
                         std::to_string(0.45 * (i / 5) - 0.4) + ")); float d = length(t - c); s += t * exp(-d * d); }";
             return body + " dst = s; }";
         }(),
         [](Tidewire::ParameterSet&) {},
         [](const TestImage& in, float wx, float wy) {
             const Px c = sampleLinearRef(in, wx, wy);
             Px s{{0.0f, 0.0f, 0.0f, 0.0f}};
             for (int i = 0; i < 15; ++i) {
                 const Px t = sampleLinearRef(in, wx + float(0.3 * (i % 5) - 0.6), wy + float(0.45 * (i / 5) - 0.4));
                 float d2 = 0.0f;
                 for (int k = 0; k < 4; ++k) d2 += (t.v[k] - c.v[k]) * (t.v[k] - c.v[k]);
                 const float w = std::exp(-d2);
                 for (int k = 0; k < 4; ++k) s.v[k] += t.v[k] * w;
             }
             return s;
         }},
        {"division by an integer parameter",
         kDivisionBody,
         [](Tidewire::ParameterSet& s) { s.insert(Tidewire::Parameter<int>::create(3, QorString("divisor"))); },
         [](const TestImage&, float wx, float wy) { return divisionExpected(wx, wy, 3); }},
    };
}

struct Layout {
    const char* name;
    F inFormat, outFormat;
    PositionInPixelSpace inPos, outPos;
    PixelExtentInWorldSpace pixel;
};

const Layout kLayouts[] = {
    {"RGBA32F at the origin, unit pixels", F::PIXEL_FORMAT_RGBA32F, F::PIXEL_FORMAT_RGBA32F, {0, 0}, {0, 0}, {1.0f, 1.0f}},
    {"RGBA32F, offset origins, non-square pixels", F::PIXEL_FORMAT_RGBA32F, F::PIXEL_FORMAT_RGBA32F, {3, -2}, {1, 2},
     {2.0f, 0.5f}},
    {"RGB32F into RGBA32F, offset", F::PIXEL_FORMAT_RGB32F, F::PIXEL_FORMAT_RGBA32F, {-1, 1}, {2, 0}, {1.0f, 1.5f}},
    {"RGBA32F into LUMINANCE_ALPHA32F", F::PIXEL_FORMAT_RGBA32F, F::PIXEL_FORMAT_LUMINANCE_ALPHA32F, {0, 1}, {1, 1},
     {1.0f, 1.0f}},
};

// Compiles, runs in slices, compares every channel the output holds; rows outside the
// output's extent (a guard row below, and the capacity columns) keep their fill.
void checkEndToEnd(const KernelCase& k, const Layout& l, int& failures) {
    auto compiled = compilePerPixel(k.body);
    if (!compiled) {
        ++failures;
        return;
    }
    TestImage in(l.inFormat, l.inPos, {23, 9}, l.pixel, 0);
    TestImage out(l.outFormat, l.outPos, {19, 7}, l.pixel, 2);
    auto images = std::make_shared<CPUInputOutputImageSet>();
    // A kernel without an input is given none: every image must be one the kernel names.
    if (compiled->kernel()->kernelInterface().inputMap().count("src")) images->inputImages["src"] = in.image.get();
    images->outputImages["dst"] = out.image.get();
    Tidewire::ParameterSet parameters, dependents;
    k.parameters(parameters);
    std::shared_ptr<VdxRuntimeConstantsBase> constants;
    VdxPerPixelRuntimeInit init(compiled, parameters, dependents, images, PositionExtentInImageSpace(), constants);
    runInSlices(init, images);
    const int channels = static_cast<int>(nChannels(l.outFormat));
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 19; ++x) {
            const float wx = (float(x + l.outPos.x) + 0.5f) * l.pixel.width;
            const float wy = (float(y + l.outPos.y) + 0.5f) * l.pixel.height;
            const Px e = k.expected(in, wx, wy);
            for (int c = 0; c < channels; ++c) {
                const float got = out.at(x, y, c);
                if (std::isnan(e.v[c])) continue;  // a channel the input does not have
                if (!(std::fabs(got - e.v[c]) <= 2e-5f * std::max(1.0f, std::fabs(e.v[c])))) {
                    if (failures++ < 20)
                        ADD_FAILURE() << k.name << " / " << l.name << ": pixel " << x << "," << y << " channel " << c
                                      << " is " << got << ", expected " << e.v[c];
                }
            }
        }
    if (!out.untouchedOutside()) {
        ++failures;
        ADD_FAILURE() << k.name << " / " << l.name << ": a slice wrote outside the output's rows";
    }
}

int runAllEndToEnd() {
    int failures = 0;
    for (const KernelCase& k : kernelCases())
        for (const Layout& l : kLayouts) checkEndToEnd(k, l, failures);
    return failures;
}

TEST_F(VdxPerPixelRuntimeTest, KernelsOverCpuImagesInSlicesEqualTheValuesComputedHere) {
    EXPECT_EQ(runAllEndToEnd(), 0);
}

int runMissingChannels();

// DisableSSE4 holds for the rest of a process: level 1 runs in a child.
TEST_F(VdxPerPixelRuntimeTest, AfterDisableSSE4TheSameKernelsGiveTheSameValues) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            IR2VdxPerPixelFunctionsBackEndCompiler::DisableSSE4();
            const int failures = WGFShaderCompiler::CpuSupportsSSE4() ? 100 : runAllEndToEnd() + runMissingChannels();
            std::exit(failures == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// ---- variants and descriptors ----------------------------------------------------------------

struct Run {
    std::shared_ptr<const VdxPerPixelCompiledFunctions> compiled;
    std::unique_ptr<TestImage> in, in2, out;
    std::shared_ptr<CPUInputOutputImageSet> images;
    Tidewire::ParameterSet parameters, dependents;
    std::shared_ptr<VdxRuntimeConstantsBase> constants;
};

std::unique_ptr<Run> gainRun(PositionInPixelSpace inPos, bool twoInputs = false) {
    auto r = std::make_unique<Run>();
    r->compiled = compilePerPixel(twoInputs ? kGainTwoInputsBody : kGainBody);
    r->in = std::make_unique<TestImage>(F::PIXEL_FORMAT_RGBA32F, inPos, ExtentInPixelSpace{9, 4},
                                        PixelExtentInWorldSpace{1.0f, 1.0f}, 0);
    r->out = std::make_unique<TestImage>(F::PIXEL_FORMAT_RGBA32F, PositionInPixelSpace{0, 0}, ExtentInPixelSpace{9, 4},
                                         PixelExtentInWorldSpace{1.0f, 1.0f}, 0);
    r->images = std::make_shared<CPUInputOutputImageSet>();
    r->images->inputImages["src"] = r->in->image.get();
    if (twoInputs) {
        r->in2 = std::make_unique<TestImage>(F::PIXEL_FORMAT_RGBA32F, PositionInPixelSpace{0, 0}, ExtentInPixelSpace{9, 4},
                                             PixelExtentInWorldSpace{1.0f, 1.0f}, 0);
        r->images->inputImages["src2"] = r->in2->image.get();
    }
    r->images->outputImages["dst"] = r->out->image.get();
    r->parameters.insert(Tidewire::Parameter<float>::create(2.0f, QorString("gain")));
    return r;
}

TEST_F(VdxPerPixelRuntimeTest, PointwiseVariantOnlyForOneInputAtTheOriginWithUnitPixels) {
    struct Row {
        const char* name;
        PositionInPixelSpace inPos;
        bool twoInputs;
        bool pointwise;
    } rows[] = {
        {"one input at the origin", {0, 0}, false, true},
        {"input moved to (1, 0)", {1, 0}, false, false},
        {"two inputs", {0, 0}, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto r = gainRun(row.inPos, row.twoInputs);
        ASSERT_TRUE(r->compiled);
        if (!row.twoInputs) {
            ASSERT_TRUE(r->compiled->pointwiseFunc()) << "the gain kernel has a pointwise variant";
        }
        VdxPerPixelRuntimeInit init(r->compiled, r->parameters, r->dependents, r->images, {}, r->constants);
        VdxPerPixelRuntime runtime(init);
        runtime.run(r->images, PositionExtentInImageSpace({0, 0}, {9, 4}));
        EXPECT_EQ(runtime.usedPointwise(), row.pointwise);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 9; ++x) {
                const Px e = sampleNearestRef(*r->in, x + 0.5f, y + 0.5f);
                for (int c = 0; c < 4; ++c) ASSERT_FLOAT_EQ(r->out->at(x, y, c), 2.0f * e.v[c]) << x << "," << y;
            }
    }
}

TEST_F(VdxPerPixelRuntimeTest, SamplerDescriptorsDescribeTheNamedInputsOnly) {
    auto r = gainRun({2, 1});
    VdxPerPixelRuntimeInit init(r->compiled, r->parameters, r->dependents, r->images, {}, r->constants);
    VdxPerPixelRuntime runtime(init);
    // An image the kernel's interface does not name gets no descriptor.
    TestImage stranger(F::PIXEL_FORMAT_RGBA32F, {0, 0}, {5, 5}, {1.0f, 1.0f}, 0);
    std::map<std::string, const ImageCPU*> inputs = r->images->inputImages;
    inputs["aaa_not_in_the_kernel"] = stranger.image.get();
    VdxPerPixelRuntimeTestAccess::setUpSamplers(runtime, inputs);
    const RegisterMap& map = *r->compiled->srcFunc()->spSM4RegMap;
    const int32_t srcIndex = map.at("src").mStartOffset;
    const auto& d = runtime.resource(srcIndex);
    EXPECT_EQ(d.Width, 9);
    EXPECT_EQ(d.Height, 4);
    EXPECT_EQ(d.BitsPerPixel, 128);
    EXPECT_EQ(d.ImageData, r->in->image->pixels());
    EXPECT_EQ(d.LastColumn, 8);
    EXPECT_EQ(d.LastRow, 3);
    EXPECT_EQ(d.Channels, 4);
    EXPECT_EQ(d.BytesPerChannel, 4);
    EXPECT_EQ(d.FormatValue, 1);
    EXPECT_EQ(d.FormatScale, 1.0f);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(d.RowPitch[k], 9 * 16);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(d.PixelSize[k], 16);
    const bool sse41 = WGFShaderCompiler::CpuSupportsSSE4();
    EXPECT_EQ(d.SampleNearest, reinterpret_cast<void*>(sse41 ? WGFShaderCompiler::SampleNearest4F4Sse41
                                                             : WGFShaderCompiler::SampleNearest4F4));
    EXPECT_EQ(d.SampleLinear, reinterpret_cast<void*>(sse41 ? WGFShaderCompiler::SampleLinear4F4Sse41
                                                            : WGFShaderCompiler::SampleLinear4F4));
    // Every other descriptor describes no image: the stranger has none.
    for (int i = 0; i < VdxPerPixelRuntime::m_numTextures; ++i)
        if (i != srcIndex) {
            EXPECT_EQ(runtime.resource(i).ImageData, nullptr) << i;
        }
}

TEST_F(VdxPerPixelRuntimeTest, OutputOffsetCarriesHalfAPixelAndInputOffsetsNone) {
    auto r = gainRun({4, 3});
    r->out = std::make_unique<TestImage>(F::PIXEL_FORMAT_RGBA32F, PositionInPixelSpace{-2, 5}, ExtentInPixelSpace{9, 4},
                                         PixelExtentInWorldSpace{1.0f, 1.0f}, 0);
    r->images->outputImages["dst"] = r->out->image.get();
    VdxPerPixelRuntimeInit init(r->compiled, r->parameters, r->dependents, r->images, {}, r->constants);
    const RegisterMap& map = *r->compiled->srcFunc()->spSM4RegMap;
    auto reg = [&](const std::string& name) {
        const RegInfo& i = map.at(name);
        const auto* store = r->constants->constantContext();
        return reinterpret_cast<const float*>(store->AlignedBuffer(i.mStartOffset)) + 4 * i.mSecondIndex;
    };
    const float* in = reg("_vdx_offset_src");
    EXPECT_EQ(in[0], 4.0f);
    EXPECT_EQ(in[1], 3.0f);
    const float* out = reg("_vdx_offset__imgdst");
    EXPECT_EQ(out[0], -1.5f);
    EXPECT_EQ(out[1], 5.5f);
    EXPECT_FALSE(init.getAllOffset00());
    EXPECT_TRUE(init.getAllPixelSize11());
}

TEST_F(VdxPerPixelRuntimeTest, ConstantsKeptBetweenRendersAreReusedWhenTheyHaveEnoughBuffers) {
    auto r = gainRun({0, 0});
    const int32_t n = r->compiled->getContextInfo().numConstantBuffers;
    ASSERT_GT(n, 1);
    auto tooFew = std::make_shared<VdxRuntimeConstantsBase>(n - 1);
    std::shared_ptr<VdxRuntimeConstantsBase> kept = tooFew;
    VdxPerPixelRuntimeInit first(r->compiled, r->parameters, r->dependents, r->images, {}, kept);
    EXPECT_NE(kept, tooFew);
    EXPECT_EQ(kept->constantContext()->SlotCount(), n);
    auto enough = kept;
    VdxPerPixelRuntimeInit second(r->compiled, r->parameters, r->dependents, r->images, {}, kept);
    EXPECT_EQ(kept, enough);
    EXPECT_EQ(second.getConstantData(), enough->constantContext());
}

// ---- images passed to functions -----------------------------------------------------------------

// A helper given an image samples that image. The argument carries the image's index, which the
// callee compares with each image's; as a float comparison index 1 (a denormal's bits) equalled
// index 0 whenever the loop ran with denormals-are-zero: the caller's own setting, or the one the
// loop sets itself when the divide-by-zero flag is left raised (by any earlier division by zero
// on the thread), and the helper read the last image instead of the first.
TEST_F(VdxPerPixelRuntimeTest, AnImagePassedToAHelperIsTheImageSampledWhateverTheFloatState) {
    const std::string body =
        "input image4 src;\ninput image4 src2;\noutput pixel4 dst;\nparameter float gain;\n"
        "float4 held(image4 img, float2 p) { return sampleNearest(img, p); }\n"
        "void evaluatePixel() { float2 p = outCoord(); dst = gain * held(src, p) + held(src2, p); }";
    auto r = gainRun({0, 0}, true);  // gain 2
    r->compiled = compilePerPixel(body);
    ASSERT_TRUE(r->compiled);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 9; ++x)
            for (int c = 0; c < 4; ++c) r->in2->ref(x, y, c) = 1000.0f + 10.0f * float(c) - float(x);
    struct Row {
        const char* name;
        unsigned set;  // bits or-ed into the caller's MXCSR
    } rows[] = {
        {"the default float state", 0u},
        {"the caller flushes denormals (FTZ, DAZ)", 0x8040u},
        {"the divide-by-zero flag left raised", 0x4u},
    };
    const unsigned saved = _mm_getcsr();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 9; ++x)
                for (int c = 0; c < 4; ++c) r->out->ref(x, y, c) = -7.0f;
        VdxPerPixelRuntimeInit init(r->compiled, r->parameters, r->dependents, r->images, {}, r->constants);
        VdxPerPixelRuntime runtime(init);
        _mm_setcsr(saved | row.set);
        runtime.run(r->images, PositionExtentInImageSpace({0, 0}, {9, 4}));
        _mm_setcsr(saved);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 9; ++x)
                for (int c = 0; c < 4; ++c)
                    ASSERT_FLOAT_EQ(r->out->at(x, y, c), 2.0f * r->in->at(x, y, c) + r->in2->at(x, y, c))
                        << x << "," << y << " channel " << c;
    }
}

// ---- images of fewer than four channels --------------------------------------------------------

// An image4 input bound to an image of one, two or three float channels reads 0 in the channels
// the image lacks, through point and bilinear samples alike, whatever the kernel's earlier
// samples left in the exchange block: here each pixel first samples a four-channel map (its
// third and fourth channels large values), then the image at the coordinates the map holds.
// They move from pixel to pixel and from group to group: off the texel centres, on them (a
// whole group of four, which the bilinear routine hands to the point routine), outside the
// image, and along a row (the point routine's consecutive-columns path). A four-channel image
// reads all four.
int runMissingChannels() {
    constexpr int kWidth = 8, kHeight = 2;
    // Pixel (x, y) of the map: where it samples the image.
    const auto place = [](int x, int y, float& u, float& v) {
        if (y == 0 && x < 4) {  // a row of consecutive columns, off the centres
            u = float(2 + x) + 0.3f;
            v = 1.7f;
        } else if (y == 0) {  // texel centres, scattered
            u = float((x * 5) % kWidth) + 0.5f;
            v = float(x % 2) + 0.5f;
        } else if (x % 4 == 3) {  // outside the image
            u = x < 4 ? -1.5f : float(kWidth) + 0.25f;
            v = 0.5f;
        } else {  // scattered, off the centres
            u = float((x * 3 + 1) % kWidth) + 0.1f * float(x % 4) + 0.05f;
            v = 0.2f + 0.35f * float(x % 3);
        }
    };
    struct Format {
        const char* name;
        F format;
    } const formats[] = {{"LUMINANCE32F", F::PIXEL_FORMAT_LUMINANCE32F},
                         {"LUMINANCE_ALPHA32F", F::PIXEL_FORMAT_LUMINANCE_ALPHA32F},
                         {"RGB32F", F::PIXEL_FORMAT_RGB32F},
                         {"RGBA32F", F::PIXEL_FORMAT_RGBA32F}};
    int failures = 0;
    for (const char* sample : {"sampleNearest", "sampleLinear"}) {
        const std::string body = std::string("input image4 map;\ninput image4 src;\noutput pixel4 dst;\n") +
                                 "void evaluatePixel() { float4 m = sampleNearest(map, outCoord()); dst = " + sample +
                                 "(src, m.xy); }";
        auto compiled = compilePerPixel(body);
        if (!compiled) return failures + 1;
        const bool linear = std::string(sample) == "sampleLinear";
        for (const Format& format : formats) {
            TestImage map(F::PIXEL_FORMAT_RGBA32F, {0, 0}, {kWidth, kHeight}, {1.0f, 1.0f}, 0);
            TestImage in(format.format, {0, 0}, {kWidth, kHeight}, {1.0f, 1.0f}, 0);
            TestImage out(F::PIXEL_FORMAT_RGBA32F, {0, 0}, {kWidth, kHeight}, {1.0f, 1.0f}, 1);
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x) {
                    place(x, y, map.ref(x, y, 0), map.ref(x, y, 1));
                    map.ref(x, y, 2) = 500.0f + float(y * kWidth + x);
                    map.ref(x, y, 3) = 700.0f + float(y * kWidth + x);
                }
            auto images = std::make_shared<CPUInputOutputImageSet>();
            images->inputImages["map"] = map.image.get();
            images->inputImages["src"] = in.image.get();
            images->outputImages["dst"] = out.image.get();
            Tidewire::ParameterSet parameters, dependents;
            std::shared_ptr<VdxRuntimeConstantsBase> constants;
            VdxPerPixelRuntimeInit init(compiled, parameters, dependents, images, PositionExtentInImageSpace(), constants);
            VdxPerPixelRuntime runtime(init);
            runtime.run(images, PositionExtentInImageSpace({0, 0}, {kWidth, kHeight}));
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x) {
                    float u, v;
                    place(x, y, u, v);
                    const Px p = linear ? sampleLinearRef(in, u, v) : sampleNearestRef(in, u, v);
                    for (int c = 0; c < 4; ++c) {
                        const float expected = c < in.channels ? p.v[c] : 0.0f;
                        const float got = out.at(x, y, c);
                        const bool ok = c < in.channels
                                            ? std::fabs(got - expected) <= 2e-5f * std::max(1.0f, std::fabs(expected))
                                            : got == 0.0f;
                        if (!ok && failures++ < 20)
                            ADD_FAILURE() << sample << " of " << format.name << ": pixel " << x << "," << y
                                          << " channel " << c << " is " << got << ", expected " << expected;
                    }
                }
        }
    }
    return failures;
}

TEST_F(VdxPerPixelRuntimeTest, ChannelsAnImageLacksReadZeroThroughPointAndBilinearSamples) {
    EXPECT_EQ(runMissingChannels(), 0);
}

// ---- failures ----------------------------------------------------------------------------------

TEST_F(VdxPerPixelRuntimeTest, ZeroDivisorFailsTheSliceWithCondition0AndLeavesTheInitUsable) {
    // The divisor is zero in row 1 only: that slice fails, the slices of rows 0 and 2 built from
    // the same init afterwards compute.
    auto compiled = compilePerPixel(
        "output pixel4 dst;\nparameter int divisor;\n"
        "void evaluatePixel() { float2 p = outCoord(); dst = float4(float(divisor / (int(p.y) - 1)), 1.0, 2.0, 3.0); }");
    ASSERT_TRUE(compiled);
    TestImage out(F::PIXEL_FORMAT_RGBA32F, {0, 0}, {8, 3}, {1.0f, 1.0f}, 1);
    auto images = std::make_shared<CPUInputOutputImageSet>();
    images->outputImages["dst"] = out.image.get();
    Tidewire::ParameterSet parameters, dependents;
    parameters.insert(Tidewire::Parameter<int>::create(6, QorString("divisor")));
    std::shared_ptr<VdxRuntimeConstantsBase> constants;
    VdxPerPixelRuntimeInit init(compiled, parameters, dependents, images, {}, constants);
    {
        VdxPerPixelRuntime runtime(init);
        try {
            runtime.run(images, PositionExtentInImageSpace({0, 1}, {8, 1}));
            ADD_FAILURE() << "no exception";
        } catch (const CPURuntimeException& e) {
            EXPECT_EQ(e.condition(), 0u);
        }
    }
    for (int y : {0, 2}) {
        VdxPerPixelRuntime runtime(init);
        runtime.run(images, PositionExtentInImageSpace({0, y}, {8, 1}));
        for (int x = 0; x < 8; ++x) {
            EXPECT_EQ(out.at(x, y, 0), y == 0 ? -6.0f : 6.0f) << x << "," << y;
            EXPECT_EQ(out.at(x, y, 3), 3.0f) << x << "," << y;
        }
    }
}

TEST_F(VdxPerPixelRuntimeTest, RefusalsCarryTheirTexts) {
    auto r = gainRun({0, 0});
    // A parameter the kernel lacks.
    Tidewire::ParameterSet extra = r->parameters;
    extra.insert(Tidewire::Parameter<float>::create(1.0f, QorString("notAParameter")));
    EXPECT_EQ(fetest::thrownText([&] {
                  VdxPerPixelRuntimeInit init(r->compiled, extra, r->dependents, r->images, {}, r->constants);
              }),
              "isInputSetCompatibleWithKernel(parameters, dependents, pImages)");
    // An 8-bit input: run throws before any sampler is set up.
    TestImage bytes(F::PIXEL_FORMAT_RGBA8, {0, 0}, {9, 4}, {1.0f, 1.0f}, 0);
    auto images8 = std::make_shared<CPUInputOutputImageSet>(*r->images);
    images8->inputImages["src"] = bytes.image.get();
    VdxPerPixelRuntimeInit init8(r->compiled, r->parameters, r->dependents, images8, {}, r->constants);
    VdxPerPixelRuntime runtime8(init8);
    EXPECT_EQ(fetest::thrownText([&] { runtime8.run(images8, PositionExtentInImageSpace({0, 0}, {9, 4})); }),
              "Qor::isFloat(i->second->pixelFormat())");
    EXPECT_EQ(runtime8.resource(0).Header[0], 0) << "no descriptor was set up";
    // No image set.
    EXPECT_EQ(fetest::thrownText([&] { runtime8.run(nullptr, PositionExtentInImageSpace({0, 0}, {9, 4})); }), "pImages");
}

TEST_F(VdxPerPixelRuntimeTest, ExceptionLeavingTheLoopBecomesCondition6) {
    auto r = gainRun({1, 0});
    VdxPerPixelRuntimeInit init(r->compiled, r->parameters, r->dependents, r->images, {}, r->constants);
    VdxPerPixelRuntime runtime(init);
    // A width-1 context has no four-lane loop: executePerPixel refuses with an exception of
    // its own, which must reach the caller as condition 6.
    VdxPerPixelRuntimeTestAccess::replaceContext(runtime, QOR_NEW VdxRuntimeContext(1, r->compiled->getContextInfo()));
    try {
        runtime.run(r->images, PositionExtentInImageSpace({0, 0}, {9, 4}));
        ADD_FAILURE() << "no exception";
    } catch (const CPURuntimeException& e) {
        EXPECT_EQ(e.condition(), 6u);
    }
}

}  // namespace
}  // namespace Qor::Kernforge
