// The blend modes of both versions of the blend-mode library written out in C++ (the modes'
// formulas over straight-alpha source and backdrop pixels) and the pixel pairs they are checked
// on; the kernel rows and the blend-mode filter's tests compare with them.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "framework/sievelet/tests/KernelCheckHarness.h"

namespace sievelet_test::blendref {

using F3 = std::array<float, 3>;

// Also the union of two coverages: alphas 0.5 and 0.5 give 0.75. For alphas in 0 to 1 it is zero
// only when both are zero.
inline float scr(float a, float b) { return a + b - a * b; }
inline float clip(float x) { return std::min(std::max(x, 0.0f), 1.0f); }
// The weights sum to 1, so adding d to each channel raises the luminance by d, and scaling the
// channels around their luminance leaves it unchanged. The shifting and clipping functions below
// rely on both.
inline float lum(const F3& c) { return 0.3f * c[0] + 0.59f * c[1] + 0.11f * c[2]; }
inline float cmin(const F3& c) { return std::min(std::min(c[0], c[1]), c[2]); }
inline float cmax(const F3& c) { return std::max(std::max(c[0], c[1]), c[2]); }
inline F3 rgb(const Pixel& p) { return {p[0], p[1], p[2]}; }
// The one case where the union of the alphas is zero; the functions that divide by it must test
// this first.
inline bool bothClear(const Pixel& S, const Pixel& B) { return S[3] == 0 && B[3] == 0; }
inline const Pixel kZero{0, 0, 0, 0};
constexpr float kTiny = 1.17549435e-15f;

// Composites a mode's colour f in two steps: the source moves towards f by the backdrop's alpha,
// then the backdrop moves towards that by the source's share m of the joint alpha. Alphas 0.5 and
// 0.5 give m = 0.5 / 0.75 = 2/3. A transparent source gives m = 0 and keeps the backdrop's colour;
// a transparent backdrop gives m = 1 and keeps the source's.
inline Pixel withFunction(const Pixel& S, const Pixel& B, const F3& f) {
    if (bothClear(S, B)) return kZero;
    const float m = S[3] / scr(S[3], B[3]);
    Pixel r;
    for (int i = 0; i < 3; ++i) {
        const float s = S[i] + B[3] * (f[i] - S[i]);
        r[i] = B[i] + (s - B[i]) * m;
    }
    r[3] = B[3] + (1 - B[3]) * S[3];
    return r;
}
// f receives the source channel first and the backdrop channel second; the asymmetric modes depend
// on that order.
inline F3 perChannel(const Pixel& S, const Pixel& B, const std::function<float(float, float)>& f) {
    return {f(S[0], B[0]), f(S[1], B[1]), f(S[2], B[2])};
}
// The backdrop acts as the upper layer: k is the source's share left uncovered by it. Source alpha
// 0.6 and backdrop alpha 0.8 give k = 0.12 / 0.92, about 0.13, and an opaque backdrop gives 0.
inline Pixel normalMode(const Pixel& S, const Pixel& B) {
    if (bothClear(S, B)) return kZero;
    const float k = (S[3] - S[3] * B[3]) / scr(S[3], B[3]);
    Pixel r;
    for (int i = 0; i < 3; ++i) r[i] = B[i] + (S[i] - B[i]) * k;
    r[3] = B[3] + (1 - B[3]) * S[3];
    return r;
}
// f is taken by value because it is clipped in place. The luminance and both extremes are read
// once, before either loop, so the second loop still uses the maximum of the unclipped colour.
// Each loop scales around the luminance l: the first takes the minimum to 0, the second takes a
// maximum above 1 to 1 when the first has not run.
inline Pixel colorComposite(const Pixel& S, const Pixel& B, F3 f) {
    if (bothClear(S, B)) return kZero;
    const float l = lum(f), n = cmin(f), x = cmax(f);
    if (n < 0)
        for (float& v : f) v = l + (v - l) * l / (l - n);
    if (x > 1)
        for (float& v : f) v = l + (v - l) * (1 - l) / (x - l);
    const float m = S[3] + (1 - S[3]) * B[3];
    Pixel r;
    // Algebraically the same mix as withFunction, with m here holding the joint alpha instead of
    // the source's share.
    for (int i = 0; i < 3; ++i) r[i] = B[i] + (B[3] * f[i] + S[i] * (1 - B[3]) - B[i]) * (S[3] / m);
    r[3] = m;
    return r;
}
// The first argument picks the branch, which is why hardLight swaps the two. The branches meet at
// s = 0.5, where both give b.
inline float overlayChannel(float s, float b) { return s >= 0.5f ? scr(clip(2 * s - 1), b) : clip(2 * s * b); }
// The polynomial and the square root both give 0.5 at x = 0.25, so the curve has no step where the
// branch changes.
inline float dodgeDelta(float x) { return (x < 0.25f ? ((16 * x - 12) * x + 4) * x : std::sqrt(x)) - x; }

// Start-up forms.
inline float gapChannel(float x, float lo, float hi, float gap) {
    // Maps lo to 0 and hi to gap: with lo 0.2, hi 0.6 and gap 0.8, x = 0.3 becomes 0.2. The exact
    // comparisons pin the ends free of rounding. The test against lo must come last: in a grey
    // colour x equals both ends and has to end at 0.
    const float range = hi - lo;
    float r = range != 0 ? (x - lo) * gap / range : x;
    if (x == hi) r = range != 0 ? gap : 0.0f;
    if (x == lo) r = 0;
    return r;
}
// The result has minimum 0 and spread gap, or is black for a grey input. Its luminance is not
// kept, so the caller has to restore it.
inline F3 setGap(const F3& c, float gap) {
    const float lo = cmin(c), hi = cmax(c);
    return {gapChannel(c[0], lo, hi, gap), gapChannel(c[1], lo, hi, gap), gapChannel(c[2], lo, hi, gap)};
}
// Unlike colorComposite, the maximum is read after the low clip, so the second test sees the
// already scaled colour. The comparison l - n > l stands for n < 0, except that an n too small to
// change l counts as zero.
inline F3 clipDeprecated(F3 c, float l) {
    const float n = cmin(c);
    if (l - n > l)
        for (float& v : c) v = l + (v - l) * l / (l - n);
    const float x = cmax(c) - l;
    if (x > 1 - l)
        for (float& v : c) v = l + (v - l) * (1 - l) / x;
    return c;
}
// Keeps the hue of colour while taking the spread from gap and the luminance from l. The shift can
// push channels outside 0 to 1, so the clip must follow it.
inline F3 startupHueLike(const F3& colour, float gap, float l) {
    F3 c = setGap(colour, gap);
    const float d = l - lum(c);
    for (float& v : c) v += d;
    return clipDeprecated(c, l);
}

// Later forms: saturation set by sorting, luminance set and clipped around it.
inline F3 setSat(const F3& c, float s) {
    // Written as !(hi > lo) so that grey returns black before the division by the spread below,
    // and an unordered comparison does too.
    const float lo = cmin(c), hi = cmax(c);
    if (!(hi > lo)) return {0, 0, 0};
    // The lowest channel 0, the highest s, the middle one in proportion; ties resolved as the
    // sorting network does (the first of equal channels stays lower).
    std::array<int, 3> order{0, 1, 2};
    // v holds the sorted values and order the channel each came from, so the results can be put
    // back in place.
    F3 v = c;
    auto sw = [&](int a, int b) {
        if (v[a] > v[b]) {
            std::swap(v[a], v[b]);
            std::swap(order[a], order[b]);
        }
    };
    // Three compare-and-swap steps sort three values. For (0.9, 0.2, 0.6) order ends as green,
    // blue, red; with s = 0.35 green becomes 0, blue 0.4 * 0.35 / 0.7 = 0.2 and red 0.35.
    sw(0, 1);
    sw(1, 2);
    sw(0, 1);
    F3 r;
    r[order[0]] = 0;
    r[order[1]] = (v[1] - v[0]) * s / (v[2] - v[0]);
    r[order[2]] = s;
    return r;
}
// Shifts to luminance l, then clips around it. Both extremes come from the shifted colour before
// either loop, unlike in clipDeprecated, so the two versions can differ when both limits are
// crossed.
inline F3 setLum(F3 c, float l) {
    const float d = l - lum(c);
    for (float& v : c) v += d;
    const float n = cmin(c), x = cmax(c);
    if (n < 0)
        for (float& v : c) v = l + (v - l) * l / (l - n);
    if (x > 1)
        for (float& v : c) v = l + (v - l) * (1 - l) / (x - l);
    return c;
}

using Mode = std::function<Pixel(const Pixel&, const Pixel&)>;

// The modes of one version (later = false: the start-up version).
inline std::map<std::string, Mode> modes(bool later) {
    // Turns a channel formula into a whole mode. f is captured by value because the returned
    // lambda outlives this call.
    auto fn = [](std::function<float(float, float)> f) {
        return [f](const Pixel& S, const Pixel& B) { return withFunction(S, B, perChannel(S, B, f)); };
    };
    // These entries hold for both versions; the ones that differ are added below, according to
    // later.
    std::map<std::string, Mode> m = {
        {"normal", normalMode},
        {"dissolve", [](const Pixel&, const Pixel&) { return kZero; }},
        {"darken", fn([](float s, float b) { return std::min(s, b); })},
        {"multiply", fn([](float s, float b) { return s * b; })},
        {"linearBurn", fn([](float s, float b) { return s - std::min(1 - b, s); })},
        {"darkerColor", [](const Pixel& S, const Pixel& B) { return withFunction(S, B, lum(rgb(S)) >= lum(rgb(B)) ? rgb(B) : rgb(S)); }},
        {"lighten", fn([](float s, float b) { return std::max(s, b); })},
        {"screen", fn([](float s, float b) { return s + b - s * b; })},
        {"linearDodge", fn([](float s, float b) { return s + std::min(b, 1 - s); })},
        {"lighterColor", [](const Pixel& S, const Pixel& B) { return withFunction(S, B, lum(rgb(B)) >= lum(rgb(S)) ? rgb(B) : rgb(S)); }},
        {"overlay", fn(overlayChannel)},
        {"softLight", fn([](float s, float b) { return b < 0.5f ? s - (1 - 2 * b) * s * (1 - s) : s + (2 * b - 1) * dodgeDelta(s); })},
        {"hardLight", fn([](float s, float b) { return overlayChannel(b, s); })},
        {"difference", fn([](float s, float b) { return std::fabs(s - b); })},
        {"exclusion", fn([](float s, float b) { return s + b - 2 * s * b; })},
        {"color",
         [](const Pixel& S, const Pixel& B) {
             // The backdrop's colour is moved to the source's luminance; luminosity does the
             // reverse.
             const float d = lum(rgb(S)) - lum(rgb(B));
             return colorComposite(S, B, {B[0] + d, B[1] + d, B[2] + d});
         }},
        {"luminosity",
         [](const Pixel& S, const Pixel& B) {
             const float d = lum(rgb(B)) - lum(rgb(S));
             return colorComposite(S, B, {S[0] + d, S[1] + d, S[2] + d});
         }},
        {"linearLight", fn([](float s, float b) { return clip(2 * b - 256.0f / 255.0f + s); })},
        {"pinLight", fn([](float s, float b) {
             // For b above 0.5 this comes to max(2b - 1, s), for b below 0.5 to min(2b, s), and at
             // exactly 0.5 to s. With s = 0.4, b = 0.8 gives 0.6 and b = 0.1 gives 0.2.
             const float h = b >= 0.5f ? 1.0f : 0.0f;
             float t = b - h / 2 >= s / 2 ? 1.0f : 0.0f;
             t = 1 - h + (b > 0.5f ? 1.0f : b < 0.5f ? -1.0f : 0.0f) * t;
             return (2 * b - h) * t + (1 - t) * s;
         })},
        {"hardMix", fn([](float s, float b) {
             // A ramp 1/255 wide instead of a hard step: the result is 0 at lo and reaches 1 at lo
             // + 1/255.
             const float lo = (254.0f / 255.0f) * (1 - b);
             return s >= lo ? clip((s - lo) * 255) : 0.0f;
         })},
        {"none", [](const Pixel& S, const Pixel&) { return S; }},
    };
    if (!later) {
        // A zero divisor gives 0 for a zero numerator and 1 otherwise, so colour burn over b = 0
        // leaves white white and turns anything darker black.
        auto divClamp = [](float n, float d) { return d != 0 ? n / d : (n == 0 ? 0.0f : 1.0f); };
        auto div = [](float n, float d, float z) { return d != 0 ? n / d : z; };
        m["colorBurn"] = fn([divClamp](float s, float b) { return clip(1 - divClamp(1 - s, b)); });
        m["colorDodge"] = fn([divClamp](float s, float b) { return clip(divClamp(s, 1 - b)); });
        m["vividLight"] = fn([div](float s, float b) {
            return b >= 0.5f ? clip(div(s, 1 - (2 * b - 1), 1)) : 1 - clip(div(1 - s, 2 * b, 1));
        });
        // Hue comes from the backdrop, spread and luminance from the source; saturation takes only
        // the spread from the backdrop.
        m["hue"] = [](const Pixel& S, const Pixel& B) {
            return withFunction(S, B, startupHueLike(rgb(B), cmax(rgb(S)) - cmin(rgb(S)), lum(rgb(S))));
        };
        m["saturation"] = [](const Pixel& S, const Pixel& B) {
            return withFunction(S, B, startupHueLike(rgb(S), cmax(rgb(B)) - cmin(rgb(B)), lum(rgb(S))));
        };
        for (const char* name : {"add", "stencilAlpha", "stencilLuma", "silhouetteAlpha", "silhouetteLuma",
                                 "luminescentPremultiply", "alphaAdd"})
            m[name] = [](const Pixel& S, const Pixel&) { return S; };
        return m;
    }
    // A small term in the divisor replaces the zero test: 0 / 0 gives 0, and an ordinary numerator
    // over 0 becomes large and is clipped to 1.
    auto divClamp = [](float n, float d) { return clip(n / (d + 1.17549435e-5f)); };
    // The same term on both sides makes 0 / 0 equal 1, the fallback the start-up vividLight passes
    // as z. Other quotients over zero grow large, so the callers clip.
    auto div = [](float n, float d) { return (n + kTiny) / (d + kTiny); };
    m["colorBurn"] = fn([divClamp](float s, float b) { return clip(1 - divClamp(1 - s, b)); });
    m["colorDodge"] = fn([divClamp](float s, float b) { return clip(divClamp(s, 1 - b)); });
    m["vividLight"] = fn([div](float s, float b) {
        return b >= 0.5f ? clip(div(s, 1 - (2 * b - 1))) : 1 - clip(div(1 - s, 2 * b));
    });
    m["hue"] = [](const Pixel& S, const Pixel& B) {
        return withFunction(S, B, setLum(setSat(rgb(B), cmax(rgb(S)) - cmin(rgb(S))), lum(rgb(S))));
    };
    m["saturation"] = [](const Pixel& S, const Pixel& B) {
        return withFunction(S, B, setLum(setSat(rgb(S), cmax(rgb(B)) - cmin(rgb(B))), lum(rgb(S))));
    };
    m["add"] = fn([](float s, float b) { return clip(s + b); });
    // The stencil and silhouette modes keep the source's colour and scale only its alpha. They
    // divide by nothing, so they need no test for two clear pixels.
    m["stencilAlpha"] = [](const Pixel& S, const Pixel& B) { return Pixel{S[0], S[1], S[2], S[3] * B[3]}; };
    m["stencilLuma"] = [](const Pixel& S, const Pixel& B) { return Pixel{S[0], S[1], S[2], S[3] * B[3] * lum(rgb(B))}; };
    m["silhouetteAlpha"] = [](const Pixel& S, const Pixel& B) { return Pixel{S[0], S[1], S[2], S[3] * (1 - B[3])}; };
    m["silhouetteLuma"] = [](const Pixel& S, const Pixel& B) {
        return Pixel{S[0], S[1], S[2], S[3] * (1 - B[3] * lum(rgb(B)))};
    };
    m["luminescentPremultiply"] = [](const Pixel& S, const Pixel& B) {
        if (bothClear(S, B)) return kZero;
        // An opaque source gives w = 0 and a = 1, which leaves the backdrop's colour. The quotient
        // is not clamped, so channels may exceed 1.
        const float w = (1 - S[3]) * B[3], a = scr(S[3], B[3]);
        Pixel r;
        for (int i = 0; i < 3; ++i) r[i] = (S[i] * w + B[i]) / a;
        r[3] = a;
        return r;
    };
    // Colour as in normal, but the alphas are summed without a clamp: two opaque pixels give alpha
    // 2.
    m["alphaAdd"] = [](const Pixel& S, const Pixel& B) {
        Pixel r = normalMode(S, B);
        r[3] = S[3] + B[3];
        return r;
    };
    m["cwDifference"] = [](const Pixel& S, const Pixel& B) {
        // Works on the straight colours whatever the alphas, and keeps the source's alpha.
        return Pixel{std::fabs(S[0] - B[0]), std::fabs(S[1] - B[1]), std::fabs(S[2] - B[2]), S[3]};
    };
    return m;
}

// The function names of the library's text, in the library's order (the later version adds
// cwDifference).
inline const char* const kModeNames[] = {"normal", "dissolve", "darken", "multiply", "colorBurn", "linearBurn", "darkerColor",
                                  "lighten", "screen", "colorDodge", "linearDodge", "lighterColor", "overlay",
                                  "softLight", "hardLight", "difference", "exclusion", "hue", "saturation", "color",
                                  "luminosity", "vividLight", "linearLight", "pinLight", "hardMix", "none", "add",
                                  "stencilAlpha", "stencilLuma", "silhouetteAlpha", "silhouetteLuma",
                                  "luminescentPremultiply", "alphaAdd"};

// Pixel pairs: opaque over opaque, half-transparent ones, a transparent source, a transparent
// backdrop and both transparent. Channels keep away from the modes' thresholds (0.5, the hard
// mix edge), where float rounding could choose the other side.
inline std::vector<Pixel> sources() {
    // Entry i is paired with entry i of backDrops, so the two lists must keep equal length and
    // order. Pair 6 has the transparent source, pair 7 the transparent backdrop and pair 8 both.
    return {{0.2f, 0.55f, 0.9f, 1.0f},  {0.8f, 0.1f, 0.4f, 1.0f},    {0.3f, 0.3f, 0.3f, 1.0f},   {0.8f, 0.1f, 0.4f, 0.6f},
            {0.45f, 0.45f, 0.45f, 0.5f}, {0.65f, 0.6f, 0.2f, 0.5f},  {0.1f, 0.7f, 0.3f, 0.0f},   {0.6f, 0.65f, 0.2f, 1.0f},
            {0.05f, 0.95f, 0.45f, 0.0f}, {0.9f, 0.85f, 0.8f, 1.0f}};
}
inline std::vector<Pixel> backDrops() {
    return {{0.7f, 0.3f, 0.1f, 1.0f},   {0.2f, 0.9f, 0.6f, 1.0f},   {0.4f, 0.4f, 0.4f, 1.0f}, {0.2f, 0.9f, 0.6f, 0.8f},
            {0.0f, 1.0f, 0.45f, 0.5f},  {0.9f, 0.2f, 0.8f, 0.25f},  {0.9f, 0.2f, 0.8f, 1.0f}, {0.75f, 0.25f, 0.6f, 0.0f},
            {0.55f, 0.1f, 0.95f, 0.0f}, {0.95f, 0.3f, 0.1f, 1.0f}};
}

}  // namespace sievelet_test::blendref
