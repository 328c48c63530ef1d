// Feeds arbitrary text to the whole image front end: the compile driver with the built-in
// tables, the preprocessor, the image-kernel scanner, its parser and every grammar action.
// The first byte picks the language (image kernel, function library or general-purpose
// functions). Every input must end in a result and diagnostics: no crash, no hang, no
// unbounded memory.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/kernforge/common/LegalOperations.h"
#include "framework/kernforge/parser/AtomTable.h"
#include "framework/kernforge/parser/CompileDriver.h"
#include "framework/kernforge/parser_image_kernel/FrontEndServices.h"
#include "outside/qor_core/Exceptions.h"

namespace {

using namespace Qor::Kernforge;

class NullCompiler : public TCompiler {
public:
    using TCompiler::TCompiler;
    bool compile(const std::string&, const ParserMetadataEntries&, std::shared_ptr<ParseTreeNode>,
                 std::vector<std::string>&, std::vector<std::string>&, std::vector<std::string>&,
                 std::vector<std::string>&, std::vector<std::shared_ptr<TSymbol>>&, std::vector<std::string>&,
                 std::vector<ErrorWarningInfo>&) override {
        return true;
    }
};

// The library set-up, once per process.
bool setUp() {
    if (atomTableExists()) releaseAtomTable();
    initializeAtomTable();
    initializeLegalOperations();
    CompileDriverServices services = makeCompileDriverServices();
    for (EShLanguage l : {EShLangMaterialKernel, EShLangVertexKernel})
        services.languages[l].parse = [](const char* const*, int32_t, const int32_t*, int32_t, ParseHelper&) {
            return 0;
        };
    setCompileDriverServices(services);
    std::vector<ErrorWarningInfo> diagnostics;
    return initializeBuiltInSymbolTables(diagnostics);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = setUp();
    if (!ready || size == 0) return 0;
    static const EShLanguage languages[] = {EShLangImageKernel, EShLangFunctionLibrary, EShLangGeneralPurpose};
    NullCompiler compiler(languages[data[0] % 3]);
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const char* strings[] = {text.c_str()};
    try {
        compileKernelSource(&compiler, strings, 1, 0, nullptr, {}, 0);
    } catch (const Qor::InternalException&) {
        // A preprocessed token longer than the scanner's buffer request ends the compile this
        // way, by design.
    }
    return 0;
}
