// A compiled vertex kernel: its interface, its parse tree and its vertex program tree, its analysis data and its
// diagnostics. Made by VertexKernelFrontEndCompiler. A kernel whose diagnostics hold an error
// is not valid; its name, interface, clone and printing are then refused (InternalException
// "isValid()", source "VertexKernel").
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "framework/kernforge/backend_utils/KernelData.h"
#include "framework/kernforge/backend_utils/VertexKernelInterface.h"
#include "framework/kernforge/parse_tree/ParseTreeNode.h"
#include "framework/kernforge/parser/ErrorWarningInfo.h"

namespace Qor::Kernforge {

class VertexKernel {
public:
    bool isValid() const;
    const std::vector<ErrorWarningInfo>& errorsAndWarnings() const { return diagnostics_; }
    // An appended error makes the kernel not valid.
    void appendErrorWarning(const ErrorWarningInfo& info) { diagnostics_.push_back(info); }

    const std::string& name() const { return vertexKernelInterface().name(); }
    const VertexKernelInterface& vertexKernelInterface() const;
    std::shared_ptr<KernelData> pKernelData() const { return pKernelData_; }
    // The parse-tree dump of the whole tree; empty for a kernel without a tree.
    std::string parseTreeAsString() const;

    // The whole tree; empty when the parser produced none.
    ParseTreeNodePtr pRoot() const { return pRoot_; }
    // The split trees; empty when the tree was not split.
    ParseTreeNodePtr pVertexProgramParseTree() const { return pVertexProgramParseTree_; }

    // A deep copy: the kernel data is cloned (its tree with it) and split anew; the interface
    // and the diagnostics are copied.
    std::shared_ptr<VertexKernel> clone() const;

private:
    friend class VertexKernelFrontEndCompiler;

    VertexKernel(const VertexKernelInterface& kernelInterface, ParseTreeNodePtr root, ParseTreeNodePtr pVertexProgramParseTree,
                 const std::vector<ErrorWarningInfo>& diagnostics, std::shared_ptr<KernelData> kernelData)
        : pRoot_(std::move(root)),
          pVertexProgramParseTree_(std::move(pVertexProgramParseTree)),
          pKernelData_(std::move(kernelData)),
          kernelInterface_(kernelInterface),
          diagnostics_(diagnostics) {}
    static std::shared_ptr<VertexKernel> create(const VertexKernelInterface& kernelInterface, ParseTreeNodePtr root,
                                                ParseTreeNodePtr pVertexProgramParseTree, const std::vector<ErrorWarningInfo>& diagnostics,
                                                std::shared_ptr<KernelData> kernelData);

    ParseTreeNodePtr pRoot_;
    ParseTreeNodePtr pVertexProgramParseTree_;
    std::shared_ptr<KernelData> pKernelData_;
    VertexKernelInterface kernelInterface_;
    std::vector<ErrorWarningInfo> diagnostics_;
};

// The name and "\n", the interface, the parse-tree dump, then the diagnostics one per line.
// A kernel that is not valid throws "isValid()" before anything is written.
std::ostream& operator<<(std::ostream& os, const VertexKernel& kernel);

}  // namespace Qor::Kernforge
