// Three catalogue algorithms on a 4096 x 4096 RGBA float image, each through a real graph of the
// library's kernel nodes and beside two peers:
//   - the Gaussian blur: two SingleBlur passes (horizontal, vertical) at radius 10;
//   - the colour matrix: LinearChannelSwizzle with a full float4x4;
//   - the displacement warp: liquifyK with a quarter-resolution displacement mesh.
// Paths: the CPU kernel nodes between the SIMD converters (ImageCPUInput -> ConvertToSIMD ->
// kernels -> ConvertFromSIMD -> ImageCPUOutput); the GPU kernel nodes on Mesa's llvmpipe
// (ImageGPUInput -> kernels -> ImageGPUOutput, timed to glFinish, no read-back); Halide 14
// JIT pipelines of the same algorithms; OpenCV 4.6 (GaussianBlur, transform, remap). All paths
// get the same thread count. The CPU path runs last and reports its time ratios
// ("vs_halide", "vs_opencv", "vs_llvmpipe"; above 1 means the CPU path is faster); both library
// paths report the pages faulted in per timed render ("minor_faults"). The colour matrix also runs
// on the CPU path from an RGB host image of the same pixels (the kernel node reads an opaque
// four-channel copy of it), reporting its time over the RGBA source's ("x_rgba_source").
// The "TextToFirstPixel" rows time the start of each algorithm's kernel on the CPU path from
// scratch: the catalogue kernel's text through the front end and the CPU back end (the per-frame
// and per-pixel functions, as the CPU kernel node compiles them), its dependents evaluated and
// one 64 x 64 tile of its output computed on the calling thread (the blur: one horizontal pass).
#include <benchmark/benchmark.h>

#include <Halide.h>
#include <epoxy/gl.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/kernforge/KernelFrontEndCompiler.h"
#include "framework/loomrun/controllers/LoomrunController.h"
#include "framework/loomrun/filters/ConvertFromSIMDOptimized.h"
#include "framework/loomrun/filters/ConvertToSIMDOptimized.h"
#include "framework/loomrun/nodes/ImageFilter.h"
#include "framework/loomrun/sources/ImageCPUInput.h"
#include "framework/loomrun/sources/ImageCPUOutput.h"
#include "framework/loomrun/sources/ImageGPUInput.h"
#include "framework/loomrun/sources/ImageGPUOutput.h"
#include "framework/pixelhost/SIMDOptimizedFormat.h"
#include "framework/sievelet/bench/BenchmarkFramework.h"
#include "framework/sievelet/glintwork/GlintworkCPUPerPixelFunctions.h"
#include "framework/sievelet/glintwork/GlintworkPerFrameFunctions.h"
#include "framework/sievelet/kernels/KernelTexts.h"
#include "framework/tidewire/Connector.h"
#include "framework/tidewire/Controller.h"
#include "framework/tidewire/NodeLibrarian.h"
#include "framework/tidewire/Parameter.h"
#include "outside/qor_ogl/Context.h"

namespace {

using Qor::ImageFilter;
using Qor::QorString;

constexpr int kSize = 4096;
constexpr int kMesh = kSize / 4;
constexpr int kThreads = 2;
constexpr float kRadius = 10.0f;

enum class Algorithm { Blur, Matrix, Warp };
const char* name(Algorithm a) { return a == Algorithm::Blur ? "blur" : a == Algorithm::Matrix ? "matrix" : "warp"; }

std::vector<float> g_input, g_mesh;  // RGBA, kSize^2; displacement (dx, dy, 0, 0), kMesh^2
std::vector<float> g_inputRgb;       // g_input's red, green and blue
float g_matrix[4][4];
std::map<std::string, double> g_secondsPerRun;

long minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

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

// SingleBlur's weights at kRadius: index k = 0..support.
std::vector<float> gaussWeights() {
    double sigma = std::clamp(0.5412309984495576 * std::sqrt(kRadius) + 0.30401179571822373 * kRadius, 0.01, 19.20755);
    const double a = std::exp(-0.5 / (sigma * sigma));
    const int support = std::max(2, int(std::ceil(2.5 * sigma)));
    double total = 0.5;
    for (int k = 1; k <= support; ++k) total += std::pow(a, double(k) * k);
    std::vector<float> w;
    for (int k = 0; k <= support; ++k) w.push_back(float(0.5 / total * std::pow(a, double(k) * k)));
    return w;
}

// ---- the library's kernel nodes -------------------------------------------------------------

using NodePtr = std::unique_ptr<ImageFilter, Qor::QorDeleter>;

NodePtr create(const char* clientID, bool gpu) {
    auto* node = dynamic_cast<ImageFilter*>(Qor::Tidewire::NodeLibrarian::Instance().createNodeByClientID(
        QorString(clientID), gpu ? Qor::Tidewire::eNodeTargetGPU : Qor::Tidewire::eNodeTargetCPU));
    node->outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_32F);
    return NodePtr(node);
}

template <typename T>
void set(ImageFilter& node, const char* parameter, const T& value) {
    dynamic_cast<Qor::Tidewire::Parameter<T>*>(node.parameter(QorString(parameter)))->setValue(value);
}

// The algorithm's kernel nodes in order (their main input "src" / "src1"; the warp's mesh comes
// separately).
std::vector<NodePtr> kernelNodes(Algorithm a, bool gpu) {
    std::vector<NodePtr> nodes;
    if (a == Algorithm::Blur) {
        for (int direction : {0, 1}) {
            nodes.push_back(create("TLVO Qor SingleBlur", gpu));
            set(*nodes.back(), "radius", kRadius);
            set(*nodes.back(), "direction", direction);
        }
    } else if (a == Algorithm::Matrix) {
        nodes.push_back(create("TLVO LinearColorTransformCw", gpu));
        Qor::float4x4 m(0.0f);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) m(r, c) = g_matrix[r][c];
        set(*nodes.back(), "M", m);
    } else {
        nodes.push_back(create("TLVO Qor LiquifyKernel", gpu));
        set(*nodes.back(), "Distortion_Percentage", 1.0f);
        set(*nodes.back(), "Distortion_Mesh_Offset", Qor::float2(0.0f, 0.0f));
    }
    return nodes;
}

// The library's path: on llvmpipe (gpu) or on the CPU, from the RGBA host image or (rgb, CPU
// only) from the RGB one.
void libraryBench(benchmark::State& state, Algorithm a, bool gpu, const Qor::OGL::Context* context, bool rgb) {
    std::vector<NodePtr> nodes = kernelNodes(a, gpu);
    std::vector<NodePtr> keep;
    Qor::LoomrunController controller;
    if (gpu) controller.setContextGPU(*context);
    const Qor::PositionExtentInPixelSpace whole({0, 0}, {kSize, kSize}), mesh({0, 0}, {kMesh, kMesh});
    std::vector<ImageFilter*> sources;
    // A source (and on the CPU its SIMD converter) for an image, connected to `input` of `to`.
    auto feed = [&](const std::vector<float>& data, const Qor::PositionExtentInPixelSpace& where, ImageFilter& to,
                    const char* input, Qor::tePixelFormat format = Qor::PIXEL_FORMAT_RGBA) {
        if (gpu) {
            auto* s = QOR_NEW Qor::ImageGPUInput();
            keep.emplace_back(s);
            s->outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_UNSPECIFIED);
            s->load32BitFloatImageData(data.data(), where, {1, 1}, Qor::PIXEL_FORMAT_RGBA, 0);
            Qor::Tidewire::Connect(*s->imageOutput(), *to.imageInput(QorString(input)));
            controller.addNode(s);
            sources.push_back(s);
        } else {
            auto* s = QOR_NEW Qor::ImageCPUInput();
            auto* c = QOR_NEW Qor::ConvertToSIMDOptimized();
            keep.emplace_back(s);
            keep.emplace_back(c);
            s->load32BitFloatImageData(data.data(), where, {1, 1}, format, 0);
            c->outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_32F);
            Qor::Tidewire::Connect(*s->imageOutput(), *c->imageInput(0));
            Qor::Tidewire::Connect(*c->imageOutput(), *to.imageInput(QorString(input)));
            controller.addNode(s);
            controller.addNode(c);
            sources.push_back(s);
        }
    };
    if (rgb)
        feed(g_inputRgb, whole, *nodes.front(), "src", Qor::PIXEL_FORMAT_RGB);
    else
        feed(g_input, whole, *nodes.front(), a == Algorithm::Warp ? "src1" : "src");
    if (a == Algorithm::Warp) feed(g_mesh, mesh, *nodes.front(), "src2");
    for (std::size_t i = 1; i < nodes.size(); ++i)
        Qor::Tidewire::Connect(*nodes[i - 1]->imageOutput(), *nodes[i]->imageInput(QorString("src")));
    for (auto& n : nodes) controller.addNode(n.get());
    ImageFilter* sink = nullptr;
    if (gpu) {
        auto* out = QOR_NEW Qor::ImageGPUOutput();
        keep.emplace_back(out);
        Qor::Tidewire::Connect(*nodes.back()->imageOutput(), *out->imageInput(0));
        sink = out;
    } else {
        auto* from = QOR_NEW Qor::ConvertFromSIMDOptimized();
        auto* out = QOR_NEW Qor::ImageCPUOutput();
        keep.emplace_back(from);
        keep.emplace_back(out);
        from->outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_32F);
        out->outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_32F);
        Qor::Tidewire::Connect(*nodes.back()->imageOutput(), *from->imageInput(0));
        Qor::Tidewire::Connect(*from->imageOutput(), *out->imageInput(0));
        controller.addNode(from);
        sink = out;
    }
    controller.addNode(sink);
    controller.setImageSink(*sink);
    // The host takes each result and lets it go, as Halide and OpenCV write into an output the
    // caller owns: a result kept in the sink would live on while the next render computes, and
    // the second render would make the one image more that this needs (from the third on the
    // images of every render come from the earlier ones).
    auto once = [&] {
        controller.computeRegions(Qor::PositionExtentInWorldSpace(Qor::PositionInWorldSpace(0, 0),
                                                                  Qor::ExtentInWorldSpace(kSize, kSize)));
        for (ImageFilter* s : sources) s->emit();
        controller.process();
        if (gpu) {
            glFinish();
            Qor::QorDeleter{}(static_cast<Qor::ImageGPUOutput*>(sink)->releaseImageGPU());
        } else {
            Qor::QorDeleter{}(static_cast<Qor::ImageCPUOutput*>(sink)->releaseImageCPU());
        }
    };
    once();  // compile programs, allocate
    const std::string key = std::string(name(a)) + (gpu ? "/llvmpipe" : rgb ? "/cpu-rgb" : "/cpu");
    const long faultsBefore = minorFaults();
    timeRuns(state, key, once);
    // Pages faulted in per timed render: fresh memory the kernel zeroed (near 0 once every image
    // of a render comes from the previous render's).
    state.counters["minor_faults"] =
        double(minorFaults() - faultsBefore) / double(std::max<int64_t>(1, state.iterations()));
    if (rgb) {
        if (auto it = g_secondsPerRun.find(std::string(name(a)) + "/cpu"); it != g_secondsPerRun.end())
            state.counters["x_rgba_source"] = g_secondsPerRun[key] / it->second;
    } else if (!gpu) {
        const double ours = g_secondsPerRun[key];
        for (const char* peer : {"halide", "opencv", "llvmpipe"})
            if (auto it = g_secondsPerRun.find(std::string(name(a)) + "/" + peer); it != g_secondsPerRun.end())
                state.counters[std::string("vs_") + peer] = it->second / ours;
    }
    keep.clear();
}

// ---- kernel text to first pixel on the CPU path ----------------------------------------------

constexpr int kTile = 64;

// The top-left kTile x kTile pixels of g_input (`mesh`: the top-left quarter of that of g_mesh) in
// the SIMD layout the CPU kernel node reads.
std::shared_ptr<Qor::ImageCPU> tileOf(bool mesh) {
    const int side = mesh ? kTile / 4 : kTile, stride = mesh ? kMesh : kSize;
    const std::vector<float>& from = mesh ? g_mesh : g_input;
    std::shared_ptr<Qor::ImageCPU> tile(Qor::Pixelhost::getBlankSIMDOptimized32FFormat(4, {side, side}, {1.0f, 1.0f}, {0, 0}),
                                        Qor::QorDeleter(), Qor::QorAllocator<int>());
    for (int y = 0; y < side; ++y)
        std::copy_n(&from[std::size_t(y) * stride * 4], std::size_t(side) * 4,
                    reinterpret_cast<float*>(tile->pixels() + std::size_t(y) * tile->rowStride()));
    return tile;
}

template <typename T>
void add(Qor::Tidewire::ParameterSet& parameters, const char* name, const T& value) {
    parameters.insert(Qor::Tidewire::Parameter<T>::create(value, QorString(name)));
}

void textToFirstPixelBench(benchmark::State& state, Algorithm a) {
    const char* text = a == Algorithm::Blur     ? Qor::Sievelet::KernelTexts::SingleBlur
                       : a == Algorithm::Matrix ? Qor::Sievelet::KernelTexts::LinearChannelSwizzle
                                                : Qor::Sievelet::KernelTexts::liquifyK;
    Qor::Tidewire::ParameterSet parameters;
    if (a == Algorithm::Blur) {
        add(parameters, "radius", kRadius);
        add(parameters, "direction", 0);
        add(parameters, "doUnpremultiply", false);
    } else if (a == Algorithm::Matrix) {
        Qor::float4x4 m(0.0f);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) m(r, c) = g_matrix[r][c];
        add(parameters, "M", m);
    } else {
        add(parameters, "Distortion_Percentage", 1.0f);
        add(parameters, "Distortion_Mesh_Offset", Qor::float2(0.0f, 0.0f));
        add(parameters, "zeroDeformation", false);
    }
    const std::shared_ptr<Qor::ImageCPU> input = tileOf(false), mesh = tileOf(true), output = tileOf(false);
    auto images = std::make_shared<Qor::Kernforge::CPUInputOutputImageSet>();
    auto extents = std::make_shared<Qor::InputOutputImagePixelExtentSet>();
    images->inputImages[a == Algorithm::Warp ? "src1" : "src"] = input.get();
    if (a == Algorithm::Warp) images->inputImages["src2"] = mesh.get();
    images->outputImages["dst"] = output.get();
    for (const auto& [imageName, image] : images->inputImages) extents->inputImages[imageName] = {1.0f, 1.0f};
    extents->outputImages["dst"] = {1.0f, 1.0f};
    const Qor::PositionExtentInImageSpace tile({0, 0}, {kTile, kTile});
    for (auto _ : state) {
        const auto kernels = Qor::Kernforge::KernelFrontEndCompiler(text, nullptr, {}).kernels();
        if (kernels.size() != 1 || !kernels[0]->isValid()) {
            state.SkipWithError("the front end refused the kernel");
            return;
        }
        const auto perFrame = Qor::compileGlintworkPerFrameFunctions(kernels[0]);
        const auto perPixel = Qor::compileGlintworkCPUPerPixelFunctions(kernels[0]);
        Qor::Tidewire::ParameterSet dependents;
        perFrame->evaluateDependents(parameters, dependents, extents);
        std::shared_ptr<Qor::Kernforge::VdxRuntimeConstantsBase> constants;
        perPixel->prepare(parameters, dependents, images, tile, constants)->run(images, tile);
        benchmark::DoNotOptimize(output->pixels());
    }
}

// ---- Halide 14 ------------------------------------------------------------------------------

void halideBench(benchmark::State& state, Algorithm a) {
    Halide::Buffer<float> in(g_input.data(), 4, kSize, kSize);
    std::vector<float> outData(std::size_t(kSize) * kSize * 4);
    Halide::Buffer<float> out(outData.data(), 4, kSize, kSize);
    Halide::Var c("c"), x("x"), y("y");
    Halide::Func src = Halide::BoundaryConditions::constant_exterior(in, 0.0f);
    Halide::Func f("f");
    if (a == Algorithm::Blur) {
        const std::vector<float> w = gaussWeights();
        const int support = int(w.size()) - 1;
        Halide::Buffer<float> weights(2 * support + 1);
        for (int k = -support; k <= support; ++k) weights(k + support) = w[std::size_t(std::abs(k))];
        Halide::RDom r(0, 2 * support + 1);
        Halide::Func horizontal("horizontal");
        horizontal(c, x, y) = Halide::sum(weights(r) * src(c, x + r - support, y));
        f(c, x, y) = Halide::sum(weights(r) * horizontal(c, x, y + r - support));
        Halide::Var yo("yo"), yi("yi");
        f.bound(c, 0, 4).vectorize(c).split(y, yo, yi, 32).parallel(yo);
        horizontal.compute_at(f, yo).store_at(f, yo).bound(c, 0, 4).vectorize(c);
    } else if (a == Algorithm::Matrix) {
        Halide::Buffer<float> m(4, 4);  // m(k, r): row r, column k
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k) m(k, r) = g_matrix[r][k];
        f(c, x, y) = m(0, c) * in(0, x, y) + m(1, c) * in(1, x, y) + m(2, c) * in(2, x, y) + m(3, c) * in(3, x, y);
        f.bound(c, 0, 4).vectorize(c).parallel(y, 16);
    } else {
        Halide::Buffer<float> mesh(g_mesh.data(), 4, kMesh, kMesh);
        Halide::Func meshAt = Halide::BoundaryConditions::constant_exterior(mesh, 0.0f);
        // Bilinear sample of image g (channel ch) at the continuous position (px, py).
        auto bilinear = [](Halide::Func g, Halide::Expr ch, Halide::Expr px, Halide::Expr py) {
            Halide::Expr fx = px - 0.5f, fy = py - 0.5f;
            Halide::Expr ix = Halide::cast<int>(Halide::floor(fx)), iy = Halide::cast<int>(Halide::floor(fy));
            Halide::Expr u = fx - Halide::floor(fx), v = fy - Halide::floor(fy);
            return Halide::lerp(Halide::lerp(g(ch, ix, iy), g(ch, ix + 1, iy), u),
                                Halide::lerp(g(ch, ix, iy + 1), g(ch, ix + 1, iy + 1), u), v);
        };
        Halide::Expr px = Halide::cast<float>(x) + 0.5f, py = Halide::cast<float>(y) + 0.5f;
        Halide::Expr dx = bilinear(meshAt, 0, px / 4.0f, py / 4.0f), dy = bilinear(meshAt, 1, px / 4.0f, py / 4.0f);
        f(c, x, y) = bilinear(src, c, px + dx, py + dy);
        f.bound(c, 0, 4).vectorize(c).parallel(y, 16);
    }
    f.compile_jit(Halide::get_jit_target_from_environment());
    f.realize(out);
    timeRuns(state, std::string(name(a)) + "/halide", [&] { f.realize(out); });
}

// ---- OpenCV 4.6 -----------------------------------------------------------------------------

void opencvBench(benchmark::State& state, Algorithm a) {
    cv::Mat in(kSize, kSize, CV_32FC4, g_input.data()), out(kSize, kSize, CV_32FC4);
    cv::Mat mapX, mapY;
    cv::Matx44f m;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m(r, c) = g_matrix[r][c];
    if (a == Algorithm::Warp) {
        // Full-resolution maps from the mesh (OpenCV samples at integer pixel positions).
        mapX.create(kSize, kSize, CV_32FC1);
        mapY.create(kSize, kSize, CV_32FC1);
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                const float* d = &g_mesh[(std::size_t(y / 4) * kMesh + std::size_t(x / 4)) * 4];
                mapX.at<float>(y, x) = float(x) + d[0];
                mapY.at<float>(y, x) = float(y) + d[1];
            }
    }
    const double sigma = std::clamp(0.5412309984495576 * std::sqrt(kRadius) + 0.30401179571822373 * kRadius, 0.01, 19.20755);
    const int support = int(gaussWeights().size()) - 1;
    auto once = [&] {
        if (a == Algorithm::Blur)
            cv::GaussianBlur(in, out, cv::Size(2 * support + 1, 2 * support + 1), sigma, sigma, cv::BORDER_CONSTANT);
        else if (a == Algorithm::Matrix)
            cv::transform(in, out, m);
        else
            cv::remap(in, out, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    };
    once();
    timeRuns(state, std::string(name(a)) + "/opencv", once);
}

}  // namespace

int main(int argc, char** argv) {
    // The peers' thread pools, before anything starts them.
    setenv("HL_NUM_THREADS", std::to_string(kThreads).c_str(), 1);
    setenv("LP_NUM_THREADS", std::to_string(kThreads).c_str(), 1);
    cv::setNumThreads(kThreads);
    Qor::Tidewire::Controller::setNumberOfThreads(kThreads);

    g_input.resize(std::size_t(kSize) * kSize * 4);
    for (std::size_t i = 0; i < g_input.size(); ++i) g_input[i] = float((i * 2654435761u) % 1000u) / 1000.0f;
    for (std::size_t i = 0; i < g_input.size(); ++i)
        if (i % 4 != 3) g_inputRgb.push_back(g_input[i]);
    g_mesh.assign(std::size_t(kMesh) * kMesh * 4, 0.0f);
    for (int y = 0; y < kMesh; ++y)
        for (int x = 0; x < kMesh; ++x) {
            g_mesh[(std::size_t(y) * kMesh + std::size_t(x)) * 4] = 3.0f * std::sin(float(y) * 0.05f);
            g_mesh[(std::size_t(y) * kMesh + std::size_t(x)) * 4 + 1] = 3.0f * std::cos(float(x) * 0.05f);
        }
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) g_matrix[r][c] = float(r * 4 + c + 1) / 16.0f - (r == c ? 0.5f : 0.0f);

    benchmark::Initialize(&argc, argv);
    {
        const Qor::Sievelet::BenchmarkFramework framework;
        const Qor::OGL::Context& context = framework.context();
        // The peers first, so the CPU path can state its ratios.
        for (Algorithm a : {Algorithm::Blur, Algorithm::Matrix, Algorithm::Warp}) {
            const std::string n = std::string("BM_") + name(a);
            benchmark::RegisterBenchmark((n + "_Halide").c_str(), halideBench, a)->Unit(benchmark::kMillisecond)->UseRealTime();
            benchmark::RegisterBenchmark((n + "_OpenCV").c_str(), opencvBench, a)->Unit(benchmark::kMillisecond)->UseRealTime();
            benchmark::RegisterBenchmark((n + "_Llvmpipe").c_str(), libraryBench, a, true, &context, false)
                ->Unit(benchmark::kMillisecond)->UseRealTime();
            benchmark::RegisterBenchmark((n + "_CpuPath").c_str(), libraryBench, a, false, &context, false)
                ->Unit(benchmark::kMillisecond)->UseRealTime();
            if (a == Algorithm::Matrix)
                benchmark::RegisterBenchmark((n + "_CpuPathRgbSource").c_str(), libraryBench, a, false, &context, true)
                    ->Unit(benchmark::kMillisecond)->UseRealTime();
        }
        for (Algorithm a : {Algorithm::Blur, Algorithm::Matrix, Algorithm::Warp})
            benchmark::RegisterBenchmark((std::string("BM_") + name(a) + "_TextToFirstPixel").c_str(), textToFirstPixelBench, a)
                ->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    return 0;
}
