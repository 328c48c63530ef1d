/*
 * Compiles raw bytes as one kernel source through the compile driver, with a compiler back end
 * that accepts whatever it is handed. The first call builds the process-wide tables and services
 * and later calls reuse them, so a failed set-up ends the process before any input is compiled.
 */
#include "framework/kernforge/parser_image_kernel/fuzz/DriverFuzzing.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "framework/kernforge/common/LegalOperations.h"
#include "framework/kernforge/parser/AtomTable.h"
#include "framework/kernforge/parser/CompileDriver.h"
#include "framework/kernforge/parser_image_kernel/FrontEndServices.h"

namespace Qor::Kernforge::fuzzing {

namespace {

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

bool setUp() {
    if (atomTableExists()) releaseAtomTable();
    initializeAtomTable();
    initializeLegalOperations();
    installCompileDriverServices();
    // These diagnostics are dropped on return; the caller learns of a failure through the bool
    // alone.
    std::vector<ErrorWarningInfo> diagnostics;
    return initializeBuiltInSymbolTables(diagnostics);
}

}  // namespace

void compileThroughTheDriver(EShLanguage language, const uint8_t* data, std::size_t size) {
    // A function-local static runs setUp once, on the first call, also when threads race.
    static const bool ready = setUp();
    // The built-ins of every language parse; if they did not, nothing here would be worth fuzzing.
    if (!ready) std::abort();
    NullCompiler compiler(language);
    const std::string text(reinterpret_cast<const char*>(data), size);
    // The array borrows the buffer of `text`, which must therefore outlive the compile.
    const char* strings[] = {text.c_str()};
    compileKernelSource(&compiler, strings, 1, 0, nullptr, {}, 0);
}

}  // namespace Qor::Kernforge::fuzzing
