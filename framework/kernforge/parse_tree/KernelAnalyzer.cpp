#include "framework/kernforge/parse_tree/KernelAnalyzer.h"

#include <algorithm>

namespace Qor::Kernforge {

namespace {

// Carries the analyzer through the traversal and forwards each callback to its hook.
struct AnalyzerTraverser : ParseTreeTraverser {
    explicit AnalyzerTraverser(KernelAnalyzer& a) : analyzer(a) {
        visitSymbol = [](std::shared_ptr<ParseTreeSymbol> n, ParseTreeTraverser* t) { of(t).onVisitSymbol(n); };
        visitConstantUnion = [](std::shared_ptr<ParseTreeConstantUnion> n, ParseTreeTraverser* t) {
            of(t).onVisitConstantUnion(n);
        };
        visitBinary = [](bool, std::shared_ptr<ParseTreeBinary> n, ParseTreeTraverser* t) {
            return of(t).onVisitBinary(n);
        };
        visitUnary = [](bool, std::shared_ptr<ParseTreeUnary> n, ParseTreeTraverser* t) {
            return of(t).onVisitUnary(n);
        };
        visitSelection = [](bool, std::shared_ptr<ParseTreeSelection> n, ParseTreeTraverser* t) {
            return of(t).onVisitSelection(n);
        };
        visitAggregate = [](bool, std::shared_ptr<ParseTreeAggregate> n, ParseTreeTraverser* t) {
            return of(t).onVisitAggregate(n);
        };
        visitLoop = [](bool, std::shared_ptr<ParseTreeLoop> n, ParseTreeTraverser* t) { return of(t).onVisitLoop(n); };
        visitBranch = [](bool, std::shared_ptr<ParseTreeBranch> n, ParseTreeTraverser* t) {
            return of(t).onVisitBranch(n);
        };
    }
    static KernelAnalyzer& of(ParseTreeTraverser* t) { return static_cast<AnalyzerTraverser*>(t)->analyzer; }

    KernelAnalyzer& analyzer;
};

}  // namespace

void KernelAnalyzer::analyze(const ParseTreeNodePtr& root) {
    if (!root) return;
    AnalyzerTraverser traverser(*this);
    root->traverse(&traverser);
}

NextFreeSymbolIdFinder::NextFreeSymbolIdFinder(const ParseTreeNodePtr& root) { analyze(root); }

void NextFreeSymbolIdFinder::onVisitSymbol(const std::shared_ptr<ParseTreeSymbol>& symbol) {
    nextFreeSymbolId_ = std::max(nextFreeSymbolId_, symbol->getId() + 1);
}

}  // namespace Qor::Kernforge
