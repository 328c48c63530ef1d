// Kernel concatenation on kernels compiled from text: the merged and prepended trees read back
// through the parse-tree dump, the interfaces and kernel data of the results, the name maps of
// pairs and lists, the diagnostics of canBeConcatenated and every refusal with its text.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "framework/kernforge/Concatenation.h"
#include "framework/kernforge/ConcatenateUtils.h"
#include "framework/kernforge/Kernel.h"
#include "framework/kernforge/KernelConcatenation.h"
#include "framework/kernforge/KernelFrontEndCompiler.h"
#include "framework/kernforge/parse_tree/ParseTreeUtils.h"
#include "framework/kernforge/parser/ParseTreeDump.h"
#include "framework/kernforge/tests/FrontEndTestSupport.h"

namespace Qor::Kernforge {
namespace {

// Tests that compile kernel text need the libraries running and so use this fixture; the plain
// tests at the end work on nodes and flags made by hand and do without it.
class KernelConcatenationTest : public fetest::InitializedLibraryTest {};

const char* const kIn4 = "input image4 src;\noutput pixel4 dst;\n";

// A pointwise gain whose parameter bears the given name.
std::string gainBody(const std::string& parameter) {
    // kIn4 is a plain pointer; it has to become a std::string before + can join it to a literal.
    return std::string(kIn4) + "parameter float " + parameter + ";\n" +
           "void evaluatePixel() { dst = sampleNearest(src, outCoord()) * " + parameter + "; }";
}
const std::string kCopyBody = std::string(kIn4) + "void evaluatePixel() { dst = sampleNearest(src, outCoord()); }";
// Reads a neighbour: not pointwise.
const std::string kOffsetBody =
    std::string(kIn4) + "void evaluatePixel() { dst = sampleNearest(src, outCoord() + float2(1.0, 0.0)); }";
const std::string kDependentsBody =
    std::string(kIn4) +
    "parameter float amount;\ndependent float twice;\n"
    "void evaluateDependents() { twice = amount * 2.0; }\n"
    "float f(float x) { return x * twice; }\n"
    "void evaluatePixel() { float4 p = sampleNearest(src, outCoord()); dst = p * f(1.0); }";
// Declares amount like kDependentsBody, so merging the two has a clash to resolve, and reads that
// parameter in evaluatePixel as well as in evaluateDependents.
const std::string kOtherDependentsBody =
    std::string(kIn4) +
    "parameter float amount;\ndependent float scale;\n"
    "void evaluateDependents() { scale = amount + 1.0; }\n"
    "float g(float x) { return x + scale; }\n"
    "void evaluatePixel() { dst = sampleNearest(src, outCoord()) * g(amount); }";
// Fits no four-channel kernel, neither before it nor after it, and prepending refuses it as well.
const std::string kThreeChannelBody =
    "input image3 src;\noutput pixel3 dst;\nvoid evaluatePixel() { dst = sampleNearest(src, outCoord()); }";
// Has an output but no input image, so there is no sampling call that a merge or a prepended
// operation could replace.
const std::string kGeneratorBody = "output pixel4 dst;\nparameter float4 c;\nvoid evaluatePixel() { dst = c; }";

// Returns a new kernel on each call, so a test may spoil one without touching another. When the
// text does not give exactly one valid kernel, it records a failure and returns null, which is why
// tests follow up with ASSERT_TRUE.
std::shared_ptr<Kernel> compile(const std::string& body, const std::string& name = "K") {
    auto kernels = KernelFrontEndCompiler(fetest::imageKernelText(name, body), nullptr, {}).kernels();
    if (kernels.size() != 1 || !kernels[0]->isValid()) {
        // ADD_FAILURE lets the function go on and return a value; an ASSERT macro needs a function
        // that returns void. With no kernel at all there is nothing to index, hence the separate
        // text.
        ADD_FAILURE() << "front end: "
                      << (kernels.empty() ? std::string("no kernel")
                                          : ::testing::PrintToString(fetest::printed(kernels[0]->errorsAndWarnings())));
        return nullptr;
    }
    return kernels[0];
}

std::shared_ptr<Kernel> invalid(const std::string& body) {
    auto k = compile(body);
    // The body itself compiles; the appended error alone is what makes the kernel invalid.
    k->appendErrorWarning(ErrorWarningInfo(0, 1, "broken", kInfoError));
    return k;
}

// The tree as text, which lets a test compare a kernel before and after an operation. Nodes
// without a source line print as 0:?, as the nodes built for a prepended operation do. The
// diagnostics object is there because outputTree takes one; its content is dropped.
std::string dump(const ParseTreeNodePtr& root) {
    std::ostringstream text;
    Diagnostics scratch;
    outputTree(root, text, scratch);
    return text.str();
}

// "file|text" of the InternalException f throws; empty when it throws none.
template <class F>
std::string refusal(F&& f) {
    // Only InternalException is caught; another exception leaves the function and fails the test.
    // Since a call that throws nothing gives an empty string, a comparison with a full text fails
    // in that case too.
    try {
        f();
    } catch (const InternalException& e) {
        return e.file() + "|" + e.text();
    }
    return "";
}

// The children of the root in tree order, so a test can also check where a merge put each
// function. The elements are used as aggregates without a check, so this is for roots that hold
// nothing but functions.
std::vector<std::shared_ptr<ParseTreeAggregate>> functions(const std::shared_ptr<Kernel>& k) {
    std::vector<std::shared_ptr<ParseTreeAggregate>> out;
    for (const auto& n : getAsAggregate(k->pRoot())->getSequence()) out.push_back(getAsAggregate(n));
    return out;
}

// Keeps the tree order. The operator tells evaluatePixel, evaluateDependents and plain helpers
// apart, which is how a test sees that a merge has turned an entry function into a plain one.
std::vector<std::shared_ptr<ParseTreeAggregate>> functionsOf(const std::shared_ptr<Kernel>& k, BasicOperator op) {
    std::vector<std::shared_ptr<ParseTreeAggregate>> out;
    for (const auto& f : functions(k))
        if (f->getOp() == op) out.push_back(f);
    return out;
}

// A function has two children, its parameters and then the sequence of its statements; hence index
// 1.
std::vector<ParseTreeNodePtr> bodyOf(const std::shared_ptr<ParseTreeAggregate>& f) {
    return getAsAggregate(f->getSequence().at(1))->getSequence();
}

std::vector<std::string> names(const KernelData::ParameterList& list) {
    std::vector<std::string> out;
    for (const auto& p : list) out.push_back(p->name());
    // Sorted so that tests do not depend on the order in which the kernel data holds its
    // parameters.
    std::sort(out.begin(), out.end());
    return out;
}

template <class Map>
std::vector<std::string> keys(const Map& map) {
    // Not sorted here: the expected lists are in name order because the maps are walked in that
    // order.
    std::vector<std::string> out;
    for (const auto& entry : map) out.push_back(entry.first);
    return out;
}

// Every symbol under a node.
struct Symbols : ParseTreeTraverser {
    explicit Symbols(const ParseTreeNodePtr& root) {
        // The callback receives the base traverser only; the cast back is valid because traverse
        // is given this object. A symbol is added each time it occurs, so a variable used twice is
        // listed twice.
        visitSymbol = [](std::shared_ptr<ParseTreeSymbol> s, ParseTreeTraverser* t) { static_cast<Symbols*>(t)->all.push_back(s); };
        root->traverse(this);
    }
    // A plain data member, so that Symbols(root).all can stand directly in a range-based for: the
    // loop then keeps the temporary alive. With an accessor returning a reference, the temporary
    // would be gone before the first round in language versions before C++23.
    std::vector<std::shared_ptr<ParseTreeSymbol>> all;
};

// ---- merging two kernels ----------------------------------------------------------------------

TEST_F(KernelConcatenationTest, TwoKernelsWithoutDependentsMergeIntoOneEvaluatePixel) {
    // Both kernels name their parameter amount, so the result is only right if the two are kept
    // apart.
    auto k1 = compile(gainBody("amount")), k2 = compile(gainBody("amount"));
    ASSERT_TRUE(k1 && k2);
    const std::string before1 = dump(k1->pRoot()), before2 = dump(k2->pRoot());
    const KernelConcatenation merged(k1, k2);
    const auto& k = merged.pKernel();
    ASSERT_TRUE(k && k->isValid());
    // The first kernel's evaluatePixel becomes the plain function evaluatePixel_1 and writes
    // _concatenateVar where it wrote dst. The second one stays the kernel function: it calls
    // evaluatePixel_1 and then reads _concatenateVar where it sampled src. The call has to come
    // first, as it sets the variable.
    EXPECT_EQ(dump(k->pRoot()),
              "0:?   Sequence\n"
              "0:   8  Function Definition: evaluatePixel_1( (void)\n"
              "0:   8    Function Parameters: \n"
              "0:   8    Sequence\n"
              "0:   8      move second child to first child (4-component vector of float)\n"
              "0:   8        '_concatenateVar' (4-component vector of float)\n"
              "0:   8        vector-scale (4-component vector of float)\n"
              "0:   8          sampleNearest (4-component vector of float)\n"
              "0:   8            'src' (input image sampler of 4-component vector of float)\n"
              "0:   8            outCoord (2-component vector of float)\n"
              "0:   8          'amount_1' (global parameter float)\n"
              "0:   8  Kernel Function Definition: evaluatePixel( (void)\n"
              "0:   8    Function Parameters: \n"
              "0:?       Sequence\n"
              "0:?         Function Call: evaluatePixel_1( (void)\n"
              "0:   8      move second child to first child (4-component vector of float)\n"
              "0:   8        'dst' (output pixel 4-component vector of float)\n"
              "0:   8        vector-scale (4-component vector of float)\n"
              "0:   8          '_concatenateVar' (4-component vector of float)\n"
              "0:   8          'amount_2' (global parameter float)\n");
    EXPECT_TRUE(functionsOf(k, EOpEvaluateDependentsFunction).empty());

    const KernelInterface& ki = k->kernelInterface();
    EXPECT_EQ(ki.name(), "_concatenatedKernel");
    EXPECT_EQ(keys(ki.parameterMap()), (std::vector<std::string>{"amount_1", "amount_2"}));
    EXPECT_EQ(ki.parameterMap().at("amount_2").name(), "amount_2");
    // The ordered list is empty here although parameterMap holds both names, so code that needs
    // every parameter of such a kernel must go through the map.
    EXPECT_TRUE(ki.orderedParameters().empty()) << "both kernels declare parameters";
    EXPECT_TRUE(ki.parameters().empty());
    EXPECT_EQ(keys(ki.perPixelFunctionsParameterMap()), (std::vector<std::string>{"amount_1", "amount_2"}));
    ASSERT_EQ(merged.nameMaps().size(), 2u);
    // One map per source kernel, from the name in its text to the name in the merged kernel. A
    // caller needs them to set values, since amount alone no longer exists.
    EXPECT_EQ(merged.nameMaps()[0], (KernelConcatenation::NameMap{{"amount", "amount_1"}}));
    EXPECT_EQ(merged.nameMaps()[1], (KernelConcatenation::NameMap{{"amount", "amount_2"}}));
    // The linking variable is recorded among the per-pixel mutables; it is not in the parameter
    // map checked above, so it is nothing a caller has to set.
    EXPECT_EQ(names(k->pKernelData()->internalMutablePerPixelVariables()), (std::vector<std::string>{"_concatenateVar"}));
    EXPECT_EQ(k->pKernelData()->internalMutablePerPixelVariables()[0]->qualifier(), EvqGlobalInternal);

    // The caller's kernels are untouched.
    EXPECT_EQ(dump(k1->pRoot()), before1);
    EXPECT_EQ(dump(k2->pRoot()), before2);
    EXPECT_EQ(k1->kernelInterface().name(), "K");
}

TEST_F(KernelConcatenationTest, ImagesComeFromTheFirstKernelAndTheOutputFromTheSecond) {
    // Two input images, and outputs with different names in the two kernels, so that the names in
    // the merged interface tell which kernel each image came from.
    auto k1 = compile("input image4 a;\ninput image4 b;\noutput pixel4 first;\nparameter float amount;\n"
                      "void evaluatePixel() { first = sampleNearest(a, outCoord()) * amount + sampleNearest(b, outCoord()); }");
    auto k2 = compile("input image4 src;\noutput pixel4 second;\nparameter float scale;\n"
                      "void evaluatePixel() { second = sampleNearest(src, outCoord()) * scale; }");
    ASSERT_TRUE(k1 && k2);
    const KernelConcatenation merged(k1, k2);
    const auto& k = merged.pKernel();
    const KernelInterface& ki = k->kernelInterface();
    EXPECT_EQ(keys(ki.inputMap()), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(ki.orderedImageParameters(), k1->kernelInterface().orderedImageParameters());
    EXPECT_EQ(keys(ki.outputMap()), (std::vector<std::string>{"second"}));
    EXPECT_EQ(ki.outputMap().at("second").nChannels(), 4);
    // Images keep their names; the second kernel's image is gone; other globals are suffixed.
    EXPECT_EQ(names(k->pKernelData()->globals()), (std::vector<std::string>{"a", "amount_1", "b", "scale_2"}));
    EXPECT_EQ(names(k->pKernelData()->outputs()), (std::vector<std::string>{"second"}));

    // Every symbol id of the second kernel lies above every id of the first.
    const int32_t largestOfFirst = VariableIdTraverser(k1->pRoot()).variableId();
    const auto evaluatePixel = functionsOf(k, EOpKernelFunction).at(0);
    int32_t counted = 0;
    // The merged kernel function holds the second kernel's statements behind the call.
    // _concatenateVar is left out, as it comes from the merge and not from the second kernel's
    // text.
    for (const auto& statement : bodyOf(evaluatePixel))
        for (const auto& s : Symbols(statement).all)
            if (s->getName() != "_concatenateVar") {
                EXPECT_GT(s->getId(), largestOfFirst) << s->getName();
                ++counted;
            }
    // Keeps the loop from passing without having compared anything.
    EXPECT_GE(counted, 2) << "second and scale_2";
    // Checks the exact shift, which the greater-than test in the loop leaves open.
    EXPECT_EQ(k->pKernelData()->findOutput("second")->id(),
              k2->pKernelData()->findOutput("second")->id() + largestOfFirst);
}

TEST_F(KernelConcatenationTest, OnlyTheFirstKernelHasDependents) {
    auto k1 = compile(kDependentsBody), k2 = compile(gainBody("gain"));
    ASSERT_TRUE(k1 && k2);
    const KernelConcatenation merged(k1, k2);
    const auto& k = merged.pKernel();
    const auto deps = functionsOf(k, EOpEvaluateDependentsFunction);
    // With a single evaluateDependents there is no clash, so the function keeps its plain name and
    // its kind; what it touches is renamed, and it computes twice_1 from amount_1.
    ASSERT_EQ(deps.size(), 1u);
    EXPECT_EQ(deps[0]->getName(), "evaluateDependents(");
    EXPECT_EQ(dump(deps[0]),
              "0:   9Evaluate Dependents Function Definition: evaluateDependents( (void)\n"
              "0:   9  Function Parameters: \n"
              "0:   9  Sequence\n"
              "0:   9    move second child to first child (float)\n"
              "0:   9      'twice_1' (global dependent float)\n"
              "0:   9      component-wise multiply (float)\n"
              "0:   9        'amount_1' (global parameter float)\n"
              "0:   9        2 (const float)\n");
    EXPECT_EQ(keys(k->kernelInterface().dependentMap()), (std::vector<std::string>{"twice_1"}));
    EXPECT_EQ(names(k->pKernelData()->dependents()), (std::vector<std::string>{"twice_1"}));
    // The helper f became f_1 and so did its call.
    std::vector<std::string> plain;
    for (const auto& f : functionsOf(k, EOpFunction)) plain.push_back(f->getName());
    // The suffix goes before the parameter codes: "f(f1;" turns into "f_1(f1;". The first kernel's
    // evaluatePixel counts as a plain function after the merge.
    EXPECT_EQ(plain, (std::vector<std::string>{"f_1(f1;", "evaluatePixel_1("}));
}

TEST_F(KernelConcatenationTest, BothKernelsWithDependentsRunTheFirstKernelsFirst) {
    auto k1 = compile(kDependentsBody), k2 = compile(kOtherDependentsBody);
    ASSERT_TRUE(k1 && k2);
    const KernelConcatenation merged(k1, k2);
    const auto& k = merged.pKernel();
    std::vector<std::string> order;
    // The first kernel's functions come before those of the second. Its evaluateDependents is now
    // the plain evaluateDependents_1, so the merged kernel still has a single function of that
    // kind.
    for (const auto& f : functions(k)) order.push_back(f->getName());
    EXPECT_EQ(order, (std::vector<std::string>{"f_1(f1;", "evaluateDependents_1(", "evaluatePixel_1(", "g_2(f1;",
                                               "evaluateDependents(", "evaluatePixel("}));
    // The call stands before the second kernel's own statement, so twice_1 is set before scale_2
    // is computed.
    EXPECT_EQ(dump(functionsOf(k, EOpEvaluateDependentsFunction).at(0)),
              "0:   9Evaluate Dependents Function Definition: evaluateDependents( (void)\n"
              "0:   9  Function Parameters: \n"
              "0:   9  Sequence\n"
              "0:?       Function Call: evaluateDependents_1( (void)\n"
              "0:   9    move second child to first child (float)\n"
              "0:   9      'scale_2' (global dependent float)\n"
              "0:   9      add (float)\n"
              "0:   9        'amount_2' (global parameter float)\n"
              "0:   9        1 (const float)\n");
    EXPECT_EQ(keys(k->kernelInterface().dependentMap()), (std::vector<std::string>{"scale_2", "twice_1"}));
    // The maps list parameters only: twice became twice_1 and scale became scale_2, but neither
    // has an entry.
    EXPECT_EQ(merged.nameMaps()[0], (KernelConcatenation::NameMap{{"amount", "amount_1"}}));
    EXPECT_EQ(merged.nameMaps()[1], (KernelConcatenation::NameMap{{"amount", "amount_2"}}));
}

TEST_F(KernelConcatenationTest, MergingRefusesWhatItCannotJoin) {
    auto gain = compile(gainBody("gain"));
    auto offset = compile(kOffsetBody);
    auto generator = compile(kGeneratorBody);
    ASSERT_TRUE(gain && offset && generator);
    // A merge hands the second kernel one value, the first kernel's result at the current pixel. A
    // kernel that samples one pixel to the right would need a value that is not there.
    EXPECT_EQ(refusal([&] { KernelConcatenation(gain, offset); }), "KernelConcatenation|pK2->pKernelData()->pointWise()");
    // A kernel without an input image has no pixel to receive.
    EXPECT_NE(refusal([&] { KernelConcatenation(gain, generator); }), "");
    // An invalid kernel is refused by a check whose file is Kernel, so the part before the bar
    // differs from the refusal for a kernel that is not pointwise.
    EXPECT_EQ(refusal([&] { KernelConcatenation(invalid(kCopyBody), gain); }), "Kernel|isValid()");
}

TEST_F(KernelConcatenationTest, NameMapsFoldFromTheLeft) {
    KernelConcatenation::NameMaps maps;
    // Starting from no maps, the first pair is taken over as it is.
    KernelConcatenation::mergeNameMaps(maps, {{{"a", "a_1"}}, {{"b", "b_2"}}});
    EXPECT_EQ(maps, (KernelConcatenation::NameMaps{{{"a", "a_1"}}, {{"b", "b_2"}}}));
    // The first map of a new pair renames what was merged before, so it is applied to the target
    // names of the earlier maps: a goes to a_1 and on to a_1_1, b to b_2 and on to b_2_1. The
    // second map belongs to the newly added kernel and goes to the end.
    KernelConcatenation::mergeNameMaps(maps, {{{"a_1", "a_1_1"}, {"b_2", "b_2_1"}}, {{"c", "c_2"}}});
    EXPECT_EQ(maps, (KernelConcatenation::NameMaps{{{"a", "a_1_1"}}, {{"b", "b_2_1"}}, {{"c", "c_2"}}}));
    // A single map is refused, as a merge has two sides.
    EXPECT_EQ(refusal([&] { KernelConcatenation::mergeNameMaps(maps, {{{"x", "y"}}}); }),
              "KernelConcatenation|newMapVector.size() == 2");
}

// ---- prepending ---------------------------------------------------------------------------------

TEST_F(KernelConcatenationTest, PremultiplyPutsThreeStatementsInPlaceOfOne) {
    auto k = compile(kCopyBody);
    ASSERT_TRUE(k);
    const std::string before = dump(k->pRoot());
    auto p = prepend(k, PreMultiply);
    ASSERT_TRUE(p && p->isValid());
    EXPECT_EQ(p->kernelInterface().name(), "PreMultiplyK");
    // The sampled pixel goes into _prependVar, its first three channels are multiplied by channel
    // 3, and the original assignment reads the variable in place of the call. A sample of (0.8,
    // 0.4, 0.2, 0.5) becomes (0.4, 0.2, 0.1, 0.5); alpha itself is not scaled.
    EXPECT_EQ(dump(p->pRoot()),
              "0:?   Sequence\n"
              "0:   7  Kernel Function Definition: evaluatePixel( (void)\n"
              "0:   7    Function Parameters: \n"
              "0:   7    Sequence\n"
              "0:?         move second child to first child (4-component vector of float)\n"
              "0:?           '_prependVar' (4-component vector of float)\n"
              "0:   7        sampleNearest (4-component vector of float)\n"
              "0:   7          'src' (input image sampler of 4-component vector of float)\n"
              "0:   7          outCoord (2-component vector of float)\n"
              "0:?         vector scale second child into first child (3-component vector of float)\n"
              "0:?           vector swizzle (3-component vector of float)\n"
              "0:?             '_prependVar' (4-component vector of float)\n"
              "0:?             Sequence\n"
              "0:?               0 (const int)\n"
              "0:?               1 (const int)\n"
              "0:?               2 (const int)\n"
              "0:?           direct index (float)\n"
              "0:?             '_prependVar' (4-component vector of float)\n"
              "0:?             3 (const int)\n"
              "0:   7      move second child to first child (4-component vector of float)\n"
              "0:   7        'dst' (output pixel 4-component vector of float)\n"
              "0:?           '_prependVar' (4-component vector of float)\n");
    EXPECT_EQ(dump(k->pRoot()), before) << "the given kernel is untouched";
    EXPECT_TRUE(p->kernelInterface().dependentMap().empty());
    EXPECT_EQ(names(p->pKernelData()->globals()), names(k->pKernelData()->globals())) << "no entries for the variables";
}

TEST_F(KernelConcatenationTest, UnpremultiplyLeavesAnAlphaOfZeroAloneAndTheRightOperandComesFirst) {
    // Two calls in one statement need a variable each, and the numbering shows the order in which
    // they are handled: b, the right operand, gets _prependVar and a gets _prependVar1.
    auto k = compile("input image4 a;\ninput image4 b;\noutput pixel4 dst;\n"
                     "void evaluatePixel() { dst = sampleNearest(a, outCoord()) * 0.5 + sampleNearest(b, outCoord()); }");
    ASSERT_TRUE(k);
    auto p = prepend(k, UnpreMultiply);
    ASSERT_TRUE(p && p->isValid());
    EXPECT_EQ(p->kernelInterface().name(), "UnpreMultiplyK");
    // The guard and the division for one variable: if alpha is not 0, the first three channels are
    // divided by it. (0.4, 0.2, 0.1, 0.5) gives (0.8, 0.4, 0.2, 0.5), while a pixel with alpha 0
    // stays as it is and no division by zero takes place.
    const auto guarded = [](const std::string& v) {
        return "0:?         Test condition and select (void)\n"
               "0:?           Condition\n"
               "0:?           Compare Not Equal (bool)\n"
               "0:?             direct index (float)\n"
               "0:?               '" + v + "' (4-component vector of float)\n"
               "0:?               3 (const int)\n"
               "0:?             0 (const float)\n"
               "0:?           true case\n"
               "0:?           divide second child into first child (3-component vector of float)\n"
               "0:?             vector swizzle (3-component vector of float)\n"
               "0:?               '" + v + "' (4-component vector of float)\n"
               "0:?               Sequence\n"
               "0:?                 0 (const int)\n"
               "0:?                 1 (const int)\n"
               "0:?                 2 (const int)\n"
               "0:?             direct index (float)\n"
               "0:?               '" + v + "' (4-component vector of float)\n"
               "0:?               3 (const int)\n";
    };
    // Both variables are filled and divided before the statement that uses them, so the sum is
    // built from two converted pixels, and the factor 0.5 applies after the conversion.
    EXPECT_EQ(dump(p->pRoot()),
              "0:?   Sequence\n"
              "0:   8  Kernel Function Definition: evaluatePixel( (void)\n"
              "0:   8    Function Parameters: \n"
              "0:   8    Sequence\n"
              "0:?         move second child to first child (4-component vector of float)\n"
              "0:?           '_prependVar' (4-component vector of float)\n"
              "0:   8        sampleNearest (4-component vector of float)\n"
              "0:   8          'b' (input image sampler of 4-component vector of float)\n"
              "0:   8          outCoord (2-component vector of float)\n" +
                  guarded("_prependVar") +
                  "0:?         move second child to first child (4-component vector of float)\n"
                  "0:?           '_prependVar1' (4-component vector of float)\n"
                  "0:   8        sampleNearest (4-component vector of float)\n"
                  "0:   8          'a' (input image sampler of 4-component vector of float)\n"
                  "0:   8          outCoord (2-component vector of float)\n" +
                  guarded("_prependVar1") +
                  "0:   8      move second child to first child (4-component vector of float)\n"
                  "0:   8        'dst' (output pixel 4-component vector of float)\n"
                  "0:   8        add (4-component vector of float)\n"
                  "0:   8          vector-scale (4-component vector of float)\n"
                  "0:?               '_prependVar1' (4-component vector of float)\n"
                  "0:   8            0.5 (const float)\n"
                  "0:?             '_prependVar' (4-component vector of float)\n");
    // Both variables have ids above every id of the kernel.
    const int32_t largest = VariableIdTraverser(k->pRoot()).variableId();
    // A set, since the variables occur several times. Exactly two entries at the end also mean
    // that every use of a name carries the same id.
    std::set<std::pair<std::string, int32_t>> variables;
    for (const auto& s : Symbols(p->pRoot()).all)
        if (s->getName().rfind("_prependVar", 0) == 0) variables.emplace(s->getName(), s->getId());
    EXPECT_EQ(variables, (std::set<std::pair<std::string, int32_t>>{{"_prependVar", largest + 1}, {"_prependVar1", largest + 2}}));
}

// The statements that build the matrix: one fills it with zeros, then four set a single 1 each,
// M[s[n]][n] = 1 for n from 0 to 3, where s is _swizzleVar. With the first index choosing the
// column, as in GLSL, channel n of M * v is v[s[n]]: s = (2, 1, 0, 3) puts ones at M[2][0],
// M[1][1], M[0][2] and M[3][3] and swaps red and blue.
std::vector<std::string> swizzleStatements() {
    std::vector<std::string> out{
        "0:?       move second child to first child (4X4 matrix of float)\n"
        "0:?         '_siwzzleMatrix' (global dependent 4X4 matrix of float)\n"};
    // All sixteen zeros are needed because the later statements touch only four of the elements.
    for (int i = 0; i < 16; ++i) out[0] += "0:?         0 (const float)\n";
    for (int i = 0; i < 4; ++i) {
        const std::string n = std::to_string(i);
        out.push_back("0:?       move second child to first child (float)\n"
                      "0:?         direct index (float)\n"
                      "0:?           indirect index (4-component vector of float)\n"
                      "0:?             '_siwzzleMatrix' (global dependent 4X4 matrix of float)\n"
                      "0:?             direct index (int)\n"
                      "0:?               '_swizzleVar' (global parameter 4-component vector of int)\n"
                      "0:?               " + n + " (const int)\n"
                      "0:?           " + n + " (const int)\n"
                      "0:?         1 (const float)\n");
    }
    return out;
}

TEST_F(KernelConcatenationTest, SwizzleBuildsItsMatrixInANewOrTheExistingEvaluateDependents) {
    std::string five;
    for (const auto& s : swizzleStatements()) five += s;

    // This kernel has no evaluateDependents, so prepending has to add one; its nodes have no
    // source line.
    auto k = compile(kCopyBody);
    ASSERT_TRUE(k);
    auto p = prepend(k, Swizzle);
    ASSERT_TRUE(p && p->isValid());
    EXPECT_EQ(p->kernelInterface().name(), "SwizzleK");
    auto deps = functionsOf(p, EOpEvaluateDependentsFunction);
    ASSERT_EQ(deps.size(), 1u);
    EXPECT_EQ(dump(deps[0]),
              "0:?   Evaluate Dependents Function Definition: evaluateDependents( (void)\n"
              "0:?     Function Parameters: \n"
              "0:?     Sequence\n" + five);
    // The pixel statement: v = _siwzzleMatrix * v.
    const auto pixelBody = bodyOf(functionsOf(p, EOpKernelFunction).at(0));
    // The same shape as with premultiplying: store the sample, transform it, run the original
    // assignment.
    ASSERT_EQ(pixelBody.size(), 3u);
    EXPECT_EQ(dump(pixelBody[1]),
              "0:?   move second child to first child (4-component vector of float)\n"
              "0:?     '_prependVar' (4-component vector of float)\n"
              "0:?     matrix-times-vector (4-component vector of float)\n"
              "0:?       '_siwzzleMatrix' (global dependent 4X4 matrix of float)\n"
              "0:?       '_prependVar' (4-component vector of float)\n");

    const KernelInterface& ki = p->kernelInterface();
    // _swizzleVar is one more parameter for the caller to supply: four ints that choose a source
    // channel for each result channel. It is in the map and in the ordered list, but parameters()
    // does not show it.
    EXPECT_EQ(ki.parameterMap().at("_swizzleVar").type(), GlintworkType(GlintworkType::Int4));
    EXPECT_EQ(ki.orderedParameters(), (std::vector<std::string>{"_swizzleVar"}));
    EXPECT_TRUE(ki.parameters().empty()) << "left as it was";
    EXPECT_EQ(ki.dependentMap().at("_siwzzleMatrix"), GlintworkType(GlintworkType::Float4x4));
    EXPECT_EQ(ki.perPixelFunctionsDependentMap().count("_siwzzleMatrix"), 1u);
    EXPECT_EQ(ki.orderedDependents(), (std::vector<std::string>{"_siwzzleMatrix"}));
    // The kernel data marks the variable as internal, though the interface lists it among the
    // parameters.
    EXPECT_EQ(p->pKernelData()->findGlobal("_swizzleVar")->qualifier(), EvqGlobalInternal);
    EXPECT_EQ(p->pKernelData()->findDependent("_siwzzleMatrix")->qualifier(), EvqGlobalDependent);
    const int32_t largest = VariableIdTraverser(k->pRoot()).variableId();
    // The two new globals take the first two ids above those in the given kernel's tree, so they
    // cannot collide with its variables.
    EXPECT_EQ(p->pKernelData()->findGlobal("_swizzleVar")->id(), largest + 1);
    EXPECT_EQ(p->pKernelData()->findDependent("_siwzzleMatrix")->id(), largest + 2);

    // A kernel with its own evaluateDependents keeps its statements first.
    auto withDeps = compile(kOtherDependentsBody);
    ASSERT_TRUE(withDeps);
    auto q = prepend(withDeps, Swizzle);
    ASSERT_TRUE(q && q->isValid());
    deps = functionsOf(q, EOpEvaluateDependentsFunction);
    ASSERT_EQ(deps.size(), 1u);
    EXPECT_EQ(dump(deps[0]),
              "0:   9Evaluate Dependents Function Definition: evaluateDependents( (void)\n"
              "0:   9  Function Parameters: \n"
              "0:   9  Sequence\n"
              "0:   9    move second child to first child (float)\n"
              "0:   9      'scale' (global dependent float)\n"
              "0:   9      add (float)\n"
              "0:   9        'amount' (global parameter float)\n"
              "0:   9        1 (const float)\n" + five);
    // New names go to the end, so the positions of the kernel's own parameters and dependents do
    // not shift.
    EXPECT_EQ(q->kernelInterface().orderedParameters(), (std::vector<std::string>{"amount", "_swizzleVar"}));
    EXPECT_EQ(q->kernelInterface().orderedDependents(), (std::vector<std::string>{"scale", "_siwzzleMatrix"}));
}

TEST_F(KernelConcatenationTest, ASecondPrependHandsBackTheSameKernelWithOneMoreError) {
    // Covers the same operation twice as well as two different ones; either way the second is
    // turned down.
    for (PrependOpcode first : {PreMultiply, UnpreMultiply, Swizzle})
        for (PrependOpcode second : {PreMultiply, Swizzle}) {
            SCOPED_TRACE(std::to_string(first) + " then " + std::to_string(second));
            // Compiled anew for every pair, because the second call leaves the kernel invalid.
            auto once = prepend(compile(kCopyBody), first);
            ASSERT_TRUE(once && once->isValid());
            const size_t diagnostics = once->errorsAndWarnings().size();
            auto twice = prepend(once, second);
            // Nothing is thrown here: the caller gets its own kernel back, now carrying an error.
            // Comparing the result with the argument, or testing isValid(), is how to notice it.
            EXPECT_EQ(twice, once) << "no new kernel";
            ASSERT_EQ(once->errorsAndWarnings().size(), diagnostics + 1);
            const ErrorWarningInfo& e = once->errorsAndWarnings().back();
            EXPECT_EQ(e.text, "multiple prepending operation not allowed.");
            EXPECT_EQ(e.kind, kInfoError);
            EXPECT_EQ(e.line, 0);
            EXPECT_EQ(e.id, 0);
            EXPECT_FALSE(once->isValid());
        }
}

TEST_F(KernelConcatenationTest, PrependRefusesWhatItCannotRewrite) {
    struct Row {
        const char* name;
        // A function and not a kernel, so that each text is compiled inside the loop, where
        // SCOPED_TRACE names the row if it fails.
        std::function<std::shared_ptr<Kernel>()> kernel;
        PrependOpcode op;
        const char* text;
    } rows[] = {
        {"three-channel input", [] { return compile(kThreeChannelBody); }, PreMultiply, "KernelConcatenation|nChannels_ == 4"},
        {"no input image", [] { return compile(kGeneratorBody); }, UnpreMultiply, "KernelConcatenation|nChannels_ source"},
        {"invalid kernel", [] { return invalid(kCopyBody); }, PreMultiply, "KernelConcatenation|pK->isValid()"},
        {"unknown operation", [] { return compile(kCopyBody); }, PrependOpcode(3),
         "KernelConcatenation|unsupported prepend op code"},
        // The pixel read before the loop would stand for every later test.
        {"a sample in a loop test",
         [] {
             // x goes up by one in the loop body, so each test samples one pixel further to the
             // right.
             return compile(std::string(kIn4) +
                            "void evaluatePixel() { float4 acc = float4(0.0); float x = 0.0;\n"
                            "  for (int i = 0; sampleNearest(src, outCoord() + float2(x, 0.0)).a > 0.5 && i < 4; i++) {"
                            " x = x + 1.0; acc = acc + float4(1.0); }\n"
                            "  dst = acc; }");
         },
         PreMultiply, "KernelConcatenation|no sampling in a loop test"},
        // The inner sample stays inside the moved call.
        {"a sample in the coordinate of another",
         [] {
             // The inner call supplies the coordinate of the outer one, so moving the outer call
             // into a variable carries the inner along without a swizzle of its own.
             return compile(std::string(kIn4) +
                            "void evaluatePixel() { dst = sampleNearest(src, sampleNearest(src, outCoord()).xy); }");
         },
         Swizzle, "KernelConcatenation|every sampling call prepended"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto k = row.kernel();
        ASSERT_TRUE(k);
        const size_t diagnostics = k->errorsAndWarnings().size();
        EXPECT_EQ(refusal([&] { prepend(k, row.op); }), row.text);
        // These refusals throw and leave the given kernel's diagnostics alone, unlike a second
        // prepend, which reports through them.
        EXPECT_EQ(k->errorsAndWarnings().size(), diagnostics);
    }
}

// ---- the public functions ------------------------------------------------------------------

std::vector<std::string> texts(const std::vector<ErrorWarningInfo>& diagnostics) {
    std::vector<std::string> out;
    for (const auto& d : diagnostics) {
        EXPECT_EQ(d.kind, kInfoError);
        EXPECT_EQ(d.line, 0);
        EXPECT_EQ(d.id, 0);
        out.push_back(d.text);
    }
    return out;
}

TEST_F(KernelConcatenationTest, CanBeConcatenatedSaysWhy) {
    const std::string notPointwise = "Can't concatenate: second kernel is not pointwise!";
    const std::string oneInOneOut = "Pointwise kernel can only have one input and one output.";
    const std::string type = "Can't concatenate: first kernel output type is different from second kernel input type.";
    auto gain = compile(gainBody("gain"));
    ASSERT_TRUE(gain);
    struct Row {
        const char* name;
        std::shared_ptr<Kernel> first, second;
        // The reasons in the order they are reported, empty when the pair fits. An invalid kernel
        // ends the check with the one entry "Invalid input", even where the channels do not match
        // either; otherwise reasons add up, as in the row with two of them.
        std::vector<std::string> expected;
    } rows[] = {
        {"fitting", gain, compile(gainBody("other")), {}},
        {"invalid first, whatever else", invalid(kCopyBody), compile(kThreeChannelBody), {"Invalid input"}},
        {"invalid second", gain, invalid(kOffsetBody), {"Invalid input"}},
        {"not pointwise, two inputs, the first fitting",
         gain,
         compile("input image4 a;\ninput image4 b;\noutput pixel4 dst;\n"
                 "void evaluatePixel() { dst = sampleNearest(a, outCoord() + float2(1.0, 0.0)) + sampleNearest(b, outCoord()); }"),
         {notPointwise, oneInOneOut}},
        {"four channels into three", gain, compile(kThreeChannelBody), {type}},
        {"three channels into four", compile(kThreeChannelBody), gain, {type}},
        {"no input image in a non-pointwise second", gain, compile(kGeneratorBody), {notPointwise}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(texts(canBeConcatenated(row.first, row.second)), row.expected);
    }
}

TEST_F(KernelConcatenationTest, ListsAreCheckedAndFusedFromTheLeft) {
    auto offset = compile(kOffsetBody);
    auto a = compile(gainBody("a")), b = compile(gainBody("b")), c = compile(gainBody("c")), d = compile(gainBody("d"));
    ASSERT_TRUE(offset && a && b && c && d);

    // The first flag is false for a kernel that reads a neighbour, though fusing accepts such a
    // kernel in first place, as the list of four below shows. A false first flag therefore does
    // not mean that the list cannot be fused.
    EXPECT_EQ(canBeConcatenated(ConcatenationKernels{offset, a, offset}), (std::vector<bool>{false, true, false}));
    EXPECT_EQ(canBeConcatenated(ConcatenationKernels{a, b}), (std::vector<bool>{true, true}));
    EXPECT_EQ(canBeConcatenated(ConcatenationKernels{}), std::vector<bool>{});
    // Refused because of the last kernel, whose flag is false.
    EXPECT_EQ(refusal([&] { concatenate(ConcatenationKernels{offset, a, offset}); }), "Concatenation|*pos");
    // In a list an invalid kernel throws, while the form for two kernels reports "Invalid input".
    EXPECT_EQ(refusal([&] { canBeConcatenated(ConcatenationKernels{a, invalid(kCopyBody), b}); }), "Concatenation|(*iter)->isValid()");
    // One kernel is not handed back as it is: fusing needs at least two, and the empty list is
    // refused by the same check.
    EXPECT_EQ(refusal([&] { concatenate(ConcatenationKernels{a}); }), "KernelConcatenation|kernels.size() > 1");
    EXPECT_EQ(refusal([&] { concatenate(ConcatenationKernels{}); }), "KernelConcatenation|kernels.size() > 1");

    const ConcatenatedOutput two = concatenate(a, b);
    EXPECT_EQ(two.nameMaps, (std::vector<std::map<std::string, std::string>>{{{"a", "a_1"}}, {{"b", "b_2"}}}));
    // The first kernel need not be pointwise.
    const ConcatenatedOutput three = concatenate(ConcatenationKernels{a, b, c});
    EXPECT_EQ(three.nameMaps,
              (std::vector<std::map<std::string, std::string>>{{{"a", "a_1_1"}}, {{"b", "b_2_1"}}, {{"c", "c_2"}}}));
    // offset has no parameters and gets an empty map, which still holds its place, so map i
    // belongs to kernel i. b comes in as the second kernel of the first step and is on the first
    // side of two more: b_2, b_2_1, b_2_1_1.
    const ConcatenatedOutput four = concatenate(ConcatenationKernels{offset, b, c, d});
    ASSERT_EQ(four.nameMaps.size(), 4u);
    EXPECT_TRUE(four.nameMaps[0].empty());
    EXPECT_EQ(four.nameMaps[1], (std::map<std::string, std::string>{{"b", "b_2_1_1"}}));
    EXPECT_EQ(four.nameMaps[3], (std::map<std::string, std::string>{{"d", "d_2"}}));
    ASSERT_TRUE(four.pKernel && four.pKernel->isValid());
    EXPECT_EQ(keys(four.pKernel->kernelInterface().parameterMap()),
              (std::vector<std::string>{"b_2_1_1", "c_2_1", "d_2"}));
    // Every map value names a parameter of the fused kernel.
    for (const auto& map : four.nameMaps)
        for (const auto& [from, to] : map) EXPECT_EQ(four.pKernel->kernelInterface().parameterMap().count(to), 1u) << to;
}

TEST_F(KernelConcatenationTest, ConcatenateRefusesWhatCanBeConcatenatedReports) {
    auto gain = compile(gainBody("gain"));
    auto offset = compile(kOffsetBody);
    ASSERT_TRUE(gain && offset);
    // Both failures give the same general text, so the reasons have to be fetched from
    // canBeConcatenated; a KernelConcatenation built directly names the condition that failed.
    EXPECT_EQ(refusal([&] { concatenate(gain, offset); }),
              "Concatenation|Cannot concatenate: call 'canBeConcatenated' to find why.");
    EXPECT_EQ(refusal([&] { concatenate(invalid(kCopyBody), gain); }),
              "Concatenation|Cannot concatenate: call 'canBeConcatenated' to find why.");
}

TEST_F(KernelConcatenationTest, ResultsShareTheirKernelWhenCopied) {
    ConcatenatedOutput empty;
    EXPECT_EQ(empty.pKernel, nullptr);
    EXPECT_TRUE(empty.nameMaps.empty());
    const ConcatenatedOutput fused = concatenate(compile(gainBody("a")), compile(gainBody("b")));
    // Copies hold the same kernel and not a second one, so an error appended through one result
    // shows in the other.
    ConcatenatedOutput copy(fused);
    EXPECT_EQ(copy.pKernel, fused.pKernel);
    EXPECT_EQ(copy.nameMaps, fused.nameMaps);
    empty = fused;
    EXPECT_EQ(empty.pKernel, fused.pKernel);
}

TEST(KernelConcatenation, BinaryNodeTakesOperatorTypeAndOperandsInOrder) {
    auto a = ParseTreeSymbol::create(1, "a", TType(EbtFloat, EvqLocal, 3));
    auto b = ParseTreeSymbol::create(2, "b", TType(EbtFloat, EvqLocal, 3));
    // Subtraction, because swapping its operands would change the meaning.
    auto node = makeBinaryNode(EOpSub, TType(EbtFloat, EvqLocal, 3), a, b);
    EXPECT_EQ(node->getOp(), EOpSub);
    EXPECT_EQ(node->getLeft(), a);
    EXPECT_EQ(node->getRight(), b);
    EXPECT_EQ(node->getType(), TType(EbtFloat, EvqLocal, 3));
}

// c = M * c: both nodes of the coordinate's type, the product's left operand the context's very
// matrix node (shared by every statement), c the target and the product's right operand.
TEST(KernelConcatenation, TransformedCoordinateAssignmentMultipliesByTheContextsMatrix) {
    auto m = ParseTreeSymbol::create(7, "m", TType(EbtFloat, EvqGlobalParameter, 2, true, false));
    const PrependContext context(m);
    auto c1 = ParseTreeSymbol::create(1, "c1", TType(EbtFloat, EvqLocal, 2));
    auto c2 = ParseTreeSymbol::create(2, "c2", TType(EbtFloat, EvqLocal, 2));
    for (const auto& c : {c1, c2}) {
        auto statement = context.makeTransformedCoordinateAssignment(c);
        EXPECT_EQ(statement->getOp(), EOpAssign);
        EXPECT_EQ(statement->getType(), c->getType());
        EXPECT_EQ(statement->getLeft(), c);
        auto product = getAsBinary(statement->getRight());
        ASSERT_TRUE(product);
        EXPECT_EQ(product->getOp(), EOpMatrixTimesVector);
        EXPECT_EQ(product->getType(), c->getType());
        // Compares pointers: a copy of the matrix node would fail here even with the same name and
        // type.
        EXPECT_EQ(product->getLeft(), m);
        EXPECT_EQ(product->getRight(), c);
    }
    // A context can be made without a matrix; it refuses only when a statement is asked of it. A
    // null coordinate is refused by a check of its own, here with the matrix present.
    EXPECT_EQ(refusal([&] { PrependContext().makeTransformedCoordinateAssignment(c1); }),
              "KernelConcatenation|pTransformMatrix_");
    EXPECT_EQ(refusal([&] { context.makeTransformedCoordinateAssignment(nullptr); }), "KernelConcatenation|c");
}

TEST(ConcatenationFlags, PrintAsTAndF) {
    struct Row {
        std::vector<bool> flags;
        const char* text;
    } rows[] = {
        {{false, true, true}, "( F T T )\n"},
        {{}, "( )\n"},
        {{true}, "( T )\n"},
    };
    for (const Row& row : rows) {
        std::ostringstream os;
        // Each flag adds its letter and a space after the opening "( ", then a bracket and a
        // newline end the text: {true} gives "( T )". An empty list leaves just the two brackets
        // with the space between them.
        os << row.flags;
        EXPECT_EQ(os.str(), row.text);
    }
}

}  // namespace
}  // namespace Qor::Kernforge
