// The outward description of a compiled image kernel: its name and metadata and the input
// images, outputs, parameters and dependents through which a host or a graph connects to it,
// with the subsets the per-pixel functions refer to. Filled by KernelInterfaceBuilder.
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "framework/kernforge/backend_utils/ImageOutputType.h"
#include "framework/kernforge/glintwork/GlintworkType.h"
#include "framework/kernforge/parser/NameTypeMetadata.h"
#include "framework/kernforge/parser/ParserMetadataEntry.h"
#include "framework/kernforge/type/ImageInputType.h"

namespace Qor::Kernforge {

class KernelInterface {
public:
    // Every map is ordered by byte-wise name comparison.
    using InputMap = std::map<std::string, ImageInputType>;
    using OutputMap = ImageOutputTypeMap;
    using ParameterMap = std::map<std::string, NameTypeMetadata>;
    using DependentMap = std::map<std::string, GlintworkType>;
    using NameList = std::vector<std::string>;

    const std::string& name() const { return name_; }
    const ParserMetadataEntries& kernelMetadata() const { return kernelMetadata_; }
    const InputMap& inputMap() const { return inputMap_; }
    // The outputs the per-pixel code refers to.
    const OutputMap& outputMap() const { return outputMap_; }
    const ParameterMap& parameterMap() const { return parameterMap_; }
    // Copies of the parameterMap entries the per-pixel functions refer to.
    const ParameterMap& perPixelFunctionsParameterMap() const { return perPixelFunctionsParameterMap_; }
    bool callsOutCoord() const { return callsOutCoord_; }
    const DependentMap& dependentMap() const { return dependentMap_; }
    const DependentMap& perPixelFunctionsDependentMap() const { return perPixelFunctionsDependentMap_; }
    // Declaration order.
    const NameList& orderedImageParameters() const { return orderedImageParameters_; }
    const NameList& orderedParameters() const { return orderedParameters_; }
    const NameList& orderedDependents() const { return orderedDependents_; }
    const std::vector<NameTypeMetadata>& parameters() const { return parameters_; }

private:
    friend class KernelInterfaceBuilder;
    // Merged and prepended kernels get an interface assembled from their inputs' interfaces.
    friend class KernelConcatenation;

    std::string name_;
    ParserMetadataEntries kernelMetadata_;
    InputMap inputMap_;
    OutputMap outputMap_;
    ParameterMap parameterMap_;
    ParameterMap perPixelFunctionsParameterMap_;
    bool callsOutCoord_ = false;
    DependentMap dependentMap_;
    DependentMap perPixelFunctionsDependentMap_;
    NameList orderedImageParameters_;
    NameList orderedParameters_;
    NameList orderedDependents_;
    std::vector<NameTypeMetadata> parameters_;
};

// Per entry in map order: two blanks and the name, then its metadata between "  <" and "  >"
// when it has any. Types are not printed.
std::ostream& printParameterMap(std::ostream& os, const KernelInterface::ParameterMap& parameters);
// The name, the metadata block and the counted, headed lists of inputs, outputs, parameters and
// dependents (entries indented by two blanks).
std::ostream& operator<<(std::ostream& os, const KernelInterface& ki);

}  // namespace Qor::Kernforge
