// Drops operations whose value nobody uses: phi functions and instructions with a non-void
// result, except allocations (left to dead-allocation elimination) and calls with effects beyond
// their result. Use counts change only when the driver recomputes uses, so a chain of dead values
// goes one link per run. Signature "DCE".
#pragma once

#include <memory>
#include <vector>

#include "framework/kernforge/qorir/Function.h"
#include "framework/kernforge/qorir/Optimization.h"

namespace Qor::Kernforge::ir {

class Instruction;

class DeadCodeElimination : public Optimization {
public:
    static std::shared_ptr<DeadCodeElimination> create();

    DeadCodeElimination(const DeadCodeElimination&) = default;
    DeadCodeElimination& operator=(const DeadCodeElimination&) = default;
    ~DeadCodeElimination() override = default;

    // 1 when a block of the function changed, else 0.
    uint32_t runOptimization(std::shared_ptr<Function> pFunction) const override;
    QorString signature() const override;

    // Whether a call does more than compute its result: its callee writes through an out or
    // inout argument, stores into a module global or reaches a discard, itself or through what
    // it calls. Such a call must run where it stands, even when nobody uses its result.
    static bool isCallWithEffects(const Instruction& call);

    // What runs of the pass, repeated until one changes nothing, leave of the operations of
    // `blocks` (a function's basic blocks, whose uses must be current): per block, one flag per
    // operation in order. Found in one walk over the uses: an operation goes when it may go and
    // every user it has goes before it, so values that use one another in a cycle stay.
    static std::vector<std::vector<bool>> keptOperations(const Function::BasicBlocks& blocks);

protected:
    DeadCodeElimination() = default;

    bool removeDeadCodeInBasicBlock(const std::shared_ptr<BasicBlock>& block) const;
    // Whether the value may go once nobody uses it. A call stays whatever its result when its
    // callee writes through an out or inout argument, stores into a module global or reaches a
    // discard: the caller reloads what it wrote right after it.
    static bool isCandidate(const std::shared_ptr<Value>& value);
};

}  // namespace Qor::Kernforge::ir
