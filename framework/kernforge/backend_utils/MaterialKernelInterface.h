// The outward description of a compiled material kernel: name, metadata, input images, the
// output pixels its fragment program writes and the parameters, input vertices and
// interpolated values a host binds. Filled by MaterialKernelInterfaceBuilder.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "framework/kernforge/backend_utils/NameNChannels.h"
#include "framework/kernforge/common/TypeQualifier.h"
#include "framework/kernforge/parser/NameTypeMetadata.h"
#include "framework/kernforge/parser/ParserMetadataEntry.h"

namespace Qor::Kernforge {

class MaterialKernelInterface {
public:
    const std::string& name() const { return name_; }
    const ParserMetadataEntries& materialKernelMetadata() const { return materialKernelMetadata_; }
    const std::vector<NameNChannels>& inputImages() const { return inputImages_; }
    const std::vector<NameNChannels>& outputPixels() const { return outputPixels_; }
    // EvqGlobalParameter, EvqGlobalInputVertex or EvqGlobalInterpolated; any other qualifier is
    // an internal error.
    const std::vector<NameTypeMetadata>& externalGlobals(TypeQualifier qualifier) const;
    // Copies of the parameters, then the input vertices, then the interpolated values.
    std::vector<NameTypeMetadata> externalGlobals() const;

private:
    friend class MaterialKernelInterfaceBuilder;

    std::string name_;
    ParserMetadataEntries materialKernelMetadata_;
    std::vector<NameNChannels> inputImages_;
    std::vector<NameNChannels> outputPixels_;
    std::vector<NameTypeMetadata> parameters_;
    std::vector<NameTypeMetadata> inputVertexes_;
    std::vector<NameTypeMetadata> interpolated_;
};

std::ostream& operator<<(std::ostream& os, const MaterialKernelInterface& mi);

}  // namespace Qor::Kernforge
