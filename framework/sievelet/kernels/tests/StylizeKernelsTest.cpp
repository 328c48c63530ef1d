// The glow, shadow, unsharp-mask, bevel, edge, sharpen, ramp and liquify kernels of the library
// through the kernel-check harness: each row runs on llvmpipe and on the CPU against a plain
// C++ loop written from the kernel's formulas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "framework/tidewire/NodeLibrarian.h"

#include "framework/sievelet/kernels/KernelTexts.h"
#include "framework/sievelet/kernels/tests/GlowReference.h"
#include "framework/sievelet/tests/KernelCheckHarness.h"

using namespace sievelet_test;

namespace {

// The default image size of the rows. Width and height differ, so a kernel or reference that mixes
// up the axes gives wrong pixels.
constexpr int kW = 12, kH = 9;

// Limits below first and above last. findEdges() also uses it with the pixel's alpha as the upper
// limit, so a fully transparent pixel has the empty range 0..0 and gives 0.
float clip(float v, float lo = 0.0f, float hi = 1.0f) { return std::min(std::max(v, lo), hi); }

namespace T = Qor::Sievelet::KernelTexts;

// The row compiled from `text` with PREMUL_IN and PREMUL_OUT as given (`in` < 0: the kernel has
// no PREMUL_IN). With PREMUL_IN the kernel unpremultiplies the pixels it reads of the inputs
// named in `unpremultipliedInputs`, so the reference sees those inputs unpremultiplied; with
// PREMUL_OUT its result is premultiplied.
KernelCase premulVariant(KernelCase row, const char* text, int in, bool out,
                         const std::vector<std::string>& unpremultipliedInputs) {
    // The row was passed by value, so the caller's copy is unchanged and can be turned into
    // several variants, as the shadow and ramp tests do.
    row.text = text;
    // A negative value leaves the definition out altogether; 0 and 1 both define it. This keeps
    // three states apart, so the value is not reduced to a bool before this point.
    if (in >= 0) row.definitions["PREMUL_IN"] = in ? "1" : "0";
    row.definitions["PREMUL_OUT"] = out ? "1" : "0";
    // The row's own reference, which works on straight alpha. The new one wraps it: it prepares
    // the inputs, calls this, and then premultiplies the result if asked.
    Reference straight = row.reference;
    const bool unpremultiplyInputs = in > 0;
    row.reference = [=](const Inputs& inputs, float x, float y) {
        // A fresh copy for every pixel, because the inputs arrive const. Whole images are
        // converted, not just the pixel at (x, y), since the reference may sample anywhere. That
        // is slow but fine at these sizes.
        Inputs seen = inputs;
        if (unpremultiplyInputs)
            for (const std::string& name : unpremultipliedInputs)
                for (Pixel& p : seen.at(name).pixels) p = unpremultiplied(p);
        // Coordinates pass through unchanged. A straight result of 0.8 at alpha 0.5 is then
        // expected as 0.4 at alpha 0.5 when the output is premultiplied.
        const Pixel r = straight(seen, x, y);
        return out ? premultiplied(r) : r;
    };
    return row;
}

// Adds nothing to the harness fixture; the name groups these tests.
class StylizeKernelsTest : public KernelCheckTest {};

// ---- SimplifiedSharpenFilter ----------------------------------------------------------------

TEST_F(StylizeKernelsTest, SimplifiedSharpenFilter) {
    const TestImage src = patternImage(kW, kH, 1);
    // Builds a row from a label and a strength. The reference captures the strength by value,
    // because it runs later, inside checkAll(), when this call has ended.
    auto row = [&](const std::string& what, float sharpen) {
        return KernelCase{what, "TLVO Sharpen", {param("sharpen", sharpen)}, {{"oImage", src}},
                          [=](const Inputs& in, float x, float y) {
                              const TestImage& s = in.at("oImage");
                              // The five weights sum to 1, so flat areas stay as they are. Sharpen
                              // 16 gives c = 2 and w = -0.25; sharpen 200 gives c = 13.5 and w =
                              // -3.125.
                              const float c = 1.0f + sharpen / 16.0f, w = (1.0f - c) / 4.0f;
                              Pixel r;
                              // Alpha is sharpened together with the premultiplied colours, and
                              // the final division uses the sharpened alpha. No channel is clamped
                              // here.
                              for (std::size_t k = 0; k < 4; ++k)
                                  r[k] = c * premultiplied(s.nearest(x, y))[k] +
                                         w * (premultiplied(s.nearest(x - 1, y))[k] + premultiplied(s.nearest(x + 1, y))[k] +
                                              premultiplied(s.nearest(x, y - 1))[k] + premultiplied(s.nearest(x, y + 1))[k]);
                              return unpremultiplied(r);
                          }};
    };
    // The stronger setting makes the side weights large and negative, so results well outside 0..1
    // are compared too.
    checkAll({row("sharpen 16", 16.0f), row("sharpen 200", 200.0f)});
    // Sharpen 0 returns the input.
    checkAll({{"sharpen 0 is the input", "TLVO Sharpen", {param("sharpen", 0.0f)}, {{"oImage", src}},
               [](const Inputs& in, float x, float y) {
                   // With c = 1 and w = 0 the sum is the centre pixel alone, so visible pixels
                   // must come back as they were.
                   Pixel p = in.at("oImage").nearest(x, y);
                   return p[3] == 0.0f ? Pixel{0, 0, 0, 0} : p;  // premultiplied through alpha 0
               }}});
}

// ---- FindEdges ------------------------------------------------------------------------------

Pixel findEdges(const TestImage& s, float x, float y, float blend, bool invert, float w, float h) {
    // Reads a premultiplied pixel with the position held 0.005 inside the image. At x = 0.5 a step
    // of -1 lands at 0.005, still in column 0, so the border pixel is repeated and the image's
    // edge does not count as an edge.
    auto tap = [&](float dx, float dy) {
        return premultiplied(s.nearest(clip(x + dx, 0.005f, w - 0.005f), clip(y + dy, 0.005f, h - 0.005f)));
    };
    const Pixel centre = tap(0, 0);
    // Returned before any premultiplying, so the colour of fully transparent pixels survives; the
    // path below would lose it.
    if (blend == 1.0f) return s.nearest(x, y);
    Pixel r;
    const float a = centre[3];
    for (std::size_t k = 0; k < 3; ++k) {
        auto t = [&](float dx, float dy) { return tap(dx, dy)[k]; };
        // Horizontal Sobel gradient: weight 2 on the centre row and 1 on the rows above and below.
        // The next line does the same for the vertical direction, and each colour channel gets its
        // own pair.
        const float gx = 2 * (t(1, 0) - t(-1, 0)) + (t(1, -1) + t(1, 1) - t(-1, -1) - t(-1, 1));
        const float gy = 2 * (t(0, 1) - t(0, -1)) + (t(-1, 1) + t(1, 1) - t(-1, -1) - t(1, -1));
        // With alpha 1 and a gradient of length 0.3, m is 0.7. That is the inverted result, dark
        // edges on white; uninverted it becomes 0.3, light edges on black. The upper limit is
        // alpha because the colours are premultiplied.
        float m = clip(a - std::sqrt(gx * gx + gy * gy), 0.0f, a);
        if (!invert) m = a - m;
        r[k] = m * (1 - blend) + centre[k] * blend;
    }
    // The centre's alpha is kept, so only colour shows the edges, and the division below undoes
    // the scaling by that same alpha.
    r[3] = a;
    return unpremultiplied(r);
}

// Rows with a pattern cover the formula; the flat rows have fixed expected colours, so they do not
// depend on findEdges() being right.
TEST_F(StylizeKernelsTest, FindEdges) {
    const TestImage src = patternImage(kW, kH, 2);
    auto row = [&](const std::string& what, const TestImage& image, float blend, bool invert) {
        // bnd carries the image rectangle to which the kernel holds its samples. It must match the
        // 12 x 9 size that the reference receives as w and h.
        return KernelCase{what, "TLVO Find Edges",
                          {param("bnd", Qor::float4(0, 0, float(kW), float(kH))), param("Blend_With_Original", blend),
                           param("Invert", invert)},
                          {{"src", image}}, [=](const Inputs& in, float x, float y) {
                              return findEdges(in.at("src"), x, y, blend, invert, float(kW), float(kH));
                          }, 0, 0, 4, 1e-4f};
    };
    const TestImage flat(kW, kH, Pixel{0.3f, 0.6f, 0.9f, 1.0f});
    // Blend 1 takes the early return, 0 shows the edges alone and 0.5 mixes them evenly with the
    // source.
    checkAll({row("light edges", src, 0.0f, false), row("dark edges, half blended", src, 0.5f, true),
              row("blend 1 is the input", src, 1.0f, false)});
    // A flat opaque area has no gradient: black, inverted white (the image's edges are held).
    checkAll({{"flat is black", "TLVO Find Edges", {param("bnd", Qor::float4(0, 0, float(kW), float(kH)))}, {{"src", flat}},
               [](const Inputs&, float, float) { return Pixel{0, 0, 0, 1}; }},
              {"flat inverted is white", "TLVO Find Edges",
               {param("bnd", Qor::float4(0, 0, float(kW), float(kH))), param("Invert", true)}, {{"src", flat}},
               [](const Inputs&, float, float) { return Pixel{1, 1, 1, 1}; }}});
}

// ---- CompositeUnsharpMask -------------------------------------------------------------------

Pixel unsharp(Pixel s, const Pixel& b, float amount, float threshold) {
    // A zero amount or a transparent pixel returns the source as read, without the clamp and the
    // division below.
    if (amount * s[3] == 0.0f) return s;
    for (std::size_t k = 0; k < 4; ++k) {
        // The difference runs from original to blurred and is subtracted, which pushes the pixel
        // away from the blur. The threshold is taken off its size, so the change starts from 0 at
        // the threshold instead of jumping. With s = 0.6, b = 0.5, amount 2.5 and threshold 0.2,
        // diff is -0.25 and s becomes 0.65.
        const float diff = (b[k] - s[k]) * amount;
        if (std::fabs(diff) >= threshold) s[k] -= diff - (diff > 0 ? 1.0f : diff < 0 ? -1.0f : 0.0f) * threshold;
        // Applies even if the difference stayed below the threshold, and to alpha as well, so the
        // division below uses an alpha in 0..1.
        s[k] = clip(s[k]);
    }
    return unpremultiplied(s);
}

TEST_F(StylizeKernelsTest, CompositeUnsharpMask) {
    // Two unrelated patterns stand in for the sharp and the blurred image. The kernel just
    // combines the two, so no real blur is needed.
    const TestImage original = patternImage(kW, kH, 3), blurred = patternImage(kW, kH, 4);
    auto row = [&](const std::string& what, float amount, float threshold) {
        return KernelCase{what, "TLVO Qor UnSharp", {param("amount", amount), param("threshold", threshold)},
                          {{"Original", original}, {"Blurred", blurred}}, [=](const Inputs& in, float x, float y) {
                              return unsharp(in.at("Original").nearest(x, y), in.at("Blurred").nearest(x, y), amount,
                                             threshold);
                          }};
    };
    // The first row has threshold 0, where every difference counts. The second has a threshold
    // that leaves small differences alone.
    checkAll({row("amount 1", 1.0f, 0.0f), row("amount 2.5, threshold 0.2", 2.5f, 0.2f),
              // Amount 0 returns the unblurred input unchanged.
              {"amount 0 is the unblurred input", "TLVO Qor UnSharp", {param("amount", 0.0f)},
               {{"Original", original}, {"Blurred", blurred}},
               [](const Inputs& in, float x, float y) { return in.at("Original").nearest(x, y); }}});
    // Sharpening that drives alpha to 0 leaves the colour undivided (finite).
    const TestImage s(2, 1, Pixel{0.4f, 0.2f, 0.1f, 0.3f}), b(2, 1, Pixel{0.2f, 0.9f, 0.1f, 0.9f});
    // Alpha: 0.3 - (0.9 - 0.3) = -0.3, clamped to 0. Red: 0.4 + 0.2 = 0.6; green: 0.2 - 0.7,
    // clamped to 0; blue has no difference and stays 0.1. With alpha 0 these colours are expected
    // as they are.
    checkAll({{"alpha sharpened to 0", "TLVO Qor UnSharp", {param("amount", 1.0f)}, {{"Original", s}, {"Blurred", b}},
               [](const Inputs&, float, float) { return Pixel{0.6f, 0.0f, 0.1f, 0.0f}; }}});
    // Premultiplied output, also where amount 0 passes the input through.
    checkAll({premulVariant(row("amount 2.5, threshold 0.2", 2.5f, 0.2f), T::CompositeUnsharpMask, -1, true, {}),
              premulVariant(row("amount 0", 0.0f, 0.0f), T::CompositeUnsharpMask, -1, true, {})});
}

// ---- liquifyK -------------------------------------------------------------------------------

TEST_F(StylizeKernelsTest, LiquifyK) {
    // 16 x 12 is four times the 4 x 3 mesh in both directions, which is where the division by 4 in
    // the reference comes from.
    const TestImage src = patternImage(16, 12, 5);
    // The mesh: displacements in red and green, a quarter of the resolution.
    const TestImage mesh = TestImage::generate(4, 3, [](int i, int j) {
        // Red gives shifts from -1 to 1.25 pixels and green from 1.5 to -0.5, so both signs occur
        // on both axes. Blue and alpha are not read by the reference.
        return Pixel{float(i) * 0.75f - 1.0f, 1.5f - float(j), 0.0f, 0.0f};
    });
    auto row = [&](const std::string& what, float pct, Qor::float2 offset, bool zero) {
        return KernelCase{what, "TLVO Qor LiquifyKernel",
                          {param("Distortion_Percentage", pct), param("Distortion_Mesh_Offset", offset),
                           param("zeroDeformation", zero)},
                          {{"src1", src}, {"src2", mesh}}, [=](const Inputs& in, float x, float y) {
                              // The offset is in source pixels. With offset (3, 2), the point x =
                              // 2.5 gives mx = -0.5 and is not displaced, while x = 4.5 reads the
                              // mesh at 1.5 / 4 = 0.375.
                              const float mx = x - offset[0], my = y - offset[1];
                              float dx = 0, dy = 0;
                              // Points left of or above the mesh are skipped instead of sampled,
                              // so they get no shift at all.
                              if (mx >= 0 && my >= 0 && !zero) {
                                  const Pixel d = in.at("src2").linear(mx / 4, my / 4);
                                  dx = d[0], dy = d[1];
                              }
                              // The percentage scales the shift after the mesh is interpolated.
                              // The source is then read bilinearly, as the shifted position rarely
                              // falls on a pixel centre.
                              return in.at("src1").linear(x + dx * pct, y + dy * pct);
                          }, 16, 12, 4, 0.01f};
    };
    // The first row must return the source although the mesh holds shifts, because zeroDeformation
    // overrides it.
    checkAll({row("without deformation", 1.0f, Qor::float2(0, 0), true),
              row("displaced", 1.0f, Qor::float2(0, 0), false),
              row("half displaced, mesh offset", 0.5f, Qor::float2(3, 2), false)});
}

// ---- CompositeShadow ------------------------------------------------------------------------

TEST_F(StylizeKernelsTest, CompositeShadow) {
    const TestImage layer = patternImage(kW, kH, 6), matte = patternImage(kW, kH, 7);
    // The tolerance is passed for each row because rows that sample the matte between pixels need
    // more room than the row at distance 0.
    auto row = [&](const std::string& what, float distance, float angle, Qor::float3 colour, bool only, float opacity,
                   float tol) {
        return KernelCase{what, "TLVO Qor CompositeShadow",
                          {param("distance", distance), param("angle", angle), param("shadowColor", colour),
                           param("shadowOnly", only), param("opacity", opacity)},
                          {{"src1", layer}, {"src2", matte}}, [=](const Inputs& in, float x, float y) {
                              // Turns the angle into one measured from the x axis: 0 points up, 90
                              // right. At 135 degrees and distance 2.5 the offset is about (1.77,
                              // 1.77), down and to the right, as y grows downwards.
                              const double t = (90.0 - std::fmod(double(angle), 360.0)) * M_PI / 180.0;
                              const float ox = float(distance * std::cos(t)), oy = float(-distance * std::sin(t));
                              // Reading at the position minus the offset moves the matte by plus
                              // the offset.
                              Pixel s = in.at("src2").linear(x - ox, y - oy);
                              // Just the matte's alpha is used; its colour is replaced by the
                              // shadow colour, and opacity scales the alpha.
                              s = {colour[0], colour[1], colour[2], s[3] * opacity};
                              const Pixel o = in.at("src1").nearest(x, y);
                              // The shadow alone is returned with straight alpha; premulVariant()
                              // adds the premultiplication where a row asks for it.
                              if (only) return s;
                              Pixel r;
                              // The combined coverage of layer and shadow: two alphas of 0.5 give
                              // 0.75.
                              r[3] = 1 - (1 - o[3]) * (1 - s[3]);
                              // The layer lies over the shadow, so the shadow counts only where
                              // the layer lets it through, and the sum is divided by the combined
                              // alpha. Where that alpha is 0, the colour is expected to be white
                              // rather than black.
                              for (std::size_t k = 0; k < 3; ++k)
                                  r[k] = r[3] == 0 ? 1.0f : (s[k] * s[3] * (1 - o[3]) + o[k] * o[3]) / r[3];
                              return r;
                          }, 0, 0, 4, tol};
    };
    checkAll({// Distance 0, opacity 1: the shadow directly behind the layer.
              row("distance 0 behind the layer", 0.0f, 0.0f, Qor::float3(0.2f, 0.1f, 0.0f), false, 1.0f, 0.0f),
              row("shadow alone", 3.0f, 90.0f, Qor::float3(0, 0, 1), true, 0.7f, 1e-3f),
              row("distance 2.5 at 135 degrees", 2.5f, 135.0f, Qor::float3(0.5f, 0.5f, 0.5f), false, 0.8f, 0.01f)});
    // A premultiplied layer in, premultiplied out; the shadow alone premultiplied.
    const auto behind = row("distance 2.5 at 135 degrees", 2.5f, 135.0f, Qor::float3(0.5f, 0.5f, 0.5f), false, 0.8f, 0.01f);
    // The variants cover both conversions together and each one alone, so a mistake in one cannot
    // be hidden by the other. In the last row the layer does not affect the expected shadow.
    checkAll({premulVariant(behind, T::CompositeShadow, 1, true, {"src1"}),
              premulVariant(behind, T::CompositeShadow, 1, false, {"src1"}),
              premulVariant(behind, T::CompositeShadow, 0, true, {"src1"}),
              premulVariant(row("shadow alone", 3.0f, 90.0f, Qor::float3(0, 0, 1), true, 0.7f, 1e-3f), T::CompositeShadow, 1,
                            true, {"src1"})});
}

// ---- bevelAlpha -----------------------------------------------------------------------------

TEST_F(StylizeKernelsTest, BevelAlpha) {
    // A soft-edged disc of alpha, so the seven differences across the edge matter.
    const TestImage src = TestImage::generate(16, 16, [](int i, int j) {
        // Alpha is 1 up to 3 pixels from the centre and falls evenly to 0 at 6; at 4.5 it is 0.5.
        // The colour is constant, so any change of colour in the result comes from the bevel.
        const float d = std::hypot(float(i) - 7.5f, float(j) - 7.5f);
        return Pixel{0.4f, 0.5f, 0.6f, clip((6.0f - d) / 3.0f)};
    });
    // premulIn tells the reference that the kernel will be compiled with PREMUL_IN. It must agree
    // with the value later given to premulVariant().
    auto row = [&](const std::string& what, float thickness, float angle, float intensity, Qor::float3 colour,
                   bool premulIn = false) {
        return KernelCase{what, "TLVO Bevel Alpha",
                          {param("edgeThickness", thickness), param("lightAngle", angle),
                           param("lightIntensity", intensity), param("edgeColor", colour)},
                          {{"oImage", src}}, [=](const Inputs& in, float x, float y) {
                              const TestImage& s = in.at("oImage");
                              // Brings the angle to a fraction of a turn in 0..1. std::fmod keeps
                              // the sign, so -60 needs the added 360: it becomes 300 and then
                              // about 0.833.
                              double f = std::fmod(double(angle), 360.0);
                              if (f < 0) f += 360.0;  // the kernel language's mod
                              f = f * 0.002777777778 - std::floor(f * 0.002777777778);
                              Pixel p = s.linear(x, y);
                              // A premultiplied input: the lit pixel is unpremultiplied after
                              // sampling; the alpha differences are the same either way.
                              if (premulIn) p = unpremultiplied(p);
                              float sum = 0;
                              for (int i = 0; i < 7; ++i) {
                                  // The seven directions are 15 degrees apart, from 225 to 315
                                  // degrees past the light angle, so the middle one (i = 3) is
                                  // three quarters of a turn on. At -60 degrees that middle
                                  // direction is 0.833 + 0.75, which wraps to 0.583.
                                  double turn = f + 0.625 + i * 0.041666667;
                                  turn = (turn - std::floor(turn)) * 2 * M_PI;
                                  const float ox = float(std::cos(turn)) * thickness, oy = float(std::sin(turn)) * thickness;
                                  // Compares alpha at two opposite points. The difference is 0
                                  // inside and outside the shape, and also when the thickness is 0
                                  // and both points coincide, so only the soft edge is lit or
                                  // darkened.
                                  sum += s.linear(x - ox, y - oy)[3] - s.linear(x + ox, y + oy)[3];
                              }
                              // 0.142857 is 1/7 and turns the sum into an average. The ceiling is
                              // 0 for a fully transparent pixel and 1 for any partly covered one,
                              // so light does not spill outside the shape.
                              const float accum = sum * std::ceil(p[3]) * intensity * 0.142857f;
                              // A negative value darkens the side away from the light. Channels
                              // are clamped one by one and alpha is left alone.
                              for (std::size_t k = 0; k < 3; ++k) p[k] = clip(p[k] + accum * colour[k]);
                              return p;
                          }, 0, 0, 4, 0.01f};
    };
    // The last row has full intensity but thickness 0, so the source colour must come back unlit.
    checkAll({row("defaults", 2.0f, -60.0f, 0.4f, Qor::float3(1, 1, 1)),
              row("light from 120 degrees, coloured", 1.5f, 120.0f, 1.0f, Qor::float3(1, 0.5f, 0)),
              row("thickness 0 leaves the colour", 0.0f, 30.0f, 1.0f, Qor::float3(1, 1, 1))});
    // The row does its own unpremultiplying after bilinear sampling, which is why the lists of
    // inputs below are empty. Letting premulVariant() convert the pixels before sampling would
    // give other colours along the soft edge.
    const auto lit = [&](bool premulIn) { return row("light from 120 degrees", 1.5f, 120.0f, 1.0f, Qor::float3(1, 0.5f, 0), premulIn); };
    checkAll({premulVariant(lit(true), T::bevelAlpha, 1, true, {}), premulVariant(lit(true), T::bevelAlpha, 1, false, {}),
              premulVariant(lit(false), T::bevelAlpha, 0, true, {})});
}

// ---- Ramp -----------------------------------------------------------------------------------

TEST_F(StylizeKernelsTest, Ramp) {
    const TestImage src = patternImage(kW, kH, 8);
    auto row = [&](const std::string& what, Qor::float2 start, Qor::float2 end, int shape, float blend, float aspect) {
        // The two end colours have different alphas, but the result's alpha comes from the source,
        // so neither may show up in the output.
        const Qor::float4 c0(0.1f, 0.2f, 0.9f, 0.5f), c1(0.9f, 0.7f, 0.1f, 1.0f);
        return KernelCase{what, "TLVO Ramp",
                          {param("startPoint", start), param("endPoint", end), param("startColor", c0),
                           param("endColor", c1), param("shape", shape), param("scatter", 0.0f), param("blend", blend),
                           param("pixelAspectRatio", aspect)},
                          {{"src", src}}, [=](const Inputs& in, float x, float y) {
                              // The vector from start to end. Positions are projected on it for
                              // the linear shape and compared with its length for the radial one.
                              double vx = end[0] - start[0], vy = end[1] - start[1];
                              // Without this, equal points would lead to a division by zero. With
                              // both at (5, 5), x = 5.5 gives t = 0.5 and everything from x = 6 on
                              // has the end colour.
                              if (vx == 0 && vy == 0) vx = 1, vy = 0;
                              // The ramp vector and the pixel's distance must be scaled alike, so
                              // that the end point still falls at t = 1.
                              vx *= aspect;
                              const double dx = (x - start[0]) * aspect, dy = y - start[1];
                              // Linear: the share of the vector covered by the projection. Radial:
                              // distance over length; from (6, 4) to (9, 8) the length is 5, so a
                              // point 2.5 away has t = 0.5.
                              double t = shape == 0 ? (dx * vx + dy * vy) / (vx * vx + vy * vy)
                                                    : std::hypot(dx, dy) / std::hypot(vx, vy);
                              t = std::clamp(t, 0.0, 1.0);
                              const Pixel s = in.at("src").nearest(x, y);
                              Pixel r;
                              // Blend 0 shows the ramp alone and 1 the source colour. The ramp is
                              // mixed with straight source colours, which is why premultiplied
                              // inputs need converting first.
                              for (std::size_t k = 0; k < 3; ++k)
                                  r[k] = float(c0[int(k)] + (c1[int(k)] - c0[int(k)]) * t) * (1 - blend) + s[k] * blend;
                              // A ramp over a transparent source stays transparent.
                              r[3] = s[3];
                              return r;
                          }};
    };
    // Scatter is 0 in these rows, so the ramp position is exact and can be compared pixel by
    // pixel; dithering has its own test.
    checkAll({row("linear", Qor::float2(1, 2), Qor::float2(10, 6), 0, 0.0f, 1.0f),
              row("radial", Qor::float2(6, 4), Qor::float2(9, 8), 1, 0.0f, 1.0f),
              row("linear, wide pixels, blended", Qor::float2(2, 0), Qor::float2(8, 8), 0, 0.3f, 2.0f),
              // Equal points: along x with unit length.
              row("equal points", Qor::float2(5, 5), Qor::float2(5, 5), 0, 0.0f, 1.0f)});
    // Blend is above 0 here so that source colours reach the output; otherwise a missing
    // conversion of the input could not be seen.
    const auto blended = row("radial, blended", Qor::float2(6, 4), Qor::float2(9, 8), 1, 0.4f, 1.0f);
    checkAll({premulVariant(blended, T::Ramp, 1, true, {"src"}), premulVariant(blended, T::Ramp, 1, false, {"src"}),
              premulVariant(blended, T::Ramp, 0, true, {"src"})});
}

// Scatter dithers the ramp position by at most 4 * 0.866025 * scatCoeff (each of the four hash
// values lies in -1..1), and it does dither.
TEST_F(StylizeKernelsTest, RampScatterStaysWithinItsBound) {
    const TestImage src = patternImage(32, 8, 12);
    // For scatter 200 the coefficient is about 0.044, which makes the bound below about 0.152.
    const float scatter = 200.0f, coeff = 0.001f * std::pow(scatter, 0.7142857f);
    const float bound = 4.0f * 0.866025f * coeff;
    // The reference is left empty because the exact dither is not reproduced here. The row must
    // therefore go to runKernel() and not to checkAll(), which needs a reference.
    KernelCase row{"scatter 200", "TLVO Ramp",
                   {param("startPoint", Qor::float2(0, 0)), param("endPoint", Qor::float2(32, 0)),
                    param("startColor", Qor::float4(0, 0, 0, 0)), param("endColor", Qor::float4(1, 1, 1, 1)),
                    param("scatter", scatter)},
                   {{"src", src}}, {}};
    for (bool gpu : {true, false}) {
        SCOPED_TRACE(gpu ? "GPU" : "CPU");
        const std::vector<Pixel> out = runKernel(row, gpu);
        ASSERT_EQ(out.size(), 32u * 8u);
        bool dithered = false;
        for (int j = 0; j < 8; ++j)
            for (int i = 0; i < 32; ++i) {
                // The ramp runs from 0 to 1 over the 32 columns, black to white, so red is the
                // ramp position itself. At pixel centres it would be (i + 0.5) / 32 without
                // scatter.
                const float t = (float(i) + 0.5f) / 32.0f, got = out[std::size_t(j * 32 + i)][0];
                EXPECT_NEAR(got, t, bound + 2e-3f) << i << ", " << j;
                // The margin of 1e-3 keeps small rounding from being counted as dither.
                dithered = dithered || std::fabs(got - t) > 1e-3f;
            }
        // Without this, a kernel that ignores scatter would pass, since an undithered ramp lies
        // within the bound.
        EXPECT_TRUE(dithered);
    }
}

// ---- Region functions ---------------------------------------------------------------------

TEST_F(StylizeKernelsTest, RegionFunctions) {
    // Creates a node, sets its parameters and asks for one of two regions: what output a change of
    // the input affects, or what input a piece of output needs. No image is rendered.
    auto ask = [](const std::string& id, const std::vector<ParamValue>& params, bool changed) {
        std::unique_ptr<Qor::ImageFilter, Qor::QorDeleter> node(dynamic_cast<Qor::ImageFilter*>(
            Qor::Tidewire::NodeLibrarian::Instance().createNodeByClientID(Qor::QorString(id.c_str()),
                                                                           Qor::Tidewire::eNodeTargetGPU)));
        EXPECT_NE(node, nullptr) << id;
        // The expectation above does not stop the lambda. An empty rectangle lets the test go on
        // and fail at the comparisons instead of using a null node.
        if (!node) return rect(0, 0, 0, 0);
        for (const ParamValue& p : params) p.set(*node);
        const Qor::ImageFilter::InputDODMap doms{{"oImage", rect(0, 0, 64, 64)}, {"src1", rect(0, 0, 64, 64)},
                                                 {"src2", rect(0, 0, 64, 64)}};
        const auto r = rect(10, 20, 30, 40);
        // The question concerns one input at a time. For the shadow kernel it is the matte, the
        // input that gets moved by the offset.
        const std::string input = id == "TLVO Qor CompositeShadow" ? "src2" : "oImage";
        return changed ? node->changed(r, input, doms) : node->needed(r, input, doms);
    };
    // An outset by the same amount on all sides gives the same answer in both directions. With
    // thickness 3.5, position (10, 20) moves to (6.5, 16.5) and the size 30 x 40 grows by 7 each
    // way to 37 x 47.
    for (bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "changed" : "needed");
        // bevelAlpha: outset by edgeThickness both ways; the sharpen by one pixel.
        EXPECT_EQ(ask("TLVO Bevel Alpha", {param("edgeThickness", 3.5f)}, changed), rect(6.5f, 16.5f, 37, 47));
        // No parameters are set: the one-pixel outset comes from the kernel's four direct
        // neighbours, which gives 32 x 42 from (9, 19).
        EXPECT_EQ(ask("TLVO Sharpen", {}, changed), rect(9, 19, 32, 42));
    }
    // CompositeShadow: changed is the input region joined with it moved by the shadow offset
    // (angle 0: straight up by the distance).
    const auto moved = ask("TLVO Qor CompositeShadow", {param("distance", 5.0f), param("angle", 0.0f)}, true);
    // The input covers y 20 to 60 and its moved copy 15 to 55, so the union starts at 15 with
    // height 45, while x and width do not change. A tolerance is used because the offset goes
    // through sine and cosine.
    EXPECT_NEAR(moved.position().x, 10.0f, 1e-4f);
    EXPECT_NEAR(moved.position().y, 15.0f, 1e-4f);
    EXPECT_NEAR(moved.extent().width, 30.0f, 1e-4f);
    EXPECT_NEAR(moved.extent().height, 45.0f, 1e-4f);
}

// ---- CompositeGlow2 and CompositeGlow -------------------------------------------------------

using glow_reference::Glow;

// The expected pixel depends on the source pixel at the same place alone, so the rows vary the
// glow's settings and not its geometry.
TEST_F(StylizeKernelsTest, CompositeGlow2RendersTheGlow) {
    const TestImage src = patternImage(kW, kH, 9);
    // Settings and reference come from the same Glow object, captured by value, so the kernel's
    // parameters and the expected result cannot drift apart. The flag is false here and true for
    // CompositeGlow.
    auto row = [&](const std::string& what, const Glow& g) {
        return KernelCase{what, "TLVO Qor CompositeGlow2", g.params(false), {{"src1", src}},
                          [=](const Inputs& in, float x, float y) { return g.render(in.at("src1").nearest(x, y)); },
                          0, 0, 4, 1e-4f};
    };
    // The variants are built by copying an earlier one and changing a few fields. ab and triangle
    // thus inherit the scale of 1.7, and triangle also the midpoint and phase of ab.
    Glow source;
    source.scale = 1.7f;
    Glow ab = source;
    ab.colour = 1;
    ab.midpoint = 0.3f;
    ab.phase = 40.0f;
    Glow triangle = ab;
    triangle.repeat = 3;
    Glow grey = source;
    grey.colour = 2;
    grey.scale = 0.8f;
    Glow deep = source;
    deep.deep32 = true;
    checkAll({row("source colours", source), row("A to B", ab), row("B-A-B triangle", triangle),
              row("ramp position as grey", grey), row("deep", deep)});
    // Colours white and black, midpoint 0.5, phase 0: alpha 0.25 maps to grey 0.75.
    Glow wb;
    // The other fields keep the defaults of Glow. The expected value is written as a number, so
    // this row also checks the reference's idea of the default colours.
    wb.colour = 1;
    const TestImage quarter(2, 2, Pixel{0.1f, 0.2f, 0.3f, 0.25f});
    // The source colour must have no influence here: grey is 1 - 0.25 = 0.75 for all three
    // channels, and alpha stays 0.25.
    checkAll({{"white to black", "TLVO Qor CompositeGlow2", wb.params(false), {{"src1", quarter}},
               [](const Inputs&, float, float) { return Pixel{0.75f, 0.75f, 0.75f, 0.25f}; }}});
}

TEST_F(StylizeKernelsTest, CompositeGlowEveryOperation) {
    const TestImage layer = patternImage(kW, kH, 10), glow = patternImage(kW, kH, 11);
    std::vector<KernelCase> rows;
    // 25 operations with three settings of Composite_Original give 75 rows, each on both targets.
    for (int op = 0; op <= 24; ++op)
        for (int original : {0, 1, 2}) {
            Glow g;
            g.operation = op;
            g.original = original;
            g.scale = 1.3f;
            // Every third operation uses the A to B colours and the others the source colours, so
            // both kinds meet many operations without doubling the number of rows.
            g.colour = op % 3 == 0 ? 1 : 0;
            // The label carries both numbers, as it is what tells the rows apart when one fails.
            rows.push_back({"operation " + std::to_string(op) + ", Composite_Original " + std::to_string(original),
                            "TLVO Qor CompositeGlow", g.params(true), {{"src1", layer}, {"src2", glow}},
                            [=](const Inputs& in, float x, float y) {
                                return g.composite(in.at("src1").nearest(x, y), in.at("src2").nearest(x, y));
                            }, 0, 0, 4, 2e-3f});
        }
    // The rows are collected first and handed over together. Each lambda holds its own copy of g,
    // so the loop variable ending its life does no harm.
    checkAll(rows);
    // Operation 0 without the final composite outputs the rendered glow itself.
    Glow g;
    // Expected through render() instead of composite(), so this row tests the glow itself and not
    // the blending formula that the rows above share.
    g.operation = 0;
    g.original = 2;
    g.colour = 1;
    // The colour is constant and alpha rises by 0.05 per step to the right or down, so
    // neighbouring pixels take different positions on the colour ramp.
    const TestImage opaqueGlow = TestImage::generate(kW, kH, [](int i, int j) {
        return Pixel{0.5f, 0.5f, 0.5f, 0.1f + 0.05f * float(i + j)};
    });
    // src1 is still connected, but the expected pixel is computed from src2 alone: the layer must
    // leave no trace.
    checkAll({{"operation 0, Composite_Original 2", "TLVO Qor CompositeGlow", g.params(true),
               {{"src1", layer}, {"src2", opaqueGlow}}, [=](const Inputs& in, float x, float y) {
                   return g.render(in.at("src2").nearest(x, y));
               }, 0, 0, 4, 1e-4f}});
}

}  // namespace

#include "framework/sievelet/kernels/KernelTexts.h"

namespace {

// The start-up compile leaves out a text with errors silently; this shows them.
class CatalogueTextsTest : public SieveletGlTest {};

// Compiles the texts one after another and renders nothing. A kernel added to the blur or stylize
// group has to be added to this list to be covered.
TEST_F(CatalogueTextsTest, BlurAndStylizeTextsAreValid) {
    namespace T = Qor::Sievelet::KernelTexts;
    for (const char* text : {T::SingleBlur, T::Simple1DGaussBlur, T::SingleBoxBlur, T::SingleChannelBlur,
                             T::SinglePassFastBlur, T::RadialBlur, T::RadialBlurSpin, T::RadialBlurZoom,
                             T::directionalBlur, T::Bilateral2D, T::CompositeGlow, T::CompositeGlow2,
                             T::CompositeShadow, T::CompositeUnsharpMask, T::bevelAlpha, T::FindEdges,
                             T::SimplifiedSharpenFilter, T::Ramp, T::liquifyK}) {
        // Valid (errors printed); warnings such as a parameter named like a built-in are allowed.
        kernel(text);
    }
}

}  // namespace
