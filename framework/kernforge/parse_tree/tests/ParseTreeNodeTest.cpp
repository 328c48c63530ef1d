/*
 * Checks the parse tree nodes themselves: their defaults, printed names, cloning, traversal and
 * the ordering of kernel functions. A Recorder logs each callback with its depth, and the
 * traversal tests compare that log for one sample tree under different flags. The clone tests
 * change nothing in the copies; they compare pointers to show what is duplicated and what is
 * shared. Sorting relies on function names holding an opening parenthesis and throws for one that
 * does not.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/kernforge/parse_tree/ParseTreeUtils.h"
#include "framework/kernforge/parse_tree/tests/TreeTestSupport.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge::test {
namespace {

// Records the visits as short texts: "B+" pre-visit of a binary, "S:name" a symbol, ...
struct Recorder : ParseTreeTraverser {
    // seen and depths grow together in note, so entry i of one belongs to entry i of the other.
    std::vector<std::string> seen;
    std::vector<int> depths;
    // Makes the selection callback return false, which tells the traversal not to enter the
    // selection.
    bool refuseSelection = false;

    // The callbacks capture nothing and get back to the recorder by casting the traverser they are
    // handed. The cast is valid because they are installed only here, on a Recorder, so they must
    // not be copied to a plain ParseTreeTraverser.
    Recorder() {
        visitSymbol = [](std::shared_ptr<ParseTreeSymbol> n, ParseTreeTraverser* t) {
            static_cast<Recorder*>(t)->note("S:" + n->getName(), t->depth);
        };
        // Symbols and constants are leaves with one callback and no return value; the inner nodes
        // get a pre flag and answer whether to go on.
        visitConstantUnion = [](std::shared_ptr<ParseTreeConstantUnion>, ParseTreeTraverser* t) {
            static_cast<Recorder*>(t)->note("C", t->depth);
        };
        visitBinary = [](bool pre, std::shared_ptr<ParseTreeBinary>, ParseTreeTraverser* t) {
            static_cast<Recorder*>(t)->note(pre ? "B+" : "B-", t->depth);
            return true;
        };
        visitUnary = [](bool pre, std::shared_ptr<ParseTreeUnary>, ParseTreeTraverser* t) {
            static_cast<Recorder*>(t)->note(pre ? "U+" : "U-", t->depth);
            return true;
        };
        visitSelection = [](bool pre, std::shared_ptr<ParseTreeSelection>, ParseTreeTraverser* t) {
            auto* r = static_cast<Recorder*>(t);
            r->note(pre ? "Sel+" : "Sel-", t->depth);
            return !r->refuseSelection;
        };
        visitAggregate = [](bool pre, std::shared_ptr<ParseTreeAggregate>, ParseTreeTraverser* t) {
            static_cast<Recorder*>(t)->note(pre ? "A+" : "A-", t->depth);
            return true;
        };
        visitLoop = [](bool pre, std::shared_ptr<ParseTreeLoop>, ParseTreeTraverser* t) {
            static_cast<Recorder*>(t)->note(pre ? "L+" : "L-", t->depth);
            return true;
        };
        visitBranch = [](bool pre, std::shared_ptr<ParseTreeBranch>, ParseTreeTraverser* t) {
            static_cast<Recorder*>(t)->note(pre ? "Br+" : "Br-", t->depth);
            return true;
        };
    }
    void note(const std::string& s, int depth) {
        seen.push_back(s);
        depths.push_back(depth);
    }
};

TEST(ParseTreeNode, NewNodesAreUnlocatedAndDefaultsHold) {
    auto agg = ParseTreeAggregate::create();
    EXPECT_EQ(agg->sourceLoc().line, 0);
    EXPECT_EQ(agg->sourceLoc().id, 0);
    EXPECT_EQ(agg->getOp(), EOpNull);
    EXPECT_EQ(agg->getBasicType(), EbtFloat);
    EXPECT_FALSE(agg->isUserDefined());
    EXPECT_FALSE(agg->getOptimize());
    EXPECT_FALSE(agg->getDebug());
    EXPECT_EQ(ParseTreeSelection::create(symbol(boolType()), nullptr, nullptr)->getBasicType(), EbtVoid);
    EXPECT_EQ(ParseTreeUnary::create(EOpNegative)->getBasicType(), EbtFloat);
}

TEST(ParseTreeNode, ConstructorRangeIsExactly108To124) {
    // Walks raw operator numbers, including ones with no name such as 14 and 27, so a shifted or
    // widened range fails at the exact number printed.
    for (int op = 0; op <= 134; ++op)
        EXPECT_EQ(ParseTreeAggregate::create(BasicOperator(op))->isConstructor(), op >= 108 && op <= 124) << op;
}

TEST(ParseTreeNode, OperatorNamesPrintWithUnknownForTheUnnamed) {
    EXPECT_STREQ(basicOperatorName(EOpAdd), "EOpAdd");
    EXPECT_STREQ(basicOperatorName(EOpArrayLength), "EOpArrayLength");
    EXPECT_STREQ(basicOperatorName(EOpNull), "EOpNull");
    // 14, 27 and 28 are gaps within the numbering, while -1 and 135 lie just outside the 0 to 134
    // walked above; the lookup must handle both without reading past its names.
    for (int op : {14, 27, 28, -1, 135}) EXPECT_STREQ(basicOperatorName(BasicOperator(op)), "Unknown") << op;
}

TEST(ParseTreeNode, BinaryDebugTextJoinsOperandsAndOperatorName) {
    auto b = ParseTreeBinary::create(EOpAdd);
    b->setLeft(symbol(floatType()));
    b->setRight(symbol(floatType()));
    // Symbols print as empty text, so what remains is the operator name with two spaces on either
    // side.
    EXPECT_EQ(b->asDebugString(), "  EOpAdd  ");
    auto outer = ParseTreeBinary::create(EOpMul);
    outer->setLeft(b);
    outer->setRight(symbol(floatType()));
    // The left operand contributes its own trailing two spaces and EOpMul its leading two, hence
    // four between the names.
    EXPECT_EQ(outer->asDebugString(), "  EOpAdd    EOpMul  ");
    EXPECT_EQ(symbol(floatType())->asDebugString(), "");
}

TEST(ParseTreeNode, CloneIsDeepAndKeepsLocations) {
    auto left = floats({1.0f, 2.0f});
    left->setSourceLoc(at(7, 2));
    auto b = ParseTreeBinary::create(EOpAdd, floatType(2));
    b->setLeft(left);
    b->setRight(symbol(floatType(2), "p", 9));
    b->setSourceLoc(at(8, 2));
    auto agg = ParseTreeAggregate::create(EOpFunctionCall);
    agg->getSequence().push_back(b);
    agg->setName("f(vf2;");
    agg->setUserDefined();
    agg->setOptimize(true);
    agg->getQualifierList().push_back(EvqFunctionParameterIn);
    agg->setSourceLoc(at(9, 2));

    // clone returns the base node type here, so the copy has to be cast back before its aggregate
    // members can be read.
    auto copy = getAsAggregate(agg->clone());
    ASSERT_TRUE(copy);
    EXPECT_NE(copy, agg);
    EXPECT_EQ(copy->sourceLoc().line, 9);
    EXPECT_EQ(copy->getName(), "f(vf2;");
    EXPECT_TRUE(copy->isUserDefined());
    EXPECT_TRUE(copy->getOptimize());
    EXPECT_FALSE(copy->getDebug());
    ASSERT_EQ(copy->getQualifierList().size(), 1u);
    auto cb = getAsBinary(copy->getSequence().at(0));
    ASSERT_TRUE(cb);
    // A new child pointer shows that the copy goes below the root; sharing b would let a change to
    // the copy reach the original tree.
    EXPECT_NE(cb, b);
    EXPECT_EQ(cb->sourceLoc().line, 8);
    EXPECT_EQ(cb->getType(), floatType(2));
    auto cl = getAsConstantUnion(cb->getLeft());
    ASSERT_TRUE(cl);
    // The values live in a separate array behind a pointer, so a new node alone would not be
    // enough: the array has to be duplicated too.
    EXPECT_NE(cl->getUnionArrayPointer(), left->getUnionArrayPointer());
    EXPECT_EQ(floatValues(cl), (std::vector<float>{1.0f, 2.0f}));
    EXPECT_EQ(cl->sourceLoc().line, 7);
    // The symbol node is new but keeps its id 9, so both trees still refer to the same variable.
    EXPECT_EQ(getAsSymbol(cb->getRight())->getId(), 9);
}

TEST(ParseTreeNode, ConstantUnionCloneVersusCopy) {
    auto c = floats({3.0f});
    c->setSourceLoc(at(4));
    auto direct = c->clone();
    EXPECT_EQ(direct->sourceLoc().line, 0);
    EXPECT_NE(direct->getUnionArrayPointer(), c->getUnionArrayPointer());
    // The copy constructor shares the value array with its source, so writing through one would
    // show in the other; clone is the way to get independent values.
    ParseTreeConstantUnion copy(*c);
    EXPECT_EQ(copy.getUnionArrayPointer(), c->getUnionArrayPointer());
    EXPECT_EQ(static_cast<const ParseTreeNode&>(*c).clone()->sourceLoc().line, 4);
}

// Optional parts that are null must stay null in the copy, since their absence has a meaning, such
// as an if without else or a break without a value.
TEST(ParseTreeNode, CloneKeepsEmptyPartsEmpty) {
    auto sel = ParseTreeSelection::create(symbol(boolType()), symbol(floatType()), nullptr);
    auto cs = getAsSelection(sel->clone());
    EXPECT_TRUE(cs->getTrueBlock());
    EXPECT_FALSE(cs->getFalseBlock());
    auto loop = ParseTreeLoop::create(symbol(floatType()), nullptr, nullptr, false);
    auto cl = getAsLoop(loop->clone());
    EXPECT_TRUE(cl->body);
    EXPECT_FALSE(cl->test);
    EXPECT_FALSE(cl->terminal);
    EXPECT_FALSE(cl->testFirst);
    auto br = ParseTreeBranch::create(EOpBreak, nullptr);
    auto cb = getAsBranch(br->clone());
    EXPECT_EQ(cb->flowOp, EOpBreak);
    EXPECT_FALSE(cb->expression);
}

// Builds a new tree on each call, so one traversal cannot affect the next.
ParseTreeNodePtr sampleTree() {
    // selection(cond, binary(a, b), loop(test t, body u, terminal w)) inside an aggregate
    auto bin = ParseTreeBinary::create(EOpAdd);
    bin->setLeft(symbol(floatType(), "a"));
    bin->setRight(symbol(floatType(), "b"));
    // The arguments are body, test, terminal, but the traversal visits test, body, terminal, as
    // the expected t, u, w show.
    auto loop = ParseTreeLoop::create(symbol(floatType(), "u"), symbol(boolType(), "t"), symbol(floatType(), "w"), true);
    auto sel = ParseTreeSelection::create(symbol(boolType(), "c"), bin, loop);
    auto agg = ParseTreeAggregate::create(EOpSequence);
    agg->getSequence().push_back(sel);
    agg->getSequence().push_back(ParseTreeBranch::create(EOpReturn, nullptr));
    return agg;
}

TEST(ParseTreeNode, TraversalOrders) {
    struct Case {
        bool pre, post, rightToLeft;
        std::vector<std::string> expected;
    };
    // Going right to left reverses the order among siblings, yet a parent is still seen before its
    // children. In the row with post-visits alone the symbols still appear, because leaves are
    // visited whatever the flags say, and each inner node follows its last child.
    const Case cases[] = {
        {true, false, false, {"A+", "Sel+", "S:c", "B+", "S:a", "S:b", "L+", "S:t", "S:u", "S:w", "Br+"}},
        {true, false, true, {"A+", "Br+", "Sel+", "L+", "S:w", "S:u", "S:t", "B+", "S:b", "S:a", "S:c"}},
        {false, true, false, {"S:c", "S:a", "S:b", "B-", "S:t", "S:u", "S:w", "L-", "Sel-", "Br-", "A-"}},
    };
    for (const Case& c : cases) {
        Recorder r;
        r.preVisit = c.pre;
        r.postVisit = c.post;
        r.rightToLeft = c.rightToLeft;
        sampleTree()->traverse(&r);
        EXPECT_EQ(r.seen, c.expected);
        // The traversal must undo each depth step it takes, or a second walk with the same
        // traverser would start at the wrong level.
        EXPECT_EQ(r.depth, 0);
    }
}

TEST(ParseTreeNode, RefusedPreVisitSkipsSubtreeDepthAndPostVisit) {
    // preVisit is not set here, yet A+ is recorded, so pre-visits are on by default and
    // post-visits have to be requested.
    Recorder r;
    r.postVisit = true;
    r.refuseSelection = true;
    sampleTree()->traverse(&r);
    // After the refusal there is no Sel- and no child of the selection, but the walk goes on with
    // its sibling, the return.
    EXPECT_EQ(r.seen, (std::vector<std::string>{"A+", "Sel+", "Br+", "Br-", "A-"}));
    // The branch has no expression: its post-visit happens at the depth of its pre-visit.
    EXPECT_EQ(r.depths, (std::vector<int>{0, 1, 1, 1, 0}));
}

TEST(ParseTreeNode, DepthCountsLevels) {
    Recorder r;
    auto u = ParseTreeUnary::create(EOpNegative);
    auto inner = ParseTreeUnary::create(EOpNegative);
    inner->setOperand(symbol(floatType()));
    u->setOperand(inner);
    u->traverse(&r);
    // The outer negation is at 0, the inner one at 1 and the symbol at 2.
    EXPECT_EQ(r.depths, (std::vector<int>{0, 1, 2}));
}

std::shared_ptr<ParseTreeAggregate> function(const std::string& name) {
    auto f = ParseTreeAggregate::create(EOpFunction);
    f->setName(name);
    return f;
}

TEST(ParseTreeNode, SortFunctionsRanksKernelEntryPoints) {
    auto seq = ParseTreeAggregate::create(EOpSequence);
    // The names are shuffled on purpose, with the helpers blend and aux placed between the entry
    // points.
    for (const char* n : {"evaluatePixel(", "blend(vf4;", "needed(", "evaluateDependents(", "changed(", "aux("})
        seq->getSequence().push_back(function(n));
    // Helpers move to the front and keep their relative order, blend before aux. The entry points
    // follow in a fixed order, ending with evaluatePixel, whatever order they had before.
    seq->sortFunctions();
    std::vector<std::string> names;
    for (const auto& c : seq->getSequence()) names.push_back(getAsAggregate(c)->functionBaseName());
    EXPECT_EQ(names, (std::vector<std::string>{"blend", "aux", "evaluateDependents", "needed", "changed", "evaluatePixel"}));
}

TEST(ParseTreeNode, FunctionBaseNameNeedsAParenthesis) {
    // The base name is the text before the parenthesis, so the parameter part vf2; is cut off.
    EXPECT_EQ(function("f(vf2;")->functionBaseName(), "f");
    EXPECT_THROW(function("plain")->functionBaseName(), Qor::InternalException);
    auto seq = ParseTreeAggregate::create(EOpSequence);
    seq->getSequence().push_back(function("b("));
    seq->getSequence().push_back(function("plain"));
    // One name without a parenthesis is enough to make the sort throw, and the next check shows b(
    // still in first place afterwards.
    EXPECT_THROW(seq->sortFunctions(), Qor::InternalException);
    EXPECT_EQ(getAsAggregate(seq->getSequence()[0])->getName(), "b(");
}

}  // namespace
}  // namespace Qor::Kernforge::test
