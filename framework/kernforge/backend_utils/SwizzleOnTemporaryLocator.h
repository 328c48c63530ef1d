// Finds, in one statement, a vector swizzle applied to a computed value rather than to a
// variable: the last such swizzle in pre-order, searching under binary, unary and selection
// nodes only (aggregates, such as call arguments and constructors, are not entered).
#pragma once

#include <memory>

#include "framework/kernforge/parse_tree/KernelAnalyzer.h"

namespace Qor::Kernforge {

class SwizzleOnTemporaryLocator : public KernelAnalyzer {
public:
    explicit SwizzleOnTemporaryLocator(const ParseTreeNodePtr& statement);
    ~SwizzleOnTemporaryLocator() override = default;

    // Empty when none was found.
    std::shared_ptr<ParseTreeBinary> swizzleOnTemporary() const { return pSwizzle_; }

private:
    bool onVisitBinary(bool visit, std::shared_ptr<ParseTreeBinary> binary) override;
    bool onVisitAggregate(bool visit, std::shared_ptr<ParseTreeAggregate> aggregate) override;

    std::shared_ptr<ParseTreeBinary> pSwizzle_;
};

}  // namespace Qor::Kernforge
