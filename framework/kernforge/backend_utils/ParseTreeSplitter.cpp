/*
 * The constructor runs the whole split, and the getters then hand out the results. For each kind
 * of entry point, one pass over the top-level functions gathers a set of names, and a second pass
 * copies the matching nodes into a new sequence. Since the nodes are shared, a function used by
 * two kinds sits in both trees, and a change made to it through one tree shows in the other.
 */
#include "framework/kernforge/backend_utils/ParseTreeSplitter.h"

#include "framework/kernforge/backend_utils/FunctionCallTraverser.h"
#include "framework/kernforge/parse_tree/ParseTreeUtils.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {

ParseTreeSplitter::ParseTreeSplitter(const ParseTreeNodePtr& root) : pRoot_(root) {
    splitParseTree(pRoot_, pPerPixelFunctionsParseTree_, pPerFrameFunctionsParseTree_, pFragmentProgramParseTree_,
                   pVertexProgramParseTree_, pMaterialVertexProgramParseTree_);
}

void ParseTreeSplitter::splitParseTree(const ParseTreeNodePtr& root, ParseTreeNodePtr& perPixel,
                                       ParseTreeNodePtr& perFrame, ParseTreeNodePtr& fragment,
                                       ParseTreeNodePtr& vertex, ParseTreeNodePtr& materialVertex) {
    auto aggregate = getAsAggregate(root);
    QOR_CHECK(aggregate != nullptr, "pRoot");
    const std::string& name = aggregate->getName();
    const std::vector<ParseTreeNodePtr>& nodes = aggregate->getSequence();
    // The form of every top-level node is checked before any tree is built, because
    // checkFunctionName would silently pass over a node that is not an aggregate.
    for (const ParseTreeNodePtr& node : nodes) QOR_CHECK(getAsAggregate(node) != nullptr, "pFunction");

    // Pairs the test for an entry operator with the tree it fills; a new kind of entry point needs
    // a row here and an output.
    const struct {
        Predicate predicate;
        ParseTreeNodePtr* output;
    } kinds[] = {
        {&isPerPixelFunction, &perPixel},
        {&isPerFrameFunction, &perFrame},
        {&isFragmentProgramFunction, &fragment},
        {&isVertexProgramFunction, &vertex},
        {&isMaterialVertexProgramFunction, &materialVertex},
    };
    for (const auto& kind : kinds) {
        std::set<std::string> names;
        // Going backwards lets callees defined earlier be followed. With functions a, b, main,
        // where main calls b and b calls a, main adds b, then b is found in the set and adds a.
        for (auto it = nodes.rbegin(); it != nodes.rend(); ++it)
            names = getCalledFunctions(std::move(names), *it, kind.predicate);
        *kind.output = createRootNode(name, names, nodes);
    }
}

// Takes the set by value and returns it grown. A function that is neither an entry point nor
// already named leaves it unchanged, and its calls are not looked at.
std::set<std::string> ParseTreeSplitter::getCalledFunctions(std::set<std::string> names,
                                                            const ParseTreeNodePtr& node, Predicate predicate) {
    auto function = getAsAggregate(node);
    QOR_CHECK(function != nullptr, "pFunction");
    const std::string& name = function->getName();
    if (predicate(function->getOp()) || names.count(name) != 0) {
        names.insert(name);
        FunctionCallTraverser calls(function);
        names.insert(calls.calledFunctions().begin(), calls.calledFunctions().end());
    }
    return names;
}

// A kind without entry functions yields an empty sequence, not a null tree. Called names that
// match no top-level function add nothing.
ParseTreeNodePtr ParseTreeSplitter::createRootNode(const std::string& name, const std::set<std::string>& names,
                                                   const std::vector<ParseTreeNodePtr>& nodes) {
    auto tree = ParseTreeAggregate::create(EOpSequence);
    tree->setName(name);
    for (const ParseTreeNodePtr& node : nodes)
        if (checkFunctionName(node, names)) tree->getSequence().push_back(node);
    return tree;
}

bool ParseTreeSplitter::checkFunctionName(const ParseTreeNodePtr& node, const std::set<std::string>& names) {
    auto function = getAsAggregate(node);
    return function != nullptr && names.count(function->getName()) != 0;
}

bool ParseTreeSplitter::isPerPixelFunction(BasicOperator op) { return op == EOpKernelFunction; }

bool ParseTreeSplitter::isPerFrameFunction(BasicOperator op) {
    return op == EOpNeededFunction || op == EOpChangedFunction || op == EOpGeneratedFunction ||
           op == EOpEvaluateDependentsFunction;
}

bool ParseTreeSplitter::isFragmentProgramFunction(BasicOperator op) { return op == EOpFragmentProgramFunction; }

bool ParseTreeSplitter::isVertexProgramFunction(BasicOperator op) { return op == EOpVertexProgramFunction; }

bool ParseTreeSplitter::isMaterialVertexProgramFunction(BasicOperator op) {
    return op == EOpMaterialVertexProgramFunction;
}

}  // namespace Qor::Kernforge
