// Runs a kernel language's scanner and parser over one text the way the compile driver does:
// a fresh parse context, the preprocessor set up, the scanner reset before and released after.
// The image, material and vertex kernel languages (language 0, 2 or 3).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "framework/kernforge/parser/ShLanguage.h"

namespace Qor::Kernforge::test {

struct ImageKernelRun {
    int result = -1;
    // Every diagnostic as "E|line: text" or "W|line: text".
    std::vector<std::string> diagnostics;
};

// parseImageKernelStrings over `text`.
ImageKernelRun parseImageKernelText(const std::string& text);
// The language's scanner entry (parseMaterialKernelStrings, ...) over `text`, in a context of
// that language.
ImageKernelRun parseKernelText(EShLanguage language, const std::string& text);

// The same with the parser's trace switched on; the trace goes to `trace`.
ImageKernelRun traceImageKernelText(const std::string& text, std::string& trace);

struct ScannedToken {
    int code = 0;
    int line = 0;
    std::string text;  // lex.text
    int i = 0;
    float f = 0.0f;
    bool b = false;
};

struct ScanRun {
    std::vector<ScannedToken> tokens;  // up to, not including, the first 0
    std::vector<std::string> diagnostics;
    bool afterEndOfInput = false;
    std::string currentTokenText;
};

// The tokens lexImageKernel returns for `text`, set up as the scanner entry does.
ScanRun scanImageKernelText(const std::string& text, std::size_t limit = 100000);
// The same with the language's own token function (lexMaterialKernel, lexVertexKernel).
ScanRun scanKernelText(EShLanguage language, const std::string& text, std::size_t limit = 100000);

}  // namespace Qor::Kernforge::test
