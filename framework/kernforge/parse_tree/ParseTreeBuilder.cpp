/*
 * Makes parse tree nodes from operands that are already built, and simplifies them where constants
 * allow it. Operators, assignments, constructors and the two arms of a conditional expression all
 * bring their types together through AddConversion, which hands constants on to
 * PromoteConstantUnion. Binary and unary operations then run promote on the new node and try to
 * fold it. A refusal comes back as a null pointer, with or without a diagnostic, so callers have
 * to test the result. Lists grow in place while their operator is still EOpNull; setting an
 * operator closes them.
 */
#include "framework/kernforge/parse_tree/ParseTreeBuilder.h"

#include <cmath>
#include <limits>

#include "framework/kernforge/common/LegalOperations.h"
#include "framework/kernforge/parse_tree/ParseTreeUtils.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {

namespace {

bool isSet(TSourceLoc loc) { return loc.line != 0; }

// Only records the message; the caller must still return an empty result to stop the operation.
void addError(Diagnostics& messages, TSourceLoc loc, const char* text) {
    messages.emplace_back(loc.id, loc.line, text, kInfoError);
}

// The first element of a constant read as a condition; an empty constant counts as false.
bool firstElementTrue(const std::shared_ptr<ParseTreeConstantUnion>& c) {
    const auto& a = c->getUnionArrayPointer();
    return a && !a->empty() && (*a)[0].getBConst();
}

// Float to int truncates toward zero; values outside the int range saturate and NaN gives 0,
// so a constant expression never reaches an undefined conversion.
int32_t truncateToInt(float f) {
    if (std::isnan(f)) return 0;
    // 2147483648.0f is exactly 2^31, one above the largest int, so equality must saturate as well.
    // The lower bound uses a strict test because -2^31 itself fits. For example 3e9 gives
    // 2147483647, and -2.7 passes both tests and gives -2.
    if (f >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
    if (f < -2147483648.0f) return std::numeric_limits<int32_t>::min();
    return int32_t(f);
}

}  // namespace

ParseTreeNodePtr ParseTreeBuilder::AddSymbol(int32_t id, const std::string& name, const TType& type,
                                             TSourceLoc loc) const {
    auto node = ParseTreeSymbol::create(id, name, type);
    node->setSourceLoc(loc);
    return node;
}

// The array is not compared with the size the type asks for; PromoteConstantUnion makes that check
// before it reads the elements.
ParseTreeTypedPtr ParseTreeBuilder::AddConstantUnion(ConstUnionArrayPtr array, const TType& type,
                                                     TSourceLoc loc) const {
    auto node = ParseTreeConstantUnion::create(std::move(array), type);
    node->setSourceLoc(loc);
    return node;
}

// Does not check the operands or call promote, unlike AddBinaryMath, so the caller answers for
// both.
ParseTreeTypedPtr ParseTreeBuilder::AddIndex(BasicOperator op, ParseTreeTypedPtr base, ParseTreeTypedPtr index,
                                             TSourceLoc loc) const {
    auto node = ParseTreeBinary::create(op);
    node->setLeft(std::move(base));
    // Has to run before the index is moved into the node on the next step, which leaves the local
    // pointer empty.
    if (!isSet(loc) && index) loc = index->sourceLoc();
    node->setRight(std::move(index));
    node->setSourceLoc(loc);
    return node;
}

// For an if statement. A constant condition keeps only the branch taken and builds no selection
// node, so the result is null when that branch is empty; here null does not mean a refusal.
ParseTreeNodePtr ParseTreeBuilder::AddSelection(ParseTreeTypedPtr condition, const ParseTreeNodePair& nodes,
                                                TSourceLoc loc) const {
    if (auto constant = getAsConstantUnion(condition))
        return firstElementTrue(constant) ? nodes.first : nodes.second;
    auto node = ParseTreeSelection::create(std::move(condition), nodes.first, nodes.second);
    node->setSourceLoc(loc);
    return node;
}

// For c ? a : b. Both arms must end up with compatible types: the false arm is first fitted to the
// true arm's type, then the other way round. If neither works the result is null, and nothing is
// reported for it.
ParseTreeTypedPtr ParseTreeBuilder::AddSelection(ParseTreeTypedPtr condition, ParseTreeTypedPtr trueExpression,
                                                 ParseTreeTypedPtr falseExpression, TSourceLoc loc,
                                                 Diagnostics& messages) const {
    if (!condition || !trueExpression || !falseExpression) return nullptr;
    if (trueExpression->isArray() || falseExpression->isArray()) {
        addError(messages, loc, "Cannot use arrays in selection operator");
        return nullptr;
    }
    // EOpSequence is not a constructor, so AddConversion makes no numeric conversion here: an int
    // arm beside a float arm is refused. Only arms of the same basic type, or a sampler beside an
    // image reference, get through.
    if (auto converted = AddConversion(EOpSequence, trueExpression->getType(), falseExpression, messages)) {
        falseExpression = converted;
    } else if (auto convertedTrue = AddConversion(EOpSequence, falseExpression->getType(), trueExpression, messages)) {
        trueExpression = convertedTrue;
    } else {
        return nullptr;
    }
    auto constantCondition = getAsConstantUnion(condition);
    // All three must be constant to fold. With a constant condition but a non-constant arm the
    // selection node is still built, unlike in the if statement form.
    if (constantCondition && getAsConstantUnion(trueExpression) && getAsConstantUnion(falseExpression))
        return firstElementTrue(constantCondition) ? trueExpression : falseExpression;
    // The true arm is copied, not moved, because the same call also reads its type and the order
    // in which arguments are evaluated is unspecified.
    auto node = ParseTreeSelection::create(std::move(condition), trueExpression, falseExpression,
                                           trueExpression->getType());
    node->setSourceLoc(loc);
    return node;
}

ParseTreeNodePtr ParseTreeBuilder::AddLoop(ParseTreeNodePtr body, ParseTreeTypedPtr test, ParseTreeTypedPtr terminal,
                                           bool testFirst, TSourceLoc loc) const {
    auto node = ParseTreeLoop::create(std::move(body), std::move(test), std::move(terminal), testFirst);
    node->setSourceLoc(loc);
    return node;
}

ParseTreeNodePtr ParseTreeBuilder::AddBranch(BasicOperator flowOp, ParseTreeTypedPtr expression,
                                             TSourceLoc loc) const {
    auto node = ParseTreeBranch::create(flowOp, std::move(expression));
    node->setSourceLoc(loc);
    return node;
}

// For a jump that carries no value; the node's expression stays null, and tree walks must expect
// that.
ParseTreeNodePtr ParseTreeBuilder::AddBranch(BasicOperator flowOp, TSourceLoc loc) const {
    return AddBranch(flowOp, nullptr, loc);
}

// Turns an open list into an operation. An aggregate still at EOpNull is changed in place, so
// other holders of it see the new operator; any other node becomes the single child of a new
// aggregate, and a null node gives an aggregate with no children.
std::shared_ptr<ParseTreeAggregate> ParseTreeBuilder::SetAggregateOperator(ParseTreeNodePtr node, BasicOperator op,
                                                                           TSourceLoc loc) const {
    std::shared_ptr<ParseTreeAggregate> aggregate;
    if (!node) {
        aggregate = ParseTreeAggregate::create();
    } else {
        aggregate = getAsAggregate(node);
        // An aggregate that already has an operator is a complete operation, and overwriting the
        // operator would lose it, so it is wrapped instead.
        if (!aggregate || aggregate->getOp() != EOpNull) {
            aggregate = ParseTreeAggregate::create();
            aggregate->getSequence().push_back(node);
            if (!isSet(loc)) loc = node->sourceLoc();
        }
    }
    aggregate->setOperator(op);
    // Without a location, a reused aggregate keeps the one it had.
    if (isSet(loc)) aggregate->setSourceLoc(loc);
    return aggregate;
}

// Grows a list by one node. When left is an open list (EOpNull) it is extended in place and
// returned, so repeated calls build one flat list; otherwise a new list starts with left as its
// first child. An open list passed as right is added as one child and is not spliced in.
std::shared_ptr<ParseTreeAggregate> ParseTreeBuilder::AppendToAggregate(ParseTreeNodePtr left, ParseTreeNodePtr right,
                                                                        TSourceLoc loc) const {
    // One missing side is fine and is just left out; only two missing sides give null.
    if (!left && !right) return nullptr;
    std::shared_ptr<ParseTreeAggregate> aggregate = getAsAggregate(left);
    if (!aggregate || aggregate->getOp() != EOpNull) {
        aggregate = ParseTreeAggregate::create();
        if (left) aggregate->getSequence().push_back(left);
    }
    if (right) aggregate->getSequence().push_back(right);
    if (isSet(loc)) aggregate->setSourceLoc(loc);
    return aggregate;
}

// Always makes a new level, even around an open list that SetAggregateOperator would have reused.
std::shared_ptr<ParseTreeAggregate> ParseTreeBuilder::WrapInAggregate(ParseTreeNodePtr node, TSourceLoc loc) const {
    if (!node) return nullptr;
    auto aggregate = ParseTreeAggregate::create();
    aggregate->getSequence().push_back(node);
    aggregate->setSourceLoc(isSet(loc) ? loc : node->sourceLoc());
    return aggregate;
}

// Encodes the components as a sequence of int constants in the order written: offsets {2, 0} with
// num 2 give the constants 2 and 0.
std::shared_ptr<ParseTreeAggregate> ParseTreeBuilder::AddSwizzle(const VectorFields& fields, TSourceLoc loc) const {
    auto aggregate = ParseTreeAggregate::create(EOpSequence);
    aggregate->setSourceLoc(loc);
    // Keeps the loop inside the four-element offsets array: a count of 7 becomes 4, and -1 becomes
    // 0, which gives an empty sequence.
    const int32_t count = fields.num < 0 ? 0 : (fields.num > 4 ? 4 : fields.num);
    for (int32_t i = 0; i < count; ++i) {
        auto array = createConstUnionArray(1);
        (*array)[0].setIConst(fields.offsets[i]);
        aggregate->getSequence().push_back(AddConstantUnion(array, TType(EbtInt, EvqConst, 1), loc));
    }
    return aggregate;
}

// Combines two option constants while parsing, so no operator node is made: bits 1 and 4 give a
// constant 5. Both operands must have the sample option type; a constant of type EbtInt is refused
// with the diagnostic.
ParseTreeTypedPtr ParseTreeBuilder::AddBitwiseOr(ParseTreeTypedPtr left, ParseTreeTypedPtr right, TSourceLoc loc,
                                                 Diagnostics& messages) const {
    auto l = getAsConstantUnion(left);
    auto r = getAsConstantUnion(right);
    const TType optionType(EbtSampleOption);
    if (!l || !r || l->getType() != optionType || r->getType() != optionType) {
        addError(messages, loc, "Bitwise or is only available on constant integers");
        return nullptr;
    }
    auto first = [](const std::shared_ptr<ParseTreeConstantUnion>& c) {
        const auto& a = c->getUnionArrayPointer();
        // A constant without elements fails the check here and does not become a diagnostic.
        QOR_CHECK(a && !a->empty(), "pConstant");
        return (*a)[0].getBits();
    };
    auto array = createConstUnionArray(1);
    (*array)[0].setSampleOption(int32_t(first(l) | first(r)));
    return AddConstantUnion(array, TType(EbtSampleOption, EvqConst, 1), loc);
}

// Returns the node itself when nothing has to change, a new node when it converts, or null. The
// operator decides how much is allowed: only the four constructor operators change a numeric type,
// so EOpConstructFloat turns an int into a float while EOpAdd with the same pair gives null. Void,
// unequal array types and unequal basic types under other operators are refused without a
// diagnostic.
ParseTreeTypedPtr ParseTreeBuilder::AddConversion(BasicOperator op, const TType& type, ParseTreeTypedPtr node,
                                                  Diagnostics& messages) const {
    if (!node) return nullptr;
    const TType nodeType = node->getType();
    if (nodeType.getBasicType() == EbtVoid) return nullptr;
    // Must come before the array test, so that an array given where the same array type is wanted
    // still passes.
    if (type == nodeType) return node;
    if (type.isArray() || nodeType.isArray()) return nullptr;

    TBasicType promoteTo;
    switch (op) {
    case EOpConstructInt: promoteTo = EbtInt; break;
    case EOpConstructBool: promoteTo = EbtBool; break;
    case EOpConstructFloat: promoteTo = EbtFloat; break;
    case EOpConstructRegion: promoteTo = EbtRegion; break;
    default:
        // The one conversion made without a constructor: a sampler used where an image reference
        // is wanted.
        if (nodeType.isSampler() && type.getBasicType() == EbtImageRef) {
            promoteTo = EbtImageRef;
        } else {
            // Only the basic type is compared, so a float4 offered for a float comes back
            // unchanged; differences in size are left to the caller's other steps.
            return nodeType.getBasicType() == type.getBasicType() ? node : nullptr;
        }
    }

    // PromoteConstantUnion handles float, int and bool only and would report a region as an error.
    // A constant float4 meant for a region therefore goes on to the conversion node below.
    if (!type.isRegion())
        if (auto constant = getAsConstantUnion(node)) return PromoteConstantUnion(promoteTo, constant, messages);

    const TBasicType from = nodeType.getBasicType();
    // Stays EOpNull when the pair has no conversion, such as int to region, and the test after the
    // switch reports that.
    BasicOperator conversion = EOpNull;
    switch (promoteTo) {
    case EbtFloat:
        if (from == EbtInt) conversion = EOpConvIntToFloat;
        if (from == EbtBool) conversion = EOpConvBoolToFloat;
        break;
    case EbtInt:
        if (from == EbtFloat) conversion = EOpConvFloatToInt;
        if (from == EbtBool) conversion = EOpConvBoolToInt;
        break;
    case EbtBool:
        if (from == EbtFloat) conversion = EOpConvFloatToBool;
        if (from == EbtInt) conversion = EOpConvIntToBool;
        break;
    case EbtRegion:
        // A region is made from exactly four floats; a float3 or an int4 is reported as a bad
        // promotion.
        if (from == EbtFloat && nodeType.isVector() && nodeType.getNominalSize() == 4) conversion = EOpConvFloatVToRegion;
        break;
    case EbtImageRef:
        if (nodeType.isSampler()) conversion = EOpConvSamplerToImageRef;
        QOR_CHECK(node->getType().isSampler(), "node->getType().isSampler()");
        break;
    default:
        break;
    }
    if (conversion == EOpNull) {
        addError(messages, node->sourceLoc(), "Bad promotion node");
        return nullptr;
    }
    // The shape comes from the operand and not from the requested type: an int3 becomes a float3.
    // The array flag can be false because unequal array types have already been turned away.
    auto unary = ParseTreeUnary::create(
        conversion, TType(promoteTo, EvqLocal, nodeType.getNominalSize(), nodeType.isMatrix(), false));
    unary->setSourceLoc(node->sourceLoc());
    unary->setOperand(node);
    return unary;
}

// Converts element by element into a new constant and leaves the source node as it was. For
// example 2.9 to int gives 2, 3 to bool gives true, and true to float gives 1.0.
ParseTreeTypedPtr ParseTreeBuilder::PromoteConstantUnion(TBasicType promoteTo,
                                                         std::shared_ptr<ParseTreeConstantUnion> node,
                                                         Diagnostics& messages) const {
    if (!node) return nullptr;
    const TType nodeType = node->getType();
    // A negative size is treated as zero, which keeps the conversion to size_t below from turning
    // it into a huge count.
    const int32_t n = nodeType.getObjectSize() > 0 ? nodeType.getObjectSize() : 0;
    const auto& source = node->getUnionArrayPointer();
    // A constant holding fewer elements than its type is a broken node; promote nothing.
    if (!source || source->size() < std::size_t(n)) return nullptr;
    auto array = createConstUnionArray(n);
    const TBasicType from = nodeType.getBasicType();
    for (int32_t i = 0; i < n; ++i) {
        const constUnion& in = (*source)[i];
        constUnion& out = (*array)[i];
        // This test and the next do not depend on the element, so they stop the loop on its first
        // pass and a constant yields at most one diagnostic.
        if (promoteTo != EbtFloat && promoteTo != EbtInt && promoteTo != EbtBool) {
            addError(messages, node->sourceLoc(), "Incorrect data type found");
            return nullptr;
        }
        if (from != EbtFloat && from != EbtInt && from != EbtBool) {
            addError(messages, node->sourceLoc(), "Cannot promote");
            return nullptr;
        }
        if (from == promoteTo) {
            out = in;
            continue;
        }
        switch (promoteTo) {
        case EbtFloat:
            out.setFConst(from == EbtInt ? float(in.getIConst()) : (in.getBConst() ? 1.0f : 0.0f));
            break;
        case EbtInt:
            out.setIConst(from == EbtFloat ? truncateToInt(in.getFConst()) : (in.getBConst() ? 1 : 0));
            break;
        default:  // bool
            // NaN compares unequal to zero and so becomes true; -0.0 equals zero and becomes
            // false.
            out.setBConst(from == EbtFloat ? !(in.getFConst() == 0.0f) : in.getIConst() != 0);
            break;
        }
    }
    // Only the basic type changes; qualifier, size, matrix and array flags are carried over.
    return AddConstantUnion(array,
                            TType(promoteTo, nodeType.getQualifier(), nodeType.getNominalSize(), nodeType.isMatrix(),
                                  nodeType.isArray()),
                            node->sourceLoc());
}

// The steps depend on each other: legality is tested on the types as written, then one side is
// fitted to the other, then promote runs on the complete node, and only then are two constants
// folded.
ParseTreeTypedPtr ParseTreeBuilder::AddBinaryMath(BasicOperator op, ParseTreeTypedPtr left, ParseTreeTypedPtr right,
                                                  TSourceLoc loc, Diagnostics& messages) const {
    if (!left || !right) return nullptr;
    if (!IsLegalBinaryOperation(op, left, right)) return nullptr;
    // The right side is fitted to the left first. A failed first try leaves no stray diagnostic,
    // since AddConversion refuses silently for operators that are not constructors.
    if (auto converted = AddConversion(op, left->getType(), right, messages)) {
        right = converted;
    } else if (auto convertedLeft = AddConversion(op, right->getType(), left, messages)) {
        left = convertedLeft;
    } else {
        return nullptr;
    }
    auto node = ParseTreeBinary::create(op);
    node->setSourceLoc(isSet(loc) ? loc : right->sourceLoc());
    node->setLeft(left);
    node->setRight(right);
    if (!node->promote(messages)) return nullptr;
    auto leftConstant = getAsConstantUnion(left);
    if (leftConstant && getAsConstantUnion(right)) {
        // Folding gets the node's own operator, as it stands after promote, and not the one passed
        // in. If folding yields nothing, the unfolded node is returned.
        if (auto folded = leftConstant->fold(node->getOp(), right, messages, leftConstant)) return folded;
    }
    return node;
}

// Only the right side may be converted, because the left side is what gets assigned to. Nothing is
// folded.
ParseTreeTypedPtr ParseTreeBuilder::AddAssign(BasicOperator op, ParseTreeTypedPtr left, ParseTreeTypedPtr right,
                                              TSourceLoc loc, Diagnostics& messages) const {
    if (!left || !right) return nullptr;
    if (right->isSampler()) return nullptr;
    if (!IsLegalBinaryOperation(op, left, right)) return nullptr;
    auto node = ParseTreeBinary::create(op);
    node->setSourceLoc(isSet(loc) ? loc : left->sourceLoc());
    auto converted = AddConversion(op, left->getType(), right, messages);
    if (!converted) return nullptr;
    node->setLeft(left);
    node->setRight(converted);
    if (!node->promote(messages)) return nullptr;
    return node;
}

// The constructor operators become a conversion, or the operand itself when its type already
// matches; the remaining operators get a unary node, folded when the operand is constant.
ParseTreeTypedPtr ParseTreeBuilder::AddUnaryMath(BasicOperator op, ParseTreeNodePtr operandNode, TSourceLoc loc,
                                                 Diagnostics& messages) const {
    auto operand = getAsTyped(operandNode);
    if (!operand) {
        addError(messages, loc, "Bad type in AddUnaryMath");
        return nullptr;
    }
    if (!isLegalUnaryOperation(op, operand->getType())) return nullptr;

    // EbtVoid marks an operator that is not a constructor.
    TBasicType target = EbtVoid;
    switch (op) {
    case EOpConstructInt: target = EbtInt; break;
    case EOpConstructBool: target = EbtBool; break;
    case EOpConstructFloat: target = EbtFloat; break;
    case EOpConstructRegion: target = EbtRegion; break;
    default: break;
    }
    if (target != EbtVoid) {
        // Keeps the operand's shape, so constructing int from a float3 asks for an int3.
        const TType targetType(target, EvqLocal, operand->getNominalSize(), operand->isMatrix(), operand->isArray());
        return AddConversion(op, targetType, operand, messages);
    }

    auto node = ParseTreeUnary::create(op);
    node->setSourceLoc(isSet(loc) ? loc : operand->sourceLoc());
    node->setOperand(operand);
    if (!node->promote(messages)) return nullptr;
    if (auto constant = getAsConstantUnion(operand)) {
        if (auto folded = constant->fold(op, nullptr, messages, constant)) return folded;
    }
    return node;
}

bool ParseTreeBuilder::IsLegalBinaryOperation(BasicOperator op, const ParseTreeTypedPtr& left,
                                              const ParseTreeTypedPtr& right) const {
    if (!left || !right) return false;
    return isLegalBinaryOperation(op, left->getType(), right->getType());
}

// An open list left at the root is closed here; afterwards AppendToAggregate would no longer
// extend it but start a new list around it.
bool ParseTreeBuilder::FinishTree(const ParseTreeNodePtr& root) const {
    auto aggregate = getAsAggregate(root);
    if (aggregate && aggregate->getOp() == EOpNull) aggregate->setOperator(EOpSequence);
    return true;
}

// A tree that is not an aggregate adds nothing and is not wrapped as a child. Because the children
// are shared, releaseParseTree on the result also cuts the links inside the nodes that the two
// source trees still hold.
std::shared_ptr<ParseTreeAggregate> ParseTreeBuilder::ConcatenateSequences(const ParseTreeNodePtr& first,
                                                                           const ParseTreeNodePtr& second) const {
    auto result = ParseTreeAggregate::create(EOpSequence);
    if (auto a = getAsAggregate(first)) {
        result->setSourceLoc(a->sourceLoc());
        for (const auto& child : a->getSequence()) result->getSequence().push_back(child);
    }
    if (auto b = getAsAggregate(second))
        for (const auto& child : b->getSequence()) result->getSequence().push_back(child);
    return result;
}

}  // namespace Qor::Kernforge
