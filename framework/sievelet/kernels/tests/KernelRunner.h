// Runs one compiled kernel through a real graph on llvmpipe (GPU source → kernel node → GPU2CPU →
// sink, half-float output) and on the CPU (CPU source → SIMD converter → kernel node → SIMD
// converter → sink, float output), and compares each result with a C++ reference of the pixels.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/loomrun/filters/ConvertFromSIMDOptimized.h"
#include "framework/loomrun/filters/ConvertToSIMDOptimized.h"
#include "framework/loomrun/sources/ImageCPUInput.h"
#include "framework/sievelet/glintwork/GlintworkFilterCPU.h"
#include "framework/sievelet/tests/SieveletTestSupport.h"
#include "framework/tidewire/Parameter.h"

namespace sievelet_test {

using Pixel = std::array<float, 4>;
using Pixels = std::vector<Pixel>;  // row by row
using NodePtr = std::unique_ptr<Qor::ImageFilter, Qor::QorDeleter>;

// T has to be the parameter's exact type, since the cast finds nothing for another instantiation:
// an int literal for a float parameter fails here. The assertion leaves this helper alone; the
// caller's setter goes on with its next line.
template <typename T>
void setParameter(Qor::ImageFilter& node, const char* name, const T& value) {
    auto* p = dynamic_cast<Qor::Tidewire::Parameter<T>*>(node.parameter(Qor::QorString(name)));
    ASSERT_NE(p, nullptr) << name;
    p->setValue(value);
}

// One run: the kernel, the image size, its inputs by name and a parameter setter.
struct KernelRun {
    std::shared_ptr<Qor::Kernforge::Kernel> kernel;
    int width = 1, height = 1;
    // Each vector holds width * height pixels; the key is the kernel's name for that input.
    std::map<std::string, Pixels> inputs;
    // Does nothing by default, so both runners can call it without testing for an empty function.
    std::function<void(Qor::ImageFilter&)> parameters = [](Qor::ImageFilter&) {};
    // On the GPU: float output instead of half floats (a chain's intermediate images).
    bool floatOutputOnGPU = false;
    // The output rectangle at (0, 0) when it differs from the inputs' size (0: the same).
    int outWidth = 0, outHeight = 0;
    // Width and height fall back separately, so a run may override one of them.
    int ow() const { return outWidth ? outWidth : width; }
    int oh() const { return outHeight ? outHeight : height; }
};

inline std::vector<float> flattenPixels(const Pixels& p) {
    std::vector<float> v;
    for (const Pixel& q : p) v.insert(v.end(), q.begin(), q.end());
    return v;
}

// Copies the w x h rectangle at (0, 0) out of the sink's image. A missing image, or one that
// misses a corner, records a failure and gives an empty result, at which the size comparison in
// checkKernel then stops.
inline Pixels readPixels(const Qor::ImageCPU* out, int w, int h) {
    Pixels result;
    if (out == nullptr) {
        ADD_FAILURE() << "no output image";
        return result;
    }
    // Two opposite corners suffice for a rectangle; the size test keeps w - 1 and h - 1 from going
    // negative.
    if (w > 0 && h > 0 && !(covers(*out, 0, 0) && covers(*out, w - 1, h - 1))) {
        ADD_FAILURE() << "the output image at (" << out->position().x << ", " << out->position().y << ") of "
                      << out->extent().width << " x " << out->extent().height << " does not cover " << w << " x " << h;
        return result;
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            result.push_back({channel(*out, x, y, 0), channel(*out, x, y, 1), channel(*out, x, y, 2), channel(*out, x, y, 3)});
    return result;
}

// Builds the graph, sets the parameters before computeRegions, then emits the sources and
// processes; runKernelCPU keeps the same order. The pixels are copied out before the return
// destroys the nodes.
inline Pixels runKernelGPU(const KernelRun& run, const Qor::OGL::Context& context) {
    NodePtr node(QOR_NEW Qor::GlintworkFilterGPU(run.kernel));
    node->outputPrecisionHintParameter()->setValue(run.floatOutputOnGPU ? Qor::ImageFilter::OUTPUT_PRECISION_32F
                                                                        : Qor::ImageFilter::OUTPUT_PRECISION_16F);
    run.parameters(*node);
    // Held by pointer, so a node keeps its address when the vector grows; by then the connections
    // and the controller already refer to the earlier ones.
    std::vector<std::unique_ptr<Qor::ImageGPUInput>> sources;
    // Outlives controller.process(), so the floats handed to a source stay in place for the whole
    // run; moving the inner vectors on growth keeps their buffers.
    std::vector<std::vector<float>> data;
    Qor::LoomrunController controller;
    controller.setContextGPU(context);
    for (const auto& [name, pixels] : run.inputs) {
        sources.push_back(std::make_unique<Qor::ImageGPUInput>());
        data.push_back(flattenPixels(pixels));
        loadFloatImage(*sources.back(), data.back(), 0, 0, run.width, run.height);
        Qor::Tidewire::Connect(*sources.back()->imageOutput(), *node->imageInput(Qor::QorString(name.c_str())));
        controller.addNode(sources.back().get());
    }
    ReadBack back(*node);
    // The casts give the list one element type, which the loop over a braced list needs.
    for (Qor::ImageFilter* f : {node.get(), static_cast<Qor::ImageFilter*>(&back.toCpu), static_cast<Qor::ImageFilter*>(&back.sink)})
        controller.addNode(f);
    controller.setImageSink(back.sink);
    // The region asked for is the output's size, which may differ from the size the sources were
    // loaded with.
    controller.computeRegions(rect(0, 0, float(run.ow()), float(run.oh())));
    for (auto& s : sources) s->emit();
    controller.process();
    return readPixels(back.sink.getImageCPU(), run.ow(), run.oh());
}

// The CPU counterpart: one converter per input in front of the kernel node and one behind it. Each
// node from the converters on is set to 32-bit float output, which the tight CPU tolerance in
// checkKernel depends on.
inline Pixels runKernelCPU(const KernelRun& run) {
    NodePtr node(QOR_NEW Qor::GlintworkFilterCPU(run.kernel, Qor::GlintworkFilterCPU::BACKEND_VDX));
    node->outputPrecisionHintParameter()->setValue(Qor::ImageFilter::OUTPUT_PRECISION_32F);
    run.parameters(*node);
    std::vector<std::unique_ptr<Qor::ImageCPUInput>> sources;
    std::vector<std::unique_ptr<Qor::ConvertToSIMDOptimized>> converters;
    std::vector<std::vector<float>> data;
    Qor::LoomrunController controller;
    controller.setSingleThreadMode(true);
    for (const auto& [name, pixels] : run.inputs) {
        sources.push_back(std::make_unique<Qor::ImageCPUInput>());
        converters.push_back(std::make_unique<Qor::ConvertToSIMDOptimized>());
        data.push_back(flattenPixels(pixels));
        sources.back()->load32BitFloatImageData(data.back().data(), Qor::PositionExtentInPixelSpace({0, 0}, {run.width, run.height}),
                                                {1, 1}, Qor::PIXEL_FORMAT_RGBA, 0);
        converters.back()->outputPrecisionHintParameter()->setValue(Qor::ImageFilter::OUTPUT_PRECISION_32F);
        Qor::Tidewire::Connect(*sources.back()->imageOutput(), *converters.back()->imageInput(0));
        Qor::Tidewire::Connect(*converters.back()->imageOutput(), *node->imageInput(Qor::QorString(name.c_str())));
        controller.addNode(sources.back().get());
        controller.addNode(converters.back().get());
    }
    Qor::ConvertFromSIMDOptimized from;
    Qor::ImageCPUOutput sink;
    from.outputPrecisionHintParameter()->setValue(Qor::ImageFilter::OUTPUT_PRECISION_32F);
    sink.outputPrecisionHintParameter()->setValue(Qor::ImageFilter::OUTPUT_PRECISION_32F);
    Qor::Tidewire::Connect(*node->imageOutput(), *from.imageInput(0));
    Qor::Tidewire::Connect(*from.imageOutput(), *sink.imageInput(0));
    for (Qor::ImageFilter* f : {node.get(), static_cast<Qor::ImageFilter*>(&from), static_cast<Qor::ImageFilter*>(&sink)})
        controller.addNode(f);
    controller.setImageSink(sink);
    controller.computeRegions(rect(0, 0, float(run.ow()), float(run.oh())));
    for (auto& s : sources) s->emit();
    controller.process();
    return readPixels(sink.getImageCPU(), run.ow(), run.oh());
}

// Runs on both targets; pixel i is compared with expected[i] (half-float rounding on the GPU,
// float rounding on the CPU, both widened by `slack`).
inline void checkKernel(const KernelRun& run, const Qor::OGL::Context& context, const Pixels& expected, float slack = 0.0f) {
    for (bool gpu : {true, false}) {
        SCOPED_TRACE(gpu ? "on llvmpipe" : "on the CPU");
        const Pixels out = gpu ? runKernelGPU(run, context) : runKernelCPU(run);
        // Guards the indexing below and returns from the whole function, so a wrong size on the
        // GPU also skips the CPU run.
        ASSERT_EQ(out.size(), expected.size());
        for (std::size_t i = 0; i < out.size(); ++i)
            for (std::size_t c = 0; c < 4; ++c) {
                const float e = expected[i][c];
                // 1/1024 is the relative step of a half float. For e = 0.5 the GPU may be off by
                // 0.00069 and the CPU by 0.000015, plus slack.
                const float tolerance = (gpu ? std::fabs(e) / 1024.0f + 2e-4f : 1e-5f + std::fabs(e) * 1e-5f) + slack;
                EXPECT_NEAR(out[i][c], e, tolerance) << "pixel " << i << " channel " << c;
            }
    }
}

}  // namespace sievelet_test
