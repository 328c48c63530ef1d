// The grid bilateral filter: grid sizes and the choice of path, the blur taps, the range
// statistics, the direct path against a brute-force bilateral written here, the grid path on
// smooth images and step edges, alpha handling and the processing callback.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "framework/loomrun/filters/FastBilateralCPUFilter.h"
#include "framework/loomrun/filters/LabColor.h"
#include "framework/loomrun/tests/LoomrunTestSupport.h"
#include "framework/pixelhost/ImageAccessor.h"

using namespace loomrun_test;
using Qor::float4;
using Qor::ImageCPUReadAccessor;
using Qor::ImageCPUWriteAccessor;
using Qor::PositionExtentInPixelSpace;

namespace {

class FastBilateralCPUFilterTest : public LoomrunTest {};

// The filter with its stages and per-call state open to the tests.
class FilterPeer : public Qor::FastBilateralCPUFilter {
public:
    using FastBilateralCPUFilter::blurGridAxis;
    using FastBilateralCPUFilter::GridAxis;
    using FastBilateralCPUFilter::gridDepth_;
    using FastBilateralCPUFilter::gridHeight_;
    using FastBilateralCPUFilter::gridWidth_;
    using FastBilateralCPUFilter::lumaMin_;
    using FastBilateralCPUFilter::lumaRange_;
    using FastBilateralCPUFilter::takesDirectPath;
};

// Answers true `limit` times, then false.
struct StopAfter {
    int limit;
    int calls = 0;
    static bool call(void* self) {
        auto* s = static_cast<StopAfter*>(self);
        return ++s->calls <= s->limit;
    }
};

using PixelFunction = std::function<float4(int, int)>;

// A float image at `rect` filled by f (absolute coordinates).
std::unique_ptr<ImageCPU> floatImage(const PositionExtentInPixelSpace& rect, const PixelFunction& f) {
    auto image = std::make_unique<ImageCPU>(ImageCPU::PIXEL_FORMAT_RGBA32F, rect, Qor::PixelExtentInWorldSpace(1, 1));
    for (int y = rect.position.y; y < rect.position.y + rect.extent.height; ++y)
        for (int x = rect.position.x; x < rect.position.x + rect.extent.width; ++x) storePixel(*image, x, y, f(x, y));
    return image;
}

float premultipliedLuminance(const float4& c) { return (0.39f * c[0] + 0.5f * c[1] + 0.11f * c[2]) * c[3]; }

// A pseudo-random value in [0, 1) per pixel and channel.
float noise(int x, int y, int c) {
    uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ uint32_t(c) * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return float(h % 10000u) / 10000.0f;
}

// The exact bilateral filter of the premultiplied luminance (or of L, a, b) over the image,
// neighbours outside it left out, as the direct path defines it; then unpremultiplied,
// converted back and limited to [0, 1].
float4 bruteForceBilateral(const ImageCPU& image, int x, int y, float sx, float sy, float sr, bool lab) {
    const int rx = int(std::ceil(sx * 2.146f)), ry = int(std::ceil(sy * 2.146f));
    const Qor::PositionExtentInPixelSpace r = image.positionExtent();
    auto valueAt = [&](int px, int py) {
        float4 c = loadPixel(image, px, py);
        if (!lab) return float4(premultipliedLuminance(c), 0, 0, c[3]);
        c[0] *= c[3], c[1] *= c[3], c[2] *= c[3];
        return Qor::convertRGBToLAB(c);
    };
    const float4 centre = valueAt(x, y);
    double acc[3] = {0, 0, 0}, total = 0;
    for (int dy = -ry; dy <= ry; ++dy)
        for (int dx = -rx; dx <= rx; ++dx) {
            const int nx = x + dx, ny = y + dy;
            if (nx < r.position.x || ny < r.position.y || nx >= r.position.x + r.extent.width ||
                ny >= r.position.y + r.extent.height)
                continue;
            const float4 q = valueAt(nx, ny);
            const double d = double(centre[0]) - q[0];
            const double w = std::exp(-double(dx * dx + dy * dy) / (2.0 * sx * sy)) * std::exp(-d * d / (2.0 * sr * sr));
            for (int c = 0; c < 3; ++c) acc[c] += w * q[c];
            total += w;
        }
    float4 out;
    const float alpha = centre[3];
    if (!lab) {
        float g = float(acc[0] / total);
        if (alpha != 0.0f) g /= alpha;
        out = float4(g, g, g, alpha);
    } else {
        out = Qor::convertLABToRGB(float4(float(acc[0] / total), float(acc[1] / total), float(acc[2] / total), alpha));
        if (alpha != 0.0f)
            for (int c = 0; c < 3; ++c) out[c] /= alpha;
    }
    for (int c = 0; c < 4; ++c) out[c] = std::clamp(out[c], 0.0f, 1.0f);
    return out;
}

// Runs the filter from `input` into a new float image of the same rectangle.
struct FilterRun {
    FilterRun(const ImageCPU& input, float sr, float sx, float sy, bool lab, FilterPeer& filter)
        : output(floatImage(input.positionExtent(), [](int, int) { return float4(-1.0f); })) {
        ImageCPUReadAccessor reader(input);
        ImageCPUWriteAccessor writer(*output);
        completed = filter.applyFilter(&reader, &writer, sr, sx, sy, lab);
    }
    float4 at(int x, int y) const { return loadPixel(*output, x, y); }
    std::unique_ptr<ImageCPU> output;
    bool completed;
};

}  // namespace

TEST_F(FastBilateralCPUFilterTest, GridSizesChooseThePath) {
    // 1000 x 800 pixels whose luminances span 0 to 1, with the node's default sigmas; stopped
    // once the working image is made, before anything is written.
    {
        ImageCPU image(ImageCPU::PIXEL_FORMAT_RGBA8, PositionExtentInPixelSpace({0, 0}, {1000, 800}), {1, 1});
        for (int y = 0; y < 800; ++y)
            for (int x = 0; x < 1000; ++x)
                for (int c = 0; c < 4; ++c) image.pixels()[(std::size_t(y) * 1000 + x) * 4 + c] = c == 3 ? 255 : uint8_t(x * 255 / 999);
        ImageCPU output(ImageCPU::PIXEL_FORMAT_RGBA8, image.positionExtent(), {1, 1});
        output.initializeToTransparentBlack();
        FilterPeer filter;
        StopAfter stop{800};
        filter.registerProcessingCallback(&StopAfter::call, &stop);
        ImageCPUReadAccessor reader(image);
        ImageCPUWriteAccessor writer(output);
        EXPECT_FALSE(filter.applyFilter(&reader, &writer, 0.15f, 10.0f, 10.0f, false));
        EXPECT_EQ(filter.gridWidth_, 107u);
        EXPECT_EQ(filter.gridHeight_, 87u);
        EXPECT_EQ(filter.gridDepth_, 14u);
        EXPECT_EQ(filter.lumaMin_, 0.0f);
        EXPECT_EQ(filter.lumaRange_, 1.0f);
        EXPECT_FALSE(filter.takesDirectPath());
        EXPECT_EQ(stop.calls, 801);
        EXPECT_TRUE(std::all_of(output.pixels(), output.pixels() + output.byteSize(), [](uint8_t b) { return b == 0; }));
    }
    // 6000 wide: 607 x 14 cells in a grid row are more than 8192.
    {
        const auto image = floatImage(PositionExtentInPixelSpace({0, 0}, {6000, 1}),
                                      [](int x, int) { return float4(x / 5999.0f, x / 5999.0f, x / 5999.0f, 1.0f); });
        FilterPeer filter;
        StopAfter stop{1};
        filter.registerProcessingCallback(&StopAfter::call, &stop);
        const FilterRun run(*image, 0.15f, 10.0f, 10.0f, false, filter);
        EXPECT_FALSE(run.completed);
        EXPECT_EQ(filter.gridWidth_, 607u);
        EXPECT_EQ(filter.gridDepth_, 14u);
        EXPECT_TRUE(filter.takesDirectPath());
    }
}

TEST_F(FastBilateralCPUFilterTest, BlurTapsOfALineOfEightCells) {
    const float w1 = 0.60653067f, w2 = 0.13533528f, w3 = 0.011108996f;
    FilterPeer filter;
    filter.gridWidth_ = 8;
    filter.gridHeight_ = 1;
    filter.gridDepth_ = 1;
    for (int lit : {0, 7}) {
        const PositionExtentInPixelSpace line({0, 0}, {8, 1});
        auto source = std::make_shared<ImageCPU>(ImageCPU::PIXEL_FORMAT_LUMINANCE_ALPHA32F, line, Qor::PixelExtentInWorldSpace(1, 1));
        auto target = std::make_shared<ImageCPU>(ImageCPU::PIXEL_FORMAT_LUMINANCE_ALPHA32F, line, Qor::PixelExtentInWorldSpace(1, 1));
        source->initializeToTransparentBlack();
        source->pixels_LuminanceAlpha32F()[lit] = {1.0f, 1.0f};
        filter.blurGridAxis(source, target, {1, 0}, {1, 0}, {8, 1}, Qor::float3(w1, w2, w3));
        std::vector<float> values, weights;
        for (int i = 0; i < 8; ++i) {
            values.push_back(target->pixels_LuminanceAlpha32F()[i].l);
            weights.push_back(target->pixels_LuminanceAlpha32F()[i].a);
        }
        std::vector<float> expected = {1, w1, w2, w3, 0, 0, 0, 0};
        if (lit == 7) std::reverse(expected.begin(), expected.end());
        EXPECT_EQ(values, expected);
        EXPECT_EQ(weights, expected);
    }
}

TEST_F(FastBilateralCPUFilterTest, RangeStatistics) {
    FilterPeer filter;
    // Inside [0, 1], however narrow: 0 and 1.
    auto narrow = floatImage(PositionExtentInPixelSpace({0, 0}, {12, 10}),
                             [](int x, int y) { float v = 0.4f + 0.1f * noise(x, y, 0); return float4(v, v, v, 1); });
    EXPECT_TRUE(FilterRun(*narrow, 0.15f, 2, 2, false, filter).completed);
    EXPECT_EQ(filter.lumaMin_, 0.0f);
    EXPECT_EQ(filter.lumaRange_, 1.0f);
    // 0.2 to 1.5: the span itself.
    auto wide = floatImage(PositionExtentInPixelSpace({0, 0}, {14, 10}),
                           [](int x, int) { float v = 0.2f + 0.1f * float(x); return float4(v, v, v, 1); });
    EXPECT_TRUE(FilterRun(*wide, 0.15f, 2, 2, false, filter).completed);
    EXPECT_NEAR(filter.lumaMin_, 0.2f, 1e-6);
    EXPECT_NEAR(filter.lumaRange_, 1.3f, 1e-6);
    // The same luminance everywhere, above 1: no span for the grid, so the direct path runs.
    auto flat = floatImage(PositionExtentInPixelSpace({0, 0}, {9, 9}), [](int, int) { return float4(2, 2, 2, 1); });
    const FilterRun flatRun(*flat, 0.15f, 2, 2, false, filter);
    EXPECT_EQ(filter.lumaRange_, 0.0f);
    EXPECT_TRUE(filter.takesDirectPath());
    EXPECT_EQ(flatRun.at(4, 4), float4(1, 1, 1, 1));
    // A value that is not a number stays off the grid, which the others take: that pixel keeps
    // its own value (NaN, written as 0), every other one is filtered as without it.
    auto broken = floatImage(PositionExtentInPixelSpace({0, 0}, {9, 9}),
                             [](int x, int y) { return x == 3 && y == 3 ? float4(std::nanf(""), 0, 0, 1) : float4(0.5f, 0.5f, 0.5f, 1); });
    const FilterRun brokenRun(*broken, 0.15f, 2, 2, false, filter);
    EXPECT_TRUE(brokenRun.completed);
    EXPECT_FALSE(filter.takesDirectPath());
    EXPECT_EQ(filter.lumaMin_, 0.0f);
    EXPECT_EQ(filter.lumaRange_, 1.0f);
    EXPECT_EQ(brokenRun.at(3, 3), float4(0, 0, 0, 1));
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 9; ++x)
            if (x != 3 || y != 3) {
                ASSERT_NEAR(brokenRun.at(x, y)[0], 0.5f, 1e-5f) << x << "," << y;
            }
}

TEST_F(FastBilateralCPUFilterTest, DirectPathIsTheExactBilateral) {
    struct Case {
        int width;
        float spatialSigma;
        bool lab;
    };
    for (const Case c : {Case{1200, 1.0f, false}, Case{1500, 2.5f, false}, Case{1200, 1.0f, true}}) {
        SCOPED_TRACE(c.spatialSigma);
        auto image = floatImage(PositionExtentInPixelSpace({-7, 3}, {c.width, 4}), [](int x, int y) {
            return float4(noise(x, y, 0), noise(x, y, 1), noise(x, y, 2), x % 5 == 0 ? 0.5f : 1.0f);
        });
        FilterPeer filter;
        const FilterRun run(*image, 0.1f, c.spatialSigma, c.spatialSigma, c.lab, filter);
        ASSERT_TRUE(run.completed);
        ASSERT_TRUE(filter.takesDirectPath());
        int wrong = 0;
        for (int y = 3; y < 7; ++y)
            for (int x = -7; x < 40; ++x) {
                const float4 expected = bruteForceBilateral(*image, x, y, c.spatialSigma, c.spatialSigma, 0.1f, c.lab);
                const float4 actual = run.at(x, y);
                for (int ch = 0; ch < 4; ++ch)
                    if (std::fabs(actual[ch] - expected[ch]) > 2e-4f) ++wrong;
            }
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(FastBilateralCPUFilterTest, SmallSigmasCopy) {
    // 400 pixels wide: with a spatial sigma of 0.4 the grid would be too large.
    auto image = floatImage(PositionExtentInPixelSpace({0, 0}, {400, 3}),
                            [](int x, int y) { return float4(noise(x, y, 0), noise(x, y, 1), noise(x, y, 2), 1.0f); });
    FilterPeer filter;
    for (bool lab : {false, true}) {
        // A range sigma of 0.05; and a spatial sigma whose radius is 1.
        for (auto sigmas : {std::pair<float, float>(0.05f, 5.0f), std::pair<float, float>(0.2f, 0.4f)}) {
            const FilterRun run(*image, sigmas.first, sigmas.second, sigmas.second, lab, filter);
            ASSERT_TRUE(filter.takesDirectPath());
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < 400; ++x) {
                    const float4 in = loadPixel(*image, x, y);
                    float4 expected;
                    if (lab) {
                        expected = Qor::convertLABToRGB(Qor::convertRGBToLAB(in));
                    } else {
                        const float g = premultipliedLuminance(in);
                        expected = float4(g, g, g, 1);
                    }
                    for (int c = 0; c < 4; ++c) expected[c] = std::clamp(expected[c], 0.0f, 1.0f);
                    const float4 actual = run.at(x, y);
                    for (int c = 0; c < 4; ++c) ASSERT_NEAR(actual[c], expected[c], 1e-6) << x << "," << y;
                }
        }
    }
}

TEST_F(FastBilateralCPUFilterTest, UniformImagesComeBackUnchanged) {
    const float4 colour(0.6f, 0.4f, 0.2f, 1.0f);
    auto image = floatImage(PositionExtentInPixelSpace({5, -4}, {40, 30}), [&](int, int) { return colour; });
    FilterPeer filter;
    const FilterRun gray(*image, 0.15f, 5, 5, false, filter);
    EXPECT_FALSE(filter.takesDirectPath());
    const float luminance = premultipliedLuminance(colour);
    const FilterRun lab(*image, 0.15f, 5, 5, true, filter);
    EXPECT_FALSE(filter.takesDirectPath());
    const float4 labColour = Qor::convertLABToRGB(Qor::convertRGBToLAB(colour));
    for (int y = -4; y < 26; ++y)
        for (int x = 5; x < 45; ++x) {
            const float4 g = gray.at(x, y), c = lab.at(x, y);
            for (int ch = 0; ch < 3; ++ch) {
                ASSERT_NEAR(g[ch], luminance, 1e-5) << x << "," << y;
                ASSERT_NEAR(c[ch], labColour[ch], 1e-5) << x << "," << y;
            }
            ASSERT_EQ(g[3], 1.0f);
            ASSERT_EQ(c[3], 1.0f);
        }
}

// Pixels whose values are not numbers (+inf, -inf, NaN) in a uniform image, on the grid path and
// on the direct path (an image too wide for the grid), in both modes: every other pixel keeps
// the image's colour, and each of them keeps its own value, as the writer limits it (+inf in
// luminance gives 1; -inf, NaN and every Lab value that is not a number give 0).
TEST_F(FastBilateralCPUFilterTest, ANonFinitePixelChangesNoPixelButItsOwnOnEitherPath) {
    const float inf = std::numeric_limits<float>::infinity();
    const float4 colour(0.6f, 0.4f, 0.2f, 1.0f);
    for (const int width : {40, 1200}) {
        for (const bool lab : {false, true}) {
            SCOPED_TRACE(std::to_string(width) + (lab ? " Lab" : " luminance"));
            const auto special = [&](int x, int y) -> std::optional<float4> {
                if (y != 2) return std::nullopt;
                if (x == 10) return float4(inf, 0.4f, 0.2f, 1.0f);
                if (x == 20) return float4(-inf, 0.4f, 0.2f, 1.0f);
                if (x == 30) return float4(std::nanf(""), 0.4f, 0.2f, 1.0f);
                return std::nullopt;
            };
            auto image = floatImage(PositionExtentInPixelSpace({0, 0}, {width, 6}),
                                    [&](int x, int y) { return special(x, y).value_or(colour); });
            FilterPeer filter;
            const FilterRun run(*image, 0.15f, 2, 2, lab, filter);
            ASSERT_TRUE(run.completed);
            EXPECT_EQ(filter.takesDirectPath(), width > 1000);
            const float luminance = premultipliedLuminance(colour);
            const float4 expected = lab ? Qor::convertLABToRGB(Qor::convertRGBToLAB(colour))
                                        : float4(luminance, luminance, luminance, 1.0f);
            for (int y = 0; y < 6; ++y)
                for (int x = 0; x < width; ++x) {
                    float4 want = expected;
                    if (special(x, y)) want = !lab && x == 10 ? float4(1, 1, 1, 1) : float4(0, 0, 0, 1);
                    for (int ch = 0; ch < 4; ++ch) ASSERT_NEAR(run.at(x, y)[ch], want[ch], 1e-5) << x << "," << y;
                }
        }
    }
}

TEST_F(FastBilateralCPUFilterTest, TransparentPixelsAreWrittenWithoutTheDivision) {
    const float4 colour(0.6f, 0.4f, 0.2f, 1.0f);
    auto image = floatImage(PositionExtentInPixelSpace({0, 0}, {16, 16}), [&](int x, int y) {
        return x == 8 && y == 8 ? float4(0.6f, 0.4f, 0.2f, 0.0f) : colour;
    });
    FilterPeer filter;
    const FilterRun run(*image, 0.15f, 3, 3, false, filter);
    ASSERT_FALSE(filter.takesDirectPath());
    const float4 hole = run.at(8, 8);
    // The filtered premultiplied luminance itself: some of the neighbours leaks in across the
    // range axis; divided by alpha 0 it would have been limited to 1.
    EXPECT_EQ(hole[3], 0.0f);
    EXPECT_GT(hole[0], 0.0f);
    EXPECT_LT(hole[0], 0.3f);
    EXPECT_EQ(hole[0], hole[1]);
    EXPECT_NEAR(run.at(2, 2)[0], premultipliedLuminance(colour), 1e-3);
}

TEST_F(FastBilateralCPUFilterTest, GridPathFollowsSmoothImagesAndKeepsEdges) {
    // A smooth image: close to the exact bilateral away from the borders.
    auto smooth = floatImage(PositionExtentInPixelSpace({0, 0}, {48, 40}), [](int x, int y) {
        const float v = 0.2f + 0.5f * float(x) / 48.0f + 0.1f * std::sin(float(y) / 9.0f);
        return float4(v, v, v, 1.0f);
    });
    FilterPeer filter;
    const FilterRun run(*smooth, 0.2f, 3, 3, false, filter);
    ASSERT_FALSE(filter.takesDirectPath());
    float worst = 0.0f;
    for (int y = 8; y < 32; ++y)
        for (int x = 8; x < 40; ++x)
            worst = std::max(worst, std::fabs(run.at(x, y)[0] - bruteForceBilateral(*smooth, x, y, 3, 3, 0.2f, false)[0]));
    EXPECT_LT(worst, 0.01f);

    // A step edge stays a step, where a box blur of the filter's width smears it.
    auto step = floatImage(PositionExtentInPixelSpace({0, 0}, {64, 32}), [](int x, int) {
        const float v = x < 32 ? 0.2f : 0.8f;
        return float4(v, v, v, 1.0f);
    });
    const FilterRun edge(*step, 0.1f, 4, 4, false, filter);
    ASSERT_FALSE(filter.takesDirectPath());
    const int radius = int(std::ceil(4 * 2.146f));
    auto box = [&](int x) {
        float sum = 0.0f;
        for (int dx = -radius; dx <= radius; ++dx) sum += loadPixel(*step, x + dx, 16)[0];
        return sum / float(2 * radius + 1);
    };
    EXPECT_LT(box(32) - box(31), 0.1f);
    EXPECT_NEAR(edge.at(31, 16)[0], 0.2f, 1e-3);
    EXPECT_NEAR(edge.at(32, 16)[0], 0.8f, 1e-3);
}

TEST_F(FastBilateralCPUFilterTest, CallbackStopsTheCall) {
    auto image = floatImage(PositionExtentInPixelSpace({0, 0}, {16, 12}),
                            [](int x, int y) { return float4(noise(x, y, 0), noise(x, y, 1), noise(x, y, 2), 1.0f); });
    for (bool lab : {false, true}) {
        FilterPeer filter;
        StopAfter stop{0};
        filter.registerProcessingCallback(&StopAfter::call, &stop);
        FilterPeer copy(filter);
        const FilterRun run(*image, 0.15f, 3, 3, lab, filter);
        EXPECT_FALSE(run.completed);
        EXPECT_EQ(stop.calls, 1);
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 16; ++x) ASSERT_EQ(run.at(x, y), float4(-1.0f));
        // A copy keeps the callback; resetting it lets the call run to the end.
        EXPECT_FALSE(FilterRun(*image, 0.15f, 3, 3, lab, copy).completed);
        copy.resetProcessingCallback();
        EXPECT_TRUE(FilterRun(*image, 0.15f, 3, 3, lab, copy).completed);
    }
    // An empty write region: nothing to do.
    ImageCPU empty(ImageCPU::PIXEL_FORMAT_RGBA32F, PositionExtentInPixelSpace({0, 0}, {0, 0}), {1, 1});
    FilterPeer filter;
    EXPECT_TRUE(FilterRun(empty, 0.15f, 3, 3, false, filter).completed);
    EXPECT_EQ(std::string(HaltBilateralException().what()),
              "HaltBilateralException exception.  This should not be exposed to any clients");
}
