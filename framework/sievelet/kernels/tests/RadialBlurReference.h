// C++ references of the radial blur kernels, written from their texts: the spin (and the
// single radial kernel's zoom) over 2N + 1 samples, and the zoom kernel with its 1024-entry scale
// table. Samples are bilinear within the boundary inset by half a pixel; the sum is
// unpremultiplied. Shared by the kernel rows and the compound radial blur's tests.
#pragma once

#include <algorithm>
#include <cmath>

#include "framework/sievelet/tests/KernelCheckHarness.h"
#include "outside/qor_core/ValueTypes.h"

namespace sievelet_test::radial_reference {

inline Pixel add(Pixel a, const Pixel& b, float w) {
    for (std::size_t k = 0; k < 4; ++k) a[k] += w * b[k];
    return a;
}

inline Pixel clipLinear(const TestImage& src, float px, float py, const Qor::float4& b) {
    return src.linear(std::clamp(px, b[0] + 0.5f, b[2] - 0.5f), std::clamp(py, b[1] + 0.5f, b[3] - 0.5f));
}

// Spin (zoom false) or zoom: the samples at rotations k * step (scales s^k), k = -N + 1 .. N + 1.
inline Pixel radial(const TestImage& src, float x, float y, float amount, Qor::float2 c, Qor::float4 b, bool zoom,
             int* samples = nullptr) {
    const double halfWidth = (b[2] - b[0]) / 2.0;
    int n = 0;
    double angle = 0, s = 1;
    if (!zoom) {
        angle = double(amount) * M_PI / 180.0;
        n = int(std::min(std::ceil(std::fabs(angle) * halfWidth), 127.0));
    } else {
        const double z = amount * 0.005 + 1.0;
        if (halfWidth > 1) n = int(std::min(std::fabs(std::log(z) / std::log(1 - 1 / halfWidth)), 127.0));
        s = std::pow(z, 1.0 / (2 * n + 1));
    }
    const double step = angle / (2 * n + 1);
    Pixel sum{0, 0, 0, 0};
    for (int k = -n + 1; k <= n + 1; ++k) {
        const double ux = x - c[0], uy = y - c[1];
        double px, py;
        if (!zoom) {
            const double t = k * step;
            px = std::cos(t) * ux - std::sin(t) * uy;
            py = std::sin(t) * ux + std::cos(t) * uy;
        } else {
            px = std::pow(s, k) * ux;
            py = std::pow(s, k) * uy;
        }
        sum = add(sum, clipLinear(src, float(px + c[0]), float(py + c[1]), b), 1.0f);
    }
    if (samples) *samples = 2 * n + 1;
    for (float& v : sum) v /= float(2 * n + 1);
    return unpremultiplied(sum);
}

inline Pixel radialZoom(const TestImage& src, float x, float y, float amount, Qor::float2 c, Qor::float4 b, int* samples = nullptr) {
    auto scale = [amount](double i) { return 1.0 + (i - 512.0) * amount / (1024.0 * 200.0); };
    const double width = b[2] - b[0], height = b[3] - b[1];
    const double ifx = c[0] / width * (width - 2), ify = c[1] / height * (height - 2);
    const double range = std::fabs(scale(0) - scale(1024));
    const double rx = x + 1.0 - c[0], ry = y + 1.0 - c[1];
    const double n = std::clamp(std::sqrt(rx * rx + ry * ry) * range, 4.0, 255.0);
    const int count = std::min(int(n), 254);
    double index = 0;
    Pixel sum{0, 0, 0, 0};
    for (int i = 0; i < count; ++i) {
        const double s = scale(index);
        index = std::fmod(index + 1024.0 / n, 1024.0);
        sum = add(sum, clipLinear(src, float(ifx + rx * s), float(ify + ry * s), b), 1.0f);
    }
    if (samples) *samples = count;
    for (float& v : sum) v /= float(count);
    return unpremultiplied(sum);
}

}  // namespace sievelet_test::radial_reference
