// The colour and tone kernels, compiled from their embedded texts and run on llvmpipe and on the
// CPU against the adjustments written out here as plain loops, with the cases where the
// formulas turn: crossed alpha levels, the contrast threshold, threshold 0, zero balances,
// identity curves at an input of 1, signed exposure.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "framework/sievelet/kernels/KernelTexts.h"
#include "framework/sievelet/kernels/tests/GlowReference.h"
#include "framework/sievelet/kernels/tests/KernelRunner.h"

using namespace sievelet_test;
using Qor::ImageFilter;

namespace {

namespace T = Qor::Sievelet::KernelTexts;

float clip(float x, float lo = 0.0f, float hi = 1.0f) { return std::min(std::max(x, lo), hi); }

// A row of pixels covering dark, middle, light, saturated and grey colours and several alphas.
Pixels colours() {
    // Colour may exceed alpha, as in white at alpha 0.5 and grey at alpha 0, so the references
    // below treat the channels as they stand and do not divide by alpha. All values lie within
    // 0..1; tests that need an exact threshold or an out-of-range value append their own pixel.
    return {{0.0f, 0.0f, 0.0f, 1.0f},   {1.0f, 1.0f, 1.0f, 0.5f},    {0.2f, 0.4f, 0.6f, 0.8f},  {0.9f, 0.1f, 0.3f, 0.25f},
            {0.45f, 0.45f, 0.45f, 0.0f}, {0.05f, 0.8f, 0.35f, 0.6f}, {0.7f, 0.65f, 0.1f, 0.9f}, {0.3f, 0.1f, 0.95f, 0.4f}};
}

// Applies the reference to one pixel at a time and keeps the order, so it suits kernels whose
// output depends on the input pixel at the same place and on nothing around it.
Pixels map(const Pixels& in, const std::function<Pixel(Pixel)>& f) {
    Pixels out;
    for (const Pixel& p : in) out.push_back(f(p));
    return out;
}

// Shared path of all the tests here: a test supplies a kernel text, the input's name, a row of
// pixels, a callback that sets parameters and a per-pixel reference. The fixture builds the
// kernel, runs it over the row and compares the output with the mapped reference.
class ColorToneTest : public SieveletGlTest {
protected:
    // It must return void because the ASSERT macros leave by a plain return. A failed assertion
    // therefore ends this call but not the calling test, whose loop goes on to its next case.
    void check(const char* text, const char* input, const Pixels& in, const std::function<void(ImageFilter&)>& parameters,
               const std::function<Pixel(Pixel)>& reference, float slack = 0.0f) {
        auto k = kernel(text);
        ASSERT_NE(k, nullptr);
        ASSERT_TRUE(k->isValid());
        // The pixels form an image as wide as the list and one pixel high, so appending a pixel to
        // the list widens the image and needs no other change.
        KernelRun run{k, int(in.size()), 1, {{input, in}}, parameters};
        // The slack is passed on to the comparison. It is 0 unless a test gives one, as those with
        // chains of powers or hue conversions do.
        checkKernel(run, *context_, map(in, reference), slack);
    }
};

TEST_F(ColorToneTest, AlphaLevels) {
    struct Case {
        const char* what;
        float black, white, outWhite, outBlack, gamma;
    };
    const Case cases[] = {{"plain ramp", 0.2f, 0.8f, 1.0f, 0.0f, 1.0f},
                          {"gamma 2 into 0.1..0.9", 0.1f, 0.9f, 0.9f, 0.1f, 2.0f},
                          // Black above white: both 0.5; alpha 0.5 takes 0 (a <= b first).
                          {"crossed levels", 0.6f, 0.4f, 0.8f, 0.3f, 1.0f},
                          {"inverted output", 0.0f, 1.0f, 0.0f, 1.0f, 0.5f}};
    Pixels in = colours();
    // In the crossed case this alpha falls exactly on the shared level; in the plain ramp it is
    // the midpoint, (0.5 - 0.2) / 0.6 = 0.5.
    in.push_back({0.3f, 0.3f, 0.3f, 0.5f});
    for (const Case& c : cases) {
        // All cases run through the same lines, so the trace is what names the failing case in the
        // output.
        SCOPED_TRACE(c.what);
        check(T::alphaLevelNew, "oImage", in,
              [c](ImageFilter& f) {
                  setParameter(f, "inBlackLevel", c.black);
                  setParameter(f, "inWhiteLevel", c.white);
                  setParameter(f, "outWhiteLevel", c.outWhite);
                  setParameter(f, "outBlackLevel", c.outBlack);
                  setParameter(f, "gamma", c.gamma);
              },
              [c](Pixel p) {
                  float b = c.black, w = c.white;
                  if (b > w) b = w = (b + w) / 2;
                  // The exponent is the inverse of gamma, so gamma 2 brightens the ramp. A gamma
                  // of 0 or less takes 10 instead of dividing by zero.
                  const float tg = c.gamma > 0 ? 1 / c.gamma : 10.0f;
                  const float a = p[3];
                  // The comparisons come before the division, so levels that meet never divide by
                  // zero. For black 0.1, white 0.9 and alpha 0.4 the ramp gives 0.3 / 0.8 = 0.375.
                  float v = a <= b ? 0.0f : a >= w ? 1.0f : w == b ? 0.5f : (a - b) / (w - b);
                  if (tg != 1) v = std::pow(v, tg);
                  // The output levels may run downwards: with white 0 and black 1 this is 1 - v,
                  // so alpha 0.6 at gamma 0.5 gives 0.36 and then 0.64.
                  p[3] = clip(v * (c.outWhite - c.outBlack) + c.outBlack);
                  return p;
              });
    }
}

TEST_F(ColorToneTest, BrightnessContrast) {
    struct Case {
        const char* what;
        float brightness, contrast;
    };
    const Case cases[] = {{"neutral", 0, 0}, {"brighter, more contrast", 30, 40}, {"darker, less contrast", -25, -60},
                          {"contrast 100 thresholds at 0.5", 0, 100}};
    Pixels in = colours();
    in.push_back({0.5f, 0.49f, 0.51f, 1.0f});  // 0.5 itself maps to 0 at the threshold
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        check(T::BC2Filter, "oImage", in,
              [c](ImageFilter& f) {
                  setParameter(f, "brightness", c.brightness);
                  setParameter(f, "contrast", c.contrast);
              },
              [c](Pixel p) {
                  // Contrast 100 becomes 0.5, which is half the input range, and brightness is
                  // measured in steps of 1/255.
                  const float sb = c.brightness / 255.0f, sc = c.contrast * 0.005f;
                  float x1 = 0, y1 = 0, x2 = 1, y2 = 1;
                  // The adjustment is a straight line through (x1, y1) and (x2, y2). Positive
                  // contrast moves the input ends inwards and makes the line steeper; negative
                  // contrast moves the output ends inwards and flattens it. Contrast -60 with
                  // brightness -25 gives outputs from about 0.202 to 0.602, a slope of 0.4.
                  if (sc >= 0) {
                      x1 = sc - sb;
                      x2 = 1 - sc - sb;
                  } else {
                      y1 = -sc + sb;
                      y2 = 1 + sc + sb;
                  }
                  // At contrast 100 and brightness 0 both ends are 0.5, so the slope would divide
                  // by zero; cept then holds the threshold instead of the intercept. For
                  // brightness 30 and contrast 40 the ends are about 0.082 and 0.682, the slope
                  // 1.667 and the intercept -0.137, so 0.4 becomes about 0.529.
                  const bool hard = x1 == x2;
                  const float slope = hard ? 9999.0f : (y2 - y1) / (x2 - x1), cept = hard ? x1 : y2 - slope * x2;
                  // The line is not clipped, so bright inputs can leave above 1 and dark ones
                  // below 0. Alpha stays as it was.
                  for (int i = 0; i < 3; ++i) p[i] = hard ? (p[i] > cept ? 1.0f : 0.0f) : slope * p[i] + cept;
                  return p;
              });
    }
}

TEST_F(ColorToneTest, ChannelThreshold) {
    struct Case {
        const char* what;
        int channel, glowColor;
        float threshold;
    };
    const Case cases[] = {{"alpha", 0, 0, 0.6f},           {"colour", 1, 0, 0.4f}, {"luminance-weighted alpha", 2, 1, 0.3f},
                          {"threshold 0: b 0, w 16/255", 1, 0, 0.0f}, {"threshold 1", 0, 0, 1.0f}};
    Pixels in = colours();
    // Values around the top of the narrow ramp at threshold 0: 0.03 and 0.06 lie below 16/255,
    // about 0.063, and blue sits exactly on it.
    in.push_back({0.03f, 0.06f, 16.0f / 255.0f, 0.02f});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        check(T::ChannelThreshold, "src", in,
              [c](ImageFilter& f) {
                  setParameter(f, "channel", c.channel);
                  setParameter(f, "glowColor", c.glowColor);
                  setParameter(f, "threshold", c.threshold);
              },
              [c](Pixel p) { return glow_reference::channelThreshold(p, c.channel, c.glowColor, c.threshold); });
    }
}

// The three-band balance of one channel value c, as the adjustment is defined.
struct Band {
    // S and H are the input values that map to 0 and 1, and dx is the distance between them. The
    // flags hold 1 or 0 and choose the branch in balance(). x1 is where the cubic start of the
    // curve hands over to the power curve, y1 is the power curve's value there, and s0 is the
    // slope of the cubic at 0.
    float S, H, dx, flagDx, gamma, flagGammaDx, x1, y1, s0, s1;
};
// Turns the three balances, given in steps of 1/255, into one band per colour channel. When
// preserving, a channel's band depends on the smallest and largest balance of all three channels;
// otherwise it depends on its own balances alone.
std::array<Band, 3> bands(const Qor::float3& shadow, const Qor::float3& midtone, const Qor::float3& hilight, bool preserve) {
    const float k = 1.0f / 255.0f, eps = 0.00001f;
    std::array<float, 3> s, m, h;
    for (int i = 0; i < 3; ++i) {
        s[i] = shadow[i] * k;
        m[i] = midtone[i] * k;
        h[i] = hilight[i] * k;
    }
    auto mn = [](const std::array<float, 3>& v) { return std::min(std::min(v[0], v[1]), v[2]); };
    auto mx = [](const std::array<float, 3>& v) { return std::max(std::max(v[0], v[1]), v[2]); };
    const float middle = (mn(m) + mx(m)) / 2;
    std::array<Band, 3> out;
    for (int i = 0; i < 3; ++i) {
        Band& b = out[i];
        float M;
        if (preserve) {
            // Balances count relative to the other channels here, so an equal shift of all three
            // cancels out. Shadows (-10, 20, 5) give S of 30, 0 and 15 steps, and highlights (-20,
            // 10, 40) give H of 1, 1 - 30/255 and 1 - 60/255.
            b.S = mx(s) - s[i];
            M = m[i] - middle;
            b.H = 1 - h[i] + mn(h);
        } else {
            // A negative shadow balance raises S and a positive highlight balance lowers H; both
            // also move the midtone by half their amount. With shadow -10, midtone 30 and
            // highlight -20, S is 10/255, H stays 1 and M is (30 - 15) / 255.
            const float S0 = -s[i], H0 = -h[i];
            M = m[i] - (H0 + S0) / 2;
            b.S = std::max(0.0f, S0);
            b.H = std::min(1.0f, 1 + H0);
        }
        // The lower limit keeps the division by dx in balance() away from zero when the ends meet
        // or cross.
        b.dx = std::max(b.H - b.S, eps);
        b.flagDx = b.dx == 1 ? 1.0f : 0.0f;
        // Close to 2 to the power -M * 255 / 100, so a positive midtone gives a gamma below 1 and
        // brightens: 60 gives about 0.66, -40 about 1.32 and 0 exactly 1.
        b.gamma = std::exp(M / (k * 100) * -0.6931f);
        // A neutral gamma or a very narrow band uses the straight ramp and skips the curve.
        b.flagGammaDx = (b.dx <= 0.01f || b.gamma == 1) ? 1.0f : 0.0f;
        // The exponent divides by gamma - 1, so gammas within 0.015 of 1 take eps instead; the
        // cubic part then covers no input at all. Gamma 0.66 puts the join at about 0.091. For
        // gammas above 1 the join is not used.
        b.x1 = std::fabs(b.gamma - 1) <= 0.015f ? eps : std::exp(0.6931f * (1 + 1 / (b.gamma * (b.gamma - 1))));
        b.y1 = std::pow(std::fabs(b.x1), b.gamma);
        b.s0 = std::exp(0.6931f / b.gamma);
        b.s1 = b.gamma * b.y1 / b.x1;
    }
    return out;
}
// Maps one channel through its band. The caller must clip the value to 0..1 first, because the
// rule that returns 1 above H stops at c = 1.
float balance(float c, const Band& b) {
    const float eps = 0.00001f;
    auto G = [&](float x) {
        // Below gamma 1 the power curve is infinitely steep at 0, so a cubic with the finite slope
        // s0 replaces it up to x1. At B = 0 the cubic is 0 and at B = 1 it is y1, so the two parts
        // meet in value.
        if (b.gamma <= 1 && eps <= x && x + eps <= b.x1) {
            const float B = x / b.x1, C = 1 - B;
            return b.s0 * b.x1 * B * C * C + b.y1 * B * B * (2 - B + C - b.s1 * b.x1 * C);
        }
        return std::pow(std::fabs(x), b.gamma);
    };
    const float ratio = (c - b.S) / b.dx;
    const bool inBand = b.S <= c && c <= b.H;
    float F = 0;
    // The order matters: the straight ramp wins even when the band is full width. A full band has
    // S = 0 and H = 1, so c itself goes into the curve. Otherwise ratio does, and values outside
    // the band keep F = 0.
    if (b.flagGammaDx == 1)
        F = inBand ? ratio : 0.0f;
    else if (b.flagDx == 1)
        F = G(c);
    else if (inBand)
        F = G(ratio);
    // Inputs from H upwards are white whatever F holds, and a band whose ends have crossed gives 0
    // below that. For green with a shadow balance of -20, S is about 0.078 and gamma about 1.07,
    // so 0.4 has a ratio of 0.349 and ends near 0.32.
    if (b.H <= c && c <= 1) return 1.0f;
    return b.H >= b.S + eps ? F : 0.0f;
}

TEST_F(ColorToneTest, ColorBalance) {
    struct Case {
        const char* what;
        Qor::float3 shadow, midtone, hilight;
        bool preserve;
    };
    const Qor::float3 zero(0, 0, 0);
    const Case cases[] = {{"zero balances return the clipped input", zero, zero, zero, false},
                          {"shadows", Qor::float3(30, -20, 10), zero, zero, false},
                          {"midtones", zero, Qor::float3(-40, 25, 60), zero, false},
                          {"highlights", zero, zero, Qor::float3(15, -35, 50), false},
                          {"all bands", Qor::float3(-10, 20, 5), Qor::float3(30, -30, 10), Qor::float3(-20, 10, 40), false},
                          {"all bands preserving luminosity", Qor::float3(-10, 20, 5), Qor::float3(30, -30, 10),
                           Qor::float3(-20, 10, 40), true},
                          {"zero balances preserving luminosity", zero, zero, zero, true}};
    Pixels in = colours();
    in.push_back({-0.2f, 1.4f, 0.5f, 1.3f});  // clipped first
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The bands depend on the parameters alone, so they are worked out once per case and
        // copied into the reference.
        const auto b = bands(c.shadow, c.midtone, c.hilight, c.preserve);
        check(T::colorBalance2New, "oImage", in,
              [c](ImageFilter& f) {
                  setParameter(f, "shadowBalance", c.shadow);
                  setParameter(f, "midtoneBalance", c.midtone);
                  setParameter(f, "hilightBalance", c.hilight);
                  setParameter(f, "preserveLuminosity", c.preserve);
              },
              [b](Pixel p) {
                  // The clipping covers alpha too, so 1.3 becomes 1, while the balance below
                  // touches the three colours only.
                  for (float& v : p) v = clip(v);
                  for (int i = 0; i < 3; ++i) p[i] = balance(p[i], b[std::size_t(i)]);
                  return p;
              },
              2e-4f);
    }
}

// The catalogue's HLS conversions as this kernel uses them.
float hlsValue(float m1, float m2, float x) {
    // Takes the fractional part first, so callers may pass a hue plus a third or two thirds
    // without wrapping it. Over the six sectors the value rises from m1 to m2, stays there for
    // two, falls back and rests at m1; x = 1.1 gives h = 0.6, which is on the rise.
    const float h = (x - std::floor(x)) * 6;
    return h < 1 ? m1 + (m2 - m1) * h : h < 3 ? m2 : h < 4 ? m1 + (m2 - m1) * (4 - h) : m1;
}

TEST_F(ColorToneTest, ColorBalanceHLS) {
    struct Case {
        const char* what;
        float hue, saturation, lightness;
    };
    const Case cases[] = {{"neutral", 0, 0, 0},         {"hue 120", 120, 0, 0},        {"hue 300, more saturated", 300, 40, 0},
                          {"less saturated, darker", 45, -50, -30}, {"lighter", 0, 20, 35}, {"hue 360 is 0", 360, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        check(T::colorBalanceHLS, "oImage", colours(),
              [c](ImageFilter& f) {
                  setParameter(f, "hue", c.hue);
                  setParameter(f, "saturation", c.saturation);
                  setParameter(f, "lightness", c.lightness);
              },
              [c](Pixel p) {
                  float r = p[0], g = p[1], b = p[2];
                  // Lightness acts on the RGB values before the conversion to hue and saturation.
                  // Negative values scale towards black, so -30 multiplies by 0.7; positive ones
                  // move towards white, so 35 takes 0.4 to 0.4 + 0.6 * 0.35 = 0.61.
                  auto light = [&](float& v) { v = c.lightness < 0 ? v * (1 + c.lightness * 0.01f) : v + (1 - v) * c.lightness * 0.01f; };
                  light(r);
                  light(g);
                  light(b);
                  const float lo = std::min(std::min(r, g), b), hi = std::max(std::max(r, g), b), d = hi - lo;
                  const float l = (hi + lo) * 0.5f;
                  float h = 0, s = 0;
                  // Greys keep hue and saturation 0, which avoids dividing by a zero spread.
                  if (d != 0) {
                      const float den = l <= 0.5f ? hi + lo : 2 - hi - lo;
                      s = den != 0 ? d / den : d;
                      // These are separate tests, so on a tie the last match wins. Tied channels
                      // describe the same hue: with red and blue both largest, red gives -1, blue
                      // gives 5, and both end at five sixths.
                      if (hi == r) h = (g - b) / d;
                      if (hi == g) h = (b - r) / d + 2;
                      if (hi == b) h = (r - g) / d + 4;
                      h *= 0.1666666667f;
                      if (h < 0) h += 1;
                  }
                  // The remainder is taken before scaling because the factor is only close to
                  // 1/360: without it, 360 would give about 0.99997 and not match the neutral case
                  // exactly.
                  h = h + std::fmod(c.hue, 360.0f) * 0.0027777f;
                  h -= std::floor(h);
                  float t = s * c.saturation * 0.01f;
                  // A positive change covers part of the remaining distance to full saturation: s
                  // = 0.5 with 40 gives 0.4 - 0.2 = 0.2 and so 0.7. A negative one scales, so -50
                  // turns 0.5 into 0.25. For greys t is 0, so raising the saturation does not
                  // colour them.
                  if (t > 0) t = c.saturation * 0.01f - t;
                  s += t;
                  if (s == 0) return Pixel{l, l, l, p[3]};
                  // m2 is the largest and m1 the smallest channel of the result: l = 0.3 and s =
                  // 0.5 give 0.45 and 0.15, whose mean is l again.
                  const float m2 = l < 0.5f ? (1 + s) * l : s + l - s * l, m1 = 2 * l - m2;
                  return Pixel{hlsValue(m1, m2, h + 0.3333333333f), hlsValue(m1, m2, h), hlsValue(m1, m2, h + 0.6666666667f), p[3]};
              },
              2e-4f);
    }
}

TEST_F(ColorToneTest, Curves) {
    using Seq = Qor::Tidewire::FloatSequence;
    // Four tables of 256 entries with different shapes, so that a kernel which swaps the tables of
    // two channels does not match in the second case, apart from red and alpha, which share one.
    Seq identity, squared, inverted, stepped;
    for (int i = 0; i < 256; ++i) {
        const float x = float(i) / 255.0f;
        identity.push_back(x);
        squared.push_back(x * x);
        inverted.push_back(1 - x);
        stepped.push_back(i < 128 ? 0.25f : 0.75f);
    }
    struct Case {
        const char* what;
        Seq r, g, b, a;
    };
    const Case cases[] = {{"identity tables", identity, identity, identity, identity},
                          {"a table per channel", squared, inverted, stepped, squared}};
    Pixels in = colours();
    in.push_back({1.0f, 1.0f, 1.0f, 1.0f});  // entries 254 and 255 with fraction 1
    // Red falls midway between entries 127 and 128, blue lies in the last interval at about
    // 254.745, and alpha lies in the first at 0.255.
    in.push_back({127.5f / 255.0f, 0.3f, 0.999f, 0.001f});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        check(T::Curves, "src", in,
              [&c](ImageFilter& f) {
                  setParameter(f, "r", c.r);
                  setParameter(f, "g", c.g);
                  setParameter(f, "b", c.b);
                  setParameter(f, "a", c.a);
              },
              [&c](Pixel p) {
                  const Seq* tables[4] = {&c.r, &c.g, &c.b, &c.a};
                  for (int k = 0; k < 4; ++k) {
                      const float v = p[k] * 255.0f;
                      // The index stops at 254 because entry i + 1 is read as well. An input of 1
                      // gives v = 255, i = 254 and fraction 1, which is exactly the last entry.
                      // The fraction uses the unclipped v, so inputs outside 0..1 would continue
                      // the first or last interval in a straight line.
                      const float i = std::floor(clip(v, 0, 254)), fr = v - i;
                      const Seq& t = *tables[k];
                      p[k] = t[std::size_t(i)] + fr * (t[std::size_t(i) + 1] - t[std::size_t(i)]);
                  }
                  return p;
              });
    }
}

TEST_F(ColorToneTest, Tint) {
    struct Case {
        const char* what;
        Qor::float3 black, white;
        float amount;
        bool clampInput;
    };
    const Case cases[] = {{"amount 0", Qor::float3(0.2f, 0, 0.4f), Qor::float3(1, 0.9f, 0.5f), 0.0f, false},
                          {"full tint", Qor::float3(0.2f, 0, 0.4f), Qor::float3(1, 0.9f, 0.5f), 1.0f, false},
                          {"half tint", Qor::float3(0, 0.3f, 0.1f), Qor::float3(0.8f, 0.8f, 1), 0.5f, false},
                          {"colours beyond 0..1, clipped", Qor::float3(-0.5f, 0.2f, 0.1f), Qor::float3(1.5f, 0.7f, 2), 0.7f, true},
                          {"colours beyond 0..1, kept", Qor::float3(-0.5f, 0.2f, 0.1f), Qor::float3(1.5f, 0.7f, 2), 0.7f, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        check(T::tintNew, "oImage", colours(),
              [c](ImageFilter& f) {
                  setParameter(f, "black_color", c.black);
                  setParameter(f, "white_color", c.white);
                  setParameter(f, "tint_amount", c.amount);
                  setParameter(f, "clampInput", c.clampInput);
              },
              [c](Pixel p) {
                  // The luminance must be taken before the loop, which overwrites the channels it
                  // is made from.
                  const float l = 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
                  for (int i = 0; i < 3; ++i) {
                      float b = c.black[i], w = c.white[i];
                      // The switch clips the two tint colours, not the pixel: a red range of -0.5
                      // to 1.5 becomes 0 to 1.
                      if (c.clampInput) {
                          b = clip(b);
                          w = clip(w);
                      }
                      // Blends from the pixel to the tinted colour. With the half tint, (0.2, 0.4,
                      // 0.6) has a luminance of 0.363, its red target is 0.8 * 0.363 = 0.290, and
                      // the result is about 0.245.
                      p[i] = p[i] + c.amount * (b + (w - b) * l - p[i]);
                  }
                  return p;
              });
    }
}

TEST_F(ColorToneTest, Exposure) {
    struct Case {
        const char* what;
        Qor::float3 exposure, offset, gamma;
        float workingGamma;
        bool individual, bypass;
    };
    const Qor::float3 zero(0, 0, 0), one(1, 1, 1);
    // In the case that uses red for all channels, green and blue carry quite different values, so
    // a kernel that reads them by mistake is caught.
    const Case cases[] = {{"exposure 1 doubles", one, zero, one, 1.0f, false, false},
                          {"red value for all channels", Qor::float3(-1, 3, 2), Qor::float3(0.1f, 1, 1), Qor::float3(2, 5, 5), 1.0f, false, false},
                          {"per channel", Qor::float3(-1, 0.5f, 2), Qor::float3(0.1f, -0.05f, 0), Qor::float3(2, 0.5f, 1), 1.0f, true, false},
                          {"working-space gamma 2.2", Qor::float3(0.5f, 0, 0), zero, Qor::float3(1.5f, 1, 1), 2.2f, false, false},
                          {"working-space gamma bypassed", Qor::float3(0.5f, 0, 0), zero, Qor::float3(1.5f, 1, 1), 2.2f, false, true}};
    Pixels in = colours();
    in.push_back({-0.25f, -1.0f, 0.5f, 1.0f});  // negative values keep their sign through both powers
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        check(T::CwExposure, "src", in,
              [c](ImageFilter& f) {
                  setParameter(f, "exposure", c.exposure);
                  setParameter(f, "offset", c.offset);
                  setParameter(f, "gamma", c.gamma);
                  setParameter(f, "workingSpaceGamma", c.workingGamma);
                  setParameter(f, "individualChannels", c.individual);
                  setParameter(f, "bypassLinear", c.bypass);
              },
              [c](Pixel p) {
                  // Bypassing sets the working gamma to 1, which turns both conversions below into
                  // no change.
                  const float ws = c.bypass ? 1.0f : c.workingGamma;
                  // std::pow gives NaN for a negative base with a fractional exponent, so the
                  // power is taken of the magnitude and the sign put back.
                  auto P = [](float t, float x) { return t >= 0 ? std::pow(t, x) : -std::pow(-t, x); };
                  for (int i = 0; i < 3; ++i) {
                      const int j = c.individual ? i : 0;
                      const float e = std::pow(2.0f, c.exposure[j]), g = 1 / c.gamma[j];
                      // The value is made linear, scaled, offset, and then raised to one exponent
                      // that joins the user's gamma with the way back to the working space. With
                      // exposure -1, offset 0.1, gamma 2 and working gamma 1, an input of 0.2
                      // becomes 0.1 + 0.1 = 0.2 and then about 0.447.
                      p[i] = P(P(p[i], ws) * e + c.offset[j], g / ws);
                  }
                  return p;
              },
              1e-4f);
    }
    // The doubling, written out: linear values twice as large, the negative one too.
    check(T::CwExposure, "src", {{0.25f, -0.5f, 0.1f, 0.7f}}, [](ImageFilter& f) { setParameter(f, "exposure", Qor::float3(1, 1, 1)); },
          [](Pixel) { return Pixel{0.5f, -1.0f, 0.2f, 0.7f}; });
}

}  // namespace
