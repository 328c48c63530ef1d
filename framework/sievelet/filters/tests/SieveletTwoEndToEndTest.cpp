// End to end: each compound filter and kernel node of this set, created by client id after
// start-up, runs in a host graph GPU source -> filter -> GPU sink on llvmpipe. Every row sets
// the filter to a setting whose result is the (opaque) input itself, so the sink's texture is
// compared with the source's pixels; the noise filters run in an 8-bit graph too.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "framework/loomrun/controllers/LoomrunController.h"
#include "framework/loomrun/sources/ImageGPUInput.h"
#include "framework/loomrun/sources/ImageGPUOutput.h"
#include "framework/sievelet/filters/tests/CompoundFilterTestSupport.h"

using namespace sievelet_test;
using Qor::ImageFilter;

namespace {

class SieveletTwoEndToEndTest : public SieveletStartedTest {};

constexpr int kW = 20, kH = 12;

// Opaque colours below the glow's top threshold.
std::vector<float> inputPixels() {
    std::vector<float> v;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            v.push_back(float((x * 7 + y * 3) % 20) / 23.0f);
            v.push_back(float((x * 5 + y * 11) % 17) / 20.0f);
            v.push_back(float((x + y * 13) % 9) / 10.0f);
            v.push_back(1.0f);
        }
    return v;
}

}  // namespace

TEST_F(SieveletTwoEndToEndTest, EachFilterByClientIdBetweenGpuSourceAndSink) {
    struct Row {
        const char* clientID;
        const char* input;
        std::function<void(ImageFilter&)> identity;
        ImageFilter::teOutputPrecisionHint hint;
    };
    const auto none = [](ImageFilter&) {};
    const Row rows[] = {
        {"TLVO Channel Blur", "InputImage", none, ImageFilter::OUTPUT_PRECISION_16F},
        {"TLVO Radial Blur", "src", [](ImageFilter& f) { setParam(f, "amount", 0.0f); }, ImageFilter::OUTPUT_PRECISION_16F},
        {"TLVO Glo2", "InputImage", none, ImageFilter::OUTPUT_PRECISION_16F},
        {"TLVO Invert", "src", [](ImageFilter& f) { setParam(f, "channel", -1); }, ImageFilter::OUTPUT_PRECISION_16F},
        {"TLVO Noise", "InputImage", none, ImageFilter::OUTPUT_PRECISION_16F},
        {"TLVO Noise", "InputImage", none, ImageFilter::OUTPUT_PRECISION_8},
        // Opacity 0: the blend keeps its source, the input, over the transparent noise.
        {"TLVO Fractal Noise", "InputImage", [](ImageFilter& f) { setParam(f, "opacity", 0.0f); },
         ImageFilter::OUTPUT_PRECISION_16F},
        {"TLVO Fractal Noise", "InputImage",
         [](ImageFilter& f) {
             setParam(f, "opacity", 0.0f);
             setParam(f, "Evolution", 40.0f);
         },
         ImageFilter::OUTPUT_PRECISION_8},
    };
    const std::vector<float> pixels = inputPixels();
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.clientID) + (r.hint == ImageFilter::OUTPUT_PRECISION_8 ? ", 8-bit" : ", 16-bit"));
        FilterPtr filter = createFilter(r.clientID);
        ASSERT_NE(filter, nullptr);
        r.identity(*filter);
        filter->outputPrecisionHintParameter()->setValue(r.hint);
        Qor::ImageGPUInput source;
        loadFloatImage(source, pixels, 0, 0, kW, kH);
        Qor::ImageGPUOutput sink;
        Qor::Tidewire::Connect(*source.imageOutput(), *filter->imageInput(Qor::QorString(r.input)));
        Qor::Tidewire::Connect(*filter->imageOutput(), *sink.imageInput(0));
        Qor::LoomrunController controller;
        runGraph(controller, {&source, filter.get(), &sink}, *context_, rect(0, 0, kW, kH));
        const Qor::ImageGPU* image = sink.getImageGPU();
        ASSERT_NE(image, nullptr);
        const Texels out = readTexels(*image);
        const float tolerance = r.hint == ImageFilter::OUTPUT_PRECISION_8 ? 2.5f / 255.0f : 2e-3f;
        int failures = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                for (int c = 0; c < 4; ++c) {
                    const float expected = pixels[std::size_t((y * kW + x) * 4 + c)];
                    if (!(std::fabs(out.at(x, y, c) - expected) <= tolerance) && ++failures <= 5)
                        ADD_FAILURE() << "pixel (" << x << ", " << y << ") channel " << c << ": " << out.at(x, y, c)
                                      << " expected " << expected;
                }
        EXPECT_EQ(failures, 0);
        controller.flushGraph();
    }
}
