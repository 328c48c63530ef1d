// The bilateral grid on llvmpipe: grid sizes, regions and the texture limit, output formats,
// grey output with the input's alpha, uniform images, the range blur's empty cells, both slice
// variants, agreement with the CPU grid filter in luminance and Lab mode, edges kept where a
// box blur smears them, and the GL state around a run.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <utility>
#include <string>
#include <vector>

#include "framework/loomrun/filters/FastBilateralFilterCPUNode.h"
#include "framework/loomrun/filters/FastBilateralFilterGPU.h"
#include "framework/loomrun/filters/FastBilateralShaders.h"
#include "framework/loomrun/sources/ImageCPUInput.h"
#include "framework/loomrun/sources/ImageCPUOutput.h"
#include "framework/loomrun/tests/ColourTestSupport.h"
#include "framework/pixelhost/TexturePool.h"
#include "outside/qor_ogl/ExtensionQuery.h"
#include "outside/qor_ogl/Framebuffer.h"

using namespace loomrun_test;
using Qor::FastBilateralFilterGPU;
using Qor::PositionExtentInPixelSpace;

namespace {

class FastBilateralFilterGPUTest : public LoomrunGlTest {};

// Opaque: a vertical step edge between two noisy plateaus, in grey or in colour.
Rgba stepImage(int x, int y, bool colour) {
    const float n = float((x * 37 + y * 91) % 17) / 17.0f * 0.04f;
    if (!colour) {
        const float v = (x < 32 ? 0.2f : 0.8f) + n;
        return {v, v, v, 1.0f};
    }
    return x < 32 ? Rgba{0.5f + n, 0.05f, 0.05f + n, 1.0f} : Rgba{0.6f, 0.8f + n, 0.95f, 1.0f};
}

using ImageFunction = std::function<Rgba(int, int)>;

// The GPU filter's result over the whole image (64 x `height` at `origin`; the step image unless
// `image` is given).
std::vector<Rgba> runGpu(FastBilateralFilterGPU& filter, const Qor::OGL::Context& context, bool colour,
                         Qor::PositionInPixelSpace origin = {0, 0}, ImageFunction image = {}, int height = 48) {
    if (!image) image = [colour](int x, int y) { return stepImage(x, y, colour); };
    GpuChain chain(filter,
                   makeImageGPU(PositionExtentInPixelSpace(origin, {64, height}), ImageGPU::PIXEL_FORMAT_RGBA32F,
                                [&](int x, int y) { return image(x - origin.x, y - origin.y); }),
                   context);
    filter.outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_16F);
    ImageGPU* result = chain.run(rect(float(origin.x), float(origin.y), 64, height));
    std::vector<Rgba> pixels;
    EXPECT_NE(result, nullptr);
    if (result == nullptr) return pixels;
    // Never an image of another size than asked for.
    EXPECT_EQ(result->positionExtent(), PositionExtentInPixelSpace(origin, {64, height}));
    if (result->positionExtent() != PositionExtentInPixelSpace(origin, {64, height})) return pixels;
    const PixelsGPU read(*result);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < 64; ++x) pixels.push_back(read.at(origin.x + x, origin.y + y));
    return pixels;
}

std::vector<Rgba> runCpu(const Qor::OGL::Context&, bool colour, ImageFunction pixels = {},
                         const std::function<void(Qor::FastBilateralFilterCPUNode&)>& configure = {},
                         int height = 48) {
    if (!pixels) pixels = [colour](int x, int y) { return stepImage(x, y, colour); };
    Qor::FastBilateralFilterCPUNode filter;  // the defaults of the GPU node
    dynamic_cast<Qor::Tidewire::Parameter<bool>*>(filter.parameter(Qor::QorString("colorize")))->setValue(colour);
    if (configure) configure(filter);
    ImageCPU image(ImageCPU::PIXEL_FORMAT_RGBA32F, PositionExtentInPixelSpace({0, 0}, {64, height}), {1, 1});
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < 64; ++x) {
            const Rgba p = pixels(x, y);
            storePixel(image, x, y, Qor::float4(p[0], p[1], p[2], p[3]));
        }
    Qor::ImageCPUInput source;
    Qor::ImageCPUOutput sink;
    source.setImageCPUWithNoOwnership(&image);
    Qor::Tidewire::Connect(*source.imageOutput(), *filter.imageInput(0));
    Qor::Tidewire::Connect(*filter.imageOutput(), *sink.imageInput(0));
    Qor::LoomrunController controller;
    for (ImageFilter* f : std::initializer_list<ImageFilter*>{&source, &filter, &sink}) controller.addNode(f);
    controller.setImageSink(sink);
    controller.computeRegions(rect(0, 0, 64, height));
    source.emit();
    controller.process();
    EXPECT_EQ(sink.getImageCPU()->positionExtent(), PositionExtentInPixelSpace({0, 0}, {64, height}));
    std::vector<Rgba> result;
    if (sink.getImageCPU()->positionExtent() == PositionExtentInPixelSpace({0, 0}, {64, height})) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < 64; ++x) {
                const Qor::float4 p = loadPixel(*sink.getImageCPU(), x, y);
                result.push_back({p.x, p.y, p.z, p.w});
            }
    }
    controller.flushGraph();
    controller.removeAllNodes();
    for (ImageFilter* f : std::initializer_list<ImageFilter*>{&source, &filter, &sink}) f->disconnect();
    return result;
}

float maxDifference(const std::vector<Rgba>& a, const std::vector<Rgba>& b) {
    float worst = 0.0f;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        for (size_t c = 0; c < 3; ++c) worst = std::max(worst, std::abs(a[i][c] - b[i][c]));
    return worst;
}

// The step across the edge on row 24, after filtering: a sharp edge keeps most of it.
float edgeContrast(const std::vector<Rgba>& pixels, size_t channel) {
    return std::abs(pixels[24 * 64 + 32][channel] - pixels[24 * 64 + 31][channel]);
}

}  // namespace

TEST_F(FastBilateralFilterGPUTest, GridSizesRegionsAndTheTextureLimit) {
    FastBilateralFilterGPU filter;
    EXPECT_TRUE(filter.willRunInHardware());
    EXPECT_EQ(filter.name(), "ImageFilter");
    EXPECT_EQ(filter.needed(rect(0, 0, 100, 50), "InputImage", {}), rect(-22, -22, 144, 94));
    EXPECT_EQ(filter.changed(rect(0, 0, 100, 50), "InputImage", {}), rect(-22, -22, 144, 94));

    GpuChain chain(filter,
                   makeImageGPU(PositionExtentInPixelSpace({0, 0}, {1000, 800}), ImageGPU::PIXEL_FORMAT_RGBA8,
                                [](int, int) { return Rgba{0.5f, 0.5f, 0.5f, 1.0f}; }),
                   *context_);
    ImageGPU* result = chain.run(rect(0, 0, 1000, 800));
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(filter.gridX(), 108u);
    EXPECT_EQ(filter.gridY(), 88u);
    EXPECT_EQ(filter.gridZ(), 15u);
    EXPECT_EQ(filter.gridX() * filter.gridZ(), 1620u);
    EXPECT_EQ(result->pixelFormat(), ImageGPU::PIXEL_FORMAT_RGBA8);

    // The grid must fit into one texture: gridX * gridZ grows with the width.
    GLint maximum = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maximum);
    filter.rangeSigma()->setValue(0.01f);  // gridZ 109
    const int64_t gx = maximum / 109;      // the widest grid that fits
    const float widest = float((gx - 9) * 10 + 1);
    EXPECT_TRUE(filter.canCreateTextureForRender(rect(0, 0, widest, 100)));
    EXPECT_FALSE(filter.canCreateTextureForRender(rect(0, 0, widest + 10.0f, 100)));
    EXPECT_FALSE(filter.canCreateTextureForRender(rect(0, 0, 100, float(maximum - 8) * 10.0f + 1.0f)));
}

TEST_F(FastBilateralFilterGPUTest, GreyOutputKeepsAlphaAndUniformImagesStay) {
    for (bool colorize : {false, true}) {
        FastBilateralFilterGPU filter;
        filter.colorize()->setValue(colorize);
        const Rgba colour = colorize ? Rgba{0.6f, 0.3f, 0.2f, 0.5f} : Rgba{0.4f, 0.4f, 0.4f, 0.5f};
        GpuChain chain(filter,
                       makeImageGPU(PositionExtentInPixelSpace({0, 0}, {40, 30}), ImageGPU::PIXEL_FORMAT_RGBA32F,
                                    [&](int, int) { return colour; }),
                       *context_);
        filter.outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_16F);
        ImageGPU* result = chain.run(rect(0, 0, 40, 30));
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->pixelFormat(), ImageGPU::PIXEL_FORMAT_RGBA16F);
        const PixelsGPU pixels(*result);
        for (int y = 0; y < 30; y += 3)
            for (int x = 0; x < 40; x += 3) {
                const Rgba p = pixels.at(x, y);
                for (size_t c = 0; c < 3; ++c) ASSERT_NEAR(p[c], colour[c], 0.01f) << colorize << ": " << x << "," << y;
                EXPECT_EQ(p[3], 0.5f);
            }
    }
    // A coloured image in luminance mode comes out grey with its alpha.
    FastBilateralFilterGPU filter;
    const std::vector<Rgba> grey = runGpu(filter, *context_, true);
    for (size_t i = 0; i < grey.size(); i += 7) {
        EXPECT_EQ(grey[i][0], grey[i][1]);
        EXPECT_EQ(grey[i][1], grey[i][2]);
        EXPECT_EQ(grey[i][3], 1.0f);
    }
}

TEST_F(FastBilateralFilterGPUTest, AgreesWithTheCpuGridAndKeepsEdges) {
    for (bool colour : {false, true}) {
        FastBilateralFilterGPU filter;
        filter.colorize()->setValue(colour);
        const std::vector<Rgba> gpu = runGpu(filter, *context_, colour);
        const std::vector<Rgba> cpu = runCpu(*context_, colour);
        ASSERT_EQ(gpu.size(), cpu.size());
        EXPECT_LT(maxDifference(gpu, cpu), 0.04f) << "colorize " << colour;
        // A 21-pixel box blur halves the step; both filters keep nearly all of it.
        const size_t channel = colour ? 2 : 0;
        float box[2] = {0, 0};
        for (int dx = -10; dx <= 10; ++dx)
            for (int side = 0; side < 2; ++side) box[side] += stepImage(31 + side + dx, 24, colour)[channel] / 21.0f;
        const float original = std::abs(stepImage(32, 24, colour)[channel] - stepImage(31, 24, colour)[channel]);
        EXPECT_LT(std::abs(box[1] - box[0]), 0.2f * original);
        EXPECT_GT(edgeContrast(gpu, channel), 0.85f * original) << colour;
        EXPECT_GT(edgeContrast(cpu, channel), 0.85f * original) << colour;
    }
}

// Colours up to 2 (a float image): the grid's range axis spans the image's own values, as on the
// CPU grid; the result is what the CPU grid gives, which writes its result clamped to [0, 1].
// Plateaus on both sides of 1, a ramp across it.
TEST_F(FastBilateralFilterGPUTest, ValuesAboveOneGiveWhatTheCpuGridGives) {
    const ImageFunction images[] = {
        [](int x, int y) {
            const float n = float((x * 37 + y * 91) % 17) / 17.0f * 0.04f;
            const float v = (x < 32 ? 0.3f : 1.8f) + n;
            return Rgba{v, v, v, 1.0f};
        },
        [](int x, int) { return Rgba{2.0f * float(x) / 63.0f, 0.5f, 2.0f - 2.0f * float(x) / 63.0f, 1.0f}; },
        [](int x, int) { return x < 32 ? Rgba{1.6f, 0.4f, 0.1f, 1.0f} : Rgba{0.2f, 0.9f, 1.9f, 1.0f}; },
    };
    for (bool colour : {false, true}) {
        for (std::size_t i = 0; i < std::size(images); ++i) {
            SCOPED_TRACE("colorize " + std::to_string(colour) + ", image " + std::to_string(i));
            FastBilateralFilterGPU filter;
            filter.colorize()->setValue(colour);
            const std::vector<Rgba> gpu = runGpu(filter, *context_, colour, {0, 0}, images[i]);
            const std::vector<Rgba> cpu = runCpu(*context_, colour, images[i]);
            ASSERT_EQ(gpu.size(), cpu.size());
            EXPECT_LT(maxDifference(gpu, cpu), 0.04f);
            // Right in the plateau above 1: 1 on both paths.
            if (i == 0) {
                EXPECT_NEAR(gpu[24 * 64 + 50][0], 1.0f, 1e-3f);
                EXPECT_NEAR(cpu[24 * 64 + 50][0], 1.0f, 1e-3f);
            }
        }
    }
}

// The channel pattern of the tests below, each channel its own, from `low` to `low + span`.
Rgba patternOf(int x, int y, float low, float span) {
    const auto channel = [&](int k) { return low + span * float((x * (37 + k) + y * (91 - 7 * k) + 13 * k) % 23) / 22.0f; };
    return {channel(0), channel(1), channel(2), 1.0f};
}

// Both paths on one 64 x 64 image (spatial sigma 10, range sigma 0.15): the whole image, within
// the grid's own error, what they differ by on the pattern within [0, 1] (at most 0.005).
void expectWhatTheCpuGives(const Qor::OGL::Context& context, bool colour, const ImageFunction& image) {
    FastBilateralFilterGPU filter;
    filter.colorize()->setValue(colour);
    const std::vector<Rgba> gpu = runGpu(filter, context, colour, {0, 0}, image, 64);
    const std::vector<Rgba> cpu = runCpu(context, colour, image, {}, 64);
    ASSERT_EQ(gpu.size(), 64u * 64u);
    ASSERT_EQ(cpu.size(), gpu.size());
    EXPECT_LT(maxDifference(gpu, cpu), 0.006f);
}

// Colours from 0 to 1, 0 to 2 and -1 to 1 in both modes: beyond 0 to 1 the lightness or
// luminance reaches past the range axis's 0 to 1, and the GPU spans the axis over the image's
// own values as the CPU grid does; negative colours convert to Lab as odd functions on both
// paths.
TEST_F(FastBilateralFilterGPUTest, ColoursBeyondZeroToOneGiveWhatTheCpuGridGivesInBothModes) {
    for (const bool colour : {true, false}) {
        for (const auto& [low, span] : {std::pair{0.0f, 1.0f}, std::pair{0.0f, 2.0f}, std::pair{-1.0f, 2.0f}}) {
            SCOPED_TRACE("colorize " + std::to_string(colour) + ", colours from " + std::to_string(low) + " to " +
                         std::to_string(low + span));
            expectWhatTheCpuGives(*context_, colour, [low, span](int x, int y) { return patternOf(x, y, low, span); });
        }
    }
}


// The 64 x 64 pattern scaled by S (in Lab mode from S / 22 on), and noisy plateaus with blocks
// of HDR colours from 1000 to 4000. Luminance mode gives what the CPU gives at any scale, within the grid's error (the CPU
// filters the wide ranges directly); Lab mode does so where its grid fits a texture (the HDR
// colours need some 4000 slices, in rows), and is refused naming the grid's size where it does
// not; colours too bright for the Lab conversion are refused by both paths with one text. Never
// a black or part image as a success.
TEST_F(FastBilateralFilterGPUTest, FloatImagesOfAnyScaleGiveWhatTheCpuGives) {
    const ImageFunction hdr = [](int x, int y) {
        if ((x / 8 + y / 8) % 5 == 0) {
            const float v = 1000.0f + 3000.0f * float((x * 7 + y * 3) % 11) / 10.0f;
            return Rgba{v, v * 0.5f, v * 0.25f, 1.0f};
        }
        const float v = (x < 32 ? 0.2f : 0.8f) + float((x * 37 + y * 91) % 17) / 17.0f * 0.04f;
        return Rgba{v, v * 0.9f, v * 0.8f, 1.0f};
    };
    const std::string gridTooLarge = "the bilateral grid needs a 2D texture of ";
    const std::string tooBright = "the image holds colours too bright for the Lab conversion, the last one at (63, 63)";
    const struct {
        const char* what;
        float scale;  // of the pattern; 0: the HDR image
        bool colour;
        std::string refused;  // the text the GPU is refused with ("" when it runs)
        bool cpuRefused;      // the CPU refuses with the same text
    } cases[] = {
        {"luminance S = 1", 1.0f, false, "", false},
        {"luminance S = 1000", 1000.0f, false, "", false},
        {"luminance S = 1e12", 1e12f, false, "", false},
        {"luminance S = 1e20", 1e20f, false, "", false},
        {"luminance S = 1e30", 1e30f, false, "", false},
        {"luminance HDR", 0.0f, false, "", false},
        {"Lab S = 1", 1.0f, true, "", false},
        {"Lab S = 1000", 1000.0f, true, "", false},
        {"Lab S = 1e12", 1e12f, true, gridTooLarge, false},
        {"Lab S = 1e20", 1e20f, true, tooBright, true},
        {"Lab S = 1e30", 1e30f, true, tooBright, true},
        {"Lab HDR", 0.0f, true, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // In Lab mode no channel of a bright colour is 0: next to channels of millions (after the
        // sRGB decoding) a channel of 0 comes back from the Lab round trip as whatever the last
        // bits of either path's arithmetic make of it, 0 or 1.
        const float scale = c.scale, low = c.colour ? scale / 22.0f : 0.0f;
        const ImageFunction image =
            scale == 0.0f ? hdr : ImageFunction([scale, low](int x, int y) { return patternOf(x, y, low, scale); });
        FastBilateralFilterGPU filter;
        filter.colorize()->setValue(c.colour);
        std::vector<Rgba> gpu, cpu;
        const std::string gpuText = thrownText([&] { gpu = runGpu(filter, *context_, c.colour, {0, 0}, image, 64); });
        const std::string cpuText = thrownText([&] { cpu = runCpu(*context_, c.colour, image, {}, 64); });
        while (glGetError() != GL_NO_ERROR) {
        }
        EXPECT_EQ(gpuText.substr(0, c.refused.size()), c.refused);
        EXPECT_EQ(gpuText.empty(), c.refused.empty()) << gpuText;
        EXPECT_EQ(cpuText, c.cpuRefused ? gpuText : "");
        if (!c.refused.empty()) continue;
        ASSERT_EQ(gpu.size(), 64u * 64u);
        ASSERT_EQ(cpu.size(), gpu.size());
        EXPECT_LT(maxDifference(gpu, cpu), 0.006f);
    }
}

// One +inf or -inf pixel in a 0 to 2 image changes no pixel but its own, on either path: in a
// uniform image every other pixel keeps its colour, and in the pattern both paths agree on
// every pixel; the pixel itself keeps its own value (luminance 1 or 0; in Lab mode its Lab value
// is not a number, which is written as 0).
TEST_F(FastBilateralFilterGPUTest, ANonFinitePixelChangesNoPixelButItsOwn) {
    for (const bool colour : {false, true}) {
        for (const float infinity : {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()}) {
            SCOPED_TRACE(std::string(colour ? "Lab, " : "luminance, ") + std::to_string(infinity));
            const Rgba grey{0.5f, 0.5f, 0.5f, 1.0f};
            const Rgba own = colour || infinity < 0 ? Rgba{0.0f, 0.0f, 0.0f, 1.0f} : Rgba{1.0f, 1.0f, 1.0f, 1.0f};
            const auto withInfinity = [infinity](Rgba p, int x, int y) {
                if (x == 20 && y == 30) p[0] = infinity;
                return p;
            };
            const ImageFunction uniform = [&](int x, int y) { return withInfinity(grey, x, y); };
            const ImageFunction pattern = [&](int x, int y) { return withInfinity(patternOf(x, y, 0.0f, 2.0f), x, y); };
            FastBilateralFilterGPU filter;
            filter.colorize()->setValue(colour);
            const std::vector<Rgba> uniformGpu = runGpu(filter, *context_, colour, {0, 0}, uniform, 64);
            const std::vector<Rgba> uniformCpu = runCpu(*context_, colour, uniform, {}, 64);
            for (const std::vector<Rgba>* result : {&uniformGpu, &uniformCpu}) {
                ASSERT_EQ(result->size(), 64u * 64u);
                for (int i = 0; i < 64 * 64; ++i)
                    for (size_t k = 0; k < 4; ++k)
                        ASSERT_NEAR((*result)[size_t(i)][k], i == 30 * 64 + 20 ? own[k] : grey[k], 0.005f)
                            << (result == &uniformGpu ? "GPU " : "CPU ") << i % 64 << "," << i / 64 << " channel " << k;
            }
            expectWhatTheCpuGives(*context_, colour, pattern);
            const std::vector<Rgba> gpu = runGpu(filter, *context_, colour, {0, 0}, pattern, 64);
            ASSERT_EQ(gpu.size(), 64u * 64u);
            for (size_t k = 0; k < 4; ++k) EXPECT_EQ(gpu[30 * 64 + 20][k], own[k]);
        }
    }
}


// Sigmas outside the intervals the two grid nodes declare, or not numbers, are refused with one
// text on both paths, naming the parameter, its value and its interval: never an image of another
// size (or of NaN) as a success.
TEST_F(FastBilateralFilterGPUTest, SigmasOutsideTheirIntervalsAreRefusedAlikeOnBothPaths) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::string spatial = " lies outside its interval [(0.1, 0.1), (100, 100)]";
    const std::string range = " lies outside its interval [0.01, 1]";
    const struct {
        Qor::float2 spatialSigma;
        float rangeSigma;
        std::string text;
    } cases[] = {
        {{nan, nan}, 0.15f, "Range error: spatialSigma (nan, nan)" + spatial},
        {{-5.0f, -5.0f}, 0.15f, "Range error: spatialSigma (-5, -5)" + spatial},
        {{10.0f, 0.05f}, 0.15f, "Range error: spatialSigma (10, 0.05)" + spatial},
        {{100.5f, 10.0f}, 0.15f, "Range error: spatialSigma (100.5, 10)" + spatial},
        {{10.0f, 10.0f}, 0.0f, "Range error: rangeSigma 0" + range},
        {{10.0f, 10.0f}, nan, "Range error: rangeSigma nan" + range},
        {{10.0f, 10.0f}, -0.5f, "Range error: rangeSigma -0.5" + range},
        {{10.0f, 10.0f}, 1.5f, "Range error: rangeSigma 1.5" + range},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        FastBilateralFilterGPU gpu;
        gpu.spatialSigma()->setValue(c.spatialSigma);
        gpu.rangeSigma()->setValue(c.rangeSigma);
        EXPECT_EQ(thrownText([&] { runGpu(gpu, *context_, false); }), c.text);
        EXPECT_EQ(thrownText([&] {
                      runCpu(*context_, false, {}, [&](Qor::FastBilateralFilterCPUNode& cpu) {
                          cpu.spatialSigma()->setValue(c.spatialSigma);
                          cpu.rangeSigma()->setValue(c.rangeSigma);
                      });
                  }),
                  c.text);
    }
    // At the bounds both paths run and give the whole image, every value a number in [0, 1].
    for (const auto& [spatialSigma, rangeSigma] : {std::pair<Qor::float2, float>{{100.0f, 100.0f}, 1.0f},
                                                   std::pair<Qor::float2, float>{{3.0f, 0.1f}, 0.01f}}) {
        SCOPED_TRACE(std::to_string(spatialSigma.y) + " " + std::to_string(rangeSigma));
        FastBilateralFilterGPU gpu;
        gpu.spatialSigma()->setValue(spatialSigma);
        gpu.rangeSigma()->setValue(rangeSigma);
        const std::vector<Rgba> onGpu = runGpu(gpu, *context_, false);
        const std::vector<Rgba> onCpu = runCpu(*context_, false, {}, [&](Qor::FastBilateralFilterCPUNode& cpu) {
            cpu.spatialSigma()->setValue(spatialSigma);
            cpu.rangeSigma()->setValue(rangeSigma);
        });
        for (const std::vector<Rgba>* result : {&onGpu, &onCpu}) {
            ASSERT_EQ(result->size(), std::size_t(64 * 48));
            for (const Rgba& p : *result)
                for (float v : p) ASSERT_TRUE(v >= 0.0f && v <= 1.0f) << v;
        }
    }
}

// Grids no texture holds are refused before a texture is asked for, naming the texture's size,
// what makes it so and the bound: at the smallest sigmas the nodes declare, a 64 x 64 image needs
// 109 slices of 639 x 639 cells, five rows of them, beyond the texture pool's size; Lab colours
// up to 1e12 need more rows than the driver's limit. Rows beyond the first are bounded by the
// pool's size as the host sets it; one row is not.
TEST_F(FastBilateralFilterGPUTest, AGridNoTextureHoldsIsRefusedNamingItsSize) {
    GLint most = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &most);
    const auto refusal = [](FastBilateralFilterGPU& gpu, const ImageFunction& image, const Qor::OGL::Context& context) {
        GpuChain chain(gpu,
                       makeImageGPU(PositionExtentInPixelSpace({0, 0}, {64, 64}), ImageGPU::PIXEL_FORMAT_RGBA32F,
                                    [&](int x, int y) { return image(x, y); }),
                       context);
        const std::string text = thrownText([&] { chain.run(rect(0, 0, 64, 64)); });
        while (glGetError() != GL_NO_ERROR) {
        }
        return text;
    };
    const ImageFunction step = [](int x, int y) { return stepImage(x, y, false); };
    {
        FastBilateralFilterGPU gpu;
        gpu.spatialSigma()->setValue(Qor::float2(0.1f, 0.1f));
        gpu.rangeSigma()->setValue(0.01f);
        EXPECT_FALSE(gpu.canCreateTextureForRender(rect(0, 0, 64, 64)));
        // 16384 / 639 = 25 slices a row.
        EXPECT_EQ(refusal(gpu, step, *context_),
                  "the bilateral grid needs a 2D texture of " + std::to_string(639 * (most / 639)) + "x" +
                      std::to_string(639 * ((109 + most / 639 - 1) / (most / 639))) +
                      " texels (range values from 0 to 1 at range sigma 0.01, spatial sigma (0.1, 0.1) over 64x64 "
                      "pixels), more than the texture pool's size of 134217728 bytes");
    }
    {
        FastBilateralFilterGPU gpu;
        gpu.colorize()->setValue(true);
        const std::string text =
            refusal(gpu, [](int x, int y) { return patternOf(x, y, 0.0f, 1e12f); }, *context_);
        EXPECT_EQ(text.rfind("the bilateral grid needs a 2D texture of ", 0), 0u) << text;
        EXPECT_NE(text.find("more than the driver's limit of " + std::to_string(most)), std::string::npos) << text;
    }
    // A pool of 1 MiB: the Lab colours up to 1000 (1870 slices of 15 x 15 cells, two rows of
    // 1092) are refused; a grid of one row is not.
    Qor::TexturePool::Instance()->setMaximumPoolSize(1u << 20);
    {
        FastBilateralFilterGPU gpu;
        gpu.colorize()->setValue(true);
        const std::string text =
            refusal(gpu, [](int x, int y) { return patternOf(x, y, 0.0f, 1000.0f); }, *context_);
        EXPECT_NE(text.find("more than the texture pool's size of 1048576 bytes"), std::string::npos) << text;
        FastBilateralFilterGPU grey;
        EXPECT_EQ(refusal(grey, [](int x, int y) { return patternOf(x, y, 0.0f, 1000.0f); }, *context_), "");
        EXPECT_EQ(grey.slicesPerRow(), grey.gridZ());
    }
    Qor::TexturePool::Instance()->setMaximumPoolSize(134217728);
}

TEST_F(FastBilateralFilterGPUTest, BothSliceVariantsAndAnyInputPosition) {
    FastBilateralFilterGPU mixed;
    mixed.colorize()->setValue(true);
    EXPECT_FALSE(mixed.slicesWithHardwareFilter());
    const std::vector<Rgba> reference = runGpu(mixed, *context_, true);
    auto& query = Qor::OGL::ExtensionQuery::Instance();
    query.overrideVendorForContext(context_->handle(), Qor::OGL::ExtensionQuery::VENDOR_NVIDIA);
    {
        FastBilateralFilterGPU hardware;
        EXPECT_TRUE(hardware.slicesWithHardwareFilter());
        hardware.colorize()->setValue(true);
        EXPECT_LT(maxDifference(runGpu(hardware, *context_, true), reference), 0.01f);
    }
    query.overrideVendorForContext(context_->handle(), std::nullopt);
    // The same image placed elsewhere filters to the same pixels.
    FastBilateralFilterGPU moved;
    moved.colorize()->setValue(true);
    EXPECT_LT(maxDifference(runGpu(moved, *context_, true, {20, 10}), reference), 1e-3f);
    EXPECT_LT(maxDifference(runGpu(mixed, *context_, true), reference), 1e-6f);
}

// The range blur over a grid of one cell per slice: 20 slices in one row, and the same in two
// rows of 10 (the taps of a slice step from the end of a row to the start of the next). One cell
// with sums (0.3, 0.6, 0.9) / 1000 of three pixels at slice 10, or 8 in the second layout, so
// that the taps cross the rows; every slice within three gets the quotient, the others 0.
TEST_F(FastBilateralFilterGPUTest, RangeBlurDividesAndLeavesEmptyCellsAtZero) {
    for (const int perRow : {20, 10}) {
        SCOPED_TRACE(std::to_string(perRow) + " slices in a row");
        const int rows = 20 / perRow, filled = perRow == 20 ? 10 : 8;
        std::vector<float> cells(20 * 4, 0.0f);
        cells[size_t(filled) * 4 + 0] = 0.0003f;
        cells[size_t(filled) * 4 + 1] = 0.0006f;
        cells[size_t(filled) * 4 + 2] = 0.0009f;
        cells[size_t(filled) * 4 + 3] = 0.003f;
        Qor::OGL::Texture2D grid(Qor::OGL::Texture::INTERNALFORMAT_RGBA32F_ARB, perRow, rows, false, cells.data());
        Qor::OGL::Texture2D quotient(Qor::OGL::Texture::INTERNALFORMAT_RGBA32F_ARB, perRow, rows, false);
        grid.setFilter(Qor::OGL::Texture::FILTER_NEAREST, Qor::OGL::Texture::FILTER_NEAREST);
        grid.setWrap(Qor::OGL::Texture::WRAP_CLAMP_TO_BORDER, Qor::OGL::Texture::WRAP_CLAMP_TO_BORDER);
        Qor::OGL::Program program;
        program.loadVertexShader(1, &Qor::FastBilateralShaders::kPassThroughVertex, nullptr);
        program.loadFragmentShader(1, &Qor::FastBilateralShaders::kRangeBlurFragment, nullptr);
        program.link(true);
        Qor::OGL::Framebuffer framebuffer;
        framebuffer.bind();
        framebuffer.attach(quotient);
        glViewport(0, 0, perRow, rows);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, perRow, 0, rows, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glBindTexture(GL_TEXTURE_2D, grid.objectID());
        program.enable();
        program.setUniform_Unsafe("gridSizes", 1.0f, 1.0f, 20.0f);
        program.setUniform_Unsafe("slicesPerRow", float(perRow));
        program.setUniform_Unsafe("gridTexture", float(perRow), float(rows));
        program.setUniformSampler2D_Unsafe("input_texture", 0);
        glBegin(GL_QUADS);
        glTexCoord2f(0, 0);
        glVertex2f(0, 0);
        glTexCoord2f(1, 0);
        glVertex2f(float(perRow), 0);
        glTexCoord2f(1, 1);
        glVertex2f(float(perRow), float(rows));
        glTexCoord2f(0, 1);
        glVertex2f(0, float(rows));
        glEnd();
        program.disable();
        std::vector<float> out(20 * 4);
        glReadPixels(0, 0, perRow, rows, GL_RGBA, GL_FLOAT, out.data());
        framebuffer.detach();
        framebuffer.unbind();
        glBindTexture(GL_TEXTURE_2D, 0);
        for (int z = 0; z < 20; ++z) {
            const bool reached = std::abs(z - filled) <= 3;
            EXPECT_NEAR(out[size_t(z) * 4 + 0], reached ? 0.1f : 0.0f, 1e-5f) << z;
            EXPECT_NEAR(out[size_t(z) * 4 + 2], reached ? 0.3f : 0.0f, 1e-5f) << z;
            EXPECT_EQ(out[size_t(z) * 4 + 3], 0.0f);
        }
    }
}

TEST_F(FastBilateralFilterGPUTest, LeavesTheGlStateAsItFoundIt) {
    FastBilateralFilterGPU filter;
    GpuChain chain(filter,
                   makeImageGPU(PositionExtentInPixelSpace({0, 0}, {32, 32}), ImageGPU::PIXEL_FORMAT_RGBA8,
                                [](int x, int) { return Rgba{x < 16 ? 0.1f : 0.9f, 0.5f, 0.5f, 1.0f}; }),
                   *context_);
    glActiveTexture(GL_TEXTURE0);
    glEnable(GL_TEXTURE_2D);
    auto snapshot = [] {
        std::vector<GLint> state = glStateSnapshot();
        GLint value = 0;
        for (GLenum name : {GL_ARRAY_BUFFER_BINDING, GL_PIXEL_PACK_BUFFER_BINDING, GL_BLEND_SRC_RGB, GL_BLEND_DST_RGB}) {
            glGetIntegerv(name, &value);
            state.push_back(value);
        }
        for (GLenum capability : {GL_BLEND, GL_VERTEX_ARRAY, GL_COLOR_ARRAY}) state.push_back(glIsEnabled(capability));
        return state;
    };
    const std::vector<GLint> before = snapshot();
    ASSERT_NE(chain.run(rect(0, 0, 32, 32)), nullptr);
    EXPECT_EQ(snapshot(), before);
    // A run whose grid cannot be made fails; the state is as before all the same.
    chain.controller.flushGraph();
    filter.spatialSigma()->setValue(Qor::float2(0.001f, 0.001f));
    filter.rangeSigma()->setValue(0.001f);
    EXPECT_NE(thrownText([&] { chain.run(rect(0, 0, 32, 32)); }), "");
    while (glGetError() != GL_NO_ERROR) {
    }
    EXPECT_EQ(snapshot(), before);
}

TEST_F(FastBilateralFilterGPUTest, WithoutFloatTexturesItCannotRunInHardware) {
    auto& query = Qor::OGL::ExtensionQuery::Instance();
    for (auto extension : {Qor::OGL::ExtensionQuery::ARB_texture_float, Qor::OGL::ExtensionQuery::ATI_texture_float})
        query.overrideForContext(context_->handle(), extension, false);
    {
        FastBilateralFilterGPU filter;
        EXPECT_FALSE(filter.willRunInHardware());
        EXPECT_EQ(filter.numberOfParameters(), 5u);  // ComputeRegion, OutputPrecisionHint and three of its own
    }
    for (auto extension : {Qor::OGL::ExtensionQuery::ARB_texture_float, Qor::OGL::ExtensionQuery::ATI_texture_float})
        query.overrideForContext(context_->handle(), extension, std::nullopt);
}
