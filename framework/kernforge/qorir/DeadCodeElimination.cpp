#include "framework/kernforge/qorir/DeadCodeElimination.h"

#include "framework/kernforge/qorir/BasicBlock.h"
#include "framework/kernforge/qorir/CallEffects.h"
#include "framework/kernforge/qorir/Function.h"
#include "framework/kernforge/qorir/GWIRConstants.h"
#include "framework/kernforge/qorir/IRObject.h"
#include "framework/kernforge/qorir/Instruction.h"

namespace Qor::Kernforge::ir {

bool DeadCodeElimination::isCallWithEffects(const Instruction& call) { return CallEffects::isCallWithEffects(call); }

std::shared_ptr<DeadCodeElimination> DeadCodeElimination::create() {
    return adoptIRObject(QOR_NEW DeadCodeElimination());
}

QorString DeadCodeElimination::signature() const { return GWIRConstants::deadCodeElimination_; }

bool DeadCodeElimination::isCandidate(const std::shared_ptr<Value>& value) {
    auto instruction = std::dynamic_pointer_cast<Instruction>(value);
    if (!instruction) return true;
    if (instruction->type()->isVoid() || instruction->opcode() == Instruction::AllocNonSSA) return false;
    if (isCallWithEffects(*instruction)) return false;
    return true;
}

bool DeadCodeElimination::removeDeadCodeInBasicBlock(const std::shared_ptr<BasicBlock>& block) const {
    ValueVector kept;
    bool dropped = false;
    for (const auto& operation : block->operations()) {
        if (isCandidate(operation) && operation->numUses() == 0) {
            dropped = true;
            continue;
        }
        kept.push_back(operation);
    }
    if (dropped) setOperations(block, kept);
    return dropped;
}

uint32_t DeadCodeElimination::runOptimization(std::shared_ptr<Function> pFunction) const {
    Function::BasicBlocks blocks;
    pFunction->calculateBasicBlockVector(blocks);
    bool changed = false;
    for (const auto& block : blocks) changed = removeDeadCodeInBasicBlock(block) || changed;
    return changed ? 1 : 0;
}

}  // namespace Qor::Kernforge::ir
