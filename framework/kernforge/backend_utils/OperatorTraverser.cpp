/*
 * The constructor installs the static callbacks and then runs the traversal, so the operator set
 * is complete once the object exists.
 */
#include "framework/kernforge/backend_utils/OperatorTraverser.h"

#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {

OperatorTraverser::OperatorTraverser(const ParseTreeNodePtr& root) {
    visitBinary = &OperatorTraverser::visitBinaryNode;
    visitUnary = &OperatorTraverser::visitUnaryNode;
    visitAggregate = &OperatorTraverser::visitAggregateNode;
    // The callbacks must be set before this call. An empty root leaves the set empty, and
    // containsOperator then answers false for every operator.
    if (root) root->traverse(this);
}

// The callbacks are static and get only the base traverser, so the collecting object is recovered
// by a checked downcast.
OperatorTraverser& OperatorTraverser::of(ParseTreeTraverser* traverser) {
    auto* self = dynamic_cast<OperatorTraverser*>(traverser);
    QOR_CHECK(self != nullptr, "pLT");
    return *self;
}

bool OperatorTraverser::visitBinaryNode(bool, std::shared_ptr<ParseTreeBinary> node, ParseTreeTraverser* t) {
    of(t).operators_.insert(node->getOp());
    return true;
}

bool OperatorTraverser::visitUnaryNode(bool, std::shared_ptr<ParseTreeUnary> node, ParseTreeTraverser* t) {
    of(t).operators_.insert(node->getOp());
    return true;
}

bool OperatorTraverser::visitAggregateNode(bool, std::shared_ptr<ParseTreeAggregate> node, ParseTreeTraverser* t) {
    of(t).operators_.insert(node->getOp());
    return true;
}

}  // namespace Qor::Kernforge
