/*
 * Folds an assign into the definition of its source, so that t = a + b followed by x = t leaves x
 * = a + b where the assign stood. For each block of a function the pass walks the operations in
 * order, asks for a replacement of each suitable assign, redirects the assign's users to it, and
 * stores the new operation list once at the end.
 */
#include "framework/kernforge/qorir/AssignmentPathReduction.h"

#include "framework/kernforge/qorir/BasicBlock.h"
#include "framework/kernforge/qorir/DeadCodeElimination.h"
#include "framework/kernforge/qorir/Function.h"
#include "framework/kernforge/qorir/GWIRConstants.h"
#include "framework/kernforge/qorir/IRObject.h"
#include "framework/kernforge/qorir/Instruction.h"
#include "framework/kernforge/qorir/PhiFunction.h"
#include "framework/kernforge/qorir/Utils.h"

namespace Qor::Kernforge::ir {

std::shared_ptr<AssignmentPathReduction> AssignmentPathReduction::create() {
    return adoptIRObject(QOR_NEW AssignmentPathReduction());
}

QorString AssignmentPathReduction::signature() const { return GWIRConstants::assignmentPathReduction_; }

// Judges whether the definition may be evaluated at the later position of the assign instead of
// its own.
bool AssignmentPathReduction::isInstructionMovable(const std::shared_ptr<Instruction>& instruction) const {
    switch (instruction->opcode()) {
        // A write between the load and the assign could change what a load repeated at the
        // assign's place would read.
        case Instruction::MoveToSSA:
        case Instruction::MoveArrayElementToSSA:
            return false;
        case Instruction::Call:
            // Made anew in the assignment's place, a call with effects would run twice: its
            // old self stays for dead-code elimination, which keeps such calls.
            if (DeadCodeElimination::isCallWithEffects(*instruction)) return false;
            // Even a callee without effects of its own is held back if an operand is something it
            // could write through or share.
            for (const auto& operand : instruction->operands())
                if (Utils::isGlobalWritable(operand) || Utils::isArgumentWritable(operand) ||
                    Utils::isAllocInstruction(operand) || Utils::isFunctionReturningValue(operand))
                    return false;
            return true;
        default:
            return true;
    }
}

std::shared_ptr<Value> AssignmentPathReduction::reduce(const std::shared_ptr<Instruction>& assignment,
                                                       const std::shared_ptr<Value>& source,
                                                       const std::shared_ptr<BasicBlock>& block, bool& reduced) const {
    if (auto instruction = std::dynamic_pointer_cast<Instruction>(source); instruction && isInstructionMovable(instruction)) {
        // Opcode and operands come from the source, identifier, type and module from the assign,
        // so the value keeps the name its users know.
        auto replacement = adoptIRObject(QOR_NEW Instruction(instruction->opcode(), assignment->id(), assignment->type(),
                                                             instruction->operands(), assignment->parentModule()));
        for (const auto& operand : replacement->operands()) operand->swapReferencedValue(source, replacement);
        // With its uses cleared the old definition counts as unused. It stays in the operation
        // list, since this pass does not take it out.
        source->clearUses();
        reduced = true;
        return replacement;
    }
    // A phi is rebuilt edge by edge with new edge objects, keeping each edge's value and path, so
    // the old phi's edges are not shared with the new one.
    if (auto phi = std::dynamic_pointer_cast<PhiFunction>(source)) {
        auto replacement = PhiFunction::create(assignment->id(), assignment->type(), block);
        auto function = block->parentFunction();
        for (const auto& edge : phi->edges()) {
            auto newEdge = PhiEdge::create(edge->sourceValue(), edge->sourcePath(), function);
            newEdge->sourceValue()->swapReferencedValue(phi, replacement);
            replacement->addEdge(newEdge);
        }
        source->clearUses();
        reduced = true;
        return replacement;
    }
    reduced = false;
    return assignment;
}

void AssignmentPathReduction::updateUseSites(const std::shared_ptr<Value>& assignment,
                                             const std::shared_ptr<Value>& replacement) const {
    // Taken as a copy, so the loop does not depend on the assign's own use set while references
    // are being swapped.
    const ValueUses users = assignment->uses();
    for (const auto& entry : users) {
        std::shared_ptr<Value> user(entry);  // an expired entry throws std::bad_weak_ptr
        user->swapReferencedValue(assignment, replacement);
        replacement->addUse(user);
    }
}

uint32_t AssignmentPathReduction::assignmentPathReductionInBasicBlock(const std::shared_ptr<BasicBlock>& block) const {
    ValueVector operations;
    uint32_t count = 0;
    for (const auto& operation : block->operations()) {
        auto assignment = std::dynamic_pointer_cast<Instruction>(operation);
        if (!assignment || assignment->opcode() != Instruction::Assign || assignment->arity() == 0) {
            operations.push_back(operation);
            continue;
        }
        auto source = assignment->operand(0);
        // A single use means that the assign is the only reader, so no other user is left pointing
        // at the old definition. A source from another block is left alone.
        if (source->numUses() == 1 && block->isValueInBlock(source)) {
            bool reduced = false;
            auto result = reduce(assignment, source, block, reduced);
            operations.push_back(result);
            if (reduced) {
                updateUseSites(assignment, result);
                ++count;
            }
        } else {
            operations.push_back(operation);
        }
    }
    // An unchanged block keeps its operation list untouched.
    if (count > 0) setOperations(block, operations);
    return count;
}

uint32_t AssignmentPathReduction::runOptimization(std::shared_ptr<Function> pFunction) const {
    Function::BasicBlocks blocks;
    pFunction->calculateBasicBlockVector(blocks);
    uint32_t sum = 0;
    for (const auto& block : blocks) sum += assignmentPathReductionInBasicBlock(block);
    // Reports only whether something changed: three reductions and one reduction both give 1.
    return sum > 0 ? 1 : 0;
}

}  // namespace Qor::Kernforge::ir
