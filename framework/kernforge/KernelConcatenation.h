// Kernel concatenation: joining kernels into one and putting a fixed operation in front of a
// kernel's image samples by rewriting their parse trees. So far this holds the statement builders
// of the prepend operation and the one member of the concatenation they use, the matrix by which
// a prepended coordinate or pixel is multiplied.
#pragma once

#include <memory>

#include "framework/kernforge/common/TType.h"
#include "framework/kernforge/parse_tree/BasicOperator.h"

namespace Qor::Kernforge {

class ParseTreeBinary;
class ParseTreeNode;
class ParseTreeSymbol;
class ParseTreeTyped;

// A new binary node of the operator and result type with the two operands, left then right.
std::shared_ptr<ParseTreeBinary> makeBinaryNode(int32_t op, TType type, std::shared_ptr<ParseTreeTyped> left,
                                                std::shared_ptr<ParseTreeTyped> right);

class KernelConcatenation {
public:
    // A concatenation whose prepend statements multiply by the given matrix node.
    explicit KernelConcatenation(std::shared_ptr<ParseTreeSymbol> transformMatrix)
        : pSwizzleMatrix_(std::move(transformMatrix)) {}

    // The statement c = matrix * c for a coordinate (or pixel) expression c of type t: an
    // assignment of type t whose target is c and whose value is the matrix-times-vector product
    // of type t. The one node c is the target and the product's right factor, shared, not cloned;
    // every statement shares the one matrix node.
    std::shared_ptr<ParseTreeBinary> makeTransformedCoordinateAssignment(std::shared_ptr<ParseTreeTyped> coordinate) const;

private:
    std::shared_ptr<ParseTreeSymbol> pSwizzleMatrix_;
};

}  // namespace Qor::Kernforge
