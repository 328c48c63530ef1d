// Fills an image kernel's interface from the front end's record, the per-pixel functions tree
// and the kernel data: input images with how they are sampled and measured, the outputs the
// per-pixel code refers to, parameters and dependents, and (when the semantic analysis passed)
// the parameters and dependents the per-pixel functions use. Also the two operations kernel
// concatenation needs. What the builder finds wrong is an internal error.
#pragma once

#include <memory>
#include <string>

#include "framework/kernforge/backend_utils/KernelInterface.h"
#include "framework/kernforge/parse_tree/ParseTreeNode.h"

namespace Qor::Kernforge {

class FrontEndData;
class KernelData;

class KernelInterfaceBuilder {
public:
    static void buildKernelInterface(KernelInterface& ki, const FrontEndData& frontEnd,
                                     const ParseTreeNodePtr& perPixelFunctions,
                                     const std::shared_ptr<KernelData>& kernelData, bool semanticAnalysisPassed);
    // Adds the per-pixel parameters and dependents of another tree (the maps are not cleared).
    static void buildPerPixelFunctionsMaps(KernelInterface& ki, const ParseTreeNodePtr& perPixelFunctions);
    // Puts the suffix in front of the first "(" of the function's mangled name.
    static void appendFunctionNameSuffix(const std::shared_ptr<ParseTreeAggregate>& function,
                                         const std::string& suffix);
};

}  // namespace Qor::Kernforge
