/*
 * Checks the parse-tree helpers against small trees built by hand: the class casts, the operand
 * count per operator, the side-effect test and the making of parameters from constants. Inputs
 * come from the makers in TreeTestSupport.h plus two local builders for binary and aggregate
 * nodes. The tests share no state, so they can run in any order. Refused input is expected to
 * surface as Qor::InternalException, while a failed cast yields a null pointer.
 */
#include <gtest/gtest.h>

#include "framework/kernforge/parse_tree/ParseTreeUtils.h"
#include "framework/kernforge/parse_tree/tests/TreeTestSupport.h"
#include "framework/tidewire/Parameter.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/ValueTypes.h"

namespace Qor::Kernforge::test {
namespace {

// A cast to the wrong class, like a cast of a null pointer, gives null and does not throw. The
// loop node shows that not every node is typed, so getAsTyped needs its result tested as well.
TEST(ParseTreeUtils, CastsCheckTheClass) {
    ParseTreeNodePtr agg = ParseTreeAggregate::create();
    EXPECT_FALSE(getAsBinary(agg));
    EXPECT_FALSE(getAsBinary(nullptr));
    EXPECT_EQ(getAsAggregate(agg), agg);
    EXPECT_TRUE(getAsTyped(agg));
    EXPECT_TRUE(getAsTyped(floats({1})));
    EXPECT_FALSE(getAsTyped(ParseTreeLoop::create(nullptr, nullptr, nullptr, true)));
    EXPECT_TRUE(getAsBranch(ParseTreeBranch::create(EOpReturn, nullptr)));
    EXPECT_FALSE(getAsSymbol(floats({1})));
}

// The ranges are raw enumerator numbers, so inserting or moving an operator in BasicOperator
// shifts them and this table must follow. An expected value of 0 stands for "no operand count",
// where the call has to throw; operator 13 must give 1, operator 29 gives 2 and operator 76 gives
// 3.
TEST(ParseTreeUtils, OperandCounts) {
    for (int op = 0; op <= 134; ++op) {
        const auto o = BasicOperator(op);
        int expected = 0;
        if ((op >= 13 && op <= 28) || (op >= 54 && op <= 73) || op == 80 || op == 84 || op == 86 || op == 87)
            expected = 1;
        else if ((op >= 29 && op <= 49) || op == 74 || op == 75 || op == 78 || op == 81 || op == 82 || op == 83)
            expected = 2;
        else if (op == 76 || op == 77 || op == 79)
            expected = 3;
        if (expected)
            EXPECT_EQ(getNumberOfOperands(o), unsigned(expected)) << op;
        else
            EXPECT_THROW(getNumberOfOperands(o), Qor::InternalException) << op;
    }
}

ParseTreeTypedPtr binary(BasicOperator op, ParseTreeTypedPtr l, ParseTreeTypedPtr r) {
    auto b = ParseTreeBinary::create(op);
    b->setLeft(l);
    b->setRight(r);
    return b;
}

// The child list is replaced through the reference that getSequence returns, so children may be
// empty or of a class that is not typed, such as a loop.
ParseTreeTypedPtr aggregate(BasicOperator op, std::vector<ParseTreeNodePtr> children) {
    auto a = ParseTreeAggregate::create(op);
    a->getSequence() = std::move(children);
    return a;
}

// The nodes for a, b and a++ are shared between several trees, so isSideEffecting has to leave its
// input unchanged for the later cases to hold.
TEST(ParseTreeUtils, SideEffects) {
    auto a = symbol(floatType(), "a"), b = symbol(floatType(), "b");
    auto inc = ParseTreeUnary::create(EOpPostIncrement);
    inc->setOperand(a);
    auto neg = ParseTreeUnary::create(EOpNegative);
    neg->setOperand(a);
    struct Case {
        const char* what;
        ParseTreeTypedPtr e;
        bool expected;
    };
    // The answer must come from the operands as well as the operator: dot(a, b) is free of
    // effects, yet dot(a, a++) is not. Some results follow from the operator alone, as with min,
    // outCoord and a function call. A selection without a result type, the "if" case, counts as
    // having effects even though its parts have none.
    const Case cases[] = {
        {"a + a++", binary(EOpAdd, a, inc), true},
        {"a + b", binary(EOpAdd, a, b), false},
        {"-a", neg, false},
        {"a = b", binary(EOpAssign, a, b), true},
        {"a /= b", binary(EOpDivAssign, a, b), true},
        {"c ? a : b", ParseTreeSelection::create(symbol(boolType()), a, b, floatType()), false},
        {"c ? (a = b) : b", ParseTreeSelection::create(symbol(boolType()), binary(EOpAssign, a, b), b, floatType()), true},
        {"if", ParseTreeSelection::create(symbol(boolType()), a, nullptr), true},
        {"call", aggregate(EOpFunctionCall, {}), true},
        {"dot(a, b)", aggregate(EOpDot, {a, b}), false},
        {"dot(a, a++)", aggregate(EOpDot, {a, inc}), true},
        {"min(a, b)", aggregate(EOpMin, {a, b}), true},
        {"float2(a, b)", aggregate(EOpConstructFloat2, {a, b}), false},
        {"float2(loop)", aggregate(EOpConstructFloat2, {ParseTreeLoop::create(nullptr, nullptr, nullptr, true)}), true},
        {"outCoord()", aggregate(EOpOutCoord, {}), true},
        {"nowhere()", aggregate(EOpNowhere, {}), false},
        {"constant", floats({1}), false},
    };
    for (const Case& c : cases) EXPECT_EQ(isSideEffecting(c.e), c.expected) << c.what;
    // Null is an error here, both as the root and as the missing operand of a unary node; neither
    // may be reported as "no side effects".
    EXPECT_THROW(isSideEffecting(nullptr), Qor::InternalException);
    auto broken = ParseTreeUnary::create(EOpNegative);
    EXPECT_THROW(isSideEffecting(broken), Qor::InternalException);
}

// Gives null when the parameter holds another value type, so the ASSERT_TRUE after each call is
// the check that createParameter picked the right T.
template <typename T>
std::shared_ptr<Tidewire::Parameter<T>> as(const std::shared_ptr<Tidewire::ParameterBase>& p) {
    return std::dynamic_pointer_cast<Tidewire::Parameter<T>>(p);
}

TEST(ParseTreeUtils, CreateParameterByType) {
    auto f3 = as<Qor::float3>(createParameter("gain", floats({1, 2, 3})));
    ASSERT_TRUE(f3);
    EXPECT_EQ(f3->name(), "gain");
    EXPECT_EQ(f3->value(), Qor::float3(1, 2, 3));
    // The constant supplies both the current value and the default.
    EXPECT_EQ(f3->defaultValue(), Qor::float3(1, 2, 3));
    auto i = as<int>(createParameter("n", ints({7})));
    ASSERT_TRUE(i);
    EXPECT_EQ(i->value(), 7);
    auto b2 = as<Qor::bool2>(createParameter("flags", bools({true, false})));
    ASSERT_TRUE(b2);
    EXPECT_TRUE(b2->value()[0]);
    EXPECT_FALSE(b2->value()[1]);
    // The size 2 with the matrix flag means 2x2, hence four constants; they must come out in the
    // order they went in.
    auto m = as<Qor::float2x2>(createParameter("m", floats({1, 2, 3, 4}, floatType(2, true))));
    ASSERT_TRUE(m);
    EXPECT_EQ(std::vector<float>(m->value().begin(), m->value().end()), (std::vector<float>{1, 2, 3, 4}));
    auto i4 = as<Qor::int4>(createParameter("q", ints({1, 2, 3, 4})));
    ASSERT_TRUE(i4);
    EXPECT_EQ(i4->value()[3], 4);
    EXPECT_TRUE(as<bool>(createParameter("on", bools({true}))));
    EXPECT_TRUE(as<float>(createParameter("x", floats({0.5f}))));
}

TEST(ParseTreeUtils, CreateParameterRefusesOtherTypes) {
    // The array length fits the type in the first two cases, so the refusal is due to the basic
    // type or to the width of 5 and not to missing elements.
    auto region = ParseTreeConstantUnion::create(createConstUnionArray(1), TType(EbtRegion));
    EXPECT_THROW(createParameter("r", region), Qor::InternalException);
    auto wide = ParseTreeConstantUnion::create(createConstUnionArray(5), floatType(5));
    EXPECT_THROW(createParameter("w", wide), Qor::InternalException);
    EXPECT_THROW(createParameter("o", sampleOption(1)), Qor::InternalException);
    // Fewer elements than the type has components: refused, nothing read past the array.
    auto shortOne = ParseTreeConstantUnion::create(createConstUnionArray(2), floatType(3));
    EXPECT_THROW(createParameter("s", shortOne), Qor::InternalException);
}

}  // namespace
}  // namespace Qor::Kernforge::test
