// Free helpers every tree pass uses: class casts of shared nodes, operand counts, the
// side-effect test and the conversion of a constant into a data-flow parameter.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/kernforge/parse_tree/ParseTreeNode.h"

namespace Qor::Tidewire {
class ParameterBase;
}

namespace Qor::Kernforge {

// Each shares ownership with the argument when the node is of that class; empty otherwise.
std::shared_ptr<ParseTreeTyped> getAsTyped(const ParseTreeNodePtr& node);
std::shared_ptr<ParseTreeConstantUnion> getAsConstantUnion(const ParseTreeNodePtr& node);
std::shared_ptr<ParseTreeAggregate> getAsAggregate(const ParseTreeNodePtr& node);
std::shared_ptr<ParseTreeBinary> getAsBinary(const ParseTreeNodePtr& node);
std::shared_ptr<ParseTreeUnary> getAsUnary(const ParseTreeNodePtr& node);
std::shared_ptr<ParseTreeSelection> getAsSelection(const ParseTreeNodePtr& node);
std::shared_ptr<ParseTreeSymbol> getAsSymbol(const ParseTreeNodePtr& node);
std::shared_ptr<ParseTreeLoop> getAsLoop(const ParseTreeNodePtr& node);
std::shared_ptr<ParseTreeBranch> getAsBranch(const ParseTreeNodePtr& node);

// The binary nodes from `top` down its chain of left operands, top first, for as long as
// `follow` accepts the next left operand (a binary node). Walks take a long chain (a sum of many
// terms) in a loop over it instead of by recursion: the last node's left operand is the
// innermost operand, and the right operands follow from the last node up.
template <class Follow>
std::vector<std::shared_ptr<ParseTreeBinary>> leftChain(std::shared_ptr<ParseTreeBinary> top, Follow follow) {
    std::vector<std::shared_ptr<ParseTreeBinary>> chain;
    while (top) {
        auto left = getAsBinary(top->getLeft());
        chain.push_back(std::move(top));
        if (left && !follow(*left)) left.reset();
        top = std::move(left);
    }
    return chain;
}
// Every binary left operand continues the chain.
inline bool anyBinary(const ParseTreeBinary&) { return true; }

// 1, 2 or 3 for the unary, binary and three-operand operators; InternalException "false"
// for any other operator.
unsigned int getNumberOfOperands(BasicOperator op);

// Whether evaluating the expression may change state. An empty expression (also reached
// through an empty operand) throws InternalException "pExpression".
bool isSideEffecting(const std::shared_ptr<ParseTreeTyped>& expression);

// A parameter named name whose value and default are the constant's value.
std::shared_ptr<Tidewire::ParameterBase> createParameter(const std::string& name,
                                                         const std::shared_ptr<ParseTreeConstantUnion>& value);

}  // namespace Qor::Kernforge
