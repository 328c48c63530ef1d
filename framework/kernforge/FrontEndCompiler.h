// The one compile every public front end runs: the preprocessor definitions are put in front of
// the text ("#define" lines, then "#line 0" so diagnostics keep the text's own line numbers),
// the compile driver parses it with the language's grammar, and each kernel it reports becomes
// one FrontEndData record (tree, symbols, name lists, variable map, functions used but not
// defined, diagnostics, name, metadata). Compile problems are diagnostics in the records; only
// broken invariants throw (InternalException, source "FrontEndCompiler").
//
// The driver's scanner and symbol tables are process-wide: one compile at a time.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/kernforge/FrontEndData.h"
#include "framework/kernforge/parser/CompileDriver.h"
#include "framework/kernforge/parser/ParserMetadataEntry.h"
#include "framework/kernforge/parser/ShLanguage.h"

namespace Qor::Kernforge {

class FunctionLibrary;

using Definitions = std::map<std::string, std::string>;

class FrontEndCompiler : public TCompiler {
public:
    // Compiles `source` as `language`. A null library throws "pFunctionLibrary" before anything
    // is compiled; a language past EShLangGeneralPurpose throws "Not implemented: ...".
    FrontEndCompiler(EShLanguage language, const std::string& source, int inputStringId,
                     std::shared_ptr<const FunctionLibrary> library, const Definitions& definitions,
                     const std::vector<ParameterNameType>& globalParameters,
                     const std::vector<ParameterNameType>& globalDependents, int parseOption);
    ~FrontEndCompiler() override;

    // One record per kernel, in the order the driver reported them.
    const std::vector<FrontEndData>& frontEndDatas() const { return frontEndDatas_; }
    // Hands the records over (a front end that takes trees out of them).
    std::vector<FrontEndData>& frontEndDatas() { return frontEndDatas_; }

    bool compile(const std::string& name, const ParserMetadataEntries& metadata, std::shared_ptr<ParseTreeNode> root,
                 std::vector<std::string>& inputImages, std::vector<std::string>& outputs,
                 std::vector<std::string>& parameters, std::vector<std::string>& dependents,
                 std::vector<std::shared_ptr<TSymbol>>& globalSymbols, std::vector<std::string>& importedLibraries,
                 std::vector<ErrorWarningInfo>& diagnostics) override;

private:
    std::vector<FrontEndData> frontEndDatas_;
};

// "QOR_GLINTWORK_VERSION" = "10" and "QOR_BRISEL_TARGET" = "0".
Definitions standardDefinitions();
// "QOR_GLINTWORK_VERSION" = "10" only: material kernels see no target.
Definitions standardMaterialKernelDefinitions();
// A copy of `second` with every entry of `first` whose name `second` lacks: the second wins.
Definitions combine(const Definitions& first, const Definitions& second);

}  // namespace Qor::Kernforge
