// Function data: the rules a kernel text reaches through the real front end, and the ones only
// builder trees can show (kinds of variables the text languages keep apart, broken calls); the
// dump and the trace.
#include "framework/kernforge/backend_utils/FunctionData.h"

#include <gtest/gtest.h>

#include <sstream>

#include "framework/kernforge/backend_utils/KernelData.h"
#include "framework/kernforge/backend_utils/tests/AnalysisTrees.h"
#include "framework/kernforge/backend_utils/tests/FrontEndFixture.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge::test {
namespace {

using Lines = std::vector<std::string>;

// ---- builder trees -------------------------------------------------------------------------------

struct Global {
    const char* name;
    // build gives this id to the TVariable and symbolOf gives it to the tree node, so both sides
    // speak of the same variable.
    int id;
    TType type;
};

TType typed(TBasicType basic, TypeQualifier q, int size = 1) { return TType(basic, q, size); }
// A four-component float with the sampler flag set; the flag is what sets an image type apart from
// a plain float4.
TType imageOf(TypeQualifier q) {
    TType t(EbtFloat, q, 4);
    t.setSampler(true);
    return t;
}

// Kernel data (vertex code: no kernel-level checks) over the given variables and functions.
std::shared_ptr<KernelData> build(const std::vector<Global>& globals, std::vector<ParseTreeNodePtr> functions) {
    KernelData::VariableMap map;
    for (const Global& g : globals) {
        auto v = TVariable::create(g.name, g.type, TSourceLoc{});
        v->setUniqueId(g.id);
        map.emplace(g.name, v);
    }
    // The record has to be owned by a shared pointer before construct runs, because construct
    // throws std::bad_weak_ptr on an unowned one.
    auto data = makeShared<KernelData>();
    data->construct(map, seq(std::move(functions)), KernelData::CodeSourceVertexKernel, {});
    return data;
}

// The line passed here is the one a diagnostic about the symbol prints, which lets a test tell its
// calls apart.
std::shared_ptr<ParseTreeSymbol> symbolOf(const Global& g, int line) { return var(g.name, g.id, g.type, line); }

// The ids 1 to 7 are distinct and stay clear of the 50 and 60 ranges that the trees below use for
// parameters and locals.
const Global kVertexIn{"vin", 1, typed(EbtFloat, EvqGlobalInputVertex)};
const Global kInterp{"interp", 2, typed(EbtFloat, EvqGlobalInterpolated)};
const Global kParam{"param", 3, typed(EbtFloat, EvqGlobalParameter)};
const Global kVertexOut{"vout", 4, typed(EbtFloat, EvqGlobalOutputVertex)};
const Global kClip{"clip", 5, typed(EbtFloat, EvqGlobalOutputClipSpacePosition, 4)};
const Global kPixel{"pix", 6, typed(EbtFloat, EvqGlobalOutputFragment, 4)};
const Global kImage{"img", 7, imageOf(EvqGlobalInputImage)};

// A function with one float parameter x of the given qualifier and a body that only reads x. The
// name is in the tree's form, with the opening bracket and the parameter codes, as in "in(f1;".
ParseTreeNodePtr callee(const std::string& name, TypeQualifier q) {
    auto x = var("x", 50, typed(EbtFloat, q));
    return function(EOpFunction, name, {x}, seq({un(EOpNegative, var("x", 50, typed(EbtFloat, q)))}));
}

TEST(FunctionDataTrees, ArgumentRulesOfTheVertexAndMaterialKinds) {
    std::vector<ParseTreeNodePtr> calls;
    int line = 10;
    for (const Global& g : {kVertexIn, kInterp, kParam, kVertexOut, kClip, kPixel})
        calls.push_back(call("out(f1;", {symbolOf(g, line++)}));
    for (const Global& g : {kVertexIn, kInterp, kParam, kVertexOut, kClip, kPixel})
        calls.push_back(call("in(f1;", {symbolOf(g, line++)}));
    auto data = build({kVertexIn, kInterp, kParam, kVertexOut, kClip, kPixel},
                      {callee("out(f1;", EvqFunctionParameterOut), callee("in(f1;", EvqFunctionParameterIn),
                       function(EOpFunction, "g(", {}, seq(calls))});
    EXPECT_EQ(printedDiagnostics(data->errorsAndWarnings()),
              (Lines{"E|10: cannot pass input vertex into a in/out or out param for a function call",
                     "E|11: cannot pass interpolated value into a in/out or out param for a function call",
                     "E|12: cannot pass global into a in/out or out param for a function call",
                     "E|13: cannot pass output vertex to subordinate function directly",
                     "E|14: cannot pass output clip coordinate to subordinate function directly",
                     "E|19: cannot pass output vertex to subordinate function directly",
                     "E|20: cannot pass output clip coordinate to subordinate function directly"}));
    const auto g = data->findFunction("g");
    // One entry, although both loops pass the variable.
    EXPECT_EQ(names(g->inputVertexesUsed()), Lines{"vin"});
    EXPECT_EQ(names(g->interpolatedUsed()), Lines{"interp"});
    EXPECT_EQ(names(g->globalsUsed()), Lines{"param"});
    EXPECT_EQ(names(g->outputPixelsUsed()), Lines{"pix"});  // whatever the parameter's qualifier
    // A refused argument leaves no use behind: vout was passed twice and is not listed.
    EXPECT_EQ(names(g->outputVertexesUsed()), Lines{});
    // Twelve calls reach two distinct callees, and the list counts callees.
    EXPECT_EQ(g->functionsCalled().size(), 2u);
}

TEST(FunctionDataTrees, SamplingAndMeasuringRefusals) {
    const TType coordinate = typed(EbtFloat, EvqLocal, 2);
    auto coord = [&] { return var("p", 60, coordinate); };
    auto image = [] { return symbolOf(kImage, 0); };
    auto local = var("l", 61, typed(EbtFloat, EvqLocal));
    auto inoutImage = var("io", 62, imageOf(EvqFunctionParameterInOut), 21);
    TType ref(EbtImageRef, EvqFunctionParameterIn);
    auto body = seq({
        agg(EOpSampleLinear, {un(EOpNegative, image(), 20), coord()}, 20, floatType(4)),
        agg(EOpSampleNearest, {inoutImage, coord()}, 21, floatType(4)),
        agg(EOpSampleLinear, {image(), coord(), coord()}, 22, floatType(4)),
        un(EOpPixelExtent, local, 23, floatType(2)),
        un(EOpPixelAspectRatio, var("r", 63, ref), 24),
        un(EOpPixelAspectRatio, var("pix", 6, TType(EbtFloat, EvqGlobalOutputPixel, 4), 25), 25),
    });
    auto f = function(EOpFunction, "f(sf4;i1;", {var("io", 62, imageOf(EvqFunctionParameterInOut)), var("r", 63, ref)},
                      body);
    auto params = seq({un(EOpPixelExtent, image(), 30, floatType(2))});
    auto evaluateParameters = function(EOpFunction, "evaluateParameters(", {}, params);
    auto data = build({kImage, {"pix", 6, TType(EbtFloat, EvqGlobalOutputPixel, 4)}}, {f, evaluateParameters});
    EXPECT_EQ(printedDiagnostics(data->errorsAndWarnings()),
              (Lines{"E|20: first argument to sampling function must be an image input, no expression allowed",
                     "E|21: image type must be either a global input, or passed as function parameter",
                     "E|22: sampleLinear function requires two parameters",
                     "E|23: pixelSize: function only takes a global input image or output pixel type",
                     "E|24: imageRef type is only allowed when calling pixelAspectRatio inside either 'needed' or "
                     "'changed' functions",
                     "E|30: pixelSize is not allowed inside evaluateParameters"}));
    const auto record = data->findFunction("f");
    // A measured output pixel is entered in two lists: the images used for the aspect ratio and
    // the output pixels used for it.
    EXPECT_EQ(names(record->parImagesUsed()), Lines{"pix"});
    EXPECT_EQ(names(record->outputPixelsForPAR()), Lines{"pix"});
    EXPECT_EQ(record->findParImage("pix")->aliasedName(), "pix");
    EXPECT_FALSE(data->pointWise());
    // This flag tells a kernel ruled out as point-wise from one where nothing has raised the
    // point-wise flag.
    EXPECT_TRUE(data->explicitlySetPointwiseToFalse());
}

// An internal error carries the text of the condition that failed, so each case names the exact
// check its tree must trip. Changing the wording of such a condition in the analysis breaks this
// test.
TEST(FunctionDataTrees, BrokenDefinitionsAreInternalErrors) {
    struct Case {
        const char* text;
        ParseTreeNodePtr function;
    };
    auto region = TType(EbtRegion, EvqFunctionParameterIn);
    // In order: a function node without children; a name without the opening bracket; a constant
    // where a parameter symbol belongs; a region function with three parameters instead of two; a
    // symbol that is not in the variable map, which build leaves empty here; an array as return
    // type; and a loop with a terminal expression.
    const Case cases[] = {
        {"paramsAndBody.size() >= 1", agg(EOpFunction, {}, 0, TType(EbtVoid), "f(")},
        {"n != -1", function(EOpFunction, "f", {}, seq({}))},
        {"pParameter", function(EOpFunction, "f(", {floats({1})}, seq({}))},
        {"false", function(EOpFunction, "needed(", {var("a", 1, region), var("b", 2, region), var("c", 3, region)},
                           seq({}), 0, TType(EbtRegion))},
        {"false", function(EOpFunction, "f(", {}, seq({var("ghost", 9, typed(EbtFloat, EvqGlobalParameter))}))},
        {"!type.isArray()", function(EOpFunction, "f(", {}, seq({}), 0, arrayOf(floatType(), 2))},
        {"!pTerminal", function(EOpFunction, "f(", {}, seq({ParseTreeLoop::create(seq({}), bools({true}), floats({1}), false)}))},
    };
    for (const Case& c : cases) {
        try {
            build({}, {c.function});
            // Reached when the tree was accepted. ADD_FAILURE records this without leaving the
            // loop, so the remaining cases still run.
            ADD_FAILURE() << c.text;
        } catch (const Qor::InternalException& e) {
            EXPECT_EQ(e.text(), c.text);
        }
    }
}

TEST(FunctionDataTrees, ControlFlowDiagnostics) {
    auto empty = ParseTreeSelection::create(bools({true}), nullptr, seq({var("v", 3, typed(EbtFloat, EvqLocal))}));
    empty->setSourceLoc(at(5));
    auto noCondition = ParseTreeSelection::create(nullptr, seq({var("w", 4, typed(EbtFloat, EvqLocal))}), nullptr);
    noCondition->setSourceLoc(at(6));
    auto data = build({}, {function(EOpFunction, "f(", {}, seq({empty, noCondition}))});
    EXPECT_EQ(printedDiagnostics(data->errorsAndWarnings()),
              (Lines{"W|5: Empty statement block", "E|6: missing condition expression"}));
    // The else branch was walked, the branch of the statement without condition was not.
    const auto f = data->findFunction("f");
    ASSERT_EQ(f->localVariables().size(), 1u);
    EXPECT_EQ(f->localVariables().begin()->second->name(), "v");
}

// ---- text kernels ----------------------------------------------------------------------------------

class FunctionDataText : public FrontEndFixture {};

TEST_F(FunctionDataText, IndirectUseFromRestrictedFunctions) {
    const auto k = analyzeImageKernel(imageKernel(
        "input image4 src;\ndependent float4 c;\noutput pixel4 dst;\n"
        "float4 s() { return sampleNearest(src, float2(0.0)); }\nfloat2 here() { return outCoord(); }\n"
        "void evaluateDependents() { c = s(); }\n"
        "region needed(region r, imageRef i) { float2 p = here(); return r; }\n"
        "region changed(region r, imageRef i) { return r; }\n"
        "void evaluatePixel() { dst = sampleNearest(src, outCoord()) * c; }"));
    EXPECT_EQ(k.diagnostics, (Lines{"E|9: Cannot indirectly sample image from function: evaluateDependents",
                                    "E|10: Cannot indirectly call outCoord() from function: needed"}));
}

TEST_F(FunctionDataText, MeasuredImagesAndOutputs) {
    const auto k = analyzeImageKernel(imageKernel(
        "input image4 src;\noutput pixel4 dst;\n"
        "region needed(region r, imageRef i) { float2 s = pixelSize(src); return r; }\n"
        "region changed(region r, imageRef i) { return r; }\n"
        "void evaluatePixel() { dst = sampleNearest(src, outCoord()) * pixelSize(src).x * pixelAspectRatio(dst); }"));
    // The pointer is empty when the analysis found errors, so the test has to stop here before it
    // is dereferenced.
    ASSERT_TRUE(k.kernelData) << ::testing::PrintToString(k.diagnostics);
    const auto needed = k.kernelData->findFunction("needed");
    const auto pixel = k.kernelData->findFunction("evaluatePixel");
    // In a region function the image is used but not measured.
    EXPECT_EQ(names(needed->globalsUsed()), Lines{"src"});
    EXPECT_EQ(names(needed->pixelExtentImagesUsed()), Lines{});
    EXPECT_EQ(names(pixel->pixelExtentImagesUsed()), Lines{"src"});
    EXPECT_EQ(names(pixel->parImagesUsed()), Lines{"dst"});
    EXPECT_EQ(names(pixel->outputPixelsForPAR()), Lines{"dst"});
    // The interface repeats what evaluatePixel's lists say, per variable: src is measured for its
    // pixel size only and dst for its aspect ratio only. The two flags must not leak into each
    // other.
    const auto& input = k.kernelInterface.inputMap().at("src");
    EXPECT_TRUE(input.usedInPixelExtent());
    EXPECT_FALSE(input.usedInPAR());
    const auto& output = k.kernelInterface.outputMap().at("dst");
    EXPECT_FALSE(output.usedInPixelExtent());
    EXPECT_TRUE(output.usedInPAR());
}

// The parameter a of f and the local a of evaluatePixel share a name on purpose of the comparison:
// the trace prints plain names, so both come out as a. The loop and the call give the trace nested
// blocks and a mangled callee name.
const char* const kTraced =
    "input image4 src;\noutput pixel4 dst;\n"
    "float f(float a, float b) { return a + b; }\n"
    "void evaluatePixel() {\n"
    "  float a = 1.0;\n"
    "  for (int i = 0; i < 2; ++i) { a = f(a, a + 1.0); }\n"
    "  dst = sampleNearest(src, outCoord()) * a;\n"
    "}";

TEST_F(FunctionDataText, TraceOnlyWithTheDebugFlag) {
    ::testing::internal::CaptureStdout();
    // A run without the flag must print nothing at all. Its capture is ended before the next
    // begins, because GoogleTest allows one stdout capture at a time.
    auto quiet = analyzeImageKernel(imageKernel(kTraced));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ASSERT_TRUE(quiet.kernelData) << ::testing::PrintToString(quiet.diagnostics);

    ::testing::internal::CaptureStdout();
    auto traced = analyzeImageKernel(imageKernel(kTraced), true);
    const std::string trace = ::testing::internal::GetCapturedStdout();
    // The trace is compared to the character. It is a debugging print and not kernel text: the
    // initializer of the loop stands as a statement before it, literals show their type as in
    // float1(1), the callee appears as f_f1_f1_, and a sample prints as its image alone, so dst =
    // sampleNearest(src, outCoord()) * a becomes dst=((src)*(a)).
    EXPECT_EQ(trace,
              "float1float f(float a, float b)\n"
              "{\n"
              "    return (a)+(b);\n"
              "}\n"
              "void1void evaluatePixel()\n"
              "{\n"
              "    float a=(float1(1));\n"
              "    int i=(int1(0));\n"
              "    for(; (i)<(int1(2)) ; ++i)\n"
              "    {\n"
              "        a=(f_f1_f1_(aa(a)+(float1(1))));\n"
              "    }\n"
              "    dst=((src)*(a));\n"
              "}\n");
}

TEST_F(FunctionDataText, Dump) {
    // The helper f has a parameter, a local, a global, an image and outCoord(), so several
    // sections of its dump are filled, while needed uses nothing but its parameters.
    const auto k = analyzeImageKernel(imageKernel(
        "parameter float gain;\ninput image4 src;\noutput pixel4 dst;\n"
        "float4 f(float a) { float t = a * gain; return sampleLinear(src, outCoord()) * t; }\n"
        "region needed(region r, imageRef i) { return r; }\n"
        "region changed(region r, imageRef i) { return r; }\n"
        "void evaluatePixel() { dst = f(1.0); }"));
    ASSERT_TRUE(k.kernelData) << ::testing::PrintToString(k.diagnostics);
    std::ostringstream helper, needed;
    helper << *k.kernelData->findFunction("f");
    needed << *k.kernelData->findFunction("needed");
    const std::string line(65, '>');
    // Headings are printed for empty sections too. The a.k.a. part shows for src, which is sampled
    // and so has an alias, but not for gain. outCoord() appears as the intrinsic global _OutCoord.
    EXPECT_EQ(helper.str(), line +
                                "\nfloat4 f(...)\n"
                                "\nParameters:\na  float  EvqFunctionParameterIn\n"
                                "\nLocal Variables:\nt  float  EvqLocal\n"
                                "\nGlobal Variables:\ngain  float  EvqGlobalParameter\nsrc a.k.a. \"src\"  image4  EvqGlobalInputImage\n"
                                "\nDependents assigned:\n"
                                "\nDependents used:\n"
                                "\nOutput Pixels used:\n"
                                "\nOutput Pixels for PAR ops used:\n"
                                "\nIntrinsic globals used:\n_OutCoord  float2  EvqGlobalParameter\n"
                                "\nPixelExtentImages used:\n"
                                "\nPAR images used:\n"
                                "\nFunctions called:\n"
                                "\nCoalesced parameters derived from graph:\n");
    // A region function is dumped as void: its result travels through the out parameter
    // _ReturnValue, which stands first. The source names r and i survive as aliases of _Region and
    // _InputIndex, and the imageRef has become an int.
    EXPECT_EQ(needed.str(), line +
                                "\nvoid needed(...)\n"
                                "\nParameters:\n_ReturnValue  region  EvqFunctionParameterOut\n"
                                "_Region a.k.a. \"r\"  region  EvqFunctionParameterIn\n"
                                "_InputIndex a.k.a. \"i\"  int  EvqFunctionParameterIn\n"
                                "\nLocal Variables:\n\nGlobal Variables:\n\nDependents assigned:\n\nDependents used:\n"
                                "\nOutput Pixels used:\n\nOutput Pixels for PAR ops used:\n\nIntrinsic globals used:\n"
                                "\nPixelExtentImages used:\n\nPAR images used:\n\nFunctions called:\n"
                                "\nCoalesced parameters derived from graph:\n");
    std::ostringstream kernel;
    k.kernelData->setName("K");
    kernel << *k.kernelData;
    // The function dumps follow the kernel's own part and each starts with the line of 65
    // characters, so cutting at its first occurrence leaves the kernel's part. The output declared
    // as pixel4 is listed as float4.
    EXPECT_EQ(kernel.str().substr(0, kernel.str().find(line)),
              "Kernel \"K\"\n\nDependents:\n\nParameters:\ngain  float  EvqGlobalParameter\n"
              "src a.k.a. \"src\"  image4  EvqGlobalInputImage\n\nMutableInternalVariables:\n"
              "\nOutput Images/Pixels:\ndst  float4  EvqGlobalOutputPixel\n");
}

}  // namespace
}  // namespace Qor::Kernforge::test
