// Fills a vertex kernel's interface from the front end's record.
#pragma once

#include <memory>

#include "framework/kernforge/backend_utils/VertexKernelInterface.h"
#include "framework/kernforge/parse_tree/ParseTreeNode.h"

namespace Qor::Kernforge {

class FrontEndData;
class KernelData;

class VertexKernelInterfaceBuilder {
public:
    // The tree must be an aggregate ("pNode"); neither it nor the kernel data is read further.
    static void buildVertexKernelInterface(VertexKernelInterface& vi, const FrontEndData& frontEnd,
                                           const ParseTreeNodePtr& vertexProgram,
                                           const std::shared_ptr<KernelData>& kernelData);
};

}  // namespace Qor::Kernforge
