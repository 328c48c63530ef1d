#include "framework/kernforge/backend_utils/SwizzleTemporaries.h"

#include <vector>

#include "framework/kernforge/Kernel.h"
#include "framework/kernforge/backend_utils/OperatorTraverser.h"
#include "framework/kernforge/backend_utils/SwizzleOnTemporaryLocator.h"
#include "framework/kernforge/parse_tree/KernelAnalyzer.h"
#include "framework/kernforge/parse_tree/ParseTreeUtils.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {

namespace {

const char* const kTemporaryName = "pre_swizzled_val";

void rewriteStatementList(int32_t& nextId, std::vector<ParseTreeNodePtr>& statements) {
    for (std::size_t i = 0; i < statements.size(); ++i) {
        SwizzleOnTemporaryLocator locator(statements[i]);
        const std::shared_ptr<ParseTreeBinary> swizzle = locator.swizzleOnTemporary();
        if (!swizzle) {
            rewriteSwizzleTemporaries(nextId, statements[i]);
            continue;
        }
        const ParseTreeTypedPtr operand = swizzle->getLeft();
        const std::shared_ptr<ParseTreeBinary> assignment = makeSwizzleTemporary(nextId, operand);
        const ParseTreeTypedPtr temporary = assignment->getLeft();
        statements.insert(statements.begin() + std::ptrdiff_t(i), assignment);
        swizzle->setLeft(temporary->clone());
        // The statement now stands at i + 1; a changed operand is copied back after it.
        if (hasIncrementOrDecrement(statements[i + 1]))
            statements.insert(statements.begin() + std::ptrdiff_t(i + 2),
                              makeAssignment(operand->clone(), temporary->clone()));
        // The next round looks at the same statement again, for its next such swizzle.
    }
}

}  // namespace

int32_t extractSwizzleTemporaries(const std::shared_ptr<Kernel>& kernel) {
    const ParseTreeNodePtr root = kernel ? kernel->pPerPixelFunctionsParseTree() : nullptr;
    int32_t nextId = NextFreeSymbolIdFinder(root).nextFreeSymbolId();
    rewriteSwizzleTemporaries(nextId, root);
    return nextId;
}

void rewriteSwizzleTemporaries(int32_t& nextId, const ParseTreeNodePtr& node) {
    if (!node) return;
    if (auto aggregate = getAsAggregate(node)) {
        rewriteStatementList(nextId, aggregate->getSequence());
    } else if (auto binary = getAsBinary(node)) {
        const auto chain = leftChain(binary, anyBinary);
        rewriteSwizzleTemporaries(nextId, chain.back()->getLeft());
        for (auto link = chain.rbegin(); link != chain.rend(); ++link) rewriteSwizzleTemporaries(nextId, (*link)->getRight());
    } else if (auto unary = getAsUnary(node)) {
        rewriteSwizzleTemporaries(nextId, unary->getOperand());
    } else if (auto selection = getAsSelection(node)) {
        rewriteSwizzleTemporaries(nextId, selection->getCondition());
        rewriteSwizzleTemporaries(nextId, selection->getTrueBlock());
        rewriteSwizzleTemporaries(nextId, selection->getFalseBlock());
    } else if (auto loop = getAsLoop(node)) {
        rewriteSwizzleTemporaries(nextId, loop->test);
        rewriteSwizzleTemporaries(nextId, loop->body);
        rewriteSwizzleTemporaries(nextId, loop->terminal);
    } else if (auto branch = getAsBranch(node)) {
        rewriteSwizzleTemporaries(nextId, branch->expression);
    }
}

std::shared_ptr<ParseTreeBinary> makeSwizzleTemporary(int32_t& nextId, const ParseTreeTypedPtr& operand) {
    QOR_CHECK(operand != nullptr, "pOperand");
    TType type = operand->getType();
    type.changeQualifier(EvqLocal);
    auto temporary = ParseTreeSymbol::create(nextId, kTemporaryName, type);
    ++nextId;
    return makeAssignment(temporary, operand);
}

std::shared_ptr<ParseTreeBinary> makeAssignment(const ParseTreeTypedPtr& left, const ParseTreeTypedPtr& right) {
    auto assignment = ParseTreeBinary::create(EOpAssign, left->getType());
    assignment->setLeft(left);
    assignment->setRight(right);
    return assignment;
}

bool hasIncrementOrDecrement(const ParseTreeNodePtr& statement) {
    OperatorTraverser operators(statement);
    for (BasicOperator op : {EOpPostIncrement, EOpPostDecrement, EOpPreIncrement, EOpPreDecrement})
        if (operators.containsOperator(op)) return true;
    return false;
}

}  // namespace Qor::Kernforge
