// A pass made of a pass list: running it runs its own coordinator's list once over the function,
// which lets a group of passes be repeated as one entry of another list. It signs as "{" the
// entries "}".
#pragma once

#include <cstdint>
#include <memory>

#include "framework/kernforge/qorir/Optimization.h"

namespace Qor::Kernforge::ir {

class OptimizationCoordinator;

class OptimizationSequence : public Optimization {
public:
    // A sequence with a new, empty list.
    static std::shared_ptr<OptimizationSequence> create();

    // A copy shares the list.
    OptimizationSequence(const OptimizationSequence&) = default;
    OptimizationSequence& operator=(const OptimizationSequence&) = default;
    ~OptimizationSequence() override = default;

    // Forward to the list (with its refusals).
    void addNonRepeatableOptimization(std::shared_ptr<Optimization> pOpt);
    void addRepeatUntilDoneOptimization(std::shared_ptr<Optimization> pOpt);
    void addLimitedRepeatingOptimization(std::shared_ptr<Optimization> pOpt, int32_t maxRepetitions);

    uint32_t runOptimization(std::shared_ptr<Function> pFunction) const override;
    // "{" entries "}"; "{}" for an empty list.
    QorString signature() const override;

protected:
    OptimizationSequence();

private:
    std::shared_ptr<OptimizationCoordinator> coordinator_;
};

}  // namespace Qor::Kernforge::ir
