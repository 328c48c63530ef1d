/*
 * Drops operations whose result has no uses and whose removal loses no effect. runOptimization
 * makes a single pass over the blocks and changes them, while keptOperations works out the whole
 * chain of removals on counters and leaves the blocks as they are. Both rely on isCandidate to
 * decide what may go.
 */
#include "framework/kernforge/qorir/DeadCodeElimination.h"

#include <unordered_map>

#include "framework/kernforge/qorir/BasicBlock.h"
#include "framework/kernforge/qorir/CallEffects.h"
#include "framework/kernforge/qorir/Function.h"
#include "framework/kernforge/qorir/GWIRConstants.h"
#include "framework/kernforge/qorir/IRObject.h"
#include "framework/kernforge/qorir/Instruction.h"
#include "framework/kernforge/qorir/PhiEdge.h"
#include "framework/kernforge/qorir/PhiFunction.h"

namespace Qor::Kernforge::ir {

bool DeadCodeElimination::isCallWithEffects(const Instruction& call) { return CallEffects::isCallWithEffects(call); }

std::shared_ptr<DeadCodeElimination> DeadCodeElimination::create() {
    return adoptIRObject(QOR_NEW DeadCodeElimination());
}

QorString DeadCodeElimination::signature() const { return GWIRConstants::deadCodeElimination_; }

// Says only whether a value may be dropped, not whether it is unused. Values that aren't
// instructions, phi functions among them, always may.
bool DeadCodeElimination::isCandidate(const std::shared_ptr<Value>& value) {
    auto instruction = std::dynamic_pointer_cast<Instruction>(value);
    if (!instruction) return true;
    // For a void instruction a use count of zero doesn't mean it is idle, as it yields no result
    // to use. Allocations are left to their own pass.
    if (instruction->type()->isVoid() || instruction->opcode() == Instruction::AllocNonSSA) return false;
    if (isCallWithEffects(*instruction)) return false;
    return true;
}

bool DeadCodeElimination::removeDeadCodeInBasicBlock(const std::shared_ptr<BasicBlock>& block) const {
    ValueVector kept;
    bool dropped = false;
    for (const auto& operation : block->operations()) {
        // Counts are read while the dropped operations are still in the block. In a chain where b
        // reads a and nobody reads b, this pass drops b but keeps a.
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

// Returns one flag per operation, in block order, true for those that stay. If c reads b, b reads
// a and c is unused, the counts start at 1, 1, 0 for a, b, c; dropping c brings b to 0, then a, so
// all three go. Two phi functions that use each other keep their counts above zero and stay.
std::vector<std::vector<bool>> DeadCodeElimination::keptOperations(const Function::BasicBlocks& blocks) {
    std::vector<std::vector<bool>> kept(blocks.size());
    // Points into the blocks' own lists, which must not change while this runs.
    std::vector<const std::shared_ptr<Value>*> operations;
    std::unordered_map<const Value*, uint32_t> numbers;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        kept[b].assign(blocks[b]->operations().size(), true);
        for (const auto& operation : blocks[b]->operations()) {
            numbers.emplace(operation.get(), static_cast<uint32_t>(operations.size()));
            operations.push_back(&operation);
        }
    }
    // Uses left per operation (a user counts once per operand it reads the value through, as the
    // uses do); the operations that may go and have none left, to be dropped.
    std::vector<uint64_t> usesLeft(operations.size());
    std::vector<bool> gone(operations.size(), false);
    std::vector<uint32_t> dropping;
    for (uint32_t i = 0; i < operations.size(); ++i) {
        usesLeft[i] = (*operations[i])->numUses();
        if (usesLeft[i] == 0 && isCandidate(*operations[i])) dropping.push_back(i);
    }
    // Takes one use from an operand. Values defined outside the given blocks have no number and
    // are ignored, and the test for a count above zero keeps the unsigned counter from wrapping.
    const auto lose = [&](const Value* operand) {
        const auto found = numbers.find(operand);
        if (found == numbers.end()) return;
        const uint32_t j = found->second;
        if (usesLeft[j] > 0 && --usesLeft[j] == 0 && isCandidate(*operations[j])) dropping.push_back(j);
    };
    while (!dropping.empty()) {
        const uint32_t i = dropping.back();
        dropping.pop_back();
        if (gone[i]) continue;
        gone[i] = true;
        const std::shared_ptr<Value>& operation = *operations[i];
        if (const auto* instruction = dynamic_cast<const Instruction*>(operation.get())) {
            for (const auto& operand : instruction->operands()) lose(operand.get());
        } else if (const auto* phi = dynamic_cast<const PhiFunction*>(operation.get())) {
            for (const auto& edge : phi->edges()) lose(edge->sourceValue().get());
        }
    }
    // Runs on across the blocks in the same order in which the operations were numbered, so each
    // flag meets its own entry.
    uint32_t i = 0;
    for (auto& flags : kept)
        for (std::size_t k = 0; k < flags.size(); ++k) flags[k] = !gone[i++];
    return kept;
}

}  // namespace Qor::Kernforge::ir
