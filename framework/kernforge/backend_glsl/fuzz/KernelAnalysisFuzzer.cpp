// Feeds arbitrary text through the image-kernel path up to GLSL: the compile driver, then, for
// each kernel record without errors, the splitter, the semantic analyzer, the kernel data with
// its function data, the interface and, for a kernel still without errors, the GLSL back end in
// both float16 modes (no GPU is needed for the text). Every input must end in diagnostics or
// text: no crash, no hang, no broken invariant (only the GLSL back end's refusal of a long chain
// it cannot split is let through).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "framework/kernforge/Kernel.h"
#include "framework/kernforge/backend_glsl/GLSLPerPixelFunctionsBackEndCompiler.h"
#include "framework/kernforge/backend_utils/DefaultSemanticAnalyzer.h"
#include "framework/kernforge/backend_utils/KernelInterfaceBuilder.h"
#include "framework/kernforge/backend_utils/ParseTreeSplitter.h"
#include "framework/kernforge/backend_utils/tests/FrontEndRecords.h"
#include "framework/kernforge/common/LegalOperations.h"
#include "framework/kernforge/parser/AtomTable.h"
#include "framework/kernforge/parser/CompileDriver.h"
#include "framework/kernforge/parser/ContinueRewriter.h"
#include "framework/kernforge/parser_image_kernel/FrontEndServices.h"
#include "outside/qor_core/Exceptions.h"

namespace {

using namespace Qor::Kernforge;

const char* const kUnsplitChain = "Kernel expression chains ";

bool setUp() {
    if (atomTableExists()) releaseAtomTable();
    initializeAtomTable();
    initializeLegalOperations();
    installCompileDriverServices();
    std::vector<ErrorWarningInfo> diagnostics;
    return initializeBuiltInSymbolTables(diagnostics);
}

bool hasError(const std::vector<ErrorWarningInfo>& diagnostics) {
    for (const auto& d : diagnostics)
        if (d.kind == kInfoError) return true;
    return false;
}

void analyze(const FrontEndData& record) {
    std::vector<ErrorWarningInfo> diagnostics = record.diagnostics();
    if (!record.parseTree() || hasError(diagnostics)) return;
    ParseTreeSplitter split(record.parseTree());
    DefaultSemanticAnalyzer analyzer(record.kernelName(), &diagnostics, split.pPerPixelFunctionsParseTree(),
                                     split.pPerFrameFunctionsParseTree());
    if (hasError(diagnostics)) return;
    auto data = Qor::makeShared<KernelData>();
    data->construct(record.variableMap(), record.parseTree(), KernelData::CodeSourceImageKernel,
                    record.declaredSymbols());
    diagnostics.insert(diagnostics.end(), data->errorsAndWarnings().begin(), data->errorsAndWarnings().end());
    KernelInterface ki;
    KernelInterfaceBuilder::buildKernelInterface(ki, record, split.pPerPixelFunctionsParseTree(), data,
                                                 analyzer.passed());
    if (hasError(diagnostics)) return;
    auto kernel = Qor::makeShared<Kernel>(ki, record.parseTree(), split.pPerPixelFunctionsParseTree(),
                                          split.pPerFrameFunctionsParseTree(), diagnostics, data);
    ContinueRewriter perPixel(kernel->pPerPixelFunctionsParseTree());
    ContinueRewriter perFrame(kernel->pPerFrameFunctionsParseTree());
    for (Float16Filtering mode : {Float16FilteringInHardware, Float16FilteringInShader}) {
        try {
            GLSLPerPixelFunctionsBackEndCompiler compiler(kernel, mode);
        } catch (const Qor::InternalException& e) {
            if (e.text().rfind(kUnsplitChain, 0) != 0) throw;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = setUp();
    if (!ready) std::abort();
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const FrontEndData& record : test::compileFrontEnd(text, EShLangImageKernel)) analyze(record);
    return 0;
}
