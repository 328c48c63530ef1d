/*
 * Runs one compile inside the FrontEndCompiler constructor: it builds the text with its
 * definitions and the predefined globals, then hands itself to the compile driver. The driver
 * reports kernels through compile(), which derives the variable map and the list of undefined
 * functions from the global symbols and the tree, and appends a record. The records are complete
 * once the constructor has returned. Compile problems travel inside the records, while a failed
 * check throws.
 */
#include "framework/kernforge/FrontEndCompiler.h"

#include <set>

#include "framework/kernforge/FunctionLibrary.h"
#include "framework/kernforge/parse_tree/ParseTreeUtils.h"
#include "framework/kernforge/parser/ParserUtils.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {

namespace {

constexpr const char* kSourceFile = "FrontEndCompiler";

// __LINE__ expands where the macro is used, so the exception carries the line of the failed check.
#define FRONT_END_CHECK(condition, text) \
    if (!(condition)) throw InternalException(kSourceFile, __LINE__, text)

// The kernel-level qualifiers whose variables the back ends look up by name.
bool isMappedQualifier(TypeQualifier q) {
    switch (q) {
    case EvqGlobalParameter: case EvqGlobalDependent: case EvqGlobalInputImage: case EvqGlobalOutputPixel:
    case EvqGlobalOutputFragment: case EvqGlobalInputVertex: case EvqGlobalInterpolated: case EvqGlobalOutputVertex:
    case EvqGlobalOutputClipSpacePosition:
        return true;
    default:
        return false;
    }
}

}  // namespace

FrontEndCompiler::FrontEndCompiler(EShLanguage language, const std::string& source, int inputStringId,
                                   std::shared_ptr<const FunctionLibrary> library, const Definitions& definitions,
                                   const std::vector<ParameterNameType>& globalParameters,
                                   const std::vector<ParameterNameType>& globalDependents, int parseOption)
    : TCompiler(language) {
    FRONT_END_CHECK(library != nullptr, "pFunctionLibrary");
    // The driver gets a bare pointer into this string, so it has to live until compileKernelSource
    // returns.
    const std::string text = prependDefinitions(source, definitions);

    std::vector<PredefinedVariable> globals;
    for (const auto& p : globalParameters) globals.push_back(makePredefinedGlobal{EvqGlobalParameter}(p));
    for (const auto& d : globalDependents) globals.push_back(makePredefinedGlobal{EvqGlobalDependent}(d));

    // Works on the order of the enumerators: a language outside this range is refused before the
    // driver runs.
    FRONT_END_CHECK(language >= EShLangImageKernel && language <= EShLangGeneralPurpose,
                    "Not implemented: Language not supported for compilation\n");

    // The driver only reads the library: imports copy its symbols and clone its trees.
    const char* strings[] = {text.c_str()};
    // The driver can call compile() while this constructor is still running: frontEndDatas_ is
    // already built by then, but an override in a derived class would not be reached.
    compileKernelSource(this, strings, 1, inputStringId, std::const_pointer_cast<FunctionLibrary>(library), globals,
                        parseOption);
}

FrontEndCompiler::~FrontEndCompiler() = default;

// The tree is read first and moved into the record last, and the lists are copied, so the driver's
// vectors stay as they were. A null root still gives a record, with no tree and no declared
// functions.
bool FrontEndCompiler::compile(const std::string& name, const ParserMetadataEntries& metadata,
                               std::shared_ptr<ParseTreeNode> root, std::vector<std::string>& inputImages,
                               std::vector<std::string>& outputs, std::vector<std::string>& parameters,
                               std::vector<std::string>& dependents,
                               std::vector<std::shared_ptr<TSymbol>>& globalSymbols,
                               std::vector<std::string>& importedLibraries,
                               std::vector<ErrorWarningInfo>& diagnostics) {
    const EShLanguage language = getLanguage();
    const auto aggregateRoot = getAsAggregate(root);
    if (root) FRONT_END_CHECK(aggregateRoot != nullptr, "Enforce getAsAggregate( pRoot ) != NULL");

    // Languages ordered after EShLangVertexKernel get empty metadata, whatever the driver passed.
    const bool withMetadata = language <= EShLangVertexKernel;

    FrontEndData::VariableMap variables;
    if (language != EShLangKernelMetadata && language != EShLangFunctionLibrary) {
        for (const auto& symbol : globalSymbols) {
            if (!symbol || !symbol->isVariable()) continue;
            const auto variable = std::dynamic_pointer_cast<TVariable>(symbol);
            FRONT_END_CHECK(variable != nullptr, "Enforce pVariable != NULL");
            if (isMappedQualifier(variable->getType().getQualifier()))
                variables.emplace(variable->getName(), variable);  // the first of a name stays
        }
    }

    std::vector<std::shared_ptr<TFunction>> declared;
    if (root) {
        FRONT_END_CHECK(aggregateRoot->getOp() == EOpSequence,
                        "pAggregateRoot->getOp() == Qor::Kernforge::EOpSequence");
        // Names of the functions at the top of the tree; the test takes the operators from
        // EOpFunction to EOpEvaluateDependentsFunction as one unbroken range. A global function
        // symbol whose name is not in this set has no definition here and is recorded as declared.
        std::set<std::string> defined;
        for (const auto& child : aggregateRoot->getSequence()) {
            const auto function = getAsAggregate(child);
            if (function && function->getOp() >= EOpFunction && function->getOp() <= EOpEvaluateDependentsFunction)
                defined.insert(function->getName());
        }
        for (const auto& symbol : globalSymbols) {
            if (!symbol || !symbol->isFunction() || defined.count(symbol->getName())) continue;
            if (auto function = std::dynamic_pointer_cast<TFunction>(symbol)) declared.push_back(function);
        }
    }

    frontEndDatas_.emplace_back(std::move(root), globalSymbols, inputImages, outputs, parameters, dependents,
                                std::move(declared), std::move(variables), diagnostics, name,
                                withMetadata ? metadata : ParserMetadataEntries(), importedLibraries);
    return true;
}

Definitions standardDefinitions() { return {{"QOR_GLINTWORK_VERSION", "10"}, {"QOR_BRISEL_TARGET", "0"}}; }

Definitions standardMaterialKernelDefinitions() { return {{"QOR_GLINTWORK_VERSION", "10"}}; }

Definitions combine(const Definitions& first, const Definitions& second) {
    // With first {A=1, B=2} and second {B=3} the result is {A=1, B=3}.
    Definitions result = second;
    for (const auto& [name, value] : first) result.emplace(name, value);  // emplace keeps the second's
    return result;
}

}  // namespace Qor::Kernforge
