// The concatenation traversers on small hand-built trees, read back through the parse-tree dump:
// what each one finds, renames, retypes, shifts and replaces, and what it leaves alone.
#include <gtest/gtest.h>

#include <climits>
#include <sstream>
#include <string>

#include "framework/kernforge/ConcatenateUtils.h"
#include "framework/kernforge/parse_tree/ParseTreeUtils.h"
#include "framework/kernforge/parse_tree/tests/TreeTestSupport.h"
#include "framework/kernforge/parser/ParseTreeDump.h"
#include "framework/kernforge/tests/FrontEndTestSupport.h"

namespace Qor::Kernforge {
namespace {

using namespace test;

// The text is built from the tree as it stands now, so a test that wants the state before a
// rewrite must call this first. What outputTree reports goes into a scratch Diagnostics that is
// dropped on return; the tests compare the tree text alone.
std::string dump(const ParseTreeNodePtr& root) {
    std::ostringstream text;
    Diagnostics scratch;
    outputTree(root, text, scratch);
    return text.str();
}

// Children are assigned over the new aggregate's sequence in the order given, and the dump prints
// them in that order. An empty name means setName is not called at all, which suits operators such
// as EOpSequence that carry no name here.
std::shared_ptr<ParseTreeAggregate> node(BasicOperator op, const TType& type, std::vector<ParseTreeNodePtr> children,
                                         const std::string& name = "") {
    auto a = ParseTreeAggregate::create(op);
    a->setType(type);
    a->getSequence() = std::move(children);
    if (!name.empty()) a->setName(name);
    return a;
}

std::shared_ptr<ParseTreeBinary> binary(BasicOperator op, const TType& type, ParseTreeTypedPtr l, ParseTreeTypedPtr r) {
    auto b = ParseTreeBinary::create(op, type);
    b->setLeft(std::move(l));
    b->setRight(std::move(r));
    return b;
}

// The type is taken by value, so changing the qualifier leaves the caller's type as it was.
TType qualified(TType t, TypeQualifier q) {
    t.changeQualifier(q);
    return t;
}

std::shared_ptr<ParseTreeSymbol> src(int id = 1) {
    return symbol(qualified(imageType(4), EvqGlobalInputImage), "src", id);
}

// sampleNearest(src, p) or sampleLinear(src, p) or sample(src, p).
std::shared_ptr<ParseTreeAggregate> sampling(BasicOperator op = EOpSampleNearest, int srcId = 1) {
    // Each call builds a new aggregate, so tests can tell two equal-looking samples apart by
    // pointer. The symbols inside take ids 1 and 2, which is why the tests below number their own
    // symbols from 3 on.
    return node(op, floatType(4), {src(srcId), symbol(floatType(2), "p", 2)});
}

// Keeps the two-child shape of a definition: child 0 holds the parameters, child 1 the sequence of
// body statements. Tests that reach into a body index getSequence()[1], so the order must not
// change.
std::shared_ptr<ParseTreeAggregate> function(BasicOperator op, const std::string& name, std::vector<ParseTreeNodePtr> body) {
    return node(op, TType(EbtVoid), {node(EOpParameters, TType(EbtVoid), {}), node(EOpSequence, TType(EbtVoid), std::move(body))},
                name);
}

// ---- ids and names -----------------------------------------------------------------------------

TEST(ConcatenateUtils, IdsFoundOnTheSymbolsAlone) {
    auto noSymbols = node(EOpSequence, TType(EbtVoid), {floats({1.0f}), node(EOpSequence, TType(EbtVoid), {})});
    // With no symbol in the tree the id stays at 0, even though constants and nested empty
    // sequences are walked.
    EXPECT_EQ(VariableIdTraverser(noSymbols).variableId(), 0);

    // The ids are out of order on purpose: 7 comes first, 3 repeats the name and qualifier, and
    // the largest, 12, sits on a symbol without the global parameter qualifier.
    auto tree = node(EOpSequence, TType(EbtVoid),
                     {symbol(qualified(floatType(), EvqGlobalParameter), "amount", 7),
                      binary(EOpAdd, floatType(), symbol(qualified(floatType(), EvqGlobalParameter), "amount", 3),
                             symbol(floatType(), "amount", 12))});
    // No name set: no map, even where symbols bear the qualifier.
    const VariableIdTraverser plain(tree, {}, EvqGlobalParameter);
    EXPECT_EQ(plain.variableId(), 12);
    EXPECT_TRUE(plain.ids().empty());
    // Named: the first symbol of that name and qualifier keeps its id; the local one is no match.
    const VariableIdTraverser named(tree, {"amount", "other"}, EvqGlobalParameter);
    // The name and qualifier filter affects the map, not variableId(): 12 comes from the symbol
    // the filter rejects.
    EXPECT_EQ(named.variableId(), 12);
    // The later "amount" with id 3 does not overwrite 7, and "other", which no symbol bears, gets
    // no entry rather than a zero one.
    EXPECT_EQ(named.ids(), (std::map<std::string, int32_t>{{"amount", 7}}));
}

// "_prependVar" is a prefix of the "_prependVar1" in the tree and must not be found, since
// replaced samples get names that differ in just such a number. An empty list finds nothing, one
// match among several names is enough, and case counts.
TEST(ConcatenateUtils, FindVariableMatchesWholeNamesOnly) {
    auto tree = node(EOpSequence, TType(EbtVoid), {symbol(floatType(4), "_prependVar1", 3), symbol(floatType(), "x", 4)});
    struct Row {
        std::vector<std::string> names;
        bool found;
    } rows[] = {
        {{}, false},
        {{"_prependVar"}, false},
        {{"_prependVar1"}, true},
        {{"_swizzleVar", "x"}, true},
        {{"X"}, false},
    };
    for (const Row& row : rows) EXPECT_EQ(TraverseAndFindVariable(tree, row.names).found(), row.found) << row.names.size();
}

TEST(ConcatenateUtils, ShiftedIdsGrowAndAnOverflowIsRefused) {
    // b starts at INT_MAX - 2 so that a shift by 2 lands exactly on INT_MAX, the largest id that
    // still fits; one more step cannot be represented.
    auto a = symbol(floatType(), "a", 5), b = symbol(floatType(), "b", INT_MAX - 2), c = symbol(floatType(), "c", 1);
    auto tree = node(EOpSequence, TType(EbtVoid), {a, b, c});
    shiftVariableIds(tree, 2);
    EXPECT_EQ(a->getId(), 7);
    EXPECT_EQ(b->getId(), INT_MAX);
    EXPECT_EQ(c->getId(), 3);
    // The next shift overflows at b: a keeps its new id, c its old one.
    EXPECT_EQ(fetest::thrownText([&] { shiftVariableIds(tree, 1); }), "(pNode->getId() + pCVN->newID_) > pNode->getId()");
    // A refused shift is not rolled back. Symbols are visited in order, so a has already gone from
    // 7 to 8 when b throws, and c is never reached. After a throw the tree holds a mix of old and
    // new ids and should not be used further.
    EXPECT_EQ(a->getId(), 8);
    EXPECT_EQ(b->getId(), INT_MAX);
    EXPECT_EQ(c->getId(), 3);
    // Nothing to add is refused as well.
    EXPECT_EQ(fetest::thrownText([&] { TraverseAndChangeVariableID(tree, 0); }),
              "(pNode->getId() + pCVN->newID_) > pNode->getId()");
}

// Each callback gets a plain ParseTreeTraverser pointer and needs the derived object behind it to
// find its own state. This checks that a traverser of another type is refused by a thrown check
// instead of being used as if it were the right one.
TEST(ConcatenateUtils, CallbacksRefuseAForeignTraverser) {
    auto tree = node(EOpSequence, TType(EbtVoid), {symbol(floatType(), "a", 1)});
    const QualifierSet locals{EvqLocal};
    // A null root lets the three objects be built without a tree to walk; the walk happens below,
    // with the copied record.
    const TraverseAndChangeVariableID shift(nullptr, 1);
    const TraverseAndFindVariable find(nullptr, {"a"});
    const TraverseAndModify modify(nullptr, &locals, "_1");
    // The callback record alone, without the object it belongs to.
    for (const ParseTreeTraverser* t : {static_cast<const ParseTreeTraverser*>(&shift),
                                        static_cast<const ParseTreeTraverser*>(&find),
                                        static_cast<const ParseTreeTraverser*>(&modify)}) {
        // Copying through the base reference slices the object: the callbacks come along, but the
        // copy is a bare ParseTreeTraverser, so the callback's check of pCVN fails.
        ParseTreeTraverser foreign(*t);
        EXPECT_EQ(fetest::thrownText([&] { tree->traverse(&foreign); }), "pCVN");
    }
}

// ---- rename and retype -------------------------------------------------------------------------

TEST(ConcatenateUtils, RenameSuffixesSymbolsOfTheQualifiersAndFunctionCalls) {
    // The call's own type has neither qualifier of the set, yet its name is changed: calls are
    // picked by operator, symbols by qualifier. The argument inside is still visited, so "amount"
    // becomes "amount_2" as well.
    auto call = node(EOpFunctionCall, floatType(), {symbol(qualified(floatType(), EvqGlobalParameter), "amount", 3)}, "g(f1;");
    auto other = node(EOpConstructFloat, floatType(), {symbol(qualified(floatType(), EvqGlobalDependent), "twice", 4)}, "h(");
    // x carries neither qualifier in the set, so it keeps its name in the dump below.
    auto local = symbol(floatType(), "x", 5);
    auto tree = function(EOpFunction, "f(", {binary(EOpAssign, floatType(), local, binary(EOpAdd, floatType(), call, other))});
    const QualifierSet set{EvqGlobalParameter, EvqGlobalDependent};
    renameInNode(tree, "_2", &set);
    EXPECT_EQ(call->getName(), "g_2(f1;");
    EXPECT_EQ(other->getName(), "h(") << "other aggregates keep their names";
    EXPECT_EQ(tree->getName(), "f(") << "a definition is not a call";
    EXPECT_EQ(dump(tree),
              "0:?   Function Definition: f( (void)\n"
              "0:?     Function Parameters: \n"
              "0:?     Sequence\n"
              "0:?       move second child to first child (float)\n"
              "0:?         'x' (float)\n"
              "0:?         add (float)\n"
              "0:?           Function Call: g_2(f1; (float)\n"
              "0:?             'amount_2' (global parameter float)\n"
              "0:?           Construct float (float)\n"
              "0:?             'twice_2' (global dependent float)\n");
}

// When a type is passed, the text replaces the whole name instead of being appended: "dst" becomes
// "_concatenateVar", not "dst_concatenateVar". Symbols are chosen by qualifier, so p is left alone
// although it is also a float4.
TEST(ConcatenateUtils, RetypeGivesTypeAndNameAndRemembersTheLastSymbol) {
    const TType output = qualified(floatType(4), EvqGlobalOutputPixel);
    // Two separate nodes for one variable, same name and id, so that the pointer comparison below
    // can tell which of them was touched last.
    auto first = symbol(output, "dst", 3), second = symbol(output, "dst", 3);
    auto tree = node(EOpSequence, TType(EbtVoid), {first, symbol(floatType(4), "p", 4), second});
    const QualifierSet outputs{EvqGlobalOutputPixel};
    const TType carrier(EbtFloat, EvqMember, 4, false, false);
    const TraverseAndModify retype(tree, &outputs, "_concatenateVar", carrier);
    EXPECT_EQ(retype.lastModified(), second);
    EXPECT_EQ(first->getName(), "_concatenateVar");
    EXPECT_EQ(first->getType(), carrier);
    EXPECT_EQ(first->getId(), 3) << "the id stays";
    EXPECT_EQ(dump(tree),
              "0:?   Sequence\n"
              "0:?     '_concatenateVar' (4-component vector of float)\n"
              "0:?     'p' (4-component vector of float)\n"
              "0:?     '_concatenateVar' (4-component vector of float)\n");
    // The first pass also changed the qualifier from output pixel to member, so a second pass over
    // the same tree finds no match and lastModified() stays null. Callers must expect null when a
    // tree has no symbol of the qualifiers.
    const TraverseAndModify none(tree, &outputs, "other", carrier);
    EXPECT_EQ(none.lastModified(), nullptr);
}

TEST(ConcatenateUtils, FunctionNamesGetTheSuffixBeforeTheParenthesis) {
    auto f = function(EOpFunction, "f(vf4;", {});
    auto k = function(EOpKernelFunction, "evaluatePixel(", {});
    // The third argument is the operator a node must have to be renamed. f matches and turns from
    // "f(vf4;" into "f_1(vf4;"; k is a kernel function and is passed over without an error.
    suffixFunctionName(f, "_1", EOpFunction);
    suffixFunctionName(k, "_1", EOpFunction);
    EXPECT_EQ(f->getName(), "f_1(vf4;");
    EXPECT_EQ(k->getName(), "evaluatePixel(") << "another operator";
    // Without a "(" there is no position to insert the suffix at, so the call throws, and it does
    // so before the name is altered.
    auto broken = function(EOpFunction, "nameless", {});
    EXPECT_EQ(fetest::thrownText([&] { suffixFunctionName(broken, "_1", EOpFunction); }), "n != -1");
    EXPECT_EQ(broken->getName(), "nameless");
}

// ---- sampling ----------------------------------------------------------------------------------

TEST(ConcatenateUtils, OnlyNearestAndLinearSamplesCount) {
    EXPECT_TRUE(isSamplingCall(sampling(EOpSampleNearest)));
    EXPECT_TRUE(isSamplingCall(sampling(EOpSampleLinear)));
    // The plain sample operator does not count as a sampling call, and neither does a symbol or a
    // null node, which yields false rather than a throw.
    EXPECT_FALSE(isSamplingCall(sampling(EOpSample)));
    EXPECT_FALSE(isSamplingCall(symbol(floatType())));
    EXPECT_FALSE(isSamplingCall(nullptr));
    // One nearest sample deep in the body is enough, even beside a plain sample; the plain sample
    // alone, two lines down, is not.
    EXPECT_TRUE(containsSampling(function(EOpFunction, "f(", {binary(EOpAdd, floatType(4), sampling(), sampling(EOpSample))})));
    EXPECT_TRUE(containsSampling(function(EOpFunction, "f(", {node(EOpReturn, floatType(4), {sampling(EOpSampleLinear)})})));
    EXPECT_FALSE(containsSampling(function(EOpFunction, "f(", {sampling(EOpSample)})));
    EXPECT_TRUE(hasOperator(sampling(), EOpSampleNearest));
    // A symbol has no operator to compare, so the answer is false even when EOpNull is asked for.
    EXPECT_FALSE(hasOperator(symbol(floatType()), EOpNull));
}

// The order decides names and ids. The right operand is replaced first and gets "_prependVar" with
// id 20, the left then gets "_prependVar1" with id 21. The dump prints left before right, so the
// numbered name appears first there.
TEST(ConcatenateUtils, FreshVariablesTakeTheRightOperandFirst) {
    const TType pixel(EbtFloat, EvqLocal, 4, false, false);
    auto right = sampling(EOpSampleLinear), left = sampling(EOpSampleNearest);
    auto sum = binary(EOpAdd, floatType(4), left, right);
    auto statement = binary(EOpAssign, floatType(4), symbol(qualified(floatType(4), EvqGlobalOutputPixel), "dst", 3), sum);
    // Constructing the traverser does the rewrite. The last argument is the first id to hand out;
    // 20 lies above the ids 1 to 3 in this tree, so no new variable shares an id with an old one.
    const TraverseAndReplace tr(statement, pixel, 20);
    // The two lists run in parallel: entry i of the replaced symbols stands where call i used to
    // be. The sizes are asserted, not just expected, because the lines below index into both.
    ASSERT_EQ(tr.calledSamplingFunctions().size(), 2u);
    ASSERT_EQ(tr.replacedSymbolNodes().size(), 2u);
    EXPECT_EQ(tr.calledSamplingFunctions()[0], right);
    EXPECT_EQ(tr.calledSamplingFunctions()[1], left);
    EXPECT_EQ(tr.replacedSymbolNodes()[0]->getId(), 20);
    EXPECT_EQ(tr.replacedSymbolNodes()[1]->getId(), 21);
    EXPECT_EQ(tr.replacedSymbolNodes()[0]->getType(), pixel);
    // The list holds the very node now in the tree, not a copy, so changing it through the list
    // changes the tree.
    EXPECT_EQ(sum->getRight(), tr.replacedSymbolNodes()[0]);
    EXPECT_EQ(dump(statement),
              "0:?   move second child to first child (4-component vector of float)\n"
              "0:?     'dst' (output pixel 4-component vector of float)\n"
              "0:?     add (4-component vector of float)\n"
              "0:?       '_prependVar1' (4-component vector of float)\n"
              "0:?       '_prependVar' (4-component vector of float)\n");
}

TEST(ConcatenateUtils, ReplaceablePlacesAreOperandsBranchesAndReturns) {
    const TType pixel(EbtFloat, EvqLocal, 4, false, false);
    auto returned = sampling();
    auto argument = sampling();
    auto negatedSample = sampling();
    // A sample under a unary operator is not a replaceable place and stays in the tree, as does
    // one passed as a function argument.
    auto negated = ParseTreeUnary::create(EOpNegative, floatType(4));
    negated->setOperand(negatedSample);
    auto whenTrue = sampling(), whenFalse = sampling(EOpSampleLinear);
    auto selection = ParseTreeSelection::create(symbol(boolType(), "c", 9), whenTrue, whenFalse, floatType(4));
    auto f = function(EOpFunction, "f(",
                      {ParseTreeBranch::create(EOpReturn, returned),
                       binary(EOpAssign, floatType(4), symbol(floatType(4), "q", 8),
                              node(EOpFunctionCall, floatType(4), {argument}, "g(vf4;")),
                       binary(EOpAssign, floatType(4), symbol(floatType(4), "s", 10), negated),
                       binary(EOpAssign, floatType(4), symbol(floatType(4), "t", 11), selection),
                       binary(EOpAssign, floatType(4), symbol(floatType(4), "u", 12), sampling(EOpSample))});
    const TraverseAndReplace tr(f, pixel, 30);
    // Both cases of a selection are replaced, the true one first, unlike the right-first order of
    // a binary. With the return before them the ids run 30, 31, 32. The argument, the negated
    // sample and the plain sample are missing from the list.
    EXPECT_EQ(tr.calledSamplingFunctions(), (std::vector<ParseTreeTypedPtr>{returned, whenTrue, whenFalse}));
    EXPECT_EQ(dump(f),
              "0:?   Function Definition: f( (void)\n"
              "0:?     Function Parameters: \n"
              "0:?     Sequence\n"
              "0:?       Branch: Return with expression\n"
              "0:?         '_prependVar' (4-component vector of float)\n"
              "0:?       move second child to first child (4-component vector of float)\n"
              "0:?         'q' (4-component vector of float)\n"
              "0:?         Function Call: g(vf4; (4-component vector of float)\n"
              "0:?           sampleNearest (4-component vector of float)\n"
              "0:?             'src' (input image sampler of 4-component vector of float)\n"
              "0:?             'p' (2-component vector of float)\n"
              "0:?       move second child to first child (4-component vector of float)\n"
              "0:?         's' (4-component vector of float)\n"
              "0:?         Negate value (4-component vector of float)\n"
              "0:?           sampleNearest (4-component vector of float)\n"
              "0:?             'src' (input image sampler of 4-component vector of float)\n"
              "0:?             'p' (2-component vector of float)\n"
              "0:?       move second child to first child (4-component vector of float)\n"
              "0:?         't' (4-component vector of float)\n"
              "0:?         Test condition and select (4-component vector of float)\n"
              "0:?           Condition\n"
              "0:?           'c' (bool)\n"
              "0:?           true case\n"
              "0:?           '_prependVar1' (4-component vector of float)\n"
              "0:?           false case\n"
              "0:?           '_prependVar2' (4-component vector of float)\n"
              "0:?       move second child to first child (4-component vector of float)\n"
              "0:?         'u' (4-component vector of float)\n"
              "0:?         sample (4-component vector of float)\n"
              "0:?           'src' (input image sampler of 4-component vector of float)\n"
              "0:?           'p' (2-component vector of float)\n");
    ASSERT_EQ(tr.replacedSymbolNodes().size(), 3u);
    EXPECT_EQ(tr.replacedSymbolNodes()[2]->getId(), 32);
}

TEST(ConcatenateUtils, ReplacingInAFunctionPutsTheOneNodeEverywhere) {
    auto carrier = ParseTreeSymbol::create(5, "_concatenateVar", TType(EbtFloat, EvqMember, 4, false, false));
    // Builds a new tree on each call, so that rewriting one function cannot show up in the other
    // two.
    auto statement = [] {
        return binary(EOpAssign, floatType(4), symbol(qualified(floatType(4), EvqGlobalOutputPixel), "dst", 3),
                      binary(EOpAdd, floatType(4), sampling(), sampling(EOpSampleLinear)));
    };
    auto kernelFunction = function(EOpKernelFunction, "evaluatePixel(", {statement()});
    auto plainFunction = function(EOpFunction, "f(", {statement()});
    auto call = node(EOpFunctionCall, floatType(4), {statement()}, "g(");
    // Taken before the loop, because the rewrite works in place and the call's text must be
    // compared with its earlier state.
    const std::string callBefore = dump(call);
    for (const auto& n : {ParseTreeNodePtr(kernelFunction), ParseTreeNodePtr(plainFunction), ParseTreeNodePtr(call)})
        EXPECT_EQ(replaceSamplingInFunction(n, carrier), n);
    for (const auto& f : {kernelFunction, plainFunction}) {
        // Follows the shape made by function(): child 1 is the body, its first statement the
        // assignment, whose right side is the sum of two samples.
        auto add = getAsBinary(getAsBinary(getAsAggregate(f->getSequence()[1])->getSequence()[0])->getRight());
        ASSERT_TRUE(add);
        // Both operands are the same carrier pointer, so one node has several parents, across both
        // functions too. A later rename or id shift through one place is seen at every other, and
        // a walk over the tree meets the node more than once.
        EXPECT_EQ(add->getLeft(), carrier);
        EXPECT_EQ(add->getRight(), carrier);
    }
    EXPECT_EQ(dump(call), callBefore) << "only function definitions are rewritten";
    // No new ids are handed out here, in contrast to TraverseAndReplace: the carrier keeps the one
    // it was created with.
    EXPECT_EQ(carrier->getId(), 5);
}

}  // namespace
}  // namespace Qor::Kernforge
