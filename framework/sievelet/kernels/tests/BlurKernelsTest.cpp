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

}  // namespace
