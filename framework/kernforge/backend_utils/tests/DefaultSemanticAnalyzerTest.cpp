/*
 * Pins down which diagnostics the semantic analyzer gives, in what order and on which line, and
 * whether the kernel passes. The analyzer does its work in its constructor, so a test constructs
 * one and then reads the diagnostic list and passed(). Hand-built trees in a table exercise one
 * rule group each, kernel texts go through the front end and the splitter first, and malformed
 * trees must end in an internal error. Diagnostics are compared as whole lists of strings, so a
 * missing, extra or reordered one fails the test.
 */
#include "framework/kernforge/backend_utils/DefaultSemanticAnalyzer.h"

#include <gtest/gtest.h>

#include <functional>

#include "framework/kernforge/backend_utils/ParseTreeSplitter.h"
#include "framework/kernforge/backend_utils/tests/AnalysisTrees.h"
#include "framework/kernforge/backend_utils/tests/KernelTextFixture.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge::test {
namespace {

using Lines = std::vector<std::string>;

// "id:line text" of each diagnostic (all are errors).
Lines located(const Diagnostics& diagnostics) {
    Lines out;
    for (const auto& d : diagnostics) {
        // The kind is checked here because the string leaves it out; a warning would otherwise
        // look like an error.
        EXPECT_EQ(d.kind, kInfoError);
        out.push_back(std::to_string(d.id) + ":" + std::to_string(d.line) + " " + d.text);
    }
    return out;
}

const TType kFloat4 = floatType(4);
TType parameter(TType t) { return qualified(t, EvqGlobalParameter); }
TType dependent(TType t) { return qualified(t, EvqGlobalDependent); }
TType local(TType t) { return qualified(t, EvqLocal); }
TType regionType() { return TType(EbtRegion, EvqLocal); }
TType inputImage() { return qualified(imageType(4), EvqGlobalInputImage); }

// Makes a new node with id 1 on each call; the symbols the cases declare themselves use other ids.
std::shared_ptr<ParseTreeSymbol> dst() { return var("dst", 1, qualified(kFloat4, EvqGlobalOutputPixel)); }

// evaluatePixel with the statements as its body, plus further functions after it.
ParseTreeNodePtr kernelTree(std::vector<ParseTreeNodePtr> statements, std::vector<ParseTreeNodePtr> more = {}) {
    std::vector<ParseTreeNodePtr> functions{
        function(EOpKernelFunction, "evaluatePixel(", {}, seq(std::move(statements), 2), 2)};
    for (auto& f : more) functions.push_back(f);
    return seq(std::move(functions));
}

// The passed flag is stated apart from the diagnostics because one does not follow from the other:
// an error can be reported while the kernel still passes.
struct AnalyzerCase {
    const char* name;
    std::function<ParseTreeNodePtr()> tree;
    Lines diagnostics;
    bool passed;
};

std::ostream& operator<<(std::ostream& os, const AnalyzerCase& c) { return os << c.name; }

// Trees are given as functions, so the nodes are built inside the running test and not during
// static initialization.
const AnalyzerCase kCases[] = {
    {"ParameterArraysOfFloatAndFloat4UpTo4096",
     [] {
         // The limit is inclusive: a with 4096 elements draws nothing, b with 4097 is refused. The
         // float3 array c breaks both the type and the size rule but gets the type diagnostic
         // alone.
         auto a = var("a", 10, parameter(arrayOf(floatType(), 4096)));
         auto b = var("b", 11, parameter(arrayOf(floatType(), 4097)));
         auto c = var("c", 12, parameter(arrayOf(floatType(3), 5000)));
         auto d = var("d", 13, dependent(arrayOf(kFloat4, 4097)));
         auto e = var("e", 9, dependent(arrayOf(intType(), 2)));
         // Diagnostics are expected at 7:0, so the 30 does not reach them. Their order is
         // parameters b and c, then dependents e and d: within each group the lower id comes
         // first, although d is the first of them in the tree.
         for (auto s : {a, b, c, d, e}) s->setSourceLoc(TSourceLoc{7, 30});
         return kernelTree({assign(dst(), d), a, b, c, e});
     },
     {"7:0 maximum parameter/dependent array size is 4096",
      "7:0 only float or float4 type for parameter/dependent array is supported",
      "7:0 only float or float4 type for parameter/dependent array is supported",
      "7:0 maximum parameter/dependent array size is 4096"},
     false},
    {"ImageArrayInputs",
     [] {
         // Only the input is refused. The output array of the same length draws no diagnostic.
         auto src = var("src", 5, arrayOf(inputImage(), 2), 6);
         auto out = var("out", 6, qualified(arrayOf(kFloat4, 2), EvqGlobalOutputPixel), 7);
         return kernelTree({src, out});
     },
     {"0:6 'src' : image array inputs not allowed"},
     false},
    {"TwoKernelFunctions",
     [] {
         // Two definitions give the same message as none at all, once and without a line.
         return seq({function(EOpKernelFunction, "evaluatePixel(", {}, seq({}, 2), 2),
                     function(EOpKernelFunction, "evaluatePixel(", {}, seq({}, 3), 3)});
     },
     {"0:0 evaluatePixel function must be defined"},
     false},
    {"WritesToParametersAndDependents",
     [] {
         // An indexed element counts as a write to its array, and a compound assignment as a write
         // like a plain one. The final assignment to dst shows that the output may be written.
         auto p = var("p", 2, parameter(floatType()));
         auto a = var("a", 3, parameter(arrayOf(floatType(), 4)));
         auto d = var("d", 4, dependent(floatType()));
         return kernelTree({assign(p, floats({1}), 3),
                            assign(bin(EOpIndexDirect, a, ints({1}), 4), floats({2}), 4),
                            assign(d, floats({2}), 5, EOpAddAssign), assign(dst(), floats({0, 0, 0, 0}), 6)});
     },
     {"0:3 can't modify a parameter or dependent", "0:4 can't modify a parameter or dependent",
      "0:5 can't modify a parameter or dependent"},
     false},
    {"WritesToArraysImagesAndRegions",
     [] {
         // A whole array and one of its elements have different messages. The region assignment is
         // refused for using the type at all, and only once although r stands on both sides.
         auto g = var("g", 2, qualified(arrayOf(floatType(), 4), EvqGlobalInternal));
         auto img = var("img", 3, inputImage());
         auto r = var("r", 4, regionType());
         return kernelTree({assign(g, g, 3), assign(img, img, 4), assign(r, r, 5),
                            assign(bin(EOpIndexDirect, g, ints({1}), 6), floats({1}), 6)});
     },
     {"0:3 can't modify a float array", "0:4 can't modify an image",
      "0:5 region type may not be used in image functions", "0:6 can't modify a float array element"},
     false},
    {"NestedWriteSwizzlesAreReportedButPass",
     [] {
         // The list holds errors, yet passed is expected to be true. A caller that must stop on
         // errors therefore has to count them and not rely on passed() alone.
         auto v = var("v", 2, local(kFloat4));
         auto w = var("w", 3, local(kFloat4));
         auto table = var("table", 4, qualified(arrayOf(kFloat4, 4), EvqGlobalInternal));
         return kernelTree({
             assign(swz(swz(v, {0, 1, 2}, 3), {0, 1}, 3), floats({1, 1}), 3),
             // A swizzle in an index inside a swizzled target is written through too.
             assign(swz(bin(EOpIndexIndirect, table, un(EOpConvFloatToInt, swz(w, {0}, 4), 4, intType()), 4, kFloat4),
                        {0, 1}, 4),
                    floats({1, 1}), 4),
             // A swizzle on the value side is not written.
             assign(swz(v, {0, 1}), swz(w, {1, 0}), 5),
         });
     },
     {"0:3 cannot do a write swizzle within a write swizzle",
      "0:4 cannot do a write swizzle within a write swizzle"},
     true},
    {"LocalArrayEndsTheBodysChecks",
     [] {
         auto p = var("p", 2, parameter(floatType()));
         auto local1 = var("x", 20, local(arrayOf(floatType(), 3)));
         auto image = var("im", 19, local(imageType(4)));
         auto helper = function(EOpFunction, "f(", {},
                                seq({image, local1, assign(p, floats({1}), 9)}, 8), 8);
         auto imageOnly = function(EOpFunction, "g(", {}, seq({image, assign(p, floats({1}), 12)}, 11), 11);
         return kernelTree({assign(dst(), floats({0, 0, 0, 0}), 3)}, {helper, imageOnly});
     },
     {"0:8 image may only be passed as function parameter",
      "0:8 no local arrays allowed (only parameter arrays of floats are allowed)",
      "0:11 image may only be passed as function parameter", "0:12 can't modify a parameter or dependent"},
     false},
    {"RegionsInImageFunctions",
     [] {
         // The region diagnostic comes before those of the operands, and r as an operand adds no
         // second one.
         auto p = var("p", 2, parameter(floatType()));
         auto r = var("r", 3, regionType());
         return kernelTree({
             // The operands of a region call are examined; a bounds operand is not.
             agg(EOpUnion, {r, assign(p, floats({1}), 3)}, 3, regionType()),
             un(EOpBounds, assign(p, floats({1}), 4), 4, floatType(4)),
             agg(EOpConstructRegion, {floats({0, 0, 1, 1})}, 5, regionType()),
         });
     },
     {"0:3 region type may not be used in image functions", "0:3 can't modify a parameter or dependent",
      "0:4 region type may not be used in image functions", "0:5 region type may not be used in image functions"},
     false},
    {"UserFunctionReturningAnImageIsNotExamined",
     [] {
         auto p = var("p", 2, parameter(floatType()));
         auto f = function(EOpFunction, "f(", {}, seq({assign(p, floats({1}), 9)}, 8), 8, imageType(4));
         return kernelTree({}, {f});
     },
     {"0:8 image type may only be passed as function parameter"},
     false},
    {"SamplingExaminesOnlyTheCoordinate",
     [] {
         auto p = var("p", 2, parameter(floatType(2)));
         return kernelTree({agg(EOpSampleNearest,
                                {assign(p, floats({1, 1}), 3), assign(p, floats({2, 2}), 4)}, 3, kFloat4)});
     },
     {"0:4 can't modify a parameter or dependent"},
     false},
    {"StatementsLoopsAndSelectionsAreWalked",
     [] {
         auto p = var("p", 2, parameter(floatType()));
         auto b = var("b", 3, local(boolType()));
         // Gives each position in the tree its own line, so the expected list reads as the path of
         // the walk. Loop bodies come before the rest: 8 before the terminal expression at 9, and
         // 10 before the condition at 11. The closing break adds nothing.
         auto write = [&](int line) { return assign(p, floats({1}), line); };
         auto ifStatement = ParseTreeSelection::create(b, seq({write(3)}), write(4));
         auto choose = ParseTreeSelection::create(b, write(5), write(6), floatType());
         auto forLoop = ParseTreeLoop::create(seq({write(8)}), b, write(9), true);
         auto doLoop = ParseTreeLoop::create(seq({write(10)}), bin(EOpLessThan, write(11), p, 11, boolType()),
                                             nullptr, false);
         return kernelTree({ifStatement, choose, forLoop, doLoop, ParseTreeBranch::create(EOpBreak, nullptr)});
     },
     {"0:3 can't modify a parameter or dependent", "0:4 can't modify a parameter or dependent",
      "0:5 can't modify a parameter or dependent", "0:6 can't modify a parameter or dependent",
      "0:8 can't modify a parameter or dependent", "0:9 can't modify a parameter or dependent",
      "0:10 can't modify a parameter or dependent", "0:11 can't modify a parameter or dependent"},
     false},
};

class DefaultSemanticAnalyzerTable : public ::testing::TestWithParam<AnalyzerCase> {};

TEST_P(DefaultSemanticAnalyzerTable, GivesExactlyItsDiagnostics) {
    const AnalyzerCase& c = GetParam();
    Diagnostics diagnostics;
    // No per-frame tree is supplied, which the analyzer accepts; the same holds for a kernel text
    // without per-frame functions only as far as the splitter provides one.
    DefaultSemanticAnalyzer analyzer("K", &diagnostics, c.tree(), nullptr);
    EXPECT_EQ(located(diagnostics), c.diagnostics);
    EXPECT_EQ(analyzer.passed(), c.passed);
}

// GoogleTest needs these names to be unique and made of letters, digits or underscores, so new
// cases must be named accordingly.
INSTANTIATE_TEST_SUITE_P(Kernels, DefaultSemanticAnalyzerTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Kernel texts through the front end, the splitter and the analyzer, as the image front end
// runs them.
class DefaultSemanticAnalyzerText : public KernelTextFixture {
protected:
    Lines analyze(const std::string& declarationsAndFunctions, bool& passed) {
        const ParseTreeNodePtr root = compileKernel(
            "<languageVersion : 1.0;>\nkernel K\n{\n" + declarationsAndFunctions + "\n}\n");
        // Without a tree, passed keeps its old value; the marker string makes the comparison of
        // diagnostics fail instead.
        if (!root) return {"(no tree)"};
        ParseTreeSplitter split(root);
        Diagnostics diagnostics;
        DefaultSemanticAnalyzer analyzer("K", &diagnostics, split.pPerPixelFunctionsParseTree(),
                                         split.pPerFrameFunctionsParseTree());
        passed = analyzer.passed();
        return located(diagnostics);
    }
};

TEST_F(DefaultSemanticAnalyzerText, KernelsTheFrontEndAccepts) {
    bool passed = false;
    EXPECT_EQ(analyze("output pixel4 dst;\nfloat g(float x) { return x * 2.0; }", passed),
              Lines{"0:0 evaluatePixel function must be defined"});
    EXPECT_FALSE(passed);

    EXPECT_EQ(analyze("output pixel4 dst;\nvoid evaluatePixel()\n{\nfloat4 v = float4(0.0);\n"
                      "v.xyz.xy = float2(1.0);\ndst = v;\n}",
                      passed),
              Lines{"0:8 cannot do a write swizzle within a write swizzle"});
    EXPECT_TRUE(passed);

    // isEmpty is reported, and its operand (everywhere) is not examined.
    EXPECT_EQ(analyze("input image4 src;\noutput pixel4 dst;\nvoid evaluatePixel()\n{\n"
                      "float4 v = sampleNearest(src, outCoord());\nbool e = isEmpty(everywhere());\ndst = v;\n}",
                      passed),
              Lines{"0:9 region type may not be used in image functions"});
    // Unlike the nested write swizzle, a region in an image function also makes the kernel fail.
    EXPECT_FALSE(passed);

    // A region function of the per-frame part is not examined; neither is an unused helper.
    EXPECT_EQ(analyze("input image4 src;\noutput pixel4 dst;\nregion needed(region r, imageRef i) { return r; }\n"
                      "region unused(region r) { return union(r, r); }\n"
                      "void evaluatePixel() { dst = sample(src, outCoord()); }",
                      passed),
              Lines{});
    EXPECT_TRUE(passed);
}

// Trees the front end never builds are broken invariants; diagnostics found before stay.
TEST(DefaultSemanticAnalyzerInvariants, BrokenTreesRaiseInternalErrors) {
    struct Case {
        const char* text;
        std::function<ParseTreeNodePtr()> tree;
    };
    // The texts are those of the analyzer's own checks, so they change together with its
    // conditions. The loop case has a terminal expression on a loop that tests last; the table
    // above shows one accepted on a loop that tests first. The kernel function without children is
    // built with agg because function() always adds a parameter list.
    const Case cases[] = {
        {"root != 0", [] { return nullptr; }},
        {"node->getOp() == EOpSequence", [] { return agg(EOpFunction, {}); }},
        {"!inKernelFunc_", [] { return kernelTree({ParseTreeBranch::create(EOpReturn, floats({1}))}); }},
        {"terminal == 0",
         [] { return kernelTree({ParseTreeLoop::create(seq({}), bools({true}), floats({1}), false)}); }},
        {"false", [] { return kernelTree({agg(EOpConstructStruct, {floats({1})})}); }},
        {"false", [] { return kernelTree({ParseTreeBranch::create(EOpDiscard, nullptr)}); }},
        {"paramsAndBodySize == 1 || paramsAndBodySize == 2",
         [] { return seq({agg(EOpKernelFunction, {}, 0, TType(EbtVoid), "evaluatePixel(")}); }},
        {"qual == EvqFunctionParameterIn",
         [] { return kernelTree({}, {function(EOpFunction, "f(", {var("x", 4, local(floatType()))}, nullptr)}); }},
    };
    for (const Case& c : cases) {
        Diagnostics diagnostics;
        try {
            DefaultSemanticAnalyzer analyzer("K", &diagnostics, c.tree(), nullptr);
            // Reached only when the constructor returns normally, which means that the broken tree
            // went unnoticed.
            ADD_FAILURE() << c.text;
        } catch (const Qor::InternalException& e) {
            EXPECT_EQ(e.text(), c.text);
        }
    }
}

}  // namespace
}  // namespace Qor::Kernforge::test
