// The compound fractal noise: the noise table's keys and continuity (across a quarter turn, a
// one-turn loop), a NaN evolution, the kernel-node cache (reuse, eviction after ten further
// triples), bad types failing and recovering, and the output in host graphs on llvmpipe against
// the fractal reference composed with the blend-mode references, in 16-bit and 8-bit graphs.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "framework/sievelet/filters/CompoundFractalNoise.h"
#include "framework/sievelet/filters/tests/CompoundFilterTestSupport.h"
#include "framework/sievelet/kernels/tests/BlendModeReference.h"
#include "framework/sievelet/kernels/tests/FractalNoiseReference.h"

using namespace sievelet_test;
using Qor::CompoundFractalNoise;
using Qor::ImageFilter;
namespace R = sievelet_test::fractal_reference;

namespace {

// Tests that create a filter or run a graph use this fixture, because GpuHostRun needs its
// context_. The table tests above them call free functions alone and stay plain TESTs.
class CompoundFractalNoiseTest : public SieveletStartedTest {};

using Table = std::array<float, 64 * 64>;

// Builds a table without any filter. The filter tests compare it with noiseTable() by exact
// equality, so it goes through the keys in the same two steps: first fractalNoiseKeys, then
// computeNoiseTable.
Table tableFor(float evolution, int cycles, int seed) {
    Table t{};
    Qor::computeNoiseTable(t, Qor::fractalNoiseKeys(evolution, cycles, seed));
    return t;
}

// The largest absolute difference of two cells at the same index; 0 means that no cell differs in
// value.
float largestDifference(const Table& a, const Table& b) {
    float d = 0;
    for (std::size_t i = 0; i < a.size(); ++i) d = std::max(d, std::fabs(a[i] - b[i]));
    return d;
}

// Shared by the source images, the regions asked for and the pixel index in expectOutput, so an
// image given to expectOutput must have exactly this size.
constexpr int kW = 48, kH = 32;

// The defaults have to equal the filter's own, since tests pass {} for a filter whose types were
// left alone or set back. The number in blending goes to the filter while the name in mode picks
// the reference, so the two must be changed together.
struct Settings {
    int fractal = 0, noise = 2, overflow = 0, blending = 1;
    const char* mode = "normal";
};

// Takes the noise table from the filter itself, so it checks the kernel and the blending but not
// the table, which is compared with tableFor elsewhere. Call it before another run can replace the
// table that made this result.
void expectOutput(const Result& out, const CompoundFractalNoise& filter, const TestImage& src, const Settings& s,
                  float tolerance) {
    // The reference needs the lookup only once per image.
    R::Lookup64 lookup;
    for (std::size_t i = 0; i < lookup.v.size(); ++i) lookup.v[i] = filter.noiseTable()[i];
    const R::Redux r;
    const R::Frame f = R::frameOf(r);
    const R::Noise2D noise{&lookup, s.noise};
    // at() throws on an unknown name, so a misspelt mode fails the test instead of yielding an
    // empty function.
    const auto mode = blendref::modes(true).at(s.mode);
    // The alpha floor of -1 lies below any clamped alpha, so colours are compared even where the
    // expected pixel is transparent. The tolerance grows with the value: 6e-3 allows 0.012 at an
    // expected 1.
    expectImage(out, 0, 0, kW, kH,
                [&](int x, int y) {
                    const Pixel in = src.pixels[std::size_t(y * kW + x)];
                    const auto p = R::reduxPixel(r, s.overflow, R::fractal2D(s.fractal, noise, f, x, y), in[3]);
                    Pixel o = mode(in, Pixel{float(p[0]), float(p[1]), float(p[2]), float(p[3])});
                    // The reference is clamped at both precisions, so a 16-bit graph is expected
                    // to stay within [0, 1] too.
                    for (float& v : o) v = std::clamp(v, 0.0f, 1.0f);
                    return o;
                },
                tolerance, -1.0f);
}

}  // namespace

TEST(FractalNoiseTableTest, KeysInSixtyFourBits) {
    const struct {
        float evolution;
        int cycles, seed;
        // The expected a is the seed plus 5898240 for each whole quarter turn, rounded down: 135
        // degrees gives one step, -45 gives minus one. The expected c is 23592960, four such
        // steps, per cycle, and 90 times that when cycles is 0.
        int64_t a, c;
        // The part of a quarter turn left over, from 0 up to 1: 135 / 90 = 1.5 leaves 0.5, and -45
        // / 90 = -0.5 also leaves 0.5 above -1.
        double d;
    } rows[] = {
        {0.0f, 0, 0, 0, 2123366400, 0.0},
        {45.0f, 0, 7, 7, 2123366400, 0.5},
        {135.0f, 2, 0, 5898240, 2 * 23592960, 0.5},
        // Beyond 32768 degrees and 91 turns the keys keep counting instead of wrapping.
        {40000.0f, 100, 0, int64_t(444) * 5898240, int64_t(100) * 23592960, 40000.0 / 90.0 - 444},
        {-45.0f, 0, 0, -5898240, 2123366400, 0.5},
        {std::numeric_limits<float>::quiet_NaN(), 0, 3, 3, 2123366400, 0.0},
    };
    // 444 * 5898240 is 2618818560, above the 32-bit limit of 2147483647, so the large row fails if
    // a key is narrowed on the way. A NaN evolution has to give the keys of evolution 0 with the
    // seed kept.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.evolution);
        const Qor::FractalNoiseKeys k = Qor::fractalNoiseKeys(r.evolution, r.cycles, r.seed);
        EXPECT_EQ(k.a, r.a);
        EXPECT_EQ(k.b, 5898240);
        EXPECT_EQ(k.c, r.c);
        EXPECT_NEAR(k.d, r.d, 1e-6);
    }
}

TEST(FractalNoiseTableTest, ContinuousAcrossAQuarterTurnAndLoopingAfterTheTurns) {
    // Just below 90 degrees and at 90 the streams have moved one key on: the cells agree.
    const Table below = tableFor(89.9999f, 0, 0), at = tableFor(90.0f, 0, 0);
    // 89.9999 degrees is 0.999999 of the way through the first quarter turn and 90 is the very
    // start of the second, so a wrong hand-over between keys would show as a jump here.
    EXPECT_LT(largestDifference(below, at), 1e-3f);
    // ... while the table does change with the evolution.
    EXPECT_GT(largestDifference(tableFor(0.0f, 0, 0), at), 0.05f);
    // One-turn loop: 0 and 360 degrees are one table; without a loop they differ.
    EXPECT_EQ(largestDifference(tableFor(0.0f, 1, 5), tableFor(360.0f, 1, 5)), 0.0f);
    // Both tables use seed 5, so the difference comes from the evolution. With one cycle, 360
    // degrees moves a by 4 * 5898240, exactly one c; with none, c is 90 times larger and the same
    // step does not complete a loop.
    EXPECT_GT(largestDifference(tableFor(0.0f, 0, 5), tableFor(360.0f, 0, 5)), 0.05f);
    // Every cell lies within 0.19 * 6 of zero.
    for (float v : at) EXPECT_LE(std::fabs(v), 0.19f * 6.0f + 1e-6f);
}

TEST_F(CompoundFractalNoiseTest, KernelNodesFromTheCacheAndBadTypesRecover) {
    FilterPtr filter = createFilter("TLVO Fractal Noise");
    auto* noise = dynamic_cast<CompoundFractalNoise*>(filter.get());
    ASSERT_NE(noise, nullptr);
    EXPECT_EQ(createFilter("TLVO Fractal Noise", false), nullptr);
    EXPECT_STREQ(noise->name().c_str(), "CompoundFractalNoise");
    EXPECT_EQ(noise->kernelCompilations(), 1u);
    // Kept to compare addresses while the node is still cached. After the eviction further down it
    // must not be used.
    ImageFilter* first = noise->currentKernelNode();
    noise->outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_16F);
    const TestImage src = patternImage(kW, kH, 4);
    // Declared after the filter so that it is destroyed first, as it holds a reference to the
    // filter.
    GpuHostRun run(*noise, {{"InputImage", src}}, *context_);

    setParam(*noise, "Fractal_Type", 5);
    EXPECT_TRUE(run.run(rect(0, 0, kW, kH)).present);
    EXPECT_EQ(noise->kernelCompilations(), 2u);
    setParam(*noise, "Fractal_Type", 0);
    expectOutput(run.run(rect(0, 0, kW, kH)), *noise, src, {}, 6e-3f);
    EXPECT_EQ(noise->kernelCompilations(), 2u);
    // The same address, together with the unchanged count, shows that the node itself was reused.
    EXPECT_EQ(noise->currentKernelNode(), first);

    // Bad types fail before anything is unlinked; a valid type runs again.
    for (int bad : {17, -1}) {
        setParam(*noise, "Fractal_Type", bad);
        // The cast to unsigned lets one comparison refuse both values, as -1 becomes 4294967295.
        // The whole condition text is compared, so rewording that check means changing this
        // string.
        EXPECT_EQ(thrownText([&] { run.run(rect(0, 0, kW, kH)); }),
                  "static_cast<unsigned int>(fractalType) < staticFractalTypeStringVector().size()");
        // GpuHostRun::run flushes as its last step, which the exception skips, so the graph is
        // flushed here before the next run.
        run.controller.flushGraph();
    }
    setParam(*noise, "Fractal_Type", 3);
    Settings three;
    three.fractal = 3;
    expectOutput(run.run(rect(0, 0, kW, kH)), *noise, src, three, 6e-3f);

    // Ten further triples, each once, push the constructor's node out of the cache.
    const int further[][3] = {{1, 2, 0}, {2, 2, 0}, {4, 2, 0}, {6, 2, 0}, {7, 2, 0},
                              {8, 2, 0}, {9, 2, 0}, {10, 2, 0}, {11, 2, 0}, {12, 2, 0}};
    // Read here rather than written as a number, so that the counts below do not depend on how
    // many compilations came before.
    const uint64_t before = noise->kernelCompilations();
    // The list leaves out fractal types 0, 3 and 5, whose nodes have been used already; a cached
    // triple would not compile and the count would fall short of ten.
    for (const auto& t : further) {
        setParam(*noise, "Fractal_Type", t[0]);
        setParam(*noise, "Noise_Type", t[1]);
        setParam(*noise, "Overflow", t[2]);
        ASSERT_TRUE(run.run(rect(0, 0, kW, kH)).present) << t[0];
    }
    EXPECT_EQ(noise->kernelCompilations(), before + 10);
    EXPECT_EQ(noise->cachedKernelNodes(), 10u);
    setParam(*noise, "Fractal_Type", 0);
    setParam(*noise, "Noise_Type", 2);
    setParam(*noise, "Overflow", 0);
    // The run has to come before the count, since it is what compiles the evicted node again.
    // Comparing the pixels shows that the new node is also connected properly.
    expectOutput(run.run(rect(0, 0, kW, kH)), *noise, src, {}, 6e-3f);
    EXPECT_EQ(noise->kernelCompilations(), before + 11);
}

TEST_F(CompoundFractalNoiseTest, TableRecomputedOnlyOnChangeAndEveryRunForNaN) {
    FilterPtr filter = createFilter("TLVO Fractal Noise");
    auto* noise = dynamic_cast<CompoundFractalNoise*>(filter.get());
    ASSERT_NE(noise, nullptr);
    EXPECT_EQ(noise->tableComputations(), 1u);
    EXPECT_EQ(noise->noiseTable(), tableFor(0.0f, 0, 0));
    GpuHostRun run(*noise, {{"InputImage", patternImage(8, 8, 1)}}, *context_);

    // The computations are a running total since construction, so a step inserted in the middle
    // shifts the totals after it.
    struct Step {
        float evolution;
        int cycles, seed;
        uint64_t computations;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Step steps[] = {{0.0f, 0, 0, 1}, {0.0f, 0, 0, 1}, {30.0f, 0, 0, 2}, {30.0f, 2, 0, 3}, {30.0f, 2, 9, 4},
                          {30.0f, 2, 9, 4}, {nan, 2, 9, 5},  {nan, 2, 9, 6},  {nan, 2, 9, 7}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.evolution);
        setParam(*noise, "Evolution", s.evolution);
        setParam(*noise, "Evolution_cycles", s.cycles);
        setParam(*noise, "seed", s.seed);
        EXPECT_TRUE(run.run(rect(0, 0, 8, 8)).present);
        EXPECT_EQ(noise->tableComputations(), s.computations);
        // For NaN the expected table is that of evolution 0 with cycles 2 and seed 9 still
        // applied. It is the same on all three NaN steps, though each one counts as a computation
        // because NaN never equals the value before it.
        EXPECT_EQ(noise->noiseTable(), tableFor(std::isnan(s.evolution) ? 0.0f : s.evolution, s.cycles, s.seed));
    }
}

TEST_F(CompoundFractalNoiseTest, OutputOnLlvmpipeInSixteenAndEightBitGraphs) {
    FilterPtr filter = createFilter("TLVO Fractal Noise");
    auto* noise = dynamic_cast<CompoundFractalNoise*>(filter.get());
    ASSERT_NE(noise, nullptr);
    const TestImage src = patternImage(kW, kH, 6);
    GpuHostRun run(*noise, {{"InputImage", src}}, *context_);

    struct Row {
        const char* what;
        ImageFilter::teOutputPrecisionHint hint;
        float evolution;
        Settings s;
        float tolerance;
    };
    // One filter goes through the rows in order, and the order matters: the fourth row loads its
    // table after an 8-bit run, the fifth after the switch back. The 8-bit tolerance leaves about
    // 0.002 more, half a step of 1/255.
    const Row rows[] = {
        {"defaults, 16-bit", ImageFilter::OUTPUT_PRECISION_16F, 0.0f, {}, 6e-3f},
        {"evolved, luminosity (Blending_Mode 16)", ImageFilter::OUTPUT_PRECISION_16F, 75.0f, {0, 2, 0, 16, "luminosity"}, 6e-3f},
        {"8-bit graph", ImageFilter::OUTPUT_PRECISION_8, 120.0f, {}, 8e-3f},
        // A table loaded after an 8-bit run keeps its negative values.
        {"8-bit graph, a new table", ImageFilter::OUTPUT_PRECISION_8, 200.0f, {}, 8e-3f},
        {"back to 16-bit, a new table", ImageFilter::OUTPUT_PRECISION_16F, 250.0f, {}, 6e-3f},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        noise->outputPrecisionHintParameter()->setValue(r.hint);
        setParam(*noise, "Evolution", r.evolution);
        // Of the settings only the blending is sent to the filter. A row with another fractal,
        // noise or overflow would also need those parameters set here, as expectOutput reads them
        // for the reference.
        setParam(*noise, "Blending_Mode", r.s.blending);
        const Result out = run.run(rect(0, 0, kW, kH));
        EXPECT_EQ(noise->noiseTable(), tableFor(r.evolution, 0, 0));
        expectOutput(out, *noise, src, r.s, r.tolerance);
        // Where the input is transparent, so is the result.
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                if (src.pixels[std::size_t(y * kW + x)][3] == 0.0f) {
                    // Exact zero, which is stricter than the tolerance expectOutput allows for
                    // alpha.
                    EXPECT_EQ(out.at(x, y)[3], 0.0f) << x << ", " << y;
                }
    }
}
