/*
 * Feeds hand-built trees to a SyntaxTreeWalker subclass and checks which handler each construct
 * reaches, in what order and with which walk flags. RecordingWalker overrides the handlers so that
 * they write to a log; most of them do not walk the node they receive, so a variable in the log
 * was walked by the base class before the handler ran. A table of constructs drives the expression
 * tests and is run again to show that nothing is printed without the debug flag. The remaining
 * tests cover statements, function identifiers, unsupported constructs, the operator sets and the
 * printed trace.
 */
#include "framework/kernforge/backend_utils/SyntaxTreeWalker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <sstream>

#include "framework/kernforge/backend_utils/tests/AnalysisTrees.h"
#include "framework/kernforge/parse_tree/ParseTreeUtils.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge::test {
namespace {

using Log = std::vector<std::string>;

// A walker that records which handler each construct reaches, with the walk flags set at that
// moment ({D} direct index, {O} operation assignment, {S} simple assignment). Variables and
// constants record themselves, so the log shows which operands were walked before a handler.
class RecordingWalker : public SyntaxTreeWalker {
public:
    // Grows over the walker's whole lifetime and is never cleared here, so a test that compares it
    // needs a walker of its own.
    Log log;

    // An inline statement is printed without indentation, semicolon or line break; the last
    // statement trace in this file depends on that.
    void statement(const ParseTreeNodePtr& node, bool inlineStatement = false) { walkStatement(node, inlineStatement); }
    void expression(const ParseTreeTypedPtr& node) { walkExpression(node); }
    void aggregateExpression(const std::shared_ptr<ParseTreeAggregate>& node) { walkAggregateExpression(node); }
    std::string identifier(const std::shared_ptr<ParseTreeAggregate>& f) { return getFunctionIdentifier(f); }
    void op(BasicOperator o) { printOperator(o); }
    void type(const TType& t) { printType(t); }
    void indent(int delta) { alterIndent(delta); }

private:
    // The flags are read at the moment of the call and appended in the fixed order D, O, S; an
    // entry without braces means that none was set.
    void record(const std::string& entry) {
        std::string flags;
        if (inDirectIndex_) flags += "D";
        if (inOpAssignment_) flags += "O";
        if (inSimpleAssignment_) flags += "S";
        log.push_back(flags.empty() ? entry : entry + " {" + flags + "}");
    }
    static std::string name(BasicOperator op) { return basicOperatorName(op); }

    void walkConstantExpression(std::shared_ptr<ParseTreeConstantUnion> c) override {
        record("constant");
        // Passes on to the base class, which prints the constant; without this call the trace
        // would lack texts such as float1(1.5).
        SyntaxTreeWalker::walkConstantExpression(c);
    }
    void walkVariableExpression(std::shared_ptr<ParseTreeSymbol> s) override {
        record("var " + s->getName());
        // Supplies the variable's name to the trace, where it appears between the parentheses of
        // an operation; it prints nothing while the debug flag is off.
        printString(s->getName());
    }
    void walkAnyOrAll(BasicOperator op) override { record("anyOrAll " + name(op)); }
    void walkBreakStatement() override { record("break"); }
    // Receives its operands as nodes not yet walked and logs only their number, so no variable
    // entry comes before an intrinsic.
    void walkCallToIntrinsic(BasicOperator op, const GlintworkType& type,
                             std::vector<ParseTreeTypedPtr>& operands) override {
        std::ostringstream entry;
        entry << "intrinsic " << name(op) << " " << type << " x" << operands.size();
        record(entry.str());
    }
    void walkComponentwiseExpression(BasicOperator op, const TType&) override { record("componentwise " + name(op)); }
    void walkConstructMatrix(const TType&, unsigned n) override { record("matrix " + std::to_string(n)); }
    void walkConstructRegion(const TType&, unsigned n) override { record("region " + std::to_string(n)); }
    void walkConstructScalar(const TType& t) override { record(std::string("scalar ") + t.getBasicString()); }
    void walkConstructVector(const TType&, unsigned n) override { record("vector " + std::to_string(n)); }
    void walkContinueStatement() override { record("continue"); }
    void walkConvertFloatVToRegion() override { record("toRegion"); }
    void walkConvertSamplerToImageRef(std::shared_ptr<ParseTreeUnary>) override { record("toImageRef"); }
    void walkConvert(BasicOperator op) override { record("convert " + name(op)); }
    void walkDiscardStatement() override { record("discard"); }
    void walkDOD(std::shared_ptr<ParseTreeUnary>) override { record("dod"); }
    void walkFunctionCall(std::shared_ptr<ParseTreeAggregate> c) override { record("call " + c->getName()); }
    // Logs the selection without walking its condition or branches, so a whole if statement counts
    // as a single entry; walkLoop does the same.
    void walkIfOrSelection(std::shared_ptr<ParseTreeSelection>) override { record("if"); }
    void walkIncrementDecrement(std::shared_ptr<ParseTreeUnary> u) override { record("incdec " + name(u->getOp())); }
    void walkIndexedValue(std::shared_ptr<ParseTreeBinary>) override { record("indexed"); }
    void walkLogicalNot() override { record("not"); }
    void walkLoop(std::shared_ptr<ParseTreeLoop>) override { record("loop"); }
    void walkOpAssignmentExpression(std::shared_ptr<ParseTreeBinary> b) override {
        record("opAssign " + name(b->getOp()));
    }
    void walkOpExpression(const TType&, BasicOperator op) override { record("op " + name(op)); }
    void walkOutCoord(std::shared_ptr<ParseTreeAggregate>) override { record("outCoord"); }
    void walkReturnStatement(std::shared_ptr<ParseTreeBranch>) override { record("return"); }
    void walkSampleLinear(std::shared_ptr<ParseTreeAggregate>) override { record("sampleLinear"); }
    void walkSampleNearest(std::shared_ptr<ParseTreeAggregate>) override { record("sampleNearest"); }
    void walkSample(std::shared_ptr<ParseTreeAggregate>) override { record("sample"); }
    // Walks its value itself, and records once the value is walked: a nested assignment there
    // clears the flag for the rest.
    void walkSimpleAssignment(std::shared_ptr<ParseTreeBinary> b) override {
        record("assign");
        // Only the right side is walked, so the target variable appears neither in the log nor in
        // the trace.
        walkExpression(b->getRight());
        // Handed to later() so that the entry comes after everything the value's walk records: for
        // a = (b = c) both closing entries follow "var c". The lambda holds this, so the walker
        // must still exist when it runs.
        later([this] { record("assign after value"); });
    }
    void walkUnaryOp(const TType&, BasicOperator op) override { record("unary " + name(op)); }
    void walkVectorNot(BasicOperator op) override { record("vectorNot " + name(op)); }
    void walkVectorSwizzle(std::shared_ptr<ParseTreeBinary>) override { record("swizzle"); }
    void walkPAR(std::shared_ptr<ParseTreeUnary> u) override { record("par " + name(u->getOp())); }
};

// An expression node of none of the walked kinds.
class OddNode : public ParseTreeTyped {
public:
    OddNode() : ParseTreeTyped(TType(EbtFloat)) {}
    void traverse(ParseTreeTraverser*) override {}

private:
    std::shared_ptr<ParseTreeNode> doClone() const override { return std::make_shared<OddNode>(); }
};

const TType kFloat3 = floatType(3);
// Returns a new node on each call, so one tree can contain the same variable several times without
// sharing nodes.
std::shared_ptr<ParseTreeSymbol> a() { return var("a", 1, floatType()); }
std::shared_ptr<ParseTreeSymbol> b() { return var("b", 2, floatType()); }
std::shared_ptr<ParseTreeSymbol> c() { return var("c", 3, floatType()); }

struct Construct {
    const char* name;
    // A function instead of a finished node, so trees are built while a test runs and each use of
    // the table gets a fresh one.
    std::function<ParseTreeNodePtr()> node;
    Log log;
};

// GoogleTest finds this by argument lookup and prints the construct's name in messages instead of
// the raw bytes of the struct; it has to stay in the namespace of Construct.
void PrintTo(const Construct& c, std::ostream* os) { *os << c.name; }

// Where operands are walked, they are logged left to right and before their operator: for (a mod
// b) indexed by c that is a, b, EOpMod, c and then the index operation. A construct whose handler
// takes the whole node logs a single entry.
const Construct kExpressions[] = {
    {"BinaryOperands", [] { return bin(EOpAdd, a(), b()); }, {"var a", "var b", "op EOpAdd"}},
    {"BinaryModAndStructIndex", [] { return bin(EOpIndexDirectStruct, bin(EOpMod, a(), b()), c()); },
     {"var a", "var b", "op EOpMod", "var c", "op EOpIndexDirectStruct"}},
    {"DirectIndex", [] { return bin(EOpIndexDirect, a(), ints({0})); }, {"indexed {D}"}},
    {"IndirectIndex", [] { return bin(EOpIndexIndirect, a(), b()); }, {"indexed"}},
    {"Swizzle", [] { return swz(a(), {0, 1}); }, {"swizzle"}},
    {"OperationAssignments",
     [] { return bin(EOpAdd, assign(a(), b(), 0, EOpAddAssign), assign(a(), b(), 0, EOpMatrixTimesMatrixAssign)); },
     {"opAssign EOpAddAssign {O}", "opAssign EOpMatrixTimesMatrixAssign {O}", "op EOpAdd"}},
    {"SimpleAssignmentFlagIsNotRestored", [] { return assign(a(), assign(b(), c())); },
     // The nested handler clears the flag: the outer one finds it clear once the value is done.
     {"assign {S}", "assign {S}", "var c {S}", "assign after value {S}", "assign after value"}},
    {"IncrementsAndDecrements", [] { return bin(EOpAdd, un(EOpPreDecrement, a()), un(EOpPostIncrement, b())); },
     {"incdec EOpPreDecrement", "incdec EOpPostIncrement", "op EOpAdd"}},
    {"UnaryIntrinsicsAreNotWalked", [] { return un(EOpIsEmpty, a(), 0, boolType()); }, {"intrinsic EOpIsEmpty bool x1"}},
    {"UnaryHandlersWithoutOperands",
     [] {
         // The EOpMul aggregate merely carries several constructs in one tree; its children are
         // walked in turn and it adds the closing "op EOpMul". These four receive the node itself,
         // so their operand a is never logged.
         return agg(EOpMul, {un(EOpConvSamplerToImageRef, a(), 0, intType()), un(EOpDOD, a(), 0, floatType(4)),
                             un(EOpPixelExtent, a(), 0, floatType(2)), un(EOpPixelAspectRatio, a())});
     },
     {"toImageRef", "dod", "par EOpPixelExtent", "par EOpPixelAspectRatio", "op EOpMul"}},
    {"UnaryAfterTheOperand",
     [] {
         // In contrast to the group above, each operand is walked first, which puts its variable
         // directly before the handler's entry.
         return agg(EOpMul, {un(EOpNegative, a()), un(EOpLogicalNot, b(), 0, boolType()),
                             un(EOpConvIntToFloat, c()), un(EOpVectorLogicalNot, a(), 0, boolType(2)),
                             un(EOpConvFloatVToRegion, a(), 0, TType(EbtRegion)), un(EOpAll, b(), 0, boolType())});
     },
     {"var a", "unary EOpNegative", "var b", "not", "var c", "convert EOpConvIntToFloat", "var a",
      "vectorNot EOpVectorLogicalNot", "var a", "toRegion", "var b", "anyOrAll EOpAll", "op EOpMul"}},
    {"CallsAndSamplingAreNotWalked",
     [] {
         // A call and the three sampling operations leave their arguments to the handler, so no
         // variable shows up between the entries.
         return agg(EOpMul, {call("f(f1;", {a()}), agg(EOpSampleLinear, {a(), b()}), agg(EOpSampleNearest, {a()}),
                             agg(EOpSample, {a()})});
     },
     {"call f(f1;", "sampleLinear", "sampleNearest", "sample", "op EOpMul"}},
    {"AggregateIntrinsicsGetTheirOperands", [] { return agg(EOpDot, {a(), b()}); }, {"intrinsic EOpDot float x2"}},
    {"ComponentwiseAndOutCoord",
     [] { return agg(EOpMin, {agg(EOpOutCoord, {}, 0, floatType(2)), agg(EOpClamp, {a(), b(), c()})}); },
     {"outCoord", "var a", "var b", "var c", "componentwise EOpClamp", "componentwise EOpMin"}},
    {"Constructors",
     [] {
         // The number in each entry is the count of arguments passed, not the size of the result:
         // the 2x2 matrix reports 4 and the region 2. A scalar reports its basic type instead.
         return agg(EOpMul, {agg(EOpConstructFloat, {a()}), agg(EOpConstructFloat3, {a(), b(), c()}, 0, kFloat3),
                             agg(EOpConstructFloat2x2, {a(), b(), c(), a()}, 0, floatType(2, true)),
                             agg(EOpConstructRegion, {a(), b()}, 0, TType(EbtRegion))});
     },
     {"var a", "scalar float", "var a", "var b", "var c", "vector 3", "var a", "var b", "var c", "var a", "matrix 4",
      "var a", "var b", "region 2", "op EOpMul"}},
    {"SelectionExpression", [] { return ParseTreeSelection::create(bools({true}), a(), b(), floatType()); }, {"if"}},
    {"Constant", [] { return floats({1, 2, 3}, kFloat3); }, {"constant"}},
};

class WalkerExpressions : public ::testing::TestWithParam<Construct> {};

TEST_P(WalkerExpressions, ReachTheirHandler) {
    RecordingWalker walker;
    // Each entry in the table must therefore be a typed expression; plain statements are covered
    // by a separate test.
    walker.expression(getAsTyped(GetParam().node()));
    EXPECT_EQ(walker.log, GetParam().log);
}

// The construct names become part of the test names, so they have to be unique and free of spaces
// and punctuation.
INSTANTIATE_TEST_SUITE_P(Constructs, WalkerExpressions, ::testing::ValuesIn(kExpressions),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SyntaxTreeWalker, StatementsReachTheirHandlers) {
    RecordingWalker walker;
    // The leading null statement is skipped without ending the walk, and the nested sequence adds
    // no entry of its own, so only its loop is logged. The value of the return is missing from the
    // log because its handler does not walk it.
    walker.statement(seq({
        nullptr,
        ParseTreeSelection::create(bools({true}), seq({}), nullptr),
        seq({ParseTreeLoop::create(nullptr, nullptr, nullptr, true)}),
        ParseTreeBranch::create(EOpReturn, a()),
        ParseTreeBranch::create(EOpBreak, nullptr),
        ParseTreeBranch::create(EOpContinue, nullptr),
        ParseTreeBranch::create(EOpDiscard, nullptr),
        ParseTreeSelection::create(bools({true}), a(), b(), floatType()),
        bin(EOpAdd, a(), b()),
    }));
    EXPECT_EQ(walker.log,
              (Log{"if", "loop", "return", "break", "continue", "discard", "if", "var a", "var b", "op EOpAdd"}));
}

TEST(SyntaxTreeWalker, FunctionIdentifiers) {
    RecordingWalker walker;
    auto named = [](const std::string& name) { return agg(EOpFunctionCall, {}, 0, floatType(), name); };
    // Each "(", ";" and "," turns into one underscore, which keeps overloads apart by their
    // parameter types; the ";," in the next name therefore gives two in a row.
    EXPECT_EQ(walker.identifier(named("f(f1;i3;")), "f_f1_i3_");
    EXPECT_EQ(walker.identifier(named("blend(f4;,f1;")), "blend_f4__f1_");
    EXPECT_EQ(walker.identifier(named("g(")), "g_");
    // Entry points keep their bare name, without any suffix. The whole name has to match:
    // evaluatePixel2 further down is treated as an ordinary function.
    EXPECT_EQ(walker.identifier(named("evaluatePixel(")), "evaluatePixel");
    EXPECT_EQ(walker.identifier(named("needed(r;i;")), "needed");
    EXPECT_EQ(walker.identifier(named("evaluatePixel2(")), "evaluatePixel2_");
    try {
        // A name without "(" cannot be split into base name and parameters, so it is rejected
        // instead of being used as it stands.
        walker.identifier(named("noParenthesis"));
        ADD_FAILURE();
    } catch (const Qor::InternalException& e) {
        EXPECT_EQ(e.text(), "n != -1");
    }
}

TEST(SyntaxTreeWalker, ConstructsWithoutHandlerAreInternalErrorsAfterTheirOperands) {
    struct Case {
        // Takes the walker as an argument, so that a case can choose between the expression,
        // aggregate and statement entry.
        std::function<void(RecordingWalker&)> walk;
        const char* text;
        Log log;
    };
    // The expected log shows how far the walk got: both operands of the struct constructor are
    // walked before it fails, and so is the operand of EOpAdd, which has no meaning as a unary
    // operator. The null aggregate, the EOpNull branch and the odd node fail at once.
    const Case cases[] = {
        {[](RecordingWalker& w) { w.expression(agg(EOpConstructStruct, {a(), b()})); }, "false", {"var a", "var b"}},
        {[](RecordingWalker& w) { w.expression(un(EOpAdd, a())); }, "false", {"var a"}},
        {[](RecordingWalker& w) { w.aggregateExpression(nullptr); }, "pAggregate", {}},
        {[](RecordingWalker& w) { w.statement(ParseTreeBranch::create(EOpNull, nullptr)); }, "false", {}},
        {[](RecordingWalker& w) { w.expression(std::make_shared<OddNode>()); }, "false", {}},
    };
    for (const Case& c : cases) {
        RecordingWalker walker;
        try {
            c.walk(walker);
            // Reached only if the walk did not throw.
            ADD_FAILURE() << c.text;
        } catch (const Qor::InternalException& e) {
            EXPECT_EQ(e.text(), c.text);
        }
        // Placed after the try block, so the log is also compared once the exception has been
        // caught.
        EXPECT_EQ(walker.log, c.log);
    }
}

TEST(SyntaxTreeWalker, IntrinsicOperatorSets) {
    // The operators that count as intrinsic without being componentwise; adding one to the walker
    // means adding it here.
    const std::vector<BasicOperator> intrinsic = {
        EOpMod, EOpMix, EOpStep, EOpSmoothStep, EOpLength, EOpDistance, EOpDot, EOpCross, EOpNormalize,
        EOpSampleLinear, EOpSampleNearest, EOpNowhere, EOpEverywhere, EOpTransform, EOpUnion, EOpIntersect,
        EOpInset, EOpOutset, EOpBounds, EOpIsEmpty};
    // Goes through every number up to EOpArrayLength, so operators that must not be intrinsic are
    // checked as well as those that must.
    for (int op = 0; op <= EOpArrayLength; ++op) {
        const auto o = BasicOperator(op);
        // Depends on the order of the enumeration: an operator inserted between EOpRadians and
        // EOpFract is expected to be componentwise without any change here.
        const bool componentwise = op >= EOpRadians && op <= EOpFract;
        const bool expected = componentwise || std::find(intrinsic.begin(), intrinsic.end(), o) != intrinsic.end();
        EXPECT_EQ(SyntaxTreeWalker::isIntrinsicOperator(o), expected) << op;
        EXPECT_EQ(SyntaxTreeWalker::isComponentwiseIntrinsic(o), componentwise) << op;
    }
}

// Runs f with standard output captured.
std::string captured(const std::function<void()>& f) {
    std::ostringstream out;
    // Swaps only the buffer of std::cout, so anything the walker writes there ends up in the local
    // stream.
    std::streambuf* old = std::cout.rdbuf(out.rdbuf());
    try {
        f();
    } catch (...) {
        // The old buffer has to be back before the exception leaves, because out is destroyed on
        // the way and std::cout would keep pointing into it.
        std::cout.rdbuf(old);
        throw;
    }
    // Needed on the normal path for the same reason: out ends with this function.
    std::cout.rdbuf(old);
    return out.str();
}

// Three statements that together cover nested operators, a constructor with mixed arguments, and
// vector and matrix constants; it builds a new tree on each call.
ParseTreeNodePtr traceSample() {
    return seq({bin(EOpMul, bin(EOpAdd, a(), b()), c()),
                assign(a(), agg(EOpConstructFloat3, {un(EOpNegative, b()), floats({1.5f}), bools({true})}, 0, kFloat3)),
                agg(EOpMax, {floats({1, 2}, floatType(2)), floats({1, 2, 3, 4}, floatType(2, true))})});
}

TEST(SyntaxTreeWalker, TraceIsPseudoSourceOnlyWithTheDebugFlag) {
    RecordingWalker quiet;
    EXPECT_EQ(captured([&] {
                  quiet.statement(traceSample());
                  // Runs the whole table as well, so a handler that prints without asking for the
                  // flag is caught for each construct listed there.
                  for (const Construct& c : kExpressions) quiet.expression(getAsTyped(c.node()));
                  quiet.op(EOpAdd);
                  quiet.type(kFloat3);
              }),
              "");

    RecordingWalker loud;
    loud.setDebugPrintFlag(true);
    // Gives the two leading spaces on each of the statement lines expected below.
    loud.indent(2);
    // Both operands of a binary operation are put in parentheses, and constants are written as
    // type and size with their values, so true becomes bool1(1). The second line has no "a = " in
    // front because the recording handler walks only the assigned value.
    EXPECT_EQ(captured([&] { loud.statement(traceSample()); }),
              "  ((a)+(b))*(c);\n"
              "  float3(-(b), float1(1.5), bool1(1));\n"
              "  max(float2(1, 2), float2x2(1, 2, 3, 4));\n");
    // The indentation of 2 is still set, yet an inline statement ignores it.
    EXPECT_EQ(captured([&] { loud.statement(bin(EOpSub, a(), b()), true); }), "(a)-(b)");
    std::string ops;
    for (BasicOperator op : {EOpLogicalOr, EOpEverywhere, EOpMatrixTimesMatrixAssign, EOpMod, EOpExpE,
                             EOpPixelAspectRatio, EOpInverseSqrt, EOpKernelFunction, EOpDivAssign})
        ops += captured([&] { loud.op(op); }) + " ";
    EXPECT_EQ(ops, "|| everwhere * ?? expE pixelAspectRatio invsqrt kernel ?? ");
}

}  // namespace
}  // namespace Qor::Kernforge::test
