// Kernels that sample more textures than the eight units of the old fixed-function limit: the
// language's maximum of fifteen inputs, and one input with eight array parameters (each array is
// a one-dimensional texture on the GPU). Both run on llvmpipe and on the CPU and must match the
// weighted sums written out here; distinct weights catch an input or array read from the wrong
// texture unit.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "framework/sievelet/kernels/tests/KernelRunner.h"

using namespace sievelet_test;

namespace {

constexpr int kWidth = 12, kHeight = 3;

// Input k: a pattern of its own, every channel in 0..1 and exact in half floats.
Pixel inputPixel(int k, int x, int y) {
    const int n = (x * 7 + y * 5 + k * 3) % 16;
    return Pixel{float(n) / 16.0f, float((n + k) % 16) / 16.0f, float((15 - n + 2 * k) % 16) / 16.0f,
                 float((n * 3 + k) % 16) / 16.0f};
}

std::string inputName(int k) { return std::string(k < 10 ? "i0" : "i") + std::to_string(k); }

using ManyTextureUnitsTest = SieveletGlTest;

TEST_F(ManyTextureUnitsTest, FifteenInputs) {
    constexpr int kInputs = 15;
    std::ostringstream body;
    for (int k = 0; k < kInputs; ++k) body << "input image4 " << inputName(k) << ";\n";
    body << "output pixel4 dst;\nvoid evaluatePixel() {\n    float4 s = float4(0.0);\n";
    // Weights (k + 1) / 120 sum to 1.
    for (int k = 0; k < kInputs; ++k)
        body << "    s += " << (k + 1) << ".0 / 120.0 * sampleNearest(" << inputName(k) << ", outCoord());\n";
    body << "    dst = s;\n}";

    KernelRun run;
    run.kernel = kernel(kernelText("FifteenInputs", body.str()));
    ASSERT_NE(run.kernel, nullptr);
    run.width = kWidth;
    run.height = kHeight;
    for (int k = 0; k < kInputs; ++k) {
        Pixels& pixels = run.inputs[inputName(k)];
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) pixels.push_back(inputPixel(k, x, y));
    }
    Pixels expected;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            Pixel sum{0, 0, 0, 0};
            for (int k = 0; k < kInputs; ++k)
                for (std::size_t c = 0; c < 4; ++c) sum[c] += float(k + 1) / 120.0f * inputPixel(k, x, y)[c];
            expected.push_back(sum);
        }
    checkKernel(run, *context_, expected);
}

TEST_F(ManyTextureUnitsTest, OneInputAndEightArrays) {
    constexpr int kArrays = 8, kEntries = 4;
    // Channel c is src[c] * a(2c)[x mod 4] + a(2c + 1)[x mod 4].
    std::ostringstream body;
    for (int a = 0; a < kArrays; ++a) body << "parameter float a" << a << "[" << kEntries << "];\n";
    body << "input image4 src;\noutput pixel4 dst;\nvoid evaluatePixel() {\n"
            "    float2 p = outCoord();\n    int k = int(mod(floor(p.x), 4.0));\n"
            "    float4 s = sampleNearest(src, p);\n"
            "    dst = float4(s.r * a0[k] + a1[k], s.g * a2[k] + a3[k],\n"
            "                 s.b * a4[k] + a5[k], s.a * a6[k] + a7[k]);\n}";
    // Factors (even arrays) from 0.5 to 4, offsets (odd arrays) from 1/16 to 1/2.
    Qor::Tidewire::FloatSequence arrays[kArrays];
    for (int a = 0; a < kArrays; ++a)
        for (int e = 0; e < kEntries; ++e)
            arrays[a].push_back(float((a * 5 + e * 3) % 8 + 1) / (a % 2 == 0 ? 2.0f : 16.0f));

    KernelRun run;
    run.kernel = kernel(kernelText("EightArrays", body.str()));
    ASSERT_NE(run.kernel, nullptr);
    run.width = kWidth;
    run.height = kHeight;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) run.inputs["src"].push_back(inputPixel(0, x, y));
    run.parameters = [&arrays](Qor::ImageFilter& node) {
        for (int a = 0; a < kArrays; ++a) setParameter(node, ("a" + std::to_string(a)).c_str(), arrays[a]);
    };
    Pixels expected;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const Pixel s = inputPixel(0, x, y);
            Pixel p;
            for (std::size_t c = 0; c < 4; ++c)
                p[c] = s[c] * arrays[2 * c][std::size_t(x % kEntries)] + arrays[2 * c + 1][std::size_t(x % kEntries)];
            expected.push_back(p);
        }
    checkKernel(run, *context_, expected);
}

}  // namespace
