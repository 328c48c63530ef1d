// The base of analyses that walk a whole parse tree once and look at each node: a derived
// class overrides the hooks it needs. Inner nodes' hooks answer whether to go on into the
// node's children.
#pragma once

#include <memory>

#include "framework/kernforge/parse_tree/ParseTreeNode.h"

namespace Qor::Kernforge {

class KernelAnalyzer {
public:
    virtual ~KernelAnalyzer() = default;

    virtual void onVisitSymbol(const std::shared_ptr<ParseTreeSymbol>&) {}
    virtual void onVisitConstantUnion(const std::shared_ptr<ParseTreeConstantUnion>&) {}
    virtual bool onVisitBinary(const std::shared_ptr<ParseTreeBinary>&) { return true; }
    virtual bool onVisitUnary(const std::shared_ptr<ParseTreeUnary>&) { return true; }
    virtual bool onVisitSelection(const std::shared_ptr<ParseTreeSelection>&) { return true; }
    virtual bool onVisitAggregate(const std::shared_ptr<ParseTreeAggregate>&) { return true; }
    virtual bool onVisitLoop(const std::shared_ptr<ParseTreeLoop>&) { return true; }
    virtual bool onVisitBranch(const std::shared_ptr<ParseTreeBranch>&) { return true; }

    // Visits every node under root, each before its children, left to right; a missing root
    // visits nothing.
    void analyze(const ParseTreeNodePtr& root);
};

// The first symbol id no symbol node of a tree uses: the largest id plus one, 0 for a tree
// without symbols.
class NextFreeSymbolIdFinder : public KernelAnalyzer {
public:
    explicit NextFreeSymbolIdFinder(const ParseTreeNodePtr& root);

    void onVisitSymbol(const std::shared_ptr<ParseTreeSymbol>& symbol) override;
    int32_t nextFreeSymbolId() const { return nextFreeSymbolId_; }

private:
    int32_t nextFreeSymbolId_ = 0;
};

}  // namespace Qor::Kernforge
