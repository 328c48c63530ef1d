// The parse context of one compile, as far as the preprocessor uses it: the current instance,
// the diagnostics it records, the extension table, the pragma flags and the message buffer.
// The grammar-facing part of the parse context (symbol table, kernel records, checks) joins
// this class when the parsers are built.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "framework/kernforge/parser/ErrorWarningInfo.h"
#include "framework/kernforge/parser/SourceLocation.h"

namespace Qor::Kernforge {

// Extension behaviour codes.
enum ExtensionBehavior : int32_t {
    EBhRequire = 0,
    EBhEnable = 1,
    EBhWarn = 2,
    EBhDisable = 3,
};

class ParseHelper {
public:
    // Becomes the current instance; a second one while one exists is an internal error
    // ("! pInstance_").
    ParseHelper();
    ~ParseHelper();
    ParseHelper(const ParseHelper&) = delete;
    ParseHelper& operator=(const ParseHelper&) = delete;

    // The current parse context; the internal error "pInstance_" when there is none.
    static ParseHelper& instance();
    static bool hasInstance() noexcept { return pInstance_ != nullptr; }

    // Sets "GL_ARB_texture_rectangle" to require and "GL_3DL_array_objects" to enable.
    void initializeExtensions();

    // Records an error: "'" token "' : " reason " " and the printf-formatted extra (cut to 400
    // characters). Raises the error count; the error-recovery flag is left to the caller.
    void error(TSourceLoc loc, const char* reason, const char* token, const char* extraFormat, ...)
        __attribute__((format(printf, 5, 6)));
    // Records a warning with its text unchanged.
    void warning(TSourceLoc loc, const std::string& text);
    void markRecovered() noexcept { errorRecovery = true; }

    // The diagnostics reported so far.
    const std::vector<ErrorWarningInfo>& diagnostics() const noexcept { return globalDiagnostics; }

    bool errorRecovery = false;
    int32_t errorCount = 0;
    std::map<std::string, int32_t> extensionBehaviors;
    bool optimizePragma = true;
    bool debugPragma = false;
    // Words a directive collects for a message, each preceded by one blank.
    std::string directiveText;
    std::vector<ErrorWarningInfo> globalDiagnostics;

private:
    static ParseHelper* pInstance_;
};

// "require" 0, "enable" 1, "warn" 2, "disable" 3; any other word reports "behavior '" word
// "' is not supported" through the preprocessor and counts as disable.
int32_t parseExtensionBehavior(const std::string& behavior);

}  // namespace Qor::Kernforge
