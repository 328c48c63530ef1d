// C++ references of two blur kernels, written from their texts: the weights of the fast blur's
// single pass and the directional (motion) blur. Shared by the kernel rows and the compound
// blurs' tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "framework/sievelet/tests/KernelCheckHarness.h"

namespace sievelet_test {

// SinglePassFastBlur's weights for offsets 0, 1, ... (the inner parabola, then the outer one).
inline std::vector<double> fastBlurWeights(float radius) {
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

// Adds b times w to a, channel by channel.
inline Pixel addScaled(Pixel a, const Pixel& b, double w) {
    for (std::size_t k = 0; k < 4; ++k) a[k] += float(w * b[k]);
    return a;
}

// directionalBlur at (x, y) of `src`: Gaussian taps one pixel apart along the direction, read
// bilinearly; the sum unpremultiplied.
inline Pixel motionBlur(const TestImage& src, float x, float y, float direction, float length) {
    const double sigma = std::clamp(double(length) * 0.4246609, 0.01, 42.46609);
    const double a = std::exp(-0.5 / (sigma * sigma));
    const int support = std::max(2, int(std::ceil(2.146 * sigma)));
    double total = 0.5;
    for (int k = 1; k <= support; ++k) total += std::pow(a, double(k) * k);
    const double c = 0.5 / total;
    const double t = std::fmod(double(direction), 360.0) * M_PI / 180.0;
    const float dx = float(std::cos(t)), dy = float(std::sin(t));
    Pixel sum = addScaled({0, 0, 0, 0}, src.linear(x, y), c);
    for (int k = 1; k <= std::min(support, 92); ++k) {
        const double w = c * std::pow(a, double(k) * k);
        sum = addScaled(sum, src.linear(x + float(k) * dx, y + float(k) * dy), w);
        sum = addScaled(sum, src.linear(x - float(k) * dx, y - float(k) * dy), w);
    }
    return unpremultiplied(sum);
}

}  // namespace sievelet_test
