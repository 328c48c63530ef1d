#include "framework/kernforge/Kernel.h"

#include <set>

#include "framework/kernforge/api/Diagnostics.h"
#include "framework/kernforge/parse_tree/ParseTreeUtils.h"
#include "framework/kernforge/parser/ContinueRewriter.h"
#include "framework/kernforge/parser/ParseTreeDump.h"

namespace Qor::Kernforge {

std::string Kernel::parseTreeAsString() const {
    return parseTreeText(pRoot_);
}

std::ostream& operator<<(std::ostream& os, const Kernel& kernel) {
    const std::string& name = kernel.name();
    os << name << "\n" << kernel.kernelInterface() << kernel.parseTreeAsString() << kernel.errorsAndWarnings();
    return os;
}

// A continue in a for loop of a region function would skip the step as surely as one in
// evaluatePixel, so both trees are rewritten (an empty tree is left alone). The split trees
// share the kernel's function nodes, and a helper both kinds of function call is in both: it
// is rewritten once, or its continues would get the step twice.
ContinueRewriter::ContinueRewriter(const Kernel& kernel) {
    const ParseTreeNodePtr perPixel = kernel.pPerPixelFunctionsParseTree();
    visitNode(perPixel);
    std::set<const ParseTreeNode*> done;
    if (const auto pixelFunctions = getAsAggregate(perPixel))
        for (const auto& function : pixelFunctions->getSequence()) done.insert(function.get());
    const ParseTreeNodePtr perFrame = kernel.pPerFrameFunctionsParseTree();
    const auto frameFunctions = getAsAggregate(perFrame);
    if (!frameFunctions) {
        visitNode(perFrame);
        return;
    }
    for (const auto& function : frameFunctions->getSequence())
        if (!done.count(function.get())) visitNode(function);
}

}  // namespace Qor::Kernforge
