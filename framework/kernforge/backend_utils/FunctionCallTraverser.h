// Collects the names of the functions a tree calls: the full call names of its EOpFunctionCall
// aggregates (signature part included), calls inside other calls' arguments too. The traversal
// runs in the constructor.
#pragma once

#include <set>
#include <string>

#include "framework/kernforge/parse_tree/ParseTreeNode.h"

namespace Qor::Kernforge {

class FunctionCallTraverser : public ParseTreeTraverser {
public:
    explicit FunctionCallTraverser(const ParseTreeNodePtr& root);
    ~FunctionCallTraverser() override = default;

    std::set<std::string>& calledFunctions() { return calledFunctions_; }

private:
    static bool visitAggregateNode(bool visit, std::shared_ptr<ParseTreeAggregate> aggregate,
                                   ParseTreeTraverser* traverser);

    std::set<std::string> calledFunctions_;
};

}  // namespace Qor::Kernforge
