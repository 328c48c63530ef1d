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

#include "framework/kernforge/common/TType.h"
#include "framework/kernforge/parser/ErrorWarningInfo.h"
#include "framework/kernforge/parser/ParserMetadataEntry.h"
#include "framework/kernforge/parser/ShLanguage.h"
#include "framework/kernforge/parser/SourceLocation.h"

namespace Qor::Kernforge {

class ParseTreeNode;     // the parse tree (parse-tree library)
class ParseTreeBuilder;  // builds parse-tree nodes for the grammar actions
class FunctionLibrary;   // the function libraries a kernel may import
class TSymbol;
class TSymbolTable;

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

    static constexpr std::size_t kMaxInputImages = 15;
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
    static ParseHelper* pInstance_;
};

// "require" 0, "enable" 1, "warn" 2, "disable" 3; any other word reports "behavior '" word
// "' is not supported" through the preprocessor and counts as disable.
int32_t parseExtensionBehavior(const std::string& behavior);

}  // namespace Qor::Kernforge
