/*
 * Sorts the front end's global variables by qualifier into the interface's parameter, input image,
 * input vertex and output vertex lists, in the order the variable map yields them.
 */
#include "framework/kernforge/backend_utils/VertexKernelInterfaceBuilder.h"

#include "framework/kernforge/FrontEndData.h"
#include "framework/kernforge/glintwork/TypeConverter.h"
#include "framework/kernforge/parse_tree/ParseTreeUtils.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {

void VertexKernelInterfaceBuilder::buildVertexKernelInterface(VertexKernelInterface& vi, const FrontEndData& frontEnd,
                                                              const ParseTreeNodePtr& vertexProgram,
                                                              const std::shared_ptr<KernelData>&) {
    vi.name_ = frontEnd.kernelName();
    vi.vertexKernelMetadata_ = frontEnd.kernelMetadata();
    // The lists are appended to and not cleared first, so a second call on the same interface
    // would add to its entries.
    for (const auto& [name, variable] : frontEnd.variableMap()) {
        const TType& type = variable->getType();
        switch (type.getQualifier()) {
        case EvqGlobalParameter:
            vi.parameters_.emplace_back(name, TypeConverter::toGlintworkType(type), variable->metadata());
            break;
        // Only the name and channel count are kept for an image: nominal size 4 is recorded as 4.
        case EvqGlobalInputImage: vi.inputImages_.emplace_back(name, uint64_t(type.getNominalSize())); break;
        case EvqGlobalInputVertex:
            vi.inputVertexes_.emplace_back(name, TypeConverter::toGlintworkType(type), variable->metadata());
            break;
        case EvqGlobalOutputVertex:
            vi.outputVertexes_.emplace_back(name, TypeConverter::toGlintworkType(type), variable->metadata());
            break;
        // Accepted but listed nowhere; without this case the position would reach the throw below.
        case EvqGlobalOutputClipSpacePosition: break;
        default: QOR_THROW("false");
        }
    }
    QOR_CHECK(getAsAggregate(vertexProgram) != nullptr, "pNode");
}

}  // namespace Qor::Kernforge
