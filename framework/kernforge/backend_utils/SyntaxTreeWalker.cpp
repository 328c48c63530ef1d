/*
 * Routes the nodes of a parse tree to virtual handlers, keeping pending work in `tasks_` instead
 * of on the call stack. A statement or expression is first scheduled, then classified by node
 * kind, then either handed over whole or expanded into operand walks followed by a step that calls
 * the handler. Because a scheduled walk has not happened yet when the scheduling call returns,
 * whatever must follow it, trace text and flag resets included, has to be scheduled too. The trace
 * is written during the same steps and has no influence on the dispatch.
 */
#include "framework/kernforge/backend_utils/SyntaxTreeWalker.h"

#include <iostream>

#include "framework/kernforge/backend_utils/BackEndTypeUtils.h"
#include "framework/kernforge/backend_utils/ParameterData.h"
#include "framework/kernforge/parse_tree/ParseTreeUtils.h"
#include "framework/kernforge/utils/Constants.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {

namespace {

// This list has two uses: it keeps these operators out of the post-order path and it selects
// walkOpAssignmentExpression. A compound assignment absent from it would count as post-order, so
// its left side would be walked as an ordinary operand and walkOpExpression would be called. Plain
// EOpAssign is excluded because it has a handler of its own.
bool isAssignmentWithOperation(BasicOperator op) {
    switch (op) {
    case EOpAddAssign: case EOpSubAssign: case EOpMulAssign: case EOpVectorTimesMatrixAssign:
    case EOpVectorTimesScalarAssign: case EOpMatrixTimesScalarAssign: case EOpMatrixTimesMatrixAssign:
    case EOpDivAssign:
        return true;
    default:
        return false;
    }
}

// The source text of an operator in the trace; "??" for operators without one.
const char* operatorText(BasicOperator op) {
    switch (op) {
    case EOpKernelFunction: return "kernel";
    case EOpNegative: case EOpSub: return "-";
    case EOpLogicalNot: return "!";
    case EOpPostIncrement: case EOpPreIncrement: return "++";
    case EOpPostDecrement: case EOpPreDecrement: return "--";
    case EOpAdd: return "+";
    // The different product kinds share one symbol, so the trace does not tell a matrix product
    // from a scalar one; handlers get the exact operator as an argument.
    case EOpMul: case EOpVectorTimesScalar: case EOpVectorTimesMatrix: case EOpMatrixTimesVector:
    case EOpMatrixTimesScalar: case EOpMatrixTimesMatrix: case EOpMatrixTimesMatrixAssign:
        return "*";
    case EOpDiv: return "/";
    case EOpLogicalOr: return "||";
    case EOpLogicalXor: return "^^";
    case EOpLogicalAnd: return "&&";
    case EOpEqual: case EOpVectorEqual: return "==";
    case EOpNotEqual: case EOpVectorNotEqual: return "!=";
    case EOpLessThan: return "<";
    case EOpGreaterThan: return ">";
    case EOpLessThanEqual: return "<=";
    case EOpGreaterThanEqual: return ">=";
    case EOpIndexDirect: return ".";
    case EOpInverseSqrt: return "invsqrt";
    case EOpSmoothStep: return "smoothstep";
    case EOpPixelExtent: return "pixelSize";
    case EOpEverywhere: return "everwhere";
    case EOpConstructInt: return "int";
    case EOpConstructBool: return "bool";
    case EOpConstructFloat: return "float";
    case EOpConstructFloat2: return "float2";
    case EOpConstructFloat3: return "float3";
    case EOpConstructFloat4: return "float4";
    case EOpConstructBool2: return "bool2";
    case EOpConstructBool3: return "bool3";
    case EOpConstructBool4: return "bool4";
    case EOpConstructInt2: return "int2";
    case EOpConstructInt3: return "int3";
    case EOpConstructInt4: return "int4";
    case EOpConstructFloat2x2: return "float2x2";
    case EOpConstructFloat3x3: return "float3x3";
    case EOpConstructFloat4x4: return "float4x4";
    case EOpConstructRegion: return "region";
    case EOpAssign: return "=";
    case EOpAddAssign: return "+=";
    case EOpSubAssign: return "-=";
    case EOpMulAssign: case EOpVectorTimesMatrixAssign: case EOpVectorTimesScalarAssign:
    case EOpMatrixTimesScalarAssign:
        return "*=";
    // The built-in functions under their own names: the enumerator without "EOp", first
    // letter in lower case.
    case EOpRadians: return "radians";
    case EOpDegrees: return "degrees";
    case EOpSin: return "sin";
    case EOpCos: return "cos";
    case EOpTan: return "tan";
    case EOpAsin: return "asin";
    case EOpAcos: return "acos";
    case EOpAtan: return "atan";
    case EOpPow: return "pow";
    case EOpExpE: return "expE";
    case EOpLogE: return "logE";
    case EOpExp2: return "exp2";
    case EOpLog2: return "log2";
    case EOpSqrt: return "sqrt";
    case EOpAbs: return "abs";
    case EOpSign: return "sign";
    case EOpFloor: return "floor";
    case EOpCeil: return "ceil";
    case EOpFract: return "fract";
    case EOpMin: return "min";
    case EOpMax: return "max";
    case EOpClamp: return "clamp";
    case EOpMix: return "mix";
    case EOpStep: return "step";
    case EOpLength: return "length";
    case EOpDistance: return "distance";
    case EOpDot: return "dot";
    case EOpCross: return "cross";
    case EOpNormalize: return "normalize";
    case EOpAny: return "any";
    case EOpAll: return "all";
    case EOpPixelAspectRatio: return "pixelAspectRatio";
    case EOpOutCoord: return "outCoord";
    case EOpSampleLinear: return "sampleLinear";
    case EOpSampleNearest: return "sampleNearest";
    case EOpSample: return "sample";
    case EOpNowhere: return "nowhere";
    case EOpTransform: return "transform";
    case EOpUnion: return "union";
    case EOpIntersect: return "intersect";
    case EOpInset: return "inset";
    case EOpOutset: return "outset";
    case EOpReturn: return "return";
    case EOpBreak: return "break";
    case EOpContinue: return "continue";
    default: return "??";
    }
}

}  // namespace

// The destructor is pure virtual in the class, which makes the class abstract, but it still needs
// this definition because the destructor of a derived walker calls it.
SyntaxTreeWalker::~SyntaxTreeWalker() = default;

// Consulted for unary and aggregate nodes only. A binary node is never tested against it, so an
// EOpMod held in a binary node goes to walkOpExpression after its operands, while the same
// operator in an aggregate goes to walkCallToIntrinsic with its operands unwalked.
bool SyntaxTreeWalker::isIntrinsicOperator(BasicOperator op) {
    if (op == EOpMod || isComponentwiseIntrinsic(op)) return true;
    // EOpSample, EOpMin, EOpMax and EOpClamp are not listed here, and walkAggregateExpression
    // sends them to other handlers. Adding an operator to this list changes its contract: the
    // handler then has to walk the operands itself.
    switch (op) {
    case EOpMix: case EOpStep: case EOpSmoothStep: case EOpLength: case EOpDistance: case EOpDot:
    case EOpCross: case EOpNormalize: case EOpSampleLinear: case EOpSampleNearest: case EOpNowhere:
    case EOpEverywhere: case EOpTransform: case EOpUnion: case EOpIntersect: case EOpInset:
    case EOpOutset: case EOpBounds: case EOpIsEmpty:
        return true;
    default:
        return false;
    }
}

bool SyntaxTreeWalker::isComponentwiseIntrinsic(BasicOperator op) {
    // Relies on the declaration order of the enumerators. One inserted between EOpRadians and
    // EOpFract becomes a componentwise intrinsic without any change here, and one moved out of the
    // range stops being one.
    return op >= EOpRadians && op <= EOpFract;
}

// ---- dispatch -------------------------------------------------------------------------------

void SyntaxTreeWalker::enterSourceLine(int32_t) {}

// The task owns its copy of the node pointer, since the caller's variable may be gone by the time
// the task runs. An empty node is dropped before scheduling, so an absent branch or body costs
// nothing.
void SyntaxTreeWalker::walkStatement(ParseTreeNodePtr node, bool inlineStatement) {
    if (!node) return;
    tasks_.schedule([this, node = std::move(node), inlineStatement] { dispatchStatement(node, inlineStatement); });
}

void SyntaxTreeWalker::walkExpression(ParseTreeTypedPtr expression) {
    tasks_.schedule([this, expression = std::move(expression)] { dispatchExpression(expression); });
}

void SyntaxTreeWalker::later(WalkTasks::Task step) { tasks_.schedule(std::move(step)); }

void SyntaxTreeWalker::dispatchStatement(const ParseTreeNodePtr& node, bool inlineStatement) {
    // The statement's own line while it is walked, the enclosing one again afterwards.
    const int32_t line = node->sourceLoc().line;
    const int32_t outer = statementLine_;
    const bool entered = line > 0 && line != outer;
    if (entered) {
        statementLine_ = line;
        enterSourceLine(line);
    }
    dispatchStatementKind(node, inlineStatement);
    // The return to the outer line is scheduled after dispatchStatementKind so that it runs behind
    // everything the statement has scheduled. Done directly, it would take effect before the
    // statement's expressions were walked.
    if (entered)
        later([this, outer] {
            statementLine_ = outer;
            enterSourceLine(outer);
        });
}

// The tests run from specific to general. An aggregate that is not a sequence, such as a function
// call, and a selection that yields a value are not statements in their own right; they fall
// through to the typed case and are walked as expressions.
void SyntaxTreeWalker::dispatchStatementKind(const ParseTreeNodePtr& node, bool inlineStatement) {
    if (auto aggregate = getAsAggregate(node); aggregate && aggregate->getOp() == EOpSequence) {
        walkCompoundStatement(aggregate);
        return;
    }
    if (auto selection = getAsSelection(node); selection && selection->getBasicType() == EbtVoid) {
        walkIfOrSelection(selection);
        return;
    }
    if (auto loop = getAsLoop(node)) {
        walkLoop(loop);
        return;
    }
    if (auto branch = getAsBranch(node)) {
        walkBranch(branch);
        return;
    }
    if (auto typed = getAsTyped(node)) {
        // The indent can be written at once because the expression has not started yet. The ";"
        // has to wait in a scheduled step, or it would appear in front of the expression.
        if (!inlineStatement) printLineBegin();
        walkExpression(typed);
        if (!inlineStatement)
            later([this] {
                printString(";");
                printNewLine();
            });
        return;
    }
    QOR_THROW("false");
}

void SyntaxTreeWalker::walkCompoundStatement(std::shared_ptr<ParseTreeAggregate> sequence) {
    for (const ParseTreeNodePtr& child : sequence->getSequence()) walkStatement(child, false);
}

// Exactly one handler is chosen, by node class. A selection arriving here shares walkIfOrSelection
// with the if statement, so that handler has to look at the type: void means a statement, anything
// else an expression that must deliver a value.
void SyntaxTreeWalker::dispatchExpression(const ParseTreeTypedPtr& expression) {
    if (auto constant = getAsConstantUnion(expression)) return walkConstantExpression(constant);
    if (auto symbol = getAsSymbol(expression)) return walkVariableExpression(symbol);
    if (auto unary = getAsUnary(expression)) return walkUnaryExpression(unary);
    if (auto binary = getAsBinary(expression)) return walkBinaryExpression(binary);
    if (auto selection = getAsSelection(expression)) return walkIfOrSelection(selection);
    if (auto aggregate = getAsAggregate(expression)) return walkAggregateExpression(aggregate);
    QOR_THROW("false");
}

namespace {

// An operation whose handler comes after its operands, both walked by the dispatcher.
bool isPostOrderOperation(BasicOperator op) {
    // Written as an exclusion: a binary operator not named here is post-order and ends in
    // walkOpExpression. The excluded ones have handlers that receive the node and decide for
    // themselves how to walk the left side.
    return op != EOpVectorSwizzle && op != EOpIndexDirect && op != EOpIndexIndirect && op != EOpAssign &&
           !isAssignmentWithOperation(op);
}

}  // namespace

void SyntaxTreeWalker::walkBinaryExpression(std::shared_ptr<ParseTreeBinary> binary) {
    const BasicOperator op = binary->getOp();
    if (isPostOrderOperation(op)) {
        // A chain of such operations on the left (a sum of many terms) is walked link by link,
        // in the order of a recursive walk: the innermost left operand, then each right operand
        // and its operation from the bottom of the chain up.
        auto chain = std::make_shared<std::vector<std::shared_ptr<ParseTreeBinary>>>();
        chain->push_back(std::move(binary));
        while (auto left = getAsBinary(chain->back()->getLeft())) {
            // A left operand with a handler of its own ends the chain and becomes the innermost
            // operand. For v[i] + b + c the chain holds the two additions, and v[i] goes through
            // walkExpression.
            if (!isPostOrderOperation(left->getOp())) break;
            chain->push_back(std::move(left));
        }
        // Each link closes one parenthesis around its left operand, so all of them are opened up
        // front. For a + b + c the chain has two links and the trace reads "((a)+(b))+(c)".
        for (std::size_t k = 0; k < chain->size(); ++k) printString("(");
        walkExpression(chain->back()->getLeft());
        later([this, chain] { walkChainLink(chain, chain->size()); });
    } else if (op == EOpVectorSwizzle) {
        walkVectorSwizzle(binary);
    } else if (op == EOpIndexDirect) {
        // The flag must cover the steps that walkIndexedValue schedules as well as the call
        // itself, so the reset is scheduled behind them. The two assignment flags below work the
        // same way.
        inDirectIndex_ = true;
        walkIndexedValue(binary);
        later([this] { inDirectIndex_ = false; });
    } else if (op == EOpIndexIndirect) {
        walkIndexedValue(binary);
    } else if (isAssignmentWithOperation(op)) {
        inOpAssignment_ = true;
        walkOpAssignmentExpression(binary);
        later([this] { inOpAssignment_ = false; });
    } else {
        // Only EOpAssign gets here: the other operators that isPostOrderOperation rejects have
        // been handled by the branches above.
        inSimpleAssignment_ = true;
        walkSimpleAssignment(binary);
        later([this] { inSimpleAssignment_ = false; });
    }
}

// The right operand and the operation of the link below `above` (the chain is listed from the
// top down), then the links above it.
void SyntaxTreeWalker::walkChainLink(const std::shared_ptr<std::vector<std::shared_ptr<ParseTreeBinary>>>& chain,
                                     std::size_t above) {
    // `above` counts the links still to be done and the current one sits at index above - 1. For a
    // + b + c the calls come with 2 (adds b), 1 (adds c) and 0 (ends). Each further call is made
    // from a scheduled step, so the chain's length does not deepen the stack.
    if (above == 0) return;
    const std::shared_ptr<ParseTreeBinary>& node = (*chain)[above - 1];
    printString(")");
    printOperator(node->getOp());
    printString("(");
    walkExpression(node->getRight());
    later([this, chain, above] {
        const std::shared_ptr<ParseTreeBinary>& done = (*chain)[above - 1];
        printString(")");
        walkOpExpression(done->getType(), done->getOp());
        walkChainLink(chain, above - 1);
    });
}

void SyntaxTreeWalker::walkUnaryExpression(std::shared_ptr<ParseTreeUnary> unary) {
    const BasicOperator op = unary->getOp();
    switch (op) {
    case EOpPostIncrement: case EOpPostDecrement: case EOpPreIncrement: case EOpPreDecrement:
        walkIncrementDecrement(unary);
        return;
    default:
        break;
    }
    if (isIntrinsicOperator(op)) {
        // This vector is local and is passed by reference, so a handler that schedules steps must
        // copy the operands it needs into them. The vector is destroyed when this function
        // returns, before such steps run.
        std::vector<ParseTreeTypedPtr> operands{unary->getOperand()};
        walkCallToIntrinsic(op, BackEndTypeUtils::getGlintworkType(unary->getType()), operands);
        return;
    }
    if (op == EOpConvSamplerToImageRef) return walkConvertSamplerToImageRef(unary);
    if (op == EOpDOD) return walkDOD(unary);
    if (op == EOpPixelExtent || op == EOpPixelAspectRatio) return walkPAR(unary);

    printOperator(op);
    printString("(");
    walkExpression(unary->getOperand());
    // The handler is picked only after the operand has been walked, so an operator without a case
    // throws at that point, not on entry. EOpAny and EOpAll come this way because
    // isIntrinsicOperator does not name them.
    later([this, unary, op] {
        printString(")");
        switch (op) {
        case EOpNegative: walkUnaryOp(unary->getType(), op); break;
        case EOpLogicalNot: walkLogicalNot(); break;
        case EOpConvIntToBool: case EOpConvFloatToBool: case EOpConvBoolToFloat: case EOpConvIntToFloat:
        case EOpConvFloatToInt: case EOpConvBoolToInt:
            walkConvert(op);
            break;
        case EOpVectorLogicalNot: walkVectorNot(op); break;
        case EOpConvFloatVToRegion: walkConvertFloatVToRegion(); break;
        case EOpAny: case EOpAll: walkAnyOrAll(op); break;
        default: QOR_THROW("false");
        }
    });
}

void SyntaxTreeWalker::walkAggregateExpression(std::shared_ptr<ParseTreeAggregate> aggregate) {
    QOR_CHECK(aggregate != nullptr, "pAggregate");
    const BasicOperator op = aggregate->getOp();
    // These cases must precede the intrinsic test: EOpSampleLinear and EOpSampleNearest also
    // satisfy isIntrinsicOperator and would otherwise end up in walkCallToIntrinsic.
    switch (op) {
    case EOpFunctionCall: return walkFunctionCall(aggregate);
    case EOpSampleLinear: return walkSampleLinear(aggregate);
    case EOpSampleNearest: return walkSampleNearest(aggregate);
    case EOpSample: return walkSample(aggregate);
    default: break;
    }
    const std::vector<ParseTreeNodePtr>& children = aggregate->getSequence();
    if (isIntrinsicOperator(op)) {
        std::vector<ParseTreeTypedPtr> operands;
        operands.reserve(children.size());
        for (const ParseTreeNodePtr& child : children) operands.push_back(getAsTyped(child));
        walkCallToIntrinsic(op, BackEndTypeUtils::getGlintworkType(aggregate->getType()), operands);
        return;
    }

    printOperator(op);
    printString("(");
    for (std::size_t i = 0; i < children.size(); ++i) {
        // The comma is scheduled between two operand walks; printed directly, all commas would
        // come out before the first operand.
        if (i > 0) later([this] { printString(", "); });
        walkExpression(getAsTyped(children[i]));
    }
    later([this, aggregate, op] {
        printString(")");
        const TType type = aggregate->getType();
        // Counts operands, not components: float4(v, 1.0, 2.0) with a two-component v gives 3. A
        // walker with a value stack needs this number to know how many entries belong to the
        // constructor.
        const auto count = unsigned(aggregate->getSequence().size());
        switch (op) {
        case EOpMul: walkOpExpression(type, op); break;
        case EOpVectorEqual: case EOpVectorNotEqual: case EOpLessThan: case EOpGreaterThan:
        case EOpLessThanEqual: case EOpGreaterThanEqual: case EOpMin: case EOpMax: case EOpClamp:
            walkComponentwiseExpression(op, type);
            break;
        case EOpOutCoord: walkOutCoord(aggregate); break;
        case EOpConstructInt: case EOpConstructBool: case EOpConstructFloat: walkConstructScalar(type); break;
        case EOpConstructFloat2: case EOpConstructFloat3: case EOpConstructFloat4: case EOpConstructBool2:
        case EOpConstructBool3: case EOpConstructBool4: case EOpConstructInt2: case EOpConstructInt3:
        case EOpConstructInt4:
            walkConstructVector(type, count);
            break;
        case EOpConstructFloat2x2: case EOpConstructFloat3x3: case EOpConstructFloat4x4:
            walkConstructMatrix(type, count);
            break;
        case EOpConstructRegion: walkConstructRegion(type, count); break;
        default: QOR_THROW("false");
        }
    });
}

void SyntaxTreeWalker::walkBranch(std::shared_ptr<ParseTreeBranch> branch) {
    switch (branch->flowOp) {
    case EOpReturn: return walkReturnStatement(branch);
    case EOpBreak: return walkBreakStatement();
    case EOpContinue: return walkContinueStatement();
    case EOpDiscard: return walkDiscardStatement();
    default: QOR_THROW("false");
    }
}

void SyntaxTreeWalker::walkConstantExpression(std::shared_ptr<ParseTreeConstantUnion> constant) {
    const TType type = constant->getType();
    const int32_t n = type.getObjectSize();
    const ConstUnionArrayPtr& values = constant->getUnionArrayPointer();
    printType(type);
    printString("(");
    // Elements the node does not hold are not read.
    const int32_t available = values ? int32_t(values->size()) : 0;
    // The smaller of the two sizes limits the loop. A type of size 4 with three stored values
    // prints three, and a null array leaves the parentheses empty.
    for (int32_t i = 0; i < n && i < available; ++i) {
        if (i > 0) printString(", ");
        printConstUnion((*values)[std::size_t(i)]);
    }
    printString(")");
}

// The parameter part stays in the result so that overloads remain distinct: "blur(f1;" becomes
// "blur_f1_" and "blur(vf2;" becomes "blur_vf2_". For an external function the part before "(" is
// returned unchanged. A name without "(" fails the check.
std::string SyntaxTreeWalker::getFunctionIdentifier(std::shared_ptr<ParseTreeAggregate> function) {
    const std::string& name = function->getName();
    const std::string::size_type n = name.find('(');
    QOR_CHECK(n != std::string::npos, "n != -1");
    const std::string base = name.substr(0, n);
    if (isExternalFunction(QorString(base.c_str(), base.size()))) return base;
    std::string flat = name;
    for (char& c : flat)
        if (c == '(' || c == ',' || c == ';') c = '_';
    return flat;
}

// ---- trace ----------------------------------------------------------------------------------

void SyntaxTreeWalker::printOperator(BasicOperator op) {
    if (debugPrintFlag_) std::cout << operatorText(op);
}

void SyntaxTreeWalker::printType(const GlintworkType& type) {
    if (debugPrintFlag_) std::cout << type;
}

void SyntaxTreeWalker::printType(const TType& type) {
    if (!debugPrintFlag_) return;
    // A matrix prints its size twice, as in "float3x3", and a vector once, as in "float3"; the
    // number is left off only when the nominal size is not positive.
    const int32_t n = type.getNominalSize();
    if (type.isMatrix()) std::cout << type.getBasicString() << n << 'x' << n;
    else if (n > 0) std::cout << type.getBasicString() << n;
    else std::cout << type.getBasicString();
}

void SyntaxTreeWalker::printConstUnion(const constUnion& element) {
    if (!debugPrintFlag_) return;
    switch (element.getType()) {
    case EbtFloat: std::cout << element.getFConst(); break;
    case EbtInt: std::cout << element.getIConst(); break;
    case EbtBool: std::cout << element.getBConst(); break;
    default: std::cout << "??"; break;
    }
}

void SyntaxTreeWalker::printParameterData(std::shared_ptr<ParameterData> parameter) {
    if (debugPrintFlag_ && parameter) std::cout << parameter->type() << ' ' << parameter->name();
}

void SyntaxTreeWalker::printString(const std::string& text) {
    if (debugPrintFlag_) std::cout << text;
}

void SyntaxTreeWalker::printLine(const std::string& text) {
    if (!debugPrintFlag_) return;
    printLineBegin();
    std::cout << text << std::endl;
}

void SyntaxTreeWalker::printLineBegin() {
    // The test for a positive indent is needed: a negative value converted to std::size_t would
    // ask for an enormous string.
    if (debugPrintFlag_ && indent_ > 0) std::cout << std::string(std::size_t(indent_), ' ');
}

void SyntaxTreeWalker::printNewLine() {
    // std::endl also flushes, so the finished lines of the trace are already out if a later step
    // throws.
    if (debugPrintFlag_) std::cout << std::endl;
}

}  // namespace Qor::Kernforge
