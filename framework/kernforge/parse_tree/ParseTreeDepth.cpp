#include "framework/kernforge/parse_tree/ParseTreeDepth.h"

#include <utility>
#include <vector>

namespace Qor::Kernforge {

namespace {

// Calls f on each child of the node in order; empty children are passed too.
template <class F>
void forEachChild(ParseTreeNode& node, F&& f) {
    if (auto* binary = dynamic_cast<ParseTreeBinary*>(&node)) {
        f(binary->getLeft());
        f(binary->getRight());
    } else if (auto* unary = dynamic_cast<ParseTreeUnary*>(&node)) {
        f(unary->getOperand());
    } else if (auto* aggregate = dynamic_cast<ParseTreeAggregate*>(&node)) {
        for (const auto& child : std::as_const(*aggregate).getSequence()) f(child);
    } else if (auto* selection = dynamic_cast<ParseTreeSelection*>(&node)) {
        f(selection->getCondition());
        f(selection->getTrueBlock());
        f(selection->getFalseBlock());
    } else if (auto* loop = dynamic_cast<ParseTreeLoop*>(&node)) {
        f(loop->test);
        f(loop->body);
        f(loop->terminal);
    } else if (auto* branch = dynamic_cast<ParseTreeBranch*>(&node)) {
        f(branch->expression);
    }
}

// Drops the node's links to its children.
void cutChildren(ParseTreeNode& node) {
    if (auto* binary = dynamic_cast<ParseTreeBinary*>(&node)) {
        binary->setLeft(nullptr);
        binary->setRight(nullptr);
    } else if (auto* unary = dynamic_cast<ParseTreeUnary*>(&node)) {
        unary->setOperand(nullptr);
    } else if (auto* aggregate = dynamic_cast<ParseTreeAggregate*>(&node)) {
        aggregate->getSequence().clear();
    } else if (auto* selection = dynamic_cast<ParseTreeSelection*>(&node)) {
        selection->setCondition(nullptr);
        selection->setTrueBlock(nullptr);
        selection->setFalseBlock(nullptr);
    } else if (auto* loop = dynamic_cast<ParseTreeLoop*>(&node)) {
        loop->test.reset();
        loop->body.reset();
        loop->terminal.reset();
    } else if (auto* branch = dynamic_cast<ParseTreeBranch*>(&node)) {
        branch->expression.reset();
    }
}

}  // namespace

std::string nestingTooDeepReason() {
    return "statements and expressions nested deeper than " + std::to_string(kMaxNestingDepth) + " levels";
}

int32_t lineDeeperThan(const ParseTreeNodePtr& root, int32_t limit) {
    struct Entry {
        ParseTreeNode* node;
        int32_t depth;
        int32_t line;  // the node's line, else its nearest ancestor's
    };
    std::vector<Entry> stack;
    if (root) stack.push_back({root.get(), 0, root->sourceLoc().line});
    std::vector<ParseTreeNode*> children;
    while (!stack.empty()) {
        const Entry entry = stack.back();
        stack.pop_back();
        if (entry.depth > limit) return entry.line;
        children.clear();
        forEachChild(*entry.node, [&](const auto& child) {
            if (child) children.push_back(child.get());
        });
        // Last child first on the stack, so the children come off it in order.
        for (auto child = children.rbegin(); child != children.rend(); ++child) {
            const int32_t own = (*child)->sourceLoc().line;
            const auto* aggregate = dynamic_cast<const ParseTreeAggregate*>(*child);
            const bool block = aggregate != nullptr && aggregate->getOp() == EOpSequence;
            stack.push_back({*child, entry.depth + (block ? 0 : 1), own > 0 ? own : entry.line});
        }
    }
    return -1;
}

void releaseParseTree(ParseTreeNodePtr root) {
    std::vector<ParseTreeNodePtr> pending;
    if (root) pending.push_back(std::move(root));
    while (!pending.empty()) {
        ParseTreeNodePtr node = std::move(pending.back());
        pending.pop_back();
        forEachChild(*node, [&](const auto& child) {
            if (child) pending.push_back(child);
        });
        cutChildren(*node);
    }
}

}  // namespace Qor::Kernforge
