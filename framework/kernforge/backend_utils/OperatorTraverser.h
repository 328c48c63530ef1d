// Collects the operators of a tree's binary, unary and aggregate nodes. The traversal runs in
// the constructor.
#pragma once

#include <set>

#include "framework/kernforge/parse_tree/ParseTreeNode.h"

namespace Qor::Kernforge {

class OperatorTraverser : public ParseTreeTraverser {
public:
    explicit OperatorTraverser(const ParseTreeNodePtr& root);
    ~OperatorTraverser() override = default;

    bool containsOperator(BasicOperator op) const { return operators_.count(op) != 0; }

private:
    static bool visitBinaryNode(bool visit, std::shared_ptr<ParseTreeBinary> node, ParseTreeTraverser* traverser);
    static bool visitUnaryNode(bool visit, std::shared_ptr<ParseTreeUnary> node, ParseTreeTraverser* traverser);
    static bool visitAggregateNode(bool visit, std::shared_ptr<ParseTreeAggregate> node,
                                   ParseTreeTraverser* traverser);
    static OperatorTraverser& of(ParseTreeTraverser* traverser);

    std::set<BasicOperator> operators_;
};

}  // namespace Qor::Kernforge
