/*
 * Builds small parse trees, dumps them to a string and compares the whole text, so spacing, order
 * and line numbers are all pinned. Trees come either from the builder, as grammar actions would
 * make them, or straight from the node factories when a shape needs null children or missing
 * locations. Problems met while dumping go into a separate diagnostics list that the tests inspect
 * beside the text. The last test covers the search for the next unused symbol id, which walks the
 * same kinds of tree.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "framework/kernforge/common/LegalOperations.h"
#include "framework/kernforge/parse_tree/KernelAnalyzer.h"
#include "framework/kernforge/parse_tree/ParseTreeBuilder.h"
#include "framework/kernforge/parse_tree/ParseTreeUtils.h"
#include "framework/kernforge/parse_tree/tests/TreeTestSupport.h"
#include "framework/kernforge/parser/ParseTreeDump.h"

namespace Qor::Kernforge::test {
namespace {

// Returns whatever was written even when the dump met a problem, so a test can check partial
// output and the recorded errors together.
std::string dumpText(const ParseTreeNodePtr& root, Diagnostics& diagnostics) {
    std::ostringstream out;
    outputTree(root, out, diagnostics);
    return out.str();
}

// Drops the diagnostics; use the other overload where a test must know whether the dump reported
// something.
std::string dumpText(const ParseTreeNodePtr& root) {
    Diagnostics scratch;
    return dumpText(root, scratch);
}

// Sets up the legal operations before each test and releases them afterwards, so a test that uses
// the builder does not depend on which test ran before.
class ParseTreeDumpTest : public ::testing::Test {
protected:
    void SetUp() override { initializeLegalOperations(); }
    void TearDown() override { terminateLegalOperations(); }

    ParseTreeTypedPtr sym(int id, const char* name, int line) {
        return getAsTyped(builder.AddSymbol(id, name, floatType(), at(line)));
    }
    // The helper node only supplies the value array and the type; the node returned is a new one
    // from the builder, carrying the wanted line.
    ParseTreeTypedPtr constant(float value, int line) {
        auto c = floats({value});
        return builder.AddConstantUnion(c->getUnionArrayPointer(), c->getType(), at(line));
    }

    ParseTreeBuilder builder;
    Diagnostics messages;
};

// A kernel function as the grammar actions build it: an assignment of a sum and an if
// statement that returns, under the root sequence FinishTree makes.
TEST_F(ParseTreeDumpTest, KernelFunctionFixture) {
    auto sum = builder.AddBinaryMath(EOpAdd, sym(1, "x", 3), constant(2.5f, 3), at(3), messages);
    auto assign = builder.AddAssign(EOpAssign, sym(4, "dst", 3), sum, at(3), messages);
    auto condition = builder.AddBinaryMath(EOpLessThan, sym(1, "x", 4), constant(1.0f, 4), at(4), messages);
    auto ret = builder.AddBranch(EOpReturn, at(5));
    // There is no else branch. The dump then writes no false case line at all, whereas a null true
    // branch gets a line of its own, as ControlFlowFixture shows.
    auto selection = builder.AddSelection(condition, ParseTreeNodePair(ret, nullptr), at(4));
    // Appending first collects the two statements in an aggregate that has no operator yet;
    // setting the operator then turns that aggregate into the Sequence of the body.
    auto body = builder.SetAggregateOperator(builder.AppendToAggregate(assign, selection, at(3)), EOpSequence, at(3));
    // The body already has an operator, so this wraps it instead of replacing it. That is why the
    // expected text shows Sequence one level below the function definition.
    auto function = builder.SetAggregateOperator(body, EOpKernelFunction, at(2));
    function->setName("evaluatePixel(");
    function->setType(TType(EbtVoid));
    // The wrapper has no operator until FinishTree makes it the root Sequence, so the dump must
    // come after that call.
    auto root = builder.WrapInAggregate(function, at(1));
    ASSERT_TRUE(builder.FinishTree(root));
    ASSERT_TRUE(messages.empty());

    Diagnostics diagnostics;
    // Each line is the string number, a colon, the source line right-aligned to four places, then
    // two blanks per tree level. Labels such as "Condition" and "true case" take the line of the
    // selection itself and stand at the same depth as the child they introduce.
    EXPECT_EQ(dumpText(root, diagnostics),
              "0:   1Sequence\n"
              "0:   2  Kernel Function Definition: evaluatePixel( (void)\n"
              "0:   3    Sequence\n"
              "0:   3      move second child to first child (float)\n"
              "0:   3        'dst' (float)\n"
              "0:   3        add (float)\n"
              "0:   3          'x' (float)\n"
              "0:   3          2.5 (const float)\n"
              "0:   4      Test condition and select (void)\n"
              "0:   4        Condition\n"
              "0:   4        Compare Less Than (bool)\n"
              "0:   4          'x' (float)\n"
              "0:   4          1 (const float)\n"
              "0:   4        true case\n"
              "0:   5        Branch: Return\n");
    EXPECT_TRUE(diagnostics.empty());
}

// Loops, both branches of a selection, branches with and without expression, and nodes
// without a known line, in input string 2.
TEST_F(ParseTreeDumpTest, ControlFlowFixture) {
    // The second argument of at() is the input string number, which becomes the "2:" prefix.
    auto symbolAt = [](int id, const char* name, int line) {
        auto s = ParseTreeSymbol::create(id, name, intType());
        s->setSourceLoc(at(line, 2));
        return s;
    };
    // The arguments are body, condition, terminal expression and whether the condition is tested
    // first. This loop lacks only the body, the next one lacks both expressions, so between them
    // each part is dumped present and absent.
    auto doWhile = ParseTreeLoop::create(nullptr, symbolAt(1, "i", 9), symbolAt(2, "j", 9), false);
    doWhile->setSourceLoc(at(8, 2));
    // No location is set on this loop or its break, so their lines start with "0:?", padded to the
    // width of a known line number.
    auto whileLoop = ParseTreeLoop::create(ParseTreeBranch::create(EOpBreak, nullptr), nullptr, nullptr, true);
    auto ifElse = ParseTreeSelection::create(symbolAt(3, "c", 11), nullptr,
                                             ParseTreeBranch::create(EOpContinue, symbolAt(4, "r", 12)));
    ifElse->setSourceLoc(at(11, 2));
    // The dump has no wording for this branch operator and falls back to "Unknown Branch".
    auto discard = ParseTreeBranch::create(EOpDiscard, nullptr);
    auto root = ParseTreeAggregate::create(EOpSequence);
    root->setSourceLoc(at(7, 2));
    for (ParseTreeNodePtr n : {ParseTreeNodePtr(doWhile), ParseTreeNodePtr(whileLoop), ParseTreeNodePtr(ifElse),
                               ParseTreeNodePtr(discard)})
        root->getSequence().push_back(n);

    EXPECT_EQ(dumpText(root),
              "2:   7Sequence\n"
              "2:   8  Loop with condition not tested first\n"
              "2:   8    Loop Condition\n"
              "2:   9    'i' (int)\n"
              "2:   8    No loop body\n"
              "2:   8    Loop Terminal Expression\n"
              "2:   9    'j' (int)\n"
              "0:?     Loop with condition tested first\n"
              "0:?       No loop condition\n"
              "0:?       Loop Body\n"
              "0:?       Branch: Break\n"
              "2:  11  Test condition and select (void)\n"
              "2:  11    Condition\n"
              "2:  11    'c' (int)\n"
              "2:  11    true case is null\n"
              "2:  11    false case\n"
              "0:?       Branch: Continue with expression\n"
              "2:  12      'r' (int)\n"
              "0:?     Branch: Unknown Branch\n");
}

TEST_F(ParseTreeDumpTest, LinePrefixAtDepth) {
    std::ostringstream out;
    Diagnostics diagnostics;
    ParseTreeDump dump(out, diagnostics);
    // Starting at depth 3 without any parents must give six blanks of indentation, two per level.
    dump.depth = 3;
    auto known = symbol(floatType(), "a");
    known->setSourceLoc(at(12, 0));
    known->traverse(&dump);
    auto unknown = symbol(floatType(), "a");
    // The same dump object is used again: visiting a leaf leaves the depth as it was, so both
    // lines are indented alike.
    unknown->traverse(&dump);
    EXPECT_EQ(out.str(), "0:  12      'a' (float)\n"
                         "0:?         'a' (float)\n");
}

// Constants write one line per component, by the component's own kind, without type text.
TEST_F(ParseTreeDumpTest, ConstantTable) {
    auto floatArray = floats({0.5f, 1e20f, -7.0f}, arrayType(EbtFloat, 3));
    // A float4 whose array holds only two elements: the two that exist are written.
    auto shortConstant = ParseTreeConstantUnion::create(floats({1, 2})->getUnionArrayPointer(), floatType(4));
    // Packs four nonzero fields into one int, 0x21010200. Each of the four words in its text
    // therefore differs from the all-zero case, so a field that was ignored would show up.
    const int32_t linearMipLinearRepeat3D = (1 << 24) | (2 << 28) | (1 << 16) | (2 << 8);
    struct Case {
        const char* what;
        ParseTreeNodePtr node;
        const char* text;
    };
    // Numbers appear in short form: 1 and -3 have no decimal point and 1e20 becomes 1e+20. The int
    // row includes the largest 32-bit value.
    const Case cases[] = {
        {"float4", floats({1, 2.5f, -3, 0.125f}),
         "0:?   1 (const float)\n0:?   2.5 (const float)\n0:?   -3 (const float)\n0:?   0.125 (const float)\n"},
        {"float array of 3", floatArray,
         "0:?   0.5 (const float)\n0:?   1e+20 (const float)\n0:?   -7 (const float)\n"},
        {"ints", ints({-4, 2147483647}), "0:?   -4 (const int)\n0:?   2147483647 (const int)\n"},
        {"bools", bools({true, false}), "0:?   true (const bool)\n0:?   false (const bool)\n"},
        {"sample option", sampleOption(linearMipLinearRepeat3D),
         "0:?   linear miplinear repeat 3D  (const _sample_option)\n"},
        {"sample option zero", sampleOption(0), "0:?   nearest mipdisable clamp 2D  (const _sample_option)\n"},
        {"short array", shortConstant, "0:?   1 (const float)\n0:?   2 (const float)\n"},
    };
    for (const Case& c : cases) {
        // All rows share the same assertions, so the trace is what names the failing one.
        SCOPED_TRACE(c.what);
        Diagnostics diagnostics;
        EXPECT_EQ(dumpText(c.node, diagnostics), c.text);
        EXPECT_TRUE(diagnostics.empty());
    }
}

TEST_F(ParseTreeDumpTest, UnknownConstantKindIsReported) {
    auto array = createConstUnionArray(1);  // an element never written keeps the void tag
    auto node = ParseTreeConstantUnion::create(array, floatType());
    node->setSourceLoc(at(6, 3));
    Diagnostics diagnostics;
    // The prefix is already written when the kind turns out to be unknown, so the output stops
    // there, without value text or a line end.
    EXPECT_EQ(dumpText(node, diagnostics), "3:   6");
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_EQ(diagnostics[0].text, "Unknown constant");
    EXPECT_EQ(diagnostics[0].kind, kInfoError);
    EXPECT_EQ(diagnostics[0].id, 3);
    EXPECT_EQ(diagnostics[0].line, 6);
}

// The text-only form writes what the dump writes, keeps no problem it met and hands the stream
// back for more output; a missing tree writes nothing.
TEST_F(ParseTreeDumpTest, WriteParseTreeWritesTheDumpAndDropsItsProblems) {
    auto array = createConstUnionArray(1);
    auto node = ParseTreeConstantUnion::create(array, floatType());
    node->setSourceLoc(at(6, 3));
    std::ostringstream out;
    out << "[";
    // Writing "]" through the returned reference shows that it is the same stream, and that the
    // failed constant left it usable.
    writeParseTree(out, node) << "]";
    EXPECT_EQ(out.str(), "[3:   6]");
    std::ostringstream none;
    writeParseTree(none, nullptr);
    EXPECT_EQ(none.str(), "");
}

// Operator names of unary, binary and aggregate nodes (each over a float type, no children);
// operators outside the tables still end the line with the type text and report one error.
TEST_F(ParseTreeDumpTest, OperatorNameTable) {
    // Chooses which node class the row builds. The same operator can be valid in one class and not
    // in another: EOpAdd is named for a binary node but is a bad aggregation op.
    enum Kind { Unary, Binary, Aggregate };
    struct Case {
        Kind kind;
        BasicOperator op;
        const char* text;        // the line after the prefix
        const char* diagnostic;  // nullptr: none
    };
    // Unary and aggregate nodes with an operator they do not know write an empty name and report
    // an error. A binary node writes "<unknown op>" and reports nothing, as the EOpMod row shows;
    // as an aggregate the same operator is "mod". Sequence, Expression tuple and Function
    // Parameters end without type text.
    const Case cases[] = {
        {Unary, EOpNegative, "Negate value (float)\n", nullptr},
        {Unary, EOpLogicalNot, "Negate conditional (float)\n", nullptr},
        {Unary, EOpVectorLogicalNot, "Negate conditional (float)\n", nullptr},
        {Unary, EOpConvFloatVToRegion, "Convert float4 to region (float)\n", nullptr},
        {Unary, EOpInverseSqrt, "inverse sqrt (float)\n", nullptr},
        {Unary, EOpPixelExtent, "pixelSize (float)\n", nullptr},
        {Unary, EOpIsEmpty, "isEmpty (float)\n", nullptr},
        {Unary, EOpUnaryPlus, " (float)\n", "Bad unary op"},
        {Unary, EOpPow, " (float)\n", "Bad unary op"},
        {Binary, EOpAdd, "add (float)\n", nullptr},
        {Binary, EOpGreaterThanEqual, "Compare Greater Than or Equal (float)\n", nullptr},
        {Binary, EOpIndexDirectStruct, "direct index for structure (float)\n", nullptr},
        {Binary, EOpMatrixTimesMatrix, "matrix-multiply (float)\n", nullptr},
        {Binary, EOpVectorTimesMatrixAssign, "matrix mult second child into first child (float)\n", nullptr},
        {Binary, EOpMatrixTimesMatrixAssign, "matrix mult second child into first child (float)\n", nullptr},
        {Binary, EOpDivAssign, "divide second child into first child (float)\n", nullptr},
        {Binary, EOpMod, "<unknown op> (float)\n", nullptr},
        {Aggregate, EOpSequence, "Sequence\n", nullptr},
        {Aggregate, EOpExpressionTuple, "Expression tuple\n", nullptr},
        {Aggregate, EOpParameters, "Function Parameters: \n", nullptr},
        {Aggregate, EOpFunctionCall, "Function Call: f(f1; (float)\n", nullptr},
        {Aggregate, EOpEvaluateDependentsFunction, "Evaluate Dependents Function Definition: f(f1; (float)\n",
         nullptr},
        {Aggregate, EOpMod, "mod (float)\n", nullptr},
        {Aggregate, EOpVectorNotEqual, "NotEqual (float)\n", nullptr},
        {Aggregate, EOpAtan, "arc tangent (float)\n", nullptr},
        {Aggregate, EOpSample, "sample (float)\n", nullptr},
        {Aggregate, EOpConstructFloat3x3, "Construct float3x3 (float)\n", nullptr},
        {Aggregate, EOpConstructRegion, "Construct region (float)\n", nullptr},
        {Aggregate, EOpNegative, " (float)\n", "Bad aggregation op"},
        {Aggregate, EOpAdd, " (float)\n", "Bad aggregation op"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " op " << c.op);
        ParseTreeNodePtr node;
        if (c.kind == Unary) {
            node = ParseTreeUnary::create(c.op, floatType());
        } else if (c.kind == Binary) {
            node = ParseTreeBinary::create(c.op, floatType());
        } else {
            auto aggregate = ParseTreeAggregate::create(c.op);
            // Type and name are set for every aggregate row, which also shows that operators such
            // as EOpSequence leave both out of their line.
            aggregate->setType(floatType());
            aggregate->setName("f(f1;");
            node = aggregate;
        }
        node->setSourceLoc(at(7, 1));
        Diagnostics diagnostics;
        EXPECT_EQ(dumpText(node, diagnostics), std::string("1:   7") + c.text);
        if (c.diagnostic) {
            // Must be fatal, because the next lines index the first entry.
            ASSERT_EQ(diagnostics.size(), 1u);
            EXPECT_EQ(diagnostics[0].text, c.diagnostic);
            EXPECT_EQ(diagnostics[0].kind, kInfoError);
            EXPECT_EQ(diagnostics[0].id, 1);
            EXPECT_EQ(diagnostics[0].line, 7);
        } else {
            EXPECT_TRUE(diagnostics.empty());
        }
    }
}

// An aggregate without operator writes nothing itself; its children still come, one level in.
TEST_F(ParseTreeDumpTest, AggregateWithoutOperatorWritesOnlyChildren) {
    auto root = ParseTreeAggregate::create();
    root->getSequence().push_back(symbol(floatType(2), "p"));
    // The child is indented by one level although its parent wrote no line, so depth follows the
    // tree and not the printed output.
    EXPECT_EQ(dumpText(root), "0:?     'p' (2-component vector of float)\n");
    EXPECT_EQ(dumpText(nullptr), "");
}

TEST(NextFreeSymbolIdFinderTest, LargestIdPlusOne) {
    // Symbols with ids 0, 7 and 3, reached through a selection, a loop and a branch.
    auto loop = ParseTreeLoop::create(ParseTreeBranch::create(EOpReturn, symbol(floatType(), "b", 7)),
                                      symbol(boolType(), "t", 0), nullptr, true);
    auto selection = ParseTreeSelection::create(symbol(boolType(), "c", 3), loop, nullptr);
    auto root = ParseTreeAggregate::create(EOpSequence);
    root->getSequence().push_back(selection);
    EXPECT_EQ(NextFreeSymbolIdFinder(root).nextFreeSymbolId(), 8);

    auto constantsOnly = ParseTreeBinary::create(EOpAdd, floatType());
    constantsOnly->setLeft(floats({1}));
    constantsOnly->setRight(floats({2}));
    // Without symbols the answer is 0, the first usable id; a missing tree counts as one without
    // symbols.
    EXPECT_EQ(NextFreeSymbolIdFinder(constantsOnly).nextFreeSymbolId(), 0);
    EXPECT_EQ(NextFreeSymbolIdFinder(nullptr).nextFreeSymbolId(), 0);
}

}  // namespace
}  // namespace Qor::Kernforge::test
