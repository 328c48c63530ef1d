// What the general-purpose front end makes of a text: its parse tree (empty when the parser
// produced none), its diagnostics (the compile's, then the analysis's) and its analysis (empty
// without a tree). The general-purpose CPU back end reads the tree and the analysis; callers
// test the diagnostics with nErrors first.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/kernforge/backend_utils/KernelData.h"
#include "framework/kernforge/parse_tree/ParseTreeNode.h"
#include "framework/kernforge/parser/ErrorWarningInfo.h"

namespace Qor::Kernforge {

class GeneralPurposeParseTree {
public:
    ~GeneralPurposeParseTree();

    const std::vector<ErrorWarningInfo>& errorsAndWarnings() const { return diagnostics_; }
    // The parse-tree dump, as the kernels give theirs; empty without a tree.
    std::string parseTreeAsString() const;

    ParseTreeNodePtr pParseTree() const { return pParseTree_; }
    std::shared_ptr<KernelData> pKernelData() const { return pKernelData_; }

private:
    friend class GeneralPurposeFrontEndCompiler;

    GeneralPurposeParseTree(ParseTreeNodePtr parseTree, std::vector<ErrorWarningInfo> diagnostics,
                            std::shared_ptr<KernelData> kernelData);

    ParseTreeNodePtr pParseTree_;
    std::vector<ErrorWarningInfo> diagnostics_;
    std::shared_ptr<KernelData> pKernelData_;
};

}  // namespace Qor::Kernforge
