// A C++ reference of the table-based noise kernel: the pixel's row and column pick two entries
// of the table's red channel, which scatter the final lookup (three lookups for grey noise,
// five with colour noise); the value found, minus the offset, is added to the colour, which may
// wrap as an 8-bit value would and be clamped. Shared by the kernel rows and the noise filter's
// tests.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>

#include "framework/sievelet/tests/KernelCheckHarness.h"

namespace sievelet_test::table_noise {

inline float modf32(float x, float y) { return x - y * std::floor(x / y); }

struct TableSettings {
    int size = 8;
    bool colour = false;
    float offset = 0;
    bool unClip = false, clamp = false;
};

// The kernel's result at the pixel centre (x, y) for the input pixel there.
inline Pixel tableNoise(const TestImage& tex, Pixel p, float x, float y, const TableSettings& s) {
    const auto red = [&](float u, float v) { return tex.nearest(std::floor(u) + 0.5001f, std::floor(v) + 0.5001f)[0]; };
    const float T = float(s.size);
    const float cx = std::floor(x) + 0.0001f, cy = std::floor(y) + 0.0001f;
    const float remX = modf32(cx, T), remY = modf32(cy, T), quoX = cx / T, quoY = cy / T;
    float kx = red(remX, quoX), ky = red(remY, quoY);
    kx = modf32(kx * 255.0f, T);
    ky = modf32(ky * 255.0f, T);
    kx = modf32((kx + 1.0f) * remY, T);
    ky = modf32((ky + 1.0f) * remX, T);
    const float v = red(kx, ky);
    std::array<float, 3> noise{v, v, v};
    if (s.colour) {
        float ix = modf32(ky, T), iy = modf32(kx + 1.0f, T);
        noise[1] = red(ix, iy);
        ix = modf32(ix, T);
        iy = modf32(iy + 2.0f, T);
        noise[2] = red(ix, iy);
    }
    for (std::size_t k = 0; k < 3; ++k) {
        p[k] = p[k] + noise[k] - s.offset;
        if (s.unClip) {
            if (p[k] > 1.0f) p[k] -= 256.0f / 255.0f;
            if (p[k] < 0.0f) p[k] += 1.0f;
        }
        if (s.clamp) p[k] = std::clamp(p[k], 0.0f, 1.0f);
    }
    return p;
}

}  // namespace sievelet_test::table_noise
