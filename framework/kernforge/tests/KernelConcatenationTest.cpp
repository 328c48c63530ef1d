// The prepend statement builders: the node they make, its type and operands, and what two
// statements share.
#include <gtest/gtest.h>

#include "framework/kernforge/KernelConcatenation.h"
#include "framework/kernforge/parse_tree/ParseTreeNode.h"

namespace Qor::Kernforge {
namespace {

TEST(KernelConcatenation, BinaryNodeTakesOperatorTypeAndOperandsInOrder) {
    auto a = ParseTreeSymbol::create(1, "a", TType(EbtFloat, EvqLocal, 3));
    auto b = ParseTreeSymbol::create(2, "b", TType(EbtFloat, EvqLocal, 3));
    auto node = makeBinaryNode(EOpSub, TType(EbtFloat, EvqLocal, 3), a, b);
    EXPECT_EQ(node->getOp(), EOpSub);
    EXPECT_EQ(node->getLeft(), a);
    EXPECT_EQ(node->getRight(), b);
    EXPECT_EQ(node->getType(), TType(EbtFloat, EvqLocal, 3));
}

TEST(KernelConcatenation, TransformedCoordinateSharesTheMatrixAndTheCoordinate) {
    auto matrix = ParseTreeSymbol::create(7, "_siwzzleMatrix", TType(EbtFloat, EvqGlobalDependent, 4, true));
    const KernelConcatenation concatenation(matrix);
    const TType float2(EbtFloat, EvqLocal, 2);
    auto c = ParseTreeSymbol::create(3, "_prependVar0", float2);
    auto statement = concatenation.makeTransformedCoordinateAssignment(c);
    EXPECT_EQ(statement->getOp(), EOpAssign);
    EXPECT_EQ(statement->getType(), float2);
    EXPECT_EQ(statement->getLeft(), c);
    auto product = std::dynamic_pointer_cast<ParseTreeBinary>(statement->getRight());
    ASSERT_TRUE(product);
    EXPECT_EQ(product->getOp(), EOpMatrixTimesVector);
    EXPECT_EQ(product->getType(), float2);
    EXPECT_EQ(product->getLeft(), matrix) << "the very node the concatenation holds";
    EXPECT_EQ(product->getRight(), c) << "shared, not cloned";

    auto d = ParseTreeSymbol::create(4, "_prependVar1", float2);
    auto other = std::dynamic_pointer_cast<ParseTreeBinary>(concatenation.makeTransformedCoordinateAssignment(d)->getRight());
    EXPECT_EQ(other->getLeft(), product->getLeft()) << "one matrix node for every statement";
    EXPECT_EQ(other->getRight(), d);
}

}  // namespace
}  // namespace Qor::Kernforge
