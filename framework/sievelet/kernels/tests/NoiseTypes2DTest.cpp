// The 2-D noise variants: each compiles with the B-spline library without errors or warnings,
// and its generateNoise and generateDeltaNoise, called from a small kernel on llvmpipe and on
// the CPU over a lookup table made here, match the variant's formula written out here.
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

// The position in this array is the `type` that noise() and delta() switch on, so the order of the
// texts must match their cases.
const char* const kNoiseTexts[] = {T::NoiseTypes2D0, T::NoiseTypes2D1, T::NoiseTypes2D2, T::NoiseTypes2D3};

// Table value of the cell holding (x, y), repeating every 64 cells. The second remainder brings
// negative cells into range: -3 % 64 is -3, plus 64 is 61. Values are multiples of 1/64 below 1,
// which a float holds exactly, and the test fills its lookup image from this same function.
double V(double x, double y) {
    const int i = ((int(std::floor(x)) % 64) + 64) % 64, j = ((int(std::floor(y)) % 64) + 64) % 64;
    return double((i * 29 + j * 53 + 7) % 64) / 64.0;
}
double smooth(double t) { return t * t * (3 - 2 * t); }
// The cell and the weights come in separately, so delta() can nudge a weight without moving to
// another cell.
double bilinear(double ix, double iy, double wx, double wy) {
    const double a = V(ix, iy) + (V(ix + 1, iy) - V(ix, iy)) * wx;
    const double b = V(ix, iy + 1) + (V(ix + 1, iy + 1) - V(ix, iy + 1)) * wx;
    return a + (b - a) * wy;
}
// Cubic B-spline over the 4 by 4 cells from ix - 1 to ix + 2. The four weights sum to 1; at t = 0
// they are 1/6, 2/3, 1/6 and 0, so even on a cell corner the result blends neighbours.
double spline(double ix, double iy, double fx, double fy) {
    const auto w = [](double t, int k) {
        switch (k) {
        case 0: return (1 - t) * (1 - t) * (1 - t) / 6;
        case 1: return t * t * t / 2 - t * t + 2.0 / 3;
        case 2: return -t * t * t / 2 + t * t / 2 + t / 2 + 1.0 / 6;
        default: return t * t * t / 6;
        }
    };
    double sum = 0;
    for (int b = 0; b < 4; ++b)
        for (int a = 0; a < 4; ++a) sum += w(fx, a) * w(fy, b) * V(ix + a - 1, iy + b - 1);
    return sum;
}

double noise(int type, double x, double y) {
    const double ix = std::floor(x), iy = std::floor(y), fx = x - ix, fy = y - iy;
    switch (type) {
    case 0: return V(ix, iy);
    case 1: return bilinear(ix, iy, fx, fy);
    case 2: return bilinear(ix, iy, smooth(fx), smooth(fy));
    default: return spline(ix, iy, fx, fy);
    }
}

// (value, derivative x, derivative y) of generateDeltaNoise.
std::array<double, 3> delta(int type, double x, double y) {
    const double ix = std::floor(x), iy = std::floor(y), fx = x - ix, fy = y - iy;
    switch (type) {
    // No differences here: the two derivatives are further table lookups, far from the point. The
    // value is shifted by half a cell, so it can differ from noise(): at x = 55.555 noise() reads
    // column 55 and this reads 56.
    case 0: return {noise(0, x + 0.5, y + 0.5), 0.1 * noise(0, x + 17.5, y + 93.5), 0.1 * noise(0, x + 3.5, y + 73.5)};
    case 1: {
        const double v = noise(1, x, y);
        // The 0.2 step is in position and is not divided out; noise() takes the floor again, so
        // the step may enter the next cell.
        return {v, noise(1, x + 0.2, y) - v, noise(1, x, y + 0.2) - v};
    }
    case 2: {
        const double wx = smooth(fx), wy = smooth(fy), v = bilinear(ix, iy, wx, wy);
        // The step is added to the smoothed weight, not to the position, so the slope of smooth()
        // does not enter the derivative.
        return {v, 150 * (bilinear(ix, iy, wx + 0.001, wy) - v), 150 * (bilinear(ix, iy, wx, wy + 0.001) - v)};
    }
    default: {
        const double v = spline(ix, iy, fx, fy);
        // The cell stays fixed while the fraction moves, even if fx + 0.001 passes 1.
        return {v, 400 * (spline(ix, iy, fx + 0.001, fy) - v), 400 * (spline(ix, iy, fx, fy + 0.001) - v)};
    }
    }
}

class NoiseTypes2DTest : public SieveletGlTest {};

TEST_F(NoiseTypes2DTest, EachVariantMatchesItsFormula) {
    Pixels table;
    for (int j = 0; j < 64; ++j)
        for (int i = 0; i < 64; ++i) table.push_back(Pixel{float(V(i, j)), 0, 0, 1});
    const int w = 40, h = 6;
    for (int type = 0; type < 4; ++type) {
        SCOPED_TRACE("noise type " + std::to_string(type));
        Qor::Kernforge::LibraryFrontEndCompiler libraries(
            {std::string(T::BSplineNoise), std::string(kNoiseTexts[type])}, {});
        auto library = libraries.functionLibrary();
        ASSERT_NE(library, nullptr);
        for (const auto& d : library->errorsAndWarnings()) ADD_FAILURE() << d;
        // The location crosses the table's wrap at 64 and negative cells.
        const std::string text =
            "<languageVersion : 1.0;>\nkernel NoiseCheck\n<namespace : \"test\"; vendor : \"test\"; version : 1;>\n{\n"
            "import NoiseTypes;\ninput image1 noiseLookup;\noutput pixel4 dst;\n"
            "void evaluatePixel() {\n  float2 q = outCoord() * 0.37 + float2(55.0, -3.0);\n  float2 d;\n"
            "  float v = NoiseTypes::generateDeltaNoise(q, noiseLookup, noiseLookup, d);\n"
            "  dst = float4(NoiseTypes::generateNoise(q, noiseLookup, noiseLookup), v, d.x, d.y);\n}\n}\n";
        Qor::Kernforge::KernelFrontEndCompiler compiler(text, library, {});
        ASSERT_EQ(compiler.kernels().size(), 1u);
        auto kernel = compiler.kernels().front();
        for (const auto& d : kernel->errorsAndWarnings()) ADD_FAILURE() << d;
        ASSERT_TRUE(kernel->isValid());
        KernelRun run;
        run.kernel = kernel;
        // The input is the 64 by 64 table, while the output is only 40 by 6: x runs from 55.185 to
        // 69.615, passing 64 at i = 24, and y from -2.815 to -0.965.
        run.width = 64;
        run.height = 64;
        run.outWidth = w;
        run.outHeight = h;
        run.inputs["noiseLookup"] = table;
        Pixels expected;
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) {
                // Computed in float first, like the kernel's location, and only then widened, so
                // that rounding near a cell edge does not pick another cell.
                const double x = double((float(i) + 0.5f) * 0.37f + 55.0f), y = double((float(j) + 0.5f) * 0.37f - 3.0f);
                const auto d = delta(type, x, y);
                // Same channel order as the kernel's dst: generateNoise, then the value and both
                // derivatives of generateDeltaNoise.
                expected.push_back(Pixel{float(noise(type, x, y)), float(d[0]), float(d[1]), float(d[2])});
            }
        // The differences scaled by 150 and 400 carry the float rounding of the weights.
        checkKernel(run, *context_, expected, type >= 2 ? 2e-3f : 1e-4f);
    }
}

}  // namespace
