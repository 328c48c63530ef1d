// The parse context's expression checks (assignability, operator and conversion errors, the
// constant, boolean and integer checks) and the checks and building steps of constructor calls.
#include <vector>

#include "framework/kernforge/parse_tree/ParseTreeBuilder.h"
#include "framework/kernforge/parse_tree/ParseTreeUtils.h"
#include "framework/kernforge/parser/Function.h"
#include "framework/kernforge/parser/ParseHelper.h"

namespace Qor::Kernforge {

namespace {

// The first int of a swizzle component, or -1 for anything that is no component.
int32_t componentIndex(const ParseTreeNodePtr& node) {
    const auto c = getAsConstantUnion(node);
    if (!c || !c->getUnionArrayPointer() || c->getUnionArrayPointer()->empty()) return -1;
    return c->getUnionArrayPointer()->front().getIConst();
}

// For these operators checkConstructorArguments accepts arguments of any size and watches for a
// matrix among them.
bool isMatrixConstructor(BasicOperator op) {
    return op == EOpConstructFloat2x2 || op == EOpConstructFloat3x3 || op == EOpConstructFloat4x4;
}

}  // namespace

// Counts how often each of the four components occurs and stops at the second occurrence: indices
// 0, 1, 0 give true at the third child. A missing list has no duplicates.
bool hasDuplicateSwizzleComponents(const std::shared_ptr<ParseTreeAggregate>& components) {
    if (!components) return false;
    int32_t seen[4] = {0, 0, 0, 0};
    for (const auto& child : components->getSequence()) {
        const int32_t i = componentIndex(child);
        // Skips anything outside 0 to 3, including the -1 for a node that is no component, and so
        // keeps the array access below in range.
        if (i < 0 || i > 3) continue;
        if (++seen[i] == 2) return true;
    }
    return false;
}

// A node that is no component counts as -1 and therefore sorts before all real components.
bool swizzleComponentLess(const ParseTreeNodePtr& a, const ParseTreeNodePtr& b) {
    return componentIndex(a) < componentIndex(b);
}

// Compares neighbours, which is enough for the whole list: 0, 2, 3 is in order and 1, 0 is not.
// Equal neighbours pass, so duplicates need their own test.
bool areSwizzleComponentsInOrder(const std::shared_ptr<ParseTreeAggregate>& components) {
    if (!components) return true;
    const auto& list = components->getSequence();
    for (std::size_t i = 1; i < list.size(); ++i)
        if (swizzleComponentLess(list[i], list[i - 1])) return false;
    return true;
}

// A null node gives false. The qualifier is not looked at, so a variable passes as well as a
// constant.
bool isScalarInt(const ParseTreeTypedPtr& node) {
    return node && node->getBasicType() == EbtInt && node->getNominalSize() == 1;
}

// Looks one level deep: a nested constructor among the children counts as constant only if it was
// already folded to a constant node. An empty argument list gives false.
bool isConstantConstructor(const ParseTreeNodePtr& node) {
    const auto aggregate = getAsAggregate(node);
    if (!aggregate || !aggregate->isConstructor() || aggregate->getSequence().empty()) return false;
    for (const auto& child : aggregate->getSequence())
        if (!getAsConstantUnion(child)) return false;
    return true;
}

// Returns true if the target cannot be assigned to, after reporting why. For a[i].xy the loop
// passes the swizzle and the index, and the qualifier of a decides first.
bool ParseHelper::checkLValue(TSourceLoc loc, const char* op, const ParseTreeTypedPtr& target) {
    // Down the indexings and swizzles to what they select from, in a loop (a long chain of
    // them needs no stack); the components of the swizzles are checked after it, innermost
    // first.
    ParseTreeTypedPtr node = target;
    std::vector<ParseTreeTypedPtr> swizzles;
    while (const auto binary = getAsBinary(node)) {
        switch (binary->getOp()) {
        // Indexing leaves the question to the object on its left; the index expression itself is
        // not checked.
        case EOpIndexDirect:
        case EOpIndexIndirect:
        case EOpIndexDirectStruct:
            break;
        case EOpVectorSwizzle:
            // Swizzles are collected from the outside in. For v.zyx.xy the list holds xy and then
            // zyx, and the reversed walk below checks zyx first.
            swizzles.push_back(binary->getRight());
            break;
        // Any other binary operation, such as a sum, yields a value with no place to store into.
        default:
            error(loc, " l-value required", op, "%s", "");
            return true;
        }
        node = binary->getLeft();
    }
    if (checkSelectedLValue(loc, op, node)) return true;
    for (auto components = swizzles.rbegin(); components != swizzles.rend(); ++components)
        if (checkSwizzleLValue(loc, op, *components)) return true;
    return false;
}

bool ParseHelper::checkSelectedLValue(TSourceLoc loc, const char* op, const ParseTreeTypedPtr& node) {
    // A missing operand was reported where it went missing.
    if (!node) return true;
    // A tuple is handled before the qualifier is read, because its elements are judged one by one
    // and not by the type of the whole.
    if (const auto aggregate = getAsAggregate(node); aggregate && aggregate->getOp() == EOpExpressionTuple)
        return checkTupleLValue(loc, op, aggregate);

    const char* reason = nullptr;
    switch (node->getQualifier()) {
    case EvqConst:
    case EvqFunctionParameterConst: reason = "can't modify a const"; break;
    case EvqGlobalParameter: reason = "can't modify a parameter"; break;
    default:
        if (node->getBasicType() == EbtVoid) reason = "can't modify void";
        break;
    }
    const auto symbol = getAsSymbol(node);
    // With no objection from the qualifier or type, a symbol is assignable. Anything else, such as
    // the result of a call, has no storage to write to.
    if (reason == nullptr) {
        if (symbol) return false;
        error(loc, " l-value required", op, "%s", "");
        return true;
    }
    if (symbol)
        error(loc, " l-value required", op, "\"%s\" (%s)", symbol->getName().c_str(), reason);
    else
        error(loc, " l-value required", op, "(%s)", reason);
    return true;
}

// Elements go back through checkLValue, so they may be swizzles, indexings or tuples themselves.
// The loop does not stop early, so each refused element reports its own error. An empty tuple is
// refused.
bool ParseHelper::checkTupleLValue(TSourceLoc loc, const char* op, const std::shared_ptr<ParseTreeAggregate>& tuple) {
    bool anyPassed = false;
    if (tuple)
        for (const auto& element : tuple->getSequence())
            if (const auto typed = getAsTyped(element); typed && !checkLValue(loc, op, typed)) anyPassed = true;
    return !anyPassed;
}

bool ParseHelper::checkSwizzleLValue(TSourceLoc loc, const char* op, const ParseTreeTypedPtr& components) {
    const auto list = getAsAggregate(components);
    if (hasDuplicateSwizzleComponents(list)) {
        error(loc, " l-value of swizzle cannot have duplicate components", op, "%s", "");
        return true;
    }
    // Order matters for these two languages alone: there a target of yx is refused, while xz
    // passes although it leaves out a component.
    if ((language == EShLangMaterialKernel || language == EShLangVertexKernel) && !areSwizzleComponentsInOrder(list)) {
        error(loc, " swizzle components must be in order", op, "%s", "");
        return true;
    }
    return false;
}

// The parameters come target first, but the message names the value's type first, hence the
// swapped arguments.
void ParseHelper::reportAssignmentError(TSourceLoc loc, const char* op, const std::string& targetType,
                                        const std::string& valueType) {
    error(loc, "", op, "cannot convert from '%s' to '%s'", valueType.c_str(), targetType.c_str());
}

void ParseHelper::reportUnaryOperatorError(TSourceLoc loc, const char* op, const std::string& operandType) {
    error(loc, " wrong operand type", op,
          "no operation '%s' exists that takes an operand of type %s (or there is no acceptable conversion)", op,
          operandType.c_str());
}

void ParseHelper::reportBinaryOperatorError(TSourceLoc loc, const char* op, const std::string& leftType,
                                            const std::string& rightType) {
    error(loc, " wrong operand types ", op,
          "no operation '%s' exists that takes a left-hand operand of type '%s' and a right operand of type '%s' "
          "(or there is no acceptable conversion)",
          op, leftType.c_str(), rightType.c_str());
}

// A null node returns true without a message, since it has no source location to report at.
bool ParseHelper::checkConstantExpression(const ParseTreeTypedPtr& node) {
    if (!node) return true;
    if (node->getQualifier() == EvqConst) return false;
    error(node->sourceLoc(), "constant expression required", "", "%s", "");
    return true;
}

// Unlike checkConstantExpression, a null node is reported here, at the location the caller passes
// in.
bool ParseHelper::checkBooleanExpression(TSourceLoc loc, const ParseTreeTypedPtr& node) {
    if (node && node->getBasicType() == EbtBool && !node->isArray() && !node->isMatrix() && !node->isVector())
        return false;
    error(loc, "boolean expression expected", "", "%s", "");
    return true;
}

// The same rule for a declared type that has no node yet. The size test accepts 0 as well as 1 as
// a scalar.
bool ParseHelper::checkBooleanType(TSourceLoc loc, const TPublicType& type) {
    if (type.basicType == EbtBool && !type.array && !type.matrix && type.size <= 1) return false;
    error(loc, "boolean expression expected", "", "%s", "");
    return true;
}

// Writes the return type to constructedType before any test, so the caller gets it even on
// failure. Sizes are summed over the parameter types of the function, while the argument node is
// used just for the last two tests.
bool ParseHelper::checkConstructorArguments(TSourceLoc loc, const ParseTreeNodePtr& arguments,
                                            const TFunction& function, BasicOperator op, TType& constructedType) {
    constructedType = function.getReturnType();
    const int64_t target = constructedType.getObjectSize();
    const bool matrixConstructor = isMatrixConstructor(op);
    int64_t sum = 0;
    bool full = false, tooMany = false, allConst = true, matrixArgument = false, arrayArgument = false;
    for (const TParameter& parameter : function.parameters()) {
        if (!parameter.type) continue;
        const TType& type = *parameter.type;
        const int64_t n = type.getObjectSize();
        if (op != EOpConstructRegion && !matrixConstructor && n != 1 && n != target)
            error(loc, "cannot convert vector type", "constructor", "%s", "");
        sum += n;
        if (matrixConstructor && type.isMatrix()) matrixArgument = true;
        // This must come before the next line, so that the argument that fills the target is not
        // itself counted as one too many. For a target of size 3 and scalar arguments, the third
        // sets full and a fourth sets tooMany.
        if (full) tooMany = true;
        if (op != EOpConstructStruct && !constructedType.isArray() && sum >= target) full = true;
        if (type.getQualifier() != EvqConst) allConst = false;
        if (type.isArray()) arrayArgument = true;
    }
    // One argument that is not const keeps the result from being const.
    if (allConst) constructedType.changeQualifier(EvqConst);

    // The first matching case wins, so one message is given even if several apply. A sum of 1 is
    // exempt from the shortage test, which lets a single scalar fill a larger target such as a
    // vector of 4. The last case reads typed and relies on the null test before it.
    const char* problem = nullptr;
    const char* extra = "";
    const auto typed = getAsTyped(arguments);
    if (constructedType.isArray())
        problem = "array constructors are not supported";
    else if (arrayArgument && op != EOpConstructStruct)
        problem = "constructing from a non-dereferenced array";
    else if (matrixArgument)
        problem = "constructing matrix from matrix", extra = "(reserved)";
    else if (tooMany)
        problem = "too many arguments";
    else if (!full && sum != 1)
        problem = "not enough arguments";
    else if (!typed)
        problem = "constructor argument does not have a type";
    else if (typed->getBasicType() == EbtVoid)
        problem = "cannot convert a void";
    if (problem == nullptr) return false;
    error(loc, problem, "constructor", "%s", extra);
    return true;
}

// Converts one argument to the scalar base type of the operator, so every float vector and matrix
// constructor uses the plain float conversion. Returns null after reporting an error.
ParseTreeTypedPtr ParseHelper::buildConstructor(const TType& type, BasicOperator op, const ParseTreeNodePtr& argument,
                                                TSourceLoc loc, bool singleArgument) {
    BasicOperator conversion;
    switch (op) {
    case EOpConstructInt: case EOpConstructInt2: case EOpConstructInt3: case EOpConstructInt4:
        conversion = EOpConstructInt;
        break;
    case EOpConstructBool: case EOpConstructBool2: case EOpConstructBool3: case EOpConstructBool4:
        conversion = EOpConstructBool;
        break;
    case EOpConstructRegion:
        conversion = EOpConstructRegion;
        break;
    case EOpConstructFloat: case EOpConstructFloat2: case EOpConstructFloat3: case EOpConstructFloat4:
    case EOpConstructFloat2x2: case EOpConstructFloat3x3: case EOpConstructFloat4x4:
        conversion = EOpConstructFloat;
        break;
    default:
        error(loc, "unsupported construction", "", "%s", "");
        markRecovered();
        return nullptr;
    }
    const TSourceLoc at = argument ? argument->sourceLoc() : loc;
    const ParseTreeTypedPtr converted = treeBuilder().AddUnaryMath(conversion, argument, at, currentDiagnostics());
    if (!converted) {
        error(loc, "can't convert", "constructor", "%s", "");
        return nullptr;
    }
    // With singleArgument the caller collects the converted arguments itself. Otherwise the node
    // is wrapped in an aggregate, unless the conversion made a new node that already has the
    // wanted type: an int turned into a float is done, but a float given to a vector of 4 still
    // needs the wrapper.
    if (singleArgument || (converted != argument && converted->getType() == type)) return converted;
    return treeBuilder().SetAggregateOperator(converted, op, loc);
}

// No conversion takes place: the argument must have exactly the field type. Otherwise the error is
// reported, marked as recovered and answered with null.
ParseTreeTypedPtr ParseHelper::convertConstructorArgument(const ParseTreeNodePtr& argument, const TType& fieldType,
                                                          int32_t argumentNumber, TSourceLoc loc,
                                                          bool singleArgument) {
    const auto typed = getAsTyped(argument);
    if (typed && typed->getType() == fieldType) {
        if (singleArgument) return typed;
        return treeBuilder().SetAggregateOperator(typed, EOpConstructStruct, loc);
    }
    // An argument without a type is shown as void, so the message can be built without reading a
    // null node.
    error(loc, "", "constructor", "cannot convert parameter %d from '%s' to '%s'", argumentNumber,
          typed ? typed->getBasicString() : TType::getBasicString(EbtVoid), fieldType.getBasicString());
    markRecovered();
    return nullptr;
}

}  // namespace Qor::Kernforge
