/*
 * Runs one text through the metadata parser and copies what the parse context recorded into plain
 * strings that tests can compare. The preprocessor is set up and the scanner reset before the
 * parse, and a local guard undoes both on leaving. The results are copied while the context is
 * still alive, so the returned run does not depend on it.
 */
#include "framework/kernforge/parser_kernel_metadata/tests/KernelMetadataHarness.h"

#include <memory>
#include <cstring>
#include <typeinfo>

#include "framework/kernforge/parser/CPPStruct.h"
#include "framework/kernforge/parser/ParseHelper.h"
#include "framework/kernforge/parser/SymbolTable.h"
#include "framework/kernforge/parser_kernel_metadata/KernelMetadataScanner.h"
#include "framework/tidewire/Parameter.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge::test {

namespace {

std::string printed(const ErrorWarningInfo& info) {
    return std::string(info.kind == kInfoError ? "E" : "W") + "|" + std::to_string(info.line) + ": " + info.text;
}

// Picks the reading by the parameter's stored type name: an int prints bare, as 2, and everything
// else is read as a string and quoted, as "Example".
std::string valueOf(const ParserMetadataEntry& entry) {
    const auto& p = entry.parameter();
    if (std::strcmp(p->data_type_name(), Tidewire::type_name(typeid(int))) == 0)
        return std::to_string(p->typedValue<int>());
    const QorString& s = p->typedValue<QorString>();
    return "\"" + std::string(s.begin(), s.end()) + "\"";
}

}  // namespace

MetadataRun parseKernelMetadataText(const std::string& text) {
    TSymbolTable table;
    table.push();
    table.push();
    table.push();
    std::vector<ErrorWarningInfo> scratch;
    const std::vector<PredefinedVariable> none;
    auto context = std::make_unique<ParseHelper>(table, nullptr, EShLangKernelMetadata, scratch, nullptr, none, 0);
    context->initializeExtensions();
    if (initializePreprocessor() != 0) QOR_THROW("initializePreprocessor");
    resetKernelMetadataScanner();

    MetadataRun run;
    // Runs on every way out, an exception included, and before the context and symbol table
    // declared above it are destroyed.
    struct Cleanup {
        ~Cleanup() {
            releaseKernelMetadataScanner();
            finalizePreprocessor();
        }
    } cleanup;
    // No lengths are passed, so the text ends at its first NUL character.
    const char* strings[] = {text.c_str()};
    run.result = parseKernelMetadataStrings(strings, nullptr, 1, 0, *context);
    run.languageVersion = context->languageVersion;
    run.kernelName = context->kernelName;
    for (const auto& d : context->globalDiagnostics) run.globalDiagnostics.push_back(printed(d));
    for (const auto& record : context->kernelRecords) {
        MetadataKernel k;
        k.name = record.name;
        for (const auto& e : record.metadata) {
            const QorString n = e.parameter()->name();
            k.entries.push_back(std::string(n.begin(), n.end()) + "=" + valueOf(e));
        }
        for (const auto& d : record.diagnostics) k.diagnostics.push_back(printed(d));
        run.kernels.push_back(std::move(k));
    }
    return run;
}

}  // namespace Qor::Kernforge::test
