/*
 * Each test puts symbols of chosen types under a lone operator node, calls promote on it and
 * compares the outcome with a hand-written expectation. promote answers through its return value
 * and also rewrites the node in place, so operator and type are read back from the same node after
 * the call. The binary table covers shapes, base types, arrays and compound assignment, and the
 * unary table covers which operand kinds an operator takes. The cases share no state: each builds
 * its own node and its own message list.
 */
#include <gtest/gtest.h>

#include "framework/kernforge/parse_tree/tests/TreeTestSupport.h"

namespace Qor::Kernforge::test {
namespace {

// In a refused row the last two members are fillers that no check reads, so editing them cannot
// make the test fail.
struct BinaryCase {
    const char* what;
    BasicOperator op;
    TType left, right;
    bool accepted;
    BasicOperator resultOp;  // checked when accepted
    TType resultType;        // checked when accepted
};

TEST(OperandChecks, BinaryRules) {
    // The second argument makes a matrix: floatType(2) is the float2 of the rows, floatType(2,
    // true) their float2x2.
    const TType f = floatType(), f2 = floatType(2), f3 = floatType(3), f4 = floatType(4);
    const TType m2 = floatType(2, true), m4 = floatType(4, true);
    const TType i = intType(), b = boolType(), b3 = boolType(3);
    // Multiplication is where promote changes the operator: float4x4 * float4 enters as EOpMul and
    // leaves as EOpMatrixTimesVector of type float4, while float3 * float3 stays EOpMul. A
    // compound assignment must keep the shape of its left side, so float3 *= float passes but
    // float *= float3, whose product would be a float3, does not. Comparisons give a single bool
    // even for vectors and arrays.
    const BinaryCase cases[] = {
        {"int % int", EOpMod, i, i, true, EOpMod, i},
        {"float % float", EOpMod, f, f, false, EOpMod, f},
        {"float3 + float2", EOpAdd, f3, f2, false, EOpAdd, f},
        {"float3 + float", EOpAdd, f3, f, true, EOpAdd, f3},
        {"float + float3", EOpAdd, f, f3, true, EOpAdd, f3},
        {"float4x4 * float4", EOpMul, m4, f4, true, EOpMatrixTimesVector, f4},
        {"float2x2 * float2x2", EOpMul, m2, m2, true, EOpMatrixTimesMatrix, m2},
        {"float * float2x2", EOpMul, f, m2, true, EOpMatrixTimesScalar, m2},
        {"float2x2 * float", EOpMul, m2, f, true, EOpMatrixTimesScalar, m2},
        {"float2 * float2x2", EOpMul, f2, m2, true, EOpVectorTimesMatrix, f2},
        {"float3 * float", EOpMul, f3, f, true, EOpVectorTimesScalar, f3},
        {"float * float3", EOpMul, f, f3, true, EOpVectorTimesScalar, f3},
        {"float3 * float3", EOpMul, f3, f3, true, EOpMul, f3},
        {"float *= float3", EOpMulAssign, f, f3, false, EOpMulAssign, f},
        {"float3 += float", EOpAddAssign, f3, f, true, EOpAddAssign, f3},
        {"float2 *= float2x2", EOpMulAssign, f2, m2, true, EOpVectorTimesMatrixAssign, f2},
        {"float2x2 *= float2", EOpMulAssign, m2, f2, false, EOpMulAssign, f},
        {"float2x2 *= float", EOpMulAssign, m2, f, true, EOpMatrixTimesScalarAssign, m2},
        {"float3 *= float", EOpMulAssign, f3, f, true, EOpVectorTimesScalarAssign, f3},
        {"float = float3", EOpAssign, f, f3, false, EOpAssign, f},
        {"float3 = float3", EOpAssign, f3, f3, true, EOpAssign, f3},
        {"bool || bool", EOpLogicalOr, b, b, true, EOpLogicalOr, b},
        {"bool || int", EOpLogicalOr, b, i, false, EOpLogicalOr, b},
        {"bool ^^ bool", EOpLogicalXor, b, b, true, EOpLogicalXor, b},
        {"int < float", EOpLessThan, i, f, true, EOpLessThan, b},
        {"float3 == float3", EOpEqual, f3, f3, true, EOpEqual, b},
        {"float2 + float2x2", EOpAdd, f2, m2, false, EOpAdd, f},
        {"int3 + float3", EOpAdd, intType(3), f3, false, EOpAdd, f},
        {"bool3 == bool3", EOpEqual, b3, b3, true, EOpEqual, b},
        {"float3 index", EOpIndexDirect, f3, i, false, EOpIndexDirect, f},
        {"float[3] == float[3]", EOpEqual, arrayType(EbtFloat, 3), arrayType(EbtFloat, 3), true, EOpEqual, b},
        {"float[3] + float[3]", EOpAdd, arrayType(EbtFloat, 3), arrayType(EbtFloat, 3), false, EOpAdd, f},
        {"float[3] == float[2]", EOpEqual, arrayType(EbtFloat, 3), arrayType(EbtFloat, 2), false, EOpAdd, f},
    };
    for (const BinaryCase& c : cases) {
        auto node = ParseTreeBinary::create(c.op);
        node->setLeft(symbol(c.left));
        node->setRight(symbol(c.right));
        Diagnostics messages;
        // A refusal shows in the return value alone; the next check requires the list to stay
        // empty for refused rows too.
        EXPECT_EQ(node->promote(messages), c.accepted) << c.what;
        EXPECT_TRUE(messages.empty()) << c.what;
        // The type is compared once the operator matches. On a mismatch the other branch names the
        // operator promote really chose, which a bare comparison of enum values would not show.
        if (c.accepted && node->getOp() == c.resultOp) {
            EXPECT_EQ(node->getType(), c.resultType) << c.what;
        } else if (c.accepted) {
            ADD_FAILURE() << c.what << ": operator " << basicOperatorName(node->getOp());
        }
    }
}

TEST(OperandChecks, ArrayAssignmentTakesTheArrayShape) {
    auto node = ParseTreeBinary::create(EOpAssign);
    node->setLeft(symbol(arrayType(EbtFloat, 5)));
    node->setRight(symbol(arrayType(EbtFloat, 5)));
    Diagnostics messages;
    // Fatal on failure, since the array checks below mean something only for a node that promote
    // has typed.
    ASSERT_TRUE(node->promote(messages));
    EXPECT_TRUE(node->isArray());
    EXPECT_EQ(node->getTypePointer()->getArraySize(), 5);
}

TEST(OperandChecks, UnaryRules) {
    // No result type is needed here, because an accepted operand hands its own type to the node.
    struct Case {
        BasicOperator op;
        TType operand;
        bool accepted;
    };
    const Case cases[] = {
        {EOpUnaryPlus, boolType(), false},   {EOpNegative, intType(), true},
        {EOpLogicalNot, boolType(), true},   {EOpLogicalNot, floatType(), false},
        {EOpDOD, TType(EbtImageRef), true},  {EOpDOD, imageType(4), true},
        {EOpDOD, floatType(), false},        {EOpPixelExtent, floatType(), true},
        {EOpPixelExtent, intType(), false},  {EOpSin, floatType(3), true},
        {EOpSin, intType(), false},          {EOpPostIncrement, floatType(2), true},
    };
    for (const Case& c : cases) {
        auto node = ParseTreeUnary::create(c.op);
        node->setOperand(symbol(c.operand));
        Diagnostics messages;
        EXPECT_EQ(node->promote(messages), c.accepted) << basicOperatorName(c.op);
        if (c.accepted) {
            // The node was created without a type, so for EOpNegative over an int the int seen
            // here must have come from promote.
            EXPECT_EQ(node->getType(), c.operand) << basicOperatorName(c.op);
        } else {
            // Float is what create gives a unary node when no type is passed, so a refused promote
            // must leave exactly that.
            EXPECT_EQ(node->getType(), floatType());  // unchanged
        }
    }
    // Vector not, any, all, bounds and isEmpty accept anything and keep the node's type.
    auto any = ParseTreeUnary::create(EOpAny, boolType());
    // Operand and node types differ on purpose: if promote copied the operand's type as in the
    // table above, the node would end as float3 instead of bool.
    any->setOperand(symbol(floatType(3)));
    Diagnostics messages;
    EXPECT_TRUE(any->promote(messages));
    EXPECT_EQ(any->getType(), boolType());
}

}  // namespace
}  // namespace Qor::Kernforge::test
