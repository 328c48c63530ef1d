// The keying and matte kernels, compiled from their embedded texts (the linear colour key with
// its three switches defined as the linear colour-key filter defines them) and run on llvmpipe and
// on the CPU against the keys written out here.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "framework/kernforge/KernelFrontEndCompiler.h"
#include "framework/sievelet/kernels/KernelTexts.h"
#include "framework/sievelet/kernels/tests/KernelRunner.h"
#include "framework/sievelet/kernels/tests/LinearKeyReference.h"

using namespace sievelet_test;
using Qor::ImageFilter;

namespace {

namespace T = Qor::Sievelet::KernelTexts;
using V3 = std::array<float, 3>;

float clip(float x, float lo = 0.0f, float hi = 1.0f) { return std::min(std::max(x, lo), hi); }
float fract(float x) { return x - std::floor(x); }

// Returns hue, lightness, saturation in that order, hue in turns. The early return for greys also
// keeps black and white from the division below, where hi + lo or 2 - hi - lo would be 0. Blue (0,
// 0, 1) gives hue 4/6, lightness 0.5, saturation 1.
V3 toHLS(const V3& c) {
    const float lo = std::min({c[0], c[1], c[2]}), hi = std::max({c[0], c[1], c[2]}), d = hi - lo, l = (hi + lo) * 0.5f;
    if (d == 0) return {0, l, 0};
    const float s = l <= 0.5f ? d / (hi + lo) : d / (2 - hi - lo);
    float h = hi == c[0] ? (c[1] - c[2]) / d : hi == c[1] ? (c[2] - c[0]) / d + 2 : (c[0] - c[1]) / d + 4;
    h *= 0.1666666667f;
    if (h < 0) h += 1;
    return {h, l, s};
}
// The inverse of toHLS. m2 is the highest channel and m1 the lowest, with l halfway between; v
// walks a trapezoid round the circle, and the three channels read it a third of a turn apart.
// Blue's (0.667, 0.5, 1) gives m2 = 1, m1 = 0 and back (0, 0, 1).
V3 fromHLS(const V3& hls) {
    const float h = hls[0], l = hls[1], s = hls[2];
    if (s == 0) return {l, l, l};
    const float m2 = l < 0.5f ? (1 + s) * l : s + l - s * l, m1 = 2 * l - m2;
    auto v = [&](float x) {
        const float t = fract(x) * 6;
        return t < 1 ? m1 + (m2 - m1) * t : t < 3 ? m2 : t < 4 ? m1 + (m2 - m1) * (4 - t) : m1;
    };
    return {v(h + 0.3333333333f), v(h), v(h + 0.6666666667f)};
}

// Ten pixels shared by several tests: among them a grey, which has no hue, the pure blue and green
// used as keys, and alphas below 1, with which a forgotten alpha factor shows.
Pixels keyingColours() {
    return {{0.1f, 0.2f, 0.9f, 1.0f},  {0.15f, 0.85f, 0.2f, 1.0f}, {0.8f, 0.3f, 0.2f, 0.9f}, {0.5f, 0.5f, 0.5f, 1.0f},
            {0.3f, 0.4f, 0.6f, 0.5f},  {0.05f, 0.6f, 0.7f, 1.0f},  {0.9f, 0.9f, 0.1f, 0.7f}, {0.0f, 0.0f, 1.0f, 1.0f},
            {0.0f, 1.0f, 0.0f, 1.0f},  {0.6f, 0.2f, 0.7f, 0.3f}};
}

class KeyingTest : public SieveletGlTest {
protected:
    // Compiles a text that must hold one kernel; returns null after recording the failure and the
    // diagnostics. The expectations do not stop the test, so a caller that needs the kernel checks
    // the pointer itself.
    std::shared_ptr<Qor::Kernforge::Kernel> compiled(const char* text, const std::map<std::string, std::string>& definitions = {}) {
        Qor::Kernforge::KernelFrontEndCompiler compiler(text, nullptr, definitions);
        EXPECT_EQ(compiler.kernels().size(), 1u);
        if (compiler.kernels().empty()) return nullptr;
        auto k = compiler.kernels().front();
        std::string diagnostics;
        for (const auto& d : k->errorsAndWarnings()) diagnostics += std::to_string(d.line) + ": " + d.text + "\n";
        EXPECT_TRUE(k->isValid()) << diagnostics;
        return k->isValid() ? k : nullptr;
    }
};

// ---- colour-difference key

struct Levels {
    float inBlack, inWhite, outBlack, outWhite, gamma;
};
// Crossed in-points meet at their midpoint: 0.8 and 0.2 both become 0.5, and level then acts as a
// step there, 0 up to 0.5 and 1 above it, before the out-points.
Levels ordered(Levels s) {
    if (s.inBlack > s.inWhite) s.inBlack = s.inWhite = (s.inBlack + s.inWhite) / 2;
    return s;
}
// Both ends are tested before the division, so the divisor is positive when reached; gamma 0 takes
// exponent 10 in place of dividing by 0. With partialA below, x = 0.45 gives (0.45 - 0.1) / 0.7 =
// 0.5, then 0.5 to the power 0.667 = 0.63, then 0.63 * 0.9 + 0.05 = 0.617.
float level(float x, const Levels& s) {
    const float g = s.gamma == 0 ? 10.0f : 1 / s.gamma;
    float v = x <= s.inBlack ? 0.0f : x >= s.inWhite ? 1.0f : s.inWhite == s.inBlack ? 0.5f : (x - s.inBlack) / (s.inWhite - s.inBlack);
    v = std::pow(v, g);
    return clip(v * (s.outWhite - s.outBlack) + s.outBlack);
}

TEST_F(KeyingTest, ColorDifferenceKeyViews) {
    const Levels partialA{0.1f, 0.8f, 0.05f, 0.95f, 1.5f}, partialB{0.2f, 0.9f, 0.0f, 1.0f, 0.7f};
    const float matteBlack = 0.15f, matteWhite = 0.85f, matteGamma = 1.2f;
    const Pixels in = keyingColours();
    auto k = compiled(T::ColorDifferenceKey);
    ASSERT_NE(k, nullptr);
    for (const V3& key : {V3{0, 0, 1}, V3{0, 1, 0}}) {
        const float keyHue = toHLS(key)[0] * 360;
        for (int accuracy : {1, 2}) {
            for (int view = 0; view <= 8; ++view) {
                SCOPED_TRACE("key hue " + std::to_string(keyHue) + " accuracy " + std::to_string(accuracy) + " view " +
                             std::to_string(view));
                Levels A = ordered({matteBlack, matteWhite, 0, 1, matteGamma}), F = ordered(partialA), B = ordered(partialB);
                // Views 1, 3 and 5 show a matte before its own levels, so those levels become the
                // identity. View 5 still combines the partial mattes with their levels applied.
                if (view == 5) A = {0, 1, 0, 1, 1};
                if (view == 1) F = {0, 1, 0, 1, 1};
                if (view == 3) B = {0, 1, 0, 1, 1};
                // Turns the colour so that the key's hue lands on blue; the matte formulas below
                // can then read red and blue whichever key is in use.
                auto rotate = [&](const Pixel& c) {
                    Pixel o = c;
                    if (accuracy == 2) {
                        V3 hls = toHLS({c[0], c[1], c[2]});
                        hls[0] = fract(hls[0] + 0.6666666667f - keyHue / 360.0f);
                        const V3 rgb = fromHLS(hls);
                        o = {rgb[0], rgb[1], rgb[2], c[3]};
                    } else if (keyHue > 180 && keyHue <= 300) {
                    } else if (keyHue > 60 && keyHue <= 180) {
                        // At accuracy 1 the turn is a whole third of the circle, a channel swap:
                        // green moves to blue's place here, red in the last branch, and key hues
                        // above 180 up to 300 leave the pixel as it is.
                        o = {c[2], c[0], c[1], c[3]};
                    } else {
                        o = {c[1], c[2], c[0], c[3]};
                    }
                    return o;
                };
                Pixels expected;
                for (const Pixel& p : in) {
                    const Pixel o = rotate(p);
                    Pixel r = p;
                    if (view == 1 || view == 2) {
                        const float m = level(o[0], F) * o[3];
                        r = {m, m, m, 1};
                    } else if (view == 3 || view == 4) {
                        const float m = level(1 - o[2], B) * o[3];
                        r = {m, m, m, 1};
                    } else if (view == 8) {
                        r = o;
                    } else if (view != 0) {
                        // Traced for the pure blue pixel with the blue key at view 6: a1 =
                        // level(0, F) = 0.05 and a2 = 1 - 0 = 1, so the combined value is 1 - 0.95
                        // * 1 = 0.05. That is under matteBlack 0.15, so m = 0. View 5 has identity
                        // levels in A and shows 0.05.
                        const float a1 = level(o[0], F), a2 = 1 - level(1 - o[2], B), m = level(1 - (1 - a1) * a2, A);
                        r = view == 7 ? Pixel{p[0], p[1], p[2], m * p[3]} : Pixel{m * p[3], m * p[3], m * p[3], 1};
                    }
                    expected.push_back(r);
                }
                KernelRun run{k, int(in.size()), 1, {{"src", in}}, [&](ImageFilter& f) {
                                  setParameter(f, "view", view);
                                  setParameter(f, "color_matching_accuracy", accuracy);
                                  setParameter(f, "key_color", Qor::float3(key[0], key[1], key[2]));
                                  setParameter(f, "partial_a_in_blackwhite", Qor::float2(partialA.inBlack, partialA.inWhite));
                                  setParameter(f, "partial_a_out_blackwhite", Qor::float2(partialA.outBlack, partialA.outWhite));
                                  setParameter(f, "partial_b_in_blackwhite", Qor::float2(partialB.inBlack, partialB.inWhite));
                                  setParameter(f, "partial_b_out_blackwhite", Qor::float2(partialB.outBlack, partialB.outWhite));
                                  setParameter(f, "matte_in_blackwhite", Qor::float2(matteBlack, matteWhite));
                                  setParameter(f, "partial_a_gamma", partialA.gamma);
                                  setParameter(f, "partial_b_gamma", partialB.gamma);
                                  setParameter(f, "matte_gamma", matteGamma);
                              }};
                checkKernel(run, *context_, expected, 1e-4f);
            }
        }
    }
    // The green key at accuracy 1 rotates (r, g, b) to (b, r, g).
    KernelRun run{k, 1, 1, {{"src", {{0.1f, 0.2f, 0.3f, 1.0f}}}}, [](ImageFilter& f) {
                      setParameter(f, "view", 8);
                      setParameter(f, "key_color", Qor::float3(0, 1, 0));
                  }};
    checkKernel(run, *context_, {{0.3f, 0.1f, 0.2f, 1.0f}});
}

// ---- linear colour key

// (the reference is LinearKeyReference.h's)

TEST_F(KeyingTest, LinearColorKeyEveryOperationAndView) {
    const Pixel key{0.1f, 0.3f, 0.8f, 1.0f};
    const float tol = 0.1f, soft = 0.2f;
    const Pixels in = keyingColours();
    for (int space = 0; space <= 2; ++space)
        for (int operation = 0; operation <= 1; ++operation)
            for (int view = 0; view <= 2; ++view) {
                SCOPED_TRACE("space " + std::to_string(space) + " operation " + std::to_string(operation) + " view " + std::to_string(view));
                // The three switches are definitions fixed at compile time, so each of the 18
                // combinations needs its own compilation.
                auto k = compiled(T::LinearCKTry, {{"KEYOPERATION", std::to_string(operation)},
                                                   {"VIEWMODE", std::to_string(view)},
                                                   {"COLORSPACE", std::to_string(space)}});
                ASSERT_NE(k, nullptr);
                Pixels expected;
                for (const Pixel& p : in) expected.push_back(linearkey::linearKey(p, key, space, operation, view, tol, soft));
                KernelRun run{k, int(in.size()), 1, {{"src", in}}, [&](ImageFilter& f) {
                                  // The colour space goes in a second time as a parameter and has
                                  // to match the COLORSPACE definition.
                                  setParameter(f, "color_space", space);
                                  setParameter(f, "keyColor", Qor::float3(key[0], key[1], key[2]));
                                  setParameter(f, "matchingTolerance", tol);
                                  setParameter(f, "matchingSoftness", soft);
                              }};
                checkKernel(run, *context_, expected, 1e-4f);
            }
}

TEST_F(KeyingTest, LinearColorKeyWithoutToleranceOrSoftness) {
    // Tolerance and softness 0: invSoftness 101; a pixel 0.1 from the key gets min(1, 0.01 * 101) = 1,
    // the key itself 0.
    auto k = compiled(T::LinearCKTry, {{"KEYOPERATION", "0"}, {"VIEWMODE", "0"}, {"COLORSPACE", "0"}});
    ASSERT_NE(k, nullptr);
    // The second pixel equals the key: its alpha falls from 0.8 to 0 while its colour stays.
    // Tolerance and softness are not set here, so the kernel's own defaults are used.
    KernelRun run{k, 2, 1, {{"src", {{0.3f, 0.5f, 0.6f, 1.0f}, {0.2f, 0.5f, 0.6f, 0.8f}}}}, [](ImageFilter& f) {
                      setParameter(f, "keyColor", Qor::float3(0.2f, 0.5f, 0.6f));
                  }};
    checkKernel(run, *context_, {{0.3f, 0.5f, 0.6f, 1.0f}, {0.2f, 0.5f, 0.6f, 0.0f}});
}

TEST_F(KeyingTest, LinearColorKeyPremultiplication) {
    // Premultiplied in: unpremultiplied for the distance, the input alpha recorded. Premultiplied
    // out without premultiplied in: rgb times the pixel's own input alpha.
    const Pixel key{0.2f, 0.4f, 0.6f, 1.0f};
    const Pixel p{0.1f, 0.2f, 0.3f, 0.5f};  // premultiplied form of the key colour
    struct Case {
        const char* in;
        const char* out;
        Pixel expected;
    };
    // In the second row the factor is the input alpha 0.5; the new alpha 0 would have blacked out
    // the colour. The third row takes p as it stands: its distance to the key is sqrt(0.01 + 0.04
    // + 0.09) = 0.37, far over the 0.01 tolerance.
    const Case cases[] = {{"1", "0", {0.2f, 0.4f, 0.6f, 0.0f}},     // the key: alpha 0, rgb left unpremultiplied
                          {"1", "1", {0.1f, 0.2f, 0.3f, 0.0f}},     // rgb (unpremultiplied) times 0.5
                          {"0", "1", {0.05f, 0.1f, 0.15f, 0.5f}}};  // far from the key: alpha kept, rgb times 0.5
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("PREMUL_IN ") + c.in + " PREMUL_OUT " + c.out);
        auto k = compiled(T::LinearCKTry, {{"KEYOPERATION", "0"}, {"VIEWMODE", "0"}, {"COLORSPACE", "0"}, {"PREMUL_IN", c.in}, {"PREMUL_OUT", c.out}});
        ASSERT_NE(k, nullptr);
        KernelRun run{k, 1, 1, {{"src", {p}}}, [&](ImageFilter& f) {
                          setParameter(f, "keyColor", Qor::float3(key[0], key[1], key[2]));
                          setParameter(f, "matchingTolerance", 0.01f);
                      }};
        checkKernel(run, *context_, {c.expected});
    }
}

// ---- defringe

// The defringe written out over one row or column of premultiplied pixels (PREMUL_IN and
// PREMUL_OUT 1); samples outside the image are transparent.
Pixels defringe(const Pixels& line) {
    const int n = int(line.size());
    auto at = [&](int i) { return i < 0 || i >= n ? Pixel{0, 0, 0, 0} : line[std::size_t(i)]; };
    Pixels out;
    for (int x = 0; x < n; ++x) {
        Pixel s = at(x);
        if (s[3] != 1) {
            float a = 1;
            for (int i = 1; i < 255; ++i) {
                Pixel l = at(x - i), r = at(x + i);
                // Each ring counts 1/255 less than the one before, so the nearer pixel wins at
                // equal alpha: an opaque neighbour one step away arrives as 254/255 = 0.996, and
                // at step 254 the weight is still 1/255.
                a -= 1.0f / 255.0f;
                // Taken before the weighting, since afterwards an opaque alpha would no longer
                // equal 1 and the search would not stop at its ring.
                const float m = std::max(l[3], r[3]);
                for (float& v : l) v *= a;
                for (float& v : r) v *= a;
                // The comparisons are strict and the left side comes first, so a tie goes left. In
                // the test's line, pixel 2 has red and green both two steps away, each weighted to
                // 253/255, and takes red.
                if (s[3] < l[3]) s = l;
                if (s[3] < r[3]) s = r;
                if (m == 1) break;
            }
        }
        out.push_back(s);
    }
    return out;
}

TEST_F(KeyingTest, DefringeFillsFromTheNearestOpaqueRing) {
    // Opaque red, a fringe, opaque green two steps further; the search stops at the first ring
    // holding an opaque pixel, so the fringe next to green takes green, not the more distant red.
    const Pixels line{{1, 0, 0, 1}, {0.2f, 0.1f, 0, 0.3f}, {0, 0, 0, 0}, {0, 0.1f, 0.1f, 0.2f}, {0, 1, 0, 1}, {0.05f, 0.05f, 0.05f, 0.1f}, {0, 0, 0, 0}, {0, 0, 0, 0}};
    const Pixels expected = defringe(line);
    for (int i : {0, 4}) EXPECT_EQ(expected[std::size_t(i)], line[std::size_t(i)]);
    EXPECT_GT(expected[3][1], 0.9f);  // from green (one step), not from red
    auto k = compiled(T::SingleDefringe);
    ASSERT_NE(k, nullptr);
    checkKernel({k, int(line.size()), 1, {{"src", line}}, [](ImageFilter& f) { setParameter(f, "direction", 0); }}, *context_, expected);
    // Vertical: the same line as a column.
    checkKernel({k, 1, int(line.size()), {{"src", line}}, [](ImageFilter& f) { setParameter(f, "direction", 1); }}, *context_, expected);
}

// ---- choke remap and the keyer family

TEST_F(KeyingTest, ChokeAlphaRemap) {
    const Pixels src = keyingColours();
    Pixels blurred;
    for (std::size_t i = 0; i < src.size(); ++i) blurred.push_back({0.3f, 0.3f, 0.3f, float(i) / float(src.size() - 1)});
    struct Case {
        float choke;
        bool showMatte;
    };
    for (const Case& c : {Case{0, false}, Case{0.5f, false}, Case{-0.8f, false}, Case{2.0f, true}}) {
        SCOPED_TRACE(std::to_string(c.choke));
        // The window from target - b to target + b is cut to 0..1 and stretched to full range.
        // Choke 0.5: b = 0.753, black 0.12, white 1, so low alphas vanish. Choke -0.8: b = 0.47,
        // black 0, white 0.596, so alphas grow. Choke 0 gives 0 and 1, which changes nothing.
        const float target = c.choke > 0 ? 0.8745f : 0.1255f, b = c.choke != 0 ? 0.3765f / std::fabs(c.choke) : 1.0f;
        const float black = clip(target - b), white = clip(target + b);
        Pixels expected;
        for (std::size_t i = 0; i < src.size(); ++i) {
            const float a = clip((blurred[i][3] - black) / (white - black));
            expected.push_back(c.showMatte ? Pixel{a, a, a, 1} : Pixel{src[i][0], src[i][1], src[i][2], a});
            if (c.choke == 0) {
                EXPECT_FLOAT_EQ(a, blurred[i][3]);  // choke 0: the blurred alpha passes
            }
        }
        KernelRun run{compiled(T::ChokeAlphaRemap), int(src.size()), 1, {{"src", src}, {"blurredSrc", blurred}}, [c](ImageFilter& f) {
                          setParameter(f, "choke", c.choke);
                          setParameter(f, "showMatte", c.showMatte);
                      }};
        checkKernel(run, *context_, expected);
    }
}

TEST_F(KeyingTest, ChokesOverTwoAndFourRings) {
    const int w = 12;
    Pixels in;
    // Alpha falls slowly with x and has two dips, 0.1 at pixel 3 and 0.3 at pixel 9, whose spread
    // shows how far a ring reaches.
    for (int x = 0; x < w; ++x) in.push_back({0.1f * float(x % 5), 0.5f, 0.2f, x == 3 ? 0.1f : x == 9 ? 0.3f : 0.9f - 0.02f * float(x)});
    // The minimum over rings 0..n of every channel.
    auto ringMin = [&](const Pixels& img, int x, int n) {
        Pixel m = img[std::size_t(x)];
        for (int k = 1; k <= n; ++k)
            for (int d : {-k, k}) {
                const Pixel q = img[std::size_t(std::clamp(x + d, 0, w - 1))];
                for (std::size_t c = 0; c < 4; ++c) m[c] = std::min(m[c], q[c]);
            }
        return m;
    };
    for (float choke : {0.25f, 1.0f}) {
        SCOPED_TRACE(std::to_string(choke));
        const int rings = choke == 1.0f ? 4 : 2;  // Min2 reaches this ring, Min1 the one before
        auto params = [choke, w](ImageFilter& f) {
            setParameter(f, "choke", choke);
            setParameter(f, "chokeDirection", Qor::float2(1, 0));
            setParameter(f, "bounds", Qor::float4(0, 0, float(w), 1));
        };
        Pixels first;
        for (int x = 0; x < w; ++x) first.push_back({ringMin(in, x, rings - 1)[3], ringMin(in, x, rings)[3], 0, 0});
        checkKernel({compiled(T::VantorChoke1), w, 1, {{"inputImage", in}}, params}, *context_, first);
        // The second stage reads red and green of the first one's result (its alpha is 0).
        const float mixAmount = choke * 4 >= 4 ? 1.0f : fract(choke * 4);
        // The fraction of choke * 4 blends the two reaches. Choke 0.25 gives fract(1) = 0 and
        // takes the shorter; choke 1 is caught by the test for 4, since fract(4) = 0 would pick
        // the shorter as well.
        EXPECT_EQ(mixAmount, choke == 1.0f ? 1.0f : 0.0f);
        Pixels second;
        for (int x = 0; x < w; ++x) {
            // Minima of minima, so the reaches add up: choke 0.25 sees alphas 1 + 1 = 2 pixels
            // away, choke 1 sees 4 + 4 = 8.
            const Pixel m1 = ringMin(first, x, rings - 1), m2 = ringMin(first, x, rings);
            second.push_back({in[std::size_t(x)][0], in[std::size_t(x)][1], in[std::size_t(x)][2], m1[0] + (m2[1] - m1[0]) * mixAmount});
        }
        // chokeResult is the reference's first stage, not the kernel's output, so an error in one
        // stage does not spread into the other's check.
        checkKernel({compiled(T::VantorChoke2), w, 1, {{"chokeResult", first}, {"inputImage", in}}, params}, *context_, second);
    }
}

TEST_F(KeyingTest, KeyerFamilyPixelStages) {
    const Pixels a = keyingColours();
    Pixels b = a;
    std::reverse(b.begin(), b.end());
    const int w = int(a.size());
    // Alpha remap.
    checkKernel({compiled(T::VantorAlphaRemap), w, 1, {{"inputImage", a}}, [](ImageFilter& f) {
                     setParameter(f, "remapA", 0.5f);
                     setParameter(f, "remapB", -0.4f);
                 }},
                *context_, [&] {
                    Pixels e;
                    for (Pixel p : a) {
                        // Not clamped: alpha 1 becomes 1 + 0.5 - 0.2 = 1.3.
                        p[3] = p[3] + p[3] * 0.5f + 0.5f * -0.4f;
                        e.push_back(p);
                    }
                    return e;
                }());
    // Composite, with and without the background.
    for (bool background : {false, true}) {
        Pixels e;
        for (int i = 0; i < w; ++i) {
            const Pixel d = a[std::size_t(i)], g = b[std::size_t(i)];
            e.push_back(background ? Pixel{g[0] + (d[0] - g[0]) * d[3], g[1] + (d[1] - g[1]) * d[3], g[2] + (d[2] - g[2]) * d[3], 1} : d);
        }
        checkKernel({compiled(T::VantorComposite), w, 1, {{"input1", a}, {"input2", b}},
                     [background](ImageFilter& f) { setParameter(f, "compositeBackground", background); }},
                    *context_, e);
    }
    // Interpolated mips at scale 1: pixel centres, the alphas mixed.
    Pixels e;
    for (int i = 0; i < w; ++i) {
        const Pixel p = a[std::size_t(i)];
        // Colour comes from blurInput alone. Pixel 4 has alpha 0.5 in mip1 and 1 in mip2, giving
        // 0.5 + 0.5 * 0.25 = 0.625.
        e.push_back({b[std::size_t(i)][0], b[std::size_t(i)][1], b[std::size_t(i)][2], p[3] + (b[std::size_t(i)][3] - p[3]) * 0.25f});
    }
    checkKernel({compiled(T::VantorAlphaInterpMip), w, 1, {{"mip1", a}, {"mip2", b}, {"blurInput", b}}, [](ImageFilter& f) {
                     setParameter(f, "mixValue", 0.25f);
                     setParameter(f, "scaleMip1", 1.0f);
                     setParameter(f, "scaleMip2", 1.0f);
                 }},
                *context_, e);
}

// The keyer written out.
struct KeyerControls {
    // With these zeros both curves are 0, so keyer returns the foreground colour with alpha 1.
    float cMin = 0, cRange = 0, colorCurve = 0, noise = 0, aRange = 0, edgeSoftness = 0, shadow = 0, highLight = 0, spill = 0,
          sensitivity = 0;
};
// Entry i of a 512-step falloff: 1 up to half of start, down to 0 at maximum; shape 0.5 is linear.
// For start 0.1, maximum 0.6, shape 0.54 and i = 255: x = (0.499 - 0.05) / 0.55 = 0.816, to the
// power 2.28 = 0.63, result 0.37.
float curveEntry(float start, float maximum, float shape, int i) {
    if (start == 0 && maximum == 0) return 0;
    const float s1 = 1 + (shape - 0.5f) * 32, s2 = 1 + (0.5f - shape) * 32, lo = start / 2;
    // A maximum at or below lo would divide by zero or flip the slope; the large scale makes a
    // steep step instead.
    const float scale = maximum - lo <= 0 ? 10000.0f : 1 / (maximum - lo);
    float x = clip((float(i) / 511.0f - lo) * scale);
    if (shape > 0.5f) x = std::pow(x, s1);
    // The flip sits between the two powers, so a shape above 0.5 holds the entry near 1 for longer
    // and one below 0.5 drops it sooner.
    x = 1 - x;
    if (shape < 0.5f) x = std::pow(x, s2);
    return x;
}
Pixel keyer(const Pixel& F, const Pixel& R, const KeyerControls& k) {
    const float e = 1.17549435e-15f;
    const float lR = (R[0] + R[1] + R[2]) / 3 + e, lF = (F[0] + F[1] + F[2]) / 3 + e;
    V3 r, f, d, u;
    float d2 = 0, rr = 0;
    for (int i = 0; i < 3; ++i) {
        // Dividing by the mean removes brightness: (0.2, 0.2, 0.8) and (0.1, 0.1, 0.4) both become
        // (0.5, 0.5, 2), so d measures colour alone.
        r[i] = R[i] / lR;
        f[i] = F[i] / lF;
        d[i] = f[i] - r[i];
        d2 += d[i] * d[i];
        rr += r[i] * r[i];
    }
    float ur = 0;
    for (int i = 0; i < 3; ++i) {
        u[i] = d[i] / (std::sqrt(d2) + e);
        ur += u[i] * r[i];
    }
    const float m = std::sqrt(rr) + e;
    // Where the difference points along the reference colour, sensitivity shortens the distance; a
    // negative projection is cut to 0 and changes nothing.
    const float c = std::max(ur / m, 0.0f) * d2 * k.sensitivity;
    // 0 is the reference's own colour, 511 a distance of one reference length or more; the cast
    // drops the fraction.
    const int j = int(clip(std::sqrt(d2) / m - c) * 511.0f);
    const float q = curveEntry(k.cMin * 0.5f, k.cRange, k.colorCurve * 0.2f + 0.4f, j);
    Pixel out;
    for (int i = 0; i < 3; ++i) {
        // q is largest close to the reference and falls to 0 far from it: spill pushes the colour
        // away along u, then the mix pulls it to the grey lF. With q = 0, F passes.
        const float col = u[i] * q * k.spill + F[i];
        out[i] = col + (lF - col) * q;
    }
    // Equal brightness lands on 128, a foreground darker by 1 on 0, brighter by 1 on 256; the clip
    // holds larger differences at 0 and 511.
    const int n = int(clip(((lF - lR) / 4 + 0.25f) * 512.0f, 0, 511));
    // Darker by 0.5 gives n = 64; with shadow 0.3 that is 1 - 0.5 * 0.3 * 4 = 0.4. From 256 on ld
    // is 0 and the pixel stays opaque.
    const float ld = n < 128 ? 1 - std::min(1.0f, (1 - float(n) / 128) * k.shadow * 4)
                     : n < 256 ? 1 - std::min(1.0f, (float(n - 128) / 128) * k.highLight * 4)
                               : 0.0f;
    out[3] = 1 - curveEntry(k.noise * 0.5f, k.aRange, k.edgeSoftness * 0.2f + 0.4f, j) * ld;
    return out;
}

TEST_F(KeyingTest, Keyer) {
    const Pixels fg = keyingColours();
    Pixels ref(fg.size(), Pixel{0.1f, 0.25f, 0.85f, 1.0f});
    // Pixel 3 of the foreground is this same grey, so the difference is exactly 0 there, and e in
    // the divisor makes u 0 instead of 0 / 0.
    ref[3] = {0.5f, 0.5f, 0.5f, 1.0f};
    KeyerControls zero, some;
    some.cMin = 0.2f;
    some.cRange = 0.6f;
    some.colorCurve = 0.7f;
    some.noise = 0.1f;
    some.aRange = 0.5f;
    some.edgeSoftness = 0.3f;
    some.shadow = 0.3f;
    some.highLight = 0.2f;
    some.spill = 0.5f;
    some.sensitivity = 0.4f;
    Pixels beyond = fg;
    beyond.push_back({3.0f, 4.0f, 5.0f, 1.0f});  // luminance difference beyond the table: the index is limited
    ref.push_back({0.1f, 0.1f, 0.1f, 1.0f});
    for (const KeyerControls* k : {&zero, &some}) {
        SCOPED_TRACE(k == &zero ? "zero controls" : "controls set");
        Pixels expected;
        for (std::size_t i = 0; i < beyond.size(); ++i) expected.push_back(keyer(beyond[i], ref[i], *k));
        if (k == &zero) {
            // Exact comparison: with q = 0 nothing is added to F, and the output alpha does not
            // depend on the input's, so 1 is expected even where the input holds 0.5.
            for (std::size_t i = 0; i < beyond.size(); ++i) EXPECT_EQ(expected[i], (Pixel{beyond[i][0], beyond[i][1], beyond[i][2], 1.0f}));
        }
        KernelRun run{compiled(T::VantorKeyer), int(beyond.size()), 1, {{"foreGround", beyond}, {"reference", ref}}, [k](ImageFilter& f) {
                          setParameter(f, "cMin", k->cMin);
                          setParameter(f, "cRange", k->cRange);
                          setParameter(f, "colorCurve", k->colorCurve);
                          setParameter(f, "noise", k->noise);
                          setParameter(f, "aRange", k->aRange);
                          setParameter(f, "edgeSoftness", k->edgeSoftness);
                          setParameter(f, "shadow", k->shadow);
                          setParameter(f, "highLight", k->highLight);
                          setParameter(f, "Keyer_Spill", k->spill);
                          setParameter(f, "Keyer_Sensitivity", k->sensitivity);
                      }};
        // j and n are cut to whole steps, so a tiny rounding difference can select the
        // neighbouring entry; the slack is wider than in the other tests.
        checkKernel(run, *context_, expected, 2e-3f);
    }
}

}  // namespace
