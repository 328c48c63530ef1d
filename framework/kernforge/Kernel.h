// The kernel object of the public API, as far as the analysis passes and back ends reach into
// it: the kernel's parse tree and the per-pixel and per-frame trees the splitter made of it.
// The front end that creates kernels, with their interface, kernel data and diagnostics,
// completes this class.
#pragma once

#include <memory>

#include "framework/kernforge/parse_tree/ParseTreeNode.h"

namespace Qor::Kernforge {

class Kernel {
public:
    Kernel(ParseTreeNodePtr root, ParseTreeNodePtr perPixelFunctions, ParseTreeNodePtr perFrameFunctions)
        : pRoot_(std::move(root)),
          pPerPixelFunctionsParseTree_(std::move(perPixelFunctions)),
          pPerFrameFunctionsParseTree_(std::move(perFrameFunctions)) {}

    // The whole tree; empty when the parser produced none.
    ParseTreeNodePtr pRoot() const { return pRoot_; }
    // The per-pixel functions (the splitter's per-pixel tree); empty when the tree was not split.
    ParseTreeNodePtr pPerPixelFunctionsParseTree() const { return pPerPixelFunctionsParseTree_; }
    // The region functions evaluated once per frame; empty when the tree was not split.
    ParseTreeNodePtr pPerFrameFunctionsParseTree() const { return pPerFrameFunctionsParseTree_; }

private:
    ParseTreeNodePtr pRoot_;
    ParseTreeNodePtr pPerPixelFunctionsParseTree_;
    ParseTreeNodePtr pPerFrameFunctionsParseTree_;
};

}  // namespace Qor::Kernforge
