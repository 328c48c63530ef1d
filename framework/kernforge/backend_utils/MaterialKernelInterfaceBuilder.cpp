/*
 * The interface is filled from two sources. A loop over the front end's variable map sorts each
 * variable by its qualifier into parameters, input images, input vertices or interpolated values;
 * a walk of the fragment program then supplies the output pixels. The lists are appended to, not
 * cleared, so entries already in the interface stay ahead of the new ones.
 */
#include "framework/kernforge/backend_utils/MaterialKernelInterfaceBuilder.h"

#include "framework/kernforge/FrontEndData.h"
#include "framework/kernforge/backend_utils/LocalsTraverser.h"
#include "framework/kernforge/glintwork/TypeConverter.h"
#include "framework/kernforge/parse_tree/ParseTreeUtils.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {

void MaterialKernelInterfaceBuilder::buildMaterialKernelInterface(MaterialKernelInterface& mi,
                                                                  const FrontEndData& frontEnd,
                                                                  const ParseTreeNodePtr& fragmentProgram,
                                                                  const ParseTreeNodePtr&,
                                                                  const std::shared_ptr<KernelData>&) {
    mi.name_ = frontEnd.kernelName();
    mi.materialKernelMetadata_ = frontEnd.kernelMetadata();
    for (const auto& [name, variable] : frontEnd.variableMap()) {
        const TType& type = variable->getType();
        switch (type.getQualifier()) {
        case EvqGlobalParameter:
            mi.parameters_.emplace_back(name, TypeConverter::toGlintworkType(type), variable->metadata());
            break;
        case EvqGlobalInputImage: mi.inputImages_.emplace_back(name, uint64_t(type.getNominalSize())); break;
        // Left out here because the walk of the fragment program below adds the outputs it refers
        // to; adding them here as well would list those twice.
        case EvqGlobalOutputFragment: break;
        case EvqGlobalInputVertex:
            mi.inputVertexes_.emplace_back(name, TypeConverter::toGlintworkType(type), variable->metadata());
            break;
        case EvqGlobalInterpolated:
            mi.interpolated_.emplace_back(name, TypeConverter::toGlintworkType(type), variable->metadata());
            break;
        // A variable with any other qualifier is an internal error, so a new kind of global needs
        // its own case.
        default: QOR_THROW("false");
        }
    }
    auto root = getAsAggregate(fragmentProgram);
    // A fragment program that is empty or not an aggregate fails here, when the lists above are
    // already filled.
    QOR_CHECK(root != nullptr, "pNode");
    // The outputs the fragment program refers to, in ascending symbol id.
    LocalsTraverser outputs(root, EvqGlobalOutputFragment);
    for (const auto& entry : outputs.locals())
        mi.outputPixels_.emplace_back(entry.second->getName(), uint64_t(entry.second->getType().getNominalSize()));
}

}  // namespace Qor::Kernforge
