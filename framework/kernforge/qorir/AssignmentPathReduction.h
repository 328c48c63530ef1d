// Removes copies: an assign whose source is computed in the same block and used by nothing else
// is replaced by the source's definition made anew under the assigned identifier and type, in the
// assign's place; the assign's users are sent to it. The old definition stays without uses for
// dead-code elimination. Signature "APR".
#pragma once

#include <memory>

#include "framework/kernforge/qorir/Optimization.h"

namespace Qor::Kernforge::ir {

class Instruction;

class AssignmentPathReduction : public Optimization {
public:
    static std::shared_ptr<AssignmentPathReduction> create();

    AssignmentPathReduction(const AssignmentPathReduction&) = default;
    AssignmentPathReduction& operator=(const AssignmentPathReduction&) = default;
    ~AssignmentPathReduction() override = default;

    // 1 when an assignment of the function was reduced, else 0.
    uint32_t runOptimization(std::shared_ptr<Function> pFunction) const override;
    QorString signature() const override;

protected:
    AssignmentPathReduction() = default;

    // The number of assignments reduced in the block.
    uint32_t assignmentPathReductionInBasicBlock(const std::shared_ptr<BasicBlock>& block) const;
    // The replacement (reduced set), or the assignment itself (reduced clear).
    std::shared_ptr<Value> reduce(const std::shared_ptr<Instruction>& assignment, const std::shared_ptr<Value>& source,
                                  const std::shared_ptr<BasicBlock>& block, bool& reduced) const;
    // Loads, calls with effects through their operands and calls whose callee has effects
    // (DeadCodeElimination::isCallWithEffects) stay where they are.
    bool isInstructionMovable(const std::shared_ptr<Instruction>& instruction) const;
    // Every user of the assignment refers to the replacement and is recorded as its user. An
    // expired user fails with std::bad_weak_ptr.
    void updateUseSites(const std::shared_ptr<Value>& assignment, const std::shared_ptr<Value>& replacement) const;
};

}  // namespace Qor::Kernforge::ir
