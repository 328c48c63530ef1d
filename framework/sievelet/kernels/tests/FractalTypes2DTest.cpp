// The 2-D fractal variants: each compiles with the B-spline and a noise variant without errors
// or warnings, and its getFractal and adjustAmountValue, called from a small kernel on llvmpipe
// and on the CPU over a lookup table made here, match the octave loop written out here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <sstream>
#include <string>

#include "framework/kernforge/KernelFrontEndCompiler.h"
#include "framework/kernforge/LibraryFrontEndCompiler.h"
#include "framework/sievelet/kernels/KernelTexts.h"
#include "framework/sievelet/kernels/tests/KernelRunner.h"

using namespace sievelet_test;
namespace T = Qor::Sievelet::KernelTexts;

namespace {

double V(double x, double y) {
    const int i = ((int(std::floor(x)) % 64) + 64) % 64, j = ((int(std::floor(y)) % 64) + 64) % 64;
    return double((i * 29 + j * 53 + 7) % 64) / 64.0;
}
// Noise variant 1, bilinear.
double N(double x, double y) {
    const double ix = std::floor(x), iy = std::floor(y), fx = x - ix, fy = y - iy;
    const double a = V(ix, iy) + (V(ix + 1, iy) - V(ix, iy)) * fx;
    const double b = V(ix, iy + 1) + (V(ix + 1, iy + 1) - V(ix, iy + 1)) * fx;
    return a + (b - a) * fy;
}

struct Frame {
    double amp = 0.7, freq = 1.0 / 0.56, fraction = 0.4, amount = 0.9;
    int octave = 3;
    double sub[4] = {1.2, 0.5, -0.5, 1.2};    // columns (sub[0], sub[1]) and (sub[2], sub[3])
    double major[4] = {0.03, 0.01, 0.01, -0.03};
    double majorOffset[2] = {3, -2}, globalOffset[2] = {7913.17, 9711.73}, subLocation[2] = {0.4, -0.3};
};

double adjustA1(const Frame& f) {
    double div = 1, weight = 1;
    for (int k = 0; k < f.octave; ++k) div += weight, weight *= f.amp;
    if (f.fraction > 0) div += weight * f.fraction;
    return f.amount / div;
}

// One octave's step of the variant with the weight d.
double step(int type, double alpha, double n, double d) {
    switch (type) {
    case 0: case 13: return alpha + n * d;
    case 1: return alpha * (1 - n * n * d);
    case 2: {
        const double t = std::clamp(std::fabs(n), 0.0, 1.0);
        return alpha * (1 - t * t * (3 - 2 * t) * d);
    }
    case 3: return alpha * (1 - (2 - 2 / (1 + std::fabs(n))) * d);
    case 9: case 11: case 12: return alpha * (1 - std::fabs(n) * d);
    case 14: return alpha + alpha * (1 - alpha) * (0.5 - std::fabs(n)) * d;
    case 15: return alpha + alpha * std::fabs(n) * d;
    default: return std::max(std::fabs(n) * d, alpha);
    }
}

double adjusted(int type, const Frame& f) { return type == 0 || type == 13 ? adjustA1(f) : type == 12 ? 4 * f.amount : f.amount; }

// The soft B-spline noise over the same table.
double splineSoft(double x, double y) {
    const auto w = [](double t, int k) {
        switch (k) {
        case 0: return (1 - t) * (1 - t) * (1 - t) / 6;
        case 1: return t * t * t / 2 - t * t + 2.0 / 3;
        case 2: return -t * t * t / 2 + t * t / 2 + t / 2 + 1.0 / 6;
        default: return t * t * t / 6;
        }
    };
    const double ix = std::floor(x), iy = std::floor(y), fx = x - ix, fy = y - iy;
    double sum = 0;
    for (int b = 0; b < 4; ++b)
        for (int a = 0; a < 4; ++a) sum += w(fx, a) * w(fy, b) * V(ix + a - 1, iy + b - 1);
    return sum * 0.5 + 0.5;
}

double fractal(int type, const Frame& f, double x, double y) {
    const double amount = adjusted(type, f);
    double px = x - f.majorOffset[0], py = y - f.majorOffset[1];
    double p[2] = {f.major[0] * px + f.major[2] * py, f.major[1] * px + f.major[3] * py};
    double of[2] = {f.globalOffset[0], f.globalOffset[1]}, sof[2] = {f.subLocation[0], f.subLocation[1]};
    double dscale = 1, alpha = type >= 1 && type <= 3 ? 1 : 0, s0 = 1, sf = 0;
    // The noise of the octave at q (variant 13 blends two scalings of q).
    const auto noiseAt = [&](double qx, double qy) {
        if (type != 13) return N(qx, qy);
        return N(qx * s0, qy * s0) * (1 - sf) + N(qx * (s0 + 1), qy * (s0 + 1)) * sf;
    };
    switch (type) {
    case 9: {
        const double wx = N(p[0] + 91, p[1]), wy = N(p[1] + 37, p[0]);
        p[0] += wx, p[1] += wy;
        alpha = 1;
        break;
    }
    case 11: case 12: alpha = splineSoft(p[0], p[1]); break;
    case 14: alpha = 0.5 + 0.5 * N(p[0] + 191, p[1] + 137), dscale = 2 * f.amp; break;
    case 15: alpha = std::fabs(N(p[0] + 191, p[1] + 137)), dscale = f.amp; break;
    case 13: {
        const double S = splineSoft(p[0], p[1]), sc = 4 * S * S + 1;
        s0 = std::floor(sc), sf = sc - s0;
        break;
    }
    default: break;
    }
    for (int i = 0; i < f.octave && i < 10; ++i) {
        alpha = step(type, alpha, noiseAt(p[0] + of[0], p[1] + of[1]), dscale);
        dscale *= f.amp;
        of[0] += sof[0], of[1] += sof[1];
        sof[0] *= f.freq, sof[1] *= f.freq;
        const double q[2] = {f.sub[0] * p[0] + f.sub[2] * p[1], f.sub[1] * p[0] + f.sub[3] * p[1]};
        p[0] = q[0], p[1] = q[1];
    }
    if (f.fraction > 0 || type == 15) alpha = step(type, alpha, noiseAt(p[0] + of[0], p[1] + of[1]), dscale * f.fraction);
    switch (type) {
    case 0: case 13: return alpha * amount + 0.5;
    case 7: case 12: return amount * alpha;
    default: return amount * (1 - alpha);
    }
}

class FractalTypes2DTest : public SieveletGlTest {
protected:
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
        text.precision(9);
        text << std::showpoint;  // float literals keep their point (0 is "0.00000000")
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
        if (compiler.kernels().size() != 1u) return nullptr;
        auto kernel = compiler.kernels().front();
        for (const auto& d : kernel->errorsAndWarnings()) ADD_FAILURE() << d;
        return kernel->isValid() ? kernel : nullptr;
    }
};

TEST_F(FractalTypes2DTest, OctaveLoops) {
    Pixels table;
    for (int j = 0; j < 64; ++j)
        for (int i = 0; i < 64; ++i) table.push_back(Pixel{float(V(i, j)), 0, 0, 1});
    Frame three;
    Frame one;  // one octave, no fraction: the amount is halved
    one.octave = 1;
    one.fraction = 0;
    Frame ten;
    ten.octave = 10;
    ten.fraction = 0.9;
    ten.amp = 0.5;
    const std::pair<int, const char*> types[] = {{0, T::FractalTypes2D0}, {1, T::FractalTypes2D1},
                                                 {2, T::FractalTypes2D2}, {3, T::FractalTypes2D3},
                                                 {7, T::FractalTypes2D7}, {9, T::FractalTypes2D9},
                                                 {11, T::FractalTypes2D11}, {12, T::FractalTypes2D12}, {13, T::FractalTypes2D13},
                                                 {14, T::FractalTypes2D14}, {15, T::FractalTypes2D15}};
    for (const auto& [type, fractalText] : types)
    for (const Frame& f : {three, one, ten}) {
        SCOPED_TRACE("fractal type " + std::to_string(type) + ", octaves " + std::to_string(f.octave) + " + " +
                     std::to_string(f.fraction));
        const int w = 24, h = 8;
        KernelRun run;
        run.kernel = compile(fractalText, f);
        ASSERT_NE(run.kernel, nullptr);
        run.width = 64;
        run.height = 64;
        run.outWidth = w;
        run.outHeight = h;
        run.inputs["noiseLookup"] = table;
        Pixels expected;
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) expected.push_back(Pixel{float(fractal(type, f, i, j)), float(adjusted(type, f)), 0, 1});
        // Lookups at offsets near 10000 keep about 1e-3 of the fraction in float.
        checkKernel(run, *context_, expected, 2e-3f);
    }
    EXPECT_NEAR(adjustA1(one), one.amount / 2, 1e-12);
}

}  // namespace
