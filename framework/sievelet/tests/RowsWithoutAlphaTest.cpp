// Host rows without alpha (RGB and LUMINANCE, bytes and floats) through a four-channel kernel
// node, on the CPU path (source, SIMD converter, kernel, converter back, sink) and on llvmpipe
// (source, kernel, read-back): a row without alpha reads as opaque on both paths, luminance in
// red, green and blue, as an OpenGL texture of such rows reads. On the CPU the kernel node reads
// an opaque copy of each such input, filled in slices on the task threads: two inputs of a
// two-input kernel, straight from their sources, read as their rows bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "framework/pixelhost/SIMDOptimizedFormat.h"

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

using ImagePtr = std::unique_ptr<Qor::ImageCPU, Qor::QorDeleter>;

// The CPU path from `kernel` on: the converter back to floats and a sink, run under one
// controller with `front` (the sources and the nodes before the kernel, connected to it) over
// the w x h rectangle at the origin; the sink's result.
ImagePtr runOnCpu(const std::vector<ImageFilter*>& front, const std::vector<Qor::ImageCPUInput*>& sources,
                  ImageFilter& kernel, int w, int h) {
    Qor::ConvertFromSIMDOptimized fromSIMD;
    Qor::ImageCPUOutput sink;
    for (ImageFilter* f : {&kernel, static_cast<ImageFilter*>(&fromSIMD), static_cast<ImageFilter*>(&sink)})
        f->outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_32F);
    Qor::Tidewire::Connect(*kernel.imageOutput(), *fromSIMD.imageInput(0));
    Qor::Tidewire::Connect(*fromSIMD.imageOutput(), *sink.imageInput(0));
    Qor::LoomrunController controller;
    for (ImageFilter* f : front) controller.addNode(f);
    for (ImageFilter* f : {&kernel, static_cast<ImageFilter*>(&fromSIMD), static_cast<ImageFilter*>(&sink)})
        controller.addNode(f);
    controller.setImageSink(sink);
    controller.computeRegions(rect(0, 0, float(w), float(h)));
    for (Qor::ImageCPUInput* source : sources) source->emit();
    controller.process();
    ImagePtr result(sink.releaseImageCPU());
    controller.flushGraph();
    return result;
}

std::vector<std::vector<float>> onCpu(const Rows& r, bool bytes) {
    Qor::ImageCPUInput source;
    Qor::ConvertToSIMDOptimized toSIMD;
    FilterPtr kernel = copyKernel(false);
    load(source, r, bytes);
    toSIMD.outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_32F);
    Qor::Tidewire::Connect(*source.imageOutput(), *toSIMD.imageInput(0));
    Qor::Tidewire::Connect(*toSIMD.imageOutput(), *kernel->imageInput(QorString("src")));
    return pixels(runOnCpu({&source, &toSIMD}, {&source}, *kernel, kW, kH).get());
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

namespace {

// Host rows of one format without alpha, `rowLength` pixels apart: bytes, or floats that
// include negative, huge, subnormal and NaN values (a NaN keeps its payload through a copy).
struct HostRows {
    Qor::tePixelFormat format;
    int channels;
    bool bytes;
    int width, height, rowLength;
    std::vector<uint8_t> byteData;
    std::vector<float> floatData;

    HostRows(Qor::tePixelFormat f, int c, bool b, int w, int h, int seed)
        : format(f), channels(c), bytes(b), width(w), height(h), rowLength(w + 3) {
        const std::size_t n = std::size_t(rowLength) * std::size_t(height) * std::size_t(channels);
        uint32_t state = uint32_t(seed) * 2654435761u + 1u;
        for (std::size_t i = 0; i < n; ++i) {
            state = state * 1664525u + 1013904223u;
            byteData.push_back(uint8_t(state >> 24));
            const uint32_t pick = (state >> 8) % 8;
            uint32_t bits = state;  // any pattern: NaNs of every payload, infinities, subnormals
            if (pick < 4) {
                const float v = float(int32_t(state >> 12) - (1 << 19)) / 4096.0f;
                std::memcpy(&bits, &v, 4);
            }
            float v;
            std::memcpy(&v, &bits, 4);
            floatData.push_back(v);
        }
    }
    void load(Qor::ImageCPUInput& source) const {
        const Qor::PositionExtentInPixelSpace region({0, 0}, {width, height});
        if (bytes) source.load8BitUnsignedImageData(byteData.data(), region, {1, 1}, format, uint64_t(rowLength));
        else source.load32BitFloatImageData(floatData.data(), region, {1, 1}, format, uint64_t(rowLength));
    }
    // The bits channel c of pixel (x, y) reads as: red, green, blue (luminance in all three) as
    // they stand, bytes as b times the float nearest 1/255; alpha 1.
    uint32_t expected(int x, int y, int c) const {
        float v = 1.0f;
        if (c < 3) {
            const std::size_t i = (std::size_t(y) * std::size_t(rowLength) + std::size_t(x)) * std::size_t(channels) +
                                  std::size_t(channels == 1 ? 0 : c);
            v = bytes ? float(byteData[i]) * (1.0f / 255.0f) : floatData[i];
        }
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        return bits;
    }
};

// The bits of channel c of pixel (x, y) of a float result.
uint32_t resultBits(const Qor::ImageCPU& image, int x, int y, int c) {
    const float v = channel(image, x, y, c);
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return bits;
}

// Sources of `top` and `bottom` straight into the library's two-input composite (its result is
// top, or bottom when the two are swapped).
ImagePtr composite(const HostRows& top, const HostRows& bottom, bool swap) {
    Qor::ImageCPUInput topSource, bottomSource;
    FilterPtr kernel(dynamic_cast<ImageFilter*>(Qor::Tidewire::NodeLibrarian::Instance().createNodeByClientID(
        QorString("TLVO Qor SimpleComposite"), Qor::Tidewire::eNodeTargetCPU)));
    dynamic_cast<Qor::Tidewire::Parameter<bool>*>(kernel->parameter(QorString("swapResults")))->setValue(swap);
    top.load(topSource);
    bottom.load(bottomSource);
    Qor::Tidewire::Connect(*topSource.imageOutput(), *kernel->imageInput(QorString("top")));
    Qor::Tidewire::Connect(*bottomSource.imageOutput(), *kernel->imageInput(QorString("bottom")));
    return runOnCpu({&topSource, &bottomSource}, {&topSource, &bottomSource}, *kernel, top.width, top.height);
}

}  // namespace

TEST_F(RowsWithoutAlphaTest, TwoInputsReadTheirOpaqueCopiesBitForBit) {
    struct Restore {
        uint64_t bytes = Qor::Pixelhost::streamingStoreBytes();
        ~Restore() { Qor::Pixelhost::setStreamingStoreBytes(bytes); }
    } restore;
    struct Case {
        Qor::tePixelFormat topFormat;
        int topChannels;
        bool topBytes;
        Qor::tePixelFormat bottomFormat;
        int bottomChannels;
        bool bottomBytes;
        int width, height;
    };
    const Case cases[] = {
        {Qor::PIXEL_FORMAT_RGB, 3, false, Qor::PIXEL_FORMAT_LUMINANCE, 1, true, 67, 41},
        {Qor::PIXEL_FORMAT_LUMINANCE, 1, false, Qor::PIXEL_FORMAT_RGB, 3, true, 1, 9},
        {Qor::PIXEL_FORMAT_RGB, 3, true, Qor::PIXEL_FORMAT_RGB, 3, false, 130, 3},
    };
    for (const Case& k : cases) {
        const HostRows top(k.topFormat, k.topChannels, k.topBytes, k.width, k.height, 1);
        const HostRows bottom(k.bottomFormat, k.bottomChannels, k.bottomBytes, k.width, k.height, 2);
        for (bool stream : {false, true}) {
            Qor::Pixelhost::setStreamingStoreBytes(stream ? 0 : std::numeric_limits<uint64_t>::max());
            for (bool swap : {false, true}) {
                SCOPED_TRACE(std::to_string(k.width) + " x " + std::to_string(k.height) + (stream ? " streamed" : "") +
                             (swap ? " bottom" : " top"));
                const HostRows& read = swap ? bottom : top;
                const auto result = composite(top, bottom, swap);
                ASSERT_NE(result, nullptr);
                int wrong = 0;
                for (int y = 0; y < k.height; ++y)
                    for (int x = 0; x < k.width; ++x)
                        for (int c = 0; c < 4; ++c)
                            if (resultBits(*result, x, y, c) != read.expected(x, y, c) && ++wrong <= 5)
                                ADD_FAILURE() << "pixel " << x << "," << y << " channel " << c << ": " << std::hex
                                              << resultBits(*result, x, y, c) << " instead of " << read.expected(x, y, c);
                EXPECT_EQ(wrong, 0);
            }
        }
    }
}
