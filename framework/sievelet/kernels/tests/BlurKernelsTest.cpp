// The blur kernels of the library through the kernel-check harness: each row runs on llvmpipe
// and on the CPU against a plain C++ loop written from the kernel's formulas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "framework/sievelet/tests/KernelCheckHarness.h"

using namespace sievelet_test;

namespace {

constexpr int kW = 24, kH = 7;

Pixel add(Pixel a, const Pixel& b, float w) {
    for (std::size_t k = 0; k < 4; ++k) a[k] += w * b[k];
    return a;
}

Pixel unpremultiplied(Pixel p) {
    if (p[3] != 0.0f)
        for (std::size_t k = 0; k < 3; ++k) p[k] /= p[3];
    return p;
}

// The one-directional Gaussian: sigma from the radius, support, forward-quotient weights.
Pixel singleBlur(const TestImage& src, float x, float y, float radius, int direction, bool unpremultiply) {
    double sigma = 0.5412309984495576 * std::sqrt(double(radius)) + 0.30401179571822373 * double(radius);
    sigma = std::clamp(sigma, 0.01, 19.20755);
    const double a = std::exp(-0.5 / (sigma * sigma));
    const int support = std::max(2, int(std::ceil(2.5 * sigma)));
    double total = 0.5;
    for (int k = 1; k <= support; ++k) total += std::pow(a, double(k * k));
    const double c = 0.5 / total;
    const float dx = direction == 0 ? 1.0f : 0.0f, dy = direction == 0 ? 0.0f : 1.0f;
    Pixel sum = add({0, 0, 0, 0}, src.nearest(x, y), float(c));
    for (int k = 1; k <= std::min(support, 49); ++k) {
        const float w = float(c * std::pow(a, double(k * k)));
        sum = add(sum, src.nearest(x + float(k) * dx, y + float(k) * dy), w);
        sum = add(sum, src.nearest(x - float(k) * dx, y - float(k) * dy), w);
    }
    return unpremultiply ? unpremultiplied(sum) : sum;
}

class BlurKernelsTest : public KernelCheckTest {};

TEST_F(BlurKernelsTest, SingleBlur) {
    const TestImage src = patternImage(kW, kH, 1);
    auto row = [&](const std::string& what, float radius, int direction, bool unpremultiply) {
        return KernelCase{what,
                          "TLVO Qor SingleBlur",
                          {param("radius", radius), param("direction", direction),
                           param("doUnpremultiply", unpremultiply)},
                          {{"src", src}},
                          [=](const Inputs& in, float x, float y) {
                              return singleBlur(in.at("src"), x, y, radius, direction, unpremultiply);
                          }};
    };
    checkAll({row("radius 0 returns the input", 0.0f, 0, false),
              row("radius 3 horizontally", 3.0f, 0, false),
              row("radius 3 vertically", 3.0f, 1, false),
              row("radius 5, direction 7 is vertical, unpremultiplied", 5.0f, 7, true),
              row("radius 100: sigma pegged, 49 taps each side", 100.0f, 0, false)});
}

// Radius 0: the neighbour weights underflow and the output is the input exactly as sampled.
TEST_F(BlurKernelsTest, SingleBlurAtRadiusZeroIsTheInput) {
    const TestImage src = patternImage(kW, kH, 2);
    checkAll({KernelCase{"radius 0",
                         "TLVO Qor SingleBlur",
                         {param("radius", 0.0f), param("direction", 0)},
                         {{"src", src}},
                         [](const Inputs& in, float x, float y) { return in.at("src").nearest(x, y); }}});
}


// ---- Simple1DGaussBlur ----------------------------------------------------------------------

Pixel simple1DGauss(const TestImage& src, float x, float y, float radius, int direction) {
    Pixel sum{0, 0, 0, 0};
    double total = 0.0;
    for (int i = 0; i <= 100; ++i) {
        const double loc = std::fabs(i - 50.5) / (double(radius) + 1.0);
        const double w = std::clamp(1.0 - 1.102 * (1.0 - std::exp(-2.378 * loc * loc)), 0.0, 1.0);
        const float o = float(i) - 50.5f;
        sum = add(sum, direction == 0 ? src.nearest(x + o, y) : src.nearest(x, y + o), float(w));
        total += w;
    }
    for (float& v : sum) v = float(v / total);
    return sum;
}

TEST_F(BlurKernelsTest, Simple1DGaussBlur) {
    const TestImage src = patternImage(kW, kH, 3);
    auto row = [&](const std::string& what, float radius, int direction) {
        return KernelCase{what, "Qor Simple 1D Gauss Blur", {param("radius", radius), param("direction", direction)},
                          {{"src", src}}, [=](const Inputs& in, float x, float y) {
                              return simple1DGauss(in.at("src"), x, y, radius, direction);
                          }};
    };
    checkAll({row("radius 0", 0.0f, 0), row("radius 2.5 horizontally", 2.5f, 0), row("radius 4 vertically", 4.0f, 1)});
}

// ---- SingleBoxBlur --------------------------------------------------------------------------

// Tap weights k = 0..support of `iterations` boxes of width 2 r + 1 convolved (iterations 1 to
// 4), by direct discrete convolution; the Gaussian of equal variance for five or more.
std::vector<double> boxWeights(int iteration, float radius) {
    int r = int(radius + 0.5f);
    if (iteration >= 5) {
        const double sigma = std::min(std::sqrt(iteration / 3.0) * (double(radius) + 0.5), 100.0 / 2.146);
        const int support = int(std::ceil(2.146 * sigma));
        std::vector<double> w;
        for (int k = 0; k <= support; ++k) w.push_back(std::exp(-0.5 * k * k / (sigma * sigma)));
        return w;
    }
    const int n = std::max(iteration, 1);
    r = std::min(r, n == 1 ? 100 : n == 2 ? 50 : 25);
    std::vector<double> kernel{1.0};
    for (int b = 0; b < n; ++b) {
        std::vector<double> next(kernel.size() + std::size_t(2 * r), 0.0);
        for (std::size_t i = 0; i < kernel.size(); ++i)
            for (int j = 0; j <= 2 * r; ++j) next[i + std::size_t(j)] += kernel[i] / (2 * r + 1);
        kernel = next;
    }
    const std::size_t centre = kernel.size() / 2;
    return std::vector<double>(kernel.begin() + std::ptrdiff_t(centre), kernel.end());
}

struct Box {
    float l = -1e30f, t = -1e30f, r = 1e30f, b = 1e30f;
    bool inside(float x, float y) const { return l <= x && t <= y && x <= r && y <= b; }
};

// A masked symmetric blur: the centre always in the colour sum, every weight counted only
// inside the box; divided by the weights used (the weighted sum stays where none is).
Pixel maskedBlur(const TestImage& src, float x, float y, const std::vector<double>& w, int direction, const Box& box,
                 bool centreMasked) {
    const float dx = direction == 0 ? 1.0f : 0.0f, dy = 1.0f - dx;
    const bool centreIn = box.inside(x, y);
    Pixel sum = add({0, 0, 0, 0}, src.nearest(x, y), float(centreMasked && !centreIn ? 0.0 : w[0]));
    double total = centreIn ? w[0] : 0.0;
    for (std::size_t k = 1; k < w.size(); ++k)
        for (float s : {1.0f, -1.0f}) {
            const float px = x + s * float(k) * dx, py = y + s * float(k) * dy;
            if (!box.inside(px, py)) continue;
            sum = add(sum, src.nearest(px, py), float(w[k]));
            total += w[k];
        }
    if (total != 0.0)
        for (float& v : sum) v = float(v / total);
    return sum;
}

TEST_F(BlurKernelsTest, SingleBoxBlur) {
    const TestImage src = patternImage(kW, kH, 4);
    auto row = [&](const std::string& what, int iteration, float radius, int direction, bool repeat,
                   Qor::float4 boundary = Qor::float4(0, 0, 512, 512)) {
        Box box;
        if (repeat) box = Box{boundary[0] + 0.5f, boundary[1] + 0.5f, boundary[2] - 0.5f, boundary[3] - 0.5f};
        return KernelCase{what, "TLVO Qor SingleBoxBlur",
                          {param("iteration", iteration), param("radius", radius), param("direction", direction),
                           param("repeatEdgePixels", repeat), param("boundary", boundary)},
                          {{"src", src}}, [=](const Inputs& in, float x, float y) {
                              return maskedBlur(in.at("src"), x, y, boxWeights(iteration, radius), direction, box, false);
                          }};
    };
    checkAll({row("box", 1, 1.0f, 0, false), row("tent", 2, 2.0f, 0, false), row("quadratic", 3, 2.0f, 1, false),
              row("cubic", 4, 1.6f, 0, false), row("Gaussian of five boxes", 5, 2.0f, 0, false),
              row("Gaussian beyond the first 50 taps", 25, 12.0f, 0, false),
              row("box beyond the first 50 taps", 1, 60.0f, 0, false),
              row("masked at the layer's left edge", 1, 2.0f, 0, true, Qor::float4(4, 0, 20, 7)),
              row("quadratic masked", 3, 2.0f, 0, true, Qor::float4(4, 0, 20, 7)),
              row("masked vertically", 2, 1.0f, 1, true, Qor::float4(0, 2, 24, 5))});
}

// One iteration of radius 2 averages 5 pixels with equal weights; with repeatEdgePixels the
// taps left of the layer's edge are left out and the rest averaged.
TEST_F(BlurKernelsTest, SingleBoxBlurAveragesFivePixels) {
    const TestImage src = patternImage(kW, kH, 5);
    // Taps between `left` and `right` count; the centre's colour is always in the sum (weight
    // 1/5) but its weight in the normaliser only inside the layer.
    auto mean = [](const TestImage& s, float x, float y, float left, float right = 1e9f) {
        Pixel sum = x >= left && x < right ? Pixel{0, 0, 0, 0} : s.nearest(x, y);
        int n = 0;
        for (int k = -2; k <= 2; ++k)
            if (x + float(k) >= left && x + float(k) < right) {
                sum = add(sum, s.nearest(x + float(k), y), 1.0f);
                ++n;
            }
        for (float& v : sum) v /= float(n == 0 ? 5 : n);
        return sum;
    };
    checkAll({{"equal weights", "TLVO Qor SingleBoxBlur", {param("iteration", 1), param("radius", 2.0f)}, {{"src", src}},
               [=](const Inputs& in, float x, float y) { return mean(in.at("src"), x, y, -1e9f); }},
              {"renormalised at the edge", "TLVO Qor SingleBoxBlur",
               {param("iteration", 1), param("radius", 2.0f), param("repeatEdgePixels", true),
                param("boundary", Qor::float4(3, 0, 24, 7))},
               {{"src", src}}, [=](const Inputs& in, float x, float y) { return mean(in.at("src"), x, y, 3.0f, 24.0f); }}});
}

// Three iterations at radius 40 are capped to radius 25: support 75.
TEST_F(BlurKernelsTest, SingleBoxBlurCapsThreeIterationsAtRadius25) {
    const TestImage src = patternImage(180, 2, 6);
    checkAll({{"radius 40 taken as 25", "TLVO Qor SingleBoxBlur", {param("iteration", 3), param("radius", 40.0f)},
               {{"src", src}}, [](const Inputs& in, float x, float y) {
                   return maskedBlur(in.at("src"), x, y, boxWeights(3, 24.6f), 0, Box{}, false);
               },
               0, 0, 4, 1e-4f}});
    EXPECT_EQ(boxWeights(3, 24.6f).size(), 76u);  // the oracle's support: 3 * 25
}

// ---- SingleChannelBlur ----------------------------------------------------------------------

Pixel channelBlur(const TestImage& src, float x, float y, Qor::float4 radius, int direction, const Box& box,
                  bool clampPixels, bool unpremultiply) {
    double a[4];
    int support = 2;
    for (int c = 0; c < 4; ++c) {
        const double r = radius[c];
        const double sigma = std::clamp(0.541231 * std::sqrt(r) + 0.304012 * r, 0.01, 19.23467);
        a[c] = std::exp(-0.5 / (sigma * sigma));
        support = std::max(support, int(std::ceil(2.5 * sigma)));
    }
    const float dx = direction == 0 ? 1.0f : 0.0f, dy = 1.0f - dx;
    Pixel out;
    for (int c = 0; c < 4; ++c) {
        double sum = src.nearest(x, y)[std::size_t(c)], total = box.inside(x, y) ? 1.0 : 0.0;
        for (int k = 1; k <= std::min(support, 49); ++k)
            for (float s : {1.0f, -1.0f}) {
                const float px = x + s * float(k) * dx, py = y + s * float(k) * dy;
                if (!box.inside(px, py)) continue;
                const double w = std::pow(a[c], double(k) * k);
                sum += w * src.nearest(px, py)[std::size_t(c)];
                total += w;
            }
        out[std::size_t(c)] = float(total != 0.0 ? sum / total : sum);
    }
    if (clampPixels)
        for (std::size_t c = 0; c < 3; ++c) out[c] = std::clamp(out[c], 0.0f, std::max(out[3], 0.0f));
    return unpremultiply ? unpremultiplied(out) : out;
}

TEST_F(BlurKernelsTest, SingleChannelBlur) {
    const TestImage src = patternImage(kW, kH, 7);
    auto row = [&](const std::string& what, Qor::float4 radius, int direction, bool repeat, bool clampPixels,
                   bool unpremultiply) {
        const Qor::float4 boundary(2, 1, 21, 6);
        Box box;
        if (repeat) box = Box{2.5f, 1.5f, 20.5f, 5.5f};
        return KernelCase{what, "TLVO Qor SingleChannelBlur",
                          {param("radius", radius), param("direction", direction), param("boundary", boundary),
                           param("repeatEdgePixels", repeat), param("doClampPixels", clampPixels),
                           param("doUnpremultiply", unpremultiply)},
                          {{"src", src}}, [=](const Inputs& in, float x, float y) {
                              return channelBlur(in.at("src"), x, y, radius, direction, box, clampPixels, unpremultiply);
                          }};
    };
    checkAll({row("radius 0 everywhere returns the input", Qor::float4(0, 0, 0, 0), 0, false, false, false),
              row("one radius per channel", Qor::float4(0, 1, 3, 6), 0, false, false, false),
              row("vertical, masked", Qor::float4(2, 0.5f, 4, 1), 1, true, false, false),
              row("clipped to alpha, unpremultiplied", Qor::float4(5, 1, 0, 2), 0, true, true, true)});
}

// ---- SinglePassFastBlur ---------------------------------------------------------------------

std::vector<double> fastBlurWeights(float radius) {
    double r = radius <= 0 ? 0.0 : radius <= 1.7114047 ? 0.660132 + 0.247394 * radius : 0.443908 + 0.373737 * radius;
    r = std::min(r, 19.0);
    const int iRad = int(r), support = int(3 * r);
    if (r == 0.0) return {1.0};
    const double n = 1.0 / (r * r * r);
    double c[3] = {0.375 / r, -0.125 * n, -0.25 * n};
    std::vector<double> w{c[0]};
    for (int k = 1; k <= iRad; ++k) {
        c[0] += c[1];
        c[1] += c[2];
        w.push_back(c[0]);
    }
    const double x = iRad + 1;
    double d[3] = {0, 0, 0};
    if (x <= support) d[0] = (3 * r - x) * (3 * r - x) * 0.0625 * n, d[1] = (1 - 6 * r + 2 * x) * 0.0625 * n, d[2] = 0.125 * n;
    for (int k = 1; k <= support - iRad; ++k) {
        w.push_back(d[0]);
        d[0] += d[1];
        d[1] += d[2];
    }
    return w;
}

TEST_F(BlurKernelsTest, SinglePassFastBlur) {
    const TestImage src = patternImage(kW, kH, 8);
    auto row = [&](const std::string& what, float radius, int direction, bool repeat) {
        Box box;
        if (repeat) box = Box{3, 1, 20, 6};  // the boundary itself, no half-pixel inset
        return KernelCase{what, "TLVO Qor SinglePassFastBlur",
                          {param("radius", radius), param("direction", direction), param("repeatEdgePixels", repeat),
                           param("boundary", Qor::float4(3, 1, 20, 6))},
                          {{"src", src}}, [=](const Inputs& in, float x, float y) {
                              return maskedBlur(in.at("src"), x, y, fastBlurWeights(radius), direction, box, true);
                          }};
    };
    checkAll({row("radius 1 (the small-radius line)", 1.0f, 0, false), row("radius 4", 4.0f, 0, false),
              row("radius 3 vertically, masked", 3.0f, 1, true), row("radius 2.5 masked", 2.5f, 0, true)});
    // Radius 0: the outer coefficients are 0 and only the centre counts.
    checkAll({{"radius 0 returns the input", "TLVO Qor SinglePassFastBlur", {param("radius", 0.0f)}, {{"src", src}},
               [](const Inputs& in, float x, float y) { return in.at("src").nearest(x, y); }}});
}

}  // namespace
