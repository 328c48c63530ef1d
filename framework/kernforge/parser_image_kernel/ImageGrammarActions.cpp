/*
 * Turns what the parser has recognised, such as expressions, calls, declarations, functions and
 * kernel headers, into typed parse tree nodes, symbol table entries and diagnostics. The state
 * shared between calls lives in ParseHelper: symbol table, current return type, loop depth, kernel
 * record and the diagnostic list. Functions are built in sequence: functionHeader,
 * addFunctionParameter, functionPrototype, beginFunctionDefinition, the body's statements, then
 * endFunctionDefinition. Calls likewise go from an identifier through addCallArgument to
 * finishCall. After an error the code usually marks the parse as recovered and returns a
 * substitute node, so that parsing goes on and later mistakes are reported too. A GrammarDialect
 * supplies what differs between the image, material and vertex languages.
 */
#include "framework/kernforge/parser_image_kernel/ImageGrammarActions.h"

#include <cstdlib>
#include <iterator>
#include <limits>

#include "framework/kernforge/common/LegalOperations.h"
#include "framework/kernforge/parse_tree/ParseTreeBuilder.h"
#include "framework/kernforge/parse_tree/ParseTreeUtils.h"
#include "framework/kernforge/parser/Function.h"
#include "framework/kernforge/parser/ParseHelper.h"
#include "framework/kernforge/parser/ParserLog.h"
#include "framework/kernforge/parser/SymbolTable.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge::ImageGrammar {

namespace {

const ParseTreeBuilder& tree(const ParseHelper& context) { return context.treeBuilder(); }

// Common end of the int, float, bool and sample option constants: a one-element value array under
// a const scalar type of the given basic type.
TypedNode constant(ParseHelper& context, TBasicType type, const constUnion& value, TSourceLoc loc) {
    auto values = createConstUnionArray(1);
    (*values)[0] = value;
    return tree(context).AddConstantUnion(values, TType(type, EvqConst, 1, false, false), loc);
}

// The first int of a constant node (0 for an empty one).
int32_t firstInt(const TypedNode& node) {
    // A node that is not a constant union also gives 0, so a 0 from here does not prove that the
    // source said 0. Callers decide by the node's qualifier whether to use the result.
    const auto c = getAsConstantUnion(node);
    if (!c || !c->getUnionArrayPointer() || c->getUnionArrayPointer()->empty()) return 0;
    return c->getUnionArrayPointer()->front().getIConst();
}

// Counts entries of kind kInfoError only; warnings in the same list do not add to the result.
// endFunctionDefinition relies on this to tell whether the parse has failed so far.
int32_t countErrors(const std::vector<ErrorWarningInfo>& list) {
    int32_t n = 0;
    for (const auto& d : list) n += d.kind == kInfoError;
    return n;
}

// A missing operand gives an empty text, which lets the operator error reports run on nodes that
// an earlier error left null.
std::string typeText(const TypedNode& node) { return node ? node->getCompleteString() : std::string(); }

// Used for the parser log in constructorIdentifier. Types without a case here print as UNKNOWN,
// which has no effect on the parse.
const char* basicTypeEnumerator(TBasicType t) {
    switch (t) {
    case EbtVoid: return "EbtVoid";
    case EbtFloat: return "EbtFloat";
    case EbtInt: return "EbtInt";
    case EbtBool: return "EbtBool";
    case EbtStruct: return "EbtStruct";
    case EbtRegion: return "EbtRegion";
    case EbtImageRef: return "EbtImageRef";
    case EbtAddress: return "EbtAddress";
    default: return "UNKNOWN";
    }
}

// The constructor operator of a type, or EOpNull when the type cannot be constructed.
BasicOperator constructorOperator(const TPublicType& type) {
    // For a matrix the size is its dimension, for other types the component count. A size outside
    // the handled range yields EOpNull, which constructorIdentifier turns into an error.
    const int32_t n = type.size;
    switch (type.basicType) {
    case EbtFloat:
        if (type.matrix) {
            if (n == 2) return EOpConstructFloat2x2;
            if (n == 3) return EOpConstructFloat3x3;
            if (n == 4) return EOpConstructFloat4x4;
            return EOpNull;
        }
        // Relies on the float constructor enumerators for 1 to 4 components being consecutive:
        // size 3 gives EOpConstructFloat + 2. Reordering the enumeration would silently select
        // another constructor.
        if (n >= 1 && n <= 4) return BasicOperator(EOpConstructFloat + (n == 1 ? 0 : n - 1));
        return EOpNull;
    case EbtInt:
        if (n == 1) return EOpConstructInt;
        // Here the scalar has been handled above, so just the vector enumerators must be
        // consecutive: size 4 gives EOpConstructInt2 + 2. The bool case below counts the same way.
        if (n >= 2 && n <= 4) return BasicOperator(EOpConstructInt2 + n - 2);
        return EOpNull;
    case EbtBool:
        if (n == 1) return EOpConstructBool;
        if (n >= 2 && n <= 4) return BasicOperator(EOpConstructBool2 + n - 2);
        return EOpNull;
    case EbtRegion:
        return EOpConstructRegion;
    default:
        return EOpNull;
    }
}

// Every language knows these; the image language no other.
const SpecialFunction kCommonSpecialFunctions[] = {
    {"evaluatePixel", kFunctionEvaluatePixel, EOpKernelFunction, nullptr, &ParseHelper::checkEvaluatePixelParameters},
    {"needed", kFunctionNeeded, EOpNeededFunction, nullptr, nullptr},
    {"changed", kFunctionChanged, EOpChangedFunction, nullptr, nullptr},
    {"generated", kFunctionGenerated, EOpGeneratedFunction, nullptr, &ParseHelper::checkGeneratedParameters},
    {"evaluateDependents", kFunctionEvaluateDependents, EOpEvaluateDependentsFunction, nullptr,
     &ParseHelper::checkEvaluateDependentsParameters}};
// The text in the fourth column makes functionPrototype check that the source language is the
// dialect's own, and it appears in that message. The common table has null there, so its functions
// skip the check.
const SpecialFunction kMaterialSpecialFunctions[] = {
    {"evaluateFragment", kFunctionEvaluateFragment, EOpFragmentProgramFunction, "evaluate Fragment",
     &ParseHelper::checkEvaluateFragmentParameters},
    {"evaluateVertex", kFunctionMaterialEvaluateVertex, EOpMaterialVertexProgramFunction, "evaluate Material Vertex",
     &ParseHelper::checkMaterialEvaluateVertexParameters}};
// The name evaluateVertex also stands in the material table, with another kind, operator and
// parameter check. The dialect's own table therefore decides which meaning the name has.
const SpecialFunction kVertexSpecialFunctions[] = {
    {"evaluateVertex", kFunctionEvaluateVertex, EOpVertexProgramFunction, "evaluate Vertex",
     &ParseHelper::checkEvaluateVertexParameters}};

// The dialect's own table is searched before the common one, so an own entry would win over a
// common entry of the same name. The match is exact and case-sensitive; an ordinary function gives
// null.
const SpecialFunction* findSpecialFunction(const GrammarDialect& dialect, const std::string& name) {
    for (std::size_t i = 0; i < dialect.ownSpecialFunctionCount; ++i)
        if (name == dialect.ownSpecialFunctions[i].name) return &dialect.ownSpecialFunctions[i];
    for (const SpecialFunction& f : kCommonSpecialFunctions)
        if (name == f.name) return &f;
    return nullptr;
}

const char* kernelNoun(KernelKind kind) {
    switch (kind) {
    case KernelKind::kImage: return "image";
    case KernelKind::kMaterial: return "material";
    case KernelKind::kVertex: return "vertex";
    }
    // Reached only by a value outside the three enumerators, since the switch covers those.
    return "image";
}

// The const sample-option type of option constants.
TType sampleOptionType() { return TType(EbtSampleOption, EvqConst, 1, false, false); }

}  // namespace

// --- the three kernel languages ------------------------------------------------------------------

const GrammarDialect& imageDialect() {
    // Built on first use and kept for the life of the program, so references and pointers to a
    // dialect, as kernelDefinitionEnd takes them, stay valid. With a count of 0 the null table is
    // never read.
    static const GrammarDialect d{KernelKind::kImage, EShLangImageKernel, " supported in kernel code only ", "kernel",
                                  nullptr, 0, false};
    return d;
}

const GrammarDialect& materialDialect() {
    // The closing true is completesSampleCalls: finishCall then adds an options argument to
    // two-argument sample calls. The other two dialects leave such calls as written.
    static const GrammarDialect d{KernelKind::kMaterial,
                                  EShLangMaterialKernel,
                                  " supported in material kernel code code only ",
                                  "material kernel",
                                  kMaterialSpecialFunctions,
                                  std::size(kMaterialSpecialFunctions),
                                  true};
    return d;
}

const GrammarDialect& vertexDialect() {
    static const GrammarDialect d{KernelKind::kVertex,
                                  EShLangVertexKernel,
                                  " supported in vertex kernel code code only ",
                                  "vertex kernel",
                                  kVertexSpecialFunctions,
                                  std::size(kVertexSpecialFunctions),
                                  false};
    return d;
}

// --- constants and identifiers --------------------------------------------------------------------

TypedNode intConstant(ParseHelper& context, int32_t value, TSourceLoc loc) {
    constUnion u;
    u.setIConst(value);
    return constant(context, EbtInt, u, loc);
}

TypedNode floatConstant(ParseHelper& context, float value, TSourceLoc loc) {
    constUnion u;
    u.setFConst(value);
    return constant(context, EbtFloat, u, loc);
}

TypedNode boolConstant(ParseHelper& context, bool value, TSourceLoc loc) {
    constUnion u;
    u.setBConst(value);
    return constant(context, EbtBool, u, loc);
}

TypedNode integerLiteral(ParseHelper& context, const Lex& token) {
    // Magnitudes up to 65535 pass and 65536 is reported. Widening before taking the absolute value
    // keeps the smallest 32-bit integer representable. After the error the node still carries the
    // token's value.
    if (std::llabs(static_cast<long long>(token.i)) >= 65536) {
        context.error(token.line, " integer constant overflow", "", "%s", "");
        context.markRecovered();
    }
    return intConstant(context, token.i, token.line);
}

// Joins the parts into one name, for example "lib" and "f" into "lib::f", and looks that up as a
// whole. The symbol stays null when there is no table; the position is that of the prefix, where
// the source text begins.
Lex qualifiedIdentifier(ParseHelper& context, const Lex& prefix, const Lex& name) {
    Lex result;
    result.text = prefix.text + "::" + name.text;
    result.symbol = context.symbolTable ? context.symbolTable->find(result.text) : nullptr;
    result.line = prefix.line;
    return result;
}

// --- expressions ----------------------------------------------------------------------------------

TypedNode indexExpression(ParseHelper& context, const TypedNode& base, const TypedNode& index, TSourceLoc bracket) {
    // An operand lost to an earlier error adds no message here: a missing index gives back the
    // base, a missing base a float 0.
    if (!base || !index) return base ? base : floatConstant(context, 0.0f, bracket);
    // The base is returned without an index applied, so the expression keeps the type it had
    // before the brackets.
    if (!isScalarInt(index)) {
        context.error(index->sourceLoc(), "integer expression required", "[]", "%s", "");
        context.markRecovered();
        return base;
    }
    const TType baseType = base->getType();
    // Reporting does not end the function. With a constant base no folding case below applies, the
    // node stays null, and the float 0 fallback further down is returned.
    if (base->isSampler() || (!base->isArray() && !base->isMatrix() && !base->isVector())) {
        const auto symbol = getAsSymbol(base);
        context.error(bracket, " left of '[' is not of type array, matrix, or vector ",
                      symbol ? symbol->getName().c_str() : "expression", "%s", "");
        context.markRecovered();
    }
    // Constness is taken from the qualifier. The value read on the next line is used only in the
    // branches where this flag is true, because for a variable index firstInt gives a meaningless
    // 0.
    const bool constantIndex = index->getQualifier() == EvqConst;
    const int32_t v = firstInt(index);
    TypedNode node;
    // When base and index are both constant the element is computed during parsing, and the result
    // can itself serve where a constant is needed, such as an array size.
    if (baseType.getQualifier() == EvqConst && constantIndex) {
        if (base->isArray()) {
            node = context.foldConstArrayIndex(v, base, bracket);
        } else if (base->isVector()) {
            // A vector index is folded as a selection of a single component: index 2 is handled
            // like a field selection whose one offset is 2.
            VectorFieldSelection one;
            one.num = 1;
            one.offsets[0] = v;
            node = context.addConstVectorNode(one, base, bracket);
        } else if (base->isMatrix()) {
            node = context.foldConstMatrixIndex(v, base, bracket);
        }
    } else if (constantIndex) {
        // Below the start is out of range exactly like beyond the end.
        if ((base->isVector() || base->isMatrix()) && !base->isArray() && (v < 0 || base->getNominalSize() <= v)) {
            context.error(bracket, "", "[", "field selection out of range '%d'", v);
            context.markRecovered();
        } else {
            if (base->isArray()) {
                // A size of 0 stands for an array declared without one. A negative index is
                // rejected for both kinds; the upper bound applies only where a size is known, so
                // with size 4 index 3 passes and 4 is reported.
                const int32_t size = baseType.getArraySize();
                if (v < 0 || (size > 0 && v >= size)) {
                    context.error(bracket, "", "[", "array index out of range '%d'", v);
                    context.markRecovered();
                } else if (size == 0) {
                    // Unsized arrays record how far constant indices reach. With a recorded
                    // maximum of 3, index 5 passes 5 and true to setArrayMaxSize, while index 1
                    // passes 0 and false.
                    const bool grows = v >= baseType.getMaxArraySize();
                    if (context.setArrayMaxSize(base, grows ? v : 0, grows, bracket)) context.markRecovered();
                }
            }
            node = tree(context).AddIndex(EOpIndexDirect, base, index, bracket);
        }
    } else {
        // The value of a variable index is unknown here, so no range can be checked.
        node = tree(context).AddIndex(EOpIndexIndirect, base, index, bracket);
    }
    // Needed before the typing below, which dereferences the node. It catches a rejected range, a
    // base that could not be folded and a builder that returned nothing.
    if (!node) return floatConstant(context, 0.0f, bracket);

    const TypeQualifier q = baseType.getQualifier() == EvqConst ? EvqConst : EvqLocal;
    // Indexing removes one level of structure: an array of float3 gives float3, a 3 by 3 matrix a
    // float3, a float3 a float. The array test must come first, because an array whose elements
    // are vectors or matrices must lose its array level before anything else.
    if (base->isArray()) {
        TType element(baseType.getBasicType(), EvqLocal, baseType.getNominalSize(), baseType.isMatrix(), false);
        if (q == EvqConst) element.changeQualifier(EvqConst);
        node->setType(element);
    } else if (base->isMatrix()) {
        node->setType(TType(baseType.getBasicType(), q, baseType.getNominalSize(), false, false));
    } else if (base->isVector()) {
        node->setType(TType(baseType.getBasicType(), q, 1, false, false));
    } else {
        node->setType(baseType);
    }
    return node;
}

// Handles the text after a dot. Vectors take component selections, matrices element selections,
// and other bases are reported and returned unchanged. Typing the result is done here, after the
// tree builder has made the node.
TypedNode fieldSelection(ParseHelper& context, const TypedNode& base, TSourceLoc dot, const Lex& field) {
    if (!base) return floatConstant(context, 0.0f, dot);
    const TSourceLoc f = field.line;
    const std::string& text = field.text;
    const TType baseType = base->getType();
    // Work continues after this message, with the element's vector or matrix shape deciding which
    // branch follows.
    if (base->isArray()) {
        context.error(f, "cannot apply dot operator to an array", ".", "%s", "");
        context.markRecovered();
    }
    if (base->isVector() && !base->isSampler()) {
        VectorFieldSelection fields;
        if (!context.checkVectorFieldSelection(text, base->getNominalSize(), fields, f)) {
            fields = VectorFieldSelection();
            fields.num = 1;
            context.markRecovered();
        }
        // Every result is typed with the selection's own component count: after a failed
        // selection that is the one component the fold or index holds.
        const int32_t count = fields.num;
        // Selecting from a constant vector yields a new constant, still qualified const, where the
        // paths below build run-time nodes qualified local.
        if (baseType.getQualifier() == EvqConst) {
            TypedNode folded = context.addConstVectorNode(fields, base, f);
            if (!folded) {
                context.markRecovered();
                return base;
            }
            folded->setType(TType(baseType.getBasicType(), EvqConst, count, false, false));
            return folded;
        }
        // One component becomes a direct index and its type a scalar. Two or more need a swizzle
        // node that carries the list of offsets, typed as a vector of that many components.
        if (count == 1) {
            auto node = tree(context).AddIndex(EOpIndexDirect, base, intConstant(context, fields.offsets[0], f), dot);
            node->setType(TType(baseType.getBasicType(), EvqLocal, 1, false, false));
            return node;
        }
        auto node = tree(context).AddIndex(EOpVectorSwizzle, base, tree(context).AddSwizzle(fields, f), dot);
        node->setType(TType(baseType.getBasicType(), EvqLocal, count, false, false));
        return node;
    }
    // Scalars and images arrive here, since the vector branch above excludes samplers.
    if (!base->isMatrix()) {
        context.error(dot, " field selection requires structure, vector, or matrix on left hand side", text.c_str(),
                      "%s", "");
        context.markRecovered();
        return base;
    }
    MatrixFieldSelection fields;
    const int32_t n = base->getNominalSize();
    // After a failed check the selection is reset to element 0, 0, so the code below still has
    // valid indices to build a node from.
    if (!context.checkMatrixFieldSelection(text, n, fields, f)) {
        fields = MatrixFieldSelection();
        fields.firstIndex = fields.secondIndex = 0;
        context.markRecovered();
    }
    // A selection naming a whole row or column is reported. The substitute is the index 0 node
    // typed as a vector of n components, which keeps the surrounding expression's shapes
    // plausible.
    if (fields.firstIndexOnly || fields.secondIndexOnly) {
        context.error(dot, " non-scalar fields not implemented yet", ".", "%s", "");
        context.markRecovered();
        auto node = tree(context).AddIndex(EOpIndexDirect, base, intConstant(context, 0, f), dot);
        node->setType(TType(baseType.getBasicType(), EvqLocal, n, false, false));
        return node;
    }
    // The two indices are flattened into one element number, with the second index choosing the
    // group of n. In a 3 by 3 matrix, first index 1 and second index 2 give 3 * 2 + 1 = 7.
    auto node = tree(context).AddIndex(EOpIndexDirect, base,
                                       intConstant(context, n * fields.secondIndex + fields.firstIndex, f), dot);
    node->setType(TType(baseType.getBasicType(), EvqLocal, 1, false, false));
    return node;
}

TypedNode incrementOrDecrement(ParseHelper& context, BasicOperator op, const char* text, const TypedNode& operand,
                               TSourceLoc loc) {
    // The operand is written as well as read, so it must be assignable. A failure is reported, yet
    // the node is still attempted, which lets a type error in the same expression show up too.
    if (context.checkLValue(loc, text, operand)) context.markRecovered();
    auto node = tree(context).AddUnaryMath(op, operand, loc, context.currentDiagnostics());
    if (node) return node;
    context.reportUnaryOperatorError(loc, text, typeText(operand));
    context.markRecovered();
    return operand;
}

// The operator text is derived from the operation only for the message; whatever is neither
// negation nor logical not is shown as a plus.
TypedNode unaryOperation(ParseHelper& context, BasicOperator op, TSourceLoc loc, const TypedNode& operand) {
    auto node = tree(context).AddUnaryMath(op, operand, loc, context.currentDiagnostics());
    if (!node) {
        const char* text = op == EOpNegative ? "-" : (op == EOpLogicalNot ? "!" : "+");
        context.reportUnaryOperatorError(loc, text, typeText(operand));
        context.markRecovered();
        return operand;
    }
    // Unary plus changes nothing: the node is built (and checked) and dropped.
    return op == EOpUnaryPlus ? operand : node;
}

TypedNode binaryOperation(ParseHelper& context, BasicOperator op, const char* text, const TypedNode& left,
                          const TypedNode& right, TSourceLoc loc, bool comparison) {
    auto node = tree(context).AddBinaryMath(op, left, right, loc, context.currentDiagnostics());
    if (!node) {
        context.reportBinaryOperatorError(loc, text, typeText(left), typeText(right));
        context.markRecovered();
        // A failed comparison gives a constant false, so a surrounding condition still receives a
        // bool and does not produce a second error. Other operators fall back to the left operand,
        // whose type is the likeliest result.
        return comparison ? boolConstant(context, false, loc) : left;
    }
    // Comparing whole arrays is tied to a language extension. The check comes after the node is
    // built, so operands that cannot be compared at all get only the operator error.
    if ((op == EOpEqual || op == EOpNotEqual) && ((left && left->isArray()) || (right && right->isArray())))
        if (context.checkExtensionUse(loc, "GL_3DL_array_objects")) context.markRecovered();
    return node;
}

TypedNode conditional(ParseHelper& context, const TypedNode& condition, const TypedNode& whenTrue,
                      const TypedNode& whenFalse, TSourceLoc question) {
    // The condition is checked apart from the branches, so a bad condition and mismatched branches
    // can both be reported for one expression.
    if (context.checkBooleanExpression(question, condition)) context.markRecovered();
    TypedNode node = tree(context).AddSelection(condition, whenTrue, whenFalse, question, context.currentDiagnostics());
    // The two branches must have exactly equal types even when the builder accepted them; dropping
    // the node sends such a case to the error path below.
    if (node && whenTrue && whenFalse && whenTrue->getType() != whenFalse->getType()) node = nullptr;
    if (node) return node;
    context.reportBinaryOperatorError(question, ":", typeText(whenTrue), typeText(whenFalse));
    context.markRecovered();
    return whenFalse;
}

TypedNode assignment(ParseHelper& context, BasicOperator op, TSourceLoc loc, const TypedNode& target,
                     const TypedNode& value) {
    // Compound assignments also have to be legal as arithmetic on the two types, which is tested
    // before the node is built. A plain assignment skips this and is judged by AddAssign alone.
    if (op != EOpAssign && target && value && !isLegalBinaryOperation(op, target->getType(), value->getType())) {
        const char* text;
        switch (op) {
        case EOpAddAssign: text = "+="; break;
        case EOpSubAssign: text = "-="; break;
        case EOpMulAssign: text = "*="; break;
        case EOpDivAssign: text = "/="; break;
        // Callers may pass only plain assignment and the four compound forms above. Another
        // operator with illegal operand types ends in this exception instead of a diagnostic.
        default: QOR_THROW("false");
        }
        context.reportBinaryOperatorError(loc, text, typeText(target), typeText(value));
        context.markRecovered();
    }
    if (context.checkLValue(loc, "assign", target)) context.markRecovered();
    // Attempted even after the errors above, so one statement can produce more than one message.
    // When it fails, the target stands in for the whole assignment.
    auto node = tree(context).AddAssign(op, target, value, loc, context.currentDiagnostics());
    if (!node) {
        context.reportAssignmentError(loc, "assign", typeText(target), typeText(value));
        context.markRecovered();
        return target;
    }
    // Assigning whole arrays needs the same extension as comparing them.
    if ((target && target->isArray()) || (value && value->isArray()))
        if (context.checkExtensionUse(loc, "GL_3DL_array_objects")) context.markRecovered();
    return node;
}

// --- calls and constructors ----------------------------------------------------------------------

std::shared_ptr<TFunction> constructorIdentifier(ParseHelper& context, TPublicType type, TSourceLoc typeLine) {
    if (type.array) {
        // A true result means the extension may not be used. The array property is then removed
        // from this function's own copy of the type, and the expression goes on as a constructor
        // of the element type.
        if (context.checkExtensionUse(typeLine, "GL_3DL_array_objects")) {
            context.markRecovered();
            type.setArray(false, 0);
        }
    }
    // Structures must leave here: constructorOperator has no case for them and would have them
    // reported as not constructible.
    if (type.userDef != nullptr) return TFunction::create("", TType(type), EOpConstructStruct);
    if (isParserLogEnabled()) {
        std::ostream& log = parserLogStream();
        log << "(yysemantic_stack_[(1) - (1)].interm.type).type_" << " : " << basicTypeEnumerator(type.basicType)
            << "\n";
        log << "(yysemantic_stack_[(1) - (1)].interm.type).matrix_" << " : " << (type.matrix ? 1 : 0) << "\n";
        log << "(yysemantic_stack_[(1) - (1)].interm.type).size_" << " : " << type.size << "\n";
    }
    BasicOperator op = constructorOperator(type);
    // Unsupported types are replaced by a float constructor, so the argument list that follows
    // still has a function to attach to.
    if (op == EOpNull) {
        context.error(typeLine, "cannot construct this type", TType::getBasicString(type.basicType), "%s", "");
        context.markRecovered();
        type.basicType = EbtFloat;
        op = EOpConstructFloat;
    }
    // Constructors carry an empty name and are recognised later by their operator alone;
    // finishCall tests for a value other than EOpNull.
    return TFunction::create("", TType(type), op);
}

// The name that is checked and the name that is stored are passed separately, so they may differ.
// The void type and EOpNull are provisional: finishCall finds the real function once the argument
// types are known.
std::shared_ptr<TFunction> functionIdentifier(ParseHelper& context, const std::string& name,
                                              const std::string& checked, TSourceLoc loc) {
    if (context.checkReservedName(loc, checked)) context.markRecovered();
    return TFunction::create(name, TType(EbtVoid), EOpNull);
}

void addCallArgument(ParseHelper& context, Interm& call, const TypedNode& argument, TSourceLoc comma, bool first) {
    // The argument types are collected as unnamed parameters of the callee, which is what
    // finishCall passes to overload resolution. A missing argument counts as void so that the
    // positions of the others hold.
    if (call.function) {
        auto type = argument ? argument->getType().clone() : TType(EbtVoid).clone();
        call.function->addParameter("", type);
    }
    // A single argument stays a bare expression and becomes part of an aggregate only when a
    // second one arrives. finishCall depends on this when it hands args to AddUnaryMath for
    // built-ins with one parameter.
    if (first)
        call.node = argument;
    else
        call.node = tree(context).AppendToAggregate(call.node, argument, comma);
}

// The one method accepted is length on an array. On success the object takes the place of the
// arguments and the function is marked with EOpArrayLength, which finishCall answers with a
// constant.
void methodCall(ParseHelper& context, const TypedNode& object, Interm& call) {
    const bool length = call.function && call.function->plainName() == "length";
    if (!object || !object->isArray() || !length) {
        context.error(call.line, "methods are not supported", "", "%s", "");
        context.markRecovered();
        return;
    }
    if (context.checkExtensionUse(call.line, "GL_3DL_array_objects")) {
        context.markRecovered();
        return;
    }
    call.node = object;
    call.function->relateToOperator(EOpArrayLength);
}

// Chooses between four outcomes: the array length, a constructor, a built-in with an operator, and
// a call by name. The abandon flag is set, together with a null result, only when a one-argument
// built-in rejects its operand; other errors return a usable node.
TypedNode finishCall(ParseHelper& context, const GrammarDialect& dialect, const Interm& call, bool& abandon) {
    abandon = false;
    const TSourceLoc c = call.line;
    if (!call.function) return floatConstant(context, 0.0f, c);
    TFunction& fn = *call.function;
    const BasicOperator op = fn.getBuiltInOp();
    const auto& args = call.node;

    // This must precede the constructor test, which would otherwise take EOpArrayLength for a
    // constructor, since it accepts whatever is not EOpNull.
    if (op == EOpArrayLength) {
        const auto array = getAsTyped(args);
        const int32_t size = array ? array->getType().getArraySize() : 0;
        if (size == 0) {
            context.error(c, "", fn.plainName().c_str(), "array must be declared with a size before using this method");
            context.markRecovered();
        }
        // The length is known during parsing and needs no call in the tree: an array of 7 elements
        // gives the int constant 7. An unsized array gives 0 along with the error.
        return intConstant(context, size, c);
    }
    if (op != EOpNull) {
        TType constructed(EbtVoid);
        TypedNode node;
        // The check returns true on failure, so the built-in call is made only when the arguments
        // fit. The type passed to the check then becomes the type of the node.
        if (!context.checkConstructorArguments(c, args, fn, op, constructed))
            node = context.makeBuiltInCall(args, constructed, op, c);
        if (!node) {
            context.markRecovered();
            // An aggregate without arguments keeps the constructor's operator, so the tree still
            // has a node at this place that can take a type.
            node = tree(context).SetAggregateOperator(nullptr, op, c);
        }
        node->setType(constructed);
        return node;
    }

    bool builtIn = false;
    const auto f = context.resolveFunctionCall(c, fn, builtIn);
    if (!f) {
        context.markRecovered();
        return floatConstant(context, 0.0f, c);
    }
    TypedNode node;
    // A built-in may also have no operator of its own; it is then called by name in the branch
    // below, like a user function, but without the user-defined mark.
    if (builtIn && f->getBuiltInOp() != EOpNull) {
        if (f->getParamCount() == 1) {
            node = tree(context).AddUnaryMath(f->getBuiltInOp(), args, c, context.currentDiagnostics());
            if (!node) {
                const auto typed = getAsTyped(args);
                context.error(args ? args->sourceLoc() : c, " wrong operand type", "Internal Error",
                              "built in unary operator function.  Type: %s", typeText(typed).c_str());
                abandon = true;
                return nullptr;
            }
            // pixelSize and pixelAspectRatio measure an image, which the analysis and the back
            // ends find by its name: a computed value (a + a) names none.
            const BasicOperator measure = f->getBuiltInOp();
            // getAsSymbol gives null for whatever is not a plain name, so this tests the form of
            // the argument and not its type.
            if ((measure == EOpPixelExtent || measure == EOpPixelAspectRatio) && !getAsSymbol(args)) {
                context.error(c, "argument must name an image", fn.plainName().c_str(), "%s", "");
                context.markRecovered();
            }
        } else {
            // The count is that of the resolved function, so an overload with explicit options
            // already has three parameters and gets nothing added.
            if (dialect.completesSampleCalls && f->getBuiltInOp() == EOpSample && f->getParamCount() == 2) {
                // The material language samples with explicit options; a call without them
                // samples with the option 0 (nearest, no mipmapping, clamped, 2D).
                if (const auto arguments = getAsAggregate(args)) {
                    auto value = createConstUnionArray(1);
                    (*value)[0].setSampleOption(0);
                    arguments->getSequence().push_back(ParseTreeConstantUnion::create(value, sampleOptionType()));
                }
            }
            node = tree(context).SetAggregateOperator(args, f->getBuiltInOp(), c);
        }
    } else {
        // Calls by name are identified in the tree by the mangled name, which separates overloads
        // that share a plain name.
        auto aggregate = tree(context).SetAggregateOperator(args, EOpFunctionCall, c);
        aggregate->setType(f->getReturnType());
        if (!builtIn) aggregate->setUserDefined();
        aggregate->setName(f->getMangledName());
        auto& sequence = aggregate->getSequence();
        for (std::size_t i = 0; i < f->getParamCount(); ++i) {
            const auto& parameterType = f->getParam(i).type;
            const TypeQualifier q = parameterType ? parameterType->getQualifier() : EvqFunctionParameterIn;
            // Recorded before the test that skips input parameters, so the list holds one
            // qualifier for each parameter in order and can be matched to the arguments by
            // position.
            aggregate->getQualifierList().push_back(q);
            if (q != EvqFunctionParameterOut && q != EvqFunctionParameterInOut) continue;
            // Output parameters write back to the caller, so the argument must be assignable. A
            // missing argument is passed to the check as null.
            const TypedNode argument = i < sequence.size() ? getAsTyped(sequence[i]) : nullptr;
            if (context.checkLValue(aggregate->sourceLoc(), "assign", argument)) {
                context.error(args ? args->sourceLoc() : c, "Constant value cannot be passed for 'out' or 'inout' parameters.",
                              "Error", "%s", "");
                context.markRecovered();
            }
        }
        node = aggregate;
    }
    // The return type of the resolved function replaces the type that the tree builder gave the
    // node.
    node->setType(f->getReturnType());
    return node;
}

// --- sample options ------------------------------------------------------------------------------

TypedNode sampleOptionConstant(ParseHelper& context, int32_t bits, TSourceLoc loc) {
    constUnion u;
    u.setSampleOption(bits);
    return constant(context, EbtSampleOption, u, loc);
}

// Handles one step of a list joined with bars: the options collected so far, or-ed with the next
// word. If the builder refuses, the earlier options are kept and the new word is dropped.
TypedNode joinSampleOptions(ParseHelper& context, const TypedNode& options, int32_t bits, TSourceLoc bar) {
    const TypedNode word = sampleOptionConstant(context, bits, bar);
    auto node = tree(context).AddBitwiseOr(options, word, bar, context.currentDiagnostics());
    if (!node) {
        context.reportBinaryOperatorError(bar, "|", typeText(options), "");
        context.markRecovered();
        return options;
    }
    return node;
}

void checkSampleOptionsExpression(ParseHelper& context, const TypedNode& options) {
    if (options) context.checkSampleOptions(options->sourceLoc(), options);
}

// --- types and declarations --------------------------------------------------------------------

bool atGlobalScope(const ParseHelper& context) {
    // Without a symbol table the scope counts as global. beginFunctionDefinition pushes a level,
    // so a table with 3 levels becomes one with 4 and the answer turns false inside the function.
    return context.symbolTable == nullptr || context.symbolTable->levelCount() <= 3;
}

TPublicType typeKeyword(ParseHelper& context, TBasicType type, int32_t size, bool matrix, TSourceLoc) {
    TPublicType t;
    // An unqualified type gets its qualifier from the place where it is written: member at global
    // scope, local inside a function. functionHeader accepts both as meaning that no qualifier was
    // given.
    t.setBasic(type, atGlobalScope(context) ? EvqMember : EvqLocal);
    t.setAggregate(size, matrix);
    return t;
}

// An image is a float type with one component per channel plus the sampler flag. That flag is what
// keeps indexExpression and fieldSelection from treating it as an ordinary vector.
TPublicType imageKeyword(ParseHelper& context, int32_t channels, TSourceLoc loc) {
    TPublicType t = typeKeyword(context, EbtFloat, channels, false, loc);
    t.sampler = true;
    return t;
}

TPublicType typeNameKeyword(ParseHelper& context, const Lex& token) {
    TPublicType t = typeKeyword(context, EbtStruct, 1, false, token.line);
    // The pointer refers to the type held by the symbol, which must therefore outlive this type
    // record. constructorIdentifier recognises a structure by it.
    if (token.symbol && token.symbol->isVariable())
        t.userDef = &static_cast<TVariable&>(*token.symbol).getType();
    return t;
}

TPublicType qualifierKeyword(ParseHelper& context, const GrammarDialect& dialect, TypeQualifier qualifier,
                             const char* text, TSourceLoc loc) {
    // The const qualifier is valid in all languages and at any scope, so it skips both checks.
    if (qualifier != EvqConst) {
        // "dependent" belongs to image kernels in every grammar; the other qualifiers to the
        // grammar's own language.
        const GrammarDialect& owner = qualifier == EvqGlobalDependent ? imageDialect() : dialect;
        if (context.language != owner.language) {
            context.error(loc, owner.languageOnlyReason, text, "%s", "");
            context.markRecovered();
        }
        if (context.checkGlobalScope(loc, atGlobalScope(context), text)) context.markRecovered();
    }
    TPublicType t;
    // Only the qualifier is meaningful in this result; void fills the place of the basic type.
    t.setBasic(EbtVoid, qualifier);
    return t;
}

// One routine serves the various forms of declaration, and the steps bits select what is done. The
// order is fixed: checks, entry into the symbol table, metadata, initialisation, then recording
// the name in the kernel's lists. Later steps use what earlier ones entered.
void declare(ParseHelper& context, Interm& result, const TPublicType& declared, const Declarator& d, unsigned steps,
             bool inList) {
    // The array step changes this copy, while the metadata and recording steps go back to the
    // declared type.
    TPublicType type = declared;
    std::shared_ptr<TVariable> variable;
    if ((steps & kStructMember) && context.checkStructMemberQualifier(d.nameLine, type)) context.markRecovered();
    if ((steps & kConstInitialised) && context.checkConstInitialised(d.nameLine, d.name, type)) context.markRecovered();
    if ((steps & kDeclare) && context.declareVariable(d.nameLine, d.name, type)) context.markRecovered();
    if (steps & kArray) {
        // The size comes from the brackets if one is written there, otherwise from the
        // initialiser. With neither it stays 0, which indexExpression treats as an unsized array.
        int32_t size = 0;
        if (d.brackets == Declarator::kSized) {
            if (context.checkArraySize(d.bracketLine, d.size, size)) context.markRecovered();
        } else if (d.initializer) {
            size = d.initializer->getType().getArraySize();
        }
        // Only a type that passes both checks becomes an array and is declared. After either
        // failure the type keeps its non-array form for the steps that follow.
        if (context.checkArrayOfArrays(d.bracketLine, type)) {
            context.markRecovered();
        } else if (context.checkConstArray(d.bracketLine, type)) {
            context.markRecovered();
        } else {
            type.setArray(true, size);
            if (context.declareArray(d.bracketLine, d.name, type, variable)) context.markRecovered();
        }
    }
    if ((steps & kMetadata) && d.metadata) {
        TPublicType plain = declared;
        plain.setArray(false, 0);
        // Returns true on success, unlike the check functions around it, hence the negation.
        if (!context.attachParameterMetadata(d.nameLine, d.name, plain, toEntries(*d.metadata))) context.markRecovered();
    }
    bool initialise = (steps & kInitialize) != 0;
    // If the extension is not available the initialiser is dropped, but the scope check and the
    // recording below still run.
    if ((steps & kArrayExtension) && context.checkExtensionUse(result.line, "GL_3DL_array_objects")) {
        context.markRecovered();
        initialise = false;
    }
    if (initialise) {
        // A library's global names are entered with the library's qualification. Inside a function
        // definition the same step must use the plain name, because the variable is local there.
        const bool qualified = (steps & kQualifiedInit) && context.language == EShLangFunctionLibrary &&
                               !context.inFunctionDefinition;
        const std::string initName = qualified ? context.libraryQualifiedName(d.name) : d.name;
        TypedNode node;
        // A true result is a failure and discards what the list has gathered. A node is appended
        // to the list or starts a new aggregate. With neither failure nor node, a list keeps its
        // earlier initialisers and a single declaration is cleared.
        if (context.initializeVariable(d.nameLine, initName, type, d.initializer, node, variable)) {
            context.markRecovered();
            result.aggregate = nullptr;
        } else if (node) {
            result.aggregate = inList ? tree(context).AppendToAggregate(result.aggregate, node, d.equalsLine)
                                      : tree(context).WrapInAggregate(node, d.equalsLine);
        } else if (!inList) {
            result.aggregate = nullptr;
        }
    }
    if ((steps & kScope) && context.checkDeclarationScope(type, d.name, d.nameLine)) context.markRecovered();
    if (steps & (kRecordAll | kRecordParameters | kRecordImages)) {
        // kRecordAll switches on both groups, and the narrower bits switch on one. With
        // kRecordParameters alone, an input image passes through the switch without being
        // recorded.
        const bool images = steps & (kRecordAll | kRecordImages);
        const bool parameters = steps & (kRecordAll | kRecordParameters);
        switch (declared.qualifier) {
        case EvqGlobalInputImage:
            if (images) context.addInputImage(d.nameLine, d.name);
            break;
        case EvqGlobalOutputPixel:
        case EvqGlobalOutputFragment:
            if (images) context.addOutputPixel(d.name);
            break;
        case EvqGlobalInterpolated:
            if (steps & kRecordInterpolated) context.assignInterpolatedId(d.nameLine, d.name);
            break;
        case EvqGlobalParameter:
            if (parameters) context.addParameterName(d.name);
            break;
        case EvqGlobalDependent:
            if (parameters) context.addDependentName(d.name);
            break;
        default:
            break;
        }
    }
}

// --- functions -------------------------------------------------------------------------------------

int32_t specialFunctionKind(const GrammarDialect& dialect, const std::string& name) {
    const SpecialFunction* f = findSpecialFunction(dialect, name);
    return f ? f->kind : kFunctionOrdinary;
}

BasicOperator specialFunctionOperator(const GrammarDialect& dialect, const std::string& name) {
    const SpecialFunction* f = findSpecialFunction(dialect, name);
    // An ordinary function gets EOpFunction, so endFunctionDefinition can call this for any name.
    return f ? f->definitionOperator : EOpFunction;
}

// Creates the function without parameters; they are added one by one afterwards. The name is
// library-qualified first, and the special kind is then looked up from the function's plain name.
std::shared_ptr<TFunction> functionHeader(ParseHelper& context, const GrammarDialect& dialect,
                                          const TPublicType& returnType, TSourceLoc typeLine, const Lex& name) {
    // These two qualifiers are the ones typeKeyword assigns by itself, so anything else was
    // written by the user.
    if (returnType.qualifier != EvqLocal && returnType.qualifier != EvqMember) {
        context.error(name.line, "no qualifiers allowed for function return", getQualifierString(returnType.qualifier),
                      "%s", "");
        context.markRecovered();
    }
    if (context.checkStructMemberQualifier(name.line, returnType)) context.markRecovered();
    auto function = TFunction::create(context.libraryQualifiedName(name.text), TType(returnType), EOpNull);
    const int32_t kind = specialFunctionKind(dialect, function->plainName());
    // Stored on the function now because addFunctionParameter needs it while the parameters
    // arrive, before the prototype is complete.
    function->setSpecialKind(kind);

    const TType& result = function->getReturnType();
    if (result.isArray())
        context.error(typeLine, "no array allowed in function return type", function->plainName().c_str(), "%s", "");
    // The entry functions (evaluatePixel, evaluateFragment, evaluateVertex of a vertex kernel)
    // return nothing; a material kernel's evaluateVertex may return a value.
    if ((kind == kFunctionEvaluatePixel || kind == kFunctionEvaluateFragment || kind == kFunctionEvaluateVertex) &&
        result.getBasicType() != EbtVoid)
        context.error(typeLine, "Incorrect return type, function requires void return", result.getBasicString(), "%s",
                      "");
    // These three compute regions, so a float4 needed(...) is reported here, at the position of
    // its return type.
    if ((kind == kFunctionNeeded || kind == kFunctionChanged || kind == kFunctionGenerated) &&
        result.getBasicType() != EbtRegion)
        context.error(typeLine, "Incorrect return type, function requires region return", result.getBasicString(),
                      "%s", "");
    return function;
}

// Only fills the result; the parameter enters the function later through addFunctionParameter. The
// type is a copy, so making it an array leaves the caller's type alone.
void parameterDeclarator(ParseHelper& context, Interm& result, TPublicType type, const Lex& name,
                         Declarator::Brackets brackets, TSourceLoc bracketLine, const TypedNode& size) {
    if (brackets == Declarator::kNone) {
        if (type.basicType == EbtVoid) {
            context.error(name.line, "illegal use of type 'void'", name.text.c_str(), "%s", "");
            context.markRecovered();
        }
        if (context.checkReservedName(name.line, name.text)) context.markRecovered();
    } else {
        if (context.checkArrayOfArrays(bracketLine, type)) context.markRecovered();
        if (context.checkReservedName(name.line, name.text)) context.markRecovered();
        // Empty brackets leave the size at 0, the same value that marks an unsized array
        // elsewhere.
        int32_t s = 0;
        if (brackets == Declarator::kSized && context.checkArraySize(bracketLine, size, s)) context.markRecovered();
        type.setArray(true, s);
    }
    result.type = type;
    result.param.name = name.text;
    // The parameter gets a type object of its own, separate from the type record stored beside it.
    result.param.type = TType(type).clone();
    result.line = name.line;
}

void unnamedParameter(Interm& result, const TPublicType& type) {
    // The empty name matters later: beginFunctionDefinition gives such a parameter a symbol with
    // id 0 and enters nothing in the scope.
    result.param.name.clear();
    result.param.type = TType(type).clone();
}

void addFunctionParameter(ParseHelper& context, TFunction& function, const Interm& parameter, TSourceLoc comma,
                          bool first) {
    const auto& type = parameter.param.type;
    if (!type || type->getBasicType() == EbtVoid) {
        // A void in first place is the (void) form and leaves the parameter list empty. In a later
        // place, as in (int a, void), it is an error, and the function keeps the parameters it
        // has.
        if (!first) {
            context.error(comma, "cannot be an argument type except for '(void)'", "void", "%s", "");
            context.markRecovered();
        }
        return;
    }
    const int32_t kind = function.specialKind();
    const TypeQualifier q = type->getQualifier();
    // The region functions take inputs only. The parameter is still added after the message, so
    // its count matches the source when the signature is checked.
    if ((kind == kFunctionNeeded || kind == kFunctionChanged || kind == kFunctionGenerated) &&
        (q == EvqFunctionParameterOut || q == EvqFunctionParameterInOut))
        context.error(parameter.line, "function must not have inout parameters", parameter.param.name.c_str(), "%s", "");
    function.addParameter(parameter.param.name, type);
}

void functionPrototype(ParseHelper& context, const GrammarDialect& dialect, Interm& result, TSourceLoc rightParen) {
    const auto f = result.function;
    if (!f) return;
    // A match on the mangled name is an earlier declaration of the same overload, which must agree
    // in return type and parameter qualifiers. The symbol table must exist at this point.
    if (const auto found = context.symbolTable->find(f->getMangledName()); found && found->isFunction()) {
        if (const auto p = std::dynamic_pointer_cast<TFunction>(found)) {
            if (p->getReturnType() != f->getReturnType()) {
                context.error(rightParen, "overloaded functions must have the same return type",
                              f->getReturnType().getBasicString(), "%s", "");
                context.markRecovered();
            }
            for (std::size_t i = 0; i < p->getParamCount() && i < f->getParamCount(); ++i) {
                const auto& mine = f->getParam(i).type;
                const auto& earlier = p->getParam(i).type;
                if (mine && earlier && mine->getQualifier() != earlier->getQualifier()) {
                    context.error(rightParen, "overloaded functions must have the same parameter qualifiers",
                                  mine->getQualifierString(), "%s", "");
                    context.markRecovered();
                }
            }
        }
    }
    // The closing parenthesis becomes the position of the prototype, and the definition routines
    // use it for their nodes and messages.
    result.line = rightParen;
    // The result is not tested here. beginFunctionDefinition looks the name up again and so works
    // on whichever record the table holds.
    context.symbolTable->insert(f);
    const std::string& name = f->plainName();
    const SpecialFunction* special = findSpecialFunction(dialect, name);
    if (!special) return;
    if (special->languageToken && context.language != dialect.language) {
        context.error(rightParen, dialect.languageOnlyReason, special->languageToken, "%s", "");
        context.markRecovered();
    }
    bool failed = false;
    // The two region functions share one check that also needs the name; the others go through the
    // member pointer in their table entry. A null pointer there means no further check.
    if (special->kind == kFunctionNeeded || special->kind == kFunctionChanged)
        failed = context.checkRegionFunctionSignature(rightParen, name, *f);
    else if (special->checkParameters)
        failed = (context.*special->checkParameters)(rightParen, *f);
    if (failed) context.markRecovered();
}

std::shared_ptr<ParseTreeAggregate> beginFunctionDefinition(ParseHelper& context, const Interm& prototype) {
    const auto f = prototype.function;
    const TSourceLoc loc = prototype.line;
    if (!f) return tree(context).SetAggregateOperator(nullptr, EOpParameters, loc);
    const auto found = context.symbolTable->find(f->getMangledName());
    auto d = found && found->isFunction() ? std::dynamic_pointer_cast<TFunction>(found) : nullptr;
    if (!d) d = f;  // the prototype could not enter it: define the record itself
    // The defined mark lives on the record found in the table, so a second body is noticed even
    // when it comes with a new prototype object.
    if (d->isDefined()) {
        context.error(loc, "function already has a body", f->plainName().c_str(), "%s", "");
        context.markRecovered();
    }
    d->setDefined();
    if (f->plainName() == "main") {
        if (f->getParamCount() > 0) {
            context.error(loc, "function cannot take any parameter(s)", f->plainName().c_str(), "%s", "");
            context.markRecovered();
        }
        if (f->getReturnType().getBasicType() != EbtVoid) {
            context.error(loc, "", f->getReturnType().getBasicString(), "main function cannot return a value");
            context.markRecovered();
        }
    }
    // The parameters get a scope of their own, which endFunctionDefinition pops. A null function
    // returns early in both routines, before this push and before that pop, so the levels stay
    // balanced.
    context.symbolTable->push();
    // Points into the function record, which must stay alive while the body is parsed.
    // returnStatement compares against it, and endFunctionDefinition resets it to null.
    context.currentReturnType = &d->getReturnType();
    context.returnValueSeen = false;

    std::shared_ptr<ParseTreeAggregate> parameters;
    // The names come from the prototype of this definition and not from the table's record, since
    // an earlier declaration may have named its parameters differently.
    for (std::size_t i = 0; i < f->getParamCount(); ++i) {
        const TParameter& p = f->getParam(i);
        const TType type = p.type ? *p.type : TType(EbtVoid);
        ParseTreeNodePtr symbol;
        if (!p.name.empty()) {
            auto variable = TVariable::create(p.name, type, loc);
            // After a duplicate name the symbol node is still built, so the parameter list in the
            // tree keeps its length and order.
            if (!context.symbolTable->insert(variable)) {
                context.error(loc, "redefinition", p.name.c_str(), "%s", "");
                context.markRecovered();
            }
            symbol = tree(context).AddSymbol(variable->getUniqueId(), p.name, type, loc);
        } else {
            symbol = tree(context).AddSymbol(0, "", type, loc);
        }
        parameters = tree(context).AppendToAggregate(parameters, symbol, loc);
    }
    parameters = tree(context).SetAggregateOperator(parameters, EOpParameters, loc);
    context.loopDepth = 0;
    context.inFunctionDefinition = true;
    context.currentFunctionName = f->getMangledName();
    return parameters;
}

std::shared_ptr<ParseTreeNode> endFunctionDefinition(ParseHelper& context, const GrammarDialect& dialect,
                                                     const Interm& prototype,
                                                     const std::shared_ptr<ParseTreeAggregate>& parameters,
                                                     const std::shared_ptr<ParseTreeNode>& body) {
    const auto f = prototype.function;
    const TSourceLoc loc = prototype.line;
    // Reset before the early return, so that declarations after the function count as global again
    // even when there was no function record.
    context.inFunctionDefinition = false;
    context.currentFunctionName.clear();
    if (!f) return body;
    // The flag is set by returnStatement when a return carries a value. It shows that such a
    // statement occurred somewhere in the body, not that each path reaches one.
    if (f->getReturnType().getBasicType() != EbtVoid && !context.returnValueSeen) {
        context.error(loc, "function does not return a value:", "", "%s", f->plainName().c_str());
        context.markRecovered();
    }
    // Reported only while no error has been counted, because an earlier error can be the reason
    // why there is no body.
    if (countErrors(context.currentDiagnostics()) == 0 && !body)
        context.error(loc, "function is empty:", "", "%s", f->plainName().c_str());
    // Ends the scope opened by beginFunctionDefinition, so the parameter names are no longer
    // visible.
    context.symbolTable->pop();
    context.currentReturnType = nullptr;

    // Parameters and body are joined under an operator that tells what the function is:
    // EOpKernelFunction for evaluatePixel, EOpFunction for an ordinary one.
    auto definition = tree(context).SetAggregateOperator(tree(context).AppendToAggregate(parameters, body, loc),
                                                         specialFunctionOperator(dialect, f->plainName()), loc);
    definition->setName(f->getMangledName());
    definition->setType(f->getReturnType());
    definition->setOptimize(context.optimizePragma);
    definition->setDebug(context.debugPragma);
    return definition;
}

// --- statements ----------------------------------------------------------------------------------

void returnStatement(ParseHelper& context, Interm& result, TSourceLoc keyword, const TypedNode& value) {
    const TType* expected = context.currentReturnType;
    // Outside a function the expected type is null, which counts as void and keeps the comparison
    // below from dereferencing it.
    const bool voidFunction = expected == nullptr || expected->getBasicType() == EbtVoid;
    if (!value) {
        result.node = tree(context).AddBranch(EOpReturn, keyword);
        if (!voidFunction) {
            context.error(keyword, "non-void function must return a value", "return", "%s", "");
            context.markRecovered();
        }
    } else {
        result.node = tree(context).AddBranch(EOpReturn, value, keyword);
        context.returnValueSeen = true;
        if (voidFunction) {
            context.error(keyword, "void function cannot return a value", "return", "%s", "");
            // The types must be equal; nothing is converted here, so an int value in a function
            // returning float is reported. The branch node is built in either case.
            context.markRecovered();
        } else if (*expected != value->getType()) {
            context.error(keyword, "function return is not matching type", "return", "%s", "");
            context.markRecovered();
        }
    }
    // These two tests are independent of the value checks and of each other, so a return inside a
    // conditional within a loop gives both messages.
    if (context.loopDepth > 0) {
        context.error(keyword, "return not allowed in loops", "", "%s", "");
        context.markRecovered();
    }
    if (context.conditionalDepth >= 1) {
        context.error(keyword, "return not allowed in conditionals", "", "%s", "");
        context.markRecovered();
    }
}

void loopJump(ParseHelper& context, Interm& result, BasicOperator op, TSourceLoc keyword) {
    // beginFunctionDefinition sets the depth to 0, so a jump in a function body needs a loop of
    // that same body around it. The node is built even after the error.
    if (context.loopDepth < 1) {
        context.error(keyword, op == EOpContinue ? "continue statement only allowed in loops"
                                                 : "break statement only allowed in loops",
                      "", "%s", "");
        context.markRecovered();
    }
    result.node = tree(context).AddBranch(op, keyword);
}

std::shared_ptr<ParseTreeNode> discardStatement(ParseHelper& context, TSourceLoc keyword) {
    // Unlike break and continue, allowed anywhere in a function.
    return tree(context).AddBranch(EOpDiscard, keyword);
}

// Serves conditions that declare a variable. The declared type must be bool, and the condition's
// value is the initialiser expression itself; a failed initialisation gives null.
TypedNode declaringCondition(ParseHelper& context, const TPublicType& type, const Lex& name,
                             const TypedNode& initializer) {
    if (context.checkStructMemberQualifier(name.line, type)) context.markRecovered();
    if (context.checkBooleanType(name.line, type)) context.markRecovered();
    TypedNode node;
    if (context.initializeVariable(name.line, name.text, type, initializer, node, nullptr)) {
        context.markRecovered();
        return nullptr;
    }
    return initializer;
}

// --- definitions ---------------------------------------------------------------------------------

void kernelHeader(ParseHelper& context, const GrammarDialect& dialect, KernelKind kind, TSourceLoc keyword,
                  const std::string& name) {
    // A wrong kind is reported, for example "expected material kernel, found image kernel", but
    // the name is recorded all the same so that the rest of the kernel can be processed.
    if (kind != dialect.kernel) {
        const std::string reason =
            std::string("expected ") + kernelNoun(dialect.kernel) + " kernel, found " + kernelNoun(kind) + " kernel";
        context.error(keyword, reason.c_str(), "", "%s", "");
    }
    context.kernelName = name;
    context.currentKernelRecord().name = name;
}

void kernelDefinitionEnd(ParseHelper& context, const GrammarDialect& dialect, KernelKind kind, TSourceLoc keyword) {
    const GrammarDialect* owner = nullptr;
    // An image kernel is held to the image language in whichever grammar it appears; the grammar's
    // own kind is held to its own language. Any other kind leaves owner null, as kernelHeader has
    // already reported the mismatch.
    if (kind == KernelKind::kImage) owner = &imageDialect();
    else if (kind == dialect.kernel) owner = &dialect;
    if (owner && context.language != owner->language) {
        context.error(keyword, owner->languageOnlyReason, owner->kernelKeyword, "%s", "");
        context.markRecovered();
    }
}

void libraryDefinitionEnd(ParseHelper& context, TSourceLoc keyword) {
    if (context.language != EShLangFunctionLibrary) {
        context.error(keyword, " supported in library code only ", "library", "%s", "");
        context.markRecovered();
    }
}

// --- metadata ------------------------------------------------------------------------------------

ParserMetadataEntries toEntries(const MetadataEntries& entries) {
    // Copies the shared entries into a plain list and leaves out null ones, so the result can be
    // shorter than the input.
    ParserMetadataEntries out;
    out.reserve(entries.size());
    for (const auto& e : entries)
        if (e) out.push_back(*e);
    return out;
}

std::shared_ptr<ParserMetadataEntry> kernelMetadataEntry(ParseHelper& context, const Lex& name,
                                                         const ParserMetadataEntry& entry) {
    // A true result means the entry was accepted, the opposite of the check functions. The record
    // it goes to is the one kernelHeader named. The entry is returned even when it was refused.
    if (!context.addKernelMetadataEntry(name.line, context.currentKernelRecord().metadata, entry))
        context.markRecovered();
    return std::make_shared<ParserMetadataEntry>(entry);
}

void addParameterMetadataEntry(ParseHelper& context, MetadataEntries& entries,
                               const std::shared_ptr<ParserMetadataEntry>& entry, TSourceLoc loc) {
    // The new entry is tried against a copy of the list, which is thrown away afterwards. Only an
    // accepted entry is appended to the real list, so a refused or null one leaves that list
    // unchanged.
    ParserMetadataEntries plain = toEntries(entries);
    if (!entry || !context.addKernelMetadataEntry(loc, plain, *entry)) {
        context.markRecovered();
        return;
    }
    entries.push_back(entry);
}

}  // namespace Qor::Kernforge::ImageGrammar
