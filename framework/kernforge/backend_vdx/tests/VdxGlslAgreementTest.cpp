// The same kernel texts through the CPU path (per-pixel back end and VdxPerPixelRuntime over
// ImageCPU images in slices) and through the GLSL back end on Mesa's llvmpipe (a headless EGL
// context; the GLSL runtime renders into a float texture that is read back). Every channel of
// both outputs agrees within the bound stated below.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "framework/kernforge/backend_glsl/GLSLPerPixelFunctionsBackEndCompiler.h"
#include "framework/kernforge/backend_glsl/GLSLPerPixelRuntime.h"
#include "framework/kernforge/backend_glsl/tests/GlslKernelSupport.h"
#include "framework/kernforge/backend_vdx/VdxPerPixelRuntime.h"
#include "framework/kernforge/backend_vdx/tests/VdxRuntimeTestSupport.h"
#include "framework/pixelhost/ImageGPU.h"
#include "framework/pixelhost/ShaderManagerOGL.h"
#include "framework/tidewire/Parameter.h"

namespace Qor::Kernforge {
namespace {

using namespace vdxtest;
using F = ImageCPU::tePixelFormat;

// The bound: 64 units in the last place of the larger magnitude (at least 1.0), i.e. a relative
// 7.6e-6. Both sides compute in 32-bit floats; they differ only in the order of operations
// (the GLSL path's bilinear filtering is done by the shader in float).
bool agree(float a, float b) {
    const float scale = std::max({1.0f, std::fabs(a), std::fabs(b)});
    return std::fabs(a - b) <= 64.0f * std::ldexp(1.0f, -23) * scale;
}

class VdxGlslAgreementTest : public test::GpuFixture {};

std::vector<float> runOnGpu(const std::string& body, const TestImage& in, PositionExtentInPixelSpace outRect,
                            PixelExtentInWorldSpace pixel, const Tidewire::ParameterSet& parameters,
                            std::string* glsl = nullptr) {
    auto kernel = test::imageKernelFromText(test::gpuKernelText(body));
    EXPECT_TRUE(kernel && kernel->isValid());
    if (!kernel || !kernel->isValid()) return {};
    GLSLPerPixelFunctionsBackEndCompiler compiler(kernel, Float16FilteringInShader);
    if (glsl) *glsl = compiler.perPixelCompiledFunctions()->glslSource();
    GLSLPerPixelRuntime runtime(compiler.perPixelCompiledFunctions());

    const PositionExtentInPixelSpace inRect = in.image->positionExtent();
    ImageGPU input(inRect, ImageGPU::PIXEL_FORMAT_RGBA32F, in.image->pixelExtent(), true);
    std::vector<float> data;
    for (int j = 0; j < inRect.extent.height; ++j)
        for (int i = 0; i < inRect.extent.width; ++i)
            for (int c = 0; c < 4; ++c) data.push_back(in.at(i, j, c));
    input.copyImageData(inRect, GL_RGBA, GL_FLOAT, data.data(), in.image->pixelExtent());
    ImageGPU output(outRect, ImageGPU::PIXEL_FORMAT_RGBA32F, pixel, true);
    OGL::Framebuffer framebuffer;
    auto images = std::make_shared<GPUInputOutputImageSet>();
    if (kernel->kernelInterface().inputMap().count("src")) images->inputImageMap["src"] = &input;
    images->outputImageMap["dst"] = &output;
    images->framebuffer = &framebuffer;
    Tidewire::ParameterSet dependents;
    runtime.run(parameters, dependents, images);

    const ExtentInPixelSpace capacity = output.capacityExtent();
    std::vector<float> all(std::size_t(capacity.width) * std::size_t(capacity.height) * 4);
    ScopedTextureBindRestore<OGL::Texture2D> bound(*output.texture());
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, all.data());
    std::vector<float> out;
    for (int j = 0; j < outRect.extent.height; ++j)
        for (int i = 0; i < outRect.extent.width; ++i)
            for (int c = 0; c < 4; ++c) out.push_back(all[(std::size_t(j) * std::size_t(capacity.width) + std::size_t(i)) * 4 + std::size_t(c)]);
    return out;
}

// Runs the kernel text through both paths (RGBA32F input at (3, -2), output at (1, 2), pixels
// 2 x 0.5, the CPU output in slices of two rows) and compares every channel.
void compareOne(const std::string& body, const std::function<void(Tidewire::ParameterSet&)>& setParameters) {
    const PixelExtentInWorldSpace pixel{2.0f, 0.5f};
    const PositionInPixelSpace outPos{1, 2};
    const ExtentInPixelSpace outExtent{19, 7};
    TestImage in(F::PIXEL_FORMAT_RGBA32F, {3, -2}, {23, 9}, pixel, 0);
    TestImage cpuOut(F::PIXEL_FORMAT_RGBA32F, outPos, outExtent, pixel, 2);
    Tidewire::ParameterSet parameters, dependents;
    setParameters(parameters);

    auto compiled = compilePerPixel(body);
    ASSERT_TRUE(compiled);
    auto images = std::make_shared<CPUInputOutputImageSet>();
    if (compiled->kernel()->kernelInterface().inputMap().count("src")) images->inputImages["src"] = in.image.get();
    images->outputImages["dst"] = cpuOut.image.get();
    std::shared_ptr<VdxRuntimeConstantsBase> constants;
    VdxPerPixelRuntimeInit init(compiled, parameters, dependents, images, {}, constants);
    for (int y = 0; y < outExtent.height; y += 2) {  // slices of two rows
        VdxPerPixelRuntime runtime(init);
        runtime.run(images, PositionExtentInImageSpace({0, y}, {outExtent.width, std::min(2, outExtent.height - y)}));
    }

    const std::vector<float> gpu = runOnGpu(body, in, PositionExtentInPixelSpace(outPos, outExtent), pixel, parameters);
    ASSERT_EQ(gpu.size(), std::size_t(outExtent.width * outExtent.height * 4));
    int failures = 0;
    for (int y = 0; y < outExtent.height; ++y)
        for (int x = 0; x < outExtent.width; ++x)
            for (int c = 0; c < 4; ++c) {
                const float a = cpuOut.at(x, y, c), b = gpu[std::size_t((y * outExtent.width + x) * 4 + c)];
                if (!agree(a, b) && failures++ < 10)
                    ADD_FAILURE() << "pixel " << x << "," << y << " channel " << c << ": CPU " << a << ", GLSL " << b;
            }
}

TEST_F(VdxGlslAgreementTest, CpuAndGlslOutputsAgreeWithinTheBound) {
    struct Row {
        const char* name;
        const std::string* body;
        std::function<void(Tidewire::ParameterSet&)> parameters;
    };
    const Row rows[] = {
        {"blur through point samples", &kBlurNearestBody, [](Tidewire::ParameterSet&) {}},
        {"blur through bilinear samples", &kBlurLinearBody, [](Tidewire::ParameterSet&) {}},
        {"colour matrix", &kColourMatrixBody,
         [](Tidewire::ParameterSet& s) { s.insert(Tidewire::Parameter<float4x4>::create(colourMatrix(), QorString("m"))); }},
        {"pointwise gain", &kGainBody,
         [](Tidewire::ParameterSet& s) { s.insert(Tidewire::Parameter<float>::create(1.75f, QorString("gain"))); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        compareOne(*row.body, row.parameters);
    }
}

// Integer division of int(outCoord()): outCoord() is the exact pixel centre on both paths, so
// the GLSL path's quotients are the ones computed here (an outCoord() just below a whole world
// coordinate would make int(3.0) 2, and 3 / 3 0), and both paths agree.
TEST_F(VdxGlslAgreementTest, IntegerDivisionOfOutCoordIsExactOnBothPaths) {
    auto parameters = [](Tidewire::ParameterSet& s) {
        s.insert(Tidewire::Parameter<int>::create(3, QorString("divisor")));
    };
    Tidewire::ParameterSet set;
    parameters(set);
    const PixelExtentInWorldSpace pixel{2.0f, 0.5f};
    TestImage in(F::PIXEL_FORMAT_RGBA32F, {3, -2}, {23, 9}, pixel, 0);
    std::string glsl;
    const std::vector<float> gpu =
        runOnGpu(kDivisionBody, in, PositionExtentInPixelSpace({1, 2}, {19, 7}), pixel, set, &glsl);
    ASSERT_EQ(gpu.size(), std::size_t(19 * 7 * 4));
    int failures = 0;
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 19; ++x) {
            const Px e = divisionExpected((float(x + 1) + 0.5f) * 2.0f, (float(y + 2) + 0.5f) * 0.5f, 3);
            for (int c = 0; c < 2; ++c) {
                const float got = gpu[std::size_t((y * 19 + x) * 4 + c)];
                if (got != e.v[c] && failures++ < 10)
                    ADD_FAILURE() << "the GLSL path's quotient at pixel " << x << "," << y << " channel " << c << " is "
                                  << got << ", not " << e.v[c];
            }
        }
    if (failures > 0) ADD_FAILURE() << glsl;
    compareOne(kDivisionBody, parameters);
}

}  // namespace
}  // namespace Qor::Kernforge
