/*
 * The constructor runs the analysis at once, so the result is ready when it returns.
 */
#include "framework/kernforge/backend_utils/SwizzleOnTemporaryLocator.h"

#include "framework/kernforge/parse_tree/ParseTreeUtils.h"

namespace Qor::Kernforge {

SwizzleOnTemporaryLocator::SwizzleOnTemporaryLocator(const ParseTreeNodePtr& statement) { analyze(statement); }

bool SwizzleOnTemporaryLocator::onVisitBinary(bool, std::shared_ptr<ParseTreeBinary> binary) {
    // Each match replaces the one before. In ((a + b).xy).x both swizzles match, and the inner
    // one, visited last, is kept.
    if (binary->getOp() == EOpVectorSwizzle && !getAsSymbol(binary->getLeft())) pSwizzle_ = binary;
    return true;
}

bool SwizzleOnTemporaryLocator::onVisitAggregate(bool, std::shared_ptr<ParseTreeAggregate>) { return false; }

}  // namespace Qor::Kernforge
