// The fractal-noise overflow variants: each text compiles alone as the library OverflowTypes
// without errors or warnings, and its overflow(), called from a small kernel on llvmpipe and on
// the CPU, matches the variant's mapping written out here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "framework/kernforge/KernelFrontEndCompiler.h"
#include "framework/kernforge/LibraryFrontEndCompiler.h"
#include "framework/sievelet/kernels/KernelTexts.h"
#include "framework/sievelet/kernels/tests/KernelRunner.h"

using namespace sievelet_test;
namespace T = Qor::Sievelet::KernelTexts;

namespace {

// The position in this array is the type number that compile() and overflowReference() take, so
// the order must stay that of the cases below. Both loops over types count to 4.
const char* const kOverflowTexts[] = {T::OverflowTypes0, T::OverflowTypes1, T::OverflowTypes2, T::OverflowTypes3};

// The mapping of each variant, from the value plus the brightness.
float overflowReference(int type, float alpha, float brightness, bool invert, bool deep32) {
    // The sum is taken in double, so the reference adds no visible rounding of its own before the
    // final conversion to float.
    double r = double(alpha) + double(brightness);
    switch (type) {
    case 0: r = std::clamp(r, 0.0, 1.0); break;
    // The soft curve, point-symmetric about 0.5. For r = 1.5, t starts at 2, becomes 2 - 4/3 =
    // 0.667, and the result is 0.833; r = -0.5 gives the mirrored 0.167.
    case 1: {
        double t = 2.0 * std::fabs(r - 0.5);
        // Equal to t / (t + 1), which grows with t but stays below 1.
        t = t - t * t / (t + 1.0);
        if (r < 0.5) t = -t;
        r = std::clamp(t * 0.5 + 0.5, 0.0, 1.0);
        break;
    }
    case 2: {
        // A floored remainder, in 0..2 for negative input too, where std::fmod would keep the
        // sign. For r = -0.2 it is -1.2 + 2 = 0.8, and the distance from 1 then gives 0.2.
        const double m = (r - 1.0) - 2.0 * std::floor((r - 1.0) / 2.0);
        r = std::fabs(m - 1.0);
        break;
    }
    default:
        // Type 3 clamps like type 0 unless deep32 is set. It is the one case that reads deep32, so
        // the other types must give the same result with it on or off.
        if (!deep32) r = std::clamp(r, 0.0, 1.0);
    }
    // Inversion comes after the mapping. An unclamped deep32 value of 2.5 therefore becomes -1.5.
    if (invert) r = 1.0 - r;
    return float(r);
}

class OverflowTypesTest : public SieveletGlTest {
protected:
    // Compiles the library text alone first, then a kernel that imports it. EXPECT is used because
    // ASSERT cannot return from a function with a result; a failure returns null, which callers
    // must assert on.
    std::shared_ptr<Qor::Kernforge::Kernel> compile(int type) {
        Qor::Kernforge::LibraryFrontEndCompiler libraries({std::string(kOverflowTexts[type])}, {});
        auto library = libraries.functionLibrary();
        EXPECT_NE(library, nullptr);
        if (!library) return nullptr;
        EXPECT_TRUE(library->errorsAndWarnings().empty()) << "overflow type " << type;
        // Only red goes through overflow(). Green and blue are copied and alpha is set to 1, which
        // is what the expected pixels below assume.
        const std::string text =
            "<languageVersion : 1.0;>\nkernel OverflowCheck\n<namespace : \"test\"; vendor : \"test\"; version : 1;>\n{\n"
            "import OverflowTypes;\nparameter float brightness;\nparameter bool invert;\nparameter bool deep32;\n"
            "input image4 src;\noutput pixel4 dst;\n"
            "void evaluatePixel() {\n  float4 p = sampleNearest(src, outCoord());\n"
            "  dst = float4(OverflowTypes::overflow(p.r, brightness, invert, deep32), p.g, p.b, 1.0);\n}\n}\n";
        Qor::Kernforge::KernelFrontEndCompiler compiler(text, library, {});
        EXPECT_EQ(compiler.kernels().size(), 1u);
        // The expectation above does not stop the function, so this keeps front() from being
        // called on an empty list.
        if (compiler.kernels().size() != 1u) return nullptr;
        auto kernel = compiler.kernels().front();
        EXPECT_TRUE(kernel->isValid()) << "overflow type " << type;
        EXPECT_TRUE(kernel->errorsAndWarnings().empty()) << "overflow type " << type;
        return kernel->isValid() ? kernel : nullptr;
    }
};

// Every variant with and without invert and deep32, at two brightnesses, over values from -1.5
// to 2.5 in eighths (kept exactly by half floats).
TEST_F(OverflowTypesTest, EachVariantMapsAsDescribed) {
    Pixels src;
    // 33 values that include the critical points: 0.5, where the soft curve changes sign, and the
    // whole numbers, where clamping starts and the fold turns. Adding -0.375 stays in eighths, so
    // the sums are exact too.
    for (int k = -12; k <= 20; ++k) src.push_back(Pixel{float(k) / 8.0f, 0.25f, 0.5f, 1.0f});
    for (int type = 0; type < 4; ++type)
        for (float brightness : {0.0f, -0.375f})
            for (bool invert : {false, true})
                for (bool deep32 : {false, true}) {
                    SCOPED_TRACE("type " + std::to_string(type) + ", brightness " + std::to_string(brightness) +
                                 (invert ? ", invert" : "") + (deep32 ? ", deep32" : ""));
                    KernelRun run;
                    run.kernel = compile(type);
                    ASSERT_NE(run.kernel, nullptr);
                    // The width equals the pixel count, so the values form a single row.
                    run.width = int(src.size());
                    run.inputs["src"] = src;
                    run.parameters = [=](Qor::ImageFilter& node) {
                        setParameter(node, "brightness", brightness);
                        setParameter(node, "invert", invert);
                        setParameter(node, "deep32", deep32);
                    };
                    Pixels expected;
                    for (const Pixel& p : src)
                        expected.push_back(Pixel{overflowReference(type, p[0], brightness, invert, deep32), p[1], p[2], 1.0f});
                    checkKernel(run, *context_, expected);
                }
}

// The folding variant maps 1.3 to 0.7 and -0.2 to 0.2; the soft one keeps 0.5 and limits
// towards 0 and 1 without reaching them for finite values.
TEST_F(OverflowTypesTest, EdgeValues) {
    EXPECT_NEAR(overflowReference(2, 1.3f, 0, false, false), 0.7f, 1e-6f);
    EXPECT_NEAR(overflowReference(2, -0.2f, 0, false, false), 0.2f, 1e-6f);
    KernelRun run;
    run.kernel = compile(2);
    ASSERT_NE(run.kernel, nullptr);
    run.width = 2;
    run.inputs["src"] = Pixels{Pixel{1.3f, 0, 0, 1}, Pixel{-0.2f, 0, 0, 1}};
    // Only brightness is set; invert and deep32 keep the kernel's defaults, and the expected
    // values are the uninverted ones.
    run.parameters = [](Qor::ImageFilter& node) { setParameter(node, "brightness", 0.0f); };
    const Pixels out = runKernelCPU(run);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_NEAR(out[0][0], 0.7f, 1e-6f);
    EXPECT_NEAR(out[1][0], 0.2f, 1e-6f);
    EXPECT_NEAR(overflowReference(1, 0.5f, 0, false, false), 0.5f, 1e-6f);
    // Here t / (t + 1) is about 0.9999995, so the result is about 0.99999975. The limit of 0.99
    // leaves ample room for that.
    EXPECT_GT(overflowReference(1, 1e6f, 0, false, false), 0.99f);
    EXPECT_LT(overflowReference(1, -1e6f, 0, false, false), 0.01f);
}

}  // namespace
