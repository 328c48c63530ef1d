/*
 * Walks the basic blocks of a function once and rebuilds an operation list only where a repeated
 * store was found. runOptimization collects the blocks, and removeDeadStoresInBasicBlock compares
 * the operations of one block with the last one kept, through areIdenticalStores. The pass holds
 * no state between blocks.
 */
#include "framework/kernforge/qorir/DeadStoreElimination.h"

#include "framework/kernforge/qorir/BasicBlock.h"
#include "framework/kernforge/qorir/Function.h"
#include "framework/kernforge/qorir/GWIRConstants.h"
#include "framework/kernforge/qorir/IRObject.h"
#include "framework/kernforge/qorir/Instruction.h"

namespace Qor::Kernforge::ir {

std::shared_ptr<DeadStoreElimination> DeadStoreElimination::create() {
    return adoptIRObject(QOR_NEW DeadStoreElimination());
}

QorString DeadStoreElimination::signature() const { return GWIRConstants::deadStoreElimination_; }

bool DeadStoreElimination::areIdenticalStores(const std::shared_ptr<Value>& previous,
                                              const std::shared_ptr<Value>& current) const {
    auto a = std::dynamic_pointer_cast<Instruction>(previous);
    auto b = std::dynamic_pointer_cast<Instruction>(current);
    if (!a || !b || a->opcode() != Instruction::MoveToNonSSA || b->opcode() != Instruction::MoveToNonSSA) return false;
    return a->operand(0)->id() == b->operand(0)->id() && a->operand(1)->id() == b->operand(1)->id();
}

bool DeadStoreElimination::removeDeadStoresInBasicBlock(const std::shared_ptr<BasicBlock>& block) const {
    ValueVector kept;
    std::shared_ptr<Value> previous;
    bool dropped = false;
    for (const auto& operation : block->operations()) {
        // A dropped repeat does not become previous, so in A, A, A, B the second and third A are
        // both measured against the first, and A, B remains.
        if (previous && areIdenticalStores(previous, operation)) {
            dropped = true;
            continue;
        }
        kept.push_back(operation);
        previous = operation;
    }
    if (dropped) setOperations(block, kept);
    return dropped;
}

uint32_t DeadStoreElimination::runOptimization(std::shared_ptr<Function> pFunction) const {
    Function::BasicBlocks blocks;
    pFunction->calculateBasicBlockVector(blocks);
    bool changed = false;
    // The call stands before the ||, so later blocks are still processed once one has changed.
    for (const auto& block : blocks) changed = removeDeadStoresInBasicBlock(block) || changed;
    return changed ? 1 : 0;
}

}  // namespace Qor::Kernforge::ir
