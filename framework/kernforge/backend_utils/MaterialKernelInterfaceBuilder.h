// Fills a material kernel's interface from the front end's record and the fragment program
// tree (whose output-fragment symbols become the output pixels).
#pragma once

#include <memory>

#include "framework/kernforge/backend_utils/MaterialKernelInterface.h"
#include "framework/kernforge/parse_tree/ParseTreeNode.h"

namespace Qor::Kernforge {

class FrontEndData;
class KernelData;

class MaterialKernelInterfaceBuilder {
public:
    static void buildMaterialKernelInterface(MaterialKernelInterface& mi, const FrontEndData& frontEnd,
                                             const ParseTreeNodePtr& fragmentProgram,
                                             const ParseTreeNodePtr& materialVertexProgram,
                                             const std::shared_ptr<KernelData>& kernelData);
};

}  // namespace Qor::Kernforge
