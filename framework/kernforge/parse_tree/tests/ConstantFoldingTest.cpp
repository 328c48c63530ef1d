/*
 * Checks what constant folding yields for operators and constructors, including wrapped integers,
 * zero divisors, NaN and refused operand types. Most tests are tables: a row gives operands and
 * the expected outcome, and a loop folds it with a fresh list of diagnostics, so messages from one
 * row cannot satisfy another. The fold helper covers binary operators, construct covers
 * constructor aggregates, and unary folds call the node directly with an empty right operand. A
 * refused fold is an empty result, with or without a message depending on the operator.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>

#include "framework/kernforge/parse_tree/ConstantFolding.h"
#include "framework/kernforge/parse_tree/ParseTreeUtils.h"
#include "framework/kernforge/parse_tree/tests/TreeTestSupport.h"

namespace Qor::Kernforge::test {
namespace {

// The left constant goes in twice, as the object folding itself and as the shared pointer to that
// same node.
ParseTreeTypedPtr fold(BasicOperator op, std::shared_ptr<ParseTreeConstantUnion> l,
                       std::shared_ptr<ParseTreeConstantUnion> r, Diagnostics& messages) {
    return l->fold(op, r, messages, l);
}

// Keeps only the wording; line, id and kind are checked separately where they matter.
std::vector<std::string> texts(const Diagnostics& messages) {
    std::vector<std::string> out;
    for (const auto& m : messages) out.push_back(m.text);
    return out;
}

TEST(ConstantFolding, FloatTable) {
    struct Case {
        const char* what;
        BasicOperator op;
        std::shared_ptr<ParseTreeConstantUnion> l, r;
        std::vector<float> expected;
        int size;  // nominal size of the result type
    };
    const TType m3 = floatType(3, true);
    // Matrices are stored column by column. With m3 holding 1 to 9, m3 * (1,0,0) picks the first
    // column, 1 2 3, while (1,0,0) * m3 picks the first element of each column, 1 4 7. In m2 * m2
    // the first result column is 5*(1,2) + 6*(3,4) = (23,34) and the second is 7*(1,2) + 8*(3,4) =
    // (31,46).
    const Case cases[] = {
        {"2 * float3", EOpVectorTimesScalar, floats({2}), floats({1, 2, 3}), {2, 4, 6}, 3},
        {"float3 * 2", EOpVectorTimesScalar, floats({1, 2, 3}), floats({2}), {2, 4, 6}, 3},
        {"float2 - float2", EOpSub, floats({5, 1}), floats({2, 3}), {3, -2}, 2},
        {"float2 + float2", EOpAdd, floats({0.5f, 1}), floats({0.25f, 3}), {0.75f, 4}, 2},
        {"7.0 / 2.0", EOpDiv, floats({7}), floats({2}), {3.5f}, 1},
        {"m3 * (1,0,0)", EOpMatrixTimesVector, floats({1, 2, 3, 4, 5, 6, 7, 8, 9}, m3), floats({1, 0, 0}), {1, 2, 3}, 3},
        {"(1,0,0) * m3", EOpVectorTimesMatrix, floats({1, 0, 0}), floats({1, 2, 3, 4, 5, 6, 7, 8, 9}, m3), {1, 4, 7}, 3},
        {"m2 * m2", EOpMatrixTimesMatrix, floats({1, 2, 3, 4}, floatType(2, true)),
         floats({5, 6, 7, 8}, floatType(2, true)), {23, 34, 31, 46}, 2},
    };
    for (const Case& c : cases) {
        Diagnostics messages;
        auto result = fold(c.op, c.l, c.r, messages);
        // Fatal because the next lines read through the result, which is empty when folding is
        // refused.
        ASSERT_TRUE(result) << c.what;
        EXPECT_EQ(floatValues(result), c.expected) << c.what;
        EXPECT_EQ(result->getNominalSize(), c.size) << c.what;
        EXPECT_TRUE(messages.empty()) << c.what;
    }
}

TEST(ConstantFolding, ScalarOnTheLeftTakesTheRightType) {
    auto l = floats({2});
    auto r = floats({1, 2, 3});
    r->getTypePointer()->changeQualifier(EvqGlobalParameter);  // marks the right operand's type
    Diagnostics messages;
    auto result = fold(EOpVectorTimesScalar, l, r, messages);
    EXPECT_EQ(result->getQualifier(), EvqGlobalParameter);
    // With the vector on the left the mark is still found, so the result takes the type of the
    // vector and not that of a fixed side.
    auto swapped = fold(EOpVectorTimesScalar, r, floats({2}), messages);
    EXPECT_EQ(swapped->getQualifier(), EvqGlobalParameter);
    EXPECT_EQ(floatValues(l), std::vector<float>{2});  // operands untouched
}

TEST(ConstantFolding, IntegerTable) {
    struct Case {
        BasicOperator op;
        int32_t l, r, expected;
        int errors;
    };
    // Division truncates toward zero, so -7 / 2 is -3 and the remainder takes the sign of the left
    // operand. A zero divisor reports one error yet still yields a value: INT_MAX for a division,
    // the left operand for a remainder. Overflow wraps without a message: INT_MAX + 1 gives
    // INT_MIN. INT_MIN / -1 gives INT_MIN with remainder 0, a pair that plain C++ int arithmetic
    // leaves undefined.
    const Case cases[] = {
        {EOpDiv, 7, 2, 3, 0},        {EOpDiv, -7, 2, -3, 0},      {EOpMod, -7, 2, -1, 0},
        {EOpMod, 7, -2, 1, 0},       {EOpDiv, 1, 0, INT_MAX, 1},   {EOpDiv, INT_MIN, -1, INT_MIN, 0},
        {EOpMod, INT_MIN, -1, 0, 0}, {EOpMod, 5, 0, 5, 1},         {EOpAdd, INT_MAX, 1, INT_MIN, 0},
        {EOpMul, 6, 7, 42, 0},       {EOpSub, INT_MIN, 1, INT_MAX, 0},
    };
    for (const Case& c : cases) {
        Diagnostics messages;
        auto result = fold(c.op, ints({c.l}), ints({c.r}), messages);
        ASSERT_TRUE(result) << basicOperatorName(c.op) << ' ' << c.l << ' ' << c.r;
        EXPECT_EQ(intValues(result), std::vector<int32_t>{c.expected}) << basicOperatorName(c.op) << ' ' << c.l;
        // Fatal so that messages[0] exists when an error is expected.
        ASSERT_EQ(int(messages.size()), c.errors);
        if (c.errors) {
            EXPECT_EQ(messages[0].text, "Divide by zero error during constant folding");
        }
    }
}

TEST(ConstantFolding, FloatDivisionByZeroGivesLargestFloatPerElement) {
    auto l = floats({1, 2, 3, 4});
    // A location that can be recognised later, in both the message and the folded node.
    l->setSourceLoc(at(12, 3));
    Diagnostics messages;
    // Elements 1 and 3 divide by 0 and -0. Both give positive FLT_MAX, so the sign of the zero is
    // ignored, and both report, hence two messages. The others divide normally: 1/1 = 1 and 3/2 =
    // 1.5.
    auto result = fold(EOpDiv, l, floats({1, 0, 2, -0.0f}), messages);
    ASSERT_TRUE(result);
    EXPECT_EQ(floatValues(result), (std::vector<float>{1, FLT_MAX, 1.5f, FLT_MAX}));
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].line, 12);
    EXPECT_EQ(messages[0].id, 3);
    EXPECT_EQ(messages[0].kind, kInfoError);
    EXPECT_EQ(result->sourceLoc().line, 12);
}

TEST(ConstantFolding, ComparisonsAndLogic) {
    struct Case {
        const char* what;
        BasicOperator op;
        std::shared_ptr<ParseTreeConstantUnion> l, r;
        bool expected;
    };
    const float nan = std::nanf("");
    // Equality looks at the whole vector, but the ordering operators look at the first pair only:
    // (1,9) < (2,0) is true although 9 < 0 is not. NaN rows fit <= being the negation of >: nan >
    // 1 is false, so nan <= 1 comes out true, and likewise >= from <. Rewriting these as direct
    // C++ comparisons would turn both rows false.
    const Case cases[] = {
        {"(1,2)==(1,2)", EOpEqual, floats({1, 2}), floats({1, 2}), true},
        {"(1,2)==(1,3)", EOpEqual, floats({1, 2}), floats({1, 3}), false},
        {"(1,2)!=(1,3)", EOpNotEqual, floats({1, 2}), floats({1, 3}), true},
        {"(1,2)!=(3,4)", EOpNotEqual, floats({1, 2}), floats({3, 4}), true},
        {"(1,2)!=(1,2)", EOpNotEqual, floats({1, 2}), floats({1, 2}), false},
        {"nan==nan", EOpEqual, floats({nan}), floats({nan}), false},
        {"1 < 2 on first pair", EOpLessThan, floats({1, 9}), floats({2, 0}), true},
        {"int 3 > 2", EOpGreaterThan, ints({3}), ints({2}), true},
        {"nan <= 1", EOpLessThanEqual, floats({nan}), floats({1}), true},
        {"nan >= 1", EOpGreaterThanEqual, floats({nan}), floats({1}), true},
        {"nan < 1", EOpLessThan, floats({nan}), floats({1}), false},
        {"2 <= 1", EOpLessThanEqual, ints({2}), ints({1}), false},
        {"true && false", EOpLogicalAnd, bools({true}), bools({false}), false},
        {"true || false", EOpLogicalOr, bools({true}), bools({false}), true},
        {"true ^^ true", EOpLogicalXor, bools({true}), bools({true}), false},
        {"true ^^ false", EOpLogicalXor, bools({true}), bools({false}), true},
    };
    for (const Case& c : cases) {
        Diagnostics messages;
        // The cast gives an empty pointer for any other node class, so the check after it covers
        // both a refused fold and a result that is not a constant.
        auto result = getAsConstantUnion(fold(c.op, c.l, c.r, messages));
        ASSERT_TRUE(result) << c.what;
        EXPECT_EQ(result->getBasicType(), EbtBool) << c.what;
        EXPECT_EQ(result->getUnionArrayPointer()->at(0).getBConst(), c.expected) << c.what;
        EXPECT_TRUE(messages.empty()) << c.what;
    }
    Diagnostics messages;
    // Comparing two vectors gives a single constant bool, not one per element.
    auto eq = fold(EOpEqual, floats({1, 2}), floats({1, 2}), messages);
    EXPECT_EQ(eq->getQualifier(), EvqConst);
    EXPECT_EQ(eq->getNominalSize(), 1);
}

TEST(ConstantFolding, UnaryFolds) {
    Diagnostics messages;
    auto zero = floats({0.0f});
    auto neg = getAsConstantUnion(zero->fold(EOpNegative, nullptr, messages, zero));
    ASSERT_TRUE(neg);
    // Compares bits because 0.0f and -0.0f are equal as floats; only the sign bit shows that zero
    // was really negated.
    EXPECT_EQ(neg->getUnionArrayPointer()->at(0).getBits(), 0x80000000u);
    auto minInt = ints({INT_MIN, 5});
    // INT_MIN has no positive counterpart in 32 bits and stays as it is, while 5 becomes -5.
    EXPECT_EQ(intValues(minInt->fold(EOpNegative, nullptr, messages, minInt)), (std::vector<int32_t>{INT_MIN, -5}));
    auto t = bools({true});
    auto notT = getAsConstantUnion(t->fold(EOpLogicalNot, nullptr, messages, t));
    EXPECT_FALSE(notT->getUnionArrayPointer()->at(0).getBConst());
    EXPECT_TRUE(messages.empty());
    // Negation refuses a bool and logical not refuses an int. Both return an empty result and add
    // one message, which makes the two texts expected below.
    EXPECT_FALSE(t->fold(EOpNegative, nullptr, messages, t));
    EXPECT_FALSE(minInt->fold(EOpLogicalNot, nullptr, messages, minInt));
    EXPECT_EQ(texts(messages), (std::vector<std::string>{"Unary operation not folded into constant",
                                                         "Unary operation not folded into constant"}));
    // Emptied so that the last check sees only what EOpSin adds. That operator is left unfolded
    // without a message, unlike the refusals above.
    messages.clear();
    EXPECT_FALSE(zero->fold(EOpSin, nullptr, messages, zero));
    EXPECT_TRUE(messages.empty());
}

TEST(ConstantFolding, RefusedOperatorsReportTheirText) {
    struct Case {
        BasicOperator op;
        std::shared_ptr<ParseTreeConstantUnion> l, r;
        const char* text;
    };
    // The first four rows are refused for their operand types: bools cannot be divided, and the
    // matrix products fail as soon as an int operand takes part, even beside a float matrix. The
    // last two use operators that binary folding does not handle at all. Texts are compared
    // exactly, including the differing capital in "Folding".
    const Case cases[] = {
        {EOpDiv, bools({true}), bools({true}), "Constant folding cannot be done for \"/\""},
        {EOpVectorTimesMatrix, ints({1, 2}), ints({1, 2, 3, 4}), "Constant Folding cannot be done for vector times matrix"},
        {EOpMatrixTimesVector, floats({1, 2, 3, 4}, floatType(2, true)), ints({1, 2}),
         "Constant Folding cannot be done for matrix times vector"},
        {EOpMatrixTimesMatrix, ints({1, 2, 3, 4}), ints({1, 2, 3, 4}), "Constant Folding cannot be done for matrix multiply"},
        {EOpVectorEqual, floats({1, 2}), floats({1, 2}), "Invalid operator for constant folding"},
        {EOpIndexDirect, floats({1, 2}), ints({0}), "Invalid operator for constant folding"},
    };
    for (const Case& c : cases) {
        Diagnostics messages;
        EXPECT_FALSE(fold(c.op, c.l, c.r, messages)) << c.text;
        // Comparing the whole list also requires that there is exactly one message.
        EXPECT_EQ(texts(messages), std::vector<std::string>{c.text});
    }
}

// Folds a constructor aggregate of the given type and children; returns the filled elements.
std::vector<float> construct(BasicOperator op, const TType& type, std::vector<ParseTreeNodePtr> children,
                             Diagnostics& messages, bool* failed = nullptr) {
    auto agg = ParseTreeAggregate::create(op);
    agg->setType(type);
    for (auto& c : children) agg->getSequence().push_back(c);
    // The array is sized by the constructor's type, whatever the children hold; folding writes
    // into it in place.
    auto array = createConstUnionArray(type.getObjectSize());
    // The flag tells folding that there is a single argument, which is spread over the target
    // instead of being read in sequence. The result is true when the constructor could not be
    // folded.
    const bool f = foldConstantConstructor(agg, array, type, children.size() == 1, messages);
    if (failed) *failed = f;
    std::vector<float> out;
    for (const auto& e : *array) out.push_back(e.getFConst());
    return out;
}

TEST(ConstantFolding, ConstructorSpreadsAndFills) {
    Diagnostics messages;
    // A single scalar fills only the diagonal of a matrix, here elements 0, 4 and 8, but every
    // component of a vector, as the next check shows.
    EXPECT_EQ(construct(EOpConstructFloat3x3, floatType(3, true), {floats({2})}, messages),
              (std::vector<float>{2, 0, 0, 0, 2, 0, 0, 0, 2}));
    EXPECT_EQ(construct(EOpConstructFloat4, floatType(4), {floats({2})}, messages), (std::vector<float>{2, 2, 2, 2}));
    // A single longer argument lends the diagonal its elements at the same index: element 0 takes
    // 1, element 3 takes 4, and the rest become 0.
    EXPECT_EQ(construct(EOpConstructFloat2x2, floatType(2, true), {floats({1, 2, 3, 4})}, messages),
              (std::vector<float>{1, 0, 0, 4}));
    // Several arguments are laid end to end; the surplus 4 is dropped without a message.
    EXPECT_EQ(construct(EOpConstructFloat3, floatType(3), {floats({1, 2}), floats({3, 4})}, messages),
              (std::vector<float>{1, 2, 3}));
    // A short argument spread over a long constructor lends zeros past its end.
    EXPECT_EQ(construct(EOpConstructFloat4x4, floatType(4, true), {floats({1, 2, 3, 4})}, messages),
              (std::vector<float>{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(messages.empty());

    // An expression tuple restarts at element 0 for each child: the last child wins.
    auto tuple = ParseTreeAggregate::create(EOpExpressionTuple);
    tuple->getSequence().push_back(floats({1, 2}));
    tuple->getSequence().push_back(floats({5}));
    auto array = createConstUnionArray(2);
    // The first child writes 1 and 2, then the second overwrites element 0 with 5 and leaves the 2
    // standing.
    EXPECT_FALSE(foldConstantConstructor(tuple, array, floatType(2), false, messages));
    EXPECT_EQ(array->at(0).getFConst(), 5.0f);
    EXPECT_EQ(array->at(1).getFConst(), 2.0f);
    // A missing root counts as success, not as a failure.
    EXPECT_FALSE(foldConstantConstructor(nullptr, array, floatType(2), false, messages));
}

TEST(ConstantFolding, ConstructorDiagnostics) {
    struct Case {
        const char* what;
        ParseTreeNodePtr child;
        bool failed;
        const char* text;
    };
    // The two sums differ in the qualifier of their type. The constant one is reported without
    // failing the fold; the other fails it and gets a different text.
    auto constBinary = ParseTreeBinary::create(EOpAdd, TType(EbtFloat, EvqConst, 1, false, false));
    auto localBinary = ParseTreeBinary::create(EOpAdd, floatType());
    auto unary = ParseTreeUnary::create(EOpNegative);
    auto call = ParseTreeAggregate::create(EOpFunctionCall);
    // Message and failure are separate results: the symbol and the constant sum produce a text
    // while the fold still reports success. The quotes around the type name also differ between
    // the binary row and the unary and call rows.
    const Case cases[] = {
        {"symbol", symbol(floatType()), false, "Symbol Node found in constant constructor"},
        {"const binary", constBinary, false, "Binary Node found in constant constructor"},
        {"binary", localBinary, true, "'constructor' : assigning non-constant to 2-component vector of float"},
        {"unary", unary, true, "'constructor' : assigning non-constant to '2-component vector of float'"},
        {"call", call, true, "'constructor' : assigning non-constant to '2-component vector of float'"},
        {"selection", ParseTreeSelection::create(symbol(boolType()), nullptr, nullptr), true,
         "Selection Node found in constant constructor"},
        {"loop", ParseTreeLoop::create(nullptr, nullptr, nullptr, true), true, "Loop Node found in constant constructor"},
        {"branch", ParseTreeBranch::create(EOpBreak, nullptr), true, "Branch Node found in constant constructor"},
    };
    for (const Case& c : cases) {
        Diagnostics messages;
        bool failed = false;
        // The constant in front supplies one of two components, so the child under test is the
        // second argument and the flag for a single argument stays false.
        construct(EOpConstructFloat2, floatType(2), {floats({1}), c.child}, messages, &failed);
        EXPECT_EQ(failed, c.failed) << c.what;
        ASSERT_EQ(messages.size(), 1u) << c.what;
        EXPECT_EQ(messages[0].text, c.text) << c.what;
    }
    Diagnostics messages;
    bool failed = false;
    // No arguments at all fails the fold without any message, so a caller cannot rely on the
    // diagnostics alone to notice it.
    construct(EOpConstructFloat2, floatType(2), {}, messages, &failed);
    EXPECT_TRUE(failed);
    EXPECT_TRUE(messages.empty());
}

}  // namespace
}  // namespace Qor::Kernforge::test
