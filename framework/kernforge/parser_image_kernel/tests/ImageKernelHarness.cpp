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
#include "framework/kernforge/parser_material_kernel/MaterialKernelScanner.h"
#include "framework/kernforge/parser_vertex_kernel/VertexKernelScanner.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge::test {

namespace {

// The scanner functions of one language.
struct Scanner {
    int (*parse)(const char* const*, const int32_t*, int32_t, int32_t, ParseHelper&);
    void (*reset)();
    void (*restart)();
    void (*release)();
    int (*lex)(semantic_type*, ParseHelper&);
};

int lexImage(semantic_type* value, ParseHelper& context) { return lexImageKernel(value, nullptr, context); }

const Scanner& scannerOf(EShLanguage language) {
    static const Scanner image{parseImageKernelStrings, resetImageKernelScanner, restartImageKernelScanner,
                               releaseImageKernelScanner, lexImage};
    static const Scanner material{parseMaterialKernelStrings, resetMaterialKernelScanner,
                                  restartMaterialKernelScanner, releaseMaterialKernelScanner, lexMaterialKernel};
    static const Scanner vertex{parseVertexKernelStrings, resetVertexKernelScanner, restartVertexKernelScanner,
                                releaseVertexKernelScanner, lexVertexKernel};
    if (language == EShLangMaterialKernel) return material;
    if (language == EShLangVertexKernel) return vertex;
    return image;
}

// One compile's front-end state, torn down on every path: a parse context over a symbol table
// of three levels (an empty built-in level, the context's and the source's), a tree builder and
// the legal-operation table, as the compile driver sets a compile up.
class CompileSession {
public:
    explicit CompileSession(EShLanguage language = EShLangImageKernel) : scanner_(scannerOf(language)) {
        initializeLegalOperations();
        for (int i = 0; i < 3; ++i) table_.push();
        context_ = std::make_unique<ParseHelper>(table_, &builder_, language, scratch_, nullptr, none_, 0);
        context_->initializeExtensions();
        if (initializePreprocessor() != 0) QOR_THROW("initializePreprocessor");
        scanner_.reset();
    }
    ~CompileSession() {
        scanner_.release();
        finalizePreprocessor();
        context_.reset();
        terminateLegalOperations();
    }
    CompileSession(const CompileSession&) = delete;
    CompileSession& operator=(const CompileSession&) = delete;

    ParseHelper& context() { return *context_; }
    const Scanner& scanner() const { return scanner_; }

    std::vector<std::string> diagnostics() const {
        std::vector<std::string> out;
        for (const ErrorWarningInfo& info : context_->currentDiagnostics())
            out.push_back(std::string(info.kind == kInfoError ? "E" : "W") + "|" +
                          std::to_string(info.line) + ": " + info.text);
        return out;
    }

private:
    const Scanner& scanner_;
    TSymbolTable table_;
    ParseTreeBuilder builder_;
    std::vector<ErrorWarningInfo> scratch_;
    const std::vector<PredefinedVariable> none_;
    std::unique_ptr<ParseHelper> context_;
};

}  // namespace

ImageKernelRun parseKernelText(EShLanguage language, const std::string& text) {
    CompileSession session(language);
    const char* strings[] = {text.c_str()};
    ImageKernelRun run;
    run.result = session.scanner().parse(strings, nullptr, 1, 0, session.context());
    run.diagnostics = session.diagnostics();
    return run;
}

ImageKernelRun parseImageKernelText(const std::string& text) { return parseKernelText(EShLangImageKernel, text); }

namespace {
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
    traceStream = nullptr;
    run.diagnostics = session.diagnostics();
    trace = stream.str();
    return run;
}

ScanRun scanImageKernelText(const std::string& text, std::size_t limit) {
    return scanKernelText(EShLangImageKernel, text, limit);
}

ScanRun scanKernelText(EShLanguage language, const std::string& text, std::size_t limit) {
    CompileSession session(language);
    CPPStruct& cpp = preprocessorState();
    cpp.pParseContext_ = &session.context();
    initScannerInput(text.c_str());
    session.scanner().restart();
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
    semantic_type value;
    while (run.tokens.size() < limit) {
        const int code = session.scanner().lex(&value, session.context());
        if (code == 0) break;
        run.tokens.push_back(
            ScannedToken{code, value.lex.line.line, value.lex.text, value.lex.i, value.lex.f,
                         value.lex.b});
    }
    run.diagnostics = session.diagnostics();
    run.afterEndOfInput = session.context().afterEndOfInput;
    run.currentTokenText = session.context().currentTokenText;
    cpp.textLengths_ = nullptr;
    cpp.texts_ = nullptr;
    return run;
}

}  // namespace Qor::Kernforge::test
