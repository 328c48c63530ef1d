// A compiled material kernel: its interface, its parse tree and its fragment program and material vertex program trees, its analysis data and its
// diagnostics. Made by MaterialKernelFrontEndCompiler. A kernel whose diagnostics hold an error
// is not valid; its name, interface, clone and printing are then refused (InternalException
// "isValid()", source "MaterialKernel").
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "framework/kernforge/backend_utils/KernelData.h"
#include "framework/kernforge/backend_utils/MaterialKernelInterface.h"
#include "framework/kernforge/parse_tree/ParseTreeNode.h"
#include "framework/kernforge/parser/ErrorWarningInfo.h"

namespace Qor::Kernforge {

class MaterialKernel {
public:
    bool isValid() const;
    const std::vector<ErrorWarningInfo>& errorsAndWarnings() const { return diagnostics_; }
    // An appended error makes the kernel not valid.
    void appendErrorWarning(const ErrorWarningInfo& info) { diagnostics_.push_back(info); }

    const std::string& name() const { return materialKernelInterface().name(); }
    const MaterialKernelInterface& materialKernelInterface() const;
    std::shared_ptr<KernelData> pKernelData() const { return pKernelData_; }
    // The parse-tree dump of the whole tree; empty for a kernel without a tree.
    std::string parseTreeAsString() const;

    // The whole tree; empty when the parser produced none.
    ParseTreeNodePtr pRoot() const { return pRoot_; }
    // The split trees; empty when the tree was not split.
    ParseTreeNodePtr pFragmentProgramParseTree() const { return pFragmentProgramParseTree_; }
    ParseTreeNodePtr pMaterialVertexProgramParseTree() const { return pMaterialVertexProgramParseTree_; }

    // A deep copy: the kernel data is cloned (its tree with it) and split anew; the interface
    // and the diagnostics are copied.
    std::shared_ptr<MaterialKernel> clone() const;

private:
    friend class MaterialKernelFrontEndCompiler;

    MaterialKernel(const MaterialKernelInterface& kernelInterface, ParseTreeNodePtr root, ParseTreeNodePtr pFragmentProgramParseTree, ParseTreeNodePtr pMaterialVertexProgramParseTree,
                 const std::vector<ErrorWarningInfo>& diagnostics, std::shared_ptr<KernelData> kernelData)
        : pRoot_(std::move(root)),
          pFragmentProgramParseTree_(std::move(pFragmentProgramParseTree)),
          pMaterialVertexProgramParseTree_(std::move(pMaterialVertexProgramParseTree)),
          pKernelData_(std::move(kernelData)),
          kernelInterface_(kernelInterface),
          diagnostics_(diagnostics) {}
    static std::shared_ptr<MaterialKernel> create(const MaterialKernelInterface& kernelInterface, ParseTreeNodePtr root,
                                                ParseTreeNodePtr pFragmentProgramParseTree, ParseTreeNodePtr pMaterialVertexProgramParseTree, const std::vector<ErrorWarningInfo>& diagnostics,
                                                std::shared_ptr<KernelData> kernelData);

    ParseTreeNodePtr pRoot_;
    ParseTreeNodePtr pFragmentProgramParseTree_;
    ParseTreeNodePtr pMaterialVertexProgramParseTree_;
    std::shared_ptr<KernelData> pKernelData_;
    MaterialKernelInterface kernelInterface_;
    std::vector<ErrorWarningInfo> diagnostics_;
};

// The name and "\n", the interface, the parse-tree dump, then the diagnostics one per line.
// A kernel that is not valid throws "isValid()" before anything is written.
std::ostream& operator<<(std::ostream& os, const MaterialKernel& kernel);

}  // namespace Qor::Kernforge
