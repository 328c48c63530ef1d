// The hue/saturation chain written out in C++: the entry's encoding, a repeat's colour range,
// the exit (with and without the saturation cap) and a set of test colours round the hue circle;
// the kernel rows and the chain filter's tests compare with it.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "framework/sievelet/tests/KernelCheckHarness.h"
#include "outside/qor_core/ValueTypes.h"

namespace sievelet_test::huesat {

using V3 = std::array<float, 3>;

inline float fract(float x) { return x - std::floor(x); }
// Wraps degrees into -180..180: 350 becomes -10, 540 becomes 180, and -180 itself comes out as
// 180.
inline float circleRange(float x) {
    float r = x - 360.0f * std::floor(x / 360.0f);
    if (r > 180) r -= 360;
    if (r < -180) r += 360;
    return r;
}
// A percentage as a multiplier: -100 gives 0, 0 gives 1, 50 gives 255 / 128 = 1.99. At 100 the
// quotient is 255 and the cap applies; entry and repeat store the factor as a fraction of that
// 127.
inline float saturationFactor(float percent) {
    const float s = percent / 100;
    return s > 0 ? std::min(127.0f, 255.0f / (255.0f - s * 254.0f)) : 1 + s;
}
inline V3 masterLightness(V3 c, float m) {
    for (float& v : c) v = m < 0 ? v * (1 + m) : v + (1 - v) * m;
    return c;
}
// Hue in turns: red 0, green 1/3, blue 2/3. Greys return 0 before the division by d; reds leaning
// to blue come out negative and get one turn added.
inline float crudeHue(const V3& c) {
    const float lo = std::min({c[0], c[1], c[2]}), hi = std::max({c[0], c[1], c[2]}), d = hi - lo;
    if (d == 0) return 0;
    float h = hi == c[0] ? (c[1] - c[2]) / d : hi == c[1] ? (c[2] - c[0]) / d + 2 : (c[0] - c[1]) / d + 4;
    h *= 0.1666666667f;
    return h < 0 ? h + 1 : h;
}

// Packs the state into 0..1: hue, shift in turns as (d + 2) / 4, factor over 127, and lightness
// 0.5, which decodes to no change. A master shift of 90 degrees is stored as (0.25 + 2) / 4 =
// 0.5625.
inline Pixel entry(const Pixel& p, const Qor::float3& master) {
    const float h = crudeHue(masterLightness({p[0], p[1], p[2]}, master[2] * 0.01f));
    return {h, (circleRange(master[0]) * 0.002777777778f + 2) * 0.25f, saturationFactor(master[1]) / 127, 0.5f};
}

// Interpolates from y1 at x1 to y2 at x2 and hands v back where h lies outside. With x1 = 0.9 and
// x2 = 0.1, x2 becomes 1.1: h = 0.95 is a quarter of the way, and h = 0.05 is read as 1.05, three
// quarters.
inline V3 segment(float h, float x1, float x2, const V3& y1, const V3& y2, V3 v) {
    if (x2 < x1) x2 += 1;
    const float dx = x2 - x1;
    if (dx == 0 && h == x1) return y1;
    const float last = std::min(1.0f, x2);
    if (x1 < 0) x1 = 0;
    for (int i = 0; i < 3; ++i) {
        if (x1 <= h && h < last) v[i] = y1[i] + (y2[i] - y1[i]) * (h - x1) / dx;
        if (last - 1 <= h && h < x2 - 1) v[i] = y1[i] + (y2[i] - y1[i]) * (h + 1 - x1) / dx;
    }
    return v;
}
// The range's ramp value (shift, factor, lightness) at hue h.
inline V3 ramp(float h, const Qor::float3& level, const Qor::float4& range, float masterSat) {
    float R[4];
    for (int i = 0; i < 4; ++i) R[i] = range[i] * 0.002777777778f;
    // The factor is held as a difference, because repeat adds it: masterSat 1 at level 50 gives
    // 1.99 - 1 = 0.99.
    const V3 P{circleRange(level[0]) * 0.002777777778f, std::min(127.0f, masterSat * saturationFactor(level[1]) - masterSat),
               level[2] * 0.01f};
    const V3 zero{0, 0, 0};
    V3 t = zero;
    if (R[0] != R[1]) t = segment(h, R[0], R[1], zero, P, t);
    t = segment(h, R[1], R[2], P, P, t);
    if (R[2] != R[3]) t = segment(h, R[2], R[3], P, zero, t);
    // A range whose end lies before its start crosses hue 0, so its end moves up one turn and the
    // test below splits it in two.
    const float x = R[0] < R[3] ? R[3] : R[3] + 1, end = std::min(1.0f, x);
    return (R[0] <= h && h < end) || (end - 1 <= h && h < x - 1) ? t : zero;
}
// Decodes, adds the ramp, clamps to what the encoding can hold and encodes again. The hue passes
// unchanged, so a following repeat measures its range against the entry's hue, not the shifted
// one.
inline Pixel repeat(const Pixel& e, const Qor::float3& level, const Qor::float4& range, float masterSat) {
    const V3 t = ramp(e[0], level, range, masterSat);
    const float d = std::clamp(4 * e[1] - 2 + t[0], -2.0f, 2.0f), f = std::clamp(127 * e[2] + t[1], 0.0f, 127.0f),
                l = std::clamp(2 * e[3] - 1 + t[2], -1.0f, 1.0f);
    return {e[0], (d + 2) * 0.25f, f / 127, (l + 1) * 0.5f};
}

inline Pixel exitNode(const Pixel& o, const Pixel& e, const Qor::float3& master, bool deep) {
    const float d = 4 * e[1] - 2, f = 127 * e[2], l = 2 * e[3] - 1;
    const V3 c = masterLightness({o[0], o[1], o[2]}, master[2] * 0.01f);
    const float lo = std::min({c[0], c[1], c[2]}), hi = std::max({c[0], c[1], c[2]});
    const float H = fract(crudeHue(c) + d + 2);
    float L = hi + lo, S = hi - lo;
    // L is twice the lightness. With hi 0.8, lo 0.4, l = 0.5 and f = 1, L goes from 1.2 to 1.4 and
    // S from 0.4 to 0.2: lo rises to 0.6 while hi stays. A negative l lowers hi instead.
    const float dl = l * S;
    L += dl;
    S = (S - std::fabs(dl)) * f;
    // The largest S that keeps both ends within 0..1: for L = 1.4 it is 0.6, giving 0.4 and 1.
    const float limit = L > 1 ? 2 - L : L;
    if (!deep && S > limit) S = limit;
    const int k = int(H * 6);
    // Returns high, middle and low; x is the distance in turns to the nearest primary. H = 0.25
    // falls in case 1 with x = 1/12, so green gets the high value and red the one halfway up.
    auto P = [&](float x) { const float low = (L - S) / 2; return V3{S + low, low + x * S * 6, low}; };
    V3 q;
    switch (k) {
        case 0: q = P(H); return {q[0], q[1], q[2], o[3]};
        case 1: q = P(1.0f / 3 - H); return {q[1], q[0], q[2], o[3]};
        case 2: q = P(H - 1.0f / 3); return {q[2], q[0], q[1], o[3]};
        case 3: q = P(2.0f / 3 - H); return {q[2], q[1], q[0], o[3]};
        case 4: q = P(H - 2.0f / 3); return {q[1], q[2], q[0], o[3]};
        default: q = P(1 - H); return {q[0], q[2], q[1], o[3]};
    }
}

// Colours at hues all round the circle (0, 30, ..., 330 degrees) and greys, several lightnesses.
inline std::vector<Pixel> hueCircle() {
    std::vector<Pixel> p;
    for (int i = 0; i < 12; ++i) {
        const float h = float(i) / 12.0f;
        auto v = [&](float x) {
            const float t = fract(x) * 6;
            return t < 1 ? 0.2f + 0.6f * t : t < 3 ? 0.8f : t < 4 ? 0.2f + 0.6f * (4 - t) : 0.2f;
        };
        p.push_back({v(h + 1.0f / 3), v(h), v(h + 2.0f / 3), 0.25f + 0.05f * float(i)});
    }
    p.push_back({0.5f, 0.5f, 0.5f, 1.0f});
    p.push_back({0.9f, 0.6f, 0.55f, 0.7f});
    p.push_back({0.1f, 0.15f, 0.05f, 1.0f});
    return p;
}

// The colourise kernel: the pixel's lightness moved by the lightness change, then the colour of
// the given hue and saturation at that lightness; alpha kept.
inline Pixel colorize(const Pixel& p, const Qor::float3& col) {
    const float hue = fract(col[0] / 360.0f), sat = col[1] * 0.01f, light = col[2] * 0.01f;
    float l = (std::min({p[0], p[1], p[2]}) + std::max({p[0], p[1], p[2]})) * 0.5f;
    l = light > 0 ? l + (1 - l) * light : l + (0 - l) * -light;
    // Top and bottom channel values with mean l; saturation 0 makes them equal, which gives a
    // grey.
    const float m2 = l < 0.5f ? (1 + sat) * l : sat + l - sat * l, m1 = 2 * l - m2;
    auto v = [&](float x) {
        const float h = fract(x) * 6;
        return h < 1 ? m1 + (m2 - m1) * h : h < 3 ? m2 : h < 4 ? m1 + (m2 - m1) * (4 - h) : m1;
    };
    return {v(hue + 0.3333333333f), v(hue), v(hue + 0.6666666667f), p[3]};
}

}  // namespace sievelet_test::huesat
