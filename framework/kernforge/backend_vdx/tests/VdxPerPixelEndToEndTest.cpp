// Image kernels compiled from text by the public front end and the per-pixel CPU back end into
// four-lane SOA code, run through a runtime context's four-wide loop on real pixels. Every
// output pixel is compared with the value computed for it here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "framework/kernforge/Kernel.h"
#include "framework/kernforge/KernelFrontEndCompiler.h"
#include "framework/kernforge/backend_vdx/IR2VdxPerPixelFunctionsBackEndCompiler.h"
#include "framework/kernforge/backend_vdx/VdxModulePreparation.h"
#include "framework/kernforge/backend_vdx/VdxRuntimeContext.h"
#include "framework/kernforge/jit/core/CpuFeatures.h"
#include "framework/kernforge/jit/core/VdxConstantContext.h"
#include "framework/kernforge/jit/runtime/CCodeContainer.h"
#include "framework/kernforge/tests/FrontEndTestSupport.h"

namespace Qor::Kernforge {
namespace {

using WGFShaderCompiler::VdxConstantContext;

struct Pixel {
    float v[4];
};
using Expected = std::function<Pixel(float x, float y)>;

// One kernel text together with its reference function. `expected` gets the coordinates outCoord()
// yields for a pixel, such as (2.5, 1.5) for column 2 of row 1, and returns what the kernel must
// write there. The status tests leave it null because they pass their case straight to run, which
// does not call it; check does, so a case given to check needs one.
struct Case {
    const char* name;
    // The cases put kOut into this string themselves, because compileKernel hands the text on as
    // it is. That leaves room for other declarations before it, as the pointwise case does with
    // its input image.
    std::string body;  // after "output pixel4 dst;"
    // Each name must be in the compiled function's register map, or Constants records a failure.
    // The array "table" needs no entry here.
    std::vector<std::pair<std::string, float>> floatParams;
    std::vector<std::pair<std::string, int>> intParams;
    Expected expected;
    // Picks pointwiseFunc() instead of srcFunc(). The same flag goes to executePerPixel, so the
    // function and the way the loop calls it must be chosen together.
    bool pointwise = false;
};

const char* const kOut = "output pixel4 dst;\n";

Pixel all(float v) { return {{v, v, v, v}}; }

// Returns null after recording a failure with the front end's messages, so callers have to test
// the result before they hand it to the back end. The text must give exactly one valid kernel.
std::shared_ptr<Kernel> compileKernel(const std::string& body) {
    auto kernels = KernelFrontEndCompiler(fetest::imageKernelText("K", body), nullptr, {}).kernels();
    if (kernels.size() != 1 || !kernels[0]->isValid()) {
        ADD_FAILURE() << "front end: "
                      << (kernels.empty() ? std::string("no kernel")
                                          : ::testing::PrintToString(fetest::printed(kernels[0]->errorsAndWarnings())));
        return nullptr;
    }
    return kernels[0];
}

// Fills the constant buffers the function's register map names with the parameters.
struct Constants {
    // Works in a fixed order: find how many registers each buffer needs, reserve them, zero them,
    // then write the parameters. The store has at least one buffer even when the function uses
    // none.
    explicit Constants(const VdxFunction& f, const Case& c) : store(std::max(1, f.contextInfo.numConstantBuffers)) {
        // Every buffer starts with a size of one register, so one that no map entry mentions is
        // still reserved and zeroed.
        std::vector<int32_t> sizes(static_cast<size_t>(std::max(1, f.contextInfo.numConstantBuffers)), 1);
        // For entries of register type 8, mStartOffset is the buffer's index and mSecondIndex the
        // first register inside it. A buffer must reach the end of its furthest entry: one at
        // register 2 that spans 4 registers needs a size of 6.
        for (const auto& [name, info] : *f.spSM4RegMap)
            if (info.mRegType == 8)
                sizes[static_cast<size_t>(info.mStartOffset)] =
                    std::max(sizes[static_cast<size_t>(info.mStartOffset)], info.mSecondIndex + info.mNumReg);
        for (size_t i = 0; i < sizes.size(); ++i) store.ReserveRegisters(static_cast<int32_t>(i), static_cast<uint64_t>(sizes[i]));
        // Zeroing everything gives registers that no parameter fills a known value, so a result
        // does not depend on what the reservation left there.
        for (size_t i = 0; i < sizes.size(); ++i)
            for (int32_t r = 0; r < sizes[i]; ++r) store.SetInt4(static_cast<int32_t>(i), r, 0, 0, 0, 0);
        // The value goes into all four components, so a scalar reads the same whichever component
        // the compiled code loads.
        for (const auto& [name, v] : c.floatParams) {
            auto it = f.spSM4RegMap->find(name);
            // A fatal assertion cannot be used in a constructor, so a missing name is recorded
            // here and the test of the iterator below keeps end() from being dereferenced.
            EXPECT_NE(it, f.spSM4RegMap->end()) << name;
            if (it != f.spSM4RegMap->end()) store.SetFloat4(it->second.mStartOffset, it->second.mSecondIndex, v, v, v, v);
        }
        // The parameter array "table" holds 10, 20, 30, 40.
        if (auto it = f.spSM4RegMap->find("table"); it != f.spSM4RegMap->end())
            for (int32_t r = 0; r < it->second.mNumReg; ++r) {
                // Each element fills a whole register, so table[2] is 30 in every component.
                const float v = 10.0f * float(r + 1);
                store.SetFloat4(it->second.mStartOffset, r, v, v, v, v);
            }
        // Integers are stored through SetInt4 without conversion to float: a divisor of 3 must
        // reach the kernel as the integer 3, not as the bits of 3.0f.
        for (const auto& [name, v] : c.intParams) {
            auto it = f.spSM4RegMap->find(name);
            EXPECT_NE(it, f.spSM4RegMap->end()) << name;
            if (it != f.spSM4RegMap->end()) store.SetInt4(it->second.mStartOffset, it->second.mSecondIndex, v, v, v, v);
        }
    }
    // run binds the address of this store to the runtime context, so the Constants object has to
    // live until the loop has finished.
    VdxConstantContext store;
};

// Runs the function over a 7 x 3 image (outCoord = column + 0.5, row + 0.5); returns the status
// word and the output pixels. The input image holds 100 y + x + channel / 10.
int32_t run(const VdxPerPixelCompiledFunctions& compiled, const VdxFunction& f, bool pointwise, const Case& c,
            std::vector<float>& out, int width = 7, int height = 3) {
    // Declared before the context, and so destroyed after it: the context holds a pointer to this
    // store.
    Constants constants(f, c);
    // Four lanes, to match the code the per-pixel back end generates.
    VdxRuntimeContext context(4, compiled.getContextInfo());
    context.bindConstantBuffers(&constants.store);
    // A pixel the loop skips keeps -7, which is easier to tell from a computed result than a zero
    // would be.
    out.assign(static_cast<size_t>(width * height * 4), -7.0f);
    std::vector<float> in(static_cast<size_t>(width * height * 4));
    // Row, column and channel can all be read back from a value: column 3 of row 1 holds 103.2 in
    // channel 2. A sample taken from the wrong place therefore gives a recognisable number.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int k = 0; k < 4; ++k) in[static_cast<size_t>((y * width + x) * 4 + k)] = 100.0f * y + x + k / 10.0f;
    // Four float channels make 16 bytes a pixel and the rows are packed, so a row of 7 pixels has
    // a pitch of 112 bytes.
    const WGFShaderCompiler::VdxImageBufferDesc outDesc{width, height, width * 16, 4, 16, out.data(), 1.0f, 1.0f, 0.5f, 0.5f};
    const WGFShaderCompiler::VdxImageBufferDesc inDesc{width, height, width * 16, 4, 16, in.data(), 1.0f, 1.0f, 0.5f, 0.5f};
    // With the default width of 7, a row is one full group of four and a remainder of three, so
    // both the whole group and the partial one are run.
    return context.executePerPixel({0, 0, width, height}, outDesc, inDesc, f.spCodeContainer.get(), pointwise, false);
}

// Compiles and runs one case; every mismatch is a failure.
void check(const Case& c) {
    // The parameterised tests are known by index alone; this puts the case's name into every
    // failure message below.
    SCOPED_TRACE(c.name);
    auto kernel = compileKernel(c.body);
    ASSERT_TRUE(kernel);
    std::shared_ptr<VdxPerPixelCompiledFunctions> compiled;
    // The back end reports a kernel it cannot compile by throwing. Catching it here turns the
    // refusal into a failure that carries its text.
    try {
        compiled = IR2VdxPerPixelFunctionsBackEndCompiler(kernel, IR2VdxPerPixelFunctionsBackEndCompiler::kNoImageOptimization)
                       .perPixelCompiledFunctions();
    } catch (const LocatedException& e) {
        FAIL() << "back end refused: " << e.text();
    }
    ASSERT_TRUE(compiled && compiled->srcFunc());
    const VdxFunction* f = c.pointwise ? compiled->pointwiseFunc() : compiled->srcFunc();
    // A kernel need not have a pointwise variant, so the pointer is tested before run dereferences
    // it.
    ASSERT_TRUE(f) << "no pointwise variant";
    std::vector<float> out;
    // A nonzero status does not end the check: the pixels are still compared, which shows how far
    // the output is wrong.
    EXPECT_EQ(run(*compiled, *f, c.pointwise, c, out), 0);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 7; ++x) {
            const Pixel e = c.expected(x + 0.5f, y + 0.5f);
            // The tolerance is relative for large values and absolute for small ones: 0.02 around
            // 200, but 1e-4 for anything of magnitude 1 or less, so an expected 0 does not demand
            // an exact match.
            for (int k = 0; k < 4; ++k)
                EXPECT_NEAR(out[static_cast<size_t>((y * 7 + x) * 4 + k)], e.v[k], 1e-4f * std::max(1.0f, std::fabs(e.v[k])))
                    << "pixel " << x << "," << y << " channel " << k;
        }
}

// The order and the number of entries matter. Entry 0 is the kernel the CPU level checks compile,
// and the suite's index range further down must equal the number of entries.
std::vector<Case> cases() {
    // Matrix constructors fill column by column and m[1] is the second column. With amount 2,
    // float2x2(amount, 1, 2, 3) has the columns (2, 1) and (2, 3), so its product with (x, y) is
    // (2x + 2y, x + 3y).
    return {
        {"arithmetic and vector math",
         std::string(kOut) + "parameter float amount;\nvoid evaluatePixel() { float2 p = outCoord();"
                             " dst = float4(p.x * amount + 1.0, p.y - p.x, sqrt(p.x), dot(p, p)); }",
         {{"amount", 3.0f}}, {},
         [](float x, float y) { return Pixel{{x * 3.0f + 1.0f, y - x, std::sqrt(x), x * x + y * y}}; }},
        {"matrix times vector",
         std::string(kOut) + "parameter float amount;\nvoid evaluatePixel() { float2x2 m = float2x2(amount, 1.0, 2.0, 3.0);"
                             " float2 v = m * outCoord(); dst = float4(v.x, v.y, 0.0, 1.0); }",
         {{"amount", 2.0f}}, {},
         [](float x, float y) { return Pixel{{2.0f * x + 2.0f * y, x + 3.0f * y, 0.0f, 1.0f}}; }},
        {"matrix product",
         std::string(kOut) + "parameter float amount;\nvoid evaluatePixel() { float2 p = outCoord();"
                             " float2x2 a = float2x2(amount, 1.0, 2.0, 3.0); float2x2 b = float2x2(p.x, 0.0, 0.0, p.y);"
                             " float2x2 c = a * b; dst = float4(c[0][0], c[0][1], c[1][0], c[1][1]); }",
         {{"amount", 2.0f}}, {},
         [](float x, float y) { return Pixel{{2.0f * x, 1.0f * x, 2.0f * y, 3.0f * y}}; }},
        {"matrix operations",
         std::string(kOut) + "parameter float amount;\nvoid evaluatePixel() { float2 p = outCoord();"
                             " float2x2 m = float2x2(1.0, 2.0, 3.0, 4.0); m[1] = p; float2x2 n = m * amount + m;"
                             " dst = float4(n[0][0], n[0][1], n[1][0], n[1][1] + float(m == n)); }",
         {{"amount", 2.0f}}, {},
         [](float x, float y) { return Pixel{{3.0f, 6.0f, 3.0f * x, 3.0f * y}}; }},
        {"built-in functions",
         std::string(kOut) + "parameter float amount;\nvoid evaluatePixel() { float2 p = outCoord();"
                             " float3 v = float3(p.x, p.y, amount);"
                             " dst = float4(length(v), normalize(v).y, cross(v, float3(1.0, 0.0, 0.0)).z,"
                             " mix(p.x, p.y, 0.25)); }",
         {{"amount", 2.0f}}, {},
         [](float x, float y) {
             // The third component of v is amount, which is 2 here, hence the 4 under the root.
             const float l = std::sqrt(x * x + y * y + 4.0f);
             // The z of cross(v, (1, 0, 0)) is v.x * 0 - v.y * 1, which leaves -y.
             return Pixel{{l, y / l, -y, x * 0.75f + y * 0.25f}};
         }},
        {"built-in functions 2",
         std::string(kOut) + "parameter float amount;\nvoid evaluatePixel() { float2 p = outCoord();"
                             " dst = float4(mod(amount, 3.0), step(amount, p.x), clamp(p.x, 1.0, 4.0) + floor(p.y * 0.5),"
                             " fract(p.x * 0.25) + abs(amount) + sign(amount)); }",
         {{"amount", -1.0f}}, {},
         [](float x, float y) {
             // The kernel's mod rounds the quotient down, so mod(-1, 3) is -1 + 3 = 2, where C's
             // fmod would give -1. With amount at -1, abs and sign add 1 and -1 and cancel out.
             return Pixel{{2.0f, x >= -1.0f ? 1.0f : 0.0f, std::min(std::max(x, 1.0f), 4.0f) + std::floor(y * 0.5f),
                           (x * 0.25f - std::floor(x * 0.25f)) + 1.0f - 1.0f}};
         }},
        {"comparisons and logic",
         std::string(kOut) + "parameter float amount;\nvoid evaluatePixel() { float2 p = outCoord();"
                             " bool a = p.x <= amount; bool b = p.y > 1.0; bool2 v = bool2(a, true);"
                             " dst = float4(float(a), float(a && b), float(b || a), float(v == bool2(true, true))); }",
         {{"amount", 3.0f}}, {},
         [](float x, float y) {
             // Pixel centres lie at .5, so no x equals 3 exactly and the change falls between
             // columns 2 and 3. That is inside the first group of four, whose lanes must hold
             // different truth values. Comparing two bool2 gives one bool; the second component is
             // true on both sides, so the result is a.
             const bool a = x <= 3.0f, b = y > 1.0f;
             return Pixel{{a ? 1.0f : 0.0f, (a && b) ? 1.0f : 0.0f, (b || a) ? 1.0f : 0.0f, a ? 1.0f : 0.0f}};
         }},
        {"logical not",
         std::string(kOut) + "parameter float amount;\nvoid evaluatePixel() { float2 p = outCoord();"
                             " bool a = p.x <= amount; dst = float4(float(!a)); }",
         {{"amount", 3.0f}}, {}, [](float x, float) { return all(x <= 3.0f ? 0.0f : 1.0f); }},
        {"math routines",
         std::string(kOut) + "void evaluatePixel() { float2 p = outCoord();"
                             " dst = float4(sin(p.x), cos(p.y), pow(p.x, 2.0), exp(p.y * 0.5) + log(p.x)); }",
         {}, {},
         [](float x, float y) {
             // The smallest coordinate is 0.5, so log and pow stay within their domain for every
             // pixel.
             return Pixel{{std::sin(x), std::cos(y), x * x, std::exp(y * 0.5f) + std::log(x)}};
         }},
        {"conditional",
         std::string(kOut) + "parameter float amount;\nvoid evaluatePixel() { float2 p = outCoord();"
                             " if (p.x > amount) dst = float4(1.0); else dst = float4(p.y); }",
         {{"amount", 3.0f}}, {}, [](float x, float y) { return all(x > 3.0f ? 1.0f : y); }},
        {"for with break and continue",
         std::string(kOut) + "void evaluatePixel() { float2 p = outCoord(); float acc = 0.0;"
                             " for (int i = 0; i < 10; i++) { if (i == 2) continue; if (float(i) > p.x) break;"
                             " acc = acc + float(i); } dst = float4(acc); }",
         {}, {},
         [](float x, float) {
             // The lanes of a group leave the loop at different steps. For x = 3.5 the sum takes
             // 0, 1 and 3, skips 2 and stops at 4, giving 4; for x = 0.5 it stops at 1 and stays
             // 0.
             float acc = 0.0f;
             for (int i = 0; i < 10; i++) {
                 if (i == 2) continue;
                 if (float(i) > x) break;
                 acc += float(i);
             }
             return all(acc);
         }},
        {"parameters read in a loop",
         std::string(kOut) + "parameter float amount;\nparameter int limit;\nvoid evaluatePixel() { float2 p = outCoord();"
                             " float a = p.x; float b = p.y; float s = 0.0; for (int i = 0; i < 10; i++) {"
                             " if (i > limit) break; a = a + amount; b = b - amount; s = s + a * b * amount; }"
                             " dst = float4(a, b, s, float(limit)); }",
         {{"amount", 1.5f}}, {{"limit", 5}},
         [](float x, float y) {
             float a = x, b = y, s = 0.0f;
             // The kernel breaks once i exceeds limit, so with limit 5 the body runs for i = 0 to
             // 5, six times, and leaves a = x + 9 and b = y - 9.
             for (int i = 0; i <= 5; i++) {
                 a = a + 1.5f;
                 b = b - 1.5f;
                 // The sum uses a and b after their update. At the first pixel the first step has
                 // a = 2 and b = -1, so s becomes -3.
                 s = s + a * b * 1.5f;
             }
             return Pixel{{a, b, s, 5.0f}};
         }},
        {"while",
         std::string(kOut) + "void evaluatePixel() { float2 p = outCoord(); int k = 0; float s = 0.0;"
                             " while (k < 4) { s = s + p.y; k++; } dst = float4(s); }",
         {}, {}, [](float, float y) { return all(4.0f * y); }},
        {"do-while",
         std::string(kOut) + "void evaluatePixel() { float2 p = outCoord(); int k = 0; float s = 1.0;"
                             " do { s = s * 2.0; k++; } while (k < 3); dst = float4(s + p.x); }",
         {}, {}, [](float x, float) { return all(8.0f + x); }},
        {"helper function",
         std::string(kOut) + "float twice(float v) { return 2.0 * v; }\n"
                             "void evaluatePixel() { float2 p = outCoord(); dst = float4(twice(p.x), twice(p.y), 0.0, 1.0); }",
         {}, {}, [](float x, float y) { return Pixel{{2.0f * x, 2.0f * y, 0.0f, 1.0f}}; }},
        {"integer division by a parameter",
         std::string(kOut) + "parameter int divisor;\nvoid evaluatePixel() { float2 p = outCoord();"
                             " int q = int(p.x * 10.0) / divisor; dst = float4(float(q)); }",
         {}, {{"divisor", 3}}, [](float x, float) { return all(float(int(x * 10.0f) / 3)); }},
        {"parameter array at a constant index",
         std::string(kOut) + "parameter float table[4];\nvoid evaluatePixel() { float2 p = outCoord();"
                             " dst = float4(table[2] * p.x, table[0], table[3], 1.0); }",
         {}, {}, [](float x, float) { return Pixel{{30.0f * x, 10.0f, 40.0f, 1.0f}}; }},
        {"parameter array at a computed index",
         std::string(kOut) + "parameter float table[4];\nvoid evaluatePixel() { float2 p = outCoord();"
                             " int j = int(p.x); j = j - (j / 4) * 4; dst = float4(table[j]); }",
         {}, {}, [](float x, float) { return all(10.0f * float(int(x) % 4 + 1)); }},
        // Indexes outside the table read 0 and the run goes on: no signal, no memory around it.
        {"parameter array outside its extent",
         std::string(kOut) + "parameter float table[4];\nvoid evaluatePixel() { float2 p = outCoord();"
                             " int j = int(p.x) - 2; dst = float4(table[j]); }",
         {}, {}, [](float x, float) {
             // Columns 0 and 1 give -2 and -1, columns 2 to 5 the four elements, column 6 gives 4.
             // Both ends of the table are passed, and the first group mixes lanes inside and
             // outside it.
             const int j = int(x) - 2;
             return all(j >= 0 && j < 4 ? 10.0f * float(j + 1) : 0.0f);
         }},
        {"pointwise variant reads its input pixel",
         "input image4 src;\n" + std::string(kOut) +
             "void evaluatePixel() { dst = sampleNearest(src, outCoord()) * 2.0; }",
         {}, {}, [](float x, float y) {
             // Taking off the half pixel recovers the column and row that run used to fill the
             // input: (3.5, 1.5) gives 103, so the four outputs are 206, 206.2, 206.4 and 206.6.
             const float base = 100.0f * (y - 0.5f) + (x - 0.5f);
             return Pixel{{2.0f * base, 2.0f * (base + 0.1f), 2.0f * (base + 0.2f), 2.0f * (base + 0.3f)}};
         },
         true},
    };
}

// The test parameter is an index into cases(), and each test builds the list again for itself.
class VdxPerPixelEndToEndTest : public fetest::InitializedLibraryTest, public ::testing::WithParamInterface<size_t> {};
class VdxPerPixelLevelTest : public fetest::InitializedLibraryTest {};

TEST_P(VdxPerPixelEndToEndTest, OutputsEqualTheValuesComputedPerPixel) { check(cases()[GetParam()]); }

TEST_F(VdxPerPixelLevelTest, ProcessorsWithSSE41AreAskedForLevel2) {
    auto kernel = compileKernel(cases()[0].body);
    ASSERT_TRUE(kernel);
    // Uses the back end directly instead of through the per-pixel wrapper, because the level it
    // asked for is read from this object. "K" is the name compileKernel gives the kernel.
    IR2VdxBackEndCompiler backEnd(generateKernelModule(kernel, ir::Module::ImagePerPixel), "K", false);
    // The caller owns the returned function. The compilation must come before lastCpuLevel() is
    // read, since that reports on the latest one.
    std::unique_ptr<VdxFunction> f(backEnd.compilePerPixelFunction(false, 4));
    // The expected level follows the processor the test runs on, so the test also holds on a
    // machine without SSE4.1.
    EXPECT_EQ(backEnd.lastCpuLevel(), WGFShaderCompiler::CpuSupportsSSE4() ? 2 : 1);
}

// The upper bound is exclusive and must match the number of entries in cases(): a new case beyond
// it would not run, and a larger bound would index past the end of the vector.
INSTANTIATE_TEST_SUITE_P(Kernels, VdxPerPixelEndToEndTest, ::testing::Range<size_t>(0, 20));

// Integer division: a zero divisor raises the status word; the smallest int divided by -1
// runs without a signal.
class VdxPerPixelStatusTest : public fetest::InitializedLibraryTest {
protected:
    // Divides in two ways: q is the smallest int over the divisor, the same in every lane, and r
    // is the pixel's column over the divisor, different in each lane. They land in channels 0 and
    // 1.
    int32_t runDivision(int divisor, std::vector<float>& out) {
        Case c{"division", std::string(kOut) + "parameter int divisor;\nparameter int dividend;\n"
                                               "void evaluatePixel() { float2 p = outCoord(); int q = dividend / divisor;"
                                               " int r = int(p.x) / divisor; dst = float4(float(q), float(r), 0.0, 1.0); }",
               {}, {{"divisor", divisor}, {"dividend", INT32_MIN}}, nullptr};
        auto kernel = compileKernel(c.body);
        // Nonzero, so it cannot pass for a clean run. A caller that expects a nonzero status still
        // fails, because compileKernel has already recorded a failure.
        if (!kernel) return -100;
        auto compiled = IR2VdxPerPixelFunctionsBackEndCompiler(kernel, IR2VdxPerPixelFunctionsBackEndCompiler::kNoImageOptimization)
                            .perPixelCompiledFunctions();
        return run(*compiled, *compiled->srcFunc(), false, c, out);
    }
};

TEST_F(VdxPerPixelStatusTest, AZeroDivisorRaisesTheStatusWord) {
    std::vector<float> out;
    EXPECT_NE(runDivision(0, out), 0);
}

// A lane that runs into a zero divisor raises the status word also where the other lanes of its
// group pass the division by (an if around it, a loop's continue before it): x = int(p.x) runs
// from 0 to 6 and only the lane of x 2 divides by 0.
TEST_F(VdxPerPixelStatusTest, ALaneDividingByZeroWhileItsNeighboursSkipRaisesTheStatusWord) {
    // In the loop variant the lane of x 2 gets past the continue at e = 2 and divides 12 by 0,
    // while in that step every other lane skips. The lanes of x 3 and 4 divide at e = 1 and e = 0,
    // by 1 and 2.
    for (const char* statements : {"if (x == 2) { q = 100 / (x - 2); }",
                                   "for (int e = 0; e < 3; ++e) { if (x + e != 4) continue; q += 12 / (x - 2); }"}) {
        SCOPED_TRACE(statements);
        const Case c{"guarded", std::string(kOut) + "void evaluatePixel() { float2 p = outCoord(); int x = int(p.x);"
                                                    " int q = 0; " + statements + " dst = float4(float(q)); }",
                     {}, {}, nullptr};
        auto kernel = compileKernel(c.body);
        ASSERT_TRUE(kernel);
        auto compiled = IR2VdxPerPixelFunctionsBackEndCompiler(kernel, IR2VdxPerPixelFunctionsBackEndCompiler::kNoImageOptimization)
                            .perPixelCompiledFunctions();
        std::vector<float> out;
        // Only the status is examined; what the pixels hold after a division by zero is not laid
        // down here.
        EXPECT_NE(run(*compiled, *compiled->srcFunc(), false, c, out), 0);
    }
}

TEST_F(VdxPerPixelStatusTest, SmallestIntByMinusOneRunsWithoutASignal) {
    std::vector<float> out;
    // The quotient 2147483648 does not fit an int, and the x86 divide instruction faults on it.
    // The test asks for a zero status and for correct results in channel 1; the value of the
    // overflowing quotient itself is not compared.
    EXPECT_EQ(runDivision(-1, out), 0);
    // Channel 1 of the first row. For x = 0 the expected value is -0.0f, which compares equal to
    // 0.
    for (int x = 0; x < 7; ++x) EXPECT_EQ(out[static_cast<size_t>(x * 4 + 1)], -float(x)) << x;
    EXPECT_EQ(runDivision(2, out), 0);
    // Half of the smallest int is a power of two, which a float holds exactly, so no tolerance is
    // needed. The next line reads column 6, in the partial group at the row's end: 6 / 2 = 3.
    EXPECT_EQ(out[0], -1073741824.0f);
    EXPECT_EQ(out[6 * 4 + 1], 3.0f);
}

// Level 1: DisableSSE4 holds for the rest of a process, so the cases run in a child process.
class VdxPerPixelLevel1Test : public fetest::InitializedLibraryTest {};

TEST_F(VdxPerPixelLevel1Test, WithoutSSE41TheSameKernelsGiveTheSameOutputs) {
    // In this style the child starts the test program afresh instead of continuing from a fork of
    // a process that may have threads, and DisableSSE4 leaves the parent's state alone.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The parent sees the child's exit code, not its individual assertions, so the block counts
    // failures itself, prints them to stderr and exits with 0 when there are none.
    EXPECT_EXIT(
        {
            IR2VdxPerPixelFunctionsBackEndCompiler::DisableSSE4();
            int failures = 0;
            {
                auto kernel = compileKernel(cases()[0].body);
                IR2VdxBackEndCompiler backEnd(generateKernelModule(kernel, ir::Module::ImagePerPixel), "K", false);
                std::unique_ptr<VdxFunction> f(backEnd.compilePerPixelFunction(false, 4));
                if (backEnd.lastCpuLevel() != 1) {
                    // Checked before the cases run: if level 2 were still in use, they would
                    // merely repeat the parameterised tests.
                    ++failures;
                    fprintf(stderr, "level %d asked for after DisableSSE4\n", backEnd.lastCpuLevel());
                }
            }
            for (const auto& c : cases()) {
                auto kernel = compileKernel(c.body);
                try {
                    auto compiled = IR2VdxPerPixelFunctionsBackEndCompiler(
                                        kernel, IR2VdxPerPixelFunctionsBackEndCompiler::kNoImageOptimization)
                                        .perPixelCompiledFunctions();
                    const VdxFunction* f = c.pointwise ? compiled->pointwiseFunc() : compiled->srcFunc();
                    std::vector<float> out;
                    run(*compiled, *f, c.pointwise, c, out);
                    for (int y = 0; y < 3; ++y)
                        for (int x = 0; x < 7; ++x) {
                            const Pixel e = c.expected(x + 0.5f, y + 0.5f);
                            for (int k = 0; k < 4; ++k)
                                if (std::fabs(out[static_cast<size_t>((y * 7 + x) * 4 + k)] - e.v[k]) >
                                    1e-4f * std::max(1.0f, std::fabs(e.v[k]))) {
                                    // Counted once for each case, at its first wrong channel, so
                                    // the child's output stays short.
                                    ++failures;
                                    fprintf(stderr, "%s: pixel %d,%d channel %d\n", c.name, x, y, k);
                                    // Leaves the three pixel loops and the try block in one step;
                                    // the objects declared inside are destroyed on the way out.
                                    goto next;
                                }
                        }
                } catch (const LocatedException& e) {
                    // A refusal by the back end counts as a failure of this case, and the loop
                    // goes on to the next one.
                    ++failures;
                    fprintf(stderr, "%s: %s\n", c.name, e.text().c_str());
                }
            next:;
            }
            std::exit(failures == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace Qor::Kernforge
