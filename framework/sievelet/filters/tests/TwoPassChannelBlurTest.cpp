// The channel blur: the support of a pass, the regions it asks for (with and without the edge
// repeat), and per-channel radii run by client id in a host graph on llvmpipe against a
// separable reference written here (alpha blurred first, the colour premultiplied by it,
// blurred, clamped to alpha and unpremultiplied).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "framework/sievelet/filters/TwoPassChannelBlur.h"
#include "framework/sievelet/filters/tests/CompoundFilterTestSupport.h"

using namespace sievelet_test;
using Qor::float4;
using Qor::ImageFilter;

namespace {

class TwoPassChannelBlurTest : public SieveletStartedTest {};

// A float RGBA canvas over [x0, x0 + w) x [y0, y0 + h); transparent black outside.
struct Canvas {
    int x0 = 0, y0 = 0, w = 0, h = 0;
    std::vector<Pixel> p;
    Canvas(int x0_, int y0_, int w_, int h_) : x0(x0_), y0(y0_), w(w_), h(h_), p(std::size_t(w_ * h_), Pixel{0, 0, 0, 0}) {}
    Pixel at(int x, int y) const {
        if (x < x0 || y < y0 || x >= x0 + w || y >= y0 + h) return {0, 0, 0, 0};
        return p[std::size_t((y - y0) * w + (x - x0))];
    }
    Pixel& ref(int x, int y) { return p[std::size_t((y - y0) * w + (x - x0))]; }
};

// The columns (or rows) [lo, hi] whose pixels a pass may read when edges repeat; all otherwise.
struct Span {
    int lo = -1000000, hi = 1000000;
};

// One pass of the single channel blur: per channel a Gaussian of its own radius, the taps over
// the largest support of the four (those inside the span when edges repeat), normalised per
// channel.
Canvas channelPass(const Canvas& src, const float4& radius, int direction, Span span = {}) {
    double a[4];
    int support = 2;
    for (int c = 0; c < 4; ++c) {
        const double r = radius[c];
        const double sigma = std::clamp(0.541231 * std::sqrt(r) + 0.304012 * r, 0.01, 19.23467);
        a[c] = std::exp(-0.5 / (sigma * sigma));
        support = std::max(support, int(std::ceil(2.5 * sigma)));
    }
    const int dx = direction == 0 ? 1 : 0, dy = 1 - dx;
    Canvas out(src.x0, src.y0, src.w, src.h);
    for (int y = src.y0; y < src.y0 + src.h; ++y)
        for (int x = src.x0; x < src.x0 + src.w; ++x)
            for (int c = 0; c < 4; ++c) {
                double sum = 0, total = 0;
                for (int k = -support; k <= support; ++k) {
                    const int at = direction == 0 ? x + k : y + k;
                    if (at < span.lo || at > span.hi) continue;
                    const double wk = std::pow(a[c], double(k) * k);
                    sum += wk * src.at(x + k * dx, y + k * dy)[std::size_t(c)];
                    total += wk;
                }
                out.ref(x, y)[std::size_t(c)] = float(total != 0 ? sum / total : 0.0);
            }
    return out;
}

// `boundary` (left, top, right, bottom) given: edges repeat within it.
Canvas channelBlurReference(const TestImage& image, const float4& h, const float4& v, int margin,
                            const float4* boundary = nullptr) {
    Span across, down;
    if (boundary != nullptr) {
        across = {int((*boundary)[0]), int((*boundary)[2]) - 1};
        down = {int((*boundary)[1]), int((*boundary)[3]) - 1};
    }
    Canvas in(-margin, -margin, image.width + 2 * margin, image.height + 2 * margin);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) in.ref(x, y) = image.pixels[std::size_t(y * image.width + x)];
    Canvas alpha = channelPass(channelPass(in, float4(0, 0, 0, h.w), 0, across), float4(0, 0, 0, v.w), 1, down);
    for (Pixel& px : alpha.p) px = premultiplied(px);
    Canvas out =
        channelPass(channelPass(alpha, float4(h.x, h.y, h.z, 0), 0, across), float4(v.x, v.y, v.z, 0), 1, down);
    for (Pixel& px : out.p) {
        for (std::size_t c = 0; c < 3; ++c) px[c] = std::clamp(px[c], 0.0f, std::max(px[3], 0.0f));
        px = unpremultiplied(px);
    }
    return out;
}

Qor::PositionExtentInWorldSpace neededOf(Qor::TwoPassChannelBlur& blur, const Qor::PositionExtentInWorldSpace& region) {
    return blur.needed(region, "InputImage", {});
}

}  // namespace

TEST(ChannelBlurSupportTest, LargestComponentAndTheFloorOfTwo) {
    const struct {
        float4 radius;
        float support;
    } rows[] = {{float4(0, 0, 0, 20), 2.5f * (0.541231f * std::sqrt(20.0f) + 0.304012f * 20.0f)},
                {float4(0, 0, 0, 0), 2.0f},
                {float4(0.1f, 0, 0, 0), 2.0f},
                {float4(88, 3, 1, 0), 2.5f * (0.541231f * std::sqrt(88.0f) + 0.304012f * 88.0f)}};
    for (const auto& r : rows) EXPECT_FLOAT_EQ(Qor::channelBlurSupport(r.radius), r.support);
    EXPECT_NEAR(Qor::channelBlurSupport(float4(0, 0, 0, 20)), 21.25f, 0.01f);
}

TEST_F(TwoPassChannelBlurTest, RegionsGrowByTheSupportsAndStayInTheBoundaryWhenEdgesRepeat) {
    FilterPtr filter = createFilter("TLVO Channel Blur");
    auto* blur = dynamic_cast<Qor::TwoPassChannelBlur*>(filter.get());
    ASSERT_NE(blur, nullptr);
    EXPECT_EQ(createFilter("TLVO Channel Blur", false), nullptr);
    EXPECT_STREQ(blur->name().c_str(), "TwoPassChannelBlur");
    const auto region = rect(100, 50, 40, 30);

    setParam(*blur, "HorizontalRadius", float4(0, 0, 0, 20));
    Qor::PositionExtentInWorldSpace r = neededOf(*blur, region);
    const float c = Qor::channelBlurSupport(float4(0, 0, 0, 20));
    EXPECT_FLOAT_EQ(r.position().x, 100 - c);
    EXPECT_FLOAT_EQ(r.extent().width, 40 + 2 * c);
    EXPECT_FLOAT_EQ(r.position().y, 48.0f);
    EXPECT_FLOAT_EQ(r.extent().height, 34.0f);

    // All radii zero: two pixels on both axes; switching the vertical axis off keeps its support.
    setParam(*blur, "HorizontalRadius", float4(0, 0, 0, 0));
    r = neededOf(*blur, region);
    EXPECT_FLOAT_EQ(r.position().x, 98.0f);
    EXPECT_FLOAT_EQ(r.extent().width, 44.0f);
    setParam(*blur, "VerticalRadius", float4(0, 5, 0, 0));
    setParam(*blur, "Blur_Dimensions", 1);
    const float e = Qor::channelBlurSupport(float4(0, 5, 0, 0));
    r = neededOf(*blur, region);
    EXPECT_FLOAT_EQ(r.position().y, 50 - e);

    // Edge repeat: the grown region is clipped to the boundary (0, 0)-(512, 512) ...
    setParam(*blur, "repeatEdgePixels", true);
    r = neededOf(*blur, rect(0, 500, 40, 12));
    EXPECT_FLOAT_EQ(r.position().x, 0.0f);
    EXPECT_FLOAT_EQ(r.position().y, 500 - e);
    EXPECT_FLOAT_EQ(r.position().y + r.extent().height, 512.0f);
    // ... or to the one set.
    setParam(*blur, "boundary", float4(10, 20, 30, 40));
    r = neededOf(*blur, region);
    EXPECT_TRUE(r.isEmpty());
    r = neededOf(*blur, rect(12, 22, 4, 4));
    EXPECT_FLOAT_EQ(r.position().x, 10.0f);
    EXPECT_FLOAT_EQ(r.position().y, 20.0f);
}

TEST_F(TwoPassChannelBlurTest, PerChannelRadiiOnLlvmpipe) {
    FilterPtr filter = createFilter("TLVO Channel Blur");
    ASSERT_NE(filter, nullptr);
    filter->outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_16F);
    const TestImage src = patternImage(24, 14, 3);
    GpuHostRun run(*filter, {{"InputImage", src}}, *context_);

    struct Row {
        const char* what;
        float4 horizontal, vertical;
        int dimensions;
    };
    const Row rows[] = {
        {"zeros return the input", float4(0, 0, 0, 0), float4(0, 0, 0, 0), 0},
        {"alpha only, across", float4(0, 0, 0, 4), float4(0, 0, 0, 0), 0},
        {"one radius per channel", float4(1, 3, 0.5f, 2), float4(2, 0.5f, 4, 1.5f), 0},
        {"horizontal only", float4(2, 0, 1, 3), float4(3, 3, 3, 3), 1},
        {"vertical only", float4(2, 0, 1, 3), float4(1, 0, 2.5f, 2), 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        setParam(*filter, "HorizontalRadius", row.horizontal);
        setParam(*filter, "VerticalRadius", row.vertical);
        setParam(*filter, "Blur_Dimensions", row.dimensions);
        const float4 zero(0, 0, 0, 0);
        const Canvas expected = channelBlurReference(src, row.dimensions == 2 ? zero : row.horizontal,
                                                     row.dimensions == 1 ? zero : row.vertical, 30);
        const Result out = run.run(rect(0, 0, 24, 14));
        expectImage(out, 0, 0, 24, 14, [&](int x, int y) { return expected.at(x, y); }, 2e-3f);
    }

    // A region of interest inside the image.
    {
        setParam(*filter, "HorizontalRadius", float4(1, 0, 2, 4));
        setParam(*filter, "VerticalRadius", float4(0, 1, 0, 3));
        setParam(*filter, "Blur_Dimensions", 0);
        const Canvas expected = channelBlurReference(src, float4(1, 0, 2, 4), float4(0, 1, 0, 3), 30);
        const Result out = run.run(rect(8, 5, 8, 4));
        expectImage(out, 8, 5, 16, 9, [&](int x, int y) { return expected.at(x, y); }, 2e-3f);
    }

    // Edges repeated within the image: taps beyond it do not count, and nothing grows past it.
    setParam(*filter, "HorizontalRadius", float4(2, 1, 3, 2));
    setParam(*filter, "VerticalRadius", float4(1, 2.5f, 0.5f, 1));
    setParam(*filter, "Blur_Dimensions", 0);
    const float4 boundary(0, 0, 24, 14);
    setParam(*filter, "boundary", boundary);
    setParam(*filter, "repeatEdgePixels", true);
    const Canvas expected = channelBlurReference(src, float4(2, 1, 3, 2), float4(1, 2.5f, 0.5f, 1), 30, &boundary);
    const Result out = run.run(rect(-5, -5, 34, 24));
    EXPECT_EQ(out.x0, 0);
    EXPECT_EQ(out.w, 24);
    expectImage(out, 0, 0, 24, 14, [&](int x, int y) { return expected.at(x, y); }, 2e-3f);
}
