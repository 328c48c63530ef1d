// The 2-D B-spline noise library: compiled alone without errors or warnings, and called from a
// small kernel on llvmpipe and on the CPU over a lookup table made here, against the 4 x 4 cell
// sum written out with the uniform cubic B-spline weights.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "framework/kernforge/KernelFrontEndCompiler.h"
#include "framework/kernforge/LibraryFrontEndCompiler.h"
#include "framework/sievelet/kernels/KernelTexts.h"
#include "framework/sievelet/kernels/tests/KernelRunner.h"

using namespace sievelet_test;

namespace {

// The added 64 brings negative indices into 0 to 63, since % keeps the sign in C++: -4 becomes 60.
// The values are multiples of 1/64 below 1, so they convert to float exactly.
double lookup(int i, int j) {
    i = ((i % 64) + 64) % 64;
    j = ((j % 64) + 64) % 64;
    return double((i * 29 + j * 53 + 7) % 64) / 64.0;
}

// At t = 0 the four weights are 1/6, 2/3, 1/6 and 0. They sum to 1 for every t, so the result
// stays within the table's range.
double splineReference(double x, double y) {
    const auto w = [](double t, int k) {
        switch (k) {
        case 0: return (1 - t) * (1 - t) * (1 - t) / 6;
        case 1: return t * t * t / 2 - t * t + 2.0 / 3;
        case 2: return -t * t * t / 2 + t * t / 2 + t / 2 + 1.0 / 6;
        default: return t * t * t / 6;
        }
    };
    // floor rather than a cast keeps the fraction in 0 to 1 for negative y: -2.815 gives cell -3
    // and fraction 0.185.
    const double ix = std::floor(x), iy = std::floor(y), fx = x - ix, fy = y - iy;
    double sum = 0;
    for (int b = 0; b < 4; ++b)
        for (int a = 0; a < 4; ++a) sum += w(fx, a) * w(fy, b) * lookup(int(ix) + a - 1, int(iy) + b - 1);
    return sum;
}

class BSplineNoiseTest : public SieveletGlTest {};

TEST_F(BSplineNoiseTest, SumsTheCellsAroundTheLocation) {
    Qor::Kernforge::LibraryFrontEndCompiler libraries({std::string(Qor::Sievelet::KernelTexts::BSplineNoise)}, {});
    auto library = libraries.functionLibrary();
    ASSERT_NE(library, nullptr);
    for (const auto& d : library->errorsAndWarnings()) ADD_FAILURE() << d;
    // The location is the pixel centre scaled and moved, across the table's wrap at 64.
    const std::string text =
        "<languageVersion : 1.0;>\nkernel SplineCheck\n<namespace : \"test\"; vendor : \"test\"; version : 1;>\n{\n"
        "import BSplineNoise;\ninput image1 noiseLookup;\noutput pixel4 dst;\n"
        "void evaluatePixel() {\n  float2 q = outCoord() * 0.37 + float2(55.0, -3.0);\n"
        "  dst = float4(BSplineNoise::generateBSplineNoise(q, noiseLookup), "
        "BSplineNoise::generateBSplineNoiseSoft(q, noiseLookup), 0.0, 1.0);\n}\n}\n";
    Qor::Kernforge::KernelFrontEndCompiler compiler(text, library, {});
    ASSERT_EQ(compiler.kernels().size(), 1u);
    auto kernel = compiler.kernels().front();
    for (const auto& d : kernel->errorsAndWarnings()) ADD_FAILURE() << d;
    ASSERT_TRUE(kernel->isValid());

    // The columns reach x from 55.185 to 69.615 and the rows y from -2.815 to -0.965, so both the
    // wrap past 63 and negative indices are exercised.
    const int w = 40, h = 6;
    KernelRun run;
    run.kernel = kernel;
    run.width = 64;
    run.height = 64;
    run.outWidth = w;
    run.outHeight = h;
    Pixels table;
    // Filled row by row: cell (i, j) lands at index j * 64 + i.
    for (int j = 0; j < 64; ++j)
        for (int i = 0; i < 64; ++i) table.push_back(Pixel{float(lookup(i, j)), 0, 0, 1});
    run.inputs["noiseLookup"] = table;
    Pixels expected;
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            // The float constant gives the reference the same rounded factor as single-precision
            // arithmetic; the rest is done in double.
            const double x = (i + 0.5) * 0.37f + 55.0, y = (j + 0.5) * 0.37f - 3.0;
            const double v = splineReference(x, y);
            expected.push_back(Pixel{float(v), float(v * 0.5 + 0.5), 0, 1});
        }
    // Near x = 64 neighbouring floats are about 7.6e-6 apart, so the tolerance has to leave room
    // for a rounded location.
    checkKernel(run, *context_, expected, 1e-4f);
}

}  // namespace
