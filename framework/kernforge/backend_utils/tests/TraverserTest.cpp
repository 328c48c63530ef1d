// The single-purpose tree passes: symbols by qualifier, called functions, operators, variable
// renaming, the kernel analyzer base, and the required metadata check.
#include <gtest/gtest.h>

#include "framework/kernforge/Kernel.h"
#include "framework/kernforge/backend_utils/FunctionCallTraverser.h"
#include "framework/kernforge/backend_utils/LocalsTraverser.h"
#include "framework/kernforge/backend_utils/OperatorTraverser.h"
#include "framework/kernforge/backend_utils/RequiredKernelMetadata.h"
#include "framework/kernforge/backend_utils/VariableModifier.h"
#include "framework/kernforge/backend_utils/tests/AnalysisTrees.h"
#include "framework/kernforge/backend_utils/tests/KernelTextFixture.h"
#include "framework/kernforge/parse_tree/KernelAnalyzer.h"
#include "framework/kernforge/parse_tree/ParseTreeUtils.h"
#include "framework/tidewire/Parameter.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge::test {
namespace {

// Four-component float type that the tests below qualify in different ways, so that size and base
// type stay equal while only the qualifier varies.
const TType kFloat4 = floatType(4);

// The collected symbols are keyed by id. Two nodes share id 2 here, so the test can tell which of
// them is kept, and ids are given out of tree order to show how the result is sorted.
TEST(LocalsTraverser, CollectsSymbolsOfTheQualifiersOnePerId) {
    auto image = var("src", 4, qualified(imageType(4), EvqGlobalInputImage));
    auto output = var("dst", 2, qualified(kFloat4, EvqGlobalOutputPixel));
    auto again = var("dst-again", 2, qualified(kFloat4, EvqGlobalOutputPixel));
    auto parameter = var("p", 3, qualified(floatType(), EvqGlobalParameter));
    auto local = var("l", 1, floatType());
    // The assignment puts output (id 2) in the tree before again, which carries the same id under
    // another name.
    auto tree = seq({assign(output, agg(EOpSampleNearest, {image, parameter})), again, local});

    LocalsTraverser both(tree, EvqGlobalInputImage, EvqGlobalOutputPixel);
    ASSERT_EQ(both.locals().size(), 2u);
    EXPECT_EQ(both.locals().at(2), output);  // the first node of an id keeps the entry
    EXPECT_EQ(both.locals().at(4), image);
    // Only l was built without a qualifier, and it is the one symbol that counts as EvqLocal.
    EXPECT_EQ(LocalsTraverser(tree, EvqLocal).locals().size(), 1u);
    // The tree holds these ids in the order 4, 3, 1, but iterating the result gives 1, 3, 4:
    // ascending ids, not the order of the visit.
    LocalsTraverser three(tree, EvqLocal, EvqGlobalParameter, EvqGlobalInputImage);
    std::vector<int32_t> ids;
    for (const auto& [id, symbol] : three.locals()) ids.push_back(id);
    EXPECT_EQ(ids, (std::vector<int32_t>{1, 3, 4}));
    // A null tree is accepted and gives an empty result.
    EXPECT_TRUE(LocalsTraverser(nullptr, EvqLocal).locals().empty());
}

// The call to g( is itself an argument of f(f1;, so it is found only if the pass goes on into the
// arguments of a call it has just recorded. The names come back as a set, so the order of the
// calls is not kept.
TEST(FunctionCallTraverser, RecordsCallsInsideArguments) {
    auto tree = seq({assign(var("x", 1, floatType()), call("f(f1;", {call("g(", {}), floats({1})})),
                     call("h(i1;", {ints({2})})});
    EXPECT_EQ(FunctionCallTraverser(tree).calledFunctions(), (std::set<std::string>{"f(f1;", "g(", "h(i1;"}));
}

TEST(OperatorTraverser, AnswersForOperatorsOfBinaryUnaryAndAggregateNodes) {
    auto x = var("x", 1, floatType());
    // The selection has no else branch, so the pass also has to get past a null child. EOpMix sits
    // in its true branch and is reached only through it.
    OperatorTraverser operators(seq({un(EOpPostIncrement, x), bin(EOpAdd, x, x),
                                     ParseTreeSelection::create(bools({true}), agg(EOpMix, {x}), nullptr)}));
    // EOpSequence is among the found operators because the enclosing seq node counts like any
    // other aggregate.
    for (BasicOperator op : {EOpPostIncrement, EOpAdd, EOpMix, EOpSequence}) EXPECT_TRUE(operators.containsOperator(op));
    for (BasicOperator op : {EOpPreIncrement, EOpSub, EOpNull}) EXPECT_FALSE(operators.containsOperator(op));
}

// A variable is renamed when both its qualifier and its name are in the given sets. out and
// matrixOut meet both conditions, otherName fails on the name and otherQualifier on the qualifier.
// image meets both, yet stays as it is under EOpPixelExtent.
TEST(VariableModifier, RenamesMatchingVariablesButNotImagesOfPixelSize) {
    auto out = var("dst", 7, qualified(kFloat4, EvqGlobalOutputPixel));
    auto matrixOut = var("m", 8, qualified(floatType(3, true), EvqGlobalOutputPixel));
    auto image = var("dst", 9, qualified(imageType(4), EvqGlobalOutputPixel));
    auto otherName = var("keep", 10, qualified(kFloat4, EvqGlobalOutputPixel));
    auto otherQualifier = var("dst", 11, kFloat4);
    auto tree = seq({out, matrixOut, un(EOpPixelExtent, image, 0, floatType(2)), otherName, otherQualifier});
    const std::set<std::string> names{"dst", "m"};
    // The nodes are changed in place and the same root comes back, which is why the checks below
    // can look at the original symbols.
    EXPECT_EQ(modifyVariables(tree, {EvqGlobalOutputPixel}, names, EvqLocal, "temp_", 100), tree);

    EXPECT_EQ(out->getName(), "temp_dst");
    // The last argument is an offset added to the old id: 7 + 100 = 107.
    EXPECT_EQ(out->getId(), 107);
    EXPECT_EQ(out->getQualifier(), EvqLocal);
    EXPECT_EQ(out->getNominalSize(), 4);
    // A matrix becomes a plain value of as many components.
    EXPECT_EQ(matrixOut->getName(), "temp_m");
    // The 3x3 matrix has 3 * 3 = 9 components.
    EXPECT_EQ(matrixOut->getNominalSize(), 9);
    EXPECT_FALSE(matrixOut->isMatrix());
    // rfind with start position 0 can match only at the beginning of the name, so npos means that
    // the prefix was not added.
    for (const auto& kept : {image, otherName, otherQualifier}) EXPECT_EQ(kept->getName().rfind("temp_", 0), std::string::npos);
    EXPECT_TRUE(image->isSampler());
    EXPECT_EQ(image->getId(), 9);
}

// A pass that records the kernel analyzer's calls.
class RecordingAnalyzer : public KernelAnalyzer {
public:
    // One entry per handler call, in call order, so that a test can compare the whole visit at
    // once.
    std::vector<std::string> calls;
    // The answer of the aggregate handler: false keeps the analyzer out of the children of an
    // aggregate.
    bool enterAggregates = true;

private:
    void onVisitSymbol(std::shared_ptr<ParseTreeSymbol> s) override { calls.push_back("symbol " + s->getName()); }
    void onVisitConstantUnion(std::shared_ptr<ParseTreeConstantUnion>) override { calls.push_back("constant"); }
    bool onVisitBinary(bool visit, std::shared_ptr<ParseTreeBinary>) override {
        // The flag is written into the log so that a second call after the children would show up
        // as "post" in the comparison.
        calls.push_back(std::string("binary ") + (visit ? "pre" : "post"));
        return true;
    }
    bool onVisitAggregate(bool visit, std::shared_ptr<ParseTreeAggregate> a) override {
        calls.push_back("aggregate " + a->getName() + (visit ? " pre" : " post"));
        return enterAggregates;
    }
};

TEST(KernelAnalyzer, HandlersRunBeforeChildrenAndDecideWhetherToEnter) {
    auto tree = seq({bin(EOpAdd, var("a", 1, floatType()), floats({1})), agg(EOpMix, {var("b", 2, floatType())})});
    // The log prints aggregate names, so the two aggregates get different ones to be told apart.
    getAsAggregate(tree)->setName("root");
    getAsAggregate(getAsAggregate(tree)->getSequence()[1])->setName("mix");
    RecordingAnalyzer all;
    all.analyze(tree);
    // No "post" entry is expected: a handler runs once per node, before the children, which follow
    // from left to right.
    EXPECT_EQ(all.calls, (std::vector<std::string>{"aggregate root pre", "binary pre", "symbol a", "constant",
                                                   "aggregate mix pre", "symbol b"}));
    RecordingAnalyzer none;
    none.enterAggregates = false;
    // The tree is handed over inside a Kernel this time. The root's handler returns false, so its
    // own entry is the only one.
    none.analyze(std::make_shared<Kernel>(nullptr, tree, nullptr));
    EXPECT_EQ(none.calls, std::vector<std::string>{"aggregate root pre"});
    // Without a tree nothing is visited.
    RecordingAnalyzer empty;
    empty.analyze(ParseTreeNodePtr());
    empty.analyze(std::make_shared<Kernel>(nullptr, nullptr, nullptr));
    EXPECT_TRUE(empty.calls.empty());
}

// The callbacks take the running traverser as a plain ParseTreeTraverser pointer. One that is not
// of the callback's own class has to end in an exception whose text names the failed check.
TEST(ParseTreeTraversers, ACallbackGivenAForeignTraverserIsAnInternalError) {
    auto symbol = var("x", 1, floatType());
    ParseTreeTraverser foreign;
    LocalsTraverser locals(nullptr, EvqLocal);
    const std::set<std::string> names;
    VariableModifier modifier(nullptr, {}, names, EvqLocal, "", 0);
    try {
        locals.visitSymbol(symbol, &foreign);
        // Reached only when the call above did not throw.
        ADD_FAILURE();
    } catch (const Qor::InternalException& e) {
        EXPECT_EQ(e.text(), "pLT");
    }
    try {
        modifier.visitSymbol(symbol, &foreign);
        ADD_FAILURE();
    } catch (const Qor::InternalException& e) {
        EXPECT_EQ(e.text(), "pVM");
    }
}

// ---- required metadata ----------------------------------------------------------------------

template <typename T>
ParserMetadataEntry entry(const char* name, const T& value) {
    // T becomes the type of the parameter and with it the type that the check sees: 2 gives an int
    // entry, 1.5f a float entry.
    return ParserMetadataEntry(Tidewire::Parameter<T>::create(value, QorString(name)));
}

TEST(RequiredKernelMetadata, MissingOrMistypedEntriesGiveOneErrorEachInOrder) {
    Diagnostics messages;
    checkRequiredKernelMetadata({entry("namespace", QorString("n")), entry("version", 1.5f)}, messages);
    // The entry of the wrong type and the absent one are reported separately, vendor before
    // version.
    EXPECT_EQ(printed(messages), (std::vector<std::string>{
                                     "E|0: required metadata \"vendor\" not found",
                                     "E|0: required metadata \"version\" of wrong type. Expected int"}));
    messages.clear();
    // vendor appears twice. The first entry decides, so its int value is reported even though a
    // string follows later.
    checkRequiredKernelMetadata({entry("version", 2), entry("vendor", 3), entry("namespace", QorString("n")),
                                 entry("vendor", QorString("later"))},
                                messages);
    EXPECT_EQ(printed(messages),
              std::vector<std::string>{"E|0: required metadata \"vendor\" of wrong type. Expected string"});
    messages.clear();
    // The entries are in another order than the errors above, which makes no difference to a
    // complete list.
    checkRequiredKernelMetadata({entry("namespace", QorString("n")), entry("vendor", QorString("v")), entry("version", 1)},
                                messages);
    EXPECT_TRUE(messages.empty());
    checkRequiredKernelMetadata({}, messages);
    // With no entries at all, namespace, vendor and version are each reported once.
    EXPECT_EQ(messages.size(), 3u);
}

}  // namespace
}  // namespace Qor::Kernforge::test
