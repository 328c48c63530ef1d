// Drops allocations of non-SSA storage (allocNonSSA) that nobody uses. Signature "DAE".
#pragma once

#include <memory>

#include "framework/kernforge/qorir/Optimization.h"

namespace Qor::Kernforge::ir {

class DeadAllocationElimination : public Optimization {
public:
    // Returns a new pass object on each call, already under shared ownership.
    static std::shared_ptr<DeadAllocationElimination> create();

    DeadAllocationElimination(const DeadAllocationElimination&) = default;
    DeadAllocationElimination& operator=(const DeadAllocationElimination&) = default;
    ~DeadAllocationElimination() override = default;

    // The result is a flag and not a count: dropping three allocations still gives 1, dropping
    // none gives 0.
    uint32_t runOptimization(std::shared_ptr<Function> pFunction) const override;
    QorString signature() const override;

protected:
    // Protected, so other code obtains a fresh pass through create.
    DeadAllocationElimination() = default;

    // True when the block's operation list was replaced.
    bool removeDeadAllocationInBasicBlock(const std::shared_ptr<BasicBlock>& block) const;
};

}  // namespace Qor::Kernforge::ir
