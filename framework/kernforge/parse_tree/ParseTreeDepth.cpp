/*
 * Measures how deeply a tree nests and takes trees apart, using explicit stacks in place of
 * recursion so that depth cannot exhaust the call stack. nestingDeeperThan carries a statement
 * level and an expression level down to each node and stops at the first one over the limit.
 * releaseParseTree collects a node's children and then cuts its links to them. Both find children
 * through forEachChild, which must stay in step with cutChildren.
 */
#include "framework/kernforge/parse_tree/ParseTreeDepth.h"

#include <utility>
#include <vector>

namespace Qor::Kernforge {

namespace {

// Calls f on each child of the node in order; empty children are passed too.
template <class F>
void forEachChild(ParseTreeNode& node, F&& f) {
    // Nodes that match none of these kinds, such as symbols and constants, count as leaves. The
    // order of the calls matters, as it decides which node nestingDeeperThan reports first.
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
    // Has to cover the same links as forEachChild. A link missed here would survive, and a long
    // chain of such links would be destroyed by nested destructor calls.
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

// Loops, ifs, returns and jumps, blocks, function definitions and their parameter lists; a
// selection with a value (c ? a : b) is an expression.
bool isStatement(const ParseTreeNode& node) {
    if (dynamic_cast<const ParseTreeLoop*>(&node) || dynamic_cast<const ParseTreeBranch*>(&node)) return true;
    if (const auto* selection = dynamic_cast<const ParseTreeSelection*>(&node))
        return selection->getBasicType() == EbtVoid;
    // The range test relies on the order of the operator enum: what lies between EOpFunction and
    // EOpParameters counts as a statement.
    if (const auto* aggregate = dynamic_cast<const ParseTreeAggregate*>(&node))
        return aggregate->getOp() == EOpNull || aggregate->getOp() == EOpSequence ||
               (aggregate->getOp() >= EOpFunction && aggregate->getOp() <= EOpParameters);
    return false;
}

// An if or a loop: one statement level deeper than what holds it.
bool opensStatementLevel(const ParseTreeNode& node) {
    // Blocks, function definitions and jumps are statements too, but add no level, so they are
    // left out.
    if (dynamic_cast<const ParseTreeLoop*>(&node)) return true;
    const auto* selection = dynamic_cast<const ParseTreeSelection*>(&node);
    return selection != nullptr && selection->getBasicType() == EbtVoid;
}

// The operators a chain is made of: 1 additive, 2 multiplicative, 3 to 5 one logical
// operator each; 0 for operators that make no chain.
int chainClass(BasicOperator op) {
    // Operators of one class may mix in a chain: a - b + c is a single chain, while a * b + c
    // joins two classes.
    switch (op) {
    case EOpAdd: case EOpSub: return 1;
    case EOpMul: case EOpDiv: case EOpVectorTimesScalar: case EOpVectorTimesMatrix: case EOpMatrixTimesVector:
    case EOpMatrixTimesScalar: case EOpMatrixTimesMatrix:
        return 2;
    case EOpLogicalAnd: return 3;
    case EOpLogicalOr: return 4;
    case EOpLogicalXor: return 5;
    default: return 0;
    }
}

}  // namespace

std::string nestingTooDeepReason(Nesting what) {
    switch (what) {
    case Nesting::Statements: return "statements nested deeper than " + std::to_string(kMaxNestingDepth) + " levels";
    case Nesting::Expressions: return "expressions nested deeper than " + std::to_string(kMaxNestingDepth) + " levels";
    // Shares the final return, which also gives the function a result after the switch.
    case Nesting::Blocks: break;
    }
    return "blocks nested deeper than " + std::to_string(kMaxBlockNesting) + " levels";
}

// A null left operand is allowed: the cast gives null and the answer is false.
bool continuesChain(const ParseTreeBinary& parent, const ParseTreeNode* left) {
    const auto* binary = dynamic_cast<const ParseTreeBinary*>(left);
    if (binary == nullptr) return false;
    const int kind = chainClass(parent.getOp());
    // Class 0 has to be ruled out, or two operators that make no chain, both of class 0, would
    // count as one.
    return kind != 0 && kind == chainClass(binary->getOp());
}

// For a + b * c the sum stands at level 1, a and the product at 2, b and c at 3. For (a + b) + c
// both sums stay at 1 and the operands at 2, so thousands of added terms need only two levels.
std::optional<NestingTooDeep> nestingDeeperThan(const ParseTreeNodePtr& root, int32_t limit) {
    struct Entry {
        // Plain pointers are enough, since the caller's root keeps the tree alive during the walk.
        ParseTreeNode* node;
        int32_t statements;   // ifs and loops around the node, itself included
        int32_t expressions;  // 0 for a statement, else the node's level in its expression
        int32_t line;         // the node's line, else its nearest ancestor's
    };
    std::vector<Entry> stack;
    if (root) {
        const bool statement = isStatement(*root);
        stack.push_back({root.get(), opensStatementLevel(*root) ? 1 : 0, statement ? 0 : 1, root->sourceLoc().line});
    }
    std::vector<ParseTreeNode*> children;
    while (!stack.empty()) {
        const Entry entry = stack.back();
        stack.pop_back();
        // Tested when a node leaves the stack, not when it is pushed; otherwise a later sibling
        // could be reported before a deeper node under an earlier one.
        if (entry.statements > limit) return NestingTooDeep{Nesting::Statements, entry.line};
        if (entry.expressions > limit) return NestingTooDeep{Nesting::Expressions, entry.line};
        children.clear();
        forEachChild(*entry.node, [&](const auto& child) {
            if (child) children.push_back(child.get());
        });
        const auto* binary = dynamic_cast<const ParseTreeBinary*>(entry.node);
        // Last child first on the stack, so the children come off it in order.
        for (auto child = children.rbegin(); child != children.rend(); ++child) {
            const int32_t own = (*child)->sourceLoc().line;
            Entry next{*child, entry.statements, 0, own > 0 ? own : entry.line};
            // Once inside an expression, a node counts as an expression even if isStatement would
            // accept it. The EOpSequence that AddSwizzle builds is such a case: below an index at
            // level 1 it stands at level 2.
            if (entry.expressions == 0 && isStatement(**child)) {
                if (opensStatementLevel(**child)) ++next.statements;
            } else if (entry.expressions == 0) {
                next.expressions = 1;
            } else {
                // Only the left operand can stay on its parent's level: in a - (b - c) the inner
                // subtraction is the right operand and goes one deeper.
                const bool chain = binary != nullptr && *child == binary->getLeft().get() && continuesChain(*binary, *child);
                next.expressions = entry.expressions + (chain ? 0 : 1);
            }
            stack.push_back(next);
        }
    }
    return std::nullopt;
}

// Takes its own reference to the root. A caller that keeps another one is left with a root without
// children.
void releaseParseTree(ParseTreeNodePtr root) {
    std::vector<ParseTreeNodePtr> pending;
    if (root) pending.push_back(std::move(root));
    while (!pending.empty()) {
        // Moved off the list, so this reference ends with the loop pass, when the node has no
        // children left to destroy in turn.
        ParseTreeNodePtr node = std::move(pending.back());
        pending.pop_back();
        // The children must be on the list before the links are cut, or cutting could destroy a
        // whole subtree recursively. A child shared by two parents is listed twice; the second
        // visit finds nothing below it.
        forEachChild(*node, [&](const auto& child) {
            if (child) pending.push_back(child);
        });
        cutChildren(*node);
    }
}

}  // namespace Qor::Kernforge
