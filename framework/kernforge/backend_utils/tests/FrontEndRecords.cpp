/*
 * Runs a kernel text through the compile driver with a compiler object whose hook packs what the
 * driver hands over into one FrontEndData record per call. The records gather in that object and
 * are moved out after the driver returns, so they stand in the order of the hook calls. The hook
 * reports success each time, so errors in a kernel reach the caller through the diagnostics stored
 * in its record.
 */
#include "framework/kernforge/backend_utils/tests/FrontEndRecords.h"

#include <set>

#include "framework/kernforge/parse_tree/ParseTreeUtils.h"
#include "framework/kernforge/parser/CompileDriver.h"

namespace Qor::Kernforge::test {

namespace {

// A qualifier missing here keeps its variables out of the record's map without a diagnostic.
bool isKernelLevel(TypeQualifier q) {
    switch (q) {
    case EvqGlobalParameter: case EvqGlobalDependent: case EvqGlobalInputImage: case EvqGlobalOutputPixel:
    case EvqGlobalOutputFragment: case EvqGlobalInputVertex: case EvqGlobalInterpolated: case EvqGlobalOutputVertex:
    case EvqGlobalOutputClipSpacePosition:
        return true;
    default:
        return false;
    }
}

class RecordCompiler : public TCompiler {
public:
    explicit RecordCompiler(EShLanguage language) : TCompiler(language) {}

    bool compile(const std::string& name, const ParserMetadataEntries& metadata, std::shared_ptr<ParseTreeNode> root,
                 std::vector<std::string>& inputImages, std::vector<std::string>& outputs,
                 std::vector<std::string>& parameters, std::vector<std::string>& dependents,
                 std::vector<std::shared_ptr<TSymbol>>& globalSymbols, std::vector<std::string>& importedLibraries,
                 std::vector<ErrorWarningInfo>& diagnostics) override {
        FrontEndData::VariableMap variables;
        std::vector<std::shared_ptr<TFunction>> declared;
        const EShLanguage language = getLanguage();
        const bool withVariables = language != EShLangKernelMetadata && language != EShLangFunctionLibrary;
        // Names of the aggregates directly under the root. A null root leaves the set empty, and
        // the root test below then keeps functions out of the declared list too.
        std::set<std::string> defined;
        if (auto sequence = getAsAggregate(root))
            for (const auto& child : sequence->getSequence())
                if (auto f = getAsAggregate(child)) defined.insert(f->getName());
        for (const auto& symbol : globalSymbols) {
            if (symbol->isVariable() && withVariables) {
                auto variable = std::static_pointer_cast<TVariable>(symbol);
                if (isKernelLevel(variable->getType().getQualifier())) variables.emplace(symbol->getName(), variable);
            } else if (symbol->isFunction() && root && !defined.count(symbol->getName())) {
                declared.push_back(std::static_pointer_cast<TFunction>(symbol));
            }
        }
        // The comparison relies on the order of the enumerators: languages after
        // EShLangVertexKernel get empty metadata.
        records.emplace_back(root, globalSymbols, inputImages, outputs, parameters, dependents, declared, variables,
                             diagnostics, name, language <= EShLangVertexKernel ? metadata : ParserMetadataEntries(),
                             importedLibraries);
        return true;
    }
    std::vector<FrontEndData> records;
};

}  // namespace

std::vector<FrontEndData> compileFrontEnd(const std::string& text, EShLanguage language) {
    RecordCompiler compiler(language);
    const char* strings[] = {text.c_str()};
    compileKernelSource(&compiler, strings, 1, 0, nullptr, {}, 0);
    // A member is not moved implicitly on return, so without std::move the records would be
    // copied.
    return std::move(compiler.records);
}

}  // namespace Qor::Kernforge::test
