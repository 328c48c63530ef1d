// Cuts a kernel's top-level sequence of functions into five trees, one per kind of entry point:
// the per-pixel function, the region functions evaluated once per frame, the fragment program,
// the vertex program and the material vertex program, each with the functions its entry
// functions call. Every split tree is a new EOpSequence aggregate with the root's name whose
// children are the kernel's own function nodes (shared, not cloned), in their order.
//
// Callees are collected in one pass from the last top-level function to the first: a function
// called by an entry function always joins its tree, but its own callees are collected only
// when it is defined before its caller (which is the whole call graph for kernels that define
// functions before their first call).
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "framework/kernforge/parse_tree/ParseTreeNode.h"

namespace Qor::Kernforge {

class ParseTreeSplitter {
public:
    // A root or top-level node that is not an aggregate is an internal error ("pRoot",
    // "pFunction").
    explicit ParseTreeSplitter(const ParseTreeNodePtr& root);
    ~ParseTreeSplitter() = default;

    ParseTreeNodePtr pRoot() const { return pRoot_; }
    ParseTreeNodePtr pPerPixelFunctionsParseTree() const { return pPerPixelFunctionsParseTree_; }
    ParseTreeNodePtr pPerFrameFunctionsParseTree() const { return pPerFrameFunctionsParseTree_; }
    ParseTreeNodePtr pFragmentProgramParseTree() const { return pFragmentProgramParseTree_; }
    ParseTreeNodePtr pVertexProgramParseTree() const { return pVertexProgramParseTree_; }
    ParseTreeNodePtr pMaterialVertexProgramParseTree() const { return pMaterialVertexProgramParseTree_; }

private:
    using Predicate = bool (*)(BasicOperator);

    static void splitParseTree(const ParseTreeNodePtr& root, ParseTreeNodePtr& perPixel, ParseTreeNodePtr& perFrame,
                               ParseTreeNodePtr& fragment, ParseTreeNodePtr& vertex,
                               ParseTreeNodePtr& materialVertex);
    static std::set<std::string> getCalledFunctions(std::set<std::string> names, const ParseTreeNodePtr& node,
                                                    Predicate predicate);
    static ParseTreeNodePtr createRootNode(const std::string& name, const std::set<std::string>& names,
                                           const std::vector<ParseTreeNodePtr>& nodes);
    static bool checkFunctionName(const ParseTreeNodePtr& node, const std::set<std::string>& names);

    static bool isPerPixelFunction(BasicOperator op);
    static bool isPerFrameFunction(BasicOperator op);
    static bool isFragmentProgramFunction(BasicOperator op);
    static bool isVertexProgramFunction(BasicOperator op);
    static bool isMaterialVertexProgramFunction(BasicOperator op);

    ParseTreeNodePtr pRoot_;
    ParseTreeNodePtr pPerPixelFunctionsParseTree_;
    ParseTreeNodePtr pPerFrameFunctionsParseTree_;
    ParseTreeNodePtr pFragmentProgramParseTree_;
    ParseTreeNodePtr pVertexProgramParseTree_;
    ParseTreeNodePtr pMaterialVertexProgramParseTree_;
};

}  // namespace Qor::Kernforge
