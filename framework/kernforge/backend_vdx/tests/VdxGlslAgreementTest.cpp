// The same kernel texts through the CPU path (per-pixel back end and VdxPerPixelRuntime over
// ImageCPU images in slices) and through the GLSL back end on Mesa's llvmpipe (a headless EGL
// context; the GLSL runtime renders into a float texture that is read back). Every channel of
// both outputs agrees within the bound stated below.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/kernforge/backend_glsl/GLSLExpressionForms.h"
#include "framework/kernforge/backend_glsl/GLSLPerPixelFunctionsBackEndCompiler.h"
#include "framework/kernforge/backend_glsl/GLSLPerPixelRuntime.h"
#include "framework/kernforge/backend_glsl/tests/GlslKernelSupport.h"
#include "framework/kernforge/backend_vdx/VdxPerPixelRuntime.h"
#include "framework/kernforge/backend_vdx/tests/VdxRuntimeTestSupport.h"
#include "framework/kernforge/tests/ChainTexts.h"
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

// Runs the kernel text through the CPU path over the output rectangle (in slices of two rows);
// the channels row by row. Empty when the back end refuses the kernel or the run raises (a
// failure).
std::vector<float> runOnCpu(const std::string& body, const TestImage& in, PositionExtentInPixelSpace outRect,
                            PixelExtentInWorldSpace pixel, const Tidewire::ParameterSet& parameters) {
    const ExtentInPixelSpace outExtent = outRect.extent;
    TestImage cpuOut(F::PIXEL_FORMAT_RGBA32F, outRect.position, outExtent, pixel, 2);
    Tidewire::ParameterSet dependents;
    auto compiled = compilePerPixel(body);
    if (!compiled) return {};
    auto images = std::make_shared<CPUInputOutputImageSet>();
    if (compiled->kernel()->kernelInterface().inputMap().count("src")) images->inputImages["src"] = in.image.get();
    images->outputImages["dst"] = cpuOut.image.get();
    std::shared_ptr<VdxRuntimeConstantsBase> constants;
    VdxPerPixelRuntimeInit init(compiled, parameters, dependents, images, {}, constants);
    try {
        for (int y = 0; y < outExtent.height; y += 2) {  // slices of two rows
            VdxPerPixelRuntime runtime(init);
            runtime.run(images, PositionExtentInImageSpace({0, y}, {outExtent.width, std::min(2, outExtent.height - y)}));
        }
    } catch (const CPURuntimeException& e) {
        ADD_FAILURE() << "the CPU path's run ends with CPURuntimeException " << e.condition();
        return {};
    }
    std::vector<float> out;
    for (int y = 0; y < outExtent.height; ++y)
        for (int x = 0; x < outExtent.width; ++x)
            for (int c = 0; c < 4; ++c) out.push_back(cpuOut.at(x, y, c));
    return out;
}

// Every channel of two outputs of `extent` within the bound; `what` names them.
void expectAgreement(const std::vector<float>& a, const std::vector<float>& b, ExtentInPixelSpace extent,
                     const char* what) {
    ASSERT_EQ(a.size(), std::size_t(extent.width * extent.height * 4)) << what;
    ASSERT_EQ(b.size(), a.size()) << what;
    int failures = 0;
    for (int y = 0; y < extent.height; ++y)
        for (int x = 0; x < extent.width; ++x)
            for (int c = 0; c < 4; ++c) {
                const std::size_t i = std::size_t((y * extent.width + x) * 4 + c);
                if (!agree(a[i], b[i]) && failures++ < 10)
                    ADD_FAILURE() << what << ": pixel " << x << "," << y << " channel " << c << ": " << a[i] << " vs "
                                  << b[i];
            }
}

// The pixel at world (x, y) as a test works it out; empty where the test has none.
using Reference = std::function<std::array<float, 4>(float x, float y)>;

// Runs the kernel text through both paths (RGBA32F input at (3, -2), output at (1, 2), pixels
// 2 x 0.5, the CPU output in slices of two rows) and compares every channel, and both outputs
// with the reference when there is one.
void compareOne(const std::string& body, const std::function<void(Tidewire::ParameterSet&)>& setParameters,
                const Reference& reference = {}) {
    const PixelExtentInWorldSpace pixel{2.0f, 0.5f};
    const PositionExtentInPixelSpace outRect({1, 2}, {19, 7});
    TestImage in(F::PIXEL_FORMAT_RGBA32F, {3, -2}, {23, 9}, pixel, 0);
    Tidewire::ParameterSet parameters;
    setParameters(parameters);
    const std::vector<float> cpu = runOnCpu(body, in, outRect, pixel, parameters);
    const std::vector<float> gpu = runOnGpu(body, in, outRect, pixel, parameters);
    expectAgreement(cpu, gpu, outRect.extent, "CPU vs GLSL");
    if (!reference) return;
    std::vector<float> expected;
    for (int j = 0; j < outRect.extent.height; ++j)
        for (int i = 0; i < outRect.extent.width; ++i)
            for (float c : reference((float(outRect.position.x + i) + 0.5f) * pixel.width,
                                     (float(outRect.position.y + j) + 0.5f) * pixel.height))
                expected.push_back(c);
    expectAgreement(cpu, expected, outRect.extent, "CPU vs reference");
    expectAgreement(gpu, expected, outRect.extent, "GLSL vs reference");
}

// Loops with continue and break, in do-while, while and for loops: tests the same in every
// pixel and tests of the pixel's world position (x from 3 to 39, y from 1.25 to 4.25 over the
// output), nested. Each kernel writes (n, j, x, y) from a body on kernel lines 5 on.
std::string loopKernel(const std::string& statements) {
    return "output pixel4 dst;\nvoid evaluatePixel() {\n    float2 p = outCoord();\n    int j = 0;\n    float n = 0.0;\n" +
           statements + "\n    dst = float4(n, float(j), p.x, p.y);\n}";
}

struct TextRow {
    const char* name;
    std::string body;
    Reference reference;
};

// n and j after the loop, and the pixel's position.
std::array<float, 4> loopResult(float n, int j, float x, float y) { return {n, float(j), x, y}; }

std::vector<TextRow> loopRows() {
    return {
        {"do-while: a continue the same in every pixel",
         loopKernel("    do { j = j + 1; if (j == 3) { continue; } n = n + 1.0; } while (j < 3);"),
         [](float x, float y) { return loopResult(2.0f, 3, x, y); }},
        {"do-while: a continue of some pixels",
         loopKernel("    do { j = j + 1; if (float(j) * 7.0 > p.x) { continue; } n = n + 1.0; } while (j < 6);"),
         [](float x, float y) {
             float n = 0.0f;
             for (int j = 1; j <= 6; ++j)
                 if (!(float(j) * 7.0f > x)) n += 1.0f;
             return loopResult(n, 6, x, y);
         }},
        {"do-while: a continue of some pixels, a test of the pixel",
         loopKernel("    do { j = j + 1; if (float(j) * 2.0 > p.y) { continue; } n = n + float(j); } while (float(j) * 3.0 < p.x);"),
         [](float x, float y) {
             float n = 0.0f;
             int j = 0;
             do {
                 j = j + 1;
                 if (float(j) * 2.0f > y) continue;
                 n = n + float(j);
             } while (float(j) * 3.0f < x);
             return loopResult(n, j, x, y);
         }},
        {"do-while: a continue of some pixels, a test that counts",
         loopKernel("    do { if (float(j) * 7.0 > p.x) { continue; } n = n + 1.0; } while (++j < 6);"),
         [](float x, float y) {
             float n = 0.0f;
             int j = 0;
             do {
                 if (float(j) * 7.0f > x) continue;
                 n = n + 1.0f;
             } while (++j < 6);
             return loopResult(n, j, x, y);
         }},
        {"do-while: a break the same in every pixel",
         loopKernel("    do { j = j + 1; if (j == 4) { break; } n = n + 1.0; } while (j < 9);"),
         [](float x, float y) { return loopResult(3.0f, 4, x, y); }},
        {"do-while: a break of some pixels",
         loopKernel("    do { j = j + 1; if (float(j) * 5.0 > p.x) { break; } n = n + 2.0; } while (j < 6);"),
         [](float x, float y) {
             float n = 0.0f;
             int j = 0;
             do {
                 j = j + 1;
                 if (float(j) * 5.0f > x) break;
                 n = n + 2.0f;
             } while (j < 6);
             return loopResult(n, j, x, y);
         }},
        {"do-while: a continue and a break of some pixels",
         loopKernel("    do { j = j + 1; if (j == 2 || float(j) > p.y + 1.0) { continue; } "
                    "if (float(j) * 4.0 > p.x) { break; } n = n + float(j); } while (j < 9);"),
         [](float x, float y) {
             float n = 0.0f;
             int j = 0;
             do {
                 j = j + 1;
                 if (j == 2 || float(j) > y + 1.0f) continue;
                 if (float(j) * 4.0f > x) break;
                 n = n + float(j);
             } while (j < 9);
             return loopResult(n, j, x, y);
         }},
        {"do-while: a continue as the whole body",
         loopKernel("    do { j = j + 1; n = n + 1.0; do { continue; } while (false); } while (float(j) * 9.0 < p.x);"),
         [](float x, float y) {
             int j = 0;
             do { ++j; } while (float(j) * 9.0f < x);
             return loopResult(float(j), j, x, y);
         }},
        {"do-while in do-while, each with a continue of some pixels",
         loopKernel("    do { j = j + 1; int k = 0;\n"
                    "        do { k = k + 1; if (float(j + k) > p.y * 2.0) { continue; } n = n + 1.0; } while (k < j);\n"
                    "        if (float(j) * 8.0 > p.x) { continue; }\n"
                    "        n = n + 0.5;\n"
                    "    } while (j < 4);"),
         [](float x, float y) {
             float n = 0.0f;
             int j = 0;
             do {
                 j = j + 1;
                 int k = 0;
                 do {
                     k = k + 1;
                     if (float(j + k) > y * 2.0f) continue;
                     n = n + 1.0f;
                 } while (k < j);
                 if (float(j) * 8.0f > x) continue;
                 n = n + 0.5f;
             } while (j < 4);
             return loopResult(n, j, x, y);
         }},
        {"a while loop's continue inside a do-while, and the do-while's own",
         loopKernel("    do { j = j + 1; int k = 0;\n"
                    "        while (k < 3) { k = k + 1; if (float(k * j) > p.y) { continue; } n = n + 1.0; }\n"
                    "        if (float(j) * 6.0 > p.x) { continue; }\n"
                    "        n = n + 10.0;\n"
                    "    } while (j < 5);"),
         [](float x, float y) {
             float n = 0.0f;
             int j = 0;
             do {
                 j = j + 1;
                 int k = 0;
                 while (k < 3) {
                     k = k + 1;
                     if (float(k * j) > y) continue;
                     n = n + 1.0f;
                 }
                 if (float(j) * 6.0f > x) continue;
                 n = n + 10.0f;
             } while (j < 5);
             return loopResult(n, j, x, y);
         }},
        {"while and for loops with a continue of some pixels",
         loopKernel("    while (j < 5) { j = j + 1; if (float(j) * 6.0 > p.x) { continue; } n = n + 1.0; }\n"
                    "    for (int k = 0; k < 6; ++k) { if (float(k) > p.y) { continue; } n = n + 100.0; }"),
         [](float x, float y) {
             float n = 0.0f;
             for (int j = 1; j <= 5; ++j)
                 if (!(float(j) * 6.0f > x)) n += 1.0f;
             for (int k = 0; k < 6; ++k)
                 if (!(float(k) > y)) n += 100.0f;
             return loopResult(n, 5, x, y);
         }},
    };
}

// Integer divisions that only some pixels run: x = int(p.x / 2) runs from 1 to 19 over the
// output, so every group of four neighbouring pixels holds a pixel whose d = x % 4 is 0 and
// that must not divide, beside pixels that must. Each kernel writes (n, j, x, y).
std::vector<TextRow> guardedDivisionRows() {
    const std::string d = "    int x = int(p.x * 0.5); int d = x - (x / 4) * 4; n = float(d);\n";
    const auto digit = [](float x) { return int(x * 0.5f) % 4; };
    return {
        {"a division only where its divisor is not 0",
         loopKernel(d + "    if (d != 0) { j = 100 / d; }"),
         [=](float x, float y) {
             const int k = digit(x);
             return loopResult(float(k), k != 0 ? 100 / k : 0, x, y);
         }},
        {"a division only where its divisor is not 0, an else for the others",
         loopKernel(d + "    if (d != 0) { j = 100 / d; } else { j = -3; }"),
         [=](float x, float y) {
             const int k = digit(x);
             return loopResult(float(k), k != 0 ? 100 / k : -3, x, y);
         }},
        {"divisions in a large if body",
         loopKernel(d + "    if (d != 0) {\n        j = 100 / d; n = n + float(60 / d);\n"
                        "        j = j + 7 / d; n = n * 2.0 + float(j);\n        int t = (j + 5) / d; j = j - t / d;\n"
                        "        n = n + float(t) / float(d); j = j + (t * 3) / (d + 1);\n    }"),
         [=](float x, float y) {
             const int k = digit(x);
             float n = float(k);
             int j = 0;
             if (k != 0) {
                 j = 100 / k;
                 n = n + float(60 / k);
                 j = j + 7 / k;
                 n = n * 2.0f + float(j);
                 const int t = (j + 5) / k;
                 j = j - t / k;
                 n = n + float(t) / float(k);
                 j = j + (t * 3) / (k + 1);
             }
             return loopResult(n, j, x, y);
         }},
        {"a division a loop's continue passes by",
         loopKernel(d + "    for (int e = 0; e < 3; ++e) { if (d + e == 0) continue; j += 12 / (d + e); }"),
         [=](float x, float y) {
             const int k = digit(x);
             int j = 0;
             for (int e = 0; e < 3; ++e)
                 if (k + e != 0) j += 12 / (k + e);
             return loopResult(float(k), j, x, y);
         }},
    };
}

// The language evaluates both operands of && and ||: an assignment in the second operand
// happens whatever the first gives, in statements and in the tests of while, for and do-while
// loops (x runs from 3 to 39 over the output).
std::vector<TextRow> bothOperandRows() {
    return {
        {"&& whose first operand is false",
         loopKernel("    bool b = (p.x > 1000.0) && ((j = j + 1) > 0);\n    if (b) { n = 5.0; }"),
         [](float x, float y) { return loopResult(0.0f, 1, x, y); }},
        {"|| whose first operand is true",
         loopKernel("    bool b = (p.x > 0.0) || ((j = j + 2) > 0);\n    if (b) { n = 1.0; }"),
         [](float x, float y) { return loopResult(1.0f, 2, x, y); }},
        {"&& and || of the pixel in one test",
         loopKernel("    if ((p.x > 20.0 && (j = j + 1) > 5) || (n = n + 2.0) > 100.0) { n = n + 10.0; }"),
         [](float x, float y) { return loopResult(2.0f, 1, x, y); }},
        {"a while loop's test",
         loopKernel("    while (j < 3 && (p.x > 20.0 || (n = n + 1.0) > 0.0)) { j = j + 1; }"),
         [](float x, float y) { return loopResult(4.0f, 3, x, y); }},
        {"a for loop's test",
         loopKernel("    for (int i = 0; i < 2 || (n = n + 1.0) < 0.0; ++i) { j = j + 1; }"),
         [](float x, float y) { return loopResult(3.0f, 2, x, y); }},
        {"a do-while loop's test",
         loopKernel("    do { j = j + 1; } while (p.x > 0.0 && j < 2 && (n = n + 1.0) > 0.0);"),
         [](float x, float y) { return loopResult(2.0f, 2, x, y); }},
    };
}

TEST_F(VdxGlslAgreementTest, CpuAndGlslOutputsAgreeWithinTheBound) {
    struct Row {
        const char* name;
        const std::string* body;
        std::function<void(Tidewire::ParameterSet&)> parameters;
        Reference reference;
    };
    const auto none = [](Tidewire::ParameterSet&) {};
    std::vector<TextRow> texts = loopRows();
    for (auto* more : {&guardedDivisionRows, &bothOperandRows})
        for (TextRow& row : more()) texts.push_back(std::move(row));
    std::vector<Row> rows = {
        {"blur through point samples", &kBlurNearestBody, none, {}},
        {"blur through bilinear samples", &kBlurLinearBody, none, {}},
        {"colour matrix", &kColourMatrixBody,
         [](Tidewire::ParameterSet& s) { s.insert(Tidewire::Parameter<float4x4>::create(colourMatrix(), QorString("m"))); },
         {}},
        {"pointwise gain", &kGainBody,
         [](Tidewire::ParameterSet& s) { s.insert(Tidewire::Parameter<float>::create(1.75f, QorString("gain"))); }, {}},
    };
    for (const TextRow& text : texts) rows.push_back({text.name, &text.body, none, text.reference});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        compareOne(*row.body, row.parameters, row.reference);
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

// ---- deep nesting --------------------------------------------------------------------------------

// A nest of `levels` ifs, one a line from line 11 of the kernel text (body line 7) on. Level k
// tests the parameter "gain" when k % 4 == 3 (the same in every pixel: the CPU path needs no
// lane mask for it) and the pixel's x otherwise (x > k % 7 - 0.25: neighbouring pixels differ,
// and the CPU path keeps a lane-mask level for it). Each level entered adds 1 to v and mixes
// its number into w; the kernel writes (v, w, x, y).
std::string nestedIfs(int levels) {
    std::string body = "output pixel4 dst;\nparameter float gain;\nvoid evaluatePixel() {\n    float2 p = outCoord();\n"
                       "    float v = 0.0;\n    float w = 0.0;\n";
    for (int k = 0; k < levels; ++k) {
        const std::string test = k % 4 == 3 ? "gain * " + std::to_string(k) + ".0 >= " + std::to_string(k) + ".0 * 1.5"
                                            : "p.x > " + std::to_string(k % 7) + ".0 - 0.25";
        body += "    if (" + test + ") { v = v + 1.0; w = w * 0.5 + " + std::to_string(k % 3) + ".0;\n";
    }
    body += std::string(static_cast<std::size_t>(levels), '}') + "\n    dst = float4(v, w, p.x, p.y);\n}";
    return body;
}
constexpr int kFirstNestedIfLine = 11;

// The pixel at world (x, y), worked out level by level.
std::array<float, 4> nestedIfsExpected(int levels, float gain, float x, float y) {
    float v = 0.0f, w = 0.0f;
    for (int k = 0; k < levels; ++k) {
        const bool entered = k % 4 == 3 ? gain * float(k) >= float(k) * 1.5f : x > float(k % 7) - 0.25f;
        if (!entered) break;
        v += 1.0f;
        w = w * 0.5f + float(k % 3);
    }
    return {v, w, x, y};
}

// The output of a kernel over `rect` (pixels 1 x 1) from a reference of the pixel's world
// position, row by row.
template <class Reference>
std::vector<float> expectedOver(PositionExtentInPixelSpace rect, Reference reference) {
    std::vector<float> out;
    for (int j = 0; j < rect.extent.height; ++j)
        for (int i = 0; i < rect.extent.width; ++i)
            for (float c : reference(float(rect.position.x + i) + 0.5f, float(rect.position.y + j) + 0.5f))
                out.push_back(c);
    return out;
}

// 170 ifs nested in one another, 128 of them testing the pixel: deeper than the CPU path's 128
// lane-mask levels, and run by both paths all the same (its uniform levels need none), with
// the uniform levels entered (gain 1.75) and not (1.25): both paths give the values worked out
// level by level. Pixels 0 to 8 leave the nest at different levels.
TEST_F(VdxGlslAgreementTest, IfsNestedDeeperThan128LevelsRunWhereAtMost128DifferBetweenPixels) {
    const int levels = 170;
    const std::string body = nestedIfs(levels);
    const PositionExtentInPixelSpace rect({0, 0}, {9, 2});
    const PixelExtentInWorldSpace pixel{1.0f, 1.0f};
    TestImage in(F::PIXEL_FORMAT_RGBA32F, {0, 0}, {9, 2}, pixel, 0);
    for (float gain : {1.75f, 1.25f}) {
        SCOPED_TRACE(gain);
        Tidewire::ParameterSet parameters;
        parameters.insert(Tidewire::Parameter<float>::create(gain, QorString("gain")));
        const std::vector<float> expected =
            expectedOver(rect, [&](float x, float y) { return nestedIfsExpected(levels, gain, x, y); });
        expectAgreement(runOnCpu(body, in, rect, pixel, parameters), expected, rect.extent, "CPU vs reference");
        expectAgreement(runOnGpu(body, in, rect, pixel, parameters), expected, rect.extent, "GLSL vs reference");
    }
}

// Where the CPU path's lane masks run out (the 129th level whose test differs between pixels),
// it refuses the kernel naming the limit and the line of that level, which is no valid
// kernel's concern on the GLSL path: the nest of 171 ifs still renders the values worked out
// for it there. An if with an else takes two levels in its true branch (the 65th such if is
// refused); a chain of else-ifs one level per link (the 128th if of the chain).
TEST_F(VdxGlslAgreementTest, TheCpuPathNamesTheMaskLevelsAndTheLineWhereTheyRunOut) {
    const std::string refusal =
        "Kernel nests ifs and loops that differ between pixels deeper than the 128 lane-mask levels of the CPU "
        "path at line ";
    std::string ifElse = "output pixel4 dst;\nvoid evaluatePixel() {\n    float2 p = outCoord();\n    float v = 0.0;\n";
    for (int k = 0; k < 70; ++k) ifElse += "    if (p.x > " + std::to_string(k % 5) + ".0) { v = v + 1.0;\n";
    for (int k = 0; k < 70; ++k) ifElse += "    } else { v = v - 1.0; }\n";
    ifElse += "    dst = float4(v);\n}";
    std::string chain = "output pixel4 dst;\nvoid evaluatePixel() {\n    float2 p = outCoord();\n    float v = 0.0;\n"
                        "    if (p.x < 0.0) { v = -1.0; }\n";
    for (int k = 1; k < 140; ++k) chain += "    else if (p.x < " + std::to_string(k) + ".0) { v = " + std::to_string(k) + ".0; }\n";
    chain += "    dst = float4(v);\n}";
    // The same with tests on a local float that holds a sampled channel (all of them one
    // comparison for the compiler): 129 nested ifs, and an else-if chain.
    const std::string sampled = "input image4 src;\noutput pixel4 dst;\nvoid evaluatePixel() {\n"
                                "    float v = sampleNearest(src, outCoord()).r;\n    float w = 0.0;\n";
    std::string onLocal = sampled;
    for (int k = 0; k < 129; ++k) onLocal += "    if (v > 0.1) { w = w + 1.0;\n";
    onLocal += std::string(129, '}') + "\n    dst = float4(w);\n}";
    std::string chainOnLocal = sampled + "    if (v < 0.0) { w = -1.0; }\n";
    for (int k = 1; k < 140; ++k)
        chainOnLocal += "    else if (v < " + std::to_string(k) + ".0) { w = " + std::to_string(k) + ".0; }\n";
    chainOnLocal += "    dst = float4(w);\n}";
    struct Row {
        const char* what;
        std::string body;
        int line;
    };
    const Row rows[] = {
        {"nested ifs, the 129th testing the pixel at level 171", nestedIfs(171), kFirstNestedIfLine + 170},
        {"ifs with else, the 65th", ifElse, 9 + 64},  // the first if on kernel line 9
        {"a chain of else-ifs, its 128th if", chain, 9 + 127},
        {"129 nested ifs on a local float, the 129th", onLocal, 10 + 128},  // the first if on kernel line 10
        {"a chain of else-ifs on a local float, its 128th if", chainOnLocal, 10 + 127},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto kernels = KernelFrontEndCompiler(fetest::imageKernelText("K", row.body), nullptr, {}).kernels();
        ASSERT_EQ(kernels.size(), 1u);
        ASSERT_TRUE(kernels[0]->isValid()) << ::testing::PrintToString(fetest::printed(kernels[0]->errorsAndWarnings()));
        std::string text;
        try {
            IR2VdxPerPixelFunctionsBackEndCompiler(kernels[0], IR2VdxPerPixelFunctionsBackEndCompiler::kNoImageOptimization);
        } catch (const LocatedException& e) {
            text = e.text();
        }
        EXPECT_EQ(text, refusal + std::to_string(row.line));
    }

    const PositionExtentInPixelSpace rect({0, 0}, {9, 2});
    const PixelExtentInWorldSpace pixel{1.0f, 1.0f};
    TestImage in(F::PIXEL_FORMAT_RGBA32F, {0, 0}, {9, 2}, pixel, 0);
    Tidewire::ParameterSet parameters;
    parameters.insert(Tidewire::Parameter<float>::create(1.75f, QorString("gain")));
    expectAgreement(runOnGpu(nestedIfs(171), in, rect, pixel, parameters),
                    expectedOver(rect, [](float x, float y) { return nestedIfsExpected(171, 1.75f, x, y); }),
                    rect.extent, "GLSL vs reference");
}

// Loops nested in one another need ever more registers on the CPU path (each loop carries the
// counters of the loops inside it): past 4096 temporaries the kernel is refused with the
// register limit, its size and the line of the loop at which they ran out, some fifty loops
// deep; 45 loops still run there and give the values worked out loop by loop, and so do 10 on
// both paths (llvmpipe's shader compiler takes seconds from some 18 nested loops on).
TEST_F(VdxGlslAgreementTest, NestedLoopsRunUntilTheCpuPathsRegistersRunOutAndThatNamesTheLoop) {
    auto loops = [](int levels) { return chaintext::nestedWhileLoopsBody(levels, "float4(v, p.x, p.y, 1.0)"); };
    const int firstLoopLine = 9;  // body line 5
    // The deeper the nest, the more counters each loop carries and the sooner they run out: 100
    // loops at the 56th, 200 at the 22nd (the refusal is made as soon as the phi functions that
    // stay are known, naming the loop the check after the preparation's first stage names).
    const std::pair<int, int> nests[] = {{100, firstLoopLine + 55}, {200, firstLoopLine + 21}};
    for (const auto& [levels, expectedLine] : nests) {
        SCOPED_TRACE(levels);
        auto kernels = KernelFrontEndCompiler(fetest::imageKernelText("K", loops(levels)), nullptr, {}).kernels();
        ASSERT_EQ(kernels.size(), 1u);
        ASSERT_TRUE(kernels[0]->isValid());
        std::string text;
        try {
            IR2VdxPerPixelFunctionsBackEndCompiler(kernels[0], IR2VdxPerPixelFunctionsBackEndCompiler::kNoImageOptimization);
        } catch (const LocatedException& e) {
            text = e.text();
        }
        EXPECT_EQ(text, "Kernel exceeded D3D10_SB_COMMONSHADER_TEMP_REGISTER_COUNT temp registers (4096) at line " +
                            std::to_string(expectedLine));
    }

    const PositionExtentInPixelSpace rect({0, 0}, {9, 2});
    const PixelExtentInWorldSpace pixel{1.0f, 1.0f};
    TestImage in(F::PIXEL_FORMAT_RGBA32F, {0, 0}, {9, 2}, pixel, 0);
    const Tidewire::ParameterSet none;
    auto expected = [&](int levels) {
        return expectedOver(rect, [levels](float x, float y) {
            float v = 0.0f;  // loop k runs once when x - k % 5 > 0; the nest stops at the first that does not
            for (int k = 0; k < levels && 0.0f < x - float(k % 5); ++k) v += 1.0f;
            return std::array<float, 4>{v, x, y, 1.0f};
        });
    };
    expectAgreement(runOnCpu(loops(45), in, rect, pixel, none), expected(45), rect.extent, "CPU vs reference");
    expectAgreement(runOnCpu(loops(10), in, rect, pixel, none), expected(10), rect.extent, "CPU vs reference");
    expectAgreement(runOnGpu(loops(10), in, rect, pixel, none), expected(10), rect.extent, "GLSL vs reference");
}

// Long sums (a chain of one operator is one level however long) compile and run on both paths,
// the CPU path's 4096 temporaries notwithstanding: a variable and 9,999 constants, 10,000 terms
// of constants and variables by turns (in one expression, the GPU's compiler took gigabytes for
// 2,000 and for 500 of them), 10,000 terms of the position; 1,500 point samples (each with
// temporaries of its own on the CPU path); and a sum of 1,500 terms that stays held in
// temporaries over the call of a function that sums 1,500 terms of its own. The sums are exact
// in floats (quarters up to 40,000), so every path gives the value worked out.
TEST_F(VdxGlslAgreementTest, SumsOfThousandsOfTermsRunOnBothPaths) {
    const auto terms = [](int count, const std::function<std::string(int)>& term) {
        std::string sum = term(0);
        for (int k = 1; k < count; ++k) sum += (k % 3 == 2 ? " - " : " + ") + term(k);
        return sum;
    };
    const auto sign = [](int k) { return k % 3 == 2 ? -1.0f : 1.0f; };
    const PositionExtentInPixelSpace rect({0, 0}, {9, 2});
    const PixelExtentInWorldSpace pixel{1.0f, 1.0f};
    TestImage in(F::PIXEL_FORMAT_RGBA32F, {0, 0}, {9, 2}, pixel, 0);
    // Sample k reads the pixel k % 5 - 2 to the side and k % 3 - 1 up or down.
    constexpr int kSamples = 1500;
    const auto offset = [](int k) { return std::array<float, 2>{float(k % 5 - 2), float(k % 3 - 1)}; };
    struct Row {
        const char* what;
        std::string body;
        std::function<std::array<float, 4>(float x, float y)> reference;
        bool onBothPaths = true;  // else the GPU path alone (the CPU path's sums are the rows below)
    };
    const Row rows[] = {
        {"a variable and 9,999 constants",
         "output pixel4 dst;\nvoid evaluatePixel() {\n    float2 p = outCoord();\n    float v = " +
             terms(10000, [](int k) { return k == 0 ? std::string("p.x") : std::string("0.25"); }) +
             ";\n    dst = float4(v, p.x, p.y, 1.0);\n}",
         [&](float x, float y) {
             float s = x;
             for (int k = 1; k < 10000; ++k) s += sign(k) * 0.25f;
             return std::array<float, 4>{s, x, y, 1.0f};
         },
         false},
        {"10,000 terms of constants and variables by turns, in a constructor",
         "output pixel4 dst;\nvoid evaluatePixel() {\n    float2 p = outCoord();\n    dst = float4(p.y, " +
             terms(10000, [](int k) { return k % 2 ? std::string("0.5") : k % 4 ? std::string("p.y") : std::string("p.x"); }) +
             ", p.x, 1.0);\n}",
         [&](float x, float y) {
             float s = x;
             for (int k = 1; k < 10000; ++k) s += sign(k) * (k % 2 ? 0.5f : k % 4 ? y : x);
             return std::array<float, 4>{y, s, x, 1.0f};
         },
         false},
        {"10,000 terms",
         "output pixel4 dst;\nvoid evaluatePixel() {\n    float2 p = outCoord();\n    dst = float4(" +
             terms(10000, [](int k) { return k % 2 ? std::string("p.y") : std::string("p.x"); }) + ", p.x, p.y, 1.0);\n}",
         [&](float x, float y) {
             float s = x;
             for (int k = 1; k < 10000; ++k) s += sign(k) * (k % 2 ? y : x);
             return std::array<float, 4>{s, x, y, 1.0f};
         }},
        {"1,500 samples",
         "input image4 src;\noutput pixel4 dst;\nvoid evaluatePixel() {\n    float2 p = outCoord();\n    dst = " +
             terms(kSamples,
                   [&](int k) {
                       const auto o = offset(k);
                       return "sampleNearest(src, p + float2(" + std::to_string(o[0]) + ", " + std::to_string(o[1]) + ")) * 0.5";
                   }) +
             ";\n}",
         [&](float x, float y) {
             std::array<float, 4> s{};
             for (int k = 0; k < kSamples; ++k) {
                 const auto o = offset(k);
                 const Px v = sampleNearestRef(in, x + o[0], y + o[1]);
                 for (std::size_t c = 0; c < 4; ++c) s[c] = k == 0 ? v.v[c] * 0.5f : s[c] + sign(k) * (v.v[c] * 0.5f);
             }
             return s;
         }},
        {"1,500 terms held over a call that sums 1,500",
         "output pixel4 dst;\nfloat f(float a, float b) { return " +
             terms(1500, [](int k) { return k % 2 ? std::string("b") : std::string("a"); }) +
             "; }\nvoid evaluatePixel() {\n    float2 p = outCoord();\n    float s = " +
             terms(1500, [](int k) { return k % 2 ? std::string("p.x") : std::string("p.y"); }) +
             ";\n    float t = f(p.x, p.y);\n    dst = float4(s, t, s - t, 1.0);\n}",
         [&](float x, float y) {
             float s = y, t = x;
             for (int k = 1; k < 1500; ++k) {
                 s += sign(k) * (k % 2 ? x : y);
                 t += sign(k) * (k % 2 ? y : x);
             }
             return std::array<float, 4>{s, t, s - t, 1.0f};
         }},
    };
    const Tidewire::ParameterSet none;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::vector<float> expected = expectedOver(rect, row.reference);
        if (row.onBothPaths)
            expectAgreement(runOnCpu(row.body, in, rect, pixel, none), expected, rect.extent, "CPU vs reference");
        // The driver gets the sums in statements of a few terms each: checked before it
        // compiles them, since one long expression of constants takes it gigabytes.
        auto kernel = test::imageKernelFromText(test::gpuKernelText(row.body));
        ASSERT_TRUE(kernel && kernel->isValid());
        std::istringstream glsl(
            GLSLPerPixelFunctionsBackEndCompiler(kernel, Float16FilteringInShader).perPixelCompiledFunctions()->glslSource());
        for (std::string line; std::getline(glsl, line);)
            ASSERT_LE(std::count(line.begin(), line.end(), '+') + std::count(line.begin(), line.end(), '-'),
                      4 * kChainPieceLinks)
                << line.substr(0, 200);
        expectAgreement(runOnGpu(row.body, in, rect, pixel, none), expected, rect.extent, "GLSL vs reference");
    }
    // A chain that must stay whole (a loop's test) goes to the driver in one piece when its terms
    // are variables: that costs the driver memory in step with its length.
    SCOPED_TRACE("2,000 terms of the position in a loop's test");
    const std::string test = terms(2000, [](int k) { return k % 2 ? std::string("p.y") : std::string("p.x"); });
    const std::string body = "output pixel4 dst;\nvoid evaluatePixel() {\n    float2 p = outCoord();\n    float v = 0.0;\n"
                             "    while (" + test + " > v && v < 9.0) { v = v + 1.0; }\n    dst = float4(v, p.x, p.y, 1.0);\n}";
    const std::vector<float> expected = expectedOver(rect, [&](float x, float y) {
        float s = x;
        for (int k = 1; k < 2000; ++k) s += sign(k) * (k % 2 ? y : x);
        float v = 0.0f;
        while (s > v && v < 9.0f) v += 1.0f;
        return std::array<float, 4>{v, x, y, 1.0f};
    });
    expectAgreement(runOnCpu(body, in, rect, pixel, none), expected, rect.extent, "CPU vs reference");
    expectAgreement(runOnGpu(body, in, rect, pixel, none), expected, rect.extent, "GLSL vs reference");
}

// A chain of 299 operations with constants after a call of a function that only reads its
// argument, or after an increment of a variable the chain does not read, is computed in pieces
// ahead of its statement on the GPU path like any other (it was refused there), and both paths
// give the values worked out here: h(y) * C(x), C(x) * h(y), float(i++) + C(x) and C(x) +
// float(i++), with C(x) = x + 0.25 - 0.125 + 0.5 + ... (exact in floats at x from 3 to 39, y
// from 1.25 to 4.25) and h(y) = y * 0.5 + 1.
TEST_F(VdxGlslAgreementTest, ChainsAfterACallOrAnIncrementRunOnBothPaths) {
    const double steps[] = {0.25, -0.125, 0.5};
    std::string chain = "p.x";
    for (int k = 0; k < 299; ++k) chain += k % 3 == 1 ? " - 0.125" : k % 3 == 0 ? " + 0.25" : " + 0.5";
    const auto chainValue = [&](double x) {
        for (int k = 0; k < 299; ++k) x += steps[k % 3];
        return x;
    };
    const auto h = [](double y) { return y * 0.5 + 1.0; };
    struct Row {
        const char* what;
        std::string value;  // of w
        std::function<double(double x, double y)> w;
        int i;  // after the statement
    };
    const Row rows[] = {
        {"h(p.y) * (chain)", "h(p.y) * (" + chain + ")", [&](double x, double y) { return h(y) * chainValue(x); }, 3},
        {"(chain) * h(p.y)", "(" + chain + ") * h(p.y)", [&](double x, double y) { return chainValue(x) * h(y); }, 3},
        {"float(i++) + (chain)", "float(i++) + (" + chain + ")", [&](double x, double) { return 3.0 + chainValue(x); }, 4},
        {"(chain) + float(i++)", "(" + chain + ") + float(i++)", [&](double x, double) { return chainValue(x) + 3.0; }, 4},
    };
    const auto none = [](Tidewire::ParameterSet&) {};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string body = "output pixel4 dst;\nfloat h(float x) { return x * 0.5 + 1.0; }\nvoid evaluatePixel() {\n"
                                 "    float2 p = outCoord();\n    int i = 3;\n    float w = " +
                                 row.value + ";\n    dst = float4(w, float(i), p.x, p.y);\n}";
        compareOne(body, none, [&](float x, float y) {
            return std::array<float, 4>{float(row.w(x, y)), float(row.i), x, y};
        });
    }
}

// A thousand ifs with an else one after the other on one local (a chain of a thousand diamonds
// in the CPU path's flow graph, which took it some twenty seconds to compile when its liveness
// started again at the last block after every change) compile and run on both paths and give
// the value worked out if by if. The pixels of a group of four leave the ifs' tests at
// different ifs.
TEST_F(VdxGlslAgreementTest, AThousandIfsOneAfterTheOtherRunOnBothPaths) {
    constexpr int kIfs = 1000;
    const PositionExtentInPixelSpace rect({0, 0}, {9, 2});
    const PixelExtentInWorldSpace pixel{1.0f, 1.0f};
    TestImage in(F::PIXEL_FORMAT_RGBA32F, {0, 0}, {9, 2}, pixel, 0);
    const std::string body = chaintext::sequentialBranchesBody(kIfs);
    const std::vector<float> expected = expectedOver(rect, [](float x, float y) {
        return std::array<float, 4>{chaintext::sequentialBranchesValue(kIfs, x), x, y, 1.0f};
    });
    const Tidewire::ParameterSet none;
    expectAgreement(runOnCpu(body, in, rect, pixel, none), expected, rect.extent, "CPU vs reference");
    expectAgreement(runOnGpu(body, in, rect, pixel, none), expected, rect.extent, "GLSL vs reference");
}

// A 64 x 64 box filter written out runs on the CPU path: the temporaries of the outCoord()
// copies of its 4,096 statements go back like any other value's (when each kept one, 58 x 58
// and more were refused at the register limit). The CPU path adds in the kernel's order, as the
// reference does.
TEST_F(VdxGlslAgreementTest, AWrittenOut64x64BoxFilterRunsOnTheCpuPath) {
    const PositionExtentInPixelSpace rect({0, 0}, {9, 2});
    const PixelExtentInWorldSpace pixel{1.0f, 1.0f};
    TestImage in(F::PIXEL_FORMAT_RGBA32F, {0, 0}, {9, 2}, pixel, 0);
    const std::vector<float> expected = expectedOver(rect, [&](float x, float y) {
        std::array<float, 4> s{};
        for (int dy = -32; dy < 32; ++dy)
            for (int dx = -32; dx < 32; ++dx) {
                const Px v = sampleNearestRef(in, x + float(dx), y + float(dy));
                for (std::size_t c = 0; c < 4; ++c) s[c] += v.v[c];
            }
        for (float& c : s) c /= 4096.0f;
        return s;
    });
    expectAgreement(runOnCpu(chaintext::boxFilterBody(64), in, rect, pixel, Tidewire::ParameterSet()), expected, rect.extent,
                    "CPU vs reference");
}

}  // namespace
}  // namespace Qor::Kernforge
