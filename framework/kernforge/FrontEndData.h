// What one compile of a kernel text yields per kernel: its parse tree, the symbols it declares
// at global level, the ordered name lists of its input images, outputs, parameters and
// dependents, the functions it uses without defining them, its named global variables, its
// diagnostics, name and metadata, and the libraries it imports. The front-end compile fills
// one record per kernel; the kernel data and the interface builders read it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/kernforge/parse_tree/ParseTreeNode.h"
#include "framework/kernforge/parser/ErrorWarningInfo.h"
#include "framework/kernforge/parser/Function.h"
#include "framework/kernforge/parser/ParserMetadataEntry.h"
#include "framework/kernforge/parser/Symbol.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {

class FrontEndData {
public:
    // Name to variable, ascending byte-wise name order.
    using VariableMap = std::map<std::string, std::shared_ptr<TVariable>>;
    using NameList = std::vector<std::string>;

    FrontEndData() = default;
    FrontEndData(ParseTreeNodePtr parseTree, std::vector<std::shared_ptr<TSymbol>> globalSymbols,
                 NameList orderedInputImageParameters, NameList orderedOutputImageParameters,
                 NameList orderedParameters, NameList orderedDependents,
                 std::vector<std::shared_ptr<TFunction>> declaredSymbols, VariableMap variableMap,
                 std::vector<ErrorWarningInfo> diagnostics, std::string kernelName,
                 ParserMetadataEntries kernelMetadata, NameList importedLibraries)
        : parseTree_(std::move(parseTree)),
          globalSymbols_(std::move(globalSymbols)),
          orderedInputImageParameters_(std::move(orderedInputImageParameters)),
          orderedOutputImageParameters_(std::move(orderedOutputImageParameters)),
          orderedParameters_(std::move(orderedParameters)),
          orderedDependents_(std::move(orderedDependents)),
          declaredSymbols_(std::move(declaredSymbols)),
          variableMap_(std::move(variableMap)),
          diagnostics_(std::move(diagnostics)),
          kernelName_(std::move(kernelName)),
          kernelMetadata_(std::move(kernelMetadata)),
          importedLibraries_(std::move(importedLibraries)) {}

    const ParseTreeNodePtr& parseTree() const { return parseTree_; }
    // Hands the tree over; the record is left without one.
    ParseTreeNodePtr takeParseTree() { return std::move(parseTree_); }
    const std::vector<std::shared_ptr<TSymbol>>& globalSymbols() const { return globalSymbols_; }
    const NameList& orderedInputImageParameters() const { return orderedInputImageParameters_; }
    const NameList& orderedOutputImageParameters() const { return orderedOutputImageParameters_; }
    const NameList& orderedParameters() const { return orderedParameters_; }
    const NameList& orderedDependents() const { return orderedDependents_; }
    // The functions the kernel declares or calls without defining them.
    const std::vector<std::shared_ptr<TFunction>>& declaredSymbols() const { return declaredSymbols_; }
    const std::vector<std::shared_ptr<TFunction>>& functionDeclarations() const { return declaredSymbols_; }
    VariableMap variableMap() const { return variableMap_; }
    const std::vector<ErrorWarningInfo>& diagnostics() const { return diagnostics_; }
    std::string kernelName() const { return kernelName_; }
    ParserMetadataEntries kernelMetadata() const { return kernelMetadata_; }
    const NameList& importedLibraries() const { return importedLibraries_; }

    // The name's position in the output-image list; a name not in it is an internal error.
    int32_t outputImageIndex(const std::string& name) const {
        const auto i = std::find(orderedOutputImageParameters_.begin(), orderedOutputImageParameters_.end(), name);
        QOR_CHECK(i != orderedOutputImageParameters_.end(), "i != orderedOutputImageParameters_.end()");
        return int32_t(i - orderedOutputImageParameters_.begin());
    }

private:
    ParseTreeNodePtr parseTree_;
    std::vector<std::shared_ptr<TSymbol>> globalSymbols_;
    NameList orderedInputImageParameters_;
    NameList orderedOutputImageParameters_;
    NameList orderedParameters_;
    NameList orderedDependents_;
    std::vector<std::shared_ptr<TFunction>> declaredSymbols_;
    VariableMap variableMap_;
    std::vector<ErrorWarningInfo> diagnostics_;
    std::string kernelName_;
    ParserMetadataEntries kernelMetadata_;
    NameList importedLibraries_;
};

}  // namespace Qor::Kernforge
