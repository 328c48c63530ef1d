/*
 * The rewrite runs as tasks on a WalkTasks queue instead of direct recursion. rewriteNode
 * schedules the parts of a node, and rewriteStatementList handles sequences, where new statements
 * can be inserted. Both draw temporary ids from one counter passed by reference, so that counter
 * and the queue must outlive every scheduled task.
 */
#include "framework/kernforge/backend_utils/SwizzleTemporaries.h"

#include <vector>

#include "framework/kernforge/Kernel.h"
#include "framework/kernforge/backend_utils/OperatorTraverser.h"
#include "framework/kernforge/backend_utils/SwizzleOnTemporaryLocator.h"
#include "framework/kernforge/parse_tree/KernelAnalyzer.h"
#include "framework/kernforge/parse_tree/ParseTreeUtils.h"
#include "framework/kernforge/utils/WalkTasks.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {

namespace {

// All temporaries share this name; only their symbol ids tell them apart.
const char* const kTemporaryName = "pre_swizzled_val";

void rewriteNode(WalkTasks& tasks, int32_t& nextId, const ParseTreeNodePtr& node);

// The statements of the sequence from the index on. A statement without a swizzle to take out
// is rewritten inside (scheduled), and the statements after it are taken once it is done.
void rewriteStatementList(WalkTasks& tasks, int32_t& nextId, const std::shared_ptr<ParseTreeAggregate>& sequence,
                          std::size_t first) {
    // A reference to the tree's own list, so inserting changes the tree. Positions are kept as
    // indices because an insertion can invalidate iterators.
    std::vector<ParseTreeNodePtr>& statements = sequence->getSequence();
    for (std::size_t i = first; i < statements.size(); ++i) {
        SwizzleOnTemporaryLocator locator(statements[i]);
        const std::shared_ptr<ParseTreeBinary> swizzle = locator.swizzleOnTemporary();
        if (!swizzle) {
            rewriteNode(tasks, nextId, statements[i]);
            // Stopping here and resuming at the next index keeps ids in statement order:
            // temporaries made inside this statement are numbered before those of later ones. The
            // sequence is captured by value, which keeps it alive until the task runs.
            tasks.schedule([&tasks, &nextId, sequence, next = i + 1] { rewriteStatementList(tasks, nextId, sequence, next); });
            return;
        }
        // Taken before setLeft below replaces it; this same node becomes the right side of the new
        // assignment.
        const ParseTreeTypedPtr operand = swizzle->getLeft();
        const std::shared_ptr<ParseTreeBinary> assignment = makeSwizzleTemporary(nextId, operand);
        const ParseTreeTypedPtr temporary = assignment->getLeft();
        statements.insert(statements.begin() + std::ptrdiff_t(i), assignment);
        // The clone keeps one symbol node from having two places in the tree. As the swizzle now
        // reads a symbol, the locator no longer reports it, so the rounds on this statement come
        // to an end. For (a[i].xyz).x++ the list becomes t1 = a[i]; t2 = t1.xyz; t2.x++; t1.xyz =
        // t2; a[i] = t1. Each copy goes directly behind the statement, ahead of earlier copies, so
        // the inner value is restored before the outer one reads it.
        swizzle->setLeft(temporary->clone());
        // The statement now stands at i + 1; a changed operand is copied back after it.
        if (hasIncrementOrDecrement(statements[i + 1]))
            statements.insert(statements.begin() + std::ptrdiff_t(i + 2),
                              makeAssignment(operand->clone(), temporary->clone()));
        // The next round looks at the same statement again, for its next such swizzle.
    }
}

// Schedules the rewrite of the node's parts, in the order of a recursive walk.
void rewriteNode(WalkTasks& tasks, int32_t& nextId, const ParseTreeNodePtr& node) {
    // Optional parts, such as an absent else block, end here.
    if (!node) return;
    tasks.schedule([&tasks, &nextId, node] {
        const auto visit = [&](const ParseTreeNodePtr& part) { rewriteNode(tasks, nextId, part); };
        if (auto aggregate = getAsAggregate(node)) {
            rewriteStatementList(tasks, nextId, aggregate, 0);
        } else if (auto binary = getAsBinary(node)) {
            // A run of nested left operands is handled in one task: for (a + b) + c the parts are
            // visited as a, b, c.
            const auto chain = leftChain(binary, anyBinary);
            visit(chain.back()->getLeft());
            for (auto link = chain.rbegin(); link != chain.rend(); ++link) visit((*link)->getRight());
        } else if (auto unary = getAsUnary(node)) {
            visit(unary->getOperand());
        } else if (auto selection = getAsSelection(node)) {
            visit(selection->getCondition());
            visit(selection->getTrueBlock());
            visit(selection->getFalseBlock());
        } else if (auto loop = getAsLoop(node)) {
            visit(loop->test);
            visit(loop->body);
            visit(loop->terminal);
        } else if (auto branch = getAsBranch(node)) {
            visit(branch->expression);
        }
    });
}

}  // namespace

int32_t extractSwizzleTemporaries(const std::shared_ptr<Kernel>& kernel) {
    const ParseTreeNodePtr root = kernel ? kernel->pPerPixelFunctionsParseTree() : nullptr;
    // The free id is looked up before the rewrite, so that temporaries do not take the id of a
    // symbol already in the tree. Without a kernel the root is empty and nothing is rewritten.
    int32_t nextId = NextFreeSymbolIdFinder(root).nextFreeSymbolId();
    rewriteSwizzleTemporaries(nextId, root);
    return nextId;
}

void rewriteSwizzleTemporaries(int32_t& nextId, const ParseTreeNodePtr& node) {
    WalkTasks tasks;
    rewriteNode(tasks, nextId, node);
}

std::shared_ptr<ParseTreeBinary> makeSwizzleTemporary(int32_t& nextId, const ParseTreeTypedPtr& operand) {
    QOR_CHECK(operand != nullptr, "pOperand");
    TType type = operand->getType();
    // Only the qualifier changes, so the temporary can be assigned whatever the operand's own
    // qualifier was.
    type.changeQualifier(EvqLocal);
    auto temporary = ParseTreeSymbol::create(nextId, kTemporaryName, type);
    // With nextId at 7 the temporary gets id 7 and the caller is left with 8.
    ++nextId;
    return makeAssignment(temporary, operand);
}

// The children are linked as given, not cloned, so a caller whose node already has a place in the
// tree passes a clone. The left child must be present, since its type is read.
std::shared_ptr<ParseTreeBinary> makeAssignment(const ParseTreeTypedPtr& left, const ParseTreeTypedPtr& right) {
    auto assignment = ParseTreeBinary::create(EOpAssign, left->getType());
    assignment->setLeft(left);
    assignment->setRight(right);
    return assignment;
}

// One traversal collects the operators, which are then looked up; an empty statement gives false.
bool hasIncrementOrDecrement(const ParseTreeNodePtr& statement) {
    OperatorTraverser operators(statement);
    for (BasicOperator op : {EOpPostIncrement, EOpPostDecrement, EOpPreIncrement, EOpPreDecrement})
        if (operators.containsOperator(op)) return true;
    return false;
}

}  // namespace Qor::Kernforge
