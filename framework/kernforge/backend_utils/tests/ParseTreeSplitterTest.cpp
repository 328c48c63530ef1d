/*
 * Builds small kernel trees by hand, and one from kernel text, splits each with ParseTreeSplitter
 * and compares the function names found in the five resulting trees. The helpers defines and root
 * assemble the input, while split and namesOf turn the result back into plain name lists. A
 * function is tied to its callers by name alone, so the name in a call must equal the name of the
 * definition, including the "(" and any parameter suffix. The order of the definitions under the
 * root also matters, because it decides which indirect callees are found.
 */
#include "framework/kernforge/backend_utils/ParseTreeSplitter.h"

#include <gtest/gtest.h>

#include "framework/kernforge/backend_utils/tests/AnalysisTrees.h"
#include "framework/kernforge/backend_utils/tests/KernelTextFixture.h"
#include "framework/kernforge/parse_tree/ParseTreeUtils.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge::test {
namespace {

using Names = std::vector<std::string>;

// A function definition whose body calls the given functions.
std::shared_ptr<ParseTreeAggregate> defines(BasicOperator op, const std::string& name, const Names& calls) {
    // One call statement per callee, without arguments; the name given here has to match the
    // callee's definition letter for letter, as in "helper(f1;".
    std::vector<ParseTreeNodePtr> statements;
    for (const std::string& callee : calls) statements.push_back(call(callee, {}));
    return function(op, name, {}, seq(std::move(statements)));
}

// The name set here is the one namesOf expects on every split tree, which shows that the splitter
// passes the root's name on.
std::shared_ptr<ParseTreeAggregate> root(std::vector<ParseTreeNodePtr> functions) {
    auto r = seq(std::move(functions));
    r->setName("Kernel");
    return r;
}

Names namesOf(const ParseTreeNodePtr& tree) {
    Names out;
    auto sequence = getAsAggregate(tree);
    EXPECT_TRUE(sequence != nullptr);
    // EXPECT_TRUE does not end the function, so this return keeps a null tree from being
    // dereferenced below.
    if (!sequence) return out;
    EXPECT_EQ(sequence->getOp(), EOpSequence);
    EXPECT_EQ(sequence->getName(), "Kernel");
    // Relies on each child being a function aggregate; any other node would give a null pointer
    // here.
    for (const auto& child : sequence->getSequence()) out.push_back(getAsAggregate(child)->getName());
    return out;
}

// Holds copies of the names, so it stays valid after the splitter in split() is gone.
struct Split {
    Names perPixel, perFrame, fragment, vertex, materialVertex;
};

Split split(const ParseTreeNodePtr& tree) {
    ParseTreeSplitter s(tree);
    EXPECT_EQ(s.pRoot(), tree);
    // The values fill Split by position, so their order must follow the order of its fields.
    return {namesOf(s.pPerPixelFunctionsParseTree()), namesOf(s.pPerFrameFunctionsParseTree()),
            namesOf(s.pFragmentProgramParseTree()), namesOf(s.pVertexProgramParseTree()),
            namesOf(s.pMaterialVertexProgramParseTree())};
}

TEST(ParseTreeSplitter, CalleesDefinedBeforeTheirCallersJoinTheEntryTree) {
    const auto s = split(root({defines(EOpFunction, "h(", {}), defines(EOpFunction, "g(", {"h("}),
                               defines(EOpKernelFunction, "evaluatePixel(", {"g("})}));
    // The extra parentheses are needed because the preprocessor would otherwise split the macro's
    // arguments at the commas inside the braces; a list with one name does without them.
    EXPECT_EQ(s.perPixel, (Names{"h(", "g(", "evaluatePixel("}));
    for (const Names* other : {&s.perFrame, &s.fragment, &s.vertex, &s.materialVertex}) EXPECT_TRUE(other->empty());
}

TEST(ParseTreeSplitter, CalleesOfAFunctionDefinedAfterItsCallerAreNotCollected) {
    const auto s = split(root({defines(EOpKernelFunction, "evaluatePixel(", {"g("}), defines(EOpFunction, "g(", {"h("}),
                               defines(EOpFunction, "h(", {})}));
    // g( joins because the entry point calls it directly, although it is defined later. h( is
    // reached only through g( and is left out, whereas the reversed definition order in the test
    // above brings in all three.
    EXPECT_EQ(s.perPixel, (Names{"evaluatePixel(", "g("}));
}

TEST(ParseTreeSplitter, EachKindGetsItsEntriesAndSharedHelpersAreTheSameNode) {
    auto helper = defines(EOpFunction, "helper(f1;", {});
    auto unreached = defines(EOpFunction, "unreached(", {});
    auto tree = root({helper, unreached, defines(EOpKernelFunction, "evaluatePixel(", {"helper(f1;"}),
                      defines(EOpNeededFunction, "needed(", {"helper(f1;"}),
                      defines(EOpEvaluateDependentsFunction, "evaluateDependents(", {}),
                      defines(EOpFragmentProgramFunction, "evaluateFragment(", {}),
                      defines(EOpVertexProgramFunction, "evaluateVertex(", {}),
                      defines(EOpMaterialVertexProgramFunction, "evaluateMaterialVertex(", {})});
    // Two kinds, needed and evaluateDependents, share the per-frame tree; the other entry kinds
    // each have a tree of their own. The helper is called from evaluatePixel and needed, so it has
    // to appear in two trees.
    ParseTreeSplitter s(tree);
    EXPECT_EQ(namesOf(s.pPerPixelFunctionsParseTree()), (Names{"helper(f1;", "evaluatePixel("}));
    EXPECT_EQ(namesOf(s.pPerFrameFunctionsParseTree()), (Names{"helper(f1;", "needed(", "evaluateDependents("}));
    EXPECT_EQ(namesOf(s.pFragmentProgramParseTree()), Names{"evaluateFragment("});
    EXPECT_EQ(namesOf(s.pVertexProgramParseTree()), Names{"evaluateVertex("});
    EXPECT_EQ(namesOf(s.pMaterialVertexProgramParseTree()), Names{"evaluateMaterialVertex("});
    // Shared, not cloned: the helper is the kernel's own node in both trees; the unreached one
    // stays only in the root.
    EXPECT_EQ(getAsAggregate(s.pPerPixelFunctionsParseTree())->getSequence()[0], helper);
    EXPECT_EQ(getAsAggregate(s.pPerFrameFunctionsParseTree())->getSequence()[0], helper);
    // The root keeps its children in place, so splitting does not take functions out of the
    // kernel's tree.
    EXPECT_EQ(getAsAggregate(tree)->getSequence()[1], unreached);
}

TEST(ParseTreeSplitter, ANonAggregateRootOrFunctionIsAnInternalError) {
    EXPECT_THROW(ParseTreeSplitter{floats({1})}, Qor::InternalException);
    EXPECT_THROW(ParseTreeSplitter{nullptr}, Qor::InternalException);
    // The root is valid here and begins with a proper entry point, yet the constant after it still
    // makes the split fail.
    EXPECT_THROW(ParseTreeSplitter(root({defines(EOpKernelFunction, "evaluatePixel(", {}), floats({1})})),
                 Qor::InternalException);
}

// Adds nothing to the fixture; the separate name only gives the text-based test its own suite.
class ParseTreeSplitterText : public KernelTextFixture {};

// A kernel text as the image front end compiles it: the per-pixel tree holds the entry point
// and the helpers it reaches, the per-frame tree the region functions.
TEST_F(ParseTreeSplitterText, KernelTextSplitsIntoItsParts) {
    const ParseTreeNodePtr tree = compileKernel(R"(<languageVersion : 1.0;>
kernel K
{
    input image4 src;
    output pixel4 dst;
    float twice(float x) { return x * 2.0; }
    float4 shade(float4 c) { return c * twice(0.5); }
    float unused(float x) { return x; }
    region needed(region r, imageRef i) { return r; }
    void evaluatePixel() { dst = shade(sampleNearest(src, outCoord())); }
}
)");
    // Stops the test here, since everything below dereferences the tree.
    ASSERT_TRUE(tree);
    ParseTreeSplitter s(tree);
    // Read from the compiled tree instead of being written out, so the later check compares the
    // split tree with whatever name the front end gave the root.
    const std::string name = getAsAggregate(tree)->getName();
    Names perPixel, perFrame;
    // Base names are compared, so the expected lists do not depend on the parameter suffix that
    // full function names carry.
    for (const auto& child : getAsAggregate(s.pPerPixelFunctionsParseTree())->getSequence())
        perPixel.push_back(getAsAggregate(child)->functionBaseName());
    for (const auto& child : getAsAggregate(s.pPerFrameFunctionsParseTree())->getSequence())
        perFrame.push_back(getAsAggregate(child)->functionBaseName());
    // evaluatePixel calls shade and shade calls twice, so both helpers are collected, in
    // definition order; unused has no caller and is missing.
    EXPECT_EQ(perPixel, (Names{"twice", "shade", "evaluatePixel"}));
    EXPECT_EQ(perFrame, Names{"needed"});
    EXPECT_EQ(getAsAggregate(s.pPerPixelFunctionsParseTree())->getName(), name);
    // A kind without any function still yields a tree with an empty sequence, not a null pointer.
    EXPECT_TRUE(getAsAggregate(s.pVertexProgramParseTree())->getSequence().empty());
}

}  // namespace
}  // namespace Qor::Kernforge::test
