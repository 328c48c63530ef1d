// The work of the image-kernel grammar's actions: each function checks its operands through the
// parse context, builds parse-tree nodes through the context's builder, reports what is wrong
// and hands back a substitute, so that only a syntax error ends a parse. The grammar file keeps
// the rules and their log lines; the material and vertex grammars reuse the same steps.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/kernforge/parser/ParserMetadataEntry.h"
#include "framework/kernforge/parser_image_kernel/engine/SemanticValue.h"

namespace Qor::Kernforge {

class ParseHelper;
class ParseTreeTyped;
class ParseTreeAggregate;
class TFunction;

namespace ImageGrammar {

using Lex = semantic_type::Lex;
using Interm = semantic_type::Interm;
using TypedNode = std::shared_ptr<ParseTreeTyped>;
using MetadataEntries = std::vector<std::shared_ptr<ParserMetadataEntry>>;

// --- constants and identifiers ----------------------------------------------------------------
TypedNode intConstant(ParseHelper& context, int32_t value, TSourceLoc loc);
TypedNode floatConstant(ParseHelper& context, float value, TSourceLoc loc);
TypedNode boolConstant(ParseHelper& context, bool value, TSourceLoc loc);
// An integer literal: values of 65536 and more (in magnitude) are reported, and kept.
TypedNode integerLiteral(ParseHelper& context, const Lex& token);
// "prefix::name" looked up in the symbol table, at the prefix's line.
Lex qualifiedIdentifier(ParseHelper& context, const Lex& prefix, const Lex& name);

// --- expressions ------------------------------------------------------------------------------
// base[index]; never empty.
TypedNode indexExpression(ParseHelper& context, const TypedNode& base, const TypedNode& index, TSourceLoc bracket);
// base.field
TypedNode fieldSelection(ParseHelper& context, const TypedNode& base, TSourceLoc dot, const Lex& field);
// ++ and -- before or after the operand (`text` "++" or "--").
TypedNode incrementOrDecrement(ParseHelper& context, BasicOperator op, const char* text, const TypedNode& operand,
                               TSourceLoc loc);
// +, - and ! before the operand.
TypedNode unaryOperation(ParseHelper& context, BasicOperator op, TSourceLoc loc, const TypedNode& operand);
// A two-operand operator. Without a node the result is the left operand, or the bool constant
// false when `comparison` is set.
TypedNode binaryOperation(ParseHelper& context, BasicOperator op, const char* text, const TypedNode& left,
                          const TypedNode& right, TSourceLoc loc, bool comparison);
TypedNode conditional(ParseHelper& context, const TypedNode& condition, const TypedNode& whenTrue,
                      const TypedNode& whenFalse, TSourceLoc question);
TypedNode assignment(ParseHelper& context, BasicOperator op, TSourceLoc loc, const TypedNode& target,
                     const TypedNode& value);

// --- calls and constructors --------------------------------------------------------------------
std::shared_ptr<TFunction> constructorIdentifier(ParseHelper& context, TPublicType type, TSourceLoc typeLine);
// A named function or method; `checked` is the name the reserved-name check sees.
std::shared_ptr<TFunction> functionIdentifier(ParseHelper& context, const std::string& name,
                                              const std::string& checked, TSourceLoc loc);
// Adds one argument to the call being parsed (its function and argument sequence).
void addCallArgument(ParseHelper& context, Interm& call, const TypedNode& argument, TSourceLoc comma, bool first);
// object.method(...): only length() of an array is a method.
void methodCall(ParseHelper& context, const TypedNode& object, Interm& call);
// The finished call's node. Sets `abandon` when the parse must end (a built-in unary operator
// function whose operand no unary operation takes).
TypedNode finishCall(ParseHelper& context, const Interm& call, bool& abandon);

// --- types and declarations --------------------------------------------------------------------
// Global scope for declarations: at most three symbol-table levels.
bool atGlobalScope(const ParseHelper& context);
TPublicType typeKeyword(ParseHelper& context, TBasicType type, int32_t size, bool matrix, TSourceLoc loc);
TPublicType imageKeyword(ParseHelper& context, int32_t channels, TSourceLoc loc);
TPublicType typeNameKeyword(ParseHelper& context, const Lex& token);
TPublicType qualifierKeyword(ParseHelper& context, TypeQualifier qualifier, const char* text, TSourceLoc loc);

// One declarator and the steps its rule runs.
struct Declarator {
    enum Brackets { kNone, kEmpty, kSized };
    std::string name;
    TSourceLoc nameLine;
    Brackets brackets = kNone;
    TSourceLoc bracketLine;
    TypedNode size;                          // for kSized
    TypedNode initializer;                   // when the declarator has one
    TSourceLoc equalsLine;
    const MetadataEntries* metadata = nullptr;  // for step M
};
enum DeclarationStep : unsigned {
    kStructMember = 1u << 0,      // S
    kConstInitialised = 1u << 1,  // C
    kDeclare = 1u << 2,           // V
    kArray = 1u << 3,             // A
    kMetadata = 1u << 4,          // M
    kArrayExtension = 1u << 5,    // X
    kInitialize = 1u << 6,        // I
    kScope = 1u << 7,             // D
    kRecordAll = 1u << 8,         // B, all four lists
    kRecordParameters = 1u << 9,  // B, parameters and dependents only
    kRecordImages = 1u << 10,     // B, input images and output pixels only
    kQualifiedInit = 1u << 11,    // I under the library-qualified name (library scope)
};
// Runs the steps for a declarator of `type`; a list (`inList`) grows `result.aggregate`, a
// single declaration makes it.
void declare(ParseHelper& context, Interm& result, const TPublicType& type, const Declarator& declarator,
             unsigned steps, bool inList);

// --- functions -----------------------------------------------------------------------------------
std::shared_ptr<TFunction> functionHeader(ParseHelper& context, const TPublicType& returnType, TSourceLoc typeLine,
                                          const Lex& name);
// type name, type name[size], type name[] (brackets kNone, kSized, kEmpty).
void parameterDeclarator(ParseHelper& context, Interm& result, TPublicType type, const Lex& name,
                         Declarator::Brackets brackets, TSourceLoc bracketLine, const TypedNode& size);
void unnamedParameter(Interm& result, const TPublicType& type);
void addFunctionParameter(ParseHelper& context, TFunction& function, const Interm& parameter, TSourceLoc comma,
                          bool first);
void functionPrototype(ParseHelper& context, Interm& result, TSourceLoc rightParen);
// Opens the definition: the function's scope and parameters. Returns the parameter aggregate.
std::shared_ptr<ParseTreeAggregate> beginFunctionDefinition(ParseHelper& context, const Interm& prototype);
std::shared_ptr<ParseTreeNode> endFunctionDefinition(ParseHelper& context, const Interm& prototype,
                                                     const std::shared_ptr<ParseTreeAggregate>& parameters,
                                                     const std::shared_ptr<ParseTreeNode>& body);

// --- statements ----------------------------------------------------------------------------------
void returnStatement(ParseHelper& context, Interm& result, TSourceLoc keyword, const TypedNode& value);
void loopJump(ParseHelper& context, Interm& result, BasicOperator op, TSourceLoc keyword);
// A condition that declares a variable: the initialiser, or none after an error.
TypedNode declaringCondition(ParseHelper& context, const TPublicType& type, const Lex& name,
                             const TypedNode& initializer);

// --- metadata ------------------------------------------------------------------------------------
ParserMetadataEntries toEntries(const MetadataEntries& entries);
// One kernel metadata entry, added to the current kernel record.
std::shared_ptr<ParserMetadataEntry> kernelMetadataEntry(ParseHelper& context, const Lex& name,
                                                         const ParserMetadataEntry& entry);
void addParameterMetadataEntry(ParseHelper& context, MetadataEntries& entries,
                               const std::shared_ptr<ParserMetadataEntry>& entry, TSourceLoc loc);

// The name of a special kernel function's definition operator and kind.
int32_t specialFunctionKind(const std::string& name);
BasicOperator specialFunctionOperator(const std::string& name);

}  // namespace ImageGrammar
}  // namespace Qor::Kernforge
