/*
 * Holds the compile-wide parse context and turns what the parser reports into stored diagnostics.
 * One context at a time registers itself as the current instance, which other code reaches through
 * a static accessor. Errors and warnings are formatted, cut to a bounded length and appended to
 * the newest kernel record, or to the context's own list while no record is open. The error count
 * spans all records, while the recovery flag is raised only by the syntax-error and reserved-word
 * reports.
 */
#include "framework/kernforge/parser/ParseHelper.h"

#include <cstdarg>
#include <cstdio>

#include "framework/kernforge/parse_tree/ParseTreeBuilder.h"
#include "framework/kernforge/parse_tree/ParseTreeDepth.h"
#include "framework/kernforge/parser/CPPStruct.h"
#include "framework/kernforge/parser/PreprocessorReport.h"
#include "framework/kernforge/parser/SymbolTable.h"
#include "framework/tidewire/Parameter.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {

ParseHelper* ParseHelper::pInstance_ = nullptr;

namespace {

// The extra of an error fits a 400-character buffer with its terminator.
constexpr std::size_t kMaxExtraLength = 399;

}  // namespace

ParseHelper::ParseHelper() {
    QOR_CHECK(pInstance_ == nullptr, "! pInstance_");
    pInstance_ = this;
}

// The table and the predefined list are kept as plain pointers, so the caller must keep both alive
// as long as this context; the function library is shared.
ParseHelper::ParseHelper(TSymbolTable& table, ParseTreeBuilder* builder_, EShLanguage language_,
                         std::vector<ErrorWarningInfo>& /*diagnostics*/,
                         std::shared_ptr<FunctionLibrary> library,
                         const std::vector<PredefinedVariable>& predefined, int32_t mode)
    : builder(builder_),
      symbolTable(&table),
      language(language_),
      functionLibrary(std::move(library)),
      stopAfterMetadata(mode),
      predefinedVariables(&predefined) {
    QOR_CHECK(pInstance_ == nullptr, "! pInstance_");
    pInstance_ = this;
}

ParseHelper::~ParseHelper() {
    // Frees the slot so that a later compile can create its own context.
    if (pInstance_ == this) pInstance_ = nullptr;
}

const ParseTreeBuilder& ParseHelper::treeBuilder() const {
    // Built on first use and shared by every context that was made without a builder.
    static const ParseTreeBuilder defaultBuilder;
    return builder ? *builder : defaultBuilder;
}

ParseHelper& ParseHelper::instance() {
    QOR_CHECK(pInstance_ != nullptr, "pInstance_");
    return *pInstance_;
}

void ParseHelper::initializeExtensions() {
    // Assignment overwrites, so a repeated call resets these two entries and leaves any others as
    // they are.
    extensionBehaviors["GL_ARB_texture_rectangle"] = EBhRequire;
    extensionBehaviors["GL_3DL_array_objects"] = EBhEnable;
}

// The reference points into the record vector; do not hold it while a record is added, because
// growth may move the records.
std::vector<ErrorWarningInfo>& ParseHelper::currentDiagnostics() {
    return kernelRecords.empty() ? globalDiagnostics : kernelRecords.back().diagnostics;
}

const std::vector<ErrorWarningInfo>& ParseHelper::diagnostics() const {
    return kernelRecords.empty() ? globalDiagnostics : kernelRecords.back().diagnostics;
}

void ParseHelper::record(TSourceLoc loc, std::string text, InfoType kind) {
    // The limit covers the finished text, token included: a 5000-character token fills it, and the
    // reason after it is cut off.
    if (text.size() > kMaxDiagnosticLength) text.resize(kMaxDiagnosticLength);
    currentDiagnostics().emplace_back(loc.id, loc.line, std::move(text), kind);
}

void ParseHelper::error(TSourceLoc loc, const char* reason, const char* token,
                        const char* extraFormat, ...) {
    char extra[kMaxExtraLength + 1];
    va_list args;
    va_start(args, extraFormat);
    std::vsnprintf(extra, sizeof extra, extraFormat, args);
    va_end(args);
    // A null reason or token becomes empty text here, since a std::string must not be built from a
    // null pointer.
    errorText(loc, reason ? reason : "", token ? token : "", extra);
}

void ParseHelper::errorText(TSourceLoc loc, const std::string& reason, const std::string& token,
                            const std::string& extra) {
    // Token "x" with reason "undeclared identifier" and no extra gives "'x' : undeclared
    // identifier ", with the blank before the extra kept.
    std::string text = "'";
    text += token;
    text += "' : ";
    text += reason;
    text += ' ';
    text.append(extra, 0, kMaxExtraLength);
    record(loc, std::move(text), kInfoError);
    ++errorCount;
}

void ParseHelper::warning(TSourceLoc loc, const std::string& text) { record(loc, text, kInfoWarning); }

bool ParseHelper::enterNesting(TSourceLoc loc, const char* token, bool block) {
    // The count rises before the comparison, so a depth equal to the limit still passes and the
    // next one is refused. A refused level stays counted.
    if (block ? ++blockNesting <= kMaxBlockNesting : ++controlNesting <= kMaxNestingDepth) return true;
    errorText(loc, nestingTooDeepReason(block ? Nesting::Blocks : Nesting::Statements), token, "");
    return false;
}

void ParseHelper::reportSyntaxError(TSourceLoc loc, const std::string& token, const std::string& message) {
    if (afterEndOfInput) {
        const bool tokensCame = preprocessorStateExists() && preprocessorState().tokenHandedOut_;
        // Empty input leaves here without a diagnostic, and neither the error count nor the
        // recovery flag changes.
        if (!tokensCame) return;
        errorText(loc, "", "pre-mature EOF", message);
    } else {
        errorText(loc, "", token.empty() ? currentTokenText : token, message);
    }
    markRecovered();
}

void ParseHelper::reportReservedWord(TSourceLoc loc, const std::string& word) {
    errorText(loc, "Reserved word.", word, "");
    markRecovered();
}

std::string ParseHelper::libraryQualifiedName(const std::string& name) const {
    // In a library named "noise", "f" becomes "noise::f"; a library without a name leaves it as
    // "f".
    if (language == EShLangFunctionLibrary && !libraryName.empty()) return libraryName + "::" + name;
    return name;
}

std::shared_ptr<TSymbol> ParseHelper::lookupIdentifier(const std::string& name) const {
    if (symbolTable == nullptr) return nullptr;
    // The plain name goes first, so it wins over a library function of the same name. Without a
    // table the answer is null, as it is for an unknown name.
    auto symbol = symbolTable->find(name);
    if (!symbol) symbol = symbolTable->find(libraryQualifiedName(name));
    return symbol;
}

void ParseHelper::applyScannerMode() {
    if (stopAfterMetadata == 1) setEndInputAfterMetadata(true);
}

ParserMetadataEntry ParseHelper::makeIntMetadataEntry(const std::string& name, int32_t value) {
    return ParserMetadataEntry(Tidewire::Parameter<int>::create(value, QorString(name.c_str(), name.size())));
}

// The five characters "abc" with their quotes give substr(1, 3), the value abc; two bare quotes
// give an empty value.
ParserMetadataEntry ParseHelper::makeStringMetadataEntry(const std::string& name, const std::string& quotedText) {
    // A token shorter than its two quotes leaves an empty value rather than reading outside it.
    const std::string value = quotedText.size() >= 2 ? quotedText.substr(1, quotedText.size() - 2) : std::string();
    return ParserMetadataEntry(Tidewire::Parameter<QorString>::create(
        QorString(value.c_str(), value.size()), QorString(name.c_str(), name.size())));
}

// True means the use was refused with an error; a warning still lets the caller go on.
bool ParseHelper::checkExtensionUse(TSourceLoc loc, const std::string& extension) {
    const int32_t behavior = extensionBehaviors[extension];  // an unknown name enters as require
    if (behavior == EBhWarn) {
        warning(loc, "extension " + extension + " is being used");
        return false;
    }
    if (behavior == EBhDisable) {
        errorText(loc, "extension", extension, "is disabled");
        return true;
    }
    return false;
}

KernelParseData& ParseHelper::currentKernelRecord() {
    QOR_CHECK(!kernelRecords.empty(), "! kernelRecords.empty()");
    return kernelRecords.back();
}

void ParseHelper::addInputImage(TSourceLoc loc, const std::string& name) {
    auto& images = currentKernelRecord().inputImages;
    // The image is listed before the count is checked, so the 15th passes, while the 16th and each
    // later one stay in the list and report an error each.
    images.push_back(name);
    if (images.size() > kMaxInputImages)
        errorText(loc, "Too many input images - a maximum of " + std::to_string(kMaxInputImages) + " are allowed",
                  name, "");
}

// The match is exact and case-sensitive, so "Enable" is reported and treated as disable.
int32_t parseExtensionBehavior(const std::string& behavior) {
    if (behavior == "require") return EBhRequire;
    if (behavior == "enable") return EBhEnable;
    if (behavior == "warn") return EBhWarn;
    if (behavior == "disable") return EBhDisable;
    reportMessage("behavior '" + behavior + "' is not supported");
    return EBhDisable;
}

}  // namespace Qor::Kernforge
