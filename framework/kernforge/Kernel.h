// The kernel object of the public API: one compiled image kernel with its interface, its parse
// tree and the per-pixel and per-frame trees the splitter made of it, its analysis data and its
// diagnostics. A kernel whose diagnostics hold an error is not valid; its name, interface,
// clone and printing are then refused (InternalException "isValid()", source "Kernel").
// KernelFrontEndCompiler creates kernels; the back ends and kernel concatenation also build
// them from ready trees.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "framework/kernforge/backend_utils/KernelData.h"
#include "framework/kernforge/backend_utils/KernelInterface.h"
#include "framework/kernforge/backend_utils/ParseTreeSplitter.h"
#include "framework/kernforge/parse_tree/ParseTreeNode.h"
#include "framework/kernforge/parser/ErrorWarningInfo.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Memory.h"

namespace Qor::Kernforge {

class Kernel;
// Rewrites a kernel's outputs for the GLSL back end; it replaces the kernel's trees and data.
void modifyKernelOutputs(const std::shared_ptr<Kernel>& kernel);

class Kernel {
public:
    // Trees only (no interface, data or diagnostics), for passes that look at the trees alone.
    Kernel(ParseTreeNodePtr root, ParseTreeNodePtr perPixelFunctions, ParseTreeNodePtr perFrameFunctions)
        : pRoot_(std::move(root)),
          pPerPixelFunctionsParseTree_(std::move(perPixelFunctions)),
          pPerFrameFunctionsParseTree_(std::move(perFrameFunctions)) {}
    Kernel(const KernelInterface& kernelInterface, ParseTreeNodePtr root, ParseTreeNodePtr perPixelFunctions,
           ParseTreeNodePtr perFrameFunctions, const std::vector<ErrorWarningInfo>& diagnostics,
           std::shared_ptr<KernelData> kernelData)
        : pRoot_(std::move(root)),
          pPerPixelFunctionsParseTree_(std::move(perPixelFunctions)),
          pPerFrameFunctionsParseTree_(std::move(perFrameFunctions)),
          pKernelData_(std::move(kernelData)),
          kernelInterface_(kernelInterface),
          diagnostics_(diagnostics) {}

    // No error among the diagnostics.
    bool isValid() const {
        for (const auto& d : diagnostics_)
            if (d.kind == kInfoError) return false;
        return true;
    }
    const std::vector<ErrorWarningInfo>& errorsAndWarnings() const { return diagnostics_; }
    // An appended error makes the kernel not valid.
    void appendErrorWarning(const ErrorWarningInfo& info) { diagnostics_.push_back(info); }

    const std::string& name() const { return kernelInterface().name(); }
    const KernelInterface& kernelInterface() const {
        if (!isValid()) throw InternalException("Kernel", __LINE__, "isValid()");
        return kernelInterface_;
    }
    // The kernel data's point-wise flag; false for a kernel without kernel data.
    bool pointwise() const { return pKernelData_ ? pKernelData_->pointWise() : false; }
    std::shared_ptr<KernelData> pKernelData() const { return pKernelData_; }

    // The parse-tree dump of the whole tree; empty for a kernel without a tree.
    std::string parseTreeAsString() const;

    // The whole tree; empty when the parser produced none.
    ParseTreeNodePtr pRoot() const { return pRoot_; }
    // The per-pixel functions (the splitter's per-pixel tree); empty when the tree was not split.
    ParseTreeNodePtr pPerPixelFunctionsParseTree() const { return pPerPixelFunctionsParseTree_; }
    // The region functions evaluated once per frame; empty when the tree was not split.
    ParseTreeNodePtr pPerFrameFunctionsParseTree() const { return pPerFrameFunctionsParseTree_; }

    // A deep copy: the kernel data is cloned (its tree with it) and split anew; the interface
    // and the diagnostics are copied. Nothing mutable is shared with this kernel.
    std::shared_ptr<Kernel> clone() const {
        const KernelInterface& ki = kernelInterface();
        std::shared_ptr<KernelData> data = pKernelData_ ? pKernelData_->clone() : nullptr;
        const ParseTreeNodePtr root = data ? data->pRoot() : (pRoot_ ? pRoot_->clone() : nullptr);
        ParseTreeNodePtr perPixel, perFrame;
        if (root) {
            ParseTreeSplitter split(root);
            perPixel = split.pPerPixelFunctionsParseTree();
            perFrame = split.pPerFrameFunctionsParseTree();
        }
        return makeShared<Kernel>(ki, root, perPixel, perFrame, diagnostics_, data);
    }

private:
    friend void modifyKernelOutputs(const std::shared_ptr<Kernel>& kernel);

    ParseTreeNodePtr pRoot_;
    ParseTreeNodePtr pPerPixelFunctionsParseTree_;
    ParseTreeNodePtr pPerFrameFunctionsParseTree_;
    std::shared_ptr<KernelData> pKernelData_;
    KernelInterface kernelInterface_;
    std::vector<ErrorWarningInfo> diagnostics_;
};

// The name and "\n", the interface, the parse-tree dump, then the diagnostics one per line.
// A kernel that is not valid throws "isValid()" before anything is written.
std::ostream& operator<<(std::ostream& os, const Kernel& kernel);

}  // namespace Qor::Kernforge
