/*
 * Sets up a parse context and the shared preprocessor state for one text, then pulls tokens until
 * the end of input. Context and state are single per process, so sessions must not overlap.
 */
#include "framework/kernforge/parser/tests/PreprocessorHarness.h"

#include "framework/kernforge/parser/CPPStruct.h"
#include "framework/kernforge/parser/Directives.h"
#include "framework/kernforge/parser/SourceLocation.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge::test {

PreprocessorSession::PreprocessorSession(const std::string& text) : text_(text) {
    context_ = std::make_unique<ParseHelper>();
    context_->initializeExtensions();
    // A throw here skips the destructor body, but the context_ member is still released.
    if (initializePreprocessor() != 0) QOR_THROW("initializePreprocessor");
    CPPStruct& state = preprocessorState();
    pushSourceString(text_.c_str());
    state.pParseContext_ = context_.get();
    state.textCount_ = 1;
    state.statementSeen_ = 0;
    currentLocation = TSourceLoc{0, 1};
}

PreprocessorSession::~PreprocessorSession() {
    // Goes first because the preprocessor state still points at the context.
    finalizePreprocessor();
    context_.reset();
}

std::vector<std::string> PreprocessorSession::readAll(int bufferSize, std::size_t limit) {
    std::vector<std::string> tokens;
    // At least one byte keeps data() usable for a zero or negative size, while readTokenText still
    // receives the size as given.
    std::vector<char> buffer(std::size_t(bufferSize > 0 ? bufferSize : 1));
    while (tokens.size() < limit) {
        const int n = readTokenText(buffer.data(), bufferSize);
        if (n == 0) break;
        // A length that reaches the buffer size means the token did not fit, so a marker replaces
        // it and the buffer is not read.
        if (n >= bufferSize) tokens.emplace_back("<too long>");
        else tokens.emplace_back(buffer.data(), std::size_t(n));
    }
    return tokens;
}

std::string PreprocessorSession::readJoined(int bufferSize) {
    std::string joined;
    for (const std::string& token : readAll(bufferSize)) {
        if (!joined.empty()) joined += ' ';
        joined += token;
    }
    return joined;
}

std::vector<std::string> PreprocessorSession::diagnostics() const {
    std::vector<std::string> out;
    for (const ErrorWarningInfo& info : context_->diagnostics())
        out.push_back(std::string(info.kind == kInfoError ? "E" : "W") + "|" +
                      std::to_string(info.line) + ": " + info.text);
    return out;
}

}  // namespace Qor::Kernforge::test
