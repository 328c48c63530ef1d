/*
 * Removes AllocNonSSA instructions whose use count is zero, one basic block at a time. Each block
 * is filtered into a new list, which replaces the old one only if something was dropped.
 */
#include "framework/kernforge/qorir/DeadAllocationElimination.h"

#include "framework/kernforge/qorir/BasicBlock.h"
#include "framework/kernforge/qorir/Function.h"
#include "framework/kernforge/qorir/GWIRConstants.h"
#include "framework/kernforge/qorir/IRObject.h"
#include "framework/kernforge/qorir/Instruction.h"

namespace Qor::Kernforge::ir {

std::shared_ptr<DeadAllocationElimination> DeadAllocationElimination::create() {
    return adoptIRObject(QOR_NEW DeadAllocationElimination());
}

QorString DeadAllocationElimination::signature() const { return GWIRConstants::deadAllocationElimination_; }

bool DeadAllocationElimination::removeDeadAllocationInBasicBlock(const std::shared_ptr<BasicBlock>& block) const {
    ValueVector kept;
    bool dropped = false;
    for (const auto& operation : block->operations()) {
        auto instruction = std::dynamic_pointer_cast<Instruction>(operation);
        // Operations that aren't instructions fail the cast and are kept, as are all other
        // opcodes, used or not.
        if (instruction && instruction->opcode() == Instruction::AllocNonSSA && instruction->numUses() == 0) {
            dropped = true;
            continue;
        }
        kept.push_back(operation);
    }
    if (dropped) setOperations(block, kept);
    return dropped;
}

uint32_t DeadAllocationElimination::runOptimization(std::shared_ptr<Function> pFunction) const {
    Function::BasicBlocks blocks;
    pFunction->calculateBasicBlockVector(blocks);
    bool changed = false;
    // The call stands left of the || so that it runs for every block; the other way round, the
    // first change would skip the rest.
    for (const auto& block : blocks) changed = removeDeadAllocationInBasicBlock(block) || changed;
    return changed ? 1 : 0;
}

}  // namespace Qor::Kernforge::ir
