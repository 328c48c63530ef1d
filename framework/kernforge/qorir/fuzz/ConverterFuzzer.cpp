// Feeds arbitrary text through the image-kernel front end into the parse-tree-to-IR converter:
// the compile driver, then, for each kernel record without errors, the splitter, the semantic
// analyzer, the kernel data and the interface, and for a kernel still without errors the
// conversion of its per-pixel and per-frame functions. A conversion ends in a module or in an
// InternalException (shapes the converter refuses); a module must
// write itself as IR text that reads back to the same text. Anything else (a crash, a hang,
// another exception, a leak, a module whose text does not read back) is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "framework/kernforge/Kernel.h"
#include "framework/kernforge/backend_utils/DefaultSemanticAnalyzer.h"
#include "framework/kernforge/backend_utils/KernelInterfaceBuilder.h"
#include "framework/kernforge/backend_utils/ParseTreeSplitter.h"
#include "framework/kernforge/backend_utils/tests/FrontEndRecords.h"
#include "framework/kernforge/common/LegalOperations.h"
#include "framework/kernforge/parser/AtomTable.h"
#include "framework/kernforge/parser/CompileDriver.h"
#include "framework/kernforge/parser_image_kernel/FrontEndServices.h"
#include "framework/kernforge/qorir/FrontEndToIRConverter.h"
#include "framework/kernforge/qorir/Instruction.h"
#include "framework/kernforge/qorir/InstructionBuilder.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge::ir {
// The opcode and pattern tables, which the library set-up builds, reached as the tests reach them.
struct IRTestAccess {
    static void initialize() {
        Instruction::initialize();
        InstructionBuilder::initialize();
    }
};
}  // namespace Qor::Kernforge::ir

namespace {

using namespace Qor::Kernforge;


bool setUp() {
    if (atomTableExists()) releaseAtomTable();
    initializeAtomTable();
    initializeLegalOperations();
    installCompileDriverServices();
    std::vector<ErrorWarningInfo> diagnostics;
    if (!initializeBuiltInSymbolTables(diagnostics)) return false;
    ir::IRTestAccess::initialize();
    return true;
}

bool hasError(const std::vector<ErrorWarningInfo>& diagnostics) {
    for (const auto& d : diagnostics)
        if (d.kind == kInfoError) return true;
    return false;
}

void convert(const std::shared_ptr<Kernel>& kernel, ir::Module::Type type) {
    ir::FrontEndToIRConverter converter;
    std::shared_ptr<ir::Module> module;
    try {
        module = converter.generateIRFromParseTree(kernel, type);
    } catch (const Qor::InternalException&) {
        if (converter.holdsModule()) std::abort();
        return;
    }
    std::ostringstream text;
    module->serialize(text, nullptr);
    std::istringstream in(text.str());
    std::ostringstream again;
    ir::Module::deserialize(in)->serialize(again, nullptr);
    if (again.str() != text.str()) std::abort();
}

void analyzeAndConvert(const FrontEndData& record) {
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
    convert(kernel, ir::Module::ImagePerPixel);
    convert(kernel, ir::Module::ImagePerFrame);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = setUp();
    if (!ready) std::abort();
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const FrontEndData& record : test::compileFrontEnd(text, EShLangImageKernel)) analyzeAndConvert(record);
    return 0;
}
