// Concatenated and prepended kernels compiled by the CPU back end and run over real CPU images:
// a fused kernel gives per pixel what the kernels give run one after the other through an
// intermediate image, and the values computed here; a prepended kernel gives the kernel's
// result on premultiplied, unpremultiplied or swizzled input pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "framework/kernforge/Concatenation.h"
#include "framework/kernforge/ConcatenateUtils.h"
#include "framework/kernforge/Kernel.h"
#include "framework/kernforge/KernelConcatenation.h"
#include "framework/kernforge/KernelFrontEndCompiler.h"
#include "framework/kernforge/parse_tree/ParseTreeUtils.h"
#include "framework/kernforge/tests/CpuRunSupport.h"
#include "framework/kernforge/tests/FrontEndTestSupport.h"
#include "framework/tidewire/Parameter.h"

namespace Qor::Kernforge {
namespace {

using namespace vdxtest;
using namespace cputest;

// Adds nothing to its base, so the tests share no state through it: each one compiles its own
// kernels and makes its own images.
class ConcatenationEndToEndTest : public fetest::InitializedLibraryTest {};

// Wraps the body in a kernel named K and compiles it without a function library. On failure it
// returns null and records the diagnostics with ADD_FAILURE, which, unlike the ASSERT macros, may
// stand in a function that returns a value. The test goes on after that, so a caller has to check
// the pointer before using it.
std::shared_ptr<Kernel> compileKernel(const std::string& body) {
    auto kernels = KernelFrontEndCompiler(fetest::imageKernelText("K", body), nullptr, {}).kernels();
    // The count is tested first, so kernels[0] is not touched when the compiler gives back an
    // empty list.
    if (kernels.size() != 1 || !kernels[0]->isValid()) {
        ADD_FAILURE() << "front end: "
                      << (kernels.empty() ? std::string("no kernel")
                                          : ::testing::PrintToString(fetest::printed(kernels[0]->errorsAndWarnings())));
        return nullptr;
    }
    return kernels[0];
}

TEST_F(ConcatenationEndToEndTest, GainThenColourMatrixEqualsTheTwoRunOneAfterTheOther) {
    auto gain = compileKernel(kGainBody);
    auto matrix = compileKernel(kColourMatrixBody);
    ASSERT_TRUE(gain && matrix);
    // The result carries the fused kernel and one name map per input kernel, in the order of the
    // arguments. A map leads from a parameter's name in its own kernel to its name in the fused
    // one.
    const ConcatenatedOutput fused = concatenate(gain, matrix);
    ASSERT_TRUE(fused.pKernel);
    ASSERT_EQ(fused.nameMaps.size(), 2u);
    // The suffix is the kernel's place in the concatenation, counted from 1. This is the one test
    // that pins the spelling; the other tests look the names up in the maps.
    EXPECT_EQ(fused.nameMaps[0].at("gain"), "gain_1");
    EXPECT_EQ(fused.nameMaps[1].at("m"), "m_2");

    const float g = 1.75f;
    auto in = image();
    // mid holds the first kernel's output and feeds the second, twoSteps takes the result of that
    // chain, and once takes the result of the fused kernel.
    auto mid = image(), twoSteps = image(), once = image();

    Tidewire::ParameterSet gainParameters, matrixParameters, fusedParameters;
    gainParameters.insert(Tidewire::Parameter<float>::create(g, QorString("gain")));
    matrixParameters.insert(Tidewire::Parameter<float4x4>::create(colourMatrix(), QorString("m")));
    // The fused kernel knows its parameters by their new names, so the values go in through the
    // maps, while the two sets above use the names written in the kernel bodies.
    fusedParameters.insert(Tidewire::Parameter<float>::create(g, QorString(fused.nameMaps[0].at("gain").c_str())));
    fusedParameters.insert(Tidewire::Parameter<float4x4>::create(colourMatrix(), QorString(fused.nameMaps[1].at("m").c_str())));

    // The order matters: the matrix kernel reads mid, which the gain kernel has to have filled.
    run(gain, gainParameters, *in, "src", *mid, "dst");
    run(matrix, matrixParameters, *mid, "src", *twoSteps, "dst");
    // Images are not renamed as parameters are: the fused kernel still reads "src", the first
    // kernel's input, and writes "dst", the second kernel's output.
    run(fused.pKernel, fusedParameters, *in, "src", *once, "dst");

    const float4x4 m = colourMatrix();
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            for (int c = 0; c < 4; ++c) {
                float expected = 0.0f;
                // Row c of the matrix times the gained pixel: the sum over k of m(c, k) * 1.75 *
                // in[k].
                for (int k = 0; k < 4; ++k) expected += m(c, k) * g * in->at(x, y, k);
                // Two independent checks: the first compares fusing with running in two steps, the
                // second compares with arithmetic done here, so a mistake common to both kernel
                // runs still shows. The tolerance leaves room for different rounding.
                EXPECT_NEAR(once->at(x, y, c), twoSteps->at(x, y, c), 1e-5f) << x << "," << y << " channel " << c;
                EXPECT_NEAR(once->at(x, y, c), expected, 1e-5f) << x << "," << y << " channel " << c;
            }
}

// With amount = 0.75, evaluateDependents sets twice = 1.5 and f(1.0) gives 1.5, so dst = 1.5 *
// src. The dependent reaches the pixel code through a helper function, which has to find it after
// fusing too.
const std::string kTwiceBody =
    "input image4 src;\noutput pixel4 dst;\nparameter float amount;\ndependent float twice;\n"
    "void evaluateDependents() { twice = amount * 2.0; }\n"
    "float f(float x) { return x * twice; }\n"
    "void evaluatePixel() { float4 p = sampleNearest(src, outCoord()); dst = p * f(1.0); }";
const std::string kPlusOneBody =
    "input image4 src;\noutput pixel4 dst;\nparameter float amount;\ndependent float scale;\n"
    "void evaluateDependents() { scale = amount + 1.0; }\n"
    "float g(float x) { return x + scale; }\n"
    "void evaluatePixel() { dst = sampleNearest(src, outCoord()) * g(amount); }";

// Both kernels compute dependents from a parameter of the same name: the fused kernel's
// evaluateDependents runs the first kernel's, then the second's.
TEST_F(ConcatenationEndToEndTest, KernelsWithDependentsFuseAndStillComputeThem) {
    auto first = compileKernel(kTwiceBody);
    auto second = compileKernel(kPlusOneBody);
    ASSERT_TRUE(first && second);
    const ConcatenatedOutput fused = concatenate(first, second);
    // Different values, so that a mixed-up parameter shows: the right factor is 1.5 * 4 = 6,
    // whereas a1 used for both kernels would give 1.5 * 2.5 = 3.75, and the two swapped 3 * 2.5 =
    // 7.5.
    const float a1 = 0.75f, a2 = 1.5f;
    Tidewire::ParameterSet p1, p2, both;
    p1.insert(Tidewire::Parameter<float>::create(a1, QorString("amount")));
    p2.insert(Tidewire::Parameter<float>::create(a2, QorString("amount")));
    // Both kernels call their parameter amount, so the maps have to give two different names for
    // the two values to exist side by side in one set.
    both.insert(Tidewire::Parameter<float>::create(a1, QorString(fused.nameMaps[0].at("amount").c_str())));
    both.insert(Tidewire::Parameter<float>::create(a2, QorString(fused.nameMaps[1].at("amount").c_str())));
    auto in = image();
    auto mid = image(), twoSteps = image(), once = image();
    run(first, p1, *in, "src", *mid, "dst");
    run(second, p2, *mid, "src", *twoSteps, "dst");
    // run() sees that the fused kernel has dependents, evaluates them once for the frame from
    // these parameters, and hands the results to the per-pixel code.
    run(fused.pKernel, both, *in, "src", *once, "dst");
    // dst = src * (2 a1) * (a2 + (a2 + 1)).
    const float factor = 2.0f * a1 * (2.0f * a2 + 1.0f);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            for (int c = 0; c < 4; ++c) {
                EXPECT_NEAR(once->at(x, y, c), twoSteps->at(x, y, c), 1e-5f) << x << "," << y << " channel " << c;
                EXPECT_NEAR(once->at(x, y, c), factor * in->at(x, y, c), 1e-5f) << x << "," << y << " channel " << c;
            }
}

// A list folds from the left: gain, colour matrix, gain again, through the names of the maps.
TEST_F(ConcatenationEndToEndTest, AListOfThreeKernelsRunsAsOne) {
    // The gain source is compiled twice, so the list holds two separate kernel objects with the
    // same kernel name, parameter name and image names.
    auto gain = compileKernel(kGainBody), matrix = compileKernel(kColourMatrixBody), again = compileKernel(kGainBody);
    ASSERT_TRUE(gain && matrix && again);
    // The list form returns a map for each of the three kernels. Whatever renaming happens on the
    // way, an entry has to give the name the parameter has in the final kernel, because the values
    // below are set under it.
    const ConcatenatedOutput fused = concatenate(ConcatenationKernels{gain, matrix, again});
    ASSERT_EQ(fused.nameMaps.size(), 3u);
    // The steps are linear, so the gains enter the result as their product, -0.75. Using one of
    // them for both steps would give 2.25 or 0.25 instead.
    const float g1 = 1.5f, g3 = -0.5f;
    Tidewire::ParameterSet parameters;
    parameters.insert(Tidewire::Parameter<float>::create(g1, QorString(fused.nameMaps[0].at("gain").c_str())));
    parameters.insert(Tidewire::Parameter<float4x4>::create(colourMatrix(), QorString(fused.nameMaps[1].at("m").c_str())));
    parameters.insert(Tidewire::Parameter<float>::create(g3, QorString(fused.nameMaps[2].at("gain").c_str())));
    auto in = image();
    auto out = image();
    run(fused.pKernel, parameters, *in, "src", *out, "dst");
    const float4x4 m = colourMatrix();
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            for (int c = 0; c < 4; ++c) {
                float expected = 0.0f;
                for (int k = 0; k < 4; ++k) expected += m(c, k) * g1 * in->at(x, y, k);
                EXPECT_NEAR(out->at(x, y, c), g3 * expected, 1e-5f) << x << "," << y << " channel " << c;
            }
}

// The second kernel samples as an argument of a built-in function and under a unary minus,
// places the replacement of binary operands, branches and returns does not reach: there too it
// reads the first kernel's pixel, not the first kernel's input image of the same name.
TEST_F(ConcatenationEndToEndTest, SamplesAsArgumentsAndUnaryOperandsReadTheFirstKernelsPixel) {
    auto gain = compileKernel(kGainBody);
    // Samples src twice: once as an argument of min, once under a minus that is itself an operand
    // of a multiplication. Both have to become the first kernel's result.
    auto second = compileKernel("input image4 src;\noutput pixel4 dst;\n"
                                "void evaluatePixel() { dst = min(sampleNearest(src, outCoord()), float4(0.8))"
                                " + (-sampleNearest(src, outCoord())) * 0.5; }");
    ASSERT_TRUE(gain && second);
    // The kernel samples at outCoord() alone, so an output pixel depends on just the input pixel
    // at the same place, which is what lets the first kernel's pixel stand in for the sample.
    ASSERT_TRUE(second->pointwise());
    const ConcatenatedOutput fused = concatenate(gain, second);
    const float g = 1.75f;
    // The second kernel has no parameters; its own run gets the empty set.
    Tidewire::ParameterSet p1, none, both;
    p1.insert(Tidewire::Parameter<float>::create(g, QorString("gain")));
    both.insert(Tidewire::Parameter<float>::create(g, QorString(fused.nameMaps[0].at("gain").c_str())));
    auto in = image();
    auto mid = image(), twoSteps = image(), once = image();
    run(gain, p1, *in, "src", *mid, "dst");
    run(second, none, *mid, "src", *twoSteps, "dst");
    run(fused.pKernel, both, *in, "src", *once, "dst");
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            for (int c = 0; c < 4; ++c) {
                // v is the first kernel's pixel. For an input of 0.8, v = 1.4 and the result is
                // 0.8 - 0.7 = 0.1; a second kernel still reading the input image would give 0.8 -
                // 0.4 = 0.4.
                const float v = g * in->at(x, y, c);
                EXPECT_NEAR(once->at(x, y, c), twoSteps->at(x, y, c), 1e-5f) << x << "," << y << " channel " << c;
                EXPECT_NEAR(once->at(x, y, c), std::min(v, 0.8f) - 0.5f * v, 1e-5f) << x << "," << y << " channel " << c;
            }
}

// Input pixels whose alpha is 0 in the first column and otherwise between 0.25 and 1.
std::unique_ptr<TestImage> alphaImage() {
    // Starts from the common test image for its size and format; the loops then overwrite all four
    // channels.
    auto in = image();
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            // Colours run from 0.3125 to 2.0 and differ between the channels of a pixel, so a
            // swizzle that picks a wrong colour channel shows.
            for (int c = 0; c < 3; ++c) in->ref(x, y, c) = 0.5f + 0.25f * float(c) + 0.125f * float(x) - 0.0625f * float(y);
            // Past the first column alpha runs from 0.15625 at (1, 3) to 0.90625 at (8, 0), so
            // dividing by it is defined there. The first column has colour but no alpha, which
            // exercises the zero case of unpremultiplying.
            in->ref(x, y, 3) = x == 0 ? 0.0f : 0.25f + 0.09375f * float(x - 1) - 0.03125f * float(y);
        }
    return in;
}

// A kernel whose samples stand as an argument of a built-in function and under a unary minus.
const std::string kArgumentSamplesBody =
    "input image4 src;\noutput pixel4 dst;\nparameter float gain;\n"
    "void evaluatePixel() { dst = (min(sampleNearest(src, outCoord()), float4(0.8)) - (-sampleNearest(src, outCoord()))) * gain; }";

// Pairs an operation with a reference version of it written in plain C++. The reference is a
// function pointer, so the lambdas in the table cannot capture anything.
struct PrependCase {
    const char* name;
    PrependOpcode op;
    // The input pixel the kernel should see, from the stored one.
    Px (*expected)(const Px&);
};

// Runs three operations on two kernel bodies, one sampling in the ordinary way and one with
// samples as an argument and under a minus, so that the operation has to reach a sample wherever
// it stands.
TEST_F(ConcatenationEndToEndTest, PrependedKernelsSeeTheirInputPassedThroughTheOperation) {
    const PrependCase cases[] = {
        {"premultiply", PreMultiply,
         [](const Px& p) { return Px{{p.v[0] * p.v[3], p.v[1] * p.v[3], p.v[2] * p.v[3], p.v[3]}}; }},
        {"unpremultiply, alpha 0 untouched", UnpreMultiply,
         [](const Px& p) {
             // Without this case the first column would divide nonzero colours by 0 and expect
             // infinities.
             if (p.v[3] == 0.0f) return p;
             return Px{{p.v[0] / p.v[3], p.v[1] / p.v[3], p.v[2] / p.v[3], p.v[3]}};
         }},
        // _swizzleVar = (2, 0, 3, 1): channel i of the seen pixel is channel _swizzleVar[i].
        {"swizzle through its parameter", Swizzle, [](const Px& p) { return Px{{p.v[2], p.v[0], p.v[3], p.v[1]}}; }},
    };
    const float g = 2.0f;
    for (const PrependCase& pc : cases)
        for (const bool argumentSamples : {false, true}) {
            SCOPED_TRACE(std::string(pc.name) + (argumentSamples ? ", samples as arguments" : ""));
            auto kernel = compileKernel(argumentSamples ? kArgumentSamplesBody : kGainBody);
            ASSERT_TRUE(kernel);
            auto prepended = prepend(kernel, pc.op);
            ASSERT_TRUE(prepended);
            // Compares the pointers: prepending has to hand back a new kernel object, not the one
            // passed in.
            ASSERT_NE(prepended, kernel);
            ASSERT_TRUE(prepended->isValid());

            Tidewire::ParameterSet parameters;
            parameters.insert(Tidewire::Parameter<float>::create(g, QorString("gain")));
            // The swizzle takes its channel order from a parameter that prepending adds, so it
            // needs a value here. The kernel's own gain keeps its name, with no suffix as in a
            // concatenation.
            if (pc.op == Swizzle) parameters.insert(Tidewire::Parameter<int4>::create(int4(2, 0, 3, 1), QorString("_swizzleVar")));
            auto in = alphaImage();
            auto out = image();
            run(prepended, parameters, *in, "src", *out, "dst");
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x) {
                    const Px seen = pc.expected(Px{{in->at(x, y, 0), in->at(x, y, 1), in->at(x, y, 2), in->at(x, y, 3)}});
                    for (int c = 0; c < 4; ++c) {
                        const float v = seen.v[c];
                        // In the second body, subtracting the negated sample adds it. For v = 1
                        // that gives 2 * (0.8 + 1) = 3.6, and the plain gain gives 2.
                        const float expected = argumentSamples ? g * (std::min(v, 0.8f) + v) : g * v;
                        // The tolerance grows with values above 1: unpremultiplying (1, 3) gives
                        // 0.9375 / 0.15625 = 6 in channel 2, so up to 2 * 6.8 = 13.6 is expected.
                        EXPECT_NEAR(out->at(x, y, c), expected, 1e-5f * std::max(1.0f, std::fabs(expected)))
                            << x << "," << y << " channel " << c;
                    }
                }
            }
}

// A prepend that transforms a sampling coordinate: the coordinate stands in a variable of its
// own, the context's statement after it multiplies it by the transform matrix (columns (1, 0)
// and (0.5, 1.5): u = x + 0.5 y, v = 1.5 y; no pixel centre lands on a texel's edge), and the
// sample reads the transformed variable.
TEST_F(ConcatenationEndToEndTest, ATransformedCoordinateIsSampledWhereTheMatrixTakesIt) {
    auto kernel = compileKernel("input image4 src;\noutput pixel4 dst;\n"
                                "void evaluatePixel() { float2 coordinate = outCoord();\n"
                                "    dst = sampleNearest(src, coordinate); }");
    ASSERT_TRUE(kernel);
    // A constant 2 x 2 float matrix; its four values are stored column after column, as the array
    // below lists them.
    const TType matrixType(EbtFloat, EvqConst, 2, true, false);
    auto values = createConstUnionArray(4);
    const float columns[4] = {1.0f, 0.0f, 0.5f, 1.5f};
    for (int i = 0; i < 4; ++i) (*values)[std::size_t(i)].setFConst(columns[i]);
    const PrependContext context(ParseTreeConstantUnion::create(values, matrixType));

    std::shared_ptr<ParseTreeAggregate> body;
    // Looks among the top-level nodes for the kernel function; its second child is the body. If
    // none is found, body stays null and the assertion below stops the test.
    for (const auto& node : getAsAggregate(kernel->pRoot())->getSequence())
        if (hasOperator(node, EOpKernelFunction)) body = getAsAggregate(getAsAggregate(node)->getSequence().at(1));
    ASSERT_TRUE(body);
    // A reference into the kernel's own tree: the insertion below changes the kernel itself, so it
    // has to come before run(), which compiles that tree.
    auto& statements = body->getSequence();
    // The insertion point relies on there being exactly two statements, the coordinate's
    // initialisation and the sampling assignment.
    ASSERT_EQ(statements.size(), 2u);
    // The new symbol has to carry the id the front end gave the variable, so that it refers to the
    // same local; the id is read from the initialising statement.
    const auto ids = VariableIdTraverser(statements[0], {"coordinate"}, EvqLocal).ids();
    ASSERT_EQ(ids.count("coordinate"), 1u);
    auto c = ParseTreeSymbol::create(ids.at("coordinate"), "coordinate", TType(EbtFloat, EvqLocal, 2));
    // Placed between the two statements: earlier, the initialisation would overwrite the
    // transformed value; later, the sample would already have been taken.
    statements.insert(statements.begin() + 1, context.makeTransformedCoordinateAssignment(c));

    auto in = image();
    auto out = image();
    run(kernel, {}, *in, "src", *out, "dst");
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const float cx = float(x) + 0.5f, cy = float(y) + 0.5f;
            // Centre (0.5, 0.5) goes to (0.75, 0.75). In the last row v = 1.5 * 3.5 = 5.25, beyond
            // the four rows, so reads outside the image are compared too. Nearest sampling copies
            // a texel without arithmetic, hence the exact comparison.
            const Px seen = sampleNearestRef(*in, cx + 0.5f * cy, 1.5f * cy);
            for (int ch = 0; ch < 4; ++ch)
                EXPECT_EQ(out->at(x, y, ch), seen.v[ch]) << x << "," << y << " channel " << ch;
        }
}

}  // namespace
}  // namespace Qor::Kernforge
