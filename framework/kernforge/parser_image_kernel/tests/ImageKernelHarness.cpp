/*
 * Runs one source text through the scanner alone or through scanner and parser, and returns the
 * outcome as plain values. Each entry point builds a CompileSession first, drives the run through
 * its context, and copies the diagnostics out before the session is destroyed. The preprocessor
 * state, the current location and the trace stream live outside the session object, so two runs
 * must not overlap. The traced run differs from the plain one in the parser hook it passes to the
 * scanner entry.
 */
#include "framework/kernforge/parser_image_kernel/tests/ImageKernelHarness.h"

#include <memory>
#include <sstream>

#include "framework/kernforge/common/LegalOperations.h"
#include "framework/kernforge/parse_tree/ParseTreeBuilder.h"
#include "framework/kernforge/parser/CPPStruct.h"
#include "framework/kernforge/parser/SymbolTable.h"
#include "framework/kernforge/parser/ParseHelper.h"
#include "framework/kernforge/parser/SourceLocation.h"
#include "framework/kernforge/parser_image_kernel/ImageKernelParser.hpp"
#include "framework/kernforge/parser_image_kernel/ImageKernelScanner.h"
#include "framework/kernforge/parser_image_kernel/engine/ScannerEntry.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge::test {

namespace {

// One compile's front-end state, torn down on every path: a parse context over a symbol table
// of three levels (an empty built-in level, the context's and the source's), a tree builder and
// the legal-operation table, as the compile driver sets a compile up.
class CompileSession {
public:
    CompileSession() {
        initializeLegalOperations();
        for (int i = 0; i < 3; ++i) table_.push();
        context_ = std::make_unique<ParseHelper>(table_, &builder_, EShLangImageKernel, scratch_, nullptr, none_, 0);
        context_->initializeExtensions();
        if (initializePreprocessor() != 0) QOR_THROW("initializePreprocessor");
        resetImageKernelScanner();
    }
    // The context is reset by hand because members are destroyed only after this body has run,
    // which would be after the legal-operation table is gone.
    ~CompileSession() {
        releaseImageKernelScanner();
        finalizePreprocessor();
        context_.reset();
        terminateLegalOperations();
    }
    CompileSession(const CompileSession&) = delete;
    CompileSession& operator=(const CompileSession&) = delete;

    ParseHelper& context() { return *context_; }

    // Any kind other than kInfoError is written as "W". The strings are copies, so they outlive
    // the context they were read from.
    std::vector<std::string> diagnostics() const {
        std::vector<std::string> out;
        for (const ErrorWarningInfo& info : context_->currentDiagnostics())
            out.push_back(std::string(info.kind == kInfoError ? "E" : "W") + "|" +
                          std::to_string(info.line) + ": " + info.text);
        return out;
    }

private:
    TSymbolTable table_;
    ParseTreeBuilder builder_;
    std::vector<ErrorWarningInfo> scratch_;
    const std::vector<PredefinedVariable> none_;
    // Declared last, so that if construction throws, it is destroyed before the members it was
    // given.
    std::unique_ptr<ParseHelper> context_;
};

}  // namespace

ImageKernelRun parseImageKernelText(const std::string& text) {
    CompileSession session;
    const char* strings[] = {text.c_str()};
    ImageKernelRun run;
    run.result = parseImageKernelStrings(strings, nullptr, 1, 0, session.context());
    run.diagnostics = session.diagnostics();
    return run;
}

namespace {
// The parser hook receives nothing but the context, so the stream reaches it through this pointer.
// It is set only for the length of one traced run, and runTracedParser dereferences it unchecked.
std::ostringstream* traceStream = nullptr;

void runTracedParser(ParseHelper& context) {
    Qor_ImageKernel_yy::parser parser(context);
    parser.set_debug_level(1);
    parser.set_debug_stream(*traceStream);
    parser.parse();
}
}  // namespace

ImageKernelRun traceImageKernelText(const std::string& text, std::string& trace) {
    CompileSession session;
    std::ostringstream stream;
    traceStream = &stream;
    const char* strings[] = {text.c_str()};
    const ScannerEntryHooks hooks{restartImageKernelScanner, releaseImageKernelScanner,
                                  runTracedParser};
    ImageKernelRun run;
    run.result = runScannerEntry(strings, nullptr, 1, 0, session.context(), hooks);
    // Cleared while the stream is still alive, so the pointer never refers to a destroyed local.
    traceStream = nullptr;
    run.diagnostics = session.diagnostics();
    trace = stream.str();
    return run;
}

ScanRun scanImageKernelText(const std::string& text, std::size_t limit) {
    CompileSession session;
    CPPStruct& cpp = preprocessorState();
    cpp.pParseContext_ = &session.context();
    initScannerInput(text.c_str());
    restartImageKernelScanner();
    session.context().afterEndOfInput = false;
    const char* strings[] = {text.c_str()};
    const int32_t lengths[] = {int32_t(text.size())};
    cpp.texts_ = strings;
    cpp.textCount_ = 1;
    cpp.textLengths_ = lengths;
    cpp.currentText_ = 0;
    cpp.firstTextNumber_ = 0;
    cpp.tokenHandedOut_ = false;
    currentLocation = TSourceLoc{0, 1};

    ScanRun run;
    // One value serves the whole loop, so a token that sets only some fields keeps the rest from
    // its predecessor. The scanner tests rely on this for the line of a dot.
    semantic_type value;
    // The limit bounds a scan that never returns 0.
    while (run.tokens.size() < limit) {
        const int code = lexImageKernel(&value, nullptr, session.context());
        if (code == 0) break;
        run.tokens.push_back(
            ScannedToken{code, value.lex.line.line, value.lex.text, value.lex.i, value.lex.f,
                         value.lex.b});
    }
    run.diagnostics = session.diagnostics();
    run.afterEndOfInput = session.context().afterEndOfInput;
    run.currentTokenText = session.context().currentTokenText;
    // Both pointers refer to local arrays, so they are cleared before those go out of scope.
    cpp.textLengths_ = nullptr;
    cpp.texts_ = nullptr;
    return run;
}

}  // namespace Qor::Kernforge::test
