// The hue/saturation chain filter: the master saturation factor, then the filter made by client
// id after start-up in a host graph on llvmpipe against the chain of kernel references (entry,
// six repeats, exit), switched to the 32-bit exit, to colourise mode and back between runs.
#include <gtest/gtest.h>

#include <string>

#include "framework/sievelet/filters/ChainHueSat.h"
#include "framework/sievelet/filters/tests/CompoundFilterTestSupport.h"
#include "framework/sievelet/kernels/tests/HueSatReference.h"
#include "framework/tidewire/Controller.h"

using namespace sievelet_test;
using namespace sievelet_test::huesat;
using Qor::ImageFilter;

namespace {

class ChainHueSatTest : public SieveletStartedTest {};

// The names join with "Level" and "Range" to give parameter names such as "RedsLevel" and
// "RedsRange". Their order must match the index order of levels and ranges in Settings, since
// apply() walks all three with the same i.
const char* const kRanges[6] = {"Reds", "Yellows", "Greens", "Cyans", "Blues", "Magentas"};

// One full set of chain parameters. In the default ranges the last two angles of an entry are the
// first two of the next, so neighbouring ranges share a slope: Reds end with 15, 45 and Yellows
// begin with 15, 45. The circle closes the same way, Magentas ending with 315, 345, where Reds
// begin. Reds span 0 degrees, so their angles do not ascend.
struct Settings {
    Qor::float3 master;
    Qor::float3 levels[6];
    Qor::float4 ranges[6] = {Qor::float4(315, 345, 15, 45),   Qor::float4(15, 45, 75, 105),
                             Qor::float4(75, 105, 135, 165),  Qor::float4(135, 165, 195, 225),
                             Qor::float4(195, 225, 255, 285), Qor::float4(255, 285, 315, 345)};
};

// The chain as the kernels compute it, the images between the stages in half floats.
Pixel chain(const Pixel& p, const Settings& s, bool deep) {
    // Rounds all four channels, alpha included. Only the values handed from stage to stage go
    // through it; the exit's result is returned unrounded.
    auto half = [](Pixel e) {
        for (float& v : e) v = float(Qor::half(v));
        return e;
    };
    // The factor comes from the master saturation alone and is shared by the six repeats. A
    // saturation of 50 gives 1.9921875.
    const float m = Qor::hueSatMasterFactor(s.master[1]);
    Pixel e = half(entry(p, s.master));
    for (int i = 0; i < 6; ++i) e = half(repeat(e, s.levels[i], s.ranges[i], m));
    // The exit takes the original pixel as well as the encoded one, so p must reach this point
    // unrounded and unchanged.
    return exitNode(p, e, s.master, deep);
}

}  // namespace

// Zero is neutral. The negative values follow 1 + s/100, while the positive side is far steeper:
// 50 nearly doubles and 100 gives 127. Only 0.7 has no exact float form, so that line alone
// compares with a tolerance.
TEST(HueSatMasterFactorTest, FactorsOfTheMasterSaturation) {
    EXPECT_EQ(Qor::hueSatMasterFactor(0), 1.0f);
    EXPECT_EQ(Qor::hueSatMasterFactor(50), 1.9921875f);
    EXPECT_EQ(Qor::hueSatMasterFactor(100), 127.0f);
    EXPECT_EQ(Qor::hueSatMasterFactor(-100), 0.0f);
    EXPECT_FLOAT_EQ(Qor::hueSatMasterFactor(-30), 0.7f);
}

TEST_F(ChainHueSatTest, ChainDeep32AndColorizeOnLlvmpipe) {
    FilterPtr filter = createFilter("TLVO HUE SATURATION");
    ASSERT_NE(dynamic_cast<Qor::ChainHueSat*>(filter.get()), nullptr);
    // The id has no CPU instance: asking for one yields null instead of an exception.
    EXPECT_EQ(createFilter("TLVO HUE SATURATION", false), nullptr);
    ImageFilter& hueSat = *filter;
    // The reference rounds to half floats between stages, so the filter is asked for 16-bit float
    // precision to match it.
    hueSat.outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_16F);
    // Pass-through regions.
    EXPECT_EQ(hueSat.needed(rect(1, 2, 3, 4), "InputImage", {}), rect(1, 2, 3, 4));
    EXPECT_EQ(hueSat.changed(rect(1, 2, 3, 4), "InputImage", {}), rect(1, 2, 3, 4));

    TestImage src(15, 1);
    src.pixels = hueCircle();
    // One host run serves every check below, so each switch of parameters is tested on a graph
    // that has already rendered with the previous ones.
    GpuHostRun run(hueSat, {{"InputImage", src}}, *context_);
    // Writes all thirteen level and range parameters each time, so nothing of an earlier Settings
    // survives. It leaves deep32, colorize and ColLevel alone; those are switched separately.
    auto apply = [&](const Settings& s) {
        setParam(hueSat, "MasterLevel", s.master);
        for (int i = 0; i < 6; ++i) {
            setParam(hueSat, (std::string(kRanges[i]) + "Level").c_str(), s.levels[i]);
            setParam(hueSat, (std::string(kRanges[i]) + "Range").c_str(), s.ranges[i]);
        }
    };
    // The reference sees only the source pixel at the same x, which is enough because the filter
    // works pixel by pixel.
    auto check = [&](const std::string& what, const std::function<Pixel(const Pixel&)>& reference) {
        SCOPED_TRACE(what);
        const Result out = run.run(rect(0, 0, 15, 1));
        expectImage(out, 0, 0, 15, 1, [&](int x, int) { return reference(src.pixels[std::size_t(x)]); }, 1.5e-2f, 0.0f);
    };

    // Default parameters: the neutral adjustment.
    check("defaults", [](const Pixel& p) { return chain(p, Settings{}, false); });

    Settings s;
    s.master = Qor::float3(20, 50, 5);  // masterSat 1.9921875
    // Indices 0, 2 and 4 are Reds, Greens and Blues; the other three ranges keep their default
    // levels.
    s.levels[0] = Qor::float3(10, 20, 0);
    s.levels[2] = Qor::float3(350, 0, -10);
    s.levels[4] = Qor::float3(30, -40, 20);
    apply(s);
    check("master saturation 50 and three ranges", [&](const Pixel& p) { return chain(p, s, false); });

    // The 32-bit exit does not cap the saturation the exit caps (saturation 100, masterSat
    // 127, would magnify the half-float rounding of the encoded chain beyond any comparison).
    Settings full = s;
    // The copy keeps the three range levels of s and replaces only the master.
    full.master = Qor::float3(0, 70, 0);
    apply(full);
    // Makes sure the test data can tell the two exits apart. They must differ by more than 0.1 in
    // some colour channel, well above the 0.015 tolerance of check(); otherwise the deep32 checks
    // would pass with either exit linked.
    float largest = 0;
    for (const Pixel& p : src.pixels)
        for (int c = 0; c < 3; ++c) largest = std::max(largest, std::fabs(chain(p, full, true)[c] - chain(p, full, false)[c]));
    EXPECT_GT(largest, 0.1f);
    setParam(hueSat, "deep32", true);
    check("deep32", [&](const Pixel& p) { return chain(p, full, true); });
    setParam(hueSat, "deep32", false);
    check("deep32 off again", [&](const Pixel& p) { return chain(p, full, false); });

    // Saturation 100 (masterSat 127) through the exit: every colour saturated up to the cap.
    Settings saturated;
    saturated.master = Qor::float3(0, 100, 0);
    apply(saturated);
    check("master saturation 100", [&](const Pixel& p) { return chain(p, saturated, false); });
    // Brings back the settings the two exits differ on, because the later check of the 32-bit exit
    // compares with full again.
    apply(full);

    // Colourise replaces the chain; deep32 switched meanwhile takes effect once it is off.
    const Qor::float3 col(200, 60, -20);
    setParam(hueSat, "ColLevel", col);
    setParam(hueSat, "colorize", true);
    check("colorize", [&](const Pixel& p) { return colorize(p, col); });
    // The expected colours stay the same, as colourise mode does not depend on the exit chosen for
    // the chain.
    setParam(hueSat, "deep32", true);
    check("colorize with deep32", [&](const Pixel& p) { return colorize(p, col); });
    // Nothing but colorize changes here, so the 32-bit exit expected next can only come from the
    // deep32 value set during colourise mode.
    setParam(hueSat, "colorize", false);
    check("back to the chain with the 32-bit exit", [&](const Pixel& p) { return chain(p, full, true); });
    setParam(hueSat, "deep32", false);
    apply(s);
    check("and to the exit", [&](const Pixel& p) { return chain(p, s, false); });
}

TEST_F(ChainHueSatTest, DefaultsAndPlainController) {
    FilterPtr filter = createFilter("TLVO HUE SATURATION");
    ASSERT_NE(filter, nullptr);
    auto* reds = dynamic_cast<Qor::Tidewire::IntervalParameter<Qor::float4>*>(filter->parameter(Qor::QorString("RedsRange")));
    ASSERT_NE(reds, nullptr);
    EXPECT_EQ(reds->value(), Qor::float4(315, 345, 15, 45));
    auto* magentas = dynamic_cast<Qor::Tidewire::IntervalParameter<Qor::float4>*>(filter->parameter(Qor::QorString("MagentasRange")));
    ASSERT_NE(magentas, nullptr);
    EXPECT_EQ(magentas->value(), Qor::float4(255, 285, 315, 345));
    auto* master = dynamic_cast<Qor::Tidewire::IntervalParameter<Qor::float3>*>(filter->parameter(Qor::QorString("MasterLevel")));
    ASSERT_NE(master, nullptr);
    // The second component reaches down to -100, the saturation whose master factor is 0.
    EXPECT_EQ(master->lowerBound(), Qor::float3(0, -100, -100));
    Qor::Tidewire::Controller plain;
    // A base Controller is refused, and the text of the failed condition is what thrownText()
    // hands back.
    EXPECT_EQ(thrownText([&] { filter->setController(plain); }), "pControllerGPU");
}

class ChainHueSatMissingKernelsTest : public SieveletGlTest {};

// The constructor itself looks up the inner kernels, so building the object is enough to fail. The
// first expectation has to run before anything is registered under the entry's id.
TEST_F(ChainHueSatMissingKernelsTest, MissingInnerKernelsAreReported) {
    EXPECT_EQ(thrownText([] { Qor::ChainHueSat f; }), "(pFilter = apColEntry_.get()) != NULL");
    const auto plain = kernel(kernelText("plain", "input image4 oImage;\noutput pixel4 dst;\n"
                                                  "void evaluatePixel() { dst = sampleNearest(oImage, outCoord()); }"));
    // The kernel exists now but declares no parameters, so construction gets past the null check
    // and stops at the missing "level".
    registerKernelNode("TLVO HUE SAT COL ENTRY NODE", plain);
    EXPECT_EQ(thrownText([] { Qor::ChainHueSat f; }), "level");
}
