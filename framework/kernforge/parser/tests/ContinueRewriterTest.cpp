// The continue rewriter on trees built as the grammar builds loops, checked through the tree's
// text dump.
#include <gtest/gtest.h>

#include <sstream>

#include "framework/kernforge/common/LegalOperations.h"
#include "framework/kernforge/parse_tree/ParseTreeBuilder.h"
#include "framework/kernforge/parse_tree/ParseTreeUtils.h"
#include "framework/kernforge/parse_tree/tests/TreeTestSupport.h"
#include "framework/kernforge/parser/ContinueRewriter.h"
#include "framework/kernforge/parser/ParseTreeDump.h"

namespace Qor::Kernforge::test {
namespace {

// Builds loops through the tree builder and compares trees before and after rewriting. The helpers
// give nodes fixed lines: symbols, steps, comparisons, blocks and loops are on 1, continue and if
// on 2, add-assign on 3. The second column of a dump therefore shows where a node came from, and
// changing a helper's line changes the expected texts.
class ContinueRewriterTest : public ::testing::Test {
protected:
    void SetUp() override { initializeLegalOperations(); }
    void TearDown() override { terminateLegalOperations(); }

    // The symbol id is the code of the name's first character, so names used together in a tree
    // need different first letters to have different ids.
    ParseTreeTypedPtr var(const char* name, TBasicType type = EbtInt) {
        const int id = name[0];
        return getAsTyped(builder.AddSymbol(id, name, TType(type), at(1)));
    }
    ParseTreeNodePtr cont() { return builder.AddBranch(EOpContinue, at(2)); }
    ParseTreeTypedPtr step(const char* name) { return builder.AddUnaryMath(EOpPostIncrement, var(name), at(1), messages); }
    ParseTreeTypedPtr less(const char* a, const char* b) {
        return builder.AddBinaryMath(EOpLessThan, var(a), var(b), at(1), messages);
    }
    ParseTreeTypedPtr addTo(const char* target, const char* value) {
        return builder.AddAssign(EOpAddAssign, var(target), var(value), at(3), messages);
    }
    // The aggregate starts null and grows by one statement per pass; the operator is set last,
    // which makes the finished list a Sequence.
    ParseTreeNodePtr block(std::initializer_list<ParseTreeNodePtr> statements) {
        std::shared_ptr<ParseTreeAggregate> a;
        for (const auto& s : statements) a = builder.AppendToAggregate(a, s, at(1));
        return builder.SetAggregateOperator(a, EOpSequence, at(1));
    }
    // Stands for "for (; counter < n; counter++) body". The step is the loop's terminal
    // expression, the part that a continue inside the body needs a copy of.
    ParseTreeNodePtr forLoop(const char* counter, ParseTreeNodePtr body) {
        return builder.AddLoop(std::move(body), less(counter, "n"), step(counter), true, at(1));
    }
    // Without an else block the second half of the pair stays null, and the dump then has no false
    // case.
    ParseTreeNodePtr ifThen(ParseTreeNodePtr then, ParseTreeNodePtr otherwise = nullptr) {
        return builder.AddSelection(var("c", EbtBool), ParseTreeNodePair(then, otherwise), at(2));
    }
    std::string dump(const ParseTreeNodePtr& root) {
        std::ostringstream out;
        Diagnostics scratch;
        outputTree(root, out, scratch);
        return out.str();
    }
    // Constructing the rewriter does all the work, and it changes the tree in place, so the same
    // root is dumped afterwards. A caller that wants to compare must take its own dump first.
    std::string rewritten(const ParseTreeNodePtr& root) {
        ContinueRewriter rewriter(root);
        return dump(root);
    }

    ParseTreeBuilder builder;
    Diagnostics messages;
};

// for (; i < n; i++) { if (c) continue; s += i; }: the if's true block becomes { i++; continue; }.
TEST_F(ContinueRewriterTest, ContinueAsTheBlockOfAnIf) {
    const auto root = block({forLoop("i", block({ifThen(cont()), addTo("s", "i")}))});
    EXPECT_EQ(rewritten(root),
              "0:   1Sequence\n"
              "0:   1  Loop with condition tested first\n"
              "0:   1    Loop Condition\n"
              "0:   1    Compare Less Than (bool)\n"
              "0:   1      'i' (int)\n"
              "0:   1      'n' (int)\n"
              "0:   1    Loop Body\n"
              "0:   1    Sequence\n"
              "0:   2      Test condition and select (void)\n"
              "0:   2        Condition\n"
              "0:   1        'c' (bool)\n"
              "0:   2        true case\n"
              "0:   2        Sequence\n"
              "0:   1          Post-Increment (int)\n"
              "0:   1            'i' (int)\n"
              "0:   2          Branch: Continue\n"
              "0:   3      add second child into first child (int)\n"
              "0:   1        's' (int)\n"
              "0:   1        'i' (int)\n"
              "0:   1    Loop Terminal Expression\n"
              "0:   1    Post-Increment (int)\n"
              "0:   1      'i' (int)\n");
}

// The last statement of the body, the else block of an if, and a continue that is the whole
// body of a loop (it ends every iteration, so it needs the step as much as any other).
TEST_F(ContinueRewriterTest, StatementElseBlockAndBareBody) {
    // Head and tail are shared by the three loops below, since rewriting leaves the condition and
    // the terminal expression alone; what differs is the body between them.
    const std::string head =
        "0:   1Loop with condition tested first\n"
        "0:   1  Loop Condition\n"
        "0:   1  Compare Less Than (bool)\n"
        "0:   1    'i' (int)\n"
        "0:   1    'n' (int)\n"
        "0:   1  Loop Body\n";
    const std::string tail =
        "0:   1  Loop Terminal Expression\n"
        "0:   1  Post-Increment (int)\n"
        "0:   1    'i' (int)\n";

    EXPECT_EQ(rewritten(forLoop("i", block({addTo("s", "i"), cont()}))),
              head +
                  "0:   1  Sequence\n"
                  "0:   3    add second child into first child (int)\n"
                  "0:   1      's' (int)\n"
                  "0:   1      'i' (int)\n"
                  "0:   2    Sequence\n"
                  "0:   1      Post-Increment (int)\n"
                  "0:   1        'i' (int)\n"
                  "0:   2      Branch: Continue\n" +
                  tail);

    // The true case holds no continue and keeps its plain statement; just the false case is
    // wrapped.
    EXPECT_EQ(rewritten(forLoop("i", ifThen(addTo("s", "i"), cont()))),
              head +
                  "0:   2  Test condition and select (void)\n"
                  "0:   2    Condition\n"
                  "0:   1    'c' (bool)\n"
                  "0:   2    true case\n"
                  "0:   3    add second child into first child (int)\n"
                  "0:   1      's' (int)\n"
                  "0:   1      'i' (int)\n"
                  "0:   2    false case\n"
                  "0:   2    Sequence\n"
                  "0:   1      Post-Increment (int)\n"
                  "0:   1        'i' (int)\n"
                  "0:   2      Branch: Continue\n" +
                  tail);

    // With no enclosing block, the loop's body pointer itself has to be replaced by the new
    // Sequence.
    EXPECT_EQ(rewritten(forLoop("i", cont())),
              head +
                  "0:   2  Sequence\n"
                  "0:   1    Post-Increment (int)\n"
                  "0:   1      'i' (int)\n"
                  "0:   2    Branch: Continue\n" +
                  tail);
}

TEST_F(ContinueRewriterTest, InnerLoopsUseTheirOwnStep) {
    const auto inner = forLoop("j", block({ifThen(cont())}));
    const auto outer = forLoop("i", block({inner, ifThen(cont())}));
    // The rewriter gets the outer loop alone and must reach the inner one by walking the body,
    // switching to j++ inside it and back to i++ afterwards.
    ContinueRewriter rewriter(outer);
    // Takes the if at the end of a loop body, then the first statement of its true block, which is
    // the copied step, and returns the name that step increments.
    auto firstOfTrueBlock = [](const ParseTreeNodePtr& loopBody) {
        const auto selection = getAsSelection(getAsAggregate(loopBody)->getSequence().back());
        const auto sequence = getAsAggregate(selection->getTrueBlock());
        EXPECT_TRUE(sequence);
        EXPECT_EQ(sequence->getOp(), EOpSequence);
        return getAsSymbol(getAsUnary(sequence->getSequence().front())->getOperand())->getName();
    };
    EXPECT_EQ(firstOfTrueBlock(getAsLoop(inner)->body), "j");
    EXPECT_EQ(firstOfTrueBlock(getAsLoop(outer)->body), "i");
}

TEST_F(ContinueRewriterTest, WhileAndDoWhileLoopsStayAsTheyAre) {
    const auto whileLoop = builder.AddLoop(block({ifThen(cont()), cont()}), less("i", "n"), nullptr, true, at(1));
    // This loop does have a step, so it shows that a loop tested last is left alone even when
    // there is something to copy.
    const auto doWhile = builder.AddLoop(block({cont()}), less("i", "n"), step("i"), false, at(1));
    const auto bareWhile = builder.AddLoop(cont(), less("i", "n"), nullptr, true, at(1));
    for (const auto& loop : {whileLoop, doWhile, bareWhile}) {
        const std::string before = dump(loop);
        EXPECT_EQ(rewritten(loop), before);
    }
    // A continue of a while loop inside a for loop belongs to the while loop.
    const auto nested = forLoop("i", block({whileLoop}));
    // If the for loop's step leaked into the while loop, i++ would appear before its continues and
    // the dumps would differ.
    const std::string before = dump(nested);
    EXPECT_EQ(rewritten(nested), before);
}

TEST_F(ContinueRewriterTest, CopiesAreIndependentOfTheLoop) {
    const auto loop = getAsLoop(forLoop("i", block({addTo("s", "i"), cont()})));
    ContinueRewriter rewriter(loop);
    const auto sequence = getAsAggregate(getAsAggregate(loop->body)->getSequence().back());
    ASSERT_TRUE(sequence);
    const auto copy = getAsUnary(sequence->getSequence().front());
    ASSERT_TRUE(copy);
    EXPECT_NE(copy, loop->terminal);
    // Swapping the operand of the loop's own step to k must not reach the copy. A copy that shared
    // its operand node would now read k instead of i.
    getAsUnary(loop->terminal)->setOperand(var("k"));
    EXPECT_EQ(getAsSymbol(copy->getOperand())->getName(), "i");
}

// A per-frame function (evaluateDependents) is rewritten like any other tree.
TEST_F(ContinueRewriterTest, PerFrameTree) {
    const auto function = builder.SetAggregateOperator(block({forLoop("i", block({ifThen(cont())}))}),
                                                       EOpEvaluateDependentsFunction, at(1));
    function->setName("evaluateDependents(");
    const auto root = builder.SetAggregateOperator(function, EOpSequence, at(1));
    const std::string text = rewritten(root);
    // The indentation pins the depth at two spaces per level: the new Sequence has 12, so it lies
    // six levels down, below root, function, block, loop body and if, and the copied step has 14.
    EXPECT_NE(text.find("true case\n0:   2            Sequence\n0:   1              Post-Increment (int)\n"),
              std::string::npos)
        << text;
}

}  // namespace
}  // namespace Qor::Kernforge::test
