// Runs the preprocessor over one text the way a language scanner does, for the tests and the
// fuzz target.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "framework/kernforge/parser/ErrorWarningInfo.h"
#include "framework/kernforge/parser/ParseHelper.h"

namespace Qor::Kernforge::test {

// One compile's preprocessor: set up on construction over a copy of `text` (kept alive while
// the session lasts), torn down on destruction.
class PreprocessorSession {
public:
    explicit PreprocessorSession(const std::string& text);
    ~PreprocessorSession();
    PreprocessorSession(const PreprocessorSession&) = delete;
    PreprocessorSession& operator=(const PreprocessorSession&) = delete;

    // Token texts as readTokenText hands them out, up to the end of the input (or `limit`
    // tokens).
    std::vector<std::string> readAll(int bufferSize = 8192, std::size_t limit = 100000);
    // The tokens joined by single blanks.
    std::string readJoined(int bufferSize = 8192);

    ParseHelper& context() { return *context_; }
    // Every diagnostic as "E|W line: text".
    std::vector<std::string> diagnostics() const;

private:
    std::string text_;
    std::unique_ptr<ParseHelper> context_;
};

// The diagnostics as PreprocessorSession::diagnostics spells them.
inline std::string syntaxErrorAt(int line, const std::string& text) {
    return "E|" + std::to_string(line) + ": '' : syntax error " + text;
}
inline std::string messageAt(int line, const std::string& text) {
    return "E|" + std::to_string(line) + ": '' :  " + text;
}
inline std::string warningAt(int line, const std::string& text) {
    return "W|" + std::to_string(line) + ": " + text;
}

}  // namespace Qor::Kernforge::test
