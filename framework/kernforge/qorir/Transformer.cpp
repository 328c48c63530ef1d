/*
 * Drives a pass over a module: globals first, then each function's basic blocks, then the
 * function's prologue, and finally the module's profile and uses. The current module, function,
 * entry block and prologue are members that the hooks and helpers share, so the helpers that read
 * them work only while a transform is running. Splicing helpers build a complete new operation
 * list and then replace the block's old one.
 */
#include "framework/kernforge/qorir/Transformer.h"

#include "framework/kernforge/qorir/BasicBlock.h"
#include "framework/kernforge/qorir/Function.h"
#include "framework/kernforge/qorir/IRObject.h"
#include "framework/kernforge/qorir/Module.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge::ir {

void Transformer::transform(std::shared_ptr<Module> module) {
    currentModule_ = std::move(module);
    try {
        transformGlobals();
        for (const auto& function : currentModule_->functions()) transformFunction(function);
        // Reached only when every function went through. After an exception the profile and uses
        // are not updated, though changes already made to blocks remain.
        currentModule_->addTransformationToProfile(signature_);
        currentModule_->calculateUses();
    } catch (...) {
        // Cleaning on both paths drops the references to the module and its blocks, so nothing
        // carries over into a later transform.
        cleanOverallState();
        throw;
    }
    cleanOverallState();
}

void Transformer::transformFunction(std::shared_ptr<Function> function) {
    currentFunction_ = std::move(function);
    // The list is taken before the first hook runs, so blocks a hook adds to the function are not
    // visited. A hook must not change basicBlocks_ itself, as the loop is iterating over it.
    currentFunction_->calculateBasicBlockVector(basicBlocks_);
    entryBlock_ = basicBlocks_.empty() ? nullptr : basicBlocks_.front();
    for (const auto& block : basicBlocks_) transformBasicBlock(block);
    performEndOfFunctionWork();
    cleanFunctionState();
}

// Prologue [p, q] and entry block [a, b] give [p, q, a, b]. An override that does not call this
// version loses the prologue, since cleanFunctionState empties it next.
void Transformer::performEndOfFunctionWork() {
    if (entryBlockPrologue_.empty()) return;
    ValueVector operations = entryBlockPrologue_;
    operations.insert(operations.end(), entryBlock_->operations().begin(), entryBlock_->operations().end());
    entryBlock_->setOperations(operations);
}

void Transformer::cleanFunctionState() {
    currentFunction_.reset();
    entryBlock_.reset();
    entryBlockPrologue_.clear();
    basicBlocks_.clear();
}

void Transformer::cleanOverallState() {
    cleanFunctionState();
    currentModule_.reset();
}

std::shared_ptr<Instruction> Transformer::createInstruction(Instruction::Opcode opcode, const Identifier& id,
                                                            std::shared_ptr<Type> type, const ValueVector& operands) {
    return adoptIRObject(QOR_NEW Instruction(opcode, id, std::move(type), operands, currentModule_));
}

std::shared_ptr<BasicBlock> Transformer::findBasicBlockForValue(const std::shared_ptr<Value>& value) {
    // The blocks are collected afresh instead of read from basicBlocks_, so blocks added during
    // the pass are found too.
    Function::BasicBlocks blocks;
    currentFunction_->calculateBasicBlockVector(blocks);
    for (const auto& block : blocks)
        if (block->isValueInBlock(value)) return block;
    return nullptr;
}

void Transformer::injectAfterValue(const std::shared_ptr<Instruction>& instruction,
                                   const std::shared_ptr<Value>& anchor, const std::shared_ptr<BasicBlock>& block) {
    // With operations [a, b, c] and anchor b the result is [a, b, i, c]. Both checks come before
    // setOperations, so a failure leaves the block as it was.
    ValueVector operations;
    bool injected = false;
    for (const auto& operation : block->operations()) {
        operations.push_back(operation);
        if (operation == anchor) {
            QOR_CHECK(!injected, "!injected");
            operations.push_back(instruction);
            injected = true;
        }
    }
    QOR_CHECK(injected, "Value to inject after not found in block");
    block->setOperations(operations);
}

void Transformer::injectBeforeControlFlow(const std::shared_ptr<Instruction>& instruction,
                                          const std::shared_ptr<BasicBlock>& block) {
    ValueVector operations;
    bool injected = false;
    for (const auto& operation : block->operations()) {
        auto asInstruction = std::dynamic_pointer_cast<Instruction>(operation);
        // Testing injected first keeps the instruction from being added again at a later control
        // flow operation: [a, jump] becomes [a, i, jump], so the instruction still runs before
        // control leaves.
        if (!injected && asInstruction &&
            (asInstruction->isInOpcodeClass(Instruction::BranchAndJump) ||
             asInstruction->isInOpcodeClass(Instruction::StructuredExit))) {
            operations.push_back(instruction);
            injected = true;
        }
        operations.push_back(operation);
    }
    QOR_CHECK(injected, "Block did not end with a control flow operation");
    block->setOperations(operations);
}

void Transformer::setOperations(const ValueVector& operations, const std::shared_ptr<BasicBlock>& block) {
    block->setOperations(operations);
}

void Transformer::clearUses(const std::shared_ptr<Value>& value) { value->clearUses(); }

}  // namespace Qor::Kernforge::ir
