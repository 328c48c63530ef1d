// Host rows without alpha (RGB and LUMINANCE, bytes and floats) through a four-channel kernel
// node, on the CPU path (source, SIMD converter, kernel, converter back, sink) and on llvmpipe
// (source, kernel, read-back): a row without alpha reads as opaque on both paths, luminance in
// red, green and blue, as an OpenGL texture of such rows reads.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/loomrun/controllers/LoomrunController.h"
#include "framework/loomrun/filters/ConvertFromSIMDOptimized.h"
#include "framework/loomrun/filters/ConvertToSIMDOptimized.h"
#include "framework/loomrun/sources/ImageCPUInput.h"
#include "framework/loomrun/sources/ImageCPUOutput.h"
#include "framework/sievelet/tests/SieveletTestSupport.h"
#include "framework/tidewire/NodeLibrarian.h"

using namespace sievelet_test;
using Qor::ImageFilter;
using Qor::QorString;

namespace {

constexpr int kW = 3, kH = 2, kRowLength = 4;

using FilterPtr = std::unique_ptr<ImageFilter, Qor::QorDeleter>;

// The library's copy kernel: dst = the nearest pixel of src, four channels.
FilterPtr copyKernel(bool gpu) {
    return FilterPtr(dynamic_cast<ImageFilter*>(Qor::Tidewire::NodeLibrarian::Instance().createNodeByClientID(
        QorString("TLVO Identity"), gpu ? Qor::Tidewire::eNodeTargetGPU : Qor::Tidewire::eNodeTargetCPU)));
}

struct Rows {
    Qor::tePixelFormat format;
    int channels;
    std::vector<uint8_t> bytes;
    std::vector<float> floats;
    // What pixel (x, y) reads as: red, green, blue (luminance in all three), alpha 1.
    std::vector<float> expected(int x, int y) const {
        const std::size_t first = (std::size_t(y) * kRowLength + std::size_t(x)) * std::size_t(channels);
        std::vector<float> p;
        for (int c = 0; c < 3; ++c) p.push_back(floats[first + (channels == 1 ? 0 : std::size_t(c))]);
        p.push_back(1.0f);
        return p;
    }
};

Rows rows(Qor::tePixelFormat format, int channels) {
    Rows r{format, channels, {}, {}};
    for (int i = 0; i < kRowLength * kH * channels; ++i) {
        r.bytes.push_back(uint8_t(17 + i * 23));
        r.floats.push_back(float(r.bytes.back()) / 255.0f);
    }
    return r;
}

template <typename Source>
void load(Source& source, const Rows& r, bool bytes) {
    const Qor::PositionExtentInPixelSpace region({0, 0}, {kW, kH});
    if (bytes) source.load8BitUnsignedImageData(r.bytes.data(), region, {1, 1}, r.format, kRowLength);
    else source.load32BitFloatImageData(r.floats.data(), region, {1, 1}, r.format, kRowLength);
}

std::vector<std::vector<float>> pixels(const Qor::ImageCPU* image) {
    std::vector<std::vector<float>> out;
    if (image == nullptr) {
        ADD_FAILURE() << "no result";
        return out;
    }
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            std::vector<float> p;
            for (int c = 0; c < 4; ++c) p.push_back(channel(*image, x, y, c));
            out.push_back(p);
        }
    return out;
}

std::vector<std::vector<float>> onCpu(const Rows& r, bool bytes) {
    Qor::ImageCPUInput source;
    Qor::ConvertToSIMDOptimized toSIMD;
    FilterPtr kernel = copyKernel(false);
    Qor::ConvertFromSIMDOptimized fromSIMD;
    Qor::ImageCPUOutput sink;
    load(source, r, bytes);
    const std::vector<ImageFilter*> nodes = {&source, &toSIMD, kernel.get(), &fromSIMD, &sink};
    for (ImageFilter* f : nodes)
        if (f != &source) f->outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_32F);
    Qor::Tidewire::Connect(*source.imageOutput(), *toSIMD.imageInput(0));
    Qor::Tidewire::Connect(*toSIMD.imageOutput(), *kernel->imageInput(QorString("src")));
    Qor::Tidewire::Connect(*kernel->imageOutput(), *fromSIMD.imageInput(0));
    Qor::Tidewire::Connect(*fromSIMD.imageOutput(), *sink.imageInput(0));
    Qor::LoomrunController controller;
    for (ImageFilter* f : nodes) controller.addNode(f);
    controller.setImageSink(sink);
    controller.computeRegions(rect(0, 0, kW, kH));
    source.emit();
    controller.process();
    std::vector<std::vector<float>> out = pixels(sink.getImageCPU());
    controller.flushGraph();
    return out;
}

std::vector<std::vector<float>> onGpu(const Rows& r, bool bytes, const Qor::OGL::Context& context) {
    Qor::ImageGPUInput source;
    FilterPtr kernel = copyKernel(true);
    kernel->outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_16F);
    load(source, r, bytes);
    Qor::Tidewire::Connect(*source.imageOutput(), *kernel->imageInput(QorString("src")));
    ReadBack back(*kernel);
    Qor::LoomrunController controller;
    runGraph(controller, {&source, kernel.get(), &back.toCpu, &back.sink}, context, rect(0, 0, kW, kH));
    std::vector<std::vector<float>> out = pixels(back.sink.getImageCPU());
    controller.flushGraph();
    return out;
}

class RowsWithoutAlphaTest : public SieveletStartedTest {};

}  // namespace

TEST_F(RowsWithoutAlphaTest, ReadAsOpaqueOnBothPaths) {
    for (const Rows& r : {rows(Qor::PIXEL_FORMAT_RGB, 3), rows(Qor::PIXEL_FORMAT_LUMINANCE, 1)}) {
        for (bool bytes : {true, false}) {
            SCOPED_TRACE(std::string(r.channels == 3 ? "RGB" : "LUMINANCE") + (bytes ? " bytes" : " floats"));
            const auto cpu = onCpu(r, bytes);
            const auto gpu = onGpu(r, bytes, *context_);
            ASSERT_EQ(cpu.size(), std::size_t(kW * kH));
            ASSERT_EQ(gpu.size(), cpu.size());
            for (int y = 0, i = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x, ++i) {
                    const std::vector<float> e = r.expected(x, y);
                    for (int c = 0; c < 4; ++c) {
                        EXPECT_NEAR(cpu[std::size_t(i)][std::size_t(c)], e[std::size_t(c)], 1e-6f) << x << "," << y << " " << c;
                        // The GPU kernel renders half floats.
                        EXPECT_NEAR(gpu[std::size_t(i)][std::size_t(c)], e[std::size_t(c)], 1e-3f) << x << "," << y << " " << c;
                    }
                }
        }
    }
}
