#include "framework/kernforge/KernelConcatenation.h"

#include "framework/kernforge/parse_tree/ParseTreeNode.h"

namespace Qor::Kernforge {

std::shared_ptr<ParseTreeBinary> makeBinaryNode(int32_t op, TType type, std::shared_ptr<ParseTreeTyped> left,
                                                std::shared_ptr<ParseTreeTyped> right) {
    auto node = ParseTreeBinary::create(static_cast<BasicOperator>(op), type);
    node->setLeft(std::move(left));
    node->setRight(std::move(right));
    return node;
}

std::shared_ptr<ParseTreeBinary> KernelConcatenation::makeTransformedCoordinateAssignment(
    std::shared_ptr<ParseTreeTyped> coordinate) const {
    const TType type = coordinate->getType();
    auto product = makeBinaryNode(EOpMatrixTimesVector, type, pSwizzleMatrix_, coordinate);
    return makeBinaryNode(EOpAssign, type, coordinate, product);
}

}  // namespace Qor::Kernforge
