// The parse context of one compile: the process-wide current instance that the grammar actions,
// the scanners and the preprocessor report through. It keeps the diagnostics, one record per
// kernel of the source, the scanner's cross-token state, the extension table and the pragma
// flags, and looks identifiers up in the compile's symbol table.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/kernforge/common/ConstUnion.h"
#include "framework/kernforge/common/TType.h"
#include "framework/kernforge/parse_tree/BasicOperator.h"
#include "framework/kernforge/parser/ErrorWarningInfo.h"
#include "framework/kernforge/parser/ParserMetadataEntry.h"
#include "framework/kernforge/parser/ShLanguage.h"
#include "framework/kernforge/parser/SourceLocation.h"

namespace Qor::Tidewire {
class ParameterBase;
}

namespace Qor::Kernforge {

class ParseTreeNode;     // the parse tree (parse-tree library)
class ParseTreeTyped;
class ParseTreeAggregate;
class ParseTreeBuilder;  // builds parse-tree nodes for the grammar actions
class FunctionLibrary;   // the function libraries a kernel may import
class TSymbol;
class TVariable;
class TFunction;
class TSymbolTable;
struct VectorFields;

// The components a vector field text selects (offsets 0 to 3 in text order, and their count).
// It is the record the tree builder makes swizzles from.
using VectorFieldSelection = VectorFields;

// What a matrix field text selects: a row ("2_"), a column ("_1") or one element ("21").
struct MatrixFieldSelection {
    bool firstIndexOnly = false;
    bool secondIndexOnly = false;
    int32_t firstIndex = -1;
    int32_t secondIndex = -1;
};

// Extension behaviour codes.
enum ExtensionBehavior : int32_t {
    EBhRequire = 0,
    EBhEnable = 1,
    EBhWarn = 2,
    EBhDisable = 3,
};

// A variable the caller declares before the source is parsed. (`PredefinedGlobal` names the
// same record where the front-end compilers build the list.)
struct PredefinedVariable {
    std::string name;
    TType type;
    void* link = nullptr;  // passed on unchanged; always null today
    TypeQualifier qualifier = EvqGlobalParameter;
};
using PredefinedGlobal = PredefinedVariable;

// What the parse records about one kernel (or library, or bare translation unit) of the
// source, in source order.
struct KernelParseData {
    // The name the grammar gave this definition; each kernel keeps its own.
    std::string name;
    ParserMetadataEntries metadata;
    std::shared_ptr<ParseTreeNode> root;
    std::vector<std::string> inputImages;
    std::vector<std::string> outputs;
    std::vector<std::string> parameters;
    std::vector<std::string> dependents;
    std::vector<std::shared_ptr<TSymbol>> declaredSymbols;
    std::vector<std::string> importedLibraries;
    std::vector<ErrorWarningInfo> diagnostics;
};

class ParseHelper {
public:
    // A context without symbol table, for the preprocessor alone (language 0, mode 0).
    ParseHelper();
    // The compile's context. Keeps the table, builder, library and predefined list; the
    // diagnostics list is not kept. Becomes the current instance; a second one while one
    // exists is an internal error ("! pInstance_").
    ParseHelper(TSymbolTable& symbolTable, ParseTreeBuilder* builder, EShLanguage language,
                std::vector<ErrorWarningInfo>& diagnostics, std::shared_ptr<FunctionLibrary> library,
                const std::vector<PredefinedVariable>& predefined, int32_t stopAfterMetadata);
    ~ParseHelper();
    ParseHelper(const ParseHelper&) = delete;
    ParseHelper& operator=(const ParseHelper&) = delete;

    // The current parse context; the internal error "pInstance_" when there is none.
    static ParseHelper& instance();
    static bool hasInstance() noexcept { return pInstance_ != nullptr; }

    // Sets "GL_ARB_texture_rectangle" to require and "GL_3DL_array_objects" to enable.
    void initializeExtensions();
    void initializeExtensionBehavior() { initializeExtensions(); }

    // --- diagnostics -------------------------------------------------------------------------
    // Records an error: "'" token "' : " reason " " and the printf-formatted extra (cut to 399
    // characters). The format must be a literal; callers pass outside text as a "%s" argument
    // or use errorText. Raises the error count; the error-recovery flag is left to the caller.
    void error(TSourceLoc loc, const char* reason, const char* token, const char* extraFormat, ...)
        __attribute__((format(printf, 5, 6)));
    // The same with the extra inserted literally (cut to 399 characters).
    void errorText(TSourceLoc loc, const std::string& reason, const std::string& token,
                   const std::string& extra);
    // Records a warning with its text unchanged (bounded like every diagnostic).
    void warning(TSourceLoc loc, const std::string& text);
    void markRecovered() noexcept { errorRecovery = true; }
    // An if or loop (or, with `block`, a block) opens: one level more of its nesting. Past
    // kMaxNestingDepth ifs and loops, or kMaxBlockNesting blocks, it records the error
    // "'token' : statements nested deeper than 1000 levels" (or "blocks nested deeper than
    // 2000 levels") and answers false,
    // and the grammar ends the parse there, so a deeply nested text costs neither the time of
    // its scopes nor a deep tree. leaveNesting closes a level.
    bool enterNesting(TSourceLoc loc, const char* token, bool block = false);
    void leaveNesting(bool block = false) noexcept { --(block ? blockNesting : controlNesting); }
    // The newest kernel record's list, or the context's own list before the first record.
    std::vector<ErrorWarningInfo>& currentDiagnostics();
    const std::vector<ErrorWarningInfo>& diagnostics() const;
    // The parsers' syntax-error hook: "pre-mature EOF" at the end of an input that had tokens,
    // nothing at the end of an empty one, else the given or the last scanned token text.
    void reportSyntaxError(TSourceLoc loc, const std::string& token, const std::string& message);
    void reportReservedWord(TSourceLoc loc, const std::string& word);

    // --- scanner support ---------------------------------------------------------------------
    void setCurrentTokenText(const std::string& text) { currentTokenText = text; }
    // The symbol of a scanned identifier: the name, else its library-qualified form.
    std::shared_ptr<TSymbol> lookupIdentifier(const std::string& name) const;
    // "library::name" while a function library with a name is compiled, else the name.
    std::string libraryQualifiedName(const std::string& name) const;
    // Sets the end-input-after-metadata flag when the mode is 1.
    void applyScannerMode();
    void setLanguageVersion(float v) { languageVersion = v; }

    // --- metadata entries --------------------------------------------------------------------
    static ParserMetadataEntry makeIntMetadataEntry(const std::string& name, int32_t value);
    // Strips the quotes (first and last character) of a string-constant token.
    static ParserMetadataEntry makeStringMetadataEntry(const std::string& name, const std::string& quotedText);

    // --- extensions --------------------------------------------------------------------------
    // Warn: warning "extension NAME is being used", false. Disable: error, true. Else false.
    bool checkExtensionUse(TSourceLoc loc, const std::string& extension);

    // --- kernel records ----------------------------------------------------------------------
    // Opens a new record; it starts with a copy of the context's own diagnostics.
    KernelParseData& addKernelRecord();
    // The current (last) record; "! kernelRecords.empty()" when none is open.
    KernelParseData& currentKernelRecord();
    void addInputImage(TSourceLoc loc, const std::string& name);
    void addOutputPixel(const std::string& name) { currentKernelRecord().outputs.push_back(name); }
    void addParameterName(const std::string& name) { currentKernelRecord().parameters.push_back(name); }
    void addDependentName(const std::string& name) { currentKernelRecord().dependents.push_back(name); }

    // --- expressions (true: an error was reported) -------------------------------------------
    bool checkLValue(TSourceLoc loc, const char* op, const std::shared_ptr<ParseTreeTyped>& node);
    // The part of checkLValue for what the indexings and swizzles of a target select from.
    bool checkSelectedLValue(TSourceLoc loc, const char* op, const std::shared_ptr<ParseTreeTyped>& node);
    bool checkTupleLValue(TSourceLoc loc, const char* op, const std::shared_ptr<ParseTreeAggregate>& tuple);
    bool checkSwizzleLValue(TSourceLoc loc, const char* op, const std::shared_ptr<ParseTreeTyped>& components);
    void reportAssignmentError(TSourceLoc loc, const char* op, const std::string& targetType,
                               const std::string& valueType);
    void reportUnaryOperatorError(TSourceLoc loc, const char* op, const std::string& operandType);
    void reportBinaryOperatorError(TSourceLoc loc, const char* op, const std::string& leftType,
                                   const std::string& rightType);
    // Reported at the node's own location.
    bool checkConstantExpression(const std::shared_ptr<ParseTreeTyped>& node);
    bool checkBooleanExpression(TSourceLoc loc, const std::shared_ptr<ParseTreeTyped>& node);
    bool checkBooleanType(TSourceLoc loc, const TPublicType& type);

    // --- constructors ------------------------------------------------------------------------
    // True when a deciding rule failed; `constructedType` gets the record's return type (made
    // const when every argument is).
    bool checkConstructorArguments(TSourceLoc loc, const std::shared_ptr<ParseTreeNode>& arguments,
                                   const TFunction& function, BasicOperator op, TType& constructedType);
    std::shared_ptr<ParseTreeTyped> buildConstructor(const TType& type, BasicOperator op,
                                                     const std::shared_ptr<ParseTreeNode>& argument,
                                                     TSourceLoc loc, bool singleArgument);
    std::shared_ptr<ParseTreeTyped> convertConstructorArgument(const std::shared_ptr<ParseTreeNode>& argument,
                                                               const TType& fieldType, int32_t argumentNumber,
                                                               TSourceLoc loc, bool singleArgument);

    // --- declarations (true: an error was reported) ------------------------------------------
    bool checkDeclarationScope(const TPublicType& type, const std::string& name, TSourceLoc loc);
    bool checkGlobalScope(TSourceLoc loc, bool global, const std::string& token);
    bool checkReservedName(TSourceLoc loc, const std::string& name);
    // True when the variable was inserted (the one check whose result reads the other way).
    bool insertVariable(TSourceLoc loc, const std::shared_ptr<TVariable>& variable);
    bool checkArraySize(TSourceLoc loc, const std::shared_ptr<ParseTreeTyped>& sizeExpression, int32_t& size);
    bool checkArrayOfArrays(TSourceLoc loc, const TPublicType& type);
    bool declareArray(TSourceLoc loc, const std::string& name, const TPublicType& type,
                      std::shared_ptr<TVariable>& variable);
    bool checkConstInitialised(TSourceLoc loc, const std::string& name, TPublicType& type);
    bool applyParameterQualifier(TSourceLoc loc, TypeQualifier storage, TypeQualifier parameterQualifier,
                                 TType& parameterType);
    bool checkStructMemberQualifier(TSourceLoc, const TPublicType&) { return false; }
    bool checkParameterSamplers(TSourceLoc, TypeQualifier, const TType&) { return false; }

    // --- functions ---------------------------------------------------------------------------
    // The function a call names (exact match of the mangled name), or none after an error.
    std::shared_ptr<TFunction> resolveFunctionCall(TSourceLoc loc, TFunction& call, bool& builtIn);
    bool checkEvaluatePixelParameters(TSourceLoc loc, const TFunction& function);
    bool checkEvaluateFragmentParameters(TSourceLoc loc, const TFunction& function);
    bool checkEvaluateVertexParameters(TSourceLoc loc, const TFunction& function);
    bool checkMaterialEvaluateVertexParameters(TSourceLoc loc, const TFunction& function);
    bool checkEvaluateDependentsParameters(TSourceLoc loc, const TFunction& function);
    bool checkGeneratedParameters(TSourceLoc loc, const TFunction& function);
    bool checkRegionFunctionSignature(TSourceLoc loc, const std::string& name, const TFunction& function);
    void checkLoopAllowed(TSourceLoc loc);
    void checkSampleOptions(TSourceLoc loc, const std::shared_ptr<ParseTreeTyped>& options);

    // --- definitions and imports -------------------------------------------------------------
    void beginKernelDefinition();
    void beginMaterialKernelDefinition();
    void beginVertexKernelDefinition();
    void beginLibraryDefinition();
    void beginTranslationUnit();
    void endKernelDefinition();
    void endMaterialKernelDefinition();
    void endVertexKernelDefinition();
    void endLibraryDefinition();
    void endTranslationUnit();
    // Leaves the outermost (built-in) level and two fresh empty levels over it.
    void resetKernelScope();
    void importLibrary(TSourceLoc loc, const std::string& name);

    // --- metadata ----------------------------------------------------------------------------
    ParserMetadataEntry makeConstantMetadataEntry(const std::string& name,
                                                  const std::shared_ptr<ParseTreeTyped>& value, TSourceLoc loc);
    // False when the entry is empty or its name is already listed (the first one stays).
    bool addKernelMetadataEntry(TSourceLoc loc, ParserMetadataEntries& entries, const ParserMetadataEntry& entry);
    // False after a reported problem.
    bool attachParameterMetadata(TSourceLoc loc, const std::string& name, const TPublicType& type,
                                 const ParserMetadataEntries& entries);
    bool checkColorSpaceMetadata(TSourceLoc loc, const std::shared_ptr<Tidewire::ParameterBase>& parameter,
                                 const TVariable& variable);
    void assignInterpolatedId(TSourceLoc loc, const std::string& name);

    // --- field selection and constant indexing -----------------------------------------------
    // False after a reported problem.
    bool checkVectorFieldSelection(const std::string& text, int32_t vectorSize, VectorFieldSelection& fields,
                                   TSourceLoc loc);
    bool checkMatrixFieldSelection(const std::string& text, int32_t dimension, MatrixFieldSelection& fields,
                                   TSourceLoc loc);
    std::shared_ptr<ParseTreeTyped> addConstVectorNode(const VectorFieldSelection& fields,
                                                       const std::shared_ptr<ParseTreeTyped>& node, TSourceLoc loc);
    std::shared_ptr<ParseTreeTyped> foldConstMatrixIndex(int32_t index, const std::shared_ptr<ParseTreeTyped>& node,
                                                         TSourceLoc loc);
    std::shared_ptr<ParseTreeTyped> foldConstArrayIndex(int32_t index, const std::shared_ptr<ParseTreeTyped>& node,
                                                        TSourceLoc loc);

    // --- variables, initialisers, identifiers, constructor calls -----------------------------
    bool declareVariable(TSourceLoc loc, const std::string& name, const TPublicType& type);
    bool checkConstArray(TSourceLoc loc, const TPublicType& type);
    bool initializeVariable(TSourceLoc loc, const std::string& name, const TPublicType& type,
                            const std::shared_ptr<ParseTreeTyped>& initializer,
                            std::shared_ptr<ParseTreeTyped>& node, std::shared_ptr<TVariable> variable);
    bool setArrayMaxSize(const std::shared_ptr<ParseTreeTyped>& symbolNode, int32_t index, bool update,
                         TSourceLoc loc);
    std::shared_ptr<ParseTreeTyped> makeVariableNode(const std::shared_ptr<TSymbol>& symbol, const std::string& name,
                                                     TSourceLoc loc);
    std::shared_ptr<ParseTreeTyped> makeBuiltInCall(const std::shared_ptr<ParseTreeNode>& arguments,
                                                    const TType& type, BasicOperator op, TSourceLoc loc);
    std::shared_ptr<ParseTreeTyped> foldConstantConstructor(const std::shared_ptr<ParseTreeAggregate>& aggregate,
                                                            const TType& type);

    // The builder grammar actions and the operations above build nodes with (a default one
    // when the context was made without).
    const ParseTreeBuilder& treeBuilder() const;

    static constexpr std::size_t kMaxInputImages = 15;
    // Combined size of all arrays of one compile.
    static constexpr int32_t kMaxCombinedArraySize = 4096;
    // Upper bound of one diagnostic's text; longer texts are cut.
    static constexpr std::size_t kMaxDiagnosticLength = 4096;

    // --- fields ------------------------------------------------------------------------------
    ParseTreeBuilder* builder = nullptr;
    TSymbolTable* symbolTable = nullptr;
    EShLanguage language = EShLangImageKernel;
    bool errorRecovery = false;
    int32_t errorCount = 0;
    bool afterTypeName = false;
    int32_t loopDepth = 0;
    int32_t conditionalDepth = 0;
    // Ifs and loops, and blocks, open around the token being parsed.
    int32_t controlNesting = 0;
    int32_t blockNesting = 0;
    bool inParentheses = false;
    const TType* currentReturnType = nullptr;
    bool returnValueSeen = false;
    std::vector<KernelParseData> kernelRecords;
    std::map<std::string, int32_t> extensionBehaviors;
    std::string kernelName;
    std::string libraryName;
    bool inFunctionDefinition = false;
    std::string currentFunctionName;
    std::shared_ptr<FunctionLibrary> functionLibrary;
    bool optimizePragma = true;
    bool debugPragma = false;
    // Words a directive collects for a message, each preceded by one blank.
    std::string directiveText;
    bool afterEndOfInput = false;
    std::vector<ErrorWarningInfo> globalDiagnostics;
    int32_t imageKernelCount = 0;
    int32_t materialKernelCount = 0;
    int32_t vertexKernelCount = 0;
    int32_t libraryCount = 0;
    float languageVersion = 0.0f;
    int32_t stopAfterMetadata = 0;
    int32_t combinedArraySize = 0;
    std::string currentTokenText;
    int32_t renameCounter = 0;
    const std::vector<PredefinedVariable>* predefinedVariables = nullptr;

private:
    void record(TSourceLoc loc, std::string text, InfoType kind);
    KernelParseData& openRecord();
    void copyInnermostSymbols();
    bool checkNoParameters(TSourceLoc loc, const TFunction& function, const char* message);
    // The variable of that name, or none after " undeclared identifier" / " expected a variable".
    std::shared_ptr<TVariable> findVariable(TSourceLoc loc, const std::string& name);
    static ParseHelper* pInstance_;
};

// Swizzle component lists: aggregates of int constants, one per component.
bool hasDuplicateSwizzleComponents(const std::shared_ptr<ParseTreeAggregate>& components);
bool areSwizzleComponentsInOrder(const std::shared_ptr<ParseTreeAggregate>& components);
bool swizzleComponentLess(const std::shared_ptr<ParseTreeNode>& a, const std::shared_ptr<ParseTreeNode>& b);
// An int scalar (index expressions).
bool isScalarInt(const std::shared_ptr<ParseTreeTyped>& node);
// A constructor aggregate whose arguments are all constants.
bool isConstantConstructor(const std::shared_ptr<ParseTreeNode>& node);

// "require" 0, "enable" 1, "warn" 2, "disable" 3; any other word reports "behavior '" word
// "' is not supported" through the preprocessor and counts as disable.
int32_t parseExtensionBehavior(const std::string& behavior);

}  // namespace Qor::Kernforge
