// Drops a store that repeats the store just before it in its block: same stored value and same
// destination, by identifier. From a run of identical stores only the first stays. Signature
// "DSE".
#pragma once

#include <memory>

#include "framework/kernforge/qorir/Optimization.h"

namespace Qor::Kernforge::ir {

class DeadStoreElimination : public Optimization {
public:
    static std::shared_ptr<DeadStoreElimination> create();

    DeadStoreElimination(const DeadStoreElimination&) = default;
    DeadStoreElimination& operator=(const DeadStoreElimination&) = default;
    ~DeadStoreElimination() override = default;

    uint32_t runOptimization(std::shared_ptr<Function> pFunction) const override;
    QorString signature() const override;

protected:
    DeadStoreElimination() = default;

    bool removeDeadStoresInBasicBlock(const std::shared_ptr<BasicBlock>& block) const;
    // Both moveToNonSSA, with equal identifiers of operand 0 and of operand 1.
    bool areIdenticalStores(const std::shared_ptr<Value>& previous, const std::shared_ptr<Value>& current) const;
};

}  // namespace Qor::Kernforge::ir
