// Both versions of the blend-mode library through the blend-mode harness (head, mode function
// name, tail) compiled in the test, on llvmpipe and on the CPU, over opaque, half-transparent and
// transparent pixel pairs, against the modes' formulas written out here; the harness's
// compositeResult 0, 1 and 2; the start-up colour dodge's division cases; setSat of grey.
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
#include "framework/sievelet/kernels/BlendModeHarness.h"
#include "framework/sievelet/kernels/KernelTexts.h"
#include "framework/sievelet/kernels/tests/BlendModeReference.h"
#include "framework/sievelet/kernels/tests/KernelRunner.h"

using namespace sievelet_test;
using namespace sievelet_test::blendref;

namespace {

class BlendModesTest : public SieveletGlTest {
protected:
    std::shared_ptr<Qor::Kernforge::FunctionLibrary> library(bool later) {
        Qor::Kernforge::LibraryFrontEndCompiler compiler(
            {std::string(later ? Qor::Sievelet::KernelTexts::LqBlendModes : Qor::Sievelet::KernelTexts::LqBlendModesStartup)}, {});
        return compiler.functionLibrary();
    }
    // The harness joined around `mode`, compiled against `lib`.
    std::shared_ptr<Qor::Kernforge::Kernel> harness(const std::string& mode, const std::shared_ptr<Qor::Kernforge::FunctionLibrary>& lib) {
        const std::string text = std::string(Qor::blendModeHarnessPrefix_) + mode + Qor::blendModeHarnessPostfix_;
        Qor::Kernforge::KernelFrontEndCompiler compiler(text, lib, {});
        EXPECT_EQ(compiler.kernels().size(), 1u) << mode;
        if (compiler.kernels().empty()) return nullptr;
        auto k = compiler.kernels().front();
        std::string diagnostics;
        for (const auto& d : k->errorsAndWarnings()) diagnostics += std::to_string(d.line) + ": " + d.text + "\n";
        EXPECT_TRUE(k->isValid()) << mode << "\n" << diagnostics;
        return k->isValid() ? k : nullptr;
    }
    KernelRun harnessRun(std::shared_ptr<Qor::Kernforge::Kernel> k, const Pixels& s, const Pixels& b, int compositeResult) {
        KernelRun run{std::move(k), int(s.size()), 1, {{"source", s}, {"backDrop", b}}};
        run.parameters = [compositeResult](Qor::ImageFilter& f) { setParameter(f, "compositeResult", compositeResult); };
        return run;
    }
};

TEST_F(BlendModesTest, TheHarnessPiecesJoinAroundTheModeName) {
    const std::string head = Qor::blendModeHarnessPrefix_, tail = Qor::blendModeHarnessPostfix_;
    const std::string end = "LqBlendModes::", start = "( source_val, backDrop_val );";
    ASSERT_GE(head.size(), end.size());
    EXPECT_EQ(head.substr(head.size() - end.size()), end);
    EXPECT_EQ(tail.substr(0, start.size()), start);
}

TEST_F(BlendModesTest, BothLibrariesCompileWithoutDiagnostics) {
    for (bool later : {false, true}) {
        Qor::Kernforge::LibraryFrontEndCompiler compiler(
            {std::string(later ? Qor::Sievelet::KernelTexts::LqBlendModes : Qor::Sievelet::KernelTexts::LqBlendModesStartup)}, {});
        ASSERT_NE(compiler.functionLibrary(), nullptr);
        std::string diagnostics;
        for (const auto& d : compiler.functionLibrary()->errorsAndWarnings())
            diagnostics += std::to_string(d.line) + ": " + d.text + "\n";
        EXPECT_TRUE(diagnostics.empty()) << (later ? "later: " : "start-up: ") << diagnostics;
    }
}

// Every mode of both versions, with compositeResult 2 (the mode's result as it is).
TEST_F(BlendModesTest, EveryModeOfBothVersionsAgainstItsFormula) {
    for (bool later : {false, true}) {
        const auto lib = library(later);
        ASSERT_NE(lib, nullptr);
        const auto reference = modes(later);
        std::vector<std::string> names(std::begin(kModeNames), std::end(kModeNames));
        if (later) names.push_back("cwDifference");
        for (const std::string& name : names) {
            SCOPED_TRACE((later ? "later " : "start-up ") + name);
            auto k = harness(name, lib);
            ASSERT_NE(k, nullptr);
            ASSERT_EQ(reference.count(name), 1u);
            Pixels expected;
            for (std::size_t i = 0; i < sources().size(); ++i) {
                const bool clear = bothClear(sources()[i], backDrops()[i]);
                // The start-up library divides by the screened alphas; its colour for two
                // transparent pixels is compared only where the later one fixes it.
                expected.push_back(reference.at(name)(sources()[i], backDrops()[i]));
                (void)clear;
            }
            checkKernel(harnessRun(k, sources(), backDrops(), 2), *context_, expected);
        }
    }
}

// compositeResult c other than 2: normal(c b + (1 - c) r, c r + (1 - c) b) of the mode's result r.
TEST_F(BlendModesTest, CompositeResultZeroAndOne) {
    for (bool later : {false, true}) {
        const auto lib = library(later);
        const auto reference = modes(later);
        for (const char* name : {"multiply", "screen", "difference"}) {
            auto k = harness(name, lib);
            ASSERT_NE(k, nullptr);
            for (int c : {0, 1}) {
                SCOPED_TRACE(std::string(later ? "later " : "start-up ") + name + " compositeResult " + std::to_string(c));
                Pixels expected;
                for (std::size_t i = 0; i < sources().size(); ++i) {
                    const Pixel s = sources()[i], b = backDrops()[i];
                    const Pixel r = reference.at(name)(s, b);
                    Pixel s2, r2;
                    for (std::size_t j = 0; j < 4; ++j) {
                        s2[j] = float(c) * b[j] + float(1 - c) * r[j];
                        r2[j] = float(c) * r[j] + float(1 - c) * b[j];
                    }
                    expected.push_back(normalMode(s2, r2));
                }
                checkKernel(harnessRun(k, sources(), backDrops(), c), *context_, expected);
            }
        }
    }
    // Opaque pixels: 1 gives the mode's result again, 0 the backdrop's colour.
    const Pixel S{0.2f, 0.4f, 0.6f, 1.0f}, B{0.9f, 0.7f, 0.5f, 1.0f};
    const Pixel product{0.18f, 0.28f, 0.3f, 1.0f};
    auto k = harness("multiply", library(true));
    ASSERT_NE(k, nullptr);
    checkKernel(harnessRun(k, {S}, {B}, 1), *context_, {product});
    checkKernel(harnessRun(k, {S}, {B}, 0), *context_, {B});
    checkKernel(harnessRun(k, {S}, {B}, 2), *context_, {product});
}

TEST_F(BlendModesTest, EdgeCases) {
    for (bool later : {false, true}) {
        SCOPED_TRACE(later ? "later" : "start-up");
        const auto lib = library(later);
        // normal: opaque over opaque gives the backdrop's colour; opaque over transparent the source.
        const Pixel S{0.2f, 0.4f, 0.6f, 1.0f}, B{0.9f, 0.7f, 0.5f, 1.0f}, clear{0.3f, 0.3f, 0.3f, 0.0f};
        checkKernel(harnessRun(harness("normal", lib), {S, S}, {B, clear}, 2), *context_, {B, S});
        // multiply with a white source gives the backdrop's colour, the alphas screened.
        const Pixel white{1, 1, 1, 0.5f}, back{0.3f, 0.6f, 0.9f, 1.0f};
        checkKernel(harnessRun(harness("multiply", lib), {white}, {back}, 2), *context_, {back});
    }
    // Start-up colour dodge with a backdrop channel of 1: a source channel not 0 gives 1, a zero
    // one 0.
    checkKernel(harnessRun(harness("colorDodge", library(false)), {{0.4f, 0.0f, 0.5f, 1.0f}}, {{1.0f, 1.0f, 0.5f, 1.0f}}, 2),
                *context_, {{1.0f, 0.0f, 1.0f, 1.0f}});
}

// setSat of a grey colour (max equal to min) is black; setLum then restores the luminance.
TEST_F(BlendModesTest, SetSatOfGreyIsBlack) {
    const auto lib = library(true);
    const std::string text =
        "<languageVersion : 1.0;>\nkernel SatOfGrey\n<namespace : \"test\"; vendor : \"test\"; version : 1;>\n{\n"
        "import LqBlendModes;\ninput image4 src;\noutput pixel4 dst;\n"
        "void evaluatePixel() {\n float4 p = sampleNearest(src, outCoord());\n"
        " float3 c = LqBlendModes::setSat(p.rgb, p.a);\n"
        " dst.rgb = c;\n dst.a = LqBlendModes::rgbToLuminance(LqBlendModes::setLum(c, 0.4));\n}\n}\n";
    Qor::Kernforge::KernelFrontEndCompiler compiler(text, lib, {});
    ASSERT_EQ(compiler.kernels().size(), 1u);
    auto k = compiler.kernels().front();
    ASSERT_TRUE(k->isValid());
    // Grey with saturation 0.7 → black (luminance set back to 0.4); a colour with its channels
    // out of order keeps its order: lowest 0, highest s, the middle in proportion.
    const Pixels in{{0.5f, 0.5f, 0.5f, 0.7f}, {0.0f, 0.0f, 0.0f, 0.3f}, {0.6f, 0.2f, 0.4f, 0.8f}, {0.3f, 0.9f, 0.3f, 0.5f}};
    const Pixels expected{{0, 0, 0, 0.4f}, {0, 0, 0, 0.4f}, {0.8f, 0.0f, 0.4f, lum(setLum({0.8f, 0.0f, 0.4f}, 0.4f))},
                          {0.0f, 0.5f, 0.0f, lum(setLum({0.0f, 0.5f, 0.0f}, 0.4f))}};
    checkKernel({k, 4, 1, {{"src", in}}}, *context_, expected);
}

}  // namespace
