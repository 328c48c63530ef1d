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

using ManyTextureUnitsTest = SieveletGlTest;

TEST_F(ManyTextureUnitsTest, FifteenInputs) {
    constexpr int kInputs = 15;
    std::ostringstream text;
    text << "<languageVersion : 1.0;>\nkernel FifteenInputs\n<namespace : \"test\"; vendor : \"test\"; version : 1;>\n{\n";
    for (int k = 0; k < kInputs; ++k) text << "    input image4 i" << (k < 10 ? "0" : "") << k << ";\n";
    text << "    output pixel4 dst;\n    void evaluatePixel() {\n        float4 s = float4(0.0);\n";
    // Weights (k + 1) / 120 sum to 1.
    for (int k = 0; k < kInputs; ++k)
        text << "        s += " << (k + 1) << ".0 / 120.0 * sampleNearest(i" << (k < 10 ? "0" : "") << k
             << ", outCoord());\n";
    text << "        dst = s;\n    }\n}\n";

    KernelRun run;
    run.kernel = kernel(text.str());
    ASSERT_NE(run.kernel, nullptr);
    run.width = kWidth;
    run.height = kHeight;
    for (int k = 0; k < kInputs; ++k) {
        Pixels& pixels = run.inputs[std::string("i") + (k < 10 ? "0" : "") + std::to_string(k)];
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
    std::ostringstream text;
    text << "<languageVersion : 1.0;>\nkernel EightArrays\n<namespace : \"test\"; vendor : \"test\"; version : 1;>\n{\n";
    for (int a = 0; a < kArrays; ++a) text << "    parameter float a" << a << "[" << kEntries << "];\n";
    text << "    input image4 src;\n    output pixel4 dst;\n    void evaluatePixel() {\n"
            "        float2 p = outCoord();\n        int k = int(mod(floor(p.x), 4.0));\n"
            "        float4 s = sampleNearest(src, p);\n"
            "        dst = float4(s.r * a0[k] + a1[k], s.g * a2[k] + a3[k], s.b * a4[k] + a5[k], s.a * a6[k] + a7[k]);\n"
            "    }\n}\n";
    Qor::Tidewire::FloatSequence arrays[kArrays];
    for (int a = 0; a < kArrays; ++a)
        for (int e = 0; e < kEntries; ++e) arrays[a].push_back(float((a * 5 + e * 3) % 8 + 1) / 16.0f * (a % 2 ? 1 : 8));

    KernelRun run;
    run.kernel = kernel(text.str());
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
