// Makes every `continue` of a for loop run the loop's step first. The back ends continue at a
// loop's test (the IR jumps there, GLSL writes for loops as while loops), so a continue that
// leaves an iteration of a loop with a terminal expression is replaced by a sequence of a copy
// of that expression and the continue.
#pragma once

#include <deque>
#include <memory>

#include "framework/kernforge/parse_tree/ParseTreeNode.h"
#include "framework/kernforge/utils/WalkTasks.h"

namespace Qor::Kernforge {

class Kernel;

class ContinueRewriter {
public:
    // Rewrites both function trees of a compiled kernel in place: the per-pixel and the
    // per-frame (region) functions, which the CPU back end compiles too. Defined beside Kernel.
    explicit ContinueRewriter(const Kernel& kernel);
    // Rewrites the tree under the root in place (a kernel passes each of its function trees).
    explicit ContinueRewriter(const ParseTreeNodePtr& root);

    void visitNode(const ParseTreeNodePtr& node);
    void visitAggregate(const std::shared_ptr<ParseTreeAggregate>& aggregate);
    void visitSelection(const std::shared_ptr<ParseTreeSelection>& selection);
    void visitLoop(const std::shared_ptr<ParseTreeLoop>& loop);

    // A continue met inside a test-first loop that has a terminal expression.
    bool isRewritableContinue(const ParseTreeNodePtr& node) const;
    // A sequence of a copy of the terminal expression and a copy of the continue.
    static ParseTreeNodePtr makeTerminalSequence(const ParseTreeNodePtr& terminal, const ParseTreeNodePtr& continueNode);

private:
    // Visits the node, or returns its replacement when it is a rewritable continue.
    ParseTreeNodePtr rewriteStatement(const ParseTreeNodePtr& node);
    void visitParts(const ParseTreeNodePtr& node);

    std::deque<std::shared_ptr<ParseTreeLoop>> loops_;
    WalkTasks tasks_;
};

}  // namespace Qor::Kernforge
