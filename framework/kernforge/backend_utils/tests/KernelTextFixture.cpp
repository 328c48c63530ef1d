/*
 * Compiles image kernel source held in a string and hands the resulting parse trees and
 * diagnostics to tests. SetUp prepares the process-wide tables and services that the compile
 * driver relies on, so it must run before any compile call, and TearDown releases them. During a
 * compile the driver calls back into a small compiler object, which stores what it is given
 * instead of generating code.
 */
#include "framework/kernforge/backend_utils/tests/KernelTextFixture.h"

#include "framework/kernforge/common/LegalOperations.h"
#include "framework/kernforge/parser/AtomTable.h"
#include "framework/kernforge/parser/CompileDriver.h"
#include "framework/kernforge/parser_image_kernel/FrontEndServices.h"

namespace Qor::Kernforge::test {

namespace {

class TreeKeepingCompiler : public TCompiler {
public:
    TreeKeepingCompiler() : TCompiler(EShLangImageKernel) {}

    // Returning true reports success even when diagnostics are present, so tests judge a kernel by
    // the stored diagnostics.
    bool compile(const std::string& name, const ParserMetadataEntries&, std::shared_ptr<ParseTreeNode> root,
                 std::vector<std::string>&, std::vector<std::string>&, std::vector<std::string>&,
                 std::vector<std::string>&, std::vector<std::shared_ptr<TSymbol>>&, std::vector<std::string>&,
                 std::vector<ErrorWarningInfo>& diagnostics) override {
        kernels.push_back(ParsedKernel{name, root, diagnostics});
        return true;
    }
    std::vector<ParsedKernel> kernels;
};

}  // namespace

std::string printed(const ErrorWarningInfo& info) {
    return std::string(info.kind == kInfoError ? "E|" : "W|") + std::to_string(info.line) + ": " + info.text;
}

std::vector<std::string> printed(const Diagnostics& diagnostics) {
    std::vector<std::string> out;
    for (const auto& d : diagnostics) out.push_back(printed(d));
    return out;
}

void KernelTextFixture::SetUp() {
    // The preprocessor leaves a fresh atom table behind when it finishes; the library start-up
    // expects none.
    if (atomTableExists()) releaseAtomTable();
    initializeAtomTable();
    initializeLegalOperations();
    CompileDriverServices services = makeCompileDriverServices();
    // Material and vertex sources get a parser that reads nothing and returns 0, so these services
    // do not parse such kernels.
    for (EShLanguage l : {EShLangMaterialKernel, EShLangVertexKernel})
        services.languages[l].parse = [](const char* const*, int32_t, const int32_t*, int32_t, ParseHelper&) {
            return 0;
        };
    setCompileDriverServices(services);
    std::vector<ErrorWarningInfo> builtIns;
    // A fatal failure here makes GoogleTest skip the test body, but TearDown still runs.
    ASSERT_TRUE(initializeBuiltInSymbolTables(builtIns));
    ASSERT_TRUE(builtIns.empty());
}

// Undoes SetUp in exact reverse order.
void KernelTextFixture::TearDown() {
    terminateBuiltInSymbolTables();
    setCompileDriverServices(CompileDriverServices());
    terminateLegalOperations();
    terminateAtomTable();
}

std::vector<ParsedKernel> KernelTextFixture::compileKernels(const std::string& text) {
    TreeKeepingCompiler compiler;
    const char* strings[] = {text.c_str()};
    compileKernelSource(&compiler, strings, 1, 0, nullptr, {}, 0);
    // The explicit move is needed because a member of a local object is not moved implicitly on
    // return.
    return std::move(compiler.kernels);
}

ParseTreeNodePtr KernelTextFixture::compileKernel(const std::string& text) {
    const auto kernels = compileKernels(text);
    EXPECT_EQ(kernels.size(), 1u);
    // EXPECT_EQ does not stop the function, so this check keeps kernels[0] from being read on an
    // empty result.
    if (kernels.size() != 1) return nullptr;
    EXPECT_TRUE(kernels[0].diagnostics.empty()) << ::testing::PrintToString(printed(kernels[0].diagnostics));
    EXPECT_TRUE(kernels[0].root != nullptr);
    return kernels[0].root;
}

}  // namespace Qor::Kernforge::test
