// The 2-D fractal variants: each compiles with the B-spline and a noise variant without errors
// or warnings, and its getFractal and adjustAmountValue, called from a small kernel on llvmpipe
// and on the CPU over a lookup table made here, match the octave loop of the reference (FractalNoiseReference.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <sstream>
#include <string>

#include "framework/kernforge/KernelFrontEndCompiler.h"
#include "framework/kernforge/LibraryFrontEndCompiler.h"
#include "framework/sievelet/kernels/KernelTexts.h"
#include "framework/sievelet/kernels/tests/FractalNoiseReference.h"
#include "framework/sievelet/kernels/tests/KernelRunner.h"

using namespace sievelet_test;
namespace T = Qor::Sievelet::KernelTexts;

namespace {

namespace R = sievelet_test::fractal_reference;
using R::Frame;

// Fixture that turns one fractal text and one Frame into a runnable kernel. The frame's values are
// baked into the source as literals, so the kernel has no parameters to set, and each new frame
// needs a new compile.
class FractalTypes2DTest : public SieveletGlTest {
protected:
    // Returns null once a failure is recorded. It uses EXPECT with explicit returns because
    // gtest's ASSERT macros can't be used in a function that returns a value; the caller's
    // ASSERT_NE then ends the test.
    std::shared_ptr<Qor::Kernforge::Kernel> compile(const char* fractalText, const Frame& f) {
        Qor::Kernforge::LibraryFrontEndCompiler libraries(
            {std::string(T::BSplineNoise), std::string(T::OverflowTypes0), std::string(fractalText),
             std::string(T::NoiseTypes2D1)},
            {});
        auto library = libraries.functionLibrary();
        EXPECT_NE(library, nullptr);
        if (!library) return nullptr;
        for (const auto& d : library->errorsAndWarnings()) ADD_FAILURE() << d;
        std::ostringstream text;
        // Nine significant digits are enough for a float to survive the trip through text
        // unchanged.
        text.precision(9);
        text << std::showpoint;  // float literals keep their point (0 is "0.00000000")
        // Red carries the fractal and green the adjusted amount, so one run checks both functions.
        // The amount is computed first because getFractal takes it as its last argument, and
        // floor() gives whole pixel coordinates like the i and j passed to the reference.
        text << "<languageVersion : 1.0;>\nkernel FractalCheck\n<namespace : \"test\"; vendor : \"test\"; version : 1;>\n{\n"
             << "import FractalTypes;\ninput image1 noiseLookup;\noutput pixel4 dst;\n"
             << "void evaluatePixel() {\n"
             << "  float2x2 sub = float2x2(" << f.sub[0] << ", " << f.sub[1] << ", " << f.sub[2] << ", " << f.sub[3] << ");\n"
             << "  float2x2 major = float2x2(" << f.major[0] << ", " << f.major[1] << ", " << f.major[2] << ", "
             << f.major[3] << ");\n"
             << "  float amount = FractalTypes::adjustAmountValue(" << f.amount << ", " << f.octave << ", " << f.amp << ", "
             << f.fraction << ");\n"
             << "  float a = FractalTypes::getFractal(floor(outCoord()), float2(" << f.majorOffset[0] << ", "
             << f.majorOffset[1] << "), float2(" << f.globalOffset[0] << ", " << f.globalOffset[1] << "), float2("
             << f.subLocation[0] << ", " << f.subLocation[1] << "), " << f.amp << ", " << f.freq << ", sub, major, "
             << f.fraction << ", " << f.octave << ", noiseLookup, noiseLookup, amount);\n"
             << "  dst = float4(a, amount, 0.0, 1.0);\n}\n}\n";
        Qor::Kernforge::KernelFrontEndCompiler compiler(text.str(), library, {});
        EXPECT_EQ(compiler.kernels().size(), 1u);
        // EXPECT_EQ doesn't stop the function, so this guards the front() call below.
        if (compiler.kernels().size() != 1u) return nullptr;
        auto kernel = compiler.kernels().front();
        for (const auto& d : kernel->errorsAndWarnings()) ADD_FAILURE() << d;
        return kernel->isValid() ? kernel : nullptr;
    }
};

TEST_F(FractalTypes2DTest, OctaveLoops) {
    const R::Lookup64 lookup = R::Lookup64::made();
    // The reference has to model the same noise that compile() links in, NoiseTypes2D1, or the two
    // sides can't agree. It holds a pointer to lookup, which must therefore outlive it.
    const R::Noise2D bilinear{&lookup, 1};
    Pixels table;
    // Row by row with i running fastest: entry (i, j) lands at index j * 64 + i, with its value in
    // red.
    for (int j = 0; j < 64; ++j)
        for (int i = 0; i < 64; ++i) table.push_back(Pixel{float(lookup.at(i, j)), 0, 0, 1});
    Frame three;
    Frame one;  // one octave, no fraction: the amount is halved
    one.octave = 1;
    one.fraction = 0;
    // Ten whole octaves plus a 0.9 fraction exercise the long loop and its partial octave.
    Frame ten;
    ten.octave = 10;
    ten.fraction = 0.9;
    ten.amp = 0.5;
    // The position in this array is the type number handed to the reference, so the order matters.
    // The loop bound 17 is written separately and has to grow with the list.
    const char* const texts[] = {T::FractalTypes2D0,  T::FractalTypes2D1,  T::FractalTypes2D2,  T::FractalTypes2D3,
                                 T::FractalTypes2D4,  T::FractalTypes2D5,  T::FractalTypes2D6,  T::FractalTypes2D7,
                                 T::FractalTypes2D8,  T::FractalTypes2D9,  T::FractalTypes2D10, T::FractalTypes2D11,
                                 T::FractalTypes2D12, T::FractalTypes2D13, T::FractalTypes2D14, T::FractalTypes2D15,
                                 T::FractalTypes2D16};
    for (int type = 0; type < 17; ++type)
    for (const Frame& f : {three, one, ten}) {
        SCOPED_TRACE("fractal type " + std::to_string(type) + ", octaves " + std::to_string(f.octave) + " + " +
                     std::to_string(f.fraction));
        const int w = 24, h = 8;
        KernelRun run;
        run.kernel = compile(texts[type], f);
        ASSERT_NE(run.kernel, nullptr);
        // The lookup table's size; the output is set apart from it and is smaller, 24 x 8 = 192
        // pixels.
        run.width = 64;
        run.height = 64;
        run.outWidth = w;
        run.outHeight = h;
        run.inputs["noiseLookup"] = table;
        // Same row order as the table. Green is constant over the image, since adjustAmount
        // doesn't depend on i or j.
        Pixels expected;
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) expected.push_back(Pixel{float(R::fractal2D(type, bilinear, f, i, j)), float(R::adjustAmount(type, f)), 0, 1});
        // Lookups at offsets near 10000 keep about 1e-3 of the fraction in float.
        checkKernel(run, *context_, expected, 2e-3f);
    }
    // Checks the reference itself, without a kernel: with one octave and no fraction, A1 must give
    // half the amount.
    EXPECT_NEAR(R::adjustA1(one), one.amount / 2, 1e-12);
}

}  // namespace
