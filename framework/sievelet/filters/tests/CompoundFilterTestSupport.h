// Compound filters of the library in a host graph: made by client id after start-up, fed by
// GPU sources (or CPU sources for the CPU instances), read back as 32-bit floats over the
// region asked for; and the C++ kernel references the filters' references are composed of.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/loomrun/controllers/LoomrunController.h"
#include "framework/loomrun/filters/ConvertFromSIMDOptimized.h"
#include "framework/loomrun/filters/ConvertToSIMDOptimized.h"
#include "framework/loomrun/sources/ImageCPUInput.h"
#include "framework/loomrun/sources/ImageCPUOutput.h"
#include "framework/loomrun/sources/ImageGPUInput.h"
#include "framework/sievelet/kernels/tests/BlurReference.h"
#include "framework/sievelet/tests/KernelCheckHarness.h"
#include "framework/tidewire/NodeLibrarian.h"
#include "framework/tidewire/Parameter.h"

namespace sievelet_test {

using FilterPtr = std::unique_ptr<Qor::ImageFilter, Qor::QorDeleter>;

// The registered node type `clientID` for the target (true: GPU), as an image filter.
inline FilterPtr createFilter(const char* clientID, bool gpu = true) {
    Qor::Tidewire::Node* node = Qor::Tidewire::NodeLibrarian::Instance().createNodeByClientID(
        Qor::QorString(clientID), gpu ? Qor::Tidewire::eNodeTargetGPU : Qor::Tidewire::eNodeTargetCPU);
    auto* filter = dynamic_cast<Qor::ImageFilter*>(node);
    if (filter == nullptr && node != nullptr) Qor::QorDeleter{}(node);
    return FilterPtr(filter);
}

template <typename T>
void setParam(Qor::Tidewire::Node& node, const char* name, const T& value) {
    auto* p = dynamic_cast<Qor::Tidewire::Parameter<T>*>(node.parameter(Qor::QorString(name)));
    ASSERT_NE(p, nullptr) << name;
    p->setValue(value);
}

// A result read back: pixel (x, y) in world pixels, transparent black outside the image.
struct Result {
    std::vector<Pixel> pixels;
    int x0 = 0, y0 = 0, w = 0, h = 0;
    bool present = false;
    Pixel at(int x, int y) const {
        if (x < x0 || y < y0 || x >= x0 + w || y >= y0 + h) return {0, 0, 0, 0};
        return pixels[std::size_t((y - y0) * w + (x - x0))];
    }
};

inline Result readResult(const Qor::ImageCPU* image) {
    Result r;
    if (image == nullptr) return r;
    r.present = true;
    r.x0 = image->position().x;
    r.y0 = image->position().y;
    r.w = image->extent().width;
    r.h = image->extent().height;
    for (int y = r.y0; y < r.y0 + r.h; ++y)
        for (int x = r.x0; x < r.x0 + r.w; ++x)
            r.pixels.push_back({channel(*image, x, y, 0), channel(*image, x, y, 1), channel(*image, x, y, 2),
                                channel(*image, x, y, 3)});
    return r;
}

inline std::vector<float> flatten(const TestImage& image) {
    std::vector<float> v;
    for (const Pixel& p : image.pixels) v.insert(v.end(), p.begin(), p.end());
    return v;
}

// The filter between GPU sources (one per input, images at (0, 0)) and a float read-back, run
// by a host controller for `roi` on the context. Sources and read-back live as long as the run.
struct GpuHostRun {
    GpuHostRun(Qor::ImageFilter& filter, const std::map<std::string, TestImage>& inputs, const Qor::OGL::Context& context)
        : filter_(filter), back(filter) {
        controller.setContextGPU(context);
        for (const auto& [name, image] : inputs) {
            sources.push_back(std::make_unique<Qor::ImageGPUInput>());
            data.push_back(flatten(image));
            loadFloatImage(*sources.back(), data.back(), 0, 0, image.width, image.height);
            Qor::Tidewire::Connect(*sources.back()->imageOutput(), *filter.imageInput(Qor::QorString(name.c_str())));
            controller.addNode(sources.back().get());
        }
        controller.addNode(&filter);
        controller.addNode(&back.toCpu);
        controller.addNode(&back.sink);
        controller.setImageSink(back.sink);
    }
    // One run for `roi`; the result image.
    Result run(const Qor::PositionExtentInWorldSpace& roi) {
        controller.computeRegions(roi);
        for (auto& s : sources) s->emit();
        controller.process();
        Result r = readResult(back.sink.getImageCPU());
        controller.flushGraph();
        return r;
    }
    Qor::ImageFilter& filter_;
    std::vector<std::unique_ptr<Qor::ImageGPUInput>> sources;
    std::vector<std::vector<float>> data;
    Qor::LoomrunController controller;
    ReadBack back;
};

// The same on the CPU: CPU sources through the SIMD converter into the filter, out through
// the converter back into a float CPU sink; single-threaded.
struct CpuHostRun {
    CpuHostRun(Qor::ImageFilter& filter, const std::map<std::string, TestImage>& inputs) {
        controller.setSingleThreadMode(true);
        for (const auto& [name, image] : inputs) {
            sources.push_back(std::make_unique<Qor::ImageCPUInput>());
            converters.push_back(std::make_unique<Qor::ConvertToSIMDOptimized>());
            data.push_back(flatten(image));
            sources.back()->load32BitFloatImageData(data.back().data(),
                                                    Qor::PositionExtentInPixelSpace({0, 0}, {image.width, image.height}),
                                                    {1, 1}, Qor::PIXEL_FORMAT_RGBA, 0);
            converters.back()->outputPrecisionHintParameter()->setValue(Qor::ImageFilter::OUTPUT_PRECISION_32F);
            Qor::Tidewire::Connect(*sources.back()->imageOutput(), *converters.back()->imageInput(0));
            Qor::Tidewire::Connect(*converters.back()->imageOutput(), *filter.imageInput(Qor::QorString(name.c_str())));
            controller.addNode(sources.back().get());
            controller.addNode(converters.back().get());
        }
        from.outputPrecisionHintParameter()->setValue(Qor::ImageFilter::OUTPUT_PRECISION_32F);
        sink.outputPrecisionHintParameter()->setValue(Qor::ImageFilter::OUTPUT_PRECISION_32F);
        Qor::Tidewire::Connect(*filter.imageOutput(), *from.imageInput(0));
        Qor::Tidewire::Connect(*from.imageOutput(), *sink.imageInput(0));
        controller.addNode(&filter);
        controller.addNode(&from);
        controller.addNode(&sink);
        controller.setImageSink(sink);
    }
    Result run(const Qor::PositionExtentInWorldSpace& roi) {
        controller.computeRegions(roi);
        for (auto& s : sources) s->emit();
        controller.process();
        Result r = readResult(sink.getImageCPU());
        controller.flushGraph();
        return r;
    }
    std::vector<std::unique_ptr<Qor::ImageCPUInput>> sources;
    std::vector<std::unique_ptr<Qor::ConvertToSIMDOptimized>> converters;
    std::vector<std::vector<float>> data;
    Qor::ConvertFromSIMDOptimized from;
    Qor::ImageCPUOutput sink;
    Qor::LoomrunController controller;
};

// Compares the result with `expected` over the rectangle [x0, x1) x [y0, y1); colour channels
// of nearly transparent expected pixels are skipped (their colour is ill-conditioned).
inline void expectImage(const Result& out, int x0, int y0, int x1, int y1,
                        const std::function<Pixel(int, int)>& expected, float tolerance, float alphaFloor = 0.02f) {
    ASSERT_TRUE(out.present) << "no result image";
    int failures = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const Pixel e = expected(x, y), o = out.at(x, y);
            for (int c = 0; c < 4; ++c) {
                if (c < 3 && e[3] < alphaFloor) continue;
                if (!(std::fabs(o[std::size_t(c)] - e[std::size_t(c)]) <= tolerance * (1.0f + std::fabs(e[std::size_t(c)]))) &&
                    ++failures <= 10)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") channel " << c << ": " << o[std::size_t(c)]
                                  << " expected " << e[std::size_t(c)];
            }
        }
    EXPECT_EQ(failures, 0);
}

// ---- references of the kernels, as the kernel rows write them -------------------------------

inline TestImage premultipliedImage(TestImage image) {
    for (Pixel& p : image.pixels) p = premultiplied(p);
    return image;
}

// One fast-blur pass at pixel centre (x, y) of `src` (a function of integer pixels): taps
// inside the boundary box (when `box` is set) count, the sum is divided by their weight.
inline Pixel fastBlurPass(const std::function<Pixel(int, int)>& src, int px, int py, float radius, int direction,
                          const Qor::float4* box, bool unpremultiply) {
    const std::vector<double> w = fastBlurWeights(radius);
    const int dx = direction == 0 ? 1 : 0, dy = 1 - dx;
    Pixel sum{0, 0, 0, 0};
    double total = 0;
    for (int k = -int(w.size()) + 1; k < int(w.size()); ++k) {
        const int x = px + k * dx, y = py + k * dy;
        const float cx = float(x) + 0.5f, cy = float(y) + 0.5f;
        if (box != nullptr && !((*box)[0] <= cx && (*box)[1] <= cy && cx <= (*box)[2] && cy <= (*box)[3])) continue;
        const double wk = w[std::size_t(std::abs(k))];
        sum = addScaled(sum, src(x, y), wk);
        total += wk;
    }
    if (total != 0)
        for (float& v : sum) v = float(v / total);
    return unpremultiply ? unpremultiplied(sum) : sum;
}

}  // namespace sievelet_test

namespace sievelet_test {

// SingleBlur at pixel (px, py) of `src`: the Gaussian of the radius along x (direction 0) or y,
// weights by forward quotients over the support, nearest taps; no unpremultiply.
inline Pixel gaussPass(const std::function<Pixel(int, int)>& src, int px, int py, float radius, int direction) {
    double sigma = 0.5412309984495576 * std::sqrt(double(radius)) + 0.30401179571822373 * double(radius);
    sigma = std::clamp(sigma, 0.01, 19.20755);
    const double a = std::exp(-0.5 / (sigma * sigma));
    const int support = std::max(2, int(std::ceil(2.5 * sigma)));
    double total = 0.5;
    for (int k = 1; k <= support; ++k) total += std::pow(a, double(k * k));
    const double c = 0.5 / total;
    const int dx = direction == 0 ? 1 : 0, dy = 1 - dx;
    Pixel sum = addScaled({0, 0, 0, 0}, src(px, py), c);
    for (int k = 1; k <= std::min(support, 49); ++k) {
        const double w = c * std::pow(a, double(k * k));
        sum = addScaled(sum, src(px + k * dx, py + k * dy), w);
        sum = addScaled(sum, src(px - k * dx, py - k * dy), w);
    }
    return sum;
}

}  // namespace sievelet_test
