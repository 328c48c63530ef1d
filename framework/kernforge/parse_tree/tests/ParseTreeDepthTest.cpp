// The nesting measure of parse trees and the release of trees too deep for recursive walks.
#include <gtest/gtest.h>

#include <memory>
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
//   levels: function 0; if 1; the test 2, its operands 3; the assignment 2, w and the outer
//   sum 3, v and the inner sum 4, the inner sum's operands 5.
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

TEST(ParseTreeDepth, BlocksAreNoLevelAndTheLineComesFromTheNearestNodeThatHasOne) {
    const ParseTreeNodePtr tree = sampleTree();
    EXPECT_EQ(lineDeeperThan(tree, 5), -1);
    EXPECT_EQ(lineDeeperThan(tree, 4), 6) << "the inner sum's operands: the line of the outer sum";
    EXPECT_EQ(lineDeeperThan(tree, 3), 6);
    EXPECT_EQ(lineDeeperThan(tree, 2), 4) << "the operands of the test come first";
    EXPECT_EQ(lineDeeperThan(tree, 0), 4);
    EXPECT_EQ(lineDeeperThan(nullptr, 0), -1);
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
    EXPECT_EQ(lineDeeperThan(top, 1000), 7);
    EXPECT_EQ(lineDeeperThan(top, kLength), -1);

    releaseParseTree(top);
    top.reset();
    ASSERT_TRUE(kept) << "a node owned elsewhere survives";
    EXPECT_FALSE(kept->getOperand()) << "without its children";
    EXPECT_EQ(lineDeeperThan(kept, 0), -1);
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
