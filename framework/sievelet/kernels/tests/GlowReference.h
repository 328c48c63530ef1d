// C++ references of the glow kernels: CompositeGlow2's rendering of a blurred glow (the image's
// own colours scaled, or a ramp between colours A and B looked up by the glow's alpha), the
// glow composite of CompositeGlow over the source image, and ChannelThreshold's ramp around the
// threshold. Shared by the kernel rows and the compound glow's tests.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include "framework/sievelet/tests/KernelCheckHarness.h"
#include "outside/qor_core/ValueTypes.h"

namespace sievelet_test::glow_reference {

// Limits v to lo..hi; a NaN passes through unchanged.
inline float clip(float v, float lo = 0.0f, float hi = 1.0f) { return std::min(std::max(v, lo), hi); }

// ChannelThreshold: a ramp 16/255 wide on each side of the threshold, on alpha (channel 0), on
// each colour channel (glow colour 0) or on the luminance-weighted alpha.
inline Pixel channelThreshold(const Pixel& p, int channel, int glowColor, float threshold) {
    const float width = 16.0f / 255.0f;
    // The ramp's ends are cut off at 0 and 1. Threshold 0.5 gives about 0.437 to 0.563, while
    // threshold 0 leaves just the upper half, 0 to 0.063.
    const float b = threshold < width ? 0.0f : threshold - width;
    const float w = threshold > 1 - width ? 1.0f : threshold + width;
    // Maps b..w linearly to 0..1. The 0.5 avoids dividing by zero when both ends meet, as with
    // threshold -16/255, where both are 0.
    auto ramp = [&](float v) { return w == b ? 0.5f : (clip(v, b, w) - b) / (w - b); };
    if (channel == 0) return Pixel{0, 0, 0, ramp(p[3])};
    if (glowColor == 0) return Pixel{ramp(p[0]), ramp(p[1]), ramp(p[2]), p[3]};
    // The weights add up to 1, so a white pixel with alpha 0.5 enters the ramp as 0.5.
    return Pixel{0, 0, 0, ramp(p[3] * (0.3f * p[0] + 0.6f * p[1] + 0.1f * p[2]))};
}

// One set of glow settings, used both ways: params() hands them to a kernel, and the other methods
// compute the expected pixel from them. composite() runs render(), then blend(), then merges the
// result with the source.
struct Glow {
    float midpoint = 0.5f, phase = 0, scale = 1;
    Qor::float3 a{1, 1, 1}, b{0, 0, 0};
    int repeat = 0, colour = 0, original = 1, operation = 1;
    bool deep32 = false;

    // The strings must match the kernel's parameter names. The operation is added on request, for
    // kernels that declare it.
    std::vector<ParamValue> params(bool withOperation) const {
        std::vector<ParamValue> p{param("glowMidpoint", midpoint), param("glowPhase", phase), param("scale", scale),
                                  param("colorA", a), param("colorB", b), param("glowRepeat", repeat),
                                  param("glowColor", colour), param("Composite_Original", original),
                                  param("deep32", deep32)};
        if (withOperation) p.push_back(param("glowOperation", operation));
        return p;
    }

    // Ramp colour for a glow alpha t. Unless colour is 1, the result is the shifted position
    // itself as grey, and midpoint, repeat and the two colours play no part.
    std::array<float, 3> lookup(float t) const {
        const float mid = 1 - midpoint;
        // Phase in degrees becomes a fraction of a turn; floor also wraps negative angles, so -90
        // gives 0.75.
        const float ph = phase * 0.00277777777778f - std::floor(phase * 0.00277777777778f);
        float u = t + ph;
        // Exactly 1 is kept, so full alpha at phase 0 reaches the ramp's end instead of wrapping
        // to its start.
        if (u != 1.0f) u -= std::floor(u);
        if (colour != 1) return {u, u, u};
        Qor::float3 s = a, e = b;
        if (repeat != 0 && repeat != 2) std::swap(s, e);
        // Two straight segments that meet at x = mid in the average of both colours. With midpoint
        // 0.25, mid is 0.75; from 1 to 0, x = 0.375 gives 0.75 and x = 0.75 gives 0.5.
        auto value = [&](float x) {
            std::array<float, 3> r;
            for (int k = 0; k < 3; ++k) {
                const float c = (s[k] + e[k]) / 2;
                r[std::size_t(k)] = x < mid ? s[k] + x * ((c - s[k]) / mid) : c + (x - mid) * ((e[k] - c) / (1 - mid));
            }
            return r;
        };
        // There and back: u = 0.25 and u = 0.75 both read value(0.5), and u = 0.5 reads the far
        // end.
        if (repeat == 2 || repeat == 3) return u < 0.5f ? value(2 * u) : value(2 * (1 - u));
        return value(u);
    }

    Pixel render(const Pixel& g) const {
        Pixel r;
        if (colour == 1 || colour == 2) {
            const float al = clip(g[3]);
            const auto rgb = lookup(al);
            // For a ramp, scale strengthens the alpha and not the colour: alpha 0.5 at scale 3
            // becomes 1.5, then clips to 1. In the other branch it multiplies the colours and
            // leaves alpha alone.
            r = {rgb[0], rgb[1], rgb[2], al * scale};
            if (deep32) r[3] = clip(r[3]);
            else
                for (float& v : r) v = clip(v);
        } else {
            for (std::size_t k = 0; k < 3; ++k) r[k] = deep32 ? g[k] * scale : clip(g[k] * scale);
            r[3] = clip(g[3]);
        }
        return r;
    }

    // Blends source f with rendered glow g. Both come in with straight colours, and the result is
    // premultiplied, so composite() has to divide by alpha afterwards.
    Pixel blend(const Pixel& f, const Pixel& g) const {
        const float fa = f[3], ba = g[3], screen = fa + (1 - fa) * ba;
        Pixel r{0, 0, 0, screen};
        for (std::size_t k = 0; k < 3; ++k) {
            const float fp = f[k] * fa, bp = g[k] * ba, c = std::min(f[k], 1.0f);
            float v;
            switch (operation) {
                case 0: v = bp; break;
                case 1: v = fp + (1 - fa) * bp; break;
                // Capping at the result's alpha keeps the colour within 1 after the division: 0.5
                // + 0.5 with both alphas 0.5 is held at 0.75.
                case 2: v = fp + bp; if (!deep32) v = std::min(v, screen); break;
                case 3: v = (1 - fa) * bp + fp * bp; break;
                case 5: v = fp + bp - fp * bp; break;
                case 6: v = (1 - fa) * bp + fa * (bp < 0.5f ? 2 * c * bp : 1 - 2 * (1 - c) * (1 - bp)); break;
                case 7: v = c >= 0.5f ? bp + fa * (2 * c - 1) * (std::sqrt(bp) - bp) : bp + fa * (2 * c - 1) * (bp - bp * bp); break;
                case 8: v = c >= 0.5f ? bp + fa * (2 * c - 1) * (1 - bp) : bp + fa * (2 * c - 1) * bp; break;
                case 9: v = bp + (std::min(c, bp) - bp) * fa; break;
                case 10: v = bp + (std::max(c, bp) - bp) * fa; break;
                case 11: v = std::fabs(fp - bp); break;
                // The test comes first so that a source of 1 gives 1 instead of a division by
                // zero.
                case 16: v = 1 - fp <= bp ? 1.0f : bp / (1 - fp); break;
                case 17: {
                    const float den = 1 - fa * (1 - c), num = 1 - bp;
                    // With an opaque source of 0.5 over 0.75, den is 0.5 and num 0.25, giving 0.5.
                    v = den <= num ? 0.0f : 1 - num / den;
                    break;
                }
                case 18: v = fp + bp - 2 * fp * bp; break;
                default: v = bp * (1 - fa) + fp * fa; r[3] = fa + ba - fa * ba;
            }
            r[k] = v;
        }
        // The glow alone keeps its own alpha, so that dividing bp by it gives back the glow's
        // colour.
        if (operation == 0) r[3] = ba;
        return r;
    }

    Pixel composite(const Pixel& o, const Pixel& g) const {
        const Pixel c1 = unpremultiplied(blend(o, render(g)));
        if (original == 2) return c1;
        // 1 puts the blended glow (x) over the source (y), and 0 swaps the two; 2 has already
        // returned the blend by itself.
        const float k = clip(float(original));
        Pixel x, y, r;
        for (std::size_t i = 0; i < 4; ++i) x[i] = o[i] * (1 - k) + c1[i] * k, y[i] = o[i] * k + c1[i] * (1 - k);
        // The usual "over" with straight inputs: each colour is multiplied by its alpha here,
        // hence the final division.
        for (std::size_t i = 0; i < 3; ++i) r[i] = y[i] * y[3] * (1 - x[3]) + x[i] * x[3];
        r[3] = y[3] + x[3] * (1 - y[3]);
        return unpremultiplied(r);
    }
};

}  // namespace sievelet_test::glow_reference
