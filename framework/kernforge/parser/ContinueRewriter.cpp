/*
 * Walks a parse tree and swaps statements inside it, through a task list instead of recursion.
 * visitNode only schedules; visitParts picks the node kind, and rewriteStatement returns either
 * the same node or its replacement, which the parent stores in its own slot. loops_ holds the
 * loops around the node being visited, innermost last, so its pushes and pops must follow the
 * order of the tasks.
 */
#include "framework/kernforge/parser/ContinueRewriter.h"

#include "framework/kernforge/parse_tree/ParseTreeUtils.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {

ContinueRewriter::ContinueRewriter(const ParseTreeNodePtr& root) { visitNode(root); }

// Each visit schedules the visits of the node's parts on the rewriter's list, so a tree of any
// depth is rewritten without stack depth, in the order a recursive walk has.
void ContinueRewriter::visitNode(const ParseTreeNodePtr& node) {
    if (!node) return;
    tasks_.schedule([this, node] { visitParts(node); });
}

void ContinueRewriter::visitParts(const ParseTreeNodePtr& node) {
    if (auto aggregate = getAsAggregate(node)) return visitAggregate(aggregate);
    if (auto binary = getAsBinary(node)) {
        // For a + b + c the chain is walked from its far end, visiting a, b, then c.
        const auto chain = leftChain(binary, anyBinary);
        visitNode(chain.back()->getLeft());
        for (auto link = chain.rbegin(); link != chain.rend(); ++link) visitNode((*link)->getRight());
        return;
    }
    if (auto unary = getAsUnary(node)) return visitNode(unary->getOperand());
    if (auto selection = getAsSelection(node)) return visitSelection(selection);
    if (auto loop = getAsLoop(node)) return visitLoop(loop);
    if (auto branch = getAsBranch(node)) return visitNode(branch->expression);
}

ParseTreeNodePtr ContinueRewriter::rewriteStatement(const ParseTreeNodePtr& node) {
    // The new sequence is not visited: its own copy of the continue would be rewritten again
    // without end.
    if (isRewritableContinue(node)) return makeTerminalSequence(loops_.back()->terminal, node);
    visitNode(node);
    return node;
}

void ContinueRewriter::visitAggregate(const std::shared_ptr<ParseTreeAggregate>& aggregate) {
    for (auto& child : aggregate->getSequence()) child = rewriteStatement(child);
}

void ContinueRewriter::visitSelection(const std::shared_ptr<ParseTreeSelection>& selection) {
    visitNode(selection->getCondition());
    selection->setTrueBlock(rewriteStatement(selection->getTrueBlock()));
    selection->setFalseBlock(rewriteStatement(selection->getFalseBlock()));
}

void ContinueRewriter::visitLoop(const std::shared_ptr<ParseTreeLoop>& loop) {
    loops_.push_back(loop);
    visitNode(loop->test);
    // A continue that is the loop's whole body leaves every iteration: it needs the step too.
    tasks_.schedule([this, loop] { loop->body = rewriteStatement(loop->body); });
    visitNode(loop->terminal);
    // The pop is a task too, so it runs after the body's visits; popped directly, the loop would
    // be gone before they begin.
    tasks_.schedule([this] { loops_.pop_back(); });
}

bool ContinueRewriter::isRewritableContinue(const ParseTreeNodePtr& node) const {
    const auto branch = getAsBranch(node);
    if (!branch || branch->flowOp != EOpContinue || loops_.empty()) return false;
    // A continue belongs to the innermost loop, so the outer ones are not asked.
    const auto& loop = loops_.back();
    return loop->testFirst && loop->terminal != nullptr;
}

ParseTreeNodePtr ContinueRewriter::makeTerminalSequence(const ParseTreeNodePtr& terminal,
                                                        const ParseTreeNodePtr& continueNode) {
    QOR_CHECK(terminal && continueNode, "pTerminal && pContinue");
    auto sequence = ParseTreeAggregate::create(EOpSequence);
    sequence->setSourceLoc(continueNode->sourceLoc());
    // The step is cloned because the loop keeps the original and each rewritten continue needs
    // nodes of its own.
    sequence->getSequence().push_back(terminal->clone());
    sequence->getSequence().push_back(continueNode->clone());
    return sequence;
}

}  // namespace Qor::Kernforge
