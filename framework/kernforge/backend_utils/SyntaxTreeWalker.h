// The base of the passes that walk a kernel function's body statement by statement and
// expression by expression: the walker dispatches every construct to a handler of its own and
// the derived class implements the handlers. For the post-order handlers (marked "after the
// operands" below) the dispatcher has walked the node's operands, left to right, immediately
// before the call, so a derived walker that keeps a value stack finds them on top of it. The
// other handlers receive the node and walk what they need themselves (see walkStatement).
//
// With the debug flag set the walk also writes the walked code to standard output as C-like
// pseudo source; with it clear nothing is written and the dispatch is the same.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/kernforge/common/ConstUnion.h"
#include "framework/kernforge/common/TType.h"
#include "framework/kernforge/glintwork/GlintworkType.h"
#include "framework/kernforge/parse_tree/ParseTreeNode.h"
#include "framework/kernforge/utils/WalkTasks.h"

namespace Qor::Kernforge {

class ParameterData;

class SyntaxTreeWalker {
public:
    SyntaxTreeWalker() = default;
    SyntaxTreeWalker(const SyntaxTreeWalker&) = default;
    SyntaxTreeWalker& operator=(const SyntaxTreeWalker&) = default;
    virtual ~SyntaxTreeWalker() = 0;

    void setDebugPrintFlag(bool on) { debugPrintFlag_ = on; }

    // The operators the back ends treat as calls of built-in functions: EOpMod, EOpRadians to
    // EOpFract, mix, step, smoothstep, length, distance, dot, cross, normalize, the two
    // sampling functions with a fixed filter and the region functions.
    static bool isIntrinsicOperator(BasicOperator op);
    // The built-ins that apply to each component of a vector: EOpRadians to EOpFract.
    static bool isComponentwiseIntrinsic(BasicOperator op);

protected:
    // Dispatch. walkStatement takes a body's statements (an empty node is skipped);
    // inlineStatement leaves out the indent, ";" and end of line of an expression statement.
    //
    // The walk keeps its steps on a list of its own, not on the stack, so a body of any depth
    // needs no stack depth: called from a handler, walkStatement and walkExpression schedule the
    // walk, which runs once the handler has returned, and a handler puts what it does after a
    // walk into a step it schedules with later(). Scheduled walks and steps run in the order
    // they were scheduled, each with everything it schedules itself, before what was waiting:
    // the order of a recursive walk. Called outside a walk, they run the whole walk at once.
    void walkStatement(ParseTreeNodePtr node, bool inlineStatement);
    void later(WalkTasks::Task step);
    void walkCompoundStatement(std::shared_ptr<ParseTreeAggregate> sequence);
    void walkExpression(ParseTreeTypedPtr expression);
    void walkAggregateExpression(std::shared_ptr<ParseTreeAggregate> aggregate);
    void walkBinaryExpression(std::shared_ptr<ParseTreeBinary> binary);
    void walkUnaryExpression(std::shared_ptr<ParseTreeUnary> unary);
    void walkBranch(std::shared_ptr<ParseTreeBranch> branch);

    // The name under which the back ends know a called or defined function: an entry point's
    // plain name, any other function's signature name with "(", "," and ";" turned into "_".
    std::string getFunctionIdentifier(std::shared_ptr<ParseTreeAggregate> function);

    // Trace output; each writes only while the debug flag is set.
    void printOperator(BasicOperator op);
    void printType(const GlintworkType& type);
    void printType(const TType& type);
    void printConstUnion(const constUnion& element);
    void printParameterData(std::shared_ptr<ParameterData> parameter);
    void printString(const std::string& text);
    void printLine(const std::string& text);
    void printLineBegin();
    void printNewLine();
    void alterIndent(int delta) { indent_ += delta; }

    // The kernel line of the statement being walked changes: to a statement's own line when it
    // has one, and back to the enclosing statement's line (0 outside every statement) when it
    // is done. Does nothing by default.
    virtual void enterSourceLine(int32_t line);

    // Handlers. Writes the constant as "type(e0, e1, ...)" by default.
    virtual void walkConstantExpression(std::shared_ptr<ParseTreeConstantUnion> constant);
    virtual void walkAnyOrAll(BasicOperator op) = 0;  // after the operand
    virtual void walkBreakStatement() = 0;
    // The operands are not walked.
    virtual void walkCallToIntrinsic(BasicOperator op, const GlintworkType& resultType,
                                     std::vector<ParseTreeTypedPtr>& operands) = 0;
    virtual void walkComponentwiseExpression(BasicOperator op, const TType& type) = 0;  // after
    virtual void walkConstructMatrix(const TType& type, unsigned operandCount) = 0;     // after
    virtual void walkConstructRegion(const TType& type, unsigned operandCount) = 0;     // after
    virtual void walkConstructScalar(const TType& type) = 0;                            // after
    virtual void walkConstructVector(const TType& type, unsigned operandCount) = 0;     // after
    virtual void walkContinueStatement() = 0;
    virtual void walkConvertFloatVToRegion() = 0;  // after the operand
    virtual void walkConvertSamplerToImageRef(std::shared_ptr<ParseTreeUnary> unary) = 0;
    virtual void walkConvert(BasicOperator op) = 0;  // after the operand
    virtual void walkDiscardStatement() = 0;
    virtual void walkDOD(std::shared_ptr<ParseTreeUnary> unary) = 0;
    virtual void walkFunctionCall(std::shared_ptr<ParseTreeAggregate> call) = 0;
    virtual void walkIfOrSelection(std::shared_ptr<ParseTreeSelection> selection) = 0;
    virtual void walkIncrementDecrement(std::shared_ptr<ParseTreeUnary> unary) = 0;
    // inDirectIndex_ is set for EOpIndexDirect.
    virtual void walkIndexedValue(std::shared_ptr<ParseTreeBinary> binary) = 0;
    virtual void walkLogicalNot() = 0;  // after the operand
    virtual void walkLoop(std::shared_ptr<ParseTreeLoop> loop) = 0;
    // inOpAssignment_ is set.
    virtual void walkOpAssignmentExpression(std::shared_ptr<ParseTreeBinary> binary) = 0;
    virtual void walkOpExpression(const TType& type, BasicOperator op) = 0;  // after the operands
    virtual void walkOutCoord(std::shared_ptr<ParseTreeAggregate> call) = 0;   // it has none
    virtual void walkReturnStatement(std::shared_ptr<ParseTreeBranch> branch) = 0;
    virtual void walkSampleLinear(std::shared_ptr<ParseTreeAggregate> call) = 0;
    virtual void walkSampleNearest(std::shared_ptr<ParseTreeAggregate> call) = 0;
    virtual void walkSample(std::shared_ptr<ParseTreeAggregate> call) = 0;
    // inSimpleAssignment_ is set.
    virtual void walkSimpleAssignment(std::shared_ptr<ParseTreeBinary> binary) = 0;
    virtual void walkUnaryOp(const TType& type, BasicOperator op) = 0;  // after the operand
    virtual void walkVariableExpression(std::shared_ptr<ParseTreeSymbol> symbol) = 0;
    virtual void walkVectorNot(BasicOperator op) = 0;  // after the operand
    virtual void walkVectorSwizzle(std::shared_ptr<ParseTreeBinary> binary) = 0;
    virtual void walkPAR(std::shared_ptr<ParseTreeUnary> unary) = 0;

    // Walk state. The three walk flags are true only while the handler that set them runs
    // (not saved around nested calls). inLValue_ belongs to the derived walkers.
    bool debugPrintFlag_ = false;
    bool inLValue_ = false;
    bool inOpAssignment_ = false;
    bool inSimpleAssignment_ = false;
    bool inDirectIndex_ = false;
    int indent_ = 0;

private:
    void dispatchStatement(const ParseTreeNodePtr& node, bool inlineStatement);
    void dispatchStatementKind(const ParseTreeNodePtr& node, bool inlineStatement);
    void dispatchExpression(const ParseTreeTypedPtr& expression);
    void walkChainLink(const std::shared_ptr<std::vector<std::shared_ptr<ParseTreeBinary>>>& chain, std::size_t above);

    int32_t statementLine_ = 0;
    WalkTasks tasks_;
};

}  // namespace Qor::Kernforge
