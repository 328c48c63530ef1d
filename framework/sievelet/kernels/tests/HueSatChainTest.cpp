// The hue/saturation chain kernels, compiled from their embedded texts and run on llvmpipe and on
// the CPU against the adjustment written out here: the entry's encoding, a repeat's colour range
// (wrapping through red, without a rising ramp), the exit's saturation cap (and its absence in the
// deep-32 exit), the colorize kernel, and a whole chain entry → six repeats → exit.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "framework/sievelet/kernels/KernelTexts.h"
#include "framework/sievelet/kernels/tests/HueSatReference.h"
#include "framework/sievelet/kernels/tests/KernelRunner.h"

using namespace sievelet_test;
using namespace sievelet_test::huesat;
using Qor::ImageFilter;

namespace {

namespace T = Qor::Sievelet::KernelTexts;
// Encoded chain pixels at hues (degrees) with the neutral adjustment.
Pixels encodedAt(const std::vector<float>& degrees) {
    Pixels p;
    for (float d : degrees) p.push_back({d / 360.0f, 0.5f, 1.0f / 127.0f, 0.5f});
    return p;
}

class HueSatChainTest : public SieveletGlTest {
protected:
    std::shared_ptr<Qor::Kernforge::Kernel> compiled(const char* text) {
        auto k = kernel(text);
        EXPECT_TRUE(k && k->isValid());
        return k;
    }
    void checkRepeat(const Pixels& in, const Qor::float3& level, const Qor::float4& range, float masterSat) {
        Pixels expected;
        for (const Pixel& e : in) expected.push_back(repeat(e, level, range, masterSat));
        KernelRun run{compiled(T::huesatRepeatNode), int(in.size()), 1, {{"oImage", in}}, [=](ImageFilter& f) {
                          setParameter(f, "Level", level);
                          setParameter(f, "Range", range);
                          setParameter(f, "masterSat", masterSat);
                      }};
        checkKernel(run, *context_, expected);
    }
};

TEST_F(HueSatChainTest, EntryEncodesTheMasterAdjustment) {
    const Pixels in = hueCircle();
    for (const Qor::float3& master : {Qor::float3(0, 0, 0), Qor::float3(200, 40, -30), Qor::float3(90, -60, 25)}) {
        SCOPED_TRACE(std::to_string(master[0]) + " " + std::to_string(master[1]) + " " + std::to_string(master[2]));
        Pixels expected;
        for (const Pixel& p : in) expected.push_back(entry(p, master));
        KernelRun run{compiled(T::huesatEntryNode), int(in.size()), 1, {{"oImage", in}},
                      [=](ImageFilter& f) { setParameter(f, "masterLevel", master); }};
        checkKernel(run, *context_, expected);
    }
    // Zero levels: (h, 0.5, 1/127, 0.5), red hue 0.
    KernelRun run{compiled(T::huesatEntryNode), 1, 1, {{"oImage", {{0.8f, 0.2f, 0.2f, 1.0f}}}}};
    checkKernel(run, *context_, {{0.0f, 0.5f, 1.0f / 127.0f, 0.5f}});
}

TEST_F(HueSatChainTest, ExitWithTheNeutralEncodingReturnsTheInput) {
    const Pixels in = hueCircle();
    Pixels neutral;
    for (const Pixel& p : in) neutral.push_back(entry(p, Qor::float3(0, 0, 0)));
    for (const char* text : {T::huesatExitNode, T::huesatExitNodeDeep32}) {
        KernelRun run{compiled(text), int(in.size()), 1, {{"oImage", in}, {"oImageRamp", neutral}}};
        checkKernel(run, *context_, in);
    }
}

TEST_F(HueSatChainTest, RepeatRanges) {
    std::vector<float> degrees;
    for (float d = 0; d < 360; d += 7.5f) degrees.push_back(d);
    const Pixels in = encodedAt(degrees);
    const Qor::float3 level(36, 30, -20);
    // The default range 315..45 through red, full from 345 to 15; by the reference, hue 90 is untouched.
    {
        SCOPED_TRACE("default range");
        checkRepeat(in, level, Qor::float4(315, 345, 15, 45), 1.0f);
        const V3 red = ramp(0, level, Qor::float4(315, 345, 15, 45), 1.0f), green = ramp(0.25f, level, Qor::float4(315, 345, 15, 45), 1.0f),
                 edge = ramp(330.0f / 360.0f, level, Qor::float4(315, 345, 15, 45), 1.0f);
        EXPECT_NEAR(red[0], 0.1f, 1e-6f);
        EXPECT_EQ(green[0], 0.0f);
        EXPECT_NEAR(edge[0], 0.05f, 1e-5f);  // halfway up the rising ramp
    }
    {
        SCOPED_TRACE("equal first breakpoints: no rising ramp");
        checkRepeat(in, level, Qor::float4(60, 60, 120, 150), 1.0f);
    }
    {
        SCOPED_TRACE("a range not through red, master saturation 2");
        checkRepeat(in, Qor::float3(300, -50, 40), Qor::float4(90, 120, 180, 210), 2.0f);
    }
    {
        SCOPED_TRACE("clipped to the limits");
        Pixels strong = in;
        for (Pixel& p : strong) p = {p[0], 0.95f, 1.0f, 0.9f};
        checkRepeat(strong, Qor::float3(170, 100, 100), Qor::float4(0, 90, 270, 360), 20.0f);
    }
}

TEST_F(HueSatChainTest, ExitCapsTheSaturationAndTheDeepExitDoesNot) {
    const Pixels in = hueCircle();
    Pixels encoded;
    for (const Pixel& p : in) encoded.push_back({p[0], 0.55f, 4.0f / 127.0f, 0.6f});  // factor 4, lightness +0.2
    for (bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "deep 32" : "capped");
        Pixels expected;
        for (std::size_t i = 0; i < in.size(); ++i) expected.push_back(exitNode(in[i], encoded[i], Qor::float3(0, 0, 10), deep));
        KernelRun run{compiled(deep ? T::huesatExitNodeDeep32 : T::huesatExitNode), int(in.size()), 1,
                      {{"oImage", in}, {"oImageRamp", encoded}},
                      [](ImageFilter& f) { setParameter(f, "masterLevel", Qor::float3(0, 0, 10)); }};
        checkKernel(run, *context_, expected, 1e-4f);
    }
    // A saturated colour with factor 4: the capped exit stays within 0..1, the deep one goes beyond.
    const Pixel o{0.7f, 0.3f, 0.3f, 1.0f}, e{0.0f, 0.5f, 4.0f / 127.0f, 0.5f};
    const Pixel capped = exitNode(o, e, Qor::float3(0, 0, 0), false), deep = exitNode(o, e, Qor::float3(0, 0, 0), true);
    EXPECT_NEAR(capped[0], 1.0f, 1e-6f);
    EXPECT_NEAR(capped[1], 0.0f, 1e-6f);
    EXPECT_NEAR(deep[0], 1.3f, 1e-6f);  // S 1.6 beyond the limit 1: low -0.3
    KernelRun cappedRun{compiled(T::huesatExitNode), 1, 1, {{"oImage", {o}}, {"oImageRamp", {e}}}};
    checkKernel(cappedRun, *context_, {capped});
    KernelRun deepRun{compiled(T::huesatExitNodeDeep32), 1, 1, {{"oImage", {o}}, {"oImageRamp", {e}}}};
    checkKernel(deepRun, *context_, {deep});
}

TEST_F(HueSatChainTest, Colorize) {
    for (const Qor::float3& col : {Qor::float3(0, 0, 0), Qor::float3(200, 60, 0), Qor::float3(30, 100, 40), Qor::float3(300, 25, -50)}) {
        SCOPED_TRACE(std::to_string(col[0]));
        const Pixels in = hueCircle();
        Pixels expected;
        for (const Pixel& p : in) expected.push_back(colorize(p, col));
        KernelRun run{compiled(T::hueSatWithCol), int(in.size()), 1, {{"oImage", in}},
                      [=](ImageFilter& f) { setParameter(f, "ColLevel", col); }};
        checkKernel(run, *context_, expected, 1e-4f);
    }
}

// entry → six repeats (the six colour ranges) → exit, each stage fed the previous one's result on
// the same target, against the whole adjustment computed here.
TEST_F(HueSatChainTest, WholeChainMatchesTheAdjustment) {
    const Qor::float3 master(20, 15, 5);
    const float masterSat = saturationFactor(master[1]);
    struct Range {
        Qor::float3 level;
        Qor::float4 range;
    };
    const Range ranges[6] = {{Qor::float3(10, 20, 0), Qor::float4(315, 345, 15, 45)},
                             {Qor::float3(0, -30, 10), Qor::float4(15, 45, 75, 105)},
                             {Qor::float3(350, 0, -10), Qor::float4(75, 105, 135, 165)},
                             {Qor::float3(0, 40, 0), Qor::float4(135, 165, 195, 225)},
                             {Qor::float3(30, 0, 20), Qor::float4(195, 225, 255, 285)},
                             {Qor::float3(0, -60, -20), Qor::float4(255, 285, 315, 345)}};
    const Pixels in = hueCircle();
    // The reference of the whole adjustment; on the GPU the images between the stages are half
    // floats (the kernel node's float format), so that reference rounds them as well.
    auto reference = [&](bool halfIntermediates) {
        auto stage = [&](Pixel e) {
            if (halfIntermediates)
                for (float& v : e) v = float(Qor::half(v));
            return e;
        };
        Pixels expected;
        for (const Pixel& p : in) {
            Pixel e = stage(entry(p, master));
            for (const Range& r : ranges) e = stage(repeat(e, r.level, r.range, masterSat));
            expected.push_back(exitNode(p, e, master, false));
        }
        return expected;
    };
    const int w = int(in.size());
    for (bool gpu : {true, false}) {
        SCOPED_TRACE(gpu ? "on llvmpipe" : "on the CPU");
        auto run = [&](const KernelRun& r) { return gpu ? runKernelGPU(r, *context_) : runKernelCPU(r); };
        Pixels e = run({compiled(T::huesatEntryNode), w, 1, {{"oImage", in}}, [&](ImageFilter& f) { setParameter(f, "masterLevel", master); }});
        for (const Range& r : ranges)
            e = run({compiled(T::huesatRepeatNode), w, 1, {{"oImage", e}}, [&](ImageFilter& f) {
                         setParameter(f, "Level", r.level);
                         setParameter(f, "Range", r.range);
                         setParameter(f, "masterSat", masterSat);
                     }});
        const Pixels out = run({compiled(T::huesatExitNode), w, 1, {{"oImage", in}, {"oImageRamp", e}},
                                [&](ImageFilter& f) { setParameter(f, "masterLevel", master); }});
        const Pixels expected = reference(gpu);
        ASSERT_EQ(out.size(), expected.size());
        for (std::size_t i = 0; i < out.size(); ++i)
            for (std::size_t c = 0; c < 4; ++c)
                // On the GPU the texture writes round the encoded values their own way; over seven
                // half-float stages a factor f stored as f / 127 moves the result by up to ~1.5e-2.
                EXPECT_NEAR(out[i][c], expected[i][c], gpu ? 1.5e-2f : 1e-4f) << "pixel " << i << " channel " << c;
    }
}

}  // namespace
