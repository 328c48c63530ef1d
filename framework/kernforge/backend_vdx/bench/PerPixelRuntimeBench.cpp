// Throughput of the per-pixel CPU runtime beside two peers, on a 4096 x 4096 RGBA32F image:
// a blur reading its input at four offsets (point samples, a transparent border) and a colour
// matrix (a float4x4 parameter). The same work runs
//   - through VdxPerPixelRuntime, in row slices on tidewire's task threads sharing one init;
//   - through Halide 14, JIT-compiled for the host, parallel over rows with the same thread count;
//   - through our GLSL back end on Mesa's llvmpipe (a headless EGL context, its rasterizer
//     limited to the same thread count), timed to glFinish (no read-back).
// The runtime's benchmarks run last and report their pixels per second as a ratio to each peer
// ("vs_halide", "vs_glsl"; above 1 means the runtime is faster).
#include <benchmark/benchmark.h>

#include <Halide.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/kernforge/KernelFrontEndCompiler.h"
#include "framework/kernforge/api/Library.h"
#include "framework/kernforge/backend_glsl/GLSLPerPixelFunctionsBackEndCompiler.h"
#include "framework/kernforge/backend_glsl/GLSLPerPixelRuntime.h"
#include "framework/kernforge/backend_vdx/IR2VdxPerPixelFunctionsBackEndCompiler.h"
#include "framework/kernforge/backend_vdx/VdxPerPixelRuntime.h"
#include "framework/kernforge/backend_vdx/VdxPerPixelRuntimeInit.h"
#include "framework/pixelhost/ImageCPU.h"
#include "framework/pixelhost/ImageGPU.h"
#include "framework/pixelhost/Library.h"
#include "framework/pixelhost/ShaderManagerOGL.h"
#include "framework/tidewire/Controller.h"
#include "framework/tidewire/Library.h"
#include "framework/tidewire/Node.h"
#include "framework/tidewire/Parameter.h"
#include "framework/tidewire/ParameterSet.h"
#include "outside/nuk/Nuk.h"
#include "outside/qor_core/Library.h"
#include "outside/qor_ogl/Context.h"
#include "outside/qor_ogl/Library.h"

namespace Qor::Kernforge {
namespace {

constexpr int kSize = 4096;
// Tidewire's scheduler runs at most two threads (the caller and one worker); the peers get the same.
constexpr int kThreads = 2;

const std::string kBlurBody =
    "input image4 src;\noutput pixel4 dst;\n"
    "void evaluatePixel() {\n"
    "    float2 p = outCoord();\n"
    "    dst = 0.25 * sampleNearest(src, p) + 0.25 * sampleNearest(src, p + float2(2.0, 0.0))\n"
    "        + 0.25 * sampleNearest(src, p - float2(2.0, 2.0)) + 0.25 * sampleNearest(src, p + float2(-4.0, 2.0));\n"
    "}";

const std::string kColourMatrixBody =
    "input image4 src;\noutput pixel4 dst;\nparameter float4x4 m;\n"
    "void evaluatePixel() { dst = m * sampleNearest(src, outCoord()); }";

// Element (row, column) of the colour matrix.
const float kMatrix[4][4] = {
    {0.5f, 0.25f, 0.0f, 0.1f}, {-0.3f, 1.0f, 0.2f, 0.0f}, {0.0f, 0.4f, 0.6f, -0.5f}, {0.05f, 0.0f, 0.0f, 1.0f}};

std::string kernelText(const std::string& body) {
    return "<languageVersion : 1.0;>\nkernel K\n<namespace : \"bench\"; vendor : \"bench\"; version : 1;>\n{\n" + body +
           "\n}\n";
}

std::shared_ptr<Kernel> frontEnd(const std::string& body) {
    auto kernels = KernelFrontEndCompiler(kernelText(body), nullptr, {}).kernels();
    if (kernels.size() != 1 || !kernels[0]->isValid()) {
        std::fprintf(stderr, "the front end refused the benchmark kernel\n");
        std::exit(1);
    }
    return kernels[0];
}

void setParameters(bool matrix, Tidewire::ParameterSet& parameters) {
    if (!matrix) return;
    float4x4 m;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m(r, c) = kMatrix[r][c];
    parameters.insert(Tidewire::Parameter<float4x4>::create(m, QorString("m")));
}

// The images every path shares: a 4096 x 4096 RGBA32F input at the origin with unit pixels, and
// an output of the same rectangle.
struct Images {
    Images()
        : input(ImageCPU::PIXEL_FORMAT_RGBA32F, PositionExtentInPixelSpace({0, 0}, {kSize, kSize}),
                PixelExtentInWorldSpace{1.0f, 1.0f}, ExtentInPixelSpace{kSize, kSize}),
          output(ImageCPU::PIXEL_FORMAT_RGBA32F, PositionExtentInPixelSpace({0, 0}, {kSize, kSize}),
                 PixelExtentInWorldSpace{1.0f, 1.0f}, ExtentInPixelSpace{kSize, kSize}) {
        float* p = reinterpret_cast<float*>(input.pixels());
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
                for (int c = 0; c < 4; ++c)
                    p[(std::size_t(y) * kSize + std::size_t(x)) * 4 + std::size_t(c)] =
                        0.001f * float(x) + 0.0037f * float(y) + 0.05f * float(c);
    }
    ImageCPU input;
    ImageCPU output;
};
Images* g_images = nullptr;

// A few pixels of the output (RGBA floats, `stride` pixels a row) against the value computed
// here, corners included, so a path that computes something else says so instead of timing it.
bool outputIsRight(const float* out, std::size_t stride, bool matrix) {
    const float* in = reinterpret_cast<const float*>(g_images->input.pixels());
    auto texel = [&](int x, int y, int c) {
        return (x < 0 || y < 0 || x >= kSize || y >= kSize) ? 0.0f
                                                            : in[(std::size_t(y) * kSize + std::size_t(x)) * 4 + std::size_t(c)];
    };
    const int points[][2] = {{0, 0}, {1, 3}, {100, 200}, {2048, 7}, {4095, 4095}, {4093, 1}};
    for (const auto& pt : points)
        for (int c = 0; c < 4; ++c) {
            const int x = pt[0], y = pt[1];
            float e = 0.0f;
            if (matrix)
                for (int k = 0; k < 4; ++k) e += kMatrix[c][k] * texel(x, y, k);
            else
                e = 0.25f * (texel(x, y, c) + texel(x + 2, y, c) + texel(x - 2, y - 2, c) + texel(x - 4, y + 2, c));
            const float got = out[(std::size_t(y) * stride + std::size_t(x)) * 4 + std::size_t(c)];
            if (!(std::fabs(got - e) <= 1e-4f * std::max(1.0f, std::fabs(e)))) {
                std::fprintf(stderr, "pixel %d,%d channel %d: %g, expected %g\n", x, y, c, double(got), double(e));
                return false;
            }
        }
    return true;
}

void clearOutput() { std::memset(g_images->output.pixels(), 0xff, std::size_t(kSize) * kSize * 16); }

// Seconds per run of each path, filled as the benchmarks finish.
std::map<std::string, double> g_secondsPerRun;

template <class F>
void timeRuns(benchmark::State& state, const std::string& key, F&& once) {
    double total = 0.0;
    int64_t runs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        once();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++runs;
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kSize) * kSize);
    if (runs > 0) g_secondsPerRun[key] = total / double(runs);
}

// ---- the per-pixel CPU runtime ------------------------------------------------------------------

class SliceNode : public Tidewire::Node {
public:
    SliceNode(const VdxPerPixelRuntimeInit& init, std::shared_ptr<CPUInputOutputImageSet> images)
        : Node(QorString("cpu kernel")), init_(init), images_(std::move(images)) {
        range_.width = kSize;
        range_.height = kSize;
    }
    BlockedRange rangeToProcess() const override { return range_; }
    void processSlice(uint64_t begin, uint64_t end) override {
        VdxPerPixelRuntime runtime(init_);
        runtime.run(images_, PositionExtentInImageSpace({0, int32_t(begin)}, {kSize, int32_t(end - begin)}));
    }

protected:
    void internalProcess() override {}

private:
    const VdxPerPixelRuntimeInit& init_;
    std::shared_ptr<CPUInputOutputImageSet> images_;
    BlockedRange range_;
};

void runtimeBench(benchmark::State& state, bool matrix) {
    const std::string key = std::string(matrix ? "matrix" : "blur") + "/runtime";
    auto compiled = IR2VdxPerPixelFunctionsBackEndCompiler(frontEnd(matrix ? kColourMatrixBody : kBlurBody),
                                                           IR2VdxPerPixelFunctionsBackEndCompiler::kNoImageOptimization)
                        .perPixelCompiledFunctions();
    auto images = std::make_shared<CPUInputOutputImageSet>();
    images->inputImages["src"] = &g_images->input;
    images->outputImages["dst"] = &g_images->output;
    Tidewire::ParameterSet parameters, dependents;
    setParameters(matrix, parameters);
    std::shared_ptr<VdxRuntimeConstantsBase> constants;
    clearOutput();
    Tidewire::Controller::setMinimumGrainSize(uint64_t(kSize) * 16);  // slices of at least 16 rows
    timeRuns(state, key, [&] {
        // One init per render (the constants loaded once), shared by every slice.
        VdxPerPixelRuntimeInit init(compiled, parameters, dependents, images, {}, constants);
        SliceNode node(init, images);
        Tidewire::Controller controller;
        controller.addNode(&node);
        controller.processSlices(&node);
    });
    if (!outputIsRight(reinterpret_cast<const float*>(g_images->output.pixels()), kSize, matrix))
        state.SkipWithError("the runtime's output is wrong");
    const std::string kind = matrix ? "matrix" : "blur";
    const double ours = g_secondsPerRun[key];
    // Throughput ratio = peer's time per run / ours.
    if (auto it = g_secondsPerRun.find(kind + "/halide"); it != g_secondsPerRun.end())
        state.counters["vs_halide"] = it->second / ours;
    if (auto it = g_secondsPerRun.find(kind + "/glsl"); it != g_secondsPerRun.end())
        state.counters["vs_glsl"] = it->second / ours;
}

// ---- Halide 14 ----------------------------------------------------------------------------------

// The interleaved RGBA32F image as a Halide buffer indexed (channel, x, y).
Halide::Buffer<float> wrap(ImageCPU& image) {
    return Halide::Buffer<float>(reinterpret_cast<float*>(image.pixels()), 4, kSize, kSize);
}

void halideBench(benchmark::State& state, bool matrix) {
    Halide::Buffer<float> in = wrap(g_images->input), out = wrap(g_images->output);
    Halide::Var c("c"), x("x"), y("y");
    Halide::Func src = Halide::BoundaryConditions::constant_exterior(in, 0.0f);
    Halide::Func f("f");
    Halide::Buffer<float> m(4, 4);  // m(k, j) = element (j, k): the column k of row j
    if (matrix) {
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k) m(k, j) = kMatrix[j][k];
        f(c, x, y) = m(0, c) * in(0, x, y) + m(1, c) * in(1, x, y) + m(2, c) * in(2, x, y) + m(3, c) * in(3, x, y);
    } else {
        f(c, x, y) = 0.25f * src(c, x, y) + 0.25f * src(c, x + 2, y) + 0.25f * src(c, x - 2, y - 2) +
                     0.25f * src(c, x - 4, y + 2);
    }
    f.bound(c, 0, 4).vectorize(c).unroll(x, 2).parallel(y, 16);
    f.compile_jit(Halide::get_jit_target_from_environment());
    clearOutput();
    f.realize(out);  // warm the thread pool
    timeRuns(state, std::string(matrix ? "matrix" : "blur") + "/halide", [&] { f.realize(out); });
    if (!outputIsRight(reinterpret_cast<const float*>(g_images->output.pixels()), kSize, matrix))
        state.SkipWithError("Halide's output is wrong");
}

// ---- our GLSL on llvmpipe -----------------------------------------------------------------------

void glslBench(benchmark::State& state, bool matrix) {
    auto kernel = frontEnd(matrix ? kColourMatrixBody : kBlurBody);
    GLSLPerPixelFunctionsBackEndCompiler compiler(kernel, Float16FilteringInShader);
    GLSLPerPixelRuntime runtime(compiler.perPixelCompiledFunctions());
    const PositionExtentInPixelSpace rect({0, 0}, {kSize, kSize});
    ImageGPU input(rect, ImageGPU::PIXEL_FORMAT_RGBA32F, PixelExtentInWorldSpace{1.0f, 1.0f}, true);
    input.copyImageData(rect, GL_RGBA, GL_FLOAT, g_images->input.pixels(), PixelExtentInWorldSpace{1.0f, 1.0f});
    ImageGPU output(rect, ImageGPU::PIXEL_FORMAT_RGBA32F, PixelExtentInWorldSpace{1.0f, 1.0f}, true);
    OGL::Framebuffer framebuffer;
    auto images = std::make_shared<GPUInputOutputImageSet>();
    images->inputImageMap["src"] = &input;
    images->outputImageMap["dst"] = &output;
    images->framebuffer = &framebuffer;
    Tidewire::ParameterSet parameters, dependents;
    setParameters(matrix, parameters);
    runtime.run(parameters, dependents, images);  // compile and link the program once
    glFinish();
    timeRuns(state, std::string(matrix ? "matrix" : "blur") + "/glsl", [&] {
        runtime.run(parameters, dependents, images);
        glFinish();
    });
    const ExtentInPixelSpace capacity = output.capacityExtent();
    std::vector<float> all(std::size_t(capacity.width) * std::size_t(capacity.height) * 4);
    {
        ScopedTextureBindRestore<OGL::Texture2D> bound(*output.texture());
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, all.data());
    }
    if (!outputIsRight(all.data(), std::size_t(capacity.width), matrix)) state.SkipWithError("the GLSL path's output is wrong");
}

}  // namespace
}  // namespace Qor::Kernforge

int main(int argc, char** argv) {
    using namespace Qor;
    using namespace Qor::Kernforge;
    // The peers' thread pools, before anything starts them.
    setenv("HL_NUM_THREADS", std::to_string(kThreads).c_str(), 1);
    setenv("LP_NUM_THREADS", std::to_string(kThreads).c_str(), 1);
    Tidewire::Controller::setNumberOfThreads(kThreads);

    benchmark::Initialize(&argc, argv);
    Core::Library::initialize();
    OGL::Library::initialize();
    {
        OGL::Context context;
        context.makeCurrent();
        Tidewire::Library::initialize();
        Pixelhost::Library::initialize(&context, VideoMemory::Configuration());
        Nuk::install();
        Library::initialize();
        {
            Images images;
            g_images = &images;
            // The peers first, so the runtime's benchmarks can state their ratios.
            for (bool matrix : {false, true}) {
                const std::string kind = matrix ? "ColourMatrix" : "Blur";
                benchmark::RegisterBenchmark(("BM_" + kind + "_Halide").c_str(), halideBench, matrix)
                    ->Unit(benchmark::kMillisecond)->UseRealTime();
                benchmark::RegisterBenchmark(("BM_" + kind + "_GlslLlvmpipe").c_str(), glslBench, matrix)
                    ->Unit(benchmark::kMillisecond)->UseRealTime();
                benchmark::RegisterBenchmark(("BM_" + kind + "_VdxPerPixelRuntime").c_str(), runtimeBench, matrix)
                    ->Unit(benchmark::kMillisecond)->UseRealTime();
            }
            benchmark::RunSpecifiedBenchmarks();
            benchmark::Shutdown();
            g_images = nullptr;
        }
        context.makeCurrent();
        Library::terminate();
        Pixelhost::Library::terminate();
        Tidewire::Library::terminate();
    }
    OGL::Library::terminate();
    return 0;
}
