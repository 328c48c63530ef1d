/*
 * Builds the front end before a test, compiles text through the driver and takes it down again
 * afterwards. The compiler handed to the driver copies names, lists, metadata and the dumped tree
 * into string records, so a test can compare them after the tree and symbols are gone. SetUp must
 * have succeeded before compile() is called, because the driver works on the process-wide tables
 * and services it installs.
 */
#include "framework/kernforge/parser_image_kernel/tests/CompileFixture.h"

#include <sstream>
#include <typeinfo>

#include "framework/kernforge/common/LegalOperations.h"
#include "framework/kernforge/parser/AtomTable.h"
#include "framework/kernforge/parser/ParseTreeDump.h"
#include "framework/kernforge/parser/Symbol.h"
#include "framework/kernforge/parser_image_kernel/FrontEndServices.h"
#include "framework/tidewire/Parameter.h"

namespace Qor::Kernforge::test {

namespace {

std::string printed(const ErrorWarningInfo& info) {
    return std::string(info.kind == kInfoError ? "E" : "W") + "|" + std::to_string(info.line) + ": " + info.text;
}

class RecordingCompiler : public TCompiler {
public:
    explicit RecordingCompiler(EShLanguage language) : TCompiler(language) {}

    bool compile(const std::string& name, const ParserMetadataEntries& metadata, std::shared_ptr<ParseTreeNode> root,
                 std::vector<std::string>& inputImages, std::vector<std::string>& outputs,
                 std::vector<std::string>& parameters, std::vector<std::string>& dependents,
                 std::vector<std::shared_ptr<TSymbol>>& declaredSymbols, std::vector<std::string>& importedLibraries,
                 std::vector<ErrorWarningInfo>& diagnostics) override {
        CompiledKernel k;
        k.name = name;
        k.hasTree = root != nullptr;
        // Without a root the dump is skipped and `tree` stays empty, which `hasTree` tells apart
        // from a tree that printed nothing.
        if (root) {
            std::ostringstream dump;
            // Takes what the dump itself reports, keeping it out of the kernel's own diagnostics.
            Diagnostics scratch;
            outputTree(root, dump, scratch);
            k.tree = dump.str();
        }
        for (const auto& e : metadata) k.metadata.push_back(printEntry(e));
        k.inputs = inputImages;
        k.outputs = outputs;
        k.parameters = parameters;
        k.dependents = dependents;
        for (const auto& s : declaredSymbols) {
            k.declared.push_back(s->getName());
            // The check guards the static_cast, since functions are among the declared symbols. A
            // variable without metadata gets no map entry, so calling at() for it throws.
            if (s->isVariable())
                for (const auto& e : static_cast<const TVariable&>(*s).metadata())
                    k.variableMetadata[s->getName()].push_back(printEntry(e));
        }
        k.imports = importedLibraries;
        for (const auto& d : diagnostics) k.diagnostics.push_back(printed(d));
        kernels.push_back(std::move(k));
        return true;
    }
    std::vector<CompiledKernel> kernels;
};

template <typename T>
bool holds(const Tidewire::ParameterBase& p) {
    // Compares type names as text, not type_info objects.
    return std::strcmp(p.data_type_name(), Tidewire::type_name(typeid(T))) == 0;
}

}  // namespace

std::string printEntry(const ParserMetadataEntry& entry) {
    const auto& p = entry.parameter();
    if (!p) return "(empty)";
    const QorString n = p->name();
    std::ostringstream out;
    out << std::string(n.begin(), n.end()) << '=';
    // Each typedValue call follows a matching type test; a type outside these four prints its type
    // name. Floats go through the stream's default format, so 0.0 prints as 0.
    if (holds<QorString>(*p)) {
        const QorString& s = p->typedValue<QorString>();
        out << '"' << std::string(s.begin(), s.end()) << '"';
    } else if (holds<int>(*p)) {
        out << p->typedValue<int>();
    } else if (holds<float>(*p)) {
        out << p->typedValue<float>();
    } else if (holds<bool>(*p)) {
        out << (p->typedValue<bool>() ? "true" : "false");
    } else {
        out << p->data_type_name();
    }
    return out.str();
}

void CompileFixture::SetUp() {
    // The preprocessor leaves a fresh atom table behind when it finishes; the library start-up
    // expects none.
    if (atomTableExists()) releaseAtomTable();
    initializeAtomTable();
    initializeLegalOperations();
    CompileDriverServices services = makeCompileDriverServices();
    // Material and vertex kernels bring their own grammars; until then their built-in tables
    // stay empty.
    for (EShLanguage l : {EShLangMaterialKernel, EShLangVertexKernel})
        services.languages[l].parse = [](const char* const*, int32_t, const int32_t*, int32_t, ParseHelper&) {
            return 0;
        };
    // The services must be in place before the built-in tables are initialized, which parses
    // through them.
    setCompileDriverServices(services);
    // A fatal failure here keeps the test body from running, though TearDown still does.
    ASSERT_TRUE(initializeBuiltInSymbolTables(builtInDiagnostics_));
    ASSERT_TRUE(builtInDiagnostics_.empty());
}

void CompileFixture::TearDown() {
    // Undoes SetUp in reverse order.
    terminateBuiltInSymbolTables();
    setCompileDriverServices(CompileDriverServices());
    terminateLegalOperations();
    terminateAtomTable();
}

CompileRun CompileFixture::compile(const std::string& text, EShLanguage language,
                                   const std::vector<PredefinedVariable>& predefined) {
    RecordingCompiler compiler(language);
    const char* strings[] = {text.c_str()};
    CompileRun run;
    run.success = compileKernelSource(&compiler, strings, 1, 0, nullptr, predefined, 0);
    run.kernels = std::move(compiler.kernels);
    return run;
}

}  // namespace Qor::Kernforge::test
