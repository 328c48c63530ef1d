/*
 * Drives ParseTreeBuilder through its public calls and inspects the nodes that come back. Constant
 * operands are expected to fold into constant nodes, other operands to give operator nodes with
 * checked types, and refused input to give a null pointer, in some cases with a diagnostic. Many
 * checks pass an empty TSourceLoc to show that the result then takes its line from an operand or
 * child. The legal operations are set up before each test body and taken down after it. Tests that
 * expect both silent and reported refusals clear the message list in between or count its entries.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "framework/kernforge/common/LegalOperations.h"
#include "framework/kernforge/parse_tree/ParseTreeBuilder.h"
#include "framework/kernforge/parse_tree/ParseTreeUtils.h"
#include "framework/kernforge/parse_tree/tests/TreeTestSupport.h"

namespace Qor::Kernforge::test {
namespace {

// googletest constructs a new fixture object for each test, so a builder and a message list are
// not carried from one test into the next.
class ParseTreeBuilderTest : public ::testing::Test {
protected:
    // Runs before each test body, so the legal operations are in place before the builder is first
    // called; TearDown undoes it even when a fatal assertion ends the body early.
    void SetUp() override { initializeLegalOperations(); }
    void TearDown() override { terminateLegalOperations(); }

    ParseTreeBuilder builder;
    Diagnostics messages;
};

// A table of expressions over constants: each builds through AddBinaryMath or AddUnaryMath
// and folds to a constant, with the diagnostic it gives, if any.
TEST_F(ParseTreeBuilderTest, ExpressionTable) {
    using Build = std::function<ParseTreeTypedPtr(Diagnostics&)>;
    // A row fills one of the two expected vectors, and an empty floatsExpected means that the
    // result must be an int constant.
    struct Case {
        const char* what;
        Build build;
        std::vector<float> floatsExpected;  // when the result is a float constant
        std::vector<int32_t> intsExpected;  // when the result is an int constant
        const char* diagnostic;             // nullptr: none
    };
    // The returned lambda copies op and both operand pointers, since the parameters of bin are
    // gone by the time the loop calls it. The builder is reached through this, and the fixture
    // outlives the table.
    auto bin = [&](BasicOperator op, ParseTreeTypedPtr l, ParseTreeTypedPtr r) -> Build {
        return [=, this](Diagnostics& m) { return builder.AddBinaryMath(op, l, r, at(5, 2), m); };
    };
    auto un = [&](BasicOperator op, ParseTreeTypedPtr x) -> Build {
        return [=, this](Diagnostics& m) { return builder.AddUnaryMath(op, x, at(5, 2), m); };
    };
    const char* divZero = "Divide by zero error during constant folding";
    // Integer division drops the fraction toward zero, so -7 / 2 gives -3 and not -4, and
    // int(-2.7) gives -2. Division by zero still yields a constant next to its error: the largest
    // int for 1 / 0 and the largest finite float for 1.0 / 0.0, not infinity. A scalar is spread
    // over a vector from either side.
    const Case cases[] = {
        {"1 + 2", bin(EOpAdd, ints({1}), ints({2})), {}, {3}, nullptr},
        {"7 / 2", bin(EOpDiv, ints({7}), ints({2})), {}, {3}, nullptr},
        {"-7 / 2", bin(EOpDiv, ints({-7}), ints({2})), {}, {-3}, nullptr},
        {"1 / 0", bin(EOpDiv, ints({1}), ints({0})), {}, {2147483647}, divZero},
        {"1.0 / 0.0", bin(EOpDiv, floats({1}), floats({0})), {3.40282347e38f}, {}, divZero},
        {"float3 * 2.0", bin(EOpMul, floats({1, 2, 3}), floats({2})), {2, 4, 6}, {}, nullptr},
        {"2.0 * float3", bin(EOpMul, floats({2}), floats({1, 2, 3})), {2, 4, 6}, {}, nullptr},
        {"-(2.5)", un(EOpNegative, floats({2.5f})), {-2.5f}, {}, nullptr},
        {"float(3)", un(EOpConstructFloat, ints({3})), {3.0f}, {}, nullptr},
        {"int(2.7)", un(EOpConstructInt, floats({2.7f})), {}, {2}, nullptr},
        {"int(-2.7)", un(EOpConstructInt, floats({-2.7f})), {}, {-2}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A list for each row keeps the message of a division by zero out of the rows that expect
        // none.
        Diagnostics m;
        auto constant = getAsConstantUnion(c.build(m));
        // Ends the whole test on failure, since the value checks dereference the constant;
        // SCOPED_TRACE names the row.
        ASSERT_TRUE(constant);
        if (!c.floatsExpected.empty()) {
            EXPECT_EQ(constant->getBasicType(), EbtFloat);
            EXPECT_EQ(floatValues(constant), c.floatsExpected);
        } else {
            EXPECT_EQ(constant->getBasicType(), EbtInt);
            EXPECT_EQ(intValues(constant), c.intsExpected);
        }
        if (c.diagnostic) {
            // The count is fatal so that m[0] is not read from an empty list.
            ASSERT_EQ(m.size(), 1u);
            EXPECT_EQ(m[0].text, c.diagnostic);
            EXPECT_EQ(m[0].kind, kInfoError);
        } else {
            EXPECT_TRUE(m.empty());
        }
    }
}

TEST_F(ParseTreeBuilderTest, NonConstantOperandsGiveCheckedNodes) {
    auto v3 = symbol(floatType(3), "v");
    auto s = symbol(floatType(), "s");
    auto sum = getAsBinary(builder.AddBinaryMath(EOpAdd, v3, s, at(3), messages));
    ASSERT_TRUE(sum);
    // The operands are compared as pointers: the builder must hang the given nodes into the sum,
    // not copies.
    EXPECT_EQ(sum->getLeft(), v3);
    EXPECT_EQ(sum->getRight(), s);  // same basic type: not converted
    EXPECT_EQ(sum->getType(), floatType(3));
    EXPECT_EQ(sum->sourceLoc().line, 3);
    // An empty location asks the builder to find one itself, unlike at(3) above, which is used as
    // given.
    auto product = getAsBinary(builder.AddBinaryMath(EOpMul, v3, s, TSourceLoc{}, messages));
    ASSERT_TRUE(product);
    EXPECT_EQ(product->getOp(), EOpVectorTimesScalar);
    s->setSourceLoc(at(11));
    EXPECT_EQ(builder.AddBinaryMath(EOpMul, v3, s, TSourceLoc{}, messages)->sourceLoc().line, 11);
    // Refusals without a message: the table, no conversion, promote.
    EXPECT_FALSE(builder.AddBinaryMath(EOpAdd, symbol(intType()), symbol(floatType()), at(1), messages));
    // Both operands are float, so the base types agree and it is the shapes, three components
    // against two, that cannot be added.
    EXPECT_FALSE(builder.AddBinaryMath(EOpAdd, v3, symbol(floatType(2)), at(1), messages));
    EXPECT_FALSE(builder.AddBinaryMath(EOpMod, symbol(floatType()), symbol(floatType()), at(1), messages));
    EXPECT_TRUE(messages.empty());
    // A constant operand that does not fold keeps the operator node.
    auto idx = builder.AddBinaryMath(EOpLogicalXor, bools({true}), symbol(boolType()), at(1), messages);
    // One operand is the constant true and the other a variable, so there is no value to compute
    // yet.
    EXPECT_TRUE(getAsBinary(idx));
}

TEST_F(ParseTreeBuilderTest, Conversions) {
    auto f = floatType();
    // Same type: the very node.
    auto v = symbol(f);
    // Pointer equality shows that no wrapper or copy is made when there is nothing to convert.
    EXPECT_EQ(builder.AddConversion(EOpAdd, f, v, messages), v);
    // No implicit conversion between the scalar kinds.
    EXPECT_FALSE(builder.AddConversion(EOpAdd, f, symbol(intType()), messages));
    // Constants convert at once; variables get a conversion node with their location.
    auto three = getAsConstantUnion(builder.AddConversion(EOpConstructFloat, f, ints({3}), messages));
    ASSERT_TRUE(three);
    EXPECT_EQ(floatValues(three), std::vector<float>{3.0f});
    auto iv = symbol(intType());
    iv->setSourceLoc(at(6, 2));
    auto conv = getAsUnary(builder.AddConversion(EOpConstructFloat, f, iv, messages));
    ASSERT_TRUE(conv);
    // The caller asks for EOpConstructFloat, but the node carries the operator for the actual pair
    // of types, here int to float. Later code can therefore tell the source type from the
    // operator.
    EXPECT_EQ(conv->getOp(), EOpConvIntToFloat);
    EXPECT_EQ(conv->getOperand(), iv);
    EXPECT_EQ(conv->sourceLoc().line, 6);
    EXPECT_EQ(conv->getType(), f);
    // Region from float4: a conversion node also for a constant; a float3 is refused with a message.
    const TType region(EbtRegion);
    auto f4 = floats({1, 2, 3, 4});
    // Unlike int to float, this conversion does not fold: the constant stays as the operand of a
    // unary node.
    auto toRegion = getAsUnary(builder.AddConversion(EOpConstructRegion, region, f4, messages));
    ASSERT_TRUE(toRegion);
    EXPECT_EQ(toRegion->getOp(), EOpConvFloatVToRegion);
    EXPECT_EQ(toRegion->getOperand(), f4);
    EXPECT_TRUE(messages.empty());
    auto f3 = symbol(floatType(3));
    f3->setSourceLoc(at(8));
    EXPECT_FALSE(builder.AddConversion(EOpConstructRegion, region, f3, messages));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Bad promotion node");
    // The message is located by the refused operand, as the call itself passes no line.
    EXPECT_EQ(messages[0].line, 8);
    // Image to image reference.
    auto image = symbol(imageType(4));
    auto ref = getAsUnary(builder.AddConversion(EOpFunctionCall, TType(EbtImageRef), image, messages));
    ASSERT_TRUE(ref);
    EXPECT_EQ(ref->getOp(), EOpConvSamplerToImageRef);
    // Void and arrays are refused silently.
    messages.clear();
    // The list has just been emptied of the float3 message, so the final check speaks for these
    // two calls alone.
    EXPECT_FALSE(builder.AddConversion(EOpConstructFloat, f, symbol(TType(EbtVoid)), messages));
    EXPECT_FALSE(builder.AddConversion(EOpConstructFloat, f, symbol(arrayType(EbtInt, 2)), messages));
    EXPECT_TRUE(messages.empty());
}

TEST_F(ParseTreeBuilderTest, PromoteConstantValues) {
    // Reads the first component, which is enough because every constant converted here through it
    // has just one.
    auto bits = [](const ParseTreeTypedPtr& n) { return getAsConstantUnion(n)->getUnionArrayPointer()->at(0); };
    // Conversion to bool asks whether the value differs from zero. NaN compares unequal to
    // everything and gives true, while -0.0 equals 0.0 and gives false.
    EXPECT_TRUE(bits(builder.PromoteConstantUnion(EbtBool, floats({std::nanf("")}), messages)).getBConst());
    EXPECT_FALSE(bits(builder.PromoteConstantUnion(EbtBool, floats({-0.0f}), messages)).getBConst());
    EXPECT_EQ(bits(builder.PromoteConstantUnion(EbtFloat, bools({true}), messages)).getFConst(), 1.0f);
    EXPECT_EQ(bits(builder.PromoteConstantUnion(EbtInt, bools({true}), messages)).getIConst(), 1);
    EXPECT_TRUE(bits(builder.PromoteConstantUnion(EbtBool, ints({-4}), messages)).getBConst());
    // Out-of-range floats saturate, NaN gives 0: no undefined conversion.
    EXPECT_EQ(bits(builder.PromoteConstantUnion(EbtInt, floats({3e9f}), messages)).getIConst(), 2147483647);
    // The lowest int is written as a subtraction because 2147483648 does not fit an int, so its
    // negation would have a wider type.
    EXPECT_EQ(bits(builder.PromoteConstantUnion(EbtInt, floats({-3e9f}), messages)).getIConst(), -2147483647 - 1);
    EXPECT_EQ(bits(builder.PromoteConstantUnion(EbtInt, floats({std::nanf("")}), messages)).getIConst(), 0);
    // The target type equals the source type here, and the result must still be qualified as
    // const.
    auto kept = builder.PromoteConstantUnion(EbtInt, ints({9}), messages);
    EXPECT_EQ(kept->getQualifier(), EvqConst);
    EXPECT_TRUE(messages.empty());

    auto option = sampleOption(1);
    option->setSourceLoc(at(4));
    // The value to convert has an unsupported type here, while in the next call the target type is
    // the unsupported one; each case has its own message, in call order.
    EXPECT_FALSE(builder.PromoteConstantUnion(EbtInt, option, messages));
    EXPECT_FALSE(builder.PromoteConstantUnion(EbtRegion, ints({1}), messages));
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].text, "Cannot promote");
    EXPECT_EQ(messages[0].line, 4);
    EXPECT_EQ(messages[1].text, "Incorrect data type found");
}

TEST_F(ParseTreeBuilderTest, UnaryMath) {
    // A loop node has no type to compute with, so the builder refuses it with a message at the
    // given line, whereas an operand of the wrong type below is refused silently.
    EXPECT_FALSE(builder.AddUnaryMath(EOpNegative, ParseTreeLoop::create(nullptr, nullptr, nullptr, true), at(2), messages));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Bad type in AddUnaryMath");
    EXPECT_EQ(messages[0].line, 2);
    // Needed for the closing check, which requires that the remaining calls, the refused one
    // included, report nothing.
    messages.clear();
    auto x = symbol(floatType(2));
    x->setSourceLoc(at(12));
    auto neg = getAsUnary(builder.AddUnaryMath(EOpNegative, x, TSourceLoc{}, messages));
    ASSERT_TRUE(neg);
    EXPECT_EQ(neg->sourceLoc().line, 12);
    EXPECT_EQ(neg->getType(), floatType(2));
    EXPECT_FALSE(builder.AddUnaryMath(EOpLogicalNot, x, at(1), messages));  // refused by a rule
    // Folding works on bools as well: the result is a constant false, not a unary node over true.
    auto notTrue = builder.AddUnaryMath(EOpLogicalNot, bools({true}), at(1), messages);
    ASSERT_TRUE(getAsConstantUnion(notTrue));
    EXPECT_FALSE(getAsConstantUnion(notTrue)->getUnionArrayPointer()->at(0).getBConst());
    EXPECT_TRUE(messages.empty());
}

TEST_F(ParseTreeBuilderTest, Assignments) {
    auto f3 = symbol(floatType(3));
    // The scalar is added to each component, so the assignment keeps the float3 type of its left
    // side.
    auto sum = getAsBinary(builder.AddAssign(EOpAddAssign, f3, symbol(floatType()), at(1), messages));
    ASSERT_TRUE(sum);
    EXPECT_EQ(sum->getType(), floatType(3));
    // Assignment does not turn an image into an image reference, although AddConversion accepts
    // that same pair for EOpFunctionCall.
    EXPECT_FALSE(builder.AddAssign(EOpAssign, symbol(TType(EbtImageRef)), symbol(imageType(4)), at(1), messages));
    EXPECT_FALSE(builder.AddAssign(EOpAssign, symbol(floatType()), symbol(intType()), at(1), messages));
    f3->setSourceLoc(at(21));
    EXPECT_EQ(builder.AddAssign(EOpAssign, f3, floats({1, 2, 3}), TSourceLoc{}, messages)->sourceLoc().line, 21);
    EXPECT_TRUE(messages.empty());
}

// AddSelection has two forms. The one taking a pair of nodes builds an if statement and may lack a
// branch; the one taking two typed operands builds a conditional expression, whose operands must
// agree in type.
TEST_F(ParseTreeBuilderTest, Selections) {
    auto yes = symbol(floatType(), "yes");
    auto no = symbol(floatType(), "no");
    // A constant condition is decided at once: the chosen branch comes back as the very same node,
    // with no selection around it.
    EXPECT_EQ(builder.AddSelection(bools({true}), {yes, no}, at(1)), yes);
    // Null is not a refusal here: the condition is false and there is no else branch, so nothing
    // remains of the statement. Callers of this form must expect null as a normal result.
    EXPECT_FALSE(builder.AddSelection(bools({false}), {yes, nullptr}, at(1)));
    auto stmt = getAsSelection(builder.AddSelection(symbol(boolType()), {yes, nullptr}, at(3)));
    ASSERT_TRUE(stmt);
    // A statement has no value and is typed void; the expression form below takes the float type
    // of its operands.
    EXPECT_EQ(stmt->getBasicType(), EbtVoid);
    EXPECT_EQ(stmt->sourceLoc().line, 3);

    auto one = floats({1}), two = floats({2});
    EXPECT_EQ(builder.AddSelection(bools({false}), one, two, at(1), messages), two);
    auto expr = getAsSelection(builder.AddSelection(symbol(boolType()), one, two, at(4), messages));
    ASSERT_TRUE(expr);
    EXPECT_EQ(expr->getBasicType(), EbtFloat);
    // An int and a float operand are refused without a message, as the next line confirms, whereas
    // an array operand is reported.
    EXPECT_FALSE(builder.AddSelection(symbol(boolType()), ints({1}), floats({2}), at(1), messages));
    EXPECT_TRUE(messages.empty());
    EXPECT_FALSE(builder.AddSelection(symbol(boolType()), symbol(arrayType(EbtFloat, 2)), one, at(6), messages));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Cannot use arrays in selection operator");
    EXPECT_EQ(messages[0].line, 6);
}

TEST_F(ParseTreeBuilderTest, Aggregates) {
    // Joining nothing with nothing gives null rather than an empty aggregate.
    EXPECT_FALSE(builder.AppendToAggregate(nullptr, nullptr, at(1)));
    auto null = ParseTreeAggregate::create();
    null->setSourceLoc(at(2));
    auto same = builder.SetAggregateOperator(null, EOpFunctionCall, TSourceLoc{});
    EXPECT_EQ(same, null);
    EXPECT_EQ(same->getOp(), EOpFunctionCall);
    EXPECT_EQ(same->sourceLoc().line, 2);
    auto bin = ParseTreeBinary::create(EOpAdd);
    bin->setSourceLoc(at(7));
    auto wrapped = builder.SetAggregateOperator(bin, EOpConstructFloat2, TSourceLoc{});
    EXPECT_EQ(wrapped->getSequence(), std::vector<ParseTreeNodePtr>{bin});
    EXPECT_EQ(wrapped->sourceLoc().line, 7);
    // A null node still yields an aggregate, so the result can be dereferenced directly.
    EXPECT_EQ(builder.SetAggregateOperator(nullptr, EOpSequence, at(3))->sourceLoc().line, 3);

    auto seq = ParseTreeAggregate::create(EOpSequence);
    auto x = symbol(floatType());
    // seq already has an operator, so it is not extended: a new aggregate holds seq and x as its
    // two children.
    auto joined = builder.AppendToAggregate(seq, x, TSourceLoc{});
    EXPECT_NE(joined, seq);
    EXPECT_EQ(joined->getSequence(), (std::vector<ParseTreeNodePtr>{seq, x}));
    // Appending null adds no child but still applies the given location to the existing aggregate.
    auto appended = builder.AppendToAggregate(joined, nullptr, at(5));
    EXPECT_EQ(appended, joined);
    EXPECT_EQ(appended->sourceLoc().line, 5);

    EXPECT_FALSE(builder.WrapInAggregate(nullptr, at(1)));
    x->setSourceLoc(at(13));
    EXPECT_EQ(builder.WrapInAggregate(x, TSourceLoc{})->sourceLoc().line, 13);

    auto root = ParseTreeAggregate::create();
    // Finishing turns a root without an operator into a sequence and leaves one that has an
    // operator, like the call below, as it is. It returns true for a plain symbol and for null as
    // well.
    EXPECT_TRUE(builder.FinishTree(root));
    EXPECT_EQ(root->getOp(), EOpSequence);
    auto call = ParseTreeAggregate::create(EOpFunctionCall);
    EXPECT_TRUE(builder.FinishTree(call));
    EXPECT_EQ(call->getOp(), EOpFunctionCall);
    EXPECT_TRUE(builder.FinishTree(x));
    EXPECT_TRUE(builder.FinishTree(nullptr));

    auto first = ParseTreeAggregate::create(EOpSequence);
    first->setSourceLoc(at(30));
    auto a = symbol(floatType(), "a"), b = symbol(floatType(), "b"), c = symbol(floatType(), "c");
    first->getSequence() = {a, b};
    auto second = ParseTreeAggregate::create(EOpSequence);
    second->getSequence() = {c};
    // The result is a new sequence over the same child nodes: {a, b} and {c} give {a, b, c}, in
    // that order, with the line of the first. The inputs are left alone, so first still has two
    // children afterwards.
    auto both = builder.ConcatenateSequences(first, second);
    EXPECT_EQ(both->getOp(), EOpSequence);
    EXPECT_EQ(both->getSequence(), (std::vector<ParseTreeNodePtr>{a, b, c}));
    EXPECT_EQ(both->sourceLoc().line, 30);
    EXPECT_EQ(first->getSequence().size(), 2u);
    // A symbol is no sequence and null has no children, so neither adds anything, and the result
    // is empty but not null.
    EXPECT_TRUE(builder.ConcatenateSequences(x, nullptr)->getSequence().empty());
}

TEST_F(ParseTreeBuilderTest, SwizzleIndexAndBitwiseOr) {
    // num says how many entries of offsets count. Here 2 then 0 selects the third component
    // followed by the first, and the order must survive into the children.
    VectorFields fields;
    fields.offsets[0] = 2;
    fields.offsets[1] = 0;
    fields.num = 2;
    auto swizzle = builder.AddSwizzle(fields, at(4));
    EXPECT_EQ(swizzle->getOp(), EOpSequence);
    ASSERT_EQ(swizzle->getSequence().size(), 2u);
    // Each selected offset becomes an int constant child, so the swizzle can be read back from the
    // tree without VectorFields.
    EXPECT_EQ(intValues(swizzle->getSequence()[0]), std::vector<int32_t>{2});
    EXPECT_EQ(intValues(swizzle->getSequence()[1]), std::vector<int32_t>{0});
    EXPECT_EQ(getAsTyped(swizzle->getSequence()[0])->getQualifier(), EvqConst);

    auto index = ints({1});
    index->setSourceLoc(at(17));
    // Indexing a float3 by a constant gives a float, and the missing location is taken from the
    // index node.
    auto indexed = getAsBinary(builder.AddIndex(EOpIndexDirect, symbol(floatType(3)), index, TSourceLoc{}));
    ASSERT_TRUE(indexed);
    EXPECT_EQ(indexed->sourceLoc().line, 17);
    EXPECT_EQ(indexed->getType(), floatType());

    // Sample options combine bit by bit into one constant: 1 | 4 is 5. The result stays a sample
    // option and does not decay to int.
    auto ored = getAsConstantUnion(builder.AddBitwiseOr(sampleOption(1), sampleOption(4), at(2), messages));
    ASSERT_TRUE(ored);
    EXPECT_EQ(ored->getBasicType(), EbtSampleOption);
    EXPECT_EQ(ored->getQualifier(), EvqConst);
    EXPECT_EQ(ored->getUnionArrayPointer()->at(0).getIConst(), 5);
    // Mixing a sample option with a plain int is refused, although both are constants.
    EXPECT_FALSE(builder.AddBitwiseOr(sampleOption(1), ints({4}), at(2), messages));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Bitwise or is only available on constant integers");
}

TEST_F(ParseTreeBuilderTest, LoopsAndBranches) {
    // Body and terminal may be null, as in a loop with nothing but a test; the flag before the
    // location ends up in testFirst.
    auto loop = getAsLoop(builder.AddLoop(nullptr, symbol(boolType()), nullptr, true, at(3)));
    ASSERT_TRUE(loop);
    EXPECT_TRUE(loop->testFirst);
    EXPECT_EQ(loop->sourceLoc().line, 3);
    auto ret = getAsBranch(builder.AddBranch(EOpReturn, floats({1}), at(4)));
    EXPECT_EQ(ret->flowOp, EOpReturn);
    EXPECT_TRUE(ret->expression);
    // The form without an expression leaves that member null, which is how a break differs from a
    // return with a value.
    EXPECT_FALSE(getAsBranch(builder.AddBranch(EOpBreak, at(5)))->expression);
}

}  // namespace
}  // namespace Qor::Kernforge::test
