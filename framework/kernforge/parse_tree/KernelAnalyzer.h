// The base of the passes over a kernel's parse tree that look at each node once: a traverser
// record whose callbacks forward to one virtual handler per node kind, so a pass overrides
// only the handlers it needs. Handlers run before the node's children (the visit flag is then
// true); the inner nodes' handlers answer whether the traversal goes on into the children.
#pragma once

#include <memory>

#include "framework/kernforge/parse_tree/ParseTreeNode.h"

namespace Qor::Kernforge {

class Kernel;

class KernelAnalyzer : public ParseTreeTraverser {
public:
    KernelAnalyzer();
    KernelAnalyzer(const KernelAnalyzer&) = default;
    KernelAnalyzer& operator=(const KernelAnalyzer&) = default;
    ~KernelAnalyzer() override = default;

    // Traverses the tree under root, each node before its children, left to right; an empty
    // root visits nothing.
    void analyze(const ParseTreeNodePtr& root);
    // The same over the kernel's per-pixel functions tree.
    void analyze(const std::shared_ptr<Kernel>& kernel);

private:
    virtual void onVisitSymbol(std::shared_ptr<ParseTreeSymbol>) {}
    virtual void onVisitConstantUnion(std::shared_ptr<ParseTreeConstantUnion>) {}
    virtual bool onVisitBinary(bool, std::shared_ptr<ParseTreeBinary>) { return true; }
    virtual bool onVisitUnary(bool, std::shared_ptr<ParseTreeUnary>) { return true; }
    virtual bool onVisitSelection(bool, std::shared_ptr<ParseTreeSelection>) { return true; }
    virtual bool onVisitAggregate(bool, std::shared_ptr<ParseTreeAggregate>) { return true; }
    virtual bool onVisitLoop(bool, std::shared_ptr<ParseTreeLoop>) { return true; }
    virtual bool onVisitBranch(bool, std::shared_ptr<ParseTreeBranch>) { return true; }

    static void doVisitSymbol(std::shared_ptr<ParseTreeSymbol> node, ParseTreeTraverser* t);
    static void doVisitConstantUnion(std::shared_ptr<ParseTreeConstantUnion> node, ParseTreeTraverser* t);
    static bool doVisitBinary(bool visit, std::shared_ptr<ParseTreeBinary> node, ParseTreeTraverser* t);
    static bool doVisitUnary(bool visit, std::shared_ptr<ParseTreeUnary> node, ParseTreeTraverser* t);
    static bool doVisitSelection(bool visit, std::shared_ptr<ParseTreeSelection> node, ParseTreeTraverser* t);
    static bool doVisitAggregate(bool visit, std::shared_ptr<ParseTreeAggregate> node, ParseTreeTraverser* t);
    static bool doVisitLoop(bool visit, std::shared_ptr<ParseTreeLoop> node, ParseTreeTraverser* t);
    static bool doVisitBranch(bool visit, std::shared_ptr<ParseTreeBranch> node, ParseTreeTraverser* t);
};

// The first symbol id no symbol node of a tree uses: the largest id plus one, 0 for a tree
// without symbols.
class NextFreeSymbolIdFinder : public KernelAnalyzer {
public:
    explicit NextFreeSymbolIdFinder(const ParseTreeNodePtr& root);

    int32_t nextFreeSymbolId() const { return nextFreeSymbolId_; }

private:
    void onVisitSymbol(std::shared_ptr<ParseTreeSymbol> symbol) override;

    int32_t nextFreeSymbolId_ = 0;
};

}  // namespace Qor::Kernforge
