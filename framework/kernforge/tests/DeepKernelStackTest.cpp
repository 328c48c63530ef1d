// The deepest kernels the front end takes (statements nested 1000 levels, blocks 2000,
// expressions 1000) compile and run on the CPU path and are written as GLSL on a thread with a
// 256 KiB stack, as a host's worker thread may have: no pass walks down the nesting by recursion.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "framework/kernforge/KernelFrontEndCompiler.h"
#include "framework/kernforge/backend_glsl/GLSLPerPixelFunctionsBackEndCompiler.h"
#include "framework/kernforge/tests/CpuRunSupport.h"
#include "framework/kernforge/tests/FrontEndTestSupport.h"
#include "framework/kernforge/tests/SmallStack.h"
#include "framework/tidewire/Parameter.h"

namespace Qor::Kernforge {
namespace {

using DeepKernelStackTest = fetest::InitializedLibraryTest;

constexpr std::size_t kStack = 256 << 10;

using fetest::repeated;

// `open` n times, `inner`, `close` n times.
std::string nested(int n, const std::string& open, const std::string& inner, const std::string& close) {
    return repeated(n, open) + inner + repeated(n, close);
}

// dst = src + v, where the body computes v from p = outCoord() and the parameter k (1 here).
// In "v = -(-(p.x))" the assignment is expression level 1, the negations 2 and 3, the selection
// of x 4 and p 5: 997 negations are the deepest expression the front end takes.
std::string kernelText(const std::string& helpers, const std::string& body) {
    return fetest::imageKernelText("Deep", "input image4 src;\noutput pixel4 dst;\nparameter float k;\n" + helpers +
                                               "void evaluatePixel() {\n    float2 p = outCoord();\n    float v = 0.0;\n" +
                                               body + "\n    dst = sampleNearest(src, p) + float4(v);\n}");
}

struct Row {
    const char* what;
    std::string text;
    // v at the pixel centre (x, y) whose input red is `red`; empty for a kernel the CPU path
    // refuses for its own limits (only its GLSL is written).
    std::function<float(float x, float y, float red)> v;
};

// Compiles each row's kernel on a thread with a 256 KiB stack, writes its GLSL and, unless the
// CPU path refuses it for its own limits, runs it on the CPU and compares every pixel.
void expectDeepKernelsWork(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        fetest::onSmallStack(kStack, [&] {
            SCOPED_TRACE(row.what);
            const auto kernels = KernelFrontEndCompiler(row.text, nullptr, {}).kernels();
            ASSERT_EQ(kernels.size(), 1u);
            ASSERT_TRUE(kernels[0]->isValid()) << fetest::printed(kernels[0]->errorsAndWarnings())[0];
            const std::string glsl = GLSLPerPixelFunctionsBackEndCompiler(kernels[0], Float16FilteringInShader)
                                         .perPixelCompiledFunctions()
                                         ->glslSource();
            EXPECT_NE(glsl.find("void main(void)"), std::string::npos);
            if (!row.v) return;
            const auto in = cputest::image();
            const auto out = cputest::image();
            Tidewire::ParameterSet parameters;
            parameters.insert(Tidewire::Parameter<float>::create(1.0f, QorString("k")));
            cputest::run(kernels[0], parameters, *in, "src", *out, "dst");
            for (int y = 0; y < cputest::kHeight; ++y)
                for (int x = 0; x < cputest::kWidth; ++x) {
                    const float v = row.v(x + 0.5f, y + 0.5f, in->at(x, y, 0));
                    for (int c = 0; c < 4; ++c)
                        ASSERT_FLOAT_EQ(out->at(x, y, c), in->at(x, y, c) + v) << x << "," << y << "," << c;
                }
        });
    }
}

TEST_F(DeepKernelStackTest, StatementsNested1000LevelsDeep) {
    expectDeepKernelsWork({
        {"1000 ifs on a parameter, each calling a helper with an inout argument",
         kernelText("void g(inout float x) { x = x + 1.0; }\n", nested(1000, "if (k > 0.5) { g(v);\n", "", "}")),
         [](float, float, float) { return 1000.0f; }},
        {"1000 ifs around an expression 1000 levels deep (997 negations)",
         kernelText("", nested(1000, "if (k > 0.5) {\n", "v = " + nested(997, "-(", "p.x", ")") + ";", "}")),
         [](float x, float, float) { return -x; }},
        {"2000 blocks", kernelText("", nested(2000, "{ v = v + 1.0;\n", "", "}")),
         [](float, float, float) { return 2000.0f; }},
        // Loops nested this deep run out of the CPU path's temporaries.
        {"1000 while loops", kernelText("", nested(1000, "while (v < k) { v = v + 1.0;\n", "", "}")), nullptr},
    });
}

TEST_F(DeepKernelStackTest, ExpressionsNested1000LevelsDeep) {
    expectDeepKernelsWork({
        {"997 calls of a helper", kernelText("float f(float x) { return x + 1.0; }\n", "v = " + nested(997, "f(", "p.x", ")") + ";"),
         [](float x, float, float) { return x + 997.0f; }},
        {"996 ternaries", kernelText("", "v = " + nested(996, "p.x < -1.0 ? 5.0 : (", "p.x", ")") + ";"),
         [](float x, float, float) { return x; }},
        {"997 sums nested on the right", kernelText("", "v = " + nested(997, "(1.0 + ", "p.x", ")") + ";"),
         [](float x, float, float) { return x + 997.0f; }},
        {"997 built-in calls", kernelText("", "v = " + nested(997, "abs(", "p.x", ")") + ";"),
         [](float x, float, float) { return x; }},
        {"996 logical nots", kernelText("", "bool b = " + nested(996, "!(", "k > 0.5", ")") + "; v = b ? 1.0 : 2.0;"),
         [](float, float, float) { return 1.0f; }},
        {"995 swizzles", kernelText("", "float2 q = p" + repeated(995, ".yx") + "; v = q.x;"),
         [](float, float y, float) { return y; }},
        {"996 assignments", kernelText("", "float w = 0.0; v = " + nested(996, "(w = ", "p.x", ")") + ";"),
         [](float x, float, float) { return x; }},
        {"248 samples in the coordinates of one another",
         kernelText("", "v = " + nested(248, "sampleNearest(src, p + 0.0 * ", "p", ").xy") + ".x;"),
         [](float, float, float red) { return red; }},
    });
}

}  // namespace
}  // namespace Qor::Kernforge
