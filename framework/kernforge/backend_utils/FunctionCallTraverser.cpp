/*
 * Hooks a static callback into a parse-tree traversal and gathers call names in a set, so repeated
 * calls leave one entry. A null root leaves it empty.
 */
#include "framework/kernforge/backend_utils/FunctionCallTraverser.h"

#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {

FunctionCallTraverser::FunctionCallTraverser(const ParseTreeNodePtr& root) {
    visitAggregate = &FunctionCallTraverser::visitAggregateNode;
    if (root) root->traverse(this);
}

bool FunctionCallTraverser::visitAggregateNode(bool, std::shared_ptr<ParseTreeAggregate> aggregate,
                                               ParseTreeTraverser* traverser) {
    auto* self = dynamic_cast<FunctionCallTraverser*>(traverser);
    QOR_CHECK(self != nullptr, "pLT");
    if (aggregate->getOp() == EOpFunctionCall) self->calledFunctions_.insert(aggregate->getName());
    // Lets the traversal go on into the arguments.
    return true;
}

}  // namespace Qor::Kernforge
