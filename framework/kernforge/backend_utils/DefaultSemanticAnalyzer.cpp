/*
 * Walks a kernel's per-pixel tree inside the constructor and turns broken kernel rules into
 * diagnostics, while a malformed tree stops the walk through QOR_CHECK or QOR_THROW. Global
 * symbols are checked first, then the function bodies. Handlers do not call one another for child
 * nodes: they queue them with statement() and expression(), and whatever must happen after the
 * children goes through later(). writeDepth_ and writeSwizzleDepth_ tell a queued node that it
 * lies inside an assignment target, so each raise needs its matching lowering step queued behind
 * the target.
 */
#include "framework/kernforge/backend_utils/DefaultSemanticAnalyzer.h"

#include "framework/kernforge/backend_glsl/TLocalsTraverser.h"
#include "framework/kernforge/backend_utils/LocalsTraverser.h"
#include "framework/kernforge/parse_tree/ParseTreeUtils.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {

namespace {

const char* const kRegionInImageFunction = "region type may not be used in image functions";

// A range test, so it depends on BasicOperator listing the assignment operators without a gap from
// EOpAssign to EOpDivAssign.
bool isAssignment(BasicOperator op) { return op >= EOpAssign && op <= EOpDivAssign; }

bool isIndex(BasicOperator op) {
    return op == EOpIndexDirect || op == EOpIndexIndirect || op == EOpIndexDirectStruct;
}

// Looks at the basic type alone, so an array of float4 counts as well as an array of float.
bool isFloatArray(const TType& type) { return type.isArray() && type.getBasicType() == EbtFloat; }

// The qualifier of what an assignment writes: the target followed through index operators.
TypeQualifier baseQualifier(ParseTreeTypedPtr target) {
    // For a target such as p[2][1] the loop steps through both index operators and ends at p,
    // whose qualifier decides whether the write is allowed. The check after it catches an index
    // node without a left operand.
    for (auto binary = getAsBinary(target); binary && isIndex(binary->getOp()); binary = getAsBinary(target))
        target = binary->getLeft();
    QOR_CHECK(target != nullptr, "pTarget");
    return target->getQualifier();
}

// The body's local variables: a symbol callback that collects EvqLocal symbols, one per id.
struct BodyLocals : TLocalsTraverser {
    // The traversal hands its callback only the traverser, hence the cast back to BodyLocals. A
    // variable is met at each of its uses, and emplace keeps the first symbol seen for an id.
    explicit BodyLocals(const ParseTreeNodePtr& body) {
        visitSymbol = [](std::shared_ptr<ParseTreeSymbol> symbol, ParseTreeTraverser* t) {
            auto* self = dynamic_cast<BodyLocals*>(t);
            QOR_CHECK(self != nullptr, "pLT");
            if (symbol->getQualifier() == EvqLocal) self->locals.emplace(symbol->getId(), symbol);
        };
        body->traverse(this);
    }
};

}  // namespace

DefaultSemanticAnalyzer::DefaultSemanticAnalyzer(const std::string& kernelName, Diagnostics* errors,
                                                 const ParseTreeNodePtr& perPixelFunctions,
                                                 const ParseTreeNodePtr& /*perFrameFunctions*/)
    : kernelName_(kernelName), errors_(errors) {
    QOR_CHECK(errors_ != nullptr, "pErrors");
    analyzeRoot(perPixelFunctions);
    // Tested only after the whole tree has been analysed, because analyzeFunction does the
    // counting. Zero and two definitions both give this error, placed at 0, 0 as no single node is
    // to blame.
    if (kernelFunctionCount_ != 1) errorAt(0, 0, "evaluatePixel function must be defined");
}

// The node must not be null, since its location is read without a test.
void DefaultSemanticAnalyzer::error(const ParseTreeNodePtr& node, const std::string& text, bool fails) {
    const TSourceLoc loc = node->sourceLoc();
    errors_->emplace_back(loc.id, loc.line, text, kInfoError);
    if (fails) passed_ = false;
}

void DefaultSemanticAnalyzer::errorAt(int32_t inputStringId, int32_t line, const std::string& text) {
    errors_->emplace_back(inputStringId, line, text, kInfoError);
    passed_ = false;
}

void DefaultSemanticAnalyzer::analyzeRoot(const ParseTreeNodePtr& root) {
    QOR_CHECK(root != nullptr, "root != 0");
    // These symbol checks come before the root's form is tested, so their diagnostics are already
    // in the caller's list if the root turns out not to be a sequence.
    for (TypeQualifier q : {EvqGlobalParameter, EvqGlobalDependent}) {
        LocalsTraverser globals(root, q);
        for (const auto& [id, symbol] : globals.locals()) checkParameterArray(symbol);
    }
    LocalsTraverser images(root, EvqGlobalInputImage, EvqGlobalOutputPixel);
    for (const auto& [id, symbol] : images.locals()) checkImageInput(symbol);

    auto sequence = getAsAggregate(root);
    QOR_CHECK(sequence != nullptr && sequence->getOp() == EOpSequence, "node->getOp() == EOpSequence");
    // Two passes over the same sequence put the diagnostics of kernel functions ahead of those of
    // helper functions, whatever the order in the source. Top-level nodes of other kinds are
    // passed over.
    for (BasicOperator kind : {EOpKernelFunction, EOpFunction}) {
        for (const ParseTreeNodePtr& node : sequence->getSequence()) {
            auto function = getAsAggregate(node);
            if (function && function->getOp() == kind) analyzeFunction(function);
        }
    }
}

// The element type is tested before the size, so an array gets at most one error. float[16] and
// float4[4096] pass, float4[4097] breaks the size limit, and int[5000] is reported for its type
// only.
void DefaultSemanticAnalyzer::checkParameterArray(const std::shared_ptr<ParseTreeSymbol>& symbol) {
    const TType type = symbol->getType();
    if (!type.isArray()) return;
    const bool floatScalar = type.getBasicType() == EbtFloat && !type.isVector() && !type.isMatrix();
    const bool float4 = type.getBasicType() == EbtFloat && type.isVector() && type.getNominalSize() == 4 &&
                        !type.isMatrix();
    const int32_t id = symbol->sourceLoc().id;
    if (!floatScalar && !float4)
        errorAt(id, 0, "only float or float4 type for parameter/dependent array is supported");
    else if (type.getArraySize() > 4096)
        errorAt(id, 0, "maximum parameter/dependent array size is 4096");
}

void DefaultSemanticAnalyzer::checkImageInput(const std::shared_ptr<ParseTreeSymbol>& symbol) {
    if (symbol->getQualifier() == EvqGlobalInputImage && symbol->isArray())
        error(symbol, "'" + symbol->getName() + "' : image array inputs not allowed");
}

// The first child is the parameter list and the optional second one the body. A function with one
// child has its signature checked and nothing more.
void DefaultSemanticAnalyzer::analyzeFunction(const std::shared_ptr<ParseTreeAggregate>& function) {
    const BasicOperator op = function->getOp();
    QOR_CHECK(op == EOpFunction || op == EOpKernelFunction, "op == EOpFunction || op == EOpKernelFunction");
    const std::vector<ParseTreeNodePtr>& children = function->getSequence();
    const std::size_t paramsAndBodySize = children.size();
    QOR_CHECK(paramsAndBodySize == 1 || paramsAndBodySize == 2, "paramsAndBodySize == 1 || paramsAndBodySize == 2");
    auto params = getAsAggregate(children[0]);
    QOR_CHECK(params != nullptr && params->getOp() == EOpParameters, "params->getOp() == EOpParameters");

    if (op == EOpKernelFunction) {
        ++kernelFunctionCount_;
    } else {
        const TType functionType = function->getType();
        QOR_CHECK(!functionType.isArray(), "!functionType->isArray()");
        if (functionType.isSampler()) {
            error(function, "image type may only be passed as function parameter");
            // An image-returning function gets this one error, and its parameters and body are
            // left unexamined.
            return;
        }
        for (const ParseTreeNodePtr& node : params->getSequence()) {
            auto param = getAsTyped(node);
            QOR_CHECK(param != nullptr, "param != 0");
            const TypeQualifier qual = param->getQualifier();
            QOR_CHECK(qual == EvqFunctionParameterIn || qual == EvqFunctionParameterOut ||
                          qual == EvqFunctionParameterInOut || qual == EvqFunctionParameterConst,
                      "qual == EvqFunctionParameterIn");
        }
    }

    if (paramsAndBodySize == 2) {
        auto body = getAsAggregate(children[1]);
        QOR_CHECK(body != nullptr, "body != 0");
        const BodyLocals locals(body);
        const bool outer = inKernelFunc_;
        inKernelFunc_ = op == EOpKernelFunction;
        // The task refers to body and locals in this stack frame, and inKernelFunc_ is put back
        // right after it. Both rely on this outermost schedule() finishing the whole body before
        // it returns.
        tasks_.schedule([&] { analyzeCompoundStatement(body, &locals.locals); });
        inKernelFunc_ = outer;
    }
}

void DefaultSemanticAnalyzer::analyzeCompoundStatement(const std::shared_ptr<ParseTreeAggregate>& sequence,
                                                       const Locals* locals) {
    QOR_CHECK(sequence->getOp() == EOpSequence, "node->getOp() == EOpSequence");
    // Only a function's outermost block passes its locals. The collecting traversal has already
    // gone through the nested blocks, so these pass null and their variables are not reported
    // twice.
    if (locals != nullptr) {
        for (const auto& [id, local] : *locals) {
            if (local->isArray()) {
                error(sequence, "no local arrays allowed (only parameter arrays of floats are allowed)");
                // One local array ends the analysis of the whole body, whereas an image local is
                // reported and the walk goes on.
                return;
            }
            if (local->isSampler()) error(sequence, "image may only be passed as function parameter");
        }
    }
    for (const ParseTreeNodePtr& child : sequence->getSequence()) statement(child);
}

void DefaultSemanticAnalyzer::analyzeStatement(ParseTreeNodePtr node) {
    if (!node) return;
    // Blocks holding a single statement are peeled off in a loop, so {{{ x; }}} is analysed as x.
    // A block with no statement or several goes to analyzeCompoundStatement, where an empty one
    // does nothing.
    for (auto sequence = getAsAggregate(node); sequence && sequence->getOp() == EOpSequence;
         sequence = getAsAggregate(node)) {
        if (sequence->getSequence().size() != 1) {
            analyzeCompoundStatement(sequence, nullptr);
            return;
        }
        node = sequence->getSequence()[0];
        if (!node) return;
    }
    // A void selection is an if statement. One with a value is a conditional expression and has to
    // fall through to the typed case below, which hands it to analyzeSelection.
    if (auto selection = getAsSelection(node); selection && selection->getBasicType() == EbtVoid) {
        expression(selection->getCondition());
        statement(selection->getTrueBlock());
        if (selection->getFalseBlock()) statement(selection->getFalseBlock());
        return;
    }
    if (auto loop = getAsLoop(node)) {
        if (loop->testFirst) {
            expression(loop->test);
            statement(loop->body);
            if (loop->terminal) statement(loop->terminal);
        } else {
            QOR_CHECK(loop->terminal == nullptr, "terminal == 0");
            statement(loop->body);
            expression(loop->test);
        }
        return;
    }
    if (auto branch = getAsBranch(node)) {
        switch (branch->flowOp) {
        case EOpReturn:
            if (branch->expression) {
                // A kernel function gives its result through output pixels, so a return value in
                // its body means a broken tree and not a user error.
                QOR_CHECK(!inKernelFunc_, "!inKernelFunc_");
                expression(branch->expression);
            }
            return;
        case EOpBreak:
        case EOpContinue:
            return;
        default:
            QOR_THROW("false");
        }
    }
    if (auto typed = getAsTyped(node)) {
        expression(typed);
        return;
    }
    QOR_THROW("false");
}

// A symbol on its own breaks no rule, as the rules concern how it is used. Node kinds not listed
// here end the walk of their branch without a diagnostic.
void DefaultSemanticAnalyzer::analyzeExpression(const ParseTreeTypedPtr& expression) {
    if (auto constant = getAsConstantUnion(expression)) return analyzeConstant(constant);
    if (getAsSymbol(expression)) return;
    if (auto unary = getAsUnary(expression)) return analyzeUnary(unary);
    if (auto binary = getAsBinary(expression)) return analyzeBinary(binary);
    if (auto selection = getAsSelection(expression)) return analyzeSelection(selection);
    if (auto aggregate = getAsAggregate(expression)) return analyzeAggregate(aggregate);
}

void DefaultSemanticAnalyzer::analyzeConstant(const std::shared_ptr<ParseTreeConstantUnion>& constant) {
    QOR_CHECK(!(constant->getType().getObjectSize() > 1 && constant->isArray()), "!node->isArray()");
}

void DefaultSemanticAnalyzer::analyzeUnary(const std::shared_ptr<ParseTreeUnary>& unary) {
    const BasicOperator op = unary->getOp();
    // The ranges depend on the order of BasicOperator. An operator added inside one of them is
    // accepted here with only its operand analysed, while one outside them all ends in the throw
    // below.
    if ((op >= EOpNegative && op <= EOpConvFloatVToRegion) || (op >= EOpRadians && op <= EOpAtan) ||
        (op >= EOpExpE && op <= EOpFract) || op == EOpLength || op == EOpNormalize || op == EOpAny ||
        op == EOpAll) {
        expression(unary->getOperand());
        return;
    }
    switch (op) {
    case EOpDOD: case EOpPixelExtent: case EOpPixelAspectRatio:
        return;
    case EOpBounds: case EOpIsEmpty:
        error(unary, kRegionInImageFunction);
        return;
    default:
        QOR_THROW("false");
    }
}

void DefaultSemanticAnalyzer::analyzeBinary(const std::shared_ptr<ParseTreeBinary>& binary) {
    const BasicOperator op = binary->getOp();
    // Assignments and swizzles change the depth counters and need steps after their operands, so
    // they must be picked out before the chain is built. The filter below keeps them out of the
    // chain for the same reason.
    if (isAssignment(op)) return analyzeAssignment(binary);
    if (op == EOpVectorSwizzle) return analyzeSwizzle(binary);
    // The operations on the left that only analyse their operands are analysed in a loop.
    const auto chain = leftChain(binary, [](const ParseTreeBinary& left) {
        return !isAssignment(left.getOp()) && left.getOp() != EOpVectorSwizzle;
    });
    // For a + b + c + d the innermost node is a + b. Its left operand a is queued first, then the
    // right operands b, c and d from the inside out, which is source order.
    expression(chain.back()->getLeft());
    for (auto node = chain.rbegin(); node != chain.rend(); ++node) expression((*node)->getRight());
}

// The rules are tried in order and the first that fails gives the only error. Neither side of a
// refused assignment is analysed any further.
void DefaultSemanticAnalyzer::analyzeAssignment(const std::shared_ptr<ParseTreeBinary>& assignment) {
    const ParseTreeTypedPtr target = assignment->getLeft();
    QOR_CHECK(target != nullptr, "pTarget");
    const TypeQualifier base = baseQualifier(target);
    const TType type = target->getType();
    const auto indexed = getAsBinary(target);
    if (base == EvqGlobalParameter || base == EvqGlobalDependent) {
        error(assignment, "can't modify a parameter or dependent");
    } else if (isFloatArray(type)) {
        error(assignment, "can't modify a float array");
    } else if (type.isSampler()) {
        error(assignment, "can't modify an image");
    } else if (type.isRegion()) {
        error(assignment, kRegionInImageFunction);
    } else if (indexed && indexed->getOp() == EOpIndexDirect && indexed->getLeft() &&
               isFloatArray(indexed->getLeft()->getType())) {
        error(assignment, "can't modify a float array element");
    } else {
        ++writeDepth_;
        expression(target);
        // Queued between the two operands, so writeDepth_ is raised for the target alone. In a.xy
        // = b.zw the swizzle on the right is seen as a read.
        later([this] { --writeDepth_; });
        expression(assignment->getRight());
    }
}

void DefaultSemanticAnalyzer::analyzeSwizzle(const std::shared_ptr<ParseTreeBinary>& swizzle) {
    // Kept in a local and captured by value, so that the step after the operand lowers the counter
    // exactly when this call raised it. For a.xyz.x = 1 the outer swizzle raises it to 1 and the
    // inner one to 2, which is reported without clearing passed_.
    const bool writing = writeDepth_ > 0;
    if (writing && ++writeSwizzleDepth_ > 1)
        error(swizzle, "cannot do a write swizzle within a write swizzle", false);
    expression(swizzle->getLeft());
    later([this, swizzle, writing] {
        if (writing) --writeSwizzleDepth_;
        // The component list: constant indices naming x, y, z or w.
        if (auto components = getAsAggregate(swizzle->getRight())) {
            for (const ParseTreeNodePtr& child : components->getSequence()) {
                auto constant = getAsConstantUnion(child);
                const bool component = constant && constant->getUnionArrayPointer() &&
                                       !constant->getUnionArrayPointer()->empty() &&
                                       (*constant->getUnionArrayPointer())[0].getIConst() <= 3;
                QOR_CHECK(component, "iConst < int( sizeof(componentIdentifers) / sizeof(char*) )");
            }
        }
    });
}

void DefaultSemanticAnalyzer::analyzeSelection(const std::shared_ptr<ParseTreeSelection>& selection) {
    QOR_CHECK(selection->getBasicType() != EbtVoid, "node->getType().getBasicType() != EbtVoid");
    QOR_CHECK(selection->getTrueBlock() != nullptr, "trueBlock != 0");
    QOR_CHECK(selection->getFalseBlock() != nullptr, "falseBlock != 0");
    expression(selection->getCondition());
    expression(getAsTyped(selection->getTrueBlock()));
    expression(getAsTyped(selection->getFalseBlock()));
}

void DefaultSemanticAnalyzer::analyzeAggregate(const std::shared_ptr<ParseTreeAggregate>& aggregate) {
    switch (aggregate->getOp()) {
    case EOpOutCoord:
        return;
    case EOpSampleLinear: case EOpSampleNearest: case EOpSample:
        // Only the coordinate; the image operand is not examined.
        if (aggregate->getSequence().size() > 1) expression(getAsTyped(aggregate->getSequence()[1]));
        return;
    case EOpNowhere: case EOpEverywhere: case EOpTransform: case EOpUnion: case EOpIntersect: case EOpInset:
    case EOpOutset: case EOpBounds: case EOpIsEmpty: case EOpConstructRegion:
        error(aggregate, kRegionInImageFunction);
        // The operands are still analysed after the error, so violations nested inside a region
        // call are reported as well. The unary region operators above skip theirs.
        analyzeChildren(aggregate);
        return;
    case EOpConstructStruct:
        QOR_THROW("false");
    default:
        analyzeChildren(aggregate);
        return;
    }
}

void DefaultSemanticAnalyzer::analyzeChildren(const std::shared_ptr<ParseTreeAggregate>& aggregate) {
    for (const ParseTreeNodePtr& child : aggregate->getSequence()) expression(getAsTyped(child));
}

void DefaultSemanticAnalyzer::statement(ParseTreeNodePtr node) {
    // The task owns a reference to the node, which keeps it alive until the task runs, possibly
    // after the handler that queued it has returned.
    tasks_.schedule([this, node = std::move(node)] { analyzeStatement(node); });
}

void DefaultSemanticAnalyzer::expression(ParseTreeTypedPtr node) {
    tasks_.schedule([this, node = std::move(node)] { analyzeExpression(node); });
}

void DefaultSemanticAnalyzer::later(WalkTasks::Task step) { tasks_.schedule(std::move(step)); }

}  // namespace Qor::Kernforge
