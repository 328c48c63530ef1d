// The bilateral nodes in image graphs: parameters and regions, the simple filter against a
// brute-force bilateral written here, runs in row slices and asynchronous runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "framework/loomrun/controllers/LoomrunController.h"
#include "framework/loomrun/filters/FastBilateralFilterCPUNode.h"
#include "framework/loomrun/filters/SimpleBilateralFilterCPU.h"
#include "framework/loomrun/sources/ImageCPUInput.h"
#include "framework/loomrun/sources/ImageCPUOutput.h"
#include "framework/loomrun/tests/LoomrunTestSupport.h"
#include "framework/tidewire/Connector.h"
#include "framework/tidewire/IntervalParameter.h"

using namespace loomrun_test;
using Qor::float2;
using Qor::float4;
using Qor::ImageCPUInput;
using Qor::ImageCPUOutput;
using Qor::LoomrunController;
using Qor::PositionExtentInPixelSpace;
using Qor::Tidewire::Connect;

namespace {

// Runs the two CPU bilateral nodes on small noise images and checks parameters, regions and
// pixels. Most pixel tests follow one path: noiseImage makes the input, FilterGraph wires source,
// filter and sink and computes the regions, and run returns the sink's pixels row by row. These
// are compared with referenceSimple, with the input, or with another run of the same graph. Sigmas
// have to be set before a FilterGraph is built, because its constructor already sizes the regions
// from them.
class BilateralNodeTest : public LoomrunTest {};

// A pseudo-random value in [0, 1) per pixel and channel.
float noise(int x, int y, int c) {
    // Negative coordinates are fine: the conversion to unsigned and the products wrap modulo 2^32,
    // so a pixel gets the same value in each run.
    uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ uint32_t(c) * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    // The remainder is at most 9999, which keeps the result at or below 0.9999.
    return float(h % 10000u) / 10000.0f;
}

ImageCPU noiseImage(const PositionExtentInPixelSpace& rect) {
    ImageCPU image(ImageCPU::PIXEL_FORMAT_RGBA32F, rect, {1, 1});
    for (int y = rect.position.y; y < rect.position.y + rect.extent.height; ++y)
        for (int x = rect.position.x; x < rect.position.x + rect.extent.width; ++x)
            storePixel(image, x, y, float4(noise(x, y, 0), noise(x, y, 1), noise(x, y, 2), 0.25f + 0.75f * noise(x, y, 3)));
    return image;
}

// CPU source -> filter -> CPU sink, for the world region `roi`.
struct FilterGraph {
    // Neither image nor filter is owned, and both must outlive the graph's runs. The region pass
    // happens here, so an unusable spatial sigma can already raise an error during construction.
    FilterGraph(ImageCPU& image, ImageFilter& filter, const PositionExtentInWorldSpace& roi) {
        source.setImageCPUWithNoOwnership(&image);
        Connect(*source.imageOutput(), *filter.imageInput(0));
        Connect(*filter.imageOutput(), *sink.imageInput(0));
        for (ImageFilter* f : std::initializer_list<ImageFilter*>{&source, &filter, &sink}) controller.addNode(f);
        controller.setImageSink(sink);
        controller.computeRegions(roi);
    }
    // The result's pixels as floats, row by row over its extent; the graph is flushed.
    std::vector<float4> run(bool singleSlice = false, bool async = false) {
        // Can be called repeatedly on one graph: the slice mode is set anew and the source emitted
        // again each time, while the regions stay those of the constructor.
        controller.setSingleThreadMode(singleSlice);
        source.emit();
        if (async) {
            controller.processAsync();
            EXPECT_TRUE(controller.wait(60.0, 0.001));
            controller.checkException();
        } else {
            controller.process();
        }
        std::vector<float4> pixels;
        const ImageCPU* result = sink.getImageCPU();
        // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void.
        // Without an image the test is marked failed and the caller gets an empty vector.
        EXPECT_NE(result, nullptr);
        if (result != nullptr) {
            // Kept for the caller, who needs the origin and width to tell which pixel an index of
            // the returned vector stands for.
            region = result->positionExtent();
            for (int y = region.position.y; y < region.position.y + region.extent.height; ++y)
                for (int x = region.position.x; x < region.position.x + region.extent.width; ++x)
                    pixels.push_back(loadPixel(*result, x, y));
        }
        // Comes after the pixels were copied out, since the result pointer belongs to the sink and
        // must not be used once the graph is flushed.
        controller.flushGraph();
        return pixels;
    }
    ImageCPUInput source;
    ImageCPUOutput sink;
    LoomrunController controller;
    PositionExtentInPixelSpace region;
};

// The windowed bilateral of the simple filter, in double precision: window (2h + 1)^2 with
// h = ceil(2.146 s) / 2, edges clamped, Gaussian spatial and range weights; colour distance is
// the sum of squared differences (so the weight falls with its fourth power), gray distance the
// luminance-weighted absolute difference with the neighbours taken as gray.
float4 referenceSimple(const ImageCPU& image, int x, int y, float s, float r, bool colour) {
    // The integer division rounds the half width down: sigma 0.1 gives ceil(0.2146) / 2 = 0, a
    // window of one pixel; sigma 1 gives 3 / 2 = 1, or 3 x 3; sigma 10 gives 22 / 2 = 11, or 23 x
    // 23. Both sigmas must be above zero, because the exponents below divide by them and 0 / 0
    // would turn the sums into NaN.
    const int h = int(std::ceil(s * 2.146f)) / 2;
    const PositionExtentInPixelSpace e = image.positionExtent();
    // Takes absolute pixel positions and repeats the border: in an image starting at x = -4, a
    // read at -5 returns the pixel at -4.
    auto at = [&](int px, int py) {
        return loadPixel(image, std::clamp(px, e.position.x, e.position.x + e.extent.width - 1),
                         std::clamp(py, e.position.y, e.position.y + e.extent.height - 1));
    };
    const float4 c = at(x, y);
    double acc[3] = {0, 0, 0}, sum = 0;
    for (int dx = -h; dx <= h; ++dx)
        for (int dy = -h; dy <= h; ++dy) {
            // A copy, because the gray branch overwrites it.
            float4 n = at(x + dx, y + dy);
            double dist = 0;
            if (colour) {
                for (int i = 0; i < 3; ++i) dist += double(n[i] - c[i]) * (n[i] - c[i]);
            } else {
                // The distance must be taken before the neighbour is replaced by its gray value
                // below, since it compares the original channels. The three factors add up to 1,
                // so white keeps the luminance 1.
                dist = 0.39 * std::fabs(n[0] - c[0]) + 0.5 * std::fabs(n[1] - c[1]) + 0.11 * std::fabs(n[2] - c[2]);
                const float l = 0.39f * n[0] + 0.5f * n[1] + 0.11f * n[2];
                n = float4(l, l, l, n[3]);
            }
            // With r = 0.3, a difference of 0.3 in one channel gives a colour distance of 0.09 and
            // a range weight of exp(-0.045), about 0.96. The same difference in all three channels
            // gives a gray distance of 0.3 and exp(-0.5), about 0.61.
            const double w = std::exp(-double(dx * dx + dy * dy) / (2.0 * s * s)) * std::exp(-dist * dist / (2.0 * r * r));
            for (int i = 0; i < 3; ++i) acc[i] += w * n[i];
            // The centre pixel has distance 0 and weight 1, so the sum is at least 1 and the
            // division below is defined.
            sum += w;
        }
    // Alpha is not filtered; it comes straight from the centre pixel.
    float4 out(float(acc[0] / sum), float(acc[1] / sum), float(acc[2] / sum), c[3]);
    for (int i = 0; i < 4; ++i) out[i] = std::clamp(out[i], 0.0f, 1.0f);
    return out;
}

}  // namespace

TEST_F(BilateralNodeTest, GridNodeParametersAndRegions) {
    Qor::FastBilateralFilterCPUNode node;
    EXPECT_EQ(node.name(), Qor::QorString("Qor::FastBilateralFilterCPU"));
    EXPECT_EQ(node.spatialSigma()->value(), float2(10, 10));
    EXPECT_EQ(node.rangeSigma()->value(), 0.15f);
    // The bounds are reached through IntervalParameter. The cast gives null for a parameter
    // without an interval, and the assertion then stops the test before the pointer is used.
    const auto* spatial = dynamic_cast<const Qor::Tidewire::IntervalParameter<float2>*>(node.spatialSigma());
    ASSERT_NE(spatial, nullptr);
    EXPECT_EQ(spatial->lowerBound(), float2(0.1f, 0.1f));
    EXPECT_EQ(spatial->upperBound(), float2(100, 100));
    const auto* range = dynamic_cast<const Qor::Tidewire::IntervalParameter<float>*>(node.rangeSigma());
    ASSERT_NE(range, nullptr);
    EXPECT_EQ(range->lowerBound(), 0.01f);
    EXPECT_EQ(range->upperBound(), 1.0f);
    const auto* colorize = dynamic_cast<const Qor::Tidewire::Parameter<bool>*>(node.parameter(Qor::QorString("colorize")));
    ASSERT_NE(colorize, nullptr);
    EXPECT_FALSE(colorize->value());
    EXPECT_EQ(node.getInputTargetPlatform(), Qor::TARGET_PLATFORM_CPU);
    EXPECT_EQ(node.getOutputTargetPlatform(), Qor::TARGET_PLATFORM_CPU);

    // Sigma 10 widens the region by 22 on each side, which fits ceil(2.146 * 10); 1000 becomes
    // 1000 + 2 * 22 = 1044. The changed region grows the same way, because an input pixel
    // influences as far as an output pixel reads.
    EXPECT_EQ(node.needed(rect(0, 0, 1000, 800), "InputImage", {}), rect(-22, -22, 1044, 844));
    EXPECT_EQ(node.changed(rect(0, 0, 1000, 800), "InputImage", {}), rect(-22, -22, 1044, 844));
    // Each axis has its own reach: 0.1 gives 1 and 4 gives ceil(8.584) = 9, so x goes from 5 to 4
    // with width 12, and y from 5 to -4 with height 28.
    node.spatialSigma()->setValue(float2(0.1f, 4.0f));
    EXPECT_EQ(node.needed(rect(5, 5, 10, 10), "InputImage", {}), rect(4, -4, 12, 28));
    // An empty region stays empty instead of growing by the margin.
    EXPECT_EQ(node.needed(PositionExtentInWorldSpace(), "InputImage", {}), PositionExtentInWorldSpace());
}

TEST_F(BilateralNodeTest, ColorizeSwitchesBetweenGrayAndColour) {
    ImageCPU image = noiseImage(PositionExtentInPixelSpace({2, 3}, {30, 20}));
    Qor::FastBilateralFilterCPUNode node;
    auto* colorize = dynamic_cast<Qor::Tidewire::Parameter<bool>*>(node.parameter(Qor::QorString("colorize")));
    ASSERT_NE(colorize, nullptr);
    node.spatialSigma()->setValue(float2(3, 3));
    // Float output keeps the pixels unrounded, so the exact comparisons below are meaningful.
    node.outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_32F);
    FilterGraph graph(image, node, rect(2, 3, 30, 20));
    // True for an empty vector as well, which is why the size, 30 * 20 = 600, is asserted before
    // it is used.
    auto gray = [](const std::vector<float4>& pixels) {
        return std::all_of(pixels.begin(), pixels.end(), [](const float4& p) { return p[0] == p[1] && p[1] == p[2]; });
    };
    const std::vector<float4> first = graph.run();
    ASSERT_EQ(first.size(), 600u);
    EXPECT_TRUE(gray(first));
    // The input's alpha comes through.
    EXPECT_EQ(first[0][3], loadPixel(image, 2, 3)[3]);
    // The switch is changed on the live graph without a new region pass; the next run has to pick
    // it up.
    colorize->setValue(true);
    const std::vector<float4> colour = graph.run();
    EXPECT_FALSE(gray(colour));
    // Switching back must reproduce the first result exactly, so nothing of the colour run may
    // linger in the node.
    colorize->setValue(false);
    EXPECT_EQ(graph.run(), first);
    // An asynchronous run gives the same image.
    EXPECT_EQ(graph.run(false, true), first);
}

TEST_F(BilateralNodeTest, SimpleFilterParameters) {
    Qor::SimpleBilateralFilterCPU node;
    EXPECT_EQ(node.name(), Qor::QorString("Qor::SimpleBilateralFilterCPU"));
    EXPECT_EQ(node.spatialSigma()->value(), 0.1f);
    EXPECT_EQ(node.rangeSigma()->value(), 0.1f);
    const auto* spatial = dynamic_cast<const Qor::Tidewire::IntervalParameter<float>*>(node.spatialSigma());
    ASSERT_NE(spatial, nullptr);
    EXPECT_EQ(spatial->lowerBound(), 0.0f);
    EXPECT_EQ(spatial->upperBound(), 100.0f);
    ASSERT_NE(node.parameter(Qor::QorString("colorize")), nullptr);
    // The order matters as well as the names: parameters are also reached by index, and the node's
    // own follow the two common ones.
    std::vector<std::string> names;
    for (uint64_t i = 0; i < node.numberOfParameters(); ++i) names.push_back(node.parameter(i)->name().c_str());
    EXPECT_EQ(names, (std::vector<std::string>{"ComputeRegion", "OutputPrecisionHint", "spatialSigma", "rangeSigma",
                                               "colorize"}));
    // This node grows the region by the sigma itself, 4 + 2 * 10 = 24, where the grid node adds 22
    // on each side for the same sigma.
    node.spatialSigma()->setValue(10);
    EXPECT_EQ(node.needed(rect(0, 0, 4, 4), "InputImage", {}), rect(-10, -10, 24, 24));
    // Regions are in world units and stay fractional: 4 + 2 * 0.5 = 5.
    node.spatialSigma()->setValue(0.5f);
    EXPECT_EQ(node.changed(rect(0, 0, 4, 4), "InputImage", {}), rect(-0.5f, -0.5f, 5, 5));
}

TEST_F(BilateralNodeTest, SimpleFilterIsTheWindowedBilateral) {
    // The origin is off zero and negative in x. At 13 x 9 pixels the image is smaller than the 23
    // x 23 window of sigma 10, so there each window reaches over an edge.
    ImageCPU image = noiseImage(PositionExtentInPixelSpace({-4, 6}, {13, 9}));
    for (bool colour : {false, true})
        for (float s : {0.1f, 1.0f, 10.0f}) {
            SCOPED_TRACE(testing::Message() << "sigma " << s << (colour ? " colour" : " gray"));
            Qor::SimpleBilateralFilterCPU node;
            node.spatialSigma()->setValue(s);
            node.rangeSigma()->setValue(0.3f);
            dynamic_cast<Qor::Tidewire::Parameter<bool>*>(node.parameter(Qor::QorString("colorize")))->setValue(colour);
            node.outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_32F);
            // The region of the image itself: corner windows reach over the edges.
            FilterGraph graph(image, node, rect(-4, 6, 13, 9));
            // The smallest grain lets even nine rows be split into several slices. The setting is
            // static, not part of this graph, and is not put back here.
            Qor::Tidewire::Controller::setMinimumGrainSize(1);
            const std::vector<float4> sliced = graph.run();
            // Fatal, because the loops below walk the image's rectangle and index the result with
            // i, which only matches when both extents agree.
            ASSERT_EQ(graph.region, image.positionExtent());
            // Mismatches are counted so that a broken configuration reports one failure, not one
            // for each channel of 117 pixels.
            int wrong = 0;
            for (int y = 6, i = 0; y < 15; ++y)
                for (int x = -4; x < 9; ++x, ++i) {
                    const float4 expected = referenceSimple(image, x, y, s, 0.3f, colour);
                    for (int c = 0; c < 4; ++c)
                        if (std::fabs(sliced[i][c] - expected[c]) > 1e-5f) ++wrong;
                    // Gray output has to carry the same value in all three channels exactly,
                    // without the tolerance.
                    if (!colour && !(sliced[i][0] == sliced[i][1] && sliced[i][1] == sliced[i][2])) ++wrong;
                }
            EXPECT_EQ(wrong, 0);
            // Row slices on the task threads give what one slice gives.
            EXPECT_EQ(graph.run(true), sliced);
        }
}

TEST_F(BilateralNodeTest, SimpleFilterReadsAndWritesItsOwnPixelsOffTheOrigin) {
    ImageCPU image = noiseImage(PositionExtentInPixelSpace({5, 7}, {12, 9}));
    Qor::SimpleBilateralFilterCPU node;
    // Sigma 1 reads one pixel around each output pixel, columns 7 to 12 and rows 8 to 12, all
    // inside the input, so edge clamping cannot hide a wrong offset.
    node.spatialSigma()->setValue(1.0f);
    dynamic_cast<Qor::Tidewire::Parameter<bool>*>(node.parameter(Qor::QorString("colorize")))->setValue(true);
    node.outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_32F);
    // An output smaller than the input, inside it.
    FilterGraph graph(image, node, rect(8, 9, 4, 3));
    const std::vector<float4> result = graph.run();
    ASSERT_EQ(graph.region, PositionExtentInPixelSpace({8, 9}, {4, 3}));
    for (int y = 9, i = 0; y < 12; ++y)
        for (int x = 8; x < 12; ++x, ++i) {
            // 0.1 is the node's default range sigma, which this test leaves unset.
            const float4 expected = referenceSimple(image, x, y, 1.0f, 0.1f, true);
            for (int c = 0; c < 4; ++c) EXPECT_NEAR(result[i][c], expected[c], 1e-5f) << x << "," << y;
        }
    // The default spatial sigma grows the region by 0.1 on each side: output pixels beyond the
    // input read its nearest edge pixel.
    Qor::SimpleBilateralFilterCPU wide;
    wide.outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_32F);
    FilterGraph whole(image, wide, infiniteRegion());
    const std::vector<float4> grown = whole.run();
    // Fractional borders round outwards: x from 4.9 to 17.1 becomes 4 to 18, a width of 14, and y
    // from 6.9 to 16.1 becomes 6 to 17, a height of 11.
    ASSERT_EQ(whole.region, PositionExtentInPixelSpace({4, 6}, {14, 11}));
    // The first output pixel is (4, 6), whose nearest input pixel is (5, 7). At sigma 0.1 the
    // window holds one pixel, so the expected value is simply its luminance, compared exactly.
    const float4 corner = loadPixel(image, 5, 7);
    const float l = std::clamp(0.39f * corner[0] + 0.5f * corner[1] + 0.11f * corner[2], 0.0f, 1.0f);
    EXPECT_EQ(grown[0], float4(l, l, l, corner[3]));
}

// Sigmas outside the intervals the simple filter declares, or not numbers, are refused naming the
// parameter and its interval: in the region pass for the spatial sigma (it sizes the input), at
// the run for both; no image comes back.
TEST_F(BilateralNodeTest, SimpleFilterRefusesSigmasOutsideTheirIntervals) {
    ImageCPU image = noiseImage(PositionExtentInPixelSpace({0, 0}, {6, 5}));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float spatial, range;
        std::string text;
    } cases[] = {
        {-5.0f, 0.1f, "Range error: spatialSigma -5 lies outside its interval [0, 100]"},
        {nan, 0.1f, "Range error: spatialSigma nan lies outside its interval [0, 100]"},
        {101.0f, 0.1f, "Range error: spatialSigma 101 lies outside its interval [0, 100]"},
        {1.0f, -0.1f, "Range error: rangeSigma -0.1 lies outside its interval [0, 1]"},
        {1.0f, nan, "Range error: rangeSigma nan lies outside its interval [0, 1]"},
        {1.0f, 1.5f, "Range error: rangeSigma 1.5 lies outside its interval [0, 1]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Qor::SimpleBilateralFilterCPU node;
        // Setting a value outside the interval must not raise anything by itself; the refusal is
        // expected only from the calls below.
        node.spatialSigma()->setValue(c.spatial);
        node.rangeSigma()->setValue(c.range);
        // A case with range sigma 0.1 is one with a bad spatial sigma, which the region pass must
        // refuse. The others have a valid spatial sigma of 1, so no error text is expected here,
        // although their run fails.
        EXPECT_EQ(thrownText([&] { node.needed(rect(0, 0, 4, 4), "InputImage", {}); }),
                  c.range == 0.1f ? c.text : std::string());
        // The graph is built inside the lambda because its constructor runs the region pass, which
        // can refuse the spatial sigma before run is reached.
        EXPECT_EQ(thrownText([&] {
                      FilterGraph graph(image, node, rect(0, 0, 6, 5));
                      graph.run();
                  }),
                  c.text);
    }
}

TEST_F(BilateralNodeTest, ZeroSigmasPassThePixel) {
    ImageCPU image = noiseImage(PositionExtentInPixelSpace({0, 0}, {6, 5}));
    // The first pair shrinks the window to the pixel itself; the second keeps a 3 x 3 window but
    // admits only equal colours. At a corner, four of the nine reads then return the corner pixel,
    // and 4p / 4 gives it back.
    for (auto sigmas : {std::pair<float, float>(0.0f, 0.2f), std::pair<float, float>(1.0f, 0.0f)}) {
        Qor::SimpleBilateralFilterCPU node;
        node.spatialSigma()->setValue(sigmas.first);
        node.rangeSigma()->setValue(sigmas.second);
        // Needed for the comparison with the input, since gray mode would return luminance instead
        // of the pixel's colour.
        dynamic_cast<Qor::Tidewire::Parameter<bool>*>(node.parameter(Qor::QorString("colorize")))->setValue(true);
        node.outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_32F);
        FilterGraph graph(image, node, rect(0, 0, 6, 5));
        const std::vector<float4> result = graph.run();
        // Only neighbours at distance 0 count: the pixel itself, and with a range sigma of 0 the
        // edge pixels repeated beyond the border, whose sum divides back within rounding.
        for (int y = 0, i = 0; y < 5; ++y)
            for (int x = 0; x < 6; ++x, ++i)
                for (int c = 0; c < 4; ++c) EXPECT_NEAR(result[i][c], loadPixel(image, x, y)[c], 1e-6f) << x << "," << y;
    }
}
