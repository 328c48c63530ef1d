// The nesting measure of parse trees and the release of trees too deep for recursive walks.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/kernforge/parse_tree/ParseTreeDepth.h"
#include "framework/kernforge/parse_tree/tests/TreeTestSupport.h"

namespace Qor::Kernforge {
namespace {

using namespace test;

std::shared_ptr<ParseTreeAggregate> sequence(std::vector<ParseTreeNodePtr> children, int line = 0) {
    auto s = ParseTreeAggregate::create(EOpSequence);
    s->getSequence() = std::move(children);
    if (line > 0) s->setSourceLoc(at(line));
    return s;
}

std::shared_ptr<ParseTreeBinary> add(ParseTreeTypedPtr left, ParseTreeTypedPtr right, int line = 0) {
    auto b = ParseTreeBinary::create(EOpAdd, floatType());
    b->setLeft(std::move(left));
    b->setRight(std::move(right));
    if (line > 0) b->setSourceLoc(at(line));
    return b;
}

// A function (line 2) whose body (a block) holds an if (line 4) testing v + 1 (line 4), with a
// block holding w = v + (v + 1) on line 6, whose inner sum and its operands have no line.
//   statement levels: the if 1, everything else 0;
//   expression levels: the test 1, its operands 2; the assignment 1, w and the outer sum 2, v
//   and the inner sum 3, the inner sum's operands 4.
ParseTreeNodePtr sampleTree() {
    auto inner = add(symbol(floatType()), floats({1.0f}));
    auto assignment = ParseTreeBinary::create(EOpAssign, floatType());
    assignment->setLeft(symbol(floatType(), "w", 2));
    assignment->setRight(add(symbol(floatType()), inner, 6));
    assignment->setSourceLoc(at(6));
    auto test = add(symbol(floatType()), floats({1.0f}), 4);
    auto selection = ParseTreeSelection::create(test, sequence({assignment}, 5), nullptr);
    selection->setSourceLoc(at(4));
    auto function = ParseTreeAggregate::create(EOpFunction);
    function->getSequence().push_back(sequence({selection}, 3));
    function->setSourceLoc(at(2));
    return function;
}

// What went too deep and where, printed.
std::string deeper(const ParseTreeNodePtr& tree, int32_t limit) {
    const auto deep = nestingDeeperThan(tree, limit);
    if (!deep) return "none";
    return std::string(deep->what == Nesting::Statements ? "statements" : "expressions") + " at " + std::to_string(deep->line);
}

TEST(ParseTreeDepth, StatementsAndExpressionsAreCountedApartAndTheLineComesFromTheNearestNodeThatHasOne) {
    const ParseTreeNodePtr tree = sampleTree();
    EXPECT_EQ(deeper(tree, 4), "none");
    EXPECT_EQ(deeper(tree, 3), "expressions at 6") << "the inner sum's operands: the line of the outer sum";
    EXPECT_EQ(deeper(tree, 2), "expressions at 6");
    EXPECT_EQ(deeper(tree, 1), "expressions at 4") << "the operands of the test come first";
    EXPECT_EQ(deeper(tree, 0), "statements at 4");
    EXPECT_EQ(deeper(nullptr, 0), "none");
    EXPECT_EQ(nestingTooDeepReason(Nesting::Statements), "statements nested deeper than 1000 levels");
    EXPECT_EQ(nestingTooDeepReason(Nesting::Expressions), "expressions nested deeper than 1000 levels");
    EXPECT_EQ(nestingTooDeepReason(Nesting::Blocks), "blocks nested deeper than 2000 levels");
}

// ((v + 1) - v) + ... : a chain of one operator is one level, whatever its length; an operand
// of another operator, a right operand and a left operand of another chain are a level deeper.
TEST(ParseTreeDepth, AChainOfOneOperatorIsOneLevel) {
    auto binary = [](BasicOperator op, ParseTreeTypedPtr left, ParseTreeTypedPtr right) {
        auto b = ParseTreeBinary::create(op, floatType());
        b->setLeft(std::move(left));
        b->setRight(std::move(right));
        return b;
    };
    ParseTreeTypedPtr chain = symbol(floatType());
    for (int k = 0; k < 300000; ++k) chain = binary(k % 2 ? EOpSub : EOpAdd, chain, floats({1.0f}));
    chain->setSourceLoc(at(3));
    EXPECT_EQ(deeper(chain, 2), "none") << "the chain and its operands";
    EXPECT_EQ(deeper(chain, 1), "expressions at 3");
    EXPECT_EQ(deeper(binary(EOpMul, chain, floats({2.0f})), 2), "expressions at 3") << "a product of a sum";
    EXPECT_EQ(deeper(binary(EOpAdd, floats({2.0f}), chain), 2), "expressions at 3") << "a sum on the right";

    const auto isLink = [](const ParseTreeBinary& parent) { return continuesChain(parent, parent.getLeft().get()); };
    const std::pair<BasicOperator, BasicOperator> links[] = {
        {EOpAdd, EOpSub}, {EOpSub, EOpAdd}, {EOpMul, EOpDiv}, {EOpVectorTimesScalar, EOpMatrixTimesVector},
        {EOpMatrixTimesMatrix, EOpMatrixTimesMatrix}, {EOpLogicalAnd, EOpLogicalAnd}, {EOpLogicalOr, EOpLogicalOr},
        {EOpLogicalXor, EOpLogicalXor}};
    for (const auto& [outer, inner] : links)
        EXPECT_TRUE(isLink(*binary(outer, binary(inner, symbol(floatType()), symbol(floatType())), symbol(floatType()))))
            << basicOperatorName(outer) << " of " << basicOperatorName(inner);
    const std::pair<BasicOperator, BasicOperator> others[] = {
        {EOpAdd, EOpMul}, {EOpMul, EOpAdd}, {EOpLogicalAnd, EOpLogicalOr}, {EOpAssign, EOpAssign},
        {EOpLessThan, EOpLessThan}, {EOpIndexDirect, EOpIndexDirect}};
    for (const auto& [outer, inner] : others)
        EXPECT_FALSE(isLink(*binary(outer, binary(inner, symbol(floatType()), symbol(floatType())), symbol(floatType()))))
            << basicOperatorName(outer) << " of " << basicOperatorName(inner);
    EXPECT_FALSE(isLink(*binary(EOpAdd, symbol(floatType()), symbol(floatType())))) << "a leaf";
}

TEST(ParseTreeDepth, AChainFarDeeperThanTheStackIsMeasuredAndTakenApart) {
    // 300,000 negations of one another: released by its last owner the usual way, each node's
    // destructor would descend into the next.
    constexpr int kLength = 300000;
    std::shared_ptr<ParseTreeUnary> top = ParseTreeUnary::create(EOpNegative, floatType());
    top->setSourceLoc(at(7));
    ParseTreeUnary* bottom = top.get();
    std::shared_ptr<ParseTreeUnary> kept;
    for (int k = 1; k < kLength; ++k) {
        auto next = ParseTreeUnary::create(EOpNegative, floatType());
        if (k == kLength / 2) kept = next;
        bottom->setOperand(next);
        bottom = next.get();
    }
    bottom->setOperand(symbol(floatType()));
    EXPECT_EQ(deeper(top, 1000), "expressions at 7");
    EXPECT_EQ(deeper(top, kLength + 1), "none") << "the negations and the symbol inside them";

    releaseParseTree(top);
    top.reset();
    ASSERT_TRUE(kept) << "a node owned elsewhere survives";
    EXPECT_FALSE(kept->getOperand()) << "without its children";
    EXPECT_EQ(deeper(kept, 1), "none");
}

TEST(ParseTreeDepth, ReleaseCutsTheLinksOfEveryKindOfNode) {
    auto loop = ParseTreeLoop::create(sequence({add(symbol(floatType()), floats({1.0f}))}), symbol(boolType()),
                                      symbol(floatType()), true);
    auto branch = ParseTreeBranch::create(EOpReturn, symbol(floatType()));
    auto selection = ParseTreeSelection::create(symbol(boolType()), loop, branch);
    auto root = sequence({selection});
    releaseParseTree(root);
    EXPECT_TRUE(root->getSequence().empty());
    EXPECT_FALSE(selection->getCondition());
    EXPECT_FALSE(selection->getTrueBlock());
    EXPECT_FALSE(selection->getFalseBlock());
    EXPECT_FALSE(loop->body || loop->test || loop->terminal);
    EXPECT_FALSE(branch->expression);
}

}  // namespace
}  // namespace Qor::Kernforge
