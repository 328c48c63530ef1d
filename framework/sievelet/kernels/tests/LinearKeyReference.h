// The linear colour key written out in C++ (squared distance to the key in RGB, hue or YIQ,
// tolerance and softness scaled per colour space; key or inverted key; final output or matte);
// the kernel rows and the colour-key switch's tests compare with it.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>

#include "framework/sievelet/tests/KernelCheckHarness.h"

namespace sievelet_test::linearkey {

inline float hueOf(const Pixel& c) {
    const float lo = std::min({c[0], c[1], c[2]}), hi = std::max({c[0], c[1], c[2]}), d = hi - lo;
    if (d == 0) return 0;
    float h = hi == c[0] ? (c[1] - c[2]) / d : hi == c[1] ? (c[2] - c[0]) / d + 2 : (c[0] - c[1]) / d + 4;
    h *= 0.1666666667f;
    return h < 0 ? h + 1 : h;
}
inline std::array<float, 3> yiq(const Pixel& c) {
    return {0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2], (0.596f * c[0] - 0.275f * c[1] - 0.321f * c[2]) * 2.096f,
            (0.212f * c[0] - 0.523f * c[1] + 0.311f * c[2]) * 2.475f};
}

// The keyed pixel: `space` 0 RGB, 1 hue, otherwise YIQ; `operation` 0 key, otherwise inverted;
// `view` 0 final output, 1 the source, otherwise the matte (grey, opaque).
inline Pixel linearKey(const Pixel& p, const Pixel& key, int space, int operation, int view, float tol, float soft) {
    const float maxTol[3] = {1.732f, 0.5f, 3.6f}, scale[3] = {2.0f, 0.289f, 5.3f};
    const int s = space == 0 ? 0 : space == 1 ? 1 : 2;
    const float t = tol * maxTol[s], tolerance = t * t, sf = soft * scale[s], inv = sf == 0 ? 101.0f : 1 / sf;
    float d2 = 0;
    if (s == 0) {
        for (int c = 0; c < 3; ++c) d2 += (p[c] - key[c]) * (p[c] - key[c]);
    } else if (s == 1) {
        float h = std::fabs(hueOf(p) - hueOf(key));
        h = std::min(h, 1 - h);
        d2 = h * h;
    } else {
        const auto a = yiq(p), b = yiq(key);
        d2 = (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]);
    }
    const float alpha = std::clamp((d2 - tolerance) * inv, 0.0f, 1.0f);
    Pixel r = p;
    if (view == 0) r[3] = operation == 0 ? p[3] * alpha : 1 - alpha * (1 - p[3]);
    if (view != 0 && view != 1) {
        const float m = operation == 0 ? alpha * p[3] : 1 - alpha * (1 - p[3]);
        r = {m, m, m, 1};
    }
    return r;
}

}  // namespace sievelet_test::linearkey
