// The outward description of a compiled vertex kernel: name, metadata, input images and the
// parameters, input vertices and output vertices a host binds. Filled by
// VertexKernelInterfaceBuilder.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "framework/kernforge/backend_utils/NameNChannels.h"
#include "framework/kernforge/common/TypeQualifier.h"
#include "framework/kernforge/parser/NameTypeMetadata.h"
#include "framework/kernforge/parser/ParserMetadataEntry.h"

namespace Qor::Kernforge {

class VertexKernelInterface {
public:
    const std::string& name() const { return name_; }
    const ParserMetadataEntries& vertexKernelMetadata() const { return vertexKernelMetadata_; }
    const std::vector<NameNChannels>& inputImages() const { return inputImages_; }
    // EvqGlobalParameter, EvqGlobalInputVertex or EvqGlobalOutputVertex; any other qualifier is
    // an internal error.
    const std::vector<NameTypeMetadata>& externalGlobals(TypeQualifier qualifier) const;
    // Copies of the parameters, then the input vertices, then the output vertices.
    std::vector<NameTypeMetadata> externalGlobals() const;

private:
    friend class VertexKernelInterfaceBuilder;

    std::string name_;
    ParserMetadataEntries vertexKernelMetadata_;
    std::vector<NameNChannels> inputImages_;
    std::vector<NameTypeMetadata> parameters_;
    std::vector<NameTypeMetadata> inputVertexes_;
    std::vector<NameTypeMetadata> outputVertexes_;
};

std::ostream& operator<<(std::ostream& os, const VertexKernelInterface& vi);

}  // namespace Qor::Kernforge
