/*
 * Takes kernel text through the front end and on through the splitter, the semantic analyzer, the
 * kernel data and the interface builder, gathering the results in an AnalyzedKernel. One
 * diagnostic list grows along the way, and an error in it stops the later stages. The fixture sets
 * up the shared tables these stages need before each test and removes them afterwards.
 */
#include "framework/kernforge/backend_utils/tests/FrontEndFixture.h"

#include <set>

#include "framework/kernforge/backend_utils/DefaultSemanticAnalyzer.h"
#include "framework/kernforge/backend_utils/KernelInterfaceBuilder.h"
#include "framework/kernforge/backend_utils/ParseTreeSplitter.h"
#include "framework/kernforge/common/LegalOperations.h"
#include "framework/kernforge/parse_tree/ParseTreeUtils.h"
#include "framework/kernforge/parser/AtomTable.h"
#include "framework/kernforge/parser/CompileDriver.h"
#include "framework/kernforge/parser_image_kernel/FrontEndServices.h"

namespace Qor::Kernforge::test {

namespace {

std::string printedOne(const ErrorWarningInfo& d) {
    return std::string(d.kind == kInfoError ? "E|" : "W|") + std::to_string(d.line) + ": " + d.text;
}

}  // namespace

std::vector<std::string> printedDiagnostics(const std::vector<ErrorWarningInfo>& diagnostics) {
    std::vector<std::string> out;
    for (const auto& d : diagnostics) out.push_back(printedOne(d));
    return out;
}

std::vector<std::string> names(const std::vector<std::weak_ptr<ParameterData>>& list) {
    std::vector<std::string> out;
    // Building a shared_ptr from an expired weak_ptr throws std::bad_weak_ptr, so a dead entry is
    // not silently skipped.
    for (const auto& entry : list) out.push_back(std::shared_ptr<ParameterData>(entry)->name());
    return out;
}

std::vector<std::string> names(const std::vector<std::shared_ptr<ParameterData>>& list) {
    std::vector<std::string> out;
    for (const auto& p : list) out.push_back(p->name());
    return out;
}

void FrontEndFixture::SetUp() {
    // The preprocessor leaves a fresh atom table behind when it finishes; the library start-up
    // expects none.
    if (atomTableExists()) releaseAtomTable();
    initializeAtomTable();
    initializeLegalOperations();
    installCompileDriverServices();
    std::vector<ErrorWarningInfo> builtIns;
    // A failed assertion here makes GoogleTest skip the test body, while TearDown still runs.
    ASSERT_TRUE(initializeBuiltInSymbolTables(builtIns));
    ASSERT_TRUE(builtIns.empty());
}

void FrontEndFixture::TearDown() {
    // Undoes SetUp in reverse order.
    terminateBuiltInSymbolTables();
    setCompileDriverServices(CompileDriverServices());
    terminateLegalOperations();
    terminateAtomTable();
}

std::string FrontEndFixture::imageKernel(const std::string& body) {
    return "<languageVersion : 1.0;>\nkernel K\n{\n" + body + "\n}\n";
}

std::vector<FrontEndData> FrontEndFixture::compileFrontEnd(const std::string& text, EShLanguage language) {
    // The qualifier is needed: a bare call would find this member function again.
    return test::compileFrontEnd(text, language);
}

AnalyzedKernel FrontEndFixture::analyzeImageKernel(const std::string& text, bool debugTrace) {
    auto records = test::compileFrontEnd(text);
    EXPECT_EQ(records.size(), 1u);
    // EXPECT_EQ does not stop the function, so this return keeps records[0] from being read out of
    // an empty list.
    if (records.size() != 1) return AnalyzedKernel();
    return test::analyzeImageKernel(records[0], debugTrace);
}

AnalyzedKernel analyzeImageKernel(const FrontEndData& record, bool debugTrace) {
    AnalyzedKernel k;
    k.frontEnd = record;
    std::vector<ErrorWarningInfo> diagnostics = k.frontEnd.diagnostics();
    // Counts afresh on each call, since the analyzer adds to the list; warnings do not count.
    const auto errors = [&] {
        std::size_t n = 0;
        for (const auto& d : diagnostics) n += d.kind == kInfoError;
        return n;
    };
    if (k.frontEnd.parseTree() && errors() == 0) {
        ParseTreeSplitter split(k.frontEnd.parseTree());
        k.perPixelFunctions = split.pPerPixelFunctionsParseTree();
        k.perFrameFunctions = split.pPerFrameFunctionsParseTree();
        DefaultSemanticAnalyzer analyzer(k.frontEnd.kernelName(), &diagnostics, k.perPixelFunctions,
                                         k.perFrameFunctions);
        k.passed = analyzer.passed();
        // Tests the errors and not passed: a nested write swizzle passes but is an error, so no
        // kernel data is built for it.
        if (errors() == 0) {
            k.kernelData = makeShared<KernelData>();
            k.kernelData->setDebugPrintFlag(debugTrace);
            k.kernelData->construct(k.frontEnd.variableMap(), k.frontEnd.parseTree(), KernelData::CodeSourceImageKernel,
                                    k.frontEnd.declaredSymbols());
            // Joined after the last error test, so errors from the kernel data do not keep the
            // interface from being built.
            const auto& own = k.kernelData->errorsAndWarnings();
            diagnostics.insert(diagnostics.end(), own.begin(), own.end());
            KernelInterfaceBuilder::buildKernelInterface(k.kernelInterface, k.frontEnd, k.perPixelFunctions,
                                                         k.kernelData, k.passed);
        }
    }
    k.diagnostics = printedDiagnostics(diagnostics);
    return k;
}

}  // namespace Qor::Kernforge::test
