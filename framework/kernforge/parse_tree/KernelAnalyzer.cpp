/*
 * Connects the callback record of ParseTreeTraverser to virtual handlers. The constructor installs
 * one static function per node kind; analyze hands the analyzer itself to the tree's traverse, and
 * each static function recovers the analyzer from the traverser it receives and calls the matching
 * handler. For inner nodes the handler's answer is passed back to the traversal.
 * NextFreeSymbolIdFinder is a small pass built this way, which does all its work in its
 * constructor.
 */
#include "framework/kernforge/parse_tree/KernelAnalyzer.h"

#include <algorithm>

#include "framework/kernforge/Kernel.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {

namespace {

// The callbacks are installed by the analyzer's constructor; a record copied into another
// traverser and handed back here is a broken invariant.
KernelAnalyzer& analyzerOf(ParseTreeTraverser* t) {
    auto* analyzer = dynamic_cast<KernelAnalyzer*>(t);
    QOR_CHECK(analyzer != nullptr, "pKA");
    return *analyzer;
}

}  // namespace

// The callbacks are static and hold no pointer to this object, so a copied analyzer dispatches to
// its own handlers.
KernelAnalyzer::KernelAnalyzer() {
    visitSymbol = &KernelAnalyzer::doVisitSymbol;
    visitConstantUnion = &KernelAnalyzer::doVisitConstantUnion;
    visitBinary = &KernelAnalyzer::doVisitBinary;
    visitUnary = &KernelAnalyzer::doVisitUnary;
    visitSelection = &KernelAnalyzer::doVisitSelection;
    visitAggregate = &KernelAnalyzer::doVisitAggregate;
    visitLoop = &KernelAnalyzer::doVisitLoop;
    visitBranch = &KernelAnalyzer::doVisitBranch;
}

void KernelAnalyzer::analyze(const ParseTreeNodePtr& root) {
    if (root) root->traverse(this);
}

void KernelAnalyzer::analyze(const std::shared_ptr<Kernel>& kernel) {
    // A kernel without a tree is covered too, by the null test of the other overload.
    if (kernel) analyze(kernel->pPerPixelFunctionsParseTree());
}

void KernelAnalyzer::doVisitSymbol(std::shared_ptr<ParseTreeSymbol> node, ParseTreeTraverser* t) {
    analyzerOf(t).onVisitSymbol(std::move(node));
}
void KernelAnalyzer::doVisitConstantUnion(std::shared_ptr<ParseTreeConstantUnion> node, ParseTreeTraverser* t) {
    analyzerOf(t).onVisitConstantUnion(std::move(node));
}
bool KernelAnalyzer::doVisitBinary(bool visit, std::shared_ptr<ParseTreeBinary> node, ParseTreeTraverser* t) {
    return analyzerOf(t).onVisitBinary(visit, std::move(node));
}
bool KernelAnalyzer::doVisitUnary(bool visit, std::shared_ptr<ParseTreeUnary> node, ParseTreeTraverser* t) {
    return analyzerOf(t).onVisitUnary(visit, std::move(node));
}
bool KernelAnalyzer::doVisitSelection(bool visit, std::shared_ptr<ParseTreeSelection> node, ParseTreeTraverser* t) {
    return analyzerOf(t).onVisitSelection(visit, std::move(node));
}
bool KernelAnalyzer::doVisitAggregate(bool visit, std::shared_ptr<ParseTreeAggregate> node, ParseTreeTraverser* t) {
    return analyzerOf(t).onVisitAggregate(visit, std::move(node));
}
bool KernelAnalyzer::doVisitLoop(bool visit, std::shared_ptr<ParseTreeLoop> node, ParseTreeTraverser* t) {
    return analyzerOf(t).onVisitLoop(visit, std::move(node));
}
bool KernelAnalyzer::doVisitBranch(bool visit, std::shared_ptr<ParseTreeBranch> node, ParseTreeTraverser* t) {
    return analyzerOf(t).onVisitBranch(visit, std::move(node));
}

// Traversing from a constructor works because the base has already installed the callbacks and
// virtual calls resolve to this class's handler. An override in a further derived class would not
// be reached from here.
NextFreeSymbolIdFinder::NextFreeSymbolIdFinder(const ParseTreeNodePtr& root) { analyze(root); }

void NextFreeSymbolIdFinder::onVisitSymbol(std::shared_ptr<ParseTreeSymbol> symbol) {
    // Ids 3, 7 and 5 lead to 8. Repeated ids change nothing, and the starting value keeps the
    // answer from going below 0.
    nextFreeSymbolId_ = std::max(nextFreeSymbolId_, symbol->getId() + 1);
}

}  // namespace Qor::Kernforge
