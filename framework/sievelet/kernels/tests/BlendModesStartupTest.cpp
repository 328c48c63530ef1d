// The start-up version of the blend-mode library: every mode, called from a kernel that imports
// the library, run on the CPU over pairs of straight-alpha pixels and compared with the modes'
// formulas written out here; and the edge cases (opaque normal, white multiply, division by a
// zero backdrop in colour dodge).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/kernforge/KernelFrontEndCompiler.h"
#include "framework/kernforge/LibraryFrontEndCompiler.h"
#include "framework/loomrun/filters/ConvertFromSIMDOptimized.h"
#include "framework/loomrun/filters/ConvertToSIMDOptimized.h"
#include "framework/loomrun/sources/ImageCPUInput.h"
#include "framework/sievelet/glintwork/GlintworkFilterCPU.h"
#include "framework/sievelet/kernels/KernelTexts.h"
#include "framework/sievelet/tests/SieveletTestSupport.h"

using namespace sievelet_test;
using Qor::ImageFilter;
using Qor::QorString;

namespace {

using P = std::array<float, 4>;
using F3 = std::array<float, 3>;

// As a joint alpha this is the divisor in withFunction and in normal; it is zero when both alphas
// are.
float scr(float a, float b) { return a + b - a * b; }
float clip(float x) { return std::min(std::max(x, 0.0f), 1.0f); }
// Weights that sum to 1 let hue and saturation set a luminance by adding one difference to all
// three channels.
float lum(const F3& c) { return 0.3f * c[0] + 0.59f * c[1] + 0.11f * c[2]; }
float cmin(const F3& c) { return std::min(std::min(c[0], c[1]), c[2]); }
float cmax(const F3& c) { return std::max(std::max(c[0], c[1]), c[2]); }
F3 rgb(const P& p) { return {p[0], p[1], p[2]}; }

// There is no guard for two fully transparent pixels: m would be 0 / 0. The pixel lists must
// therefore avoid that pair. With source alpha 0.6 and backdrop alpha 0.8, m is 0.6 / 0.92, about
// 0.65, and the resulting alpha is 0.92.
P withFunction(const P& S, const P& B, const F3& f) {
    const float m = S[3] / scr(S[3], B[3]);
    P r;
    for (int i = 0; i < 3; ++i) {
        const float s = S[i] + B[3] * (f[i] - S[i]);
        r[i] = B[i] * (1 - m) + s * m;
    }
    r[3] = B[3] + (1 - B[3]) * S[3];
    return r;
}
// Passes the source channel first, then the backdrop's; swapping them would turn overlay into
// hardLight.
F3 perChannel(const P& S, const P& B, const std::function<float(float, float)>& f) {
    return {f(S[0], B[0]), f(S[1], B[1]), f(S[2], B[2])};
}
// z is the result for a zero divisor, whatever the numerator; safeDivClamp below looks at the
// numerator as well.
float safeDiv(float n, float d, float z) { return d != 0 ? n / d : z; }
// Despite the name, nonzero divisors are not clamped here: 0.9 / 0.3 gives 3, and the callers
// apply clip.
float safeDivClamp(float n, float d) { return d != 0 ? n / d : (n == 0 ? 0.0f : 1.0f); }
// Stretches lo..hi onto 0..gap. The two equality tests make the ends exact, and the one against lo
// comes last so that a grey colour, where both hold, becomes 0.
float gapChannel(float x, float lo, float hi, float gap) {
    const float range = hi - lo;
    float r = range != 0 ? (x - lo) * gap / range : x;
    if (x == hi) r = range != 0 ? gap : 0.0f;
    if (x == lo) r = 0;
    return r;
}
// Reads the extremes once from the unmodified colour, so all three channels are scaled by the same
// range.
F3 setGap(const F3& c, float gap) {
    const float lo = cmin(c), hi = cmax(c);
    return {gapChannel(c[0], lo, hi, gap), gapChannel(c[1], lo, hi, gap), gapChannel(c[2], lo, hi, gap)};
}
// Pulls the channels towards l until they fit into 0 to 1, for a colour whose luminance is already
// l. The low side goes first, and the maximum is read afterwards from the scaled colour. x is a
// distance from l, so x > 1 - l means that the highest channel is above 1.
F3 clipWithLuminance(F3 c, float l) {
    const float n = cmin(c);
    if (l - n > l)
        for (float& v : c) v = l + (v - l) * l / (l - n);
    const float x = cmax(c) - l;
    if (x > 1 - l)
        for (float& v : c) v = l + (v - l) * (1 - l) / x;
    return c;
}
// Clips f around its own luminance, then mixes it in. l, n and x all describe f as passed in, so
// neither may be recomputed between the loops without changing the result. With a transparent
// backdrop m equals the source's alpha and the colour comes out as the source's.
P colorComposite(const P& S, const P& B, F3 f) {
    const float l = lum(f), n = cmin(f), x = cmax(f);
    if (n < 0)
        for (float& v : f) v = l + (v - l) * l / (l - n);
    if (x > 1)
        for (float& v : f) v = l + (v - l) * (1 - l) / (x - l);
    const float m = S[3] + (1 - S[3]) * B[3];
    P r;
    for (int i = 0; i < 3; ++i) r[i] = B[i] + (B[3] * f[i] + S[i] * (1 - B[3]) - B[i]) * (S[3] / m);
    r[3] = m;
    return r;
}
// At s = 0.5 the screen branch gives scr(0, b) = b and the multiply branch would give 2 * 0.5 * b
// = b, so the curve is continuous.
float overlayChannel(float s, float b) { return s >= 0.5f ? scr(clip(2 * s - 1), b) : clip(2 * s * b); }
// The amount soft light can add to x. For x = 0.2 the polynomial gives 0.448, so 0.248 is
// returned; at 0.25 both branches give 0.25.
float dodgeDelta(float x) { return (x < 0.25f ? ((16 * x - 12) * x + 4) * x : std::sqrt(x)) - x; }

using Mode = std::function<P(const P&, const P&)>;

// A function-local static: the map is built on the first call and the returned reference stays
// valid until the program ends. The keys are spliced into the kernel text, so each must be a
// function name in the library.
const std::map<std::string, Mode>& modes() {
    static const std::map<std::string, Mode> m = {
        {"normal",
         [](const P& S, const P& B) {
             // k is 0 for an opaque backdrop and 1 for a transparent one under a visible source,
             // so the backdrop covers the source.
             const float k = (S[3] - S[3] * B[3]) / scr(S[3], B[3]);
             P r;
             for (int i = 0; i < 3; ++i) r[i] = B[i] + (S[i] - B[i]) * k;
             r[3] = B[3] + (1 - B[3]) * S[3];
             return r;
         }},
        {"dissolve", [](const P&, const P&) { return P{0, 0, 0, 0}; }},
        {"darken", [](const P& S, const P& B) { return withFunction(S, B, perChannel(S, B, [](float s, float b) { return std::min(s, b); })); }},
        {"multiply", [](const P& S, const P& B) { return withFunction(S, B, perChannel(S, B, [](float s, float b) { return s * b; })); }},
        {"colorBurn", [](const P& S, const P& B) { return withFunction(S, B, perChannel(S, B, [](float s, float b) { return clip(1 - safeDivClamp(1 - s, b)); })); }},
        {"linearBurn", [](const P& S, const P& B) { return withFunction(S, B, perChannel(S, B, [](float s, float b) { return s - std::min(1 - b, s); })); }},
        {"darkerColor", [](const P& S, const P& B) { return withFunction(S, B, lum(rgb(S)) >= lum(rgb(B)) ? rgb(B) : rgb(S)); }},
        {"lighten", [](const P& S, const P& B) { return withFunction(S, B, perChannel(S, B, [](float s, float b) { return std::max(s, b); })); }},
        {"screen", [](const P& S, const P& B) { return withFunction(S, B, perChannel(S, B, [](float s, float b) { return s + b - s * b; })); }},
        {"colorDodge", [](const P& S, const P& B) { return withFunction(S, B, perChannel(S, B, [](float s, float b) { return clip(safeDivClamp(s, 1 - b)); })); }},
        {"linearDodge", [](const P& S, const P& B) { return withFunction(S, B, perChannel(S, B, [](float s, float b) { return s + std::min(b, 1 - s); })); }},
        {"lighterColor", [](const P& S, const P& B) { return withFunction(S, B, lum(rgb(B)) >= lum(rgb(S)) ? rgb(B) : rgb(S)); }},
        {"overlay", [](const P& S, const P& B) { return withFunction(S, B, perChannel(S, B, overlayChannel)); }},
        {"softLight",
         [](const P& S, const P& B) {
             return withFunction(S, B, perChannel(S, B, [](float s, float b) {
                                     // b = 0.5 leaves s unchanged; below it s is darkened, above
                                     // it lightened. With s = 0.2 and b = 0.9 the result is 0.2 +
                                     // 0.8 * 0.248 = 0.3984.
                                     return b < 0.5f ? s - (1 - 2 * b) * s * (1 - s) : s + (2 * b - 1) * dodgeDelta(s);
                                 }));
         }},
        {"hardLight", [](const P& S, const P& B) { return withFunction(S, B, perChannel(S, B, [](float s, float b) { return overlayChannel(b, s); })); }},
        {"difference", [](const P& S, const P& B) { return withFunction(S, B, perChannel(S, B, [](float s, float b) { return std::fabs(s - b); })); }},
        {"exclusion", [](const P& S, const P& B) { return withFunction(S, B, perChannel(S, B, [](float s, float b) { return s + b - 2 * s * b; })); }},
        {"hue",
         [](const P& S, const P& B) {
             // Source (1, 0, 0.25) and backdrop (0, 1, 0.5) show the steps: the spread is 1, so c
             // stays (0, 1, 0.5) with luminance 0.645. The target is 0.3275, so the shift gives
             // (-0.3175, 0.6825, 0.1825), and the clip scales that to about (0, 0.508, 0.254).
             F3 c = setGap(rgb(B), cmax(rgb(S)) - cmin(rgb(S)));
             const float l = lum(rgb(S)), d = l - lum(c);
             for (float& v : c) v += d;
             return withFunction(S, B, clipWithLuminance(c, l));
         }},
        {"saturation",
         [](const P& S, const P& B) {
             // The same steps as hue with the colour taken from the source. Its luminance has to
             // be restored because setGap moves the minimum to 0.
             F3 c = setGap(rgb(S), cmax(rgb(B)) - cmin(rgb(B)));
             const float l = lum(rgb(S)), d = l - lum(c);
             for (float& v : c) v += d;
             return withFunction(S, B, clipWithLuminance(c, l));
         }},
        {"color",
         [](const P& S, const P& B) {
             // For the first pixel pair the luminances are 0.4835 and 0.398, so 0.0855 is added to
             // the backdrop's channels. colorComposite clips the sums that leave 0 to 1.
             const float d = lum(rgb(S)) - lum(rgb(B));
             return colorComposite(S, B, {B[0] + d, B[1] + d, B[2] + d});
         }},
        {"luminosity",
         [](const P& S, const P& B) {
             // The mirror of color: the source keeps its channel differences and takes the
             // backdrop's luminance.
             const float d = lum(rgb(B)) - lum(rgb(S));
             return colorComposite(S, B, {S[0] + d, S[1] + d, S[2] + d});
         }},
        {"vividLight",
         [](const P& S, const P& B) {
             return withFunction(S, B, perChannel(S, B, [](float s, float b) {
                                     // b = 1 and b = 0 make the divisors zero, and the fallback 1
                                     // then yields 1 and 0. In between, s = 0.2 with b = 0.7 gives
                                     // 0.2 / 0.6, about 0.33, and s = 0.9 with b = 0.1 gives 1 -
                                     // 0.1 / 0.2 = 0.5.
                                     return b >= 0.5f ? clip(safeDiv(s, 1 - (2 * b - 1), 1)) : 1 - clip(safeDiv(1 - s, 2 * b, 1));
                                 }));
         }},
        {"linearLight", [](const P& S, const P& B) { return withFunction(S, B, perChannel(S, B, [](float s, float b) { return clip(2 * b - 256.0f / 255.0f + s); })); }},
        {"pinLight",
         [](const P& S, const P& B) {
             return withFunction(S, B, perChannel(S, B, [](float s, float b) {
                                     // h selects the half and t whether the backdrop's term
                                     // replaces s. The outcome is max(2b - 1, s) above 0.5,
                                     // min(2b, s) below it and s at exactly 0.5, where the sign
                                     // factor makes t zero.
                                     const float h = b >= 0.5f ? 1.0f : 0.0f;
                                     float t = b - h / 2 >= s / 2 ? 1.0f : 0.0f;
                                     t = 1 - h + (b > 0.5f ? 1.0f : b < 0.5f ? -1.0f : 0.0f) * t;
                                     return (2 * b - h) * t + (1 - t) * s;
                                 }));
         }},
        {"hardMix",
         [](const P& S, const P& B) {
             return withFunction(S, B, perChannel(S, B, [](float s, float b) {
                                     // The threshold falls as b rises. With s = b = 0.5, lo is
                                     // 127/255 and the result (0.5 - 127/255) * 255 = 0.5, halfway
                                     // up the ramp.
                                     const float lo = (254.0f / 255.0f) * (1 - b);
                                     return s >= lo ? clip((s - lo) * 255) : 0.0f;
                                 }));
         }},
    };
    return m;
}

// Modes that return the source unchanged in the start-up version.
const char* const kSourceModes[] = {"none", "add", "stencilAlpha", "stencilLuma", "silhouetteAlpha",
                                    "silhouetteLuma", "luminescentPremultiply", "alphaAdd"};

// Holds the compiled library and runs one mode at a time through a small filter graph on the CPU.
class BlendModesStartupTest : public SieveletGlTest {
protected:
    // The base class is set up first. The library is then compiled once per test and shared by all
    // the kernels that run() builds in it.
    void SetUp() override {
        SieveletGlTest::SetUp();
        library_ = Qor::Kernforge::LibraryFrontEndCompiler({std::string(Qor::Sievelet::KernelTexts::LqBlendModesStartup)}, {})
                       .functionLibrary();
    }

    // mode(source, backDrop) for every pixel pair, on the CPU.
    std::vector<P> run(const std::string& mode, const std::vector<P>& source, const std::vector<P>& backDrop) {
        // The mode's name goes straight into the source text, so one kernel is compiled for each
        // call. The input names source and backDrop must match the names used for the connections
        // below.
        const std::string text =
            "<languageVersion : 1.0;>\nkernel Harness\n<namespace : \"test\"; vendor : \"test\"; version : 1;>\n{\n"
            "import LqBlendModes;\ninput image4 source;\ninput image4 backDrop;\noutput pixel4 dst;\n"
            "void evaluatePixel() { dst = LqBlendModes::" + mode +
            "(sampleNearest(source, outCoord()), sampleNearest(backDrop, outCoord())); }\n}\n";
        Qor::Kernforge::KernelFrontEndCompiler compiler(text, library_, {});
        EXPECT_EQ(compiler.kernels().size(), 1u);
        auto k = compiler.kernels().front();
        EXPECT_TRUE(k->isValid()) << mode;
        // An ASSERT cannot be used in a function that returns a value, so an invalid kernel
        // returns an empty result, and the caller's size check stops the test.
        if (!k->isValid()) return {};
        Qor::GlintworkFilterCPU node(k, Qor::GlintworkFilterCPU::BACKEND_VDX);
        // One pixel pair per column in an image one row high. backDrop must be as long as source,
        // because both are loaded with this width.
        const int w = int(source.size());
        std::vector<float> data[2];
        Qor::ImageCPUInput in[2];
        Qor::ConvertToSIMDOptimized to[2];
        Qor::LoomrunController controller;
        controller.setSingleThreadMode(true);
        const char* names[2] = {"source", "backDrop"};
        const std::vector<P>* pixels[2] = {&source, &backDrop};
        for (int i = 0; i < 2; ++i) {
            // The floats are packed fully before data() is taken on the next line, since a growing
            // vector may move its storage.
            for (const P& p : *pixels[i]) data[i].insert(data[i].end(), p.begin(), p.end());
            in[i].load32BitFloatImageData(data[i].data(), Qor::PositionExtentInPixelSpace({0, 0}, {w, 1}), {1, 1},
                                          Qor::PIXEL_FORMAT_RGBA, 0);
            // 32-bit float is requested here and again on the way out: an 8-bit step of about
            // 0.004 would swamp the 2e-5 tolerance of the comparison.
            to[i].outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_32F);
            Qor::Tidewire::Connect(*in[i].imageOutput(), *to[i].imageInput(0));
            // Connected by input name, so source and backdrop cannot be swapped by the order in
            // which the kernel declares them.
            Qor::Tidewire::Connect(*to[i].imageOutput(), *node.imageInput(QorString(names[i])));
            controller.addNode(&in[i]);
            controller.addNode(&to[i]);
        }
        Qor::ConvertFromSIMDOptimized from;
        Qor::ImageCPUOutput sink;
        from.outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_32F);
        sink.outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_32F);
        // The result leaves through the reverse conversion, so that the sink's pixels can be read
        // channel by channel.
        Qor::Tidewire::Connect(*node.imageOutput(), *from.imageInput(0));
        Qor::Tidewire::Connect(*from.imageOutput(), *sink.imageInput(0));
        for (ImageFilter* f : {static_cast<ImageFilter*>(&node), static_cast<ImageFilter*>(&from), static_cast<ImageFilter*>(&sink)})
            controller.addNode(f);
        // Every node is connected and added by now. The sink and the region of w by 1 pixels are
        // set before the inputs emit, and process() comes last.
        controller.setImageSink(sink);
        controller.computeRegions(rect(0, 0, float(w), 1));
        in[0].emit();
        in[1].emit();
        controller.process();
        std::vector<P> out;
        const Qor::ImageCPU* image = sink.getImageCPU();
        // The extent is checked too, because the loop below reads w pixels of row 0. On failure
        // the empty vector makes the caller's size check fail as well.
        if (image == nullptr || image->positionExtent() != Qor::PositionExtentInPixelSpace({0, 0}, {w, 1})) {
            ADD_FAILURE() << "no result";
            return out;
        }
        for (int x = 0; x < w; ++x) out.push_back({channel(*image, x, 0, 0), channel(*image, x, 0, 1), channel(*image, x, 0, 2), channel(*image, x, 0, 3)});
        return out;
    }

    std::shared_ptr<Qor::Kernforge::FunctionLibrary> library_;
};

// Pairs of straight-alpha pixels, never both fully transparent (their colour is left open).
std::vector<P> sources() {
    // Entry i meets entry i of backDrops. Index 4 has the transparent source and index 5 the
    // transparent backdrop; a new entry needs a partner at the same index, and one of the two must
    // have alpha above 0.
    return {{0.2f, 0.5f, 0.9f, 1.0f}, {0.8f, 0.1f, 0.4f, 0.6f}, {0.5f, 0.5f, 0.5f, 0.3f}, {1.0f, 0.0f, 0.25f, 1.0f},
            {0.1f, 0.7f, 0.3f, 0.0f}, {0.6f, 0.6f, 0.2f, 0.9f}, {0.05f, 0.95f, 0.5f, 0.5f}, {0.3f, 0.3f, 0.3f, 1.0f}};
}
std::vector<P> backDrops() {
    return {{0.7f, 0.3f, 0.1f, 1.0f}, {0.2f, 0.9f, 0.6f, 0.8f}, {0.4f, 0.4f, 0.4f, 1.0f}, {0.0f, 1.0f, 0.5f, 0.4f},
            {0.9f, 0.2f, 0.8f, 1.0f}, {0.75f, 0.25f, 0.6f, 0.0f}, {0.5f, 0.1f, 0.95f, 0.7f}, {0.6f, 0.2f, 0.9f, 1.0f}};
}

// Each mode gets one run over all the pairs, and the trace adds its name to any failure message.
TEST_F(BlendModesStartupTest, EveryModeAgainstItsFormula) {
    for (const auto& [name, mode] : modes()) {
        SCOPED_TRACE(name);
        const std::vector<P> got = run(name, sources(), backDrops());
        // A fatal check, since the loop indexes the source and backdrop lists by the size of the
        // result.
        ASSERT_EQ(got.size(), sources().size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            const P e = mode(sources()[i], backDrops()[i]);
            // An absolute tolerance, because the kernel may round its steps in another order than
            // the formulas here.
            for (int c = 0; c < 4; ++c) EXPECT_NEAR(got[i][std::size_t(c)], e[std::size_t(c)], 2e-5f) << "pair " << i << " channel " << c;
        }
    }
    // No arithmetic is expected in these modes, so the comparison allows only a few units in the
    // last place. The colour of the fully transparent source must come through as well.
    for (const char* name : kSourceModes) {
        SCOPED_TRACE(name);
        const std::vector<P> got = run(name, sources(), backDrops());
        ASSERT_EQ(got.size(), sources().size());
        for (std::size_t i = 0; i < got.size(); ++i)
            for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(got[i][std::size_t(c)], sources()[i][std::size_t(c)]);
    }
}

TEST_F(BlendModesStartupTest, EdgeCases) {
    // normal: opaque over opaque gives the backdrop's colour (k is 0); opaque over transparent the source.
    const P S{0.2f, 0.4f, 0.6f, 1.0f}, B{0.9f, 0.7f, 0.5f, 1.0f}, clear{0.3f, 0.3f, 0.3f, 0.0f};
    // Both cases share one run: column 0 is opaque over opaque, with k = (1 - 1) / 1 = 0, and
    // column 1 has the clear backdrop, with k = (1 - 0) / 1 = 1.
    std::vector<P> got = run("normal", {S, S}, {B, clear});
    ASSERT_EQ(got.size(), 2u);
    for (int c = 0; c < 3; ++c) {
        EXPECT_FLOAT_EQ(got[0][std::size_t(c)], B[std::size_t(c)]);
        EXPECT_FLOAT_EQ(got[1][std::size_t(c)], S[std::size_t(c)]);
    }
    // multiply with a white source over an opaque backdrop gives the backdrop's colour.
    const P white{1, 1, 1, 0.5f}, back{0.3f, 0.6f, 0.9f, 1.0f};
    // White times b is b, and an opaque backdrop makes s equal to b, so the mix returns b whatever
    // the source's alpha. The resulting alpha is 1 + 0 * 0.5 = 1, which is why all four channels
    // can be compared with back.
    got = run("multiply", {white}, {back});
    ASSERT_EQ(got.size(), 1u);
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(got[0][std::size_t(c)], back[std::size_t(c)], 1e-6f);
    // colour dodge, opaque, backdrop 1 on red and green: a source channel not 0 gives 1, a zero one 0.
    got = run("colorDodge", {{0.4f, 0.0f, 0.5f, 1.0f}}, {{1.0f, 1.0f, 0.5f, 1.0f}});
    ASSERT_EQ(got.size(), 1u);
    // Both pixels are opaque, so m is 1 and the output is the mode's own value. Red is 0.4 over a
    // zero divisor, green 0 over a zero divisor.
    EXPECT_FLOAT_EQ(got[0][0], 1.0f);
    EXPECT_FLOAT_EQ(got[0][1], 0.0f);
    EXPECT_FLOAT_EQ(got[0][2], 1.0f);  // 0.5 / (1 - 0.5)
}

}  // namespace
