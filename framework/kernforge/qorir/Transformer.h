// The base of the passes that visit every basic block of every function of a module and may add
// operations (phi removal is one): per-block and per-function hooks, a prologue of operations put
// in front of a function's entry block when the function is finished, and helpers that create
// instructions and splice them into blocks. A transform appends the signature to the module's
// profile and recomputes the module's uses.
#pragma once

#include <memory>

#include "framework/kernforge/qorir/Instruction.h"
#include "framework/kernforge/qorir/Value.h"
#include "outside/qor_core/Memory.h"

namespace Qor::Kernforge::ir {

class BasicBlock;
class Function;
class Module;

class Transformer {
public:
    virtual ~Transformer() = default;

    // Transforms the globals, then every function in order; then the profile and the uses.
    void transform(std::shared_ptr<Module> module);
    const QorString& signature() const { return signature_; }

protected:
    explicit Transformer(const QorString& signature) : signature_(signature) {}
    Transformer(const Transformer&) = default;
    Transformer& operator=(const Transformer&) = default;

    virtual void transformGlobals() {}
    virtual void transformBasicBlock(std::shared_ptr<BasicBlock> block) = 0;
    // Puts the prologue, when there is one, in front of the entry block's operations.
    virtual void performEndOfFunctionWork();
    virtual void cleanOverallState();
    virtual void cleanFunctionState();

    void transformFunction(std::shared_ptr<Function> function);

    // A new instruction of the current module with a copy of the operands, in no block.
    std::shared_ptr<Instruction> createInstruction(Instruction::Opcode opcode, const Identifier& id,
                                                   std::shared_ptr<Type> type, const ValueVector& operands);
    // The first block of the current function whose operations hold this very value; null for
    // arguments, globals, constants and the like.
    std::shared_ptr<BasicBlock> findBasicBlockForValue(const std::shared_ptr<Value>& value);
    // Puts the instruction right after the anchor, which must stand in the block exactly once
    // ("Value to inject after not found in block", "!injected").
    void injectAfterValue(const std::shared_ptr<Instruction>& instruction, const std::shared_ptr<Value>& anchor,
                          const std::shared_ptr<BasicBlock>& block);
    // Puts the instruction right before the block's first branch, jump, break, continue, discard
    // or interior return ("Block did not end with a control flow operation" without one).
    void injectBeforeControlFlow(const std::shared_ptr<Instruction>& instruction,
                                 const std::shared_ptr<BasicBlock>& block);
    void setOperations(const ValueVector& operations, const std::shared_ptr<BasicBlock>& block);
    static void clearUses(const std::shared_ptr<Value>& value);

    QorString signature_;
    std::shared_ptr<Function> currentFunction_;
    std::shared_ptr<Module> currentModule_;
    std::shared_ptr<BasicBlock> entryBlock_;
    ValueVector entryBlockPrologue_;
    QorVector<std::shared_ptr<BasicBlock>> basicBlocks_;
};

}  // namespace Qor::Kernforge::ir
