// Kernel data of kernels compiled from text through the real front end, split and analysed as
// the image front end does it; trees from the builder where a text cannot say it.
#include "framework/kernforge/backend_utils/KernelData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "framework/kernforge/backend_utils/FunctionData.h"
#include "framework/kernforge/backend_utils/tests/AnalysisTrees.h"
#include "framework/kernforge/backend_utils/tests/FrontEndFixture.h"
#include "framework/kernforge/parse_tree/ParseTreeUtils.h"
#include "framework/kernforge/parser/ParseTreeDump.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge::test {
namespace {

using Lines = std::vector<std::string>;

class KernelDataText : public FrontEndFixture {
protected:
    // The diagnostics of an image kernel whose body starts on line 4.
    Lines diagnosticsOf(const std::string& body) { return analyzeImageKernel(imageKernel(body)).diagnostics; }
};

struct CheckCase {
    // Also becomes part of the GoogleTest name, so it has to be unique in the table and made of
    // letters, digits and underscores.
    const char* name;
    const char* body;
    // The complete list in the order of reporting; an empty list demands a kernel without
    // diagnostics.
    Lines diagnostics;
};

// GoogleTest prints a failing parameter through this operator; without it the output would show
// the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const CheckCase& c) { return os << c.name; }

class KernelLevelChecks : public KernelDataText, public ::testing::WithParamInterface<CheckCase> {};

// The list joins the diagnostics of the front end, the analyzer and the kernel data, so an exact
// match also shows that no other stage had something to say.
TEST_P(KernelLevelChecks, ReportExactly) { EXPECT_EQ(diagnosticsOf(GetParam().body), GetParam().diagnostics); }

const CheckCase kChecks[] = {
    {"Clean",
     "input image4 src;\noutput pixel4 dst;\nvoid evaluatePixel() { dst = sampleNearest(src, outCoord()); }", {}},
    {"TwoOutputs",
     "input image4 src;\noutput pixel4 dst;\noutput pixel4 dst2;\n"
     "void evaluatePixel() { dst = sampleNearest(src, outCoord()); dst2 = dst; }",
     {"E|0: Kernel must have exactly one output image"}},
    {"NoOutput", "input image4 src;\nvoid evaluatePixel() { float4 v = sampleNearest(src, outCoord()); }",
     {"E|0: Filter does not produce output!", "E|0: Kernel must have exactly one output image"}},
    {"OutputNeverWritten", "parameter float g;\noutput pixel4 dst;\nvoid evaluatePixel() { float x = g; }",
     {"E|0: Filter does not produce output!", "W|0: global variable 'dst' is declared but is not being used"}},
    {"DependentWithoutEvaluateDependents",
     "dependent float d;\noutput pixel4 dst;\nvoid evaluatePixel() { dst = float4(d); }",
     {"W|6: Dependent: d is not initialized before use", "E|0: filter requires function: evaluateDependents"}},
    {"InitializedButNotUsed",
     "dependent float3 v;\ndependent float s;\ndependent float2x2 m;\noutput pixel4 dst;\n"
     "void evaluateDependents() { v = float3(1.0); s = 2.0; m[0] = float2(1.0); }\n"
     "void evaluatePixel() { dst = float4(1.0); }",
     {"W|0: global dependent variable 'v' is initialized or partially initialized, but not used",
      "W|0: global dependent variable 's' is initialized, but not used",
      "W|0: global dependent variable 'm' is initialized or partially initialized, but not used"}},
    {"DeclaredButNeitherInitializedNorUsed",
     "dependent float d;\nparameter float g;\noutput pixel4 dst;\nvoid evaluateDependents() { float x = 1.0; }\n"
     "void evaluatePixel() { dst = float4(1.0); }",
     {"W|0: global dependent variable 'd' is declared but is not being initialized or used",
      "W|0: global variable 'g' is declared but is not being used"}},
    // The warning follows the order of the walk: the condition of a loop before its body, and
    // all of evaluateDependents before evaluatePixel, wherever they stand in the text.
    {"ReadBeforeWriteInTheWalk",
     "dependent float d;\noutput pixel4 dst;\nvoid evaluatePixel() { dst = float4(d); }\n"
     "void evaluateDependents() {\n  for (int i = 0; float(i) < d; ++i) { d = 2.0; }\n}",
     {"W|8: Dependent: d is not initialized before use"}},
    {"CompoundAssignmentInitializes",
     "dependent float d;\noutput pixel4 dst;\nvoid evaluateDependents() { d += 1.0; }\n"
     "void evaluatePixel() { dst = float4(d); }",
     {}},
    {"DependentWrittenInNeededThroughACall",
     "dependent float d;\ninput image4 src;\noutput pixel4 dst;\nvoid setD() { d = 1.0; }\n"
     "void evaluateDependents() { setD(); }\n"
     "region needed(region r, imageRef i) { setD(); return r; }\n"
     "region changed(region r, imageRef i) { return r; }\n"
     "void evaluatePixel() { dst = sampleNearest(src, outCoord()) * d; }",
     {"E|0: cannot modify dependent 'd' in function 'needed'"}},
};

// The last argument names each instance after its case, as in
// Kernels/KernelLevelChecks.ReportExactly/Clean, which lets a single case be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Kernels, KernelLevelChecks, ::testing::ValuesIn(kChecks),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KernelDataText, VariablesByRoleInAscendingNameOrder) {
    // The declarations are deliberately not in name order, with b before a and src before alpha,
    // so that the lists below cannot pass by keeping the order of the text.
    const auto k = analyzeImageKernel(imageKernel(
        "parameter float b;\ninput image4 src;\nparameter float a;\ninput image1 alpha;\ndependent float d;\n"
        "output pixel3 dst;\nvoid evaluateDependents() { d = a; }\n"
        "void evaluatePixel() { dst = sampleNearest(src, outCoord()).rgb * b * d + sampleNearest(alpha, outCoord()); }"));
    ASSERT_TRUE(k.kernelData) << ::testing::PrintToString(k.diagnostics);
    const KernelData& data = *k.kernelData;
    // Parameters and input images share this list; dependents and outputs have lists of their own.
    EXPECT_EQ(names(data.globals()), (Lines{"a", "alpha", "b", "src"}));
    EXPECT_EQ(names(data.dependents()), Lines{"d"});
    EXPECT_EQ(names(data.outputs()), Lines{"dst"});
    // A pixel type is stored as the float vector of the same width, so pixel3 becomes Float3.
    EXPECT_EQ(data.outputs()[0]->type(), GlintworkType(GlintworkType::Float3));
    EXPECT_EQ(data.globals()[1]->type(), GlintworkType(GlintworkType::Image1));
    EXPECT_EQ(data.inputImageCount(), 2u);
    // The index counts the images alone, in name order: a and b are skipped, alpha gets 0 and src
    // gets 1 although src is declared first.
    EXPECT_EQ(data.inputImageIndex("alpha"), 0u);
    EXPECT_EQ(data.inputImageIndex("src"), 1u);
    try {
        (void)data.inputImageIndex("b");
        ADD_FAILURE() << "a float parameter has no image index";
    } catch (const Qor::InternalException& e) {
        // Asking for the index of a variable that is not an image is an internal error, not a
        // special return value, so a caller has to know that the name belongs to an image.
        EXPECT_EQ(e.text(), "false");
    }
    EXPECT_EQ(names(data.initializedDependents()), Lines{"d"});
    // Functions are built helpers first and evaluatePixel last; the tree is put in that order.
    ASSERT_EQ(data.functions().size(), 2u);
    EXPECT_EQ(data.functions()[0]->name(), "evaluateDependents");
    // Both samples are taken at outCoord() inside an assignment, which is what raises the flag.
    EXPECT_TRUE(data.pointWise());
    EXPECT_EQ(data.findFunction("evaluatePixel"), data.functions()[1]);
}

// Hidden parameters of the region functions and of entry functions that hand back a region.
TEST_F(KernelDataText, HiddenParameters) {
    // needed asks for the pixel size of its imageRef twice and changed asks for the dod of its
    // imageRef twice. The two requests are handled differently, and the lists below fix that
    // difference.
    const auto k = analyzeImageKernel(imageKernel(
        "input image4 src;\ninput image4 src2;\noutput pixel4 dst;\n"
        "region needed(region r, imageRef i) { float2 s = pixelSize(i); float2 t = pixelSize(i); return r; }\n"
        "region changed(region r, imageRef i) { region a = dod(i); region b = dod(i); return union(a, b); }\n"
        "void evaluatePixel() { dst = sampleNearest(src, outCoord()) + sampleNearest(src2, outCoord()); }"));
    ASSERT_TRUE(k.kernelData) << ::testing::PrintToString(k.diagnostics);
    const auto needed = k.kernelData->findFunction("needed");
    const auto changed = k.kernelData->findFunction("changed");
    ASSERT_TRUE(needed && changed);
    // The region does not come back as a return value. It leaves through the out parameter
    // _ReturnValue, so the recorded return type is void.
    EXPECT_EQ(needed->returnType(), GlintworkType(GlintworkType::Void));
    // Each pixelSize(i) call appends its own pair of _pixelSizesForImages and _inputImages, so two
    // calls give seven parameters: three fixed ones and two pairs. Code that looks such a
    // parameter up by name must expect duplicates.
    EXPECT_EQ(names(needed->parameters()), (Lines{"_ReturnValue", "_Region", "_InputIndex", "_pixelSizesForImages",
                                                  "_inputImages", "_pixelSizesForImages", "_inputImages"}));
    std::ostringstream hidden;
    for (const auto& p : needed->parameters()) hidden << *p << "\n";
    // The dump adds the types and qualifiers to the names. The arrays have two elements because
    // the kernel declares two input images.
    EXPECT_EQ(hidden.str(),
              "_ReturnValue  region  EvqFunctionParameterOut\n"
              "_Region a.k.a. \"r\"  region  EvqFunctionParameterIn\n"
              "_InputIndex a.k.a. \"i\"  int  EvqFunctionParameterIn\n"
              "_pixelSizesForImages  float2[2]  EvqFunctionParameterIn\n"
              "_inputImages  image4[2]  EvqFunctionParameterIn\n"
              "_pixelSizesForImages  float2[2]  EvqFunctionParameterIn\n"
              "_inputImages  image4[2]  EvqFunctionParameterIn\n");
    // _ReturnValue has no symbol in the kernel text and carries the id -1.
    EXPECT_EQ(needed->parameters()[0]->id(), -1);
    // The lookup accepts the name from the kernel text, r, although the record itself is called
    // _Region.
    EXPECT_EQ(needed->findParameter("r"), needed->parameters()[1]);
    // dod twice gives one _InputDOD.
    EXPECT_EQ(names(changed->parameters()), (Lines{"_ReturnValue", "_Region", "_InputIndex", "_InputDOD"}));
    // The size of 2 matches the number of input images, as with the arrays of needed.
    EXPECT_EQ(changed->parameters()[3]->type(), GlintworkType(GlintworkType::Region, 2));
    // Defining a region function makes the kernel not point-wise for good.
    EXPECT_FALSE(k.kernelData->pointWise());
    EXPECT_TRUE(k.kernelData->explicitlySetPointwiseToFalse());
    // One _OutCoord for the kernel.
    EXPECT_EQ(names(k.kernelData->intrinsicGlobals()), Lines{"_OutCoord"});
    const auto pixel = k.kernelData->findFunction("evaluatePixel");
    // The coordinate is recorded as an intrinsic global of the function and not as a hidden
    // parameter, which is why evaluatePixel still has no parameters below.
    EXPECT_TRUE(pixel->usesOutCoord());
    EXPECT_EQ(names(pixel->intrinsicGlobalsUsed()), Lines{"_OutCoord"});
    EXPECT_EQ(pixel->parameters().size(), 0u);
    EXPECT_EQ(pixel->returnType(), GlintworkType(GlintworkType::Void));
}

// What the region rules refuse, with the function named.
TEST_F(KernelDataText, RegionRules) {
    // The unused helper is outside the per-pixel functions, so only the kernel data sees it.
    EXPECT_EQ(diagnosticsOf("input image4 src;\ndependent float2 c;\noutput pixel4 dst;\n"
                            "void evaluateDependents() { c = outCoord(); }\n"
                            "region needed(region r, imageRef i) { float4 v = sampleNearest(src, float2(0.0)); return r; }\n"
                            "region changed(region r, imageRef i) { return r; }\n"
                            "region bounds() { return dod(src); }\n"
                            "void evaluatePixel() { dst = sampleNearest(src, outCoord()) * c.x; }"),
              (Lines{"E|10: Cannot call dod(...) from function: bounds",
                     "E|7: Cannot call outCoord() from function: evaluateDependents",
                     "E|8: Cannot call sampleNearest(...) from function: needed"}));
}

TEST_F(KernelDataText, SamplingFiltersAndPointWise) {
    // A sample at another position than outCoord() makes the kernel not point-wise for good.
    auto k = analyzeImageKernel(imageKernel(
        "input image4 src;\noutput pixel4 dst;\nvoid evaluatePixel() {\n"
        "  float4 a = sampleNearest(src, outCoord() + float2(1.0, 0.0));\n"
        "  dst = sampleNearest(src, outCoord()) + a;\n}"));
    ASSERT_TRUE(k.kernelData);
    // The second statement samples at outCoord() in an assignment, which would raise the flag on
    // its own; the offset sample before it must win.
    EXPECT_FALSE(k.kernelData->pointWise());
    auto src = k.kernelData->findGlobal("src");
    EXPECT_EQ(src->samplerType(), ParameterData::SampleNearest);
    EXPECT_EQ(src->aliasedName(), "src");
    // A global image that is sampled directly is entered in the alias map under its own id and
    // stands for itself.
    EXPECT_EQ(k.kernelData->globalImageAliases().at(src->id()), src);
    // evaluatePixel is built last, so it is the last record of the list.
    const auto pixel = k.kernelData->functions().back();
    // The image is sampled twice and listed once, and it counts as a used global as well.
    EXPECT_EQ(names(pixel->imagesSampled()), Lines{"src"});
    EXPECT_EQ(names(pixel->globalsUsed()), Lines{"src"});

    // A sample at outCoord() outside an assignment or a return leaves the flag as it was.
    k = analyzeImageKernel(imageKernel(
        "input image4 src;\noutput pixel4 dst;\nvoid evaluatePixel() {\n"
        "  if (sample(src, outCoord()).r > 0.5) { dst = float4(1.0); } else { dst = float4(0.0); }\n}"));
    ASSERT_TRUE(k.kernelData);
    EXPECT_FALSE(k.kernelData->pointWise());
    // Both flags are false here. Nothing has raised point-wise, because the sample stands in a
    // condition, but nothing has ruled it out either. In the first kernel the same false for
    // pointWise() was a definite one.
    EXPECT_FALSE(k.kernelData->explicitlySetPointwiseToFalse());
    // The image language's sample is sampleLinear.
    EXPECT_EQ(k.kernelData->findGlobal("src")->samplerType(), ParameterData::SampleLinear);

    // A return of a sample counts as well.
    k = analyzeImageKernel(imageKernel(
        "input image4 src;\noutput pixel4 dst;\nfloat4 at(float2 p) { return p.x > 0.0 ? float4(0.0) : float4(1.0); }\n"
        "float4 here() { return sampleNearest(src, outCoord()); }\nvoid evaluatePixel() { dst = here(); }"));
    ASSERT_TRUE(k.kernelData);
    // evaluatePixel contains no sample itself; the flag was raised by the return statement in
    // here().
    EXPECT_TRUE(k.kernelData->pointWise());
    // The images a function without parameters samples, its callers sample; outCoord() too.
    const auto pixel2 = k.kernelData->findFunction("evaluatePixel");
    // The caller takes over what its callee does: evaluatePixel only calls here(), yet src counts
    // as sampled by it and outCoord() as used.
    EXPECT_EQ(names(pixel2->imagesSampled()), Lines{"src"});
    EXPECT_TRUE(pixel2->usesOutCoord());
    // here is the one callee; at is defined in the text but not called.
    EXPECT_EQ(pixel2->functionsCalled().size(), 1u);
}

TEST_F(KernelDataText, OneFilterPerImage) {
    // Directly in one function, across functions, and through calls with and without arguments.
    EXPECT_EQ(diagnosticsOf("input image4 src;\noutput pixel4 dst;\nvoid evaluatePixel() {\n"
                            "  float4 a = sampleNearest(src, outCoord());\n  dst = sampleLinear(src, outCoord()) + a;\n}"),
              Lines{"E|8: image may be sampled with only one filter per kernel"});
    EXPECT_EQ(diagnosticsOf("input image4 src;\noutput pixel4 dst;\nfloat4 lin() { return sampleLinear(src, outCoord()); }\n"
                            "void evaluatePixel() {\n  float4 a = sampleNearest(src, outCoord());\n  dst = lin() + a;\n}"),
              Lines{"E|8: image may be sampled with only one filter per kernel"});
    EXPECT_EQ(diagnosticsOf("input image4 src;\noutput pixel4 dst;\n"
                            "float4 g(image4 s, float2 p) { return sampleLinear(s, p); }\n"
                            "void evaluatePixel() {\n  float4 a = sampleNearest(src, outCoord());\n"
                            "  dst = g(src, outCoord()) + a;\n}"),
              Lines{"E|9: image may be sampled with only one filter per kernel"});
}

// g(image4 s) samples s; called with the global src, the parameter record takes the alias src,
// the caller samples it, and the kernel records the parameter's id as an alias of it.
TEST_F(KernelDataText, ImageParametersTakeTheCallersNames) {
    // The image passes through two calls: evaluatePixel hands src to h as t, and h hands t to g as
    // s. The sample itself is in g alone, so the facts checked below had to travel along this
    // chain.
    const auto k = analyzeImageKernel(imageKernel(
        "input image4 src;\noutput pixel4 dst;\nfloat4 g(image4 s, float2 p) { return sampleLinear(s, p); }\n"
        "float4 h(image4 t) { return g(t, float2(0.5)); }\n"
        "void evaluatePixel() { dst = h(src); }"));
    ASSERT_TRUE(k.kernelData) << ::testing::PrintToString(k.diagnostics);
    EXPECT_EQ(k.diagnostics, Lines{});
    // An identifier is the name followed by a code per parameter, here sf4 for the image4 and vf2
    // for the float2.
    const auto g = k.kernelData->findFunction("g_sf4_vf2_");
    ASSERT_TRUE(g);
    const auto hh = k.kernelData->findFunction("h");  // by its plain name
    ASSERT_TRUE(hh);
    EXPECT_EQ(hh->identifier(), "h_sf4_");
    ASSERT_TRUE(hh);
    const auto s = g->parameters()[0];
    EXPECT_EQ(s->samplerType(), ParameterData::SampleLinear);
    // h passes its own parameter t, not src, so the alias of s can become src only once the call
    // of h in evaluatePixel is known, although g and h are built before it.
    EXPECT_EQ(s->aliasedName(), "src");
    const auto pixel = k.kernelData->findFunction("evaluatePixel");
    // The record kept in the callers is s, the parameter where the sampling happens, and it is
    // found under its alias src. Code that compares record pointers must not expect the record of
    // the global here.
    EXPECT_EQ(pixel->findImageSampled("src"), s);
    EXPECT_EQ(hh->findImageSampled("src"), s);
    const auto t = hh->parameters()[0];
    // The parameter in the middle is resolved too: the id of t leads to the record s, whose alias
    // is src.
    EXPECT_EQ(k.kernelData->globalImageAliases().at(t->id()), s);
    // The filter has to reach the interface under the name of the global, since src itself is not
    // sampled directly anywhere in the text.
    EXPECT_EQ(k.kernelInterface.inputMap().at("src").sampleType(), sampleLinear);
}

TEST_F(KernelDataText, ArgumentRulesPerQualifier) {
    const auto k = analyzeImageKernel(imageKernel(
        "dependent float d;\ndependent float e;\nparameter float g;\ninput image4 src;\noutput pixel4 dst;\n"
        "void put(out float x) { x = 1.0; }\nvoid change(inout float4 x) { x = x + 1.0; }\n"
        "float get(float x) { return x; }\n"
        "void evaluateDependents() { float u = get(e); put(d); put(u); }\n"
        "void evaluatePixel() { dst = sampleNearest(src, outCoord()) * get(d) * e * g; change(dst); }"));
    // e is read twice and written nowhere; d is initialized through the out parameter first.
    EXPECT_EQ(k.diagnostics, (Lines{"W|12: Dependent: e is not initialized before use",
                                    "W|13: Dependent: e is not initialized before use"}));
    ASSERT_TRUE(k.kernelData);
    const auto dependents = k.kernelData->findFunction("evaluateDependents");
    // d is written only through put(d), yet it counts as assigned by the caller. Were it treated
    // as a read, get(d) in evaluatePixel would draw a warning as well.
    EXPECT_EQ(names(dependents->dependentsAssigned()), Lines{"d"});
    EXPECT_EQ(names(dependents->dependentsUsed()), Lines{"e"});
    // A local passed to an out parameter is walked as a read of the local.
    EXPECT_EQ(dependents->localVariables().size(), 1u);
    const auto pixel = k.kernelData->findFunction("evaluatePixel");
    // An output pixel may be passed to an inout parameter, and that counts as a use of the output.
    EXPECT_EQ(names(pixel->outputPixelsUsed()), Lines{"dst"});
    // The lists of a function follow the order of first use, so src stands before g. The lists of
    // the kernel are sorted by name.
    EXPECT_EQ(names(pixel->globalsUsed()), (Lines{"src", "g"}));
    EXPECT_EQ(names(pixel->dependentsUsed()), (Lines{"d", "e"}));
    EXPECT_EQ(names(k.kernelData->initializedDependents()), Lines{"d"});
}

// A call whose arguments and parameters do not pair up is refused after the pairs it has.
TEST(KernelDataTrees, ArgumentCountMismatchIsAnInternalError) {
    const TType dependentFloat = qualified(floatType(), EvqGlobalDependent);
    // The callee takes one out parameter and writes it, so that a correct pairing with d marks d
    // as initialized.
    auto callee = function(EOpFunction, "f(f1;", {var("x", 10, qualified(floatType(), EvqFunctionParameterOut))},
                           seq({assign(var("x", 10, qualified(floatType(), EvqFunctionParameterOut)), floats({1}))}));
    // Two arguments for one parameter. A kernel text with such a call would be stopped by the
    // front end, so the tree is built by hand.
    auto call = agg(EOpFunctionCall, {var("d", 3, dependentFloat), var("d", 3, dependentFloat)}, 0, floatType(), "f(f1;");
    auto caller = function(EOpEvaluateDependentsFunction, "evaluateDependents(", {}, seq({call}));
    auto root = seq({callee, caller});
    auto d = TVariable::create("d", dependentFloat, TSourceLoc{0, 1});
    d->setUniqueId(3);
    // Declared outside the try block, so that the half-built record can still be examined after
    // the exception.
    auto data = makeShared<KernelData>();
    try {
        data->construct({{"d", d}}, root, KernelData::CodeSourceGeneralPurpose, {});
        ADD_FAILURE() << "two arguments for one parameter";
    } catch (const Qor::InternalException& e) {
        // The pairing walks parameters and arguments side by side and checks afterwards that both
        // ended together. With two arguments and one parameter the parameters run out while the
        // second argument is left.
        EXPECT_EQ(e.text(), "(p == pLast) && (i == arguments.size())");
    }
    // The matching pair was analysed before the refusal.
    EXPECT_EQ(names(data->initializedDependents()), Lines{"d"});
}

TEST(KernelDataTrees, BrokenTreesAreInternalErrors) {
    // Returns the text of the failed condition, or "(accepted)" when the tree went through, so
    // that a failed comparison shows which of the two happened.
    auto refusal = [](const ParseTreeNodePtr& root) -> std::string {
        auto data = makeShared<KernelData>();
        try {
            data->construct({}, root, KernelData::CodeSourceMaterialKernel, {});
        } catch (const Qor::InternalException& e) {
            return e.text();
        }
        return "(accepted)";
    };
    // The root has to be a sequence of top-level nodes; a bare function node is refused.
    EXPECT_EQ(refusal(agg(EOpFunction, {})), "pRoot->getOp() == EOpSequence");
    // The called function g is neither defined in the tree nor given in the list of declared
    // functions, which is empty here, so the lookup finds nothing.
    EXPECT_EQ(refusal(seq({function(EOpFunction, "f(", {}, seq({agg(EOpFunctionCall, {}, 0, floatType(), "g(")}))})),
              "pCalledFunction");
    // A negative int constant anywhere inside a direct index is reported.
    auto v = var("v", 4, qualified(floatType(4), EvqLocal));
    auto index = ParseTreeBinary::create(EOpIndexDirect, floatType());
    index->setLeft(v);
    index->setRight(ints({-1}));
    auto data = makeShared<KernelData>();
    data->construct({}, seq({function(EOpFunction, "f(", {}, seq({index}))}), KernelData::CodeSourceMaterialKernel, {});
    EXPECT_EQ(printedDiagnostics(data->errorsAndWarnings()), Lines{"E|0: out of bound index"});
    // A record no shared pointer owns cannot hand its function records the weak reference.
    KernelData unowned;
    EXPECT_THROW(unowned.construct({}, seq({}), KernelData::CodeSourceMaterialKernel, {}), std::bad_weak_ptr);
}

// The closures over the call graph visit a function reached twice once and keep the first
// record of a name.
TEST_F(KernelDataText, TransitiveQueries) {
    // The calls form a diamond: f calls g and h, and both call setA. Along the way setA writes a,
    // and g writes b and reads a.
    const auto k = analyzeImageKernel(imageKernel(
        "dependent float a;\ndependent float b;\ninput image4 src;\noutput pixel4 dst;\n"
        "void setA() { a = 1.0; }\nvoid g() { setA(); b = a; }\nvoid h() { setA(); }\n"
        "void f() { g(); h(); }\nvoid evaluateDependents() { f(); }\n"
        "void evaluatePixel() { dst = sampleNearest(src, outCoord()) * a * b; }"));
    ASSERT_TRUE(k.kernelData) << ::testing::PrintToString(k.diagnostics);
    // The identifier of a function without parameters ends in a bare underscore.
    const auto f = k.kernelData->findFunction("f_");
    ASSERT_TRUE(f);
    FunctionData::ParameterSet set;
    f->collectDependentsAssigned(set);
    // Neither variable is assigned by f itself: a comes from setA, two calls down, and b from g.
    EXPECT_EQ(set.size(), 2u);
    // The flag decides whether the set is emptied first. With false, the reads, which are a alone,
    // are added to a and b and the size stays 2; with true the set starts afresh and holds only a.
    f->collectDependentsUsed(set, false);
    EXPECT_EQ(set.size(), 2u);
    f->collectDependentsUsed(set, true);
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ((*set.begin())->name(), "a");
    // g, called by f, writes b. h reaches setA alone, so the same question is answered with no for
    // it.
    EXPECT_TRUE(f->assignsDependent(k.kernelData->findDependent("b")));
    EXPECT_FALSE(k.kernelData->findFunction("h_")->assignsDependent(k.kernelData->findDependent("b")));
    const auto pixel = k.kernelData->findFunction("evaluatePixel");
    // This query empties the set without being told to: a, left over from the call before, is gone
    // and dst is the single entry.
    pixel->collectOutputPixelsUsed(set);
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ((*set.begin())->name(), "dst");
}

// The remembered closures answer as the collect queries do, for every function of a kernel whose
// calls meet again (one function reached along several paths) and whose names repeat.
TEST_F(KernelDataText, RememberedClosuresAnswerAsTheCollectQueries) {
    // evaluateDependents reaches h directly and through f, and setA along three paths. tinted
    // writes dst and reads b, so the queries about outputs and reads also have something to
    // collect below evaluatePixel.
    const auto k = analyzeImageKernel(imageKernel(
        "dependent float a;\ndependent float b;\ninput image4 src;\noutput pixel4 dst;\n"
        "void setA() { a = 1.0; }\nvoid g() { setA(); b = a; }\nvoid h() { setA(); }\n"
        "void f() { g(); h(); }\nvoid evaluateDependents() { f(); h(); }\n"
        "float4 tinted(float4 p) { dst = p; return p * b; }\n"
        "void evaluatePixel() { dst = tinted(sampleNearest(src, outCoord())) * a; }"));
    ASSERT_TRUE(k.kernelData) << ::testing::PrintToString(k.diagnostics);
    // One object answers for all functions of the kernel, so what it keeps from one function is in
    // place when the next is asked. A new object per function would not test that.
    FunctionClosures closures;
    using Set = FunctionData::ParameterSet;
    // The form with four iterators also compares the lengths, so a closure that stops short or
    // runs on is caught.
    const auto same = [](const Set& a, const Set& b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); };
    for (const auto& f : k.kernelData->functions()) {
        // Puts the name of the function into the message of a failure inside the loop.
        SCOPED_TRACE(f->name());
        Set set;
        f->collectDependentsAssigned(set);
        EXPECT_TRUE(same(closures.dependentsAssigned(*f), set));
        // The same set is used again for each query, and true empties it first; otherwise the
        // entries of the previous query would stay in.
        f->collectDependentsUsed(set, true);
        EXPECT_TRUE(same(closures.dependentsUsed(*f), set));
        f->collectOutputPixelsUsed(set);
        EXPECT_TRUE(same(closures.outputPixelsUsed(*f), set));
        f->collectMutablePerPixelVariablesUsed(set, true);
        EXPECT_TRUE(same(closures.mutablePerPixelVariablesUsed(*f), set));
        f->collectMutablePerPixelVariablesAssigned(set, true);
        EXPECT_TRUE(same(closures.mutablePerPixelVariablesAssigned(*f), set));
    }
    // The comparison above would also hold if both ways returned nothing, so two sizes are fixed
    // here: a and b for the dependents, and dst, written in both tinted and evaluatePixel, as a
    // single output.
    EXPECT_EQ(closures.dependentsAssigned(*k.kernelData->findFunction("evaluateDependents")).size(), 2u);
    EXPECT_EQ(closures.outputPixelsUsed(*k.kernelData->findFunction("evaluatePixel")).size(), 1u);
}

// A region function whose calls branch and meet again at every level: each function is looked at
// once, not once per path (2^40 paths here).
TEST_F(KernelDataText, ARegionFunctionOverCallsThatMeetAgainIsCheckedOncePerFunction) {
    std::string body = "dependent float d;\ninput image4 src;\noutput pixel4 dst;\nfloat f0(float x) { return x; }\n";
    // Level i adds g and h, which both call f of the level below, and an f that calls both. The
    // number of paths doubles with each level, while the number of helpers grows only by three, to
    // 121 at level 40.
    for (int i = 1; i <= 40; ++i) {
        const std::string n = std::to_string(i), p = std::to_string(i - 1);
        body += "float g" + n + "(float x) { return f" + p + "(x) + 1.0; }\nfloat h" + n + "(float x) { return f" + p +
                "(x) * 2.0; }\nfloat f" + n + "(float x) { return g" + n + "(x) + h" + n + "(x); }\n";
    }
    // needed passes d down the whole graph, but only as a value. The rule against modifying a
    // dependent in needed can be cleared only by looking at all functions below it, so the search
    // cannot stop early.
    body += "void evaluateDependents() { d = 1.0; }\n"
            "region needed(region outputRegion, imageRef inputIndex) { float s = f40(d); return outputRegion; }\n"
            "void evaluatePixel() { dst = sampleNearest(src, outCoord()) * d; }";
    const auto k = analyzeImageKernel(imageKernel(body));
    ASSERT_TRUE(k.kernelData) << ::testing::PrintToString(k.diagnostics);
    // The answer is no, so this query too has to cover the whole graph before it returns.
    EXPECT_FALSE(k.kernelData->findFunction("needed")->assignsDependent(k.kernelData->findDependent("d")));
    EXPECT_TRUE(k.kernelData->findFunction("evaluateDependents")->assignsDependent(k.kernelData->findDependent("d")));
}

TEST_F(KernelDataText, CloneRepeatsTheAnalysis) {
    // The kernel reads d without evaluateDependents and leaves g unused, so that the analysis has
    // diagnostics to repeat.
    const auto k = analyzeImageKernel(imageKernel(
        "dependent float d;\nparameter float g;\ninput image4 src;\noutput pixel4 dst;\n"
        "void evaluatePixel() { dst = sampleNearest(src, outCoord()) * d; }"));
    // The record exists although its own diagnostics contain an error, the missing
    // evaluateDependents listed below.
    ASSERT_TRUE(k.kernelData);
    k.kernelData->setName("K");
    const auto copy = k.kernelData->clone();
    EXPECT_EQ(printedDiagnostics(copy->errorsAndWarnings()), printedDiagnostics(k.kernelData->errorsAndWarnings()));
    // Written out in full, so that the comparison before cannot pass with two empty lists.
    EXPECT_EQ(printedDiagnostics(copy->errorsAndWarnings()),
              (Lines{"W|8: Dependent: d is not initialized before use", "E|0: filter requires function: evaluateDependents",
                     "W|0: global variable 'g' is declared but is not being used"}));
    // The name is not taken over; whoever clones a named kernel has to set it again.
    EXPECT_EQ(copy->name(), "");
    // The copy has a tree of its own. Since the roots differ as objects, the two trees are
    // compared through their printed form.
    EXPECT_NE(copy->pRoot(), k.kernelData->pRoot());
    std::ostringstream a, b;
    Diagnostics scratch;
    outputTree(copy->pRoot(), a, scratch);
    outputTree(k.kernelData->pRoot(), b, scratch);
    EXPECT_EQ(a.str(), b.str());
    ASSERT_EQ(copy->globals().size(), k.kernelData->globals().size());
    for (std::size_t i = 0; i < copy->globals().size(); ++i) {
        const auto& x = *copy->globals()[i];
        const auto& y = *k.kernelData->globals()[i];
        // Each variable has a new record that agrees with the old one in name, type, id and
        // qualifier. The ids have to agree because the symbols in the copied tree still refer to
        // them.
        EXPECT_NE(&x, &y);
        EXPECT_EQ(x.name(), y.name());
        EXPECT_EQ(x.type(), y.type());
        EXPECT_EQ(x.id(), y.id());
        EXPECT_EQ(x.qualifier(), y.qualifier());
    }
    EXPECT_NE(copy->functions()[0], k.kernelData->functions()[0]);
}

TEST_F(KernelDataText, ParameterListsArriveReversedAndCloneCopiesThem) {
    // The analysis sorts the globals by name, so g holds src, x, y and z, in this order.
    const auto k = analyzeImageKernel(imageKernel(
        "parameter float x;\nparameter float y;\nparameter float z;\ninput image4 src;\noutput pixel4 dst;\n"
        "void evaluatePixel() { dst = sampleNearest(src, outCoord()) * x * y * z; }"));
    ASSERT_TRUE(k.kernelData);
    const auto& g = k.kernelData->globals();
    auto rebuilt = makeShared<KernelData>();
    // This overload takes finished lists instead of a variable map. It stores the globals back to
    // front: src, x, y, z goes in and z, y, x, src comes out.
    rebuilt->construct({}, {g[0], g[1], g[2], g[3]}, {}, k.kernelData->outputs(), k.kernelData->pRoot(), "R", {});
    EXPECT_EQ(names(rebuilt->globals()), (Lines{"z", "y", "x", "src"}));
    // The records themselves are shared with the first kernel and not copied, so a change made
    // through one kernel shows in the other.
    EXPECT_EQ(rebuilt->globals()[0], g[3]);
    EXPECT_EQ(rebuilt->name(), "R");
    EXPECT_TRUE(rebuilt->errorsAndWarnings().empty());  // no checks
    const auto copy = rebuilt->clone();
    // The clone keeps the order of its source. Because construct reverses the list it is given, a
    // second reversal would show here as src, x, y, z.
    EXPECT_EQ(names(copy->globals()), (Lines{"z", "y", "x", "src"}));
    EXPECT_NE(copy->globals()[0], g[3]);
    // As with a kernel built from a variable map, the clone drops the name, here R.
    EXPECT_EQ(copy->name(), "");
}

TEST_F(KernelDataText, OtherCodeSources) {
    // General-purpose code: a dependent nothing initializes.
    auto gp = compileFrontEnd("float f(float x) { return x * 2.0; }", EShLangGeneralPurpose);
    ASSERT_EQ(gp.size(), 1u);
    // The text has no dependent, so d is made by hand and handed over in the variable map; no tree
    // node refers to it.
    auto d = TVariable::create("d", TType(EbtFloat, EvqGlobalDependent), TSourceLoc{});
    auto data = makeShared<KernelData>();
    data->construct({{"d", d}}, gp[0].parseTree(), KernelData::CodeSourceGeneralPurpose, gp[0].declaredSymbols());
    // The wording differs from that for image kernels: the message speaks of a parameter and says
    // nothing about use.
    EXPECT_EQ(printedDiagnostics(data->errorsAndWarnings()),
              Lines{"W|0: parameter 'd' is declared but is not being initialized"});

    // Material kernels get no kernel-level checks; a helper called before its definition is
    // built first.
    auto material = compileFrontEnd(
        "<languageVersion : 1.0;>\nmaterial kernel M\n{\n  input image4 tex;\n  input vertex float3 position;\n"
        "  interpolated float2 uv;\n  parameter float gloss;\n  output float4 color;\n  output float4 unused;\n"
        "  float4 shade(float4 c);\n  void evaluateVertex() { uv = position.xy; }\n"
        "  void evaluateFragment() { color = shade(sample(tex, uv)) * gloss; }\n"
        "  float4 shade(float4 c) { return c * 0.5; }\n}\n",
        EShLangMaterialKernel);
    ASSERT_EQ(material.size(), 1u);
    // The front end's own diagnostics are checked first, so that a mistake in the text is not
    // taken for a fault of the kernel data.
    ASSERT_EQ(material[0].diagnostics().size(), 0u) << ::testing::PrintToString(printedDiagnostics(material[0].diagnostics()));
    auto m = makeShared<KernelData>();
    m->construct(material[0].variableMap(), material[0].parseTree(), KernelData::CodeSourceMaterialKernel,
                 material[0].declaredSymbols());
    // The output called unused is not written and there are two outputs. In an image kernel the
    // second output alone would be an error, but a material kernel passes without a word.
    EXPECT_TRUE(m->errorsAndWarnings().empty()) << ::testing::PrintToString(printedDiagnostics(m->errorsAndWarnings()));
    EXPECT_EQ(names(m->outputs()), (Lines{"color", "unused"}));
    // Input vertexes and interpolated values have lists of their own and are kept apart from the
    // globals.
    EXPECT_EQ(names(m->inputVertexes()), Lines{"position"});
    EXPECT_EQ(names(m->interpolated()), Lines{"uv"});
    const auto fragment = m->findFunction("evaluateFragment");
    // uv is written in evaluateVertex and read in evaluateFragment; the fragment function lists it
    // as used.
    EXPECT_EQ(names(fragment->interpolatedUsed()), Lines{"uv"});
    EXPECT_EQ(names(fragment->imagesSampled()), Lines{"tex"});
    EXPECT_EQ(names(m->findFunction("evaluateVertex")->inputVertexesUsed()), Lines{"position"});
}

TEST_F(KernelDataText, FindFunctionPrefersDefinitions) {
    // lift is declared and later defined, other is declared only. Both appear as declarations in
    // the text, but just one of them lacks a body.
    auto records = compileFrontEnd(
        "<languageVersion : 1.0;>\nvertex kernel V\n{\n  input vertex float4 position;\n  output float4 clip;\n"
        "  float4 lift(float4 p);\n  float4 other(float x);\n"
        "  void evaluateVertex() { clip = lift(position); }\n  float4 lift(float4 p) { return p; }\n}\n",
        EShLangVertexKernel);
    ASSERT_EQ(records.size(), 1u);
    ASSERT_TRUE(records[0].diagnostics().empty()) << ::testing::PrintToString(printedDiagnostics(records[0].diagnostics()));
    auto v = makeShared<KernelData>();
    v->construct(records[0].variableMap(), records[0].parseTree(), KernelData::CodeSourceVertexKernel,
                 records[0].declaredSymbols());
    // The declared-only function is a declaration record; the defined one a definition record.
    ASSERT_EQ(v->functionDataDeclarations().size(), 1u);
    // lift is absent here because it has a definition.
    EXPECT_EQ(v->functionDataDeclarations()[0]->identifier(), "other_f1_");
    // Without a definition the lookup falls back to the declaration, under the plain name as well
    // as under the full identifier.
    EXPECT_EQ(v->findFunction("other"), v->functionDataDeclarations()[0]);
    EXPECT_EQ(v->findFunction("other_f1_"), v->functionDataDeclarations()[0]);
    // For lift the record found belongs to the definition, since the list of declarations holds
    // other alone.
    EXPECT_EQ(v->findFunction("lift")->identifier(), "lift_vf4_");
    // The float4 output of this vertex kernel is filed as the clip-space position, and the use by
    // evaluateVertex is recorded in the matching list.
    EXPECT_EQ(names(v->outputClipSpacePosition()), Lines{"clip"});
    EXPECT_EQ(names(v->findFunction("evaluateVertex")->outputClipSpacePositionsUsed()), Lines{"clip"});
}

}  // namespace
}  // namespace Qor::Kernforge::test
