// The grid bilateral filter as a host runs it: a 512 x 512 float image of noisy plateaus from a
// source node through the filter to a sink, on the GPU (headless llvmpipe) and on the CPU, in
// luminance and in Lab mode, with the node's default sigmas; and the GPU graph run as an
// asynchronous run collected with wait.
#include <benchmark/benchmark.h>

#include <epoxy/gl.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "framework/loomrun/controllers/LoomrunController.h"
#include "framework/loomrun/filters/FastBilateralFilterCPUNode.h"
#include "framework/loomrun/filters/FastBilateralFilterGPU.h"
#include "framework/loomrun/sources/ImageCPUInput.h"
#include "framework/loomrun/sources/ImageCPUOutput.h"
#include "framework/loomrun/sources/ImageGPUInput.h"
#include "framework/loomrun/sources/ImageGPUOutput.h"
#include "framework/pixelhost/ImageCPU.h"
#include "framework/pixelhost/ImageGPU.h"
#include "framework/pixelhost/Library.h"
#include "framework/tidewire/Library.h"
#include "framework/tidewire/TypedConnectors.h"
#include "outside/qor_core/Library.h"
#include "outside/qor_ogl/Context.h"
#include "outside/qor_ogl/Library.h"

namespace {

using namespace Qor;

// Times a bilateral filter by pushing one fixed image through a three-node graph again and again.
// Each benchmark calls runtime() first, since graphics objects can only be made once the context
// is current, then builds the filter, a Chain around it and the input image. Inside the timed
// loop, prepare() resets the graph and marks the source ready, and the controller then pulls one
// frame into the sink. Filling and loading the image stays outside the loop, so those costs are
// not measured.
constexpr int kSide = 512;

// The context member is constructed before the constructor body runs, so it exists when it is made
// current and handed to Pixelhost. The destructor body runs before members are destroyed, so
// Pixelhost terminates while the context still exists.
struct Runtime {
    Runtime() {
        Core::Library::initialize();
        OGL::Library::initialize();
        Tidewire::Library::initialize();
        context.makeCurrent();
        Pixelhost::Library::initialize(&context, VideoMemory::Configuration());
    }
    ~Runtime() { Pixelhost::Library::terminate(); }
    OGL::Context context;
};

// Built on the first call and shared by the benchmarks that follow; later calls only return the
// reference.
Runtime& runtime() {
    static Runtime r;
    return r;
}

// RGBA floats: two noisy colour plateaus side by side.
std::vector<float> pixels() {
    std::vector<float> data;
    data.reserve(std::size_t(kSide) * kSide * 4);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            // The remainder runs from 0 to 16, so n stays between 0 and about 0.047. Pixel (1, 0)
            // gives 37 % 17 = 3 and n of about 0.009, far below the step of about 0.5 in red
            // between the plateaus.
            const float n = float((x * 37 + y * 91) % 17) / 17.0f * 0.05f;
            const bool left = x < kSide / 2;
            data.insert(data.end(), {left ? 0.2f + n : 0.7f, left ? 0.3f : 0.8f + n, 0.4f + n, 1.0f});
        }
    return data;
}

PositionExtentInWorldSpace region() {
    return PositionExtentInWorldSpace(PositionInWorldSpace(0, 0), ExtentInWorldSpace(float(kSide), float(kSide)));
}

// source -> filter -> sink on one controller; `run` is one frame.
template <typename Source, typename Sink>
struct Chain {
    // The filter is only referenced and must outlive the chain, so callers declare it first;
    // source, sink and controller belong to the chain.
    explicit Chain(ImageFilter& filter) : filter(filter) {
        Tidewire::Connect(*source.imageOutput(), *filter.imageInput(0));
        Tidewire::Connect(*filter.imageOutput(), *sink.imageInput(0));
        controller.setContextGPU(runtime().context);
        for (ImageFilter* node : {static_cast<ImageFilter*>(&source), &filter, static_cast<ImageFilter*>(&sink)})
            controller.addNode(node);
        controller.setImageSink(sink);
    }
    // Takes the graph apart while all nodes are still alive, and leaves the caller's filter
    // without connections to the source and sink that are about to go.
    ~Chain() {
        controller.flushGraph();
        controller.removeAllNodes();
        sink.disconnect();
        filter.disconnect();
        source.disconnect();
    }
    // Called in each iteration, so the flush, the region pass and the emit count towards the
    // measured frame time.
    void prepare() {
        controller.flushGraph();
        controller.computeRegions(region());
        source.emit();
    }
    ImageFilter& filter;
    Source source;
    Sink sink;
    LoomrunController controller;
};

void setColorize(ImageFilter& filter, bool lab) {
    dynamic_cast<Tidewire::Parameter<bool>*>(filter.parameter(QorString("colorize")))->setValue(lab);
}

void BM_BilateralGPU(benchmark::State& state) {
    runtime();
    FastBilateralFilterGPU filter;
    setColorize(filter, state.range(0) != 0);
    Chain<ImageGPUInput, ImageGPUOutput> chain(filter);
    const PositionExtentInPixelSpace rect({0, 0}, {kSide, kSide});
    auto* image = QOR_NEW ImageGPU(rect, ImageGPU::PIXEL_FORMAT_RGBA32F, {1.0f, 1.0f}, true);
    const std::vector<float> data = pixels();
    image->copyImageData(rect, GL_RGBA, GL_FLOAT, data.data(), {1.0f, 1.0f});
    chain.source.setImageGPU(image);
    const bool async = state.range(1) != 0;
    for (auto _ : state) {
        chain.prepare();
        if (async) {
            chain.controller.processAsync();
            // processAsync only starts the frame; waiting inside the iteration keeps its whole run
            // within the measured time.
            chain.controller.wait(std::numeric_limits<double>::infinity(), 1e-4);
        } else {
            chain.controller.process();
        }
    }
    // Items are pixels, 262144 for each iteration, so the reported rate is pixels per second.
    state.SetItemsProcessed(int64_t(state.iterations()) * kSide * kSide);
}

void BM_BilateralCPU(benchmark::State& state) {
    runtime();
    FastBilateralFilterCPUNode filter;
    setColorize(filter, state.range(0) != 0);
    Chain<ImageCPUInput, ImageCPUOutput> chain(filter);
    ImageCPU image(ImageCPU::PIXEL_FORMAT_RGBA32F, PositionExtentInPixelSpace({0, 0}, {kSide, kSide}), {1, 1});
    const std::vector<float> data = pixels();
    auto* target = reinterpret_cast<float*>(image.pixels());
    // Copied row by row because the image's rows are as long as its capacity, which may be wider
    // than 512 pixels; x counts floats, 2048 to a row.
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide * 4; ++x)
            target[std::size_t(y) * image.capacityExtent().width * 4 + x] = data[std::size_t(y) * kSide * 4 + x];
    chain.source.setImageCPUWithNoOwnership(&image);
    for (auto _ : state) {
        chain.prepare();
        chain.controller.process();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSide * kSide);
}

// Arguments: Lab mode; asynchronous run.
BENCHMARK(BM_BilateralGPU)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Unit(benchmark::kMillisecond);
// The single argument picks luminance (0) or Lab (1); this benchmark has no asynchronous variant
// and reads no second argument.
BENCHMARK(BM_BilateralCPU)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

// Stands outside the unnamed namespace because the macro defines main, which needs external
// linkage.
BENCHMARK_MAIN();
